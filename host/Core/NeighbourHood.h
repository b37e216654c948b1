#pragma once

#include "CoreExport.h"
#include "Vector3D.h"

#include <memory>

// Estimates surface normals of a point cloud from the k nearest neighbours of
// a query point. It reads the caller's points until it is destroyed.
class CORE_EXPORT NeighbourHood
{
public:
    // leafSize is the largest number of points in a leaf of the search tree.
    NeighbourHood(const Vector3D* points, unsigned int count, unsigned int leafSize);
    ~NeighbourHood();
    NeighbourHood(const NeighbourHood&) = delete;
    NeighbourHood& operator=(const NeighbourHood&) = delete;

    void setNofNeighbours(unsigned int k);
    void setSourcePoint(Vector3D point);
    // Unit normal of the cloud at the source point; its sign is arbitrary.
    Vector3D computeNormal();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
