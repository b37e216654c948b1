#include "Genesor_DialogImpl.h"

#include "CreationSequence.h"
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
    createModel(this, QStringLiteral("Edge"), 0, [](auto&&) {});
}

void Genesor_DialogImpl::handleCreatePlane()
{
    const PlaneParameters parameters{planeXPointsSpinBox->value(), planeYPointsSpinBox->value()};
    createModel(this, QStringLiteral("Plane"), planeSurfelCount(parameters),
                [&](auto&& emit) { generatePlane(parameters, emit); });
}

void Genesor_DialogImpl::handleCreateCube()
{
    createModel(this, QStringLiteral("Block"), 0, [](auto&&) {});
}

void Genesor_DialogImpl::handleCreateCylinder()
{
    createModel(this, QStringLiteral("Cylinder"), 0, [](auto&&) {});
}

void Genesor_DialogImpl::handleCreateFromActive()
{
    createModel(this, QStringLiteral("New Copy"), 0, [](auto&&) {});
}
