#pragma once

#include "SurfelCollection.h"
#include "Vector3D.h"

#include <cstddef>
#include <memory>

// Which way an estimated normal is turned; the estimate's own sign is arbitrary.
enum class NormalOrientation {
    AwayFromCentroid, // away from the mean of the positions with a finite place
    TowardsPlusZ,     // with a non-negative z component
    TowardsEye,       // towards the viewpoint: the window's camera eye, the command's X,Y,Z
    Consistent,       // agreeing with the neighbours' (the host's consistent orientation): any shape
};

struct NormalFrameOptions
{
    NormalOrientation orientation = NormalOrientation::Consistent;
    unsigned int neighbours = 20; // the point's own included
    Vector3D viewpoint{0, 0, 0};  // for TowardsEye
};

// The unit normal of every surfel from its neighbours' positions (the host's
// NeighbourHood), turned by the options' rule, in order; zero where the
// neighbours fix no plane. Null when the host's work stopped (cancel or failure).
std::unique_ptr<Vector3D[]> estimateOrientedNormals(const SurfelCollection& surfels, const NormalFrameOptions& options);

// estimateOrientedNormals with tangent axes from the host's rule
// (Vector3D::getTwoOrthogonals): emit(index, normal, axisOne, axisTwo) for
// every surfel in order, or for none (false) when the work stopped.
template <typename Emit>
bool estimateNormalFrames(const SurfelCollection& surfels, const NormalFrameOptions& options, Emit&& emit)
{
    const std::unique_ptr<Vector3D[]> normals = estimateOrientedNormals(surfels, options);
    if (!normals)
        return false;
    const auto count = std::size_t(surfels.getNofSurfels());
    for (std::size_t i = 0; i < count; ++i) {
        Vector3D axisOne, axisTwo;
        normals[i].getTwoOrthogonals(axisOne, axisTwo);
        emit(i, normals[i], axisOne, axisTwo);
    }
    return true;
}
