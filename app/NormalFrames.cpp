#include "NormalFrames.h"

#include "CurrentWork.h"
#include "NeighbourHood.h"

namespace {

// The estimator's leaf size, as the sphere uses it.
constexpr unsigned int leafSize = 10;

// The mean of the points with a place, summed in double: one NaN or infinite
// coordinate would leave no side to any normal.
Vector3D centroid(const Vector3D* points, std::size_t count)
{
    double sum[3] = {0, 0, 0};
    std::size_t placed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!points[i].isFinite())
            continue;
        for (int axis = 0; axis < 3; ++axis)
            sum[axis] += points[i][axis];
        ++placed;
    }
    return placed ? Vector3D(float(sum[0] / double(placed)), float(sum[1] / double(placed)), float(sum[2] / double(placed)))
                  : Vector3D(0, 0, 0);
}

} // namespace

std::unique_ptr<Vector3D[]> estimateOrientedNormals(const SurfelCollection& surfels, const NormalFrameOptions& options)
{
    const auto count = std::size_t(surfels.getNofSurfels());
    // The normals take the positions' place once the estimator has its own copy of them.
    auto normals = std::make_unique_for_overwrite<Vector3D[]>(count);
    for (std::size_t i = 0; i < count; ++i)
        normals[i] = surfels.at(int(i)).position;
    const Vector3D middle = options.orientation == NormalOrientation::AwayFromCentroid ? centroid(normals.get(), count)
                                                                                      : Vector3D(0, 0, 0);
    {
        NeighbourHood estimator(normals.get(), unsigned(count), leafSize);
        estimator.setNofNeighbours(options.neighbours);
        if (options.orientation == NormalOrientation::Consistent)
            estimator.computeConsistentNormals(normals.get());
        else
            estimator.computeNormals(normals.get());
    }
    if (work::stopped())
        return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        const Vector3D& position = surfels.at(int(i)).position;
        Vector3D& normal = normals[i];
        double side = 0.0; // positive when the normal already points the chosen way
        switch (options.orientation) {
        case NormalOrientation::AwayFromCentroid: side = Vector3D::dotProduct(normal, position - middle); break;
        case NormalOrientation::TowardsPlusZ: side = normal.z; break;
        case NormalOrientation::TowardsEye: side = Vector3D::dotProduct(normal, options.viewpoint - position); break;
        case NormalOrientation::Consistent: break;
        }
        if (side < 0.0)
            normal = -normal;
    }
    return normals;
}
