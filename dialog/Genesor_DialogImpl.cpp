#include "Genesor_DialogImpl.h"

#include "Block.h"
#include "CreationSequence.h"
#include "Cylinder.h"
#include "Edge.h"
#include "Plane.h"
#include "SpherePatch.h"
#include "TangentFrame.h"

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
    const QString name = QStringLiteral("New Copy");
    CreationSequence sequence(this);
    Object* active = sequence.scene()->getActiveObject();
    if (!active) {
        sequence.refuse(tr("There is no active object to copy: load or select an object first."));
        return;
    }
    SurfelCollection* source = active->getSurfelCollection();
    const int count = source->getNofSurfels();
    if (!sequence.admit(name, std::uint64_t(count) * CreationSequence::bytesPerSurfel) || !sequence.createObject(name))
        return;
    sequence.reserve(count);
    for (SurfelInterface* surfel = source->getFirstSurfel(); surfel; surfel = source->getNextSurfel()) {
        const Vector3D position = surfel->getPosition();
        const Vector3D normal = surfel->getNormal(); // passed on as stored, of any length
        Vector3D axisOne, axisTwo;
        computeTangentAxes(normal, axisOne, axisTwo);
        sequence.addSurfel(position, normal, axisOne, axisTwo);
    }
    sequence.finish();
}
