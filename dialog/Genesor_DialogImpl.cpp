#include "Genesor_DialogImpl.h"

#include "Block.h"
#include "CreationSequence.h"
#include "Cylinder.h"
#include "Edge.h"
#include "Plane.h"
#include "SpherePatch.h"

#include <QSpinBox>

Genesor_DialogImpl::Genesor_DialogImpl(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl)
    : Genesor_DialogBase(parent, name, modal, fl)
{
}

Genesor_DialogImpl::~Genesor_DialogImpl()
{
    patchList.clear();
}

void Genesor_DialogImpl::handleCreateSphere()
{
    createModel(this, QStringLiteral("Sphere"), 0, [](auto&&) {});
}

void Genesor_DialogImpl::handleCreateEdge()
{
    // Braced initialisation reads the spin boxes in this order: R, S, M.
    const EdgeParameters parameters{edgeRoundPointsSpinBox->value(), edgeStraightPointsSpinBox->value(),
                                    edgeMultiplicitySpinBox->value()};
    createModel(this, QStringLiteral("Edge"), edgeSurfelCount(parameters),
                [&](auto&& emit) { generateEdge(parameters, emit); });
}

void Genesor_DialogImpl::handleCreatePlane()
{
    const PlaneParameters parameters{planeXPointsSpinBox->value(), planeYPointsSpinBox->value()};
    createModel(this, QStringLiteral("Plane"), planeSurfelCount(parameters),
                [&](auto&& emit) { generatePlane(parameters, emit); });
}

void Genesor_DialogImpl::handleCreateCube()
{
    const BlockParameters parameters{cubeXPointsSpinBox->value(), cubeYPointsSpinBox->value(),
                                     cubeZPointsSpinBox->value()};
    createModel(this, QStringLiteral("Block"), blockSurfelCount(parameters),
                [&](auto&& emit) { generateBlock(parameters, emit); });
}

void Genesor_DialogImpl::handleCreateCylinder()
{
    const CylinderParameters parameters{cylLengthPointsSpinBox->value(), cylDiameterPointsSpinBox->value()};
    createModel(this, QStringLiteral("Cylinder"), cylinderSurfelCount(parameters),
                [&](auto&& emit) { generateCylinder(parameters, emit); });
}

void Genesor_DialogImpl::handleCreateFromActive()
{
    createModel(this, QStringLiteral("New Copy"), 0, [](auto&&) {});
}
