#include "Genesor_DialogImpl.h"

#include "Block.h"
#include "CreationSequence.h"
#include "Cylinder.h"
#include "Edge.h"
#include "HugePages.h"
#include "NeighbourHood.h"
#include "Plane.h"
#include "Sphere.h"
#include "SpherePatch.h"
#include "TangentFrame.h"

#include <QScopeGuard>
#include <QSpinBox>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

Genesor_DialogImpl::Genesor_DialogImpl(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl)
    : Genesor_DialogBase(parent, name, modal, fl)
{
}

Genesor_DialogImpl::~Genesor_DialogImpl()
{
    // The list owns nothing, so clearing it alone would lose a patch still queued.
    deleteSpherePatches(patchList);
}

void Genesor_DialogImpl::handleCreateSphere()
{
    const QString name = QStringLiteral("Sphere");
    CreationSequence sequence(this); // the wait cursor, then the scene

    // Subdivision: refused before the first patch when the level cannot fit,
    // in an object's int count of surfels or in memory.
    SphereParameters parameters;
    parameters.levels = subdivisionLevelsSpinBox->value();
    if (!sequence.admit(name, spherePeakBytes(parameters.levels)))
        return;
    if (sphereSurfelBound(parameters.levels) > std::uint64_t(std::numeric_limits<int>::max())) {
        sequence.refuse(tr("The Sphere of %1 subdivision levels would have more surfels than an object can hold.")
                            .arg(parameters.levels));
        return;
    }
    // Whichever way the slot ends, by a return or an exception such as
    // std::bad_alloc, no patch outlives it.
    const auto deletePatches = qScopeGuard([this] { deleteSpherePatches(patchList); });
    appendInitialSpherePatches(parameters.levels, patchList);
    subdivideSpherePatches(patchList);

    if (!sequence.createObject(name))
        return;
    SphereCorners corners = flattenSphereCorners(patchList);
    parameters.bumpsScale = bumpsScaleSpinBox->value();
    parameters.bumpsFrequency = bumpsFrequencySpinBox->value();
    // The corners go in and are released before the estimator needs their memory.
    std::vector<Vector3D> kept = sphereKeptPoints(parameters, std::move(corners));
    const unsigned int m = unsigned(kept.size());

    // Written once each, by the loop below: on huge pages, without a zero fill.
    std::vector<Vector3D> normals;
    reserveOnHugePages(normals, m);
    {
        NeighbourHood neighbourhood(kept.data(), m, 10);
        neighbourhood.setNofNeighbours(20);
        for (unsigned int k = 0; k < m; ++k) {
            neighbourhood.setSourcePoint(kept[k]);
            normals.push_back(neighbourhood.computeNormal());
        }
    }
    sequence.reserve(int(m));
    emitSphereSurfels(kept, normals, sequence.emitter()); // orients each normal as it goes
    kept = {};
    normals = {};

    sequence.finish(); // the cursor is restored when the sequence ends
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
