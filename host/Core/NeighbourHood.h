#pragma once

#include "CoreExport.h"
#include "Vector3D.h"

#include <memory>

// Estimates surface normals of a point cloud from the k nearest neighbours of
// a query point: the normal is the direction of least variance of those
// neighbours. It reads the caller's points until it is destroyed. Results are
// the same bit for bit for the same points, whatever the number of threads.
class CORE_EXPORT NeighbourHood
{
public:
    // leafSize is the largest number of points in a leaf of the search tree.
    NeighbourHood(const Vector3D* points, unsigned int count, unsigned int leafSize);
    // The same, building the search trees on at most threads threads (0: every core).
    NeighbourHood(const Vector3D* points, unsigned int count, unsigned int leafSize, unsigned int threads);
    // A large cloud's arrays and trees are given back on one of the host's workers.
    ~NeighbourHood();
    NeighbourHood(const NeighbourHood&) = delete;
    NeighbourHood& operator=(const NeighbourHood&) = delete;

    // Neighbours per query (20 until set), the query's own point included when it is in the cloud.
    void setNofNeighbours(unsigned int k);
    void setSourcePoint(Vector3D point);
    // Unit normal of the cloud at the source point, of arbitrary sign; zero for
    // an empty cloud or k = 0. A sweep over the cloud's own points in order is
    // computed ahead on the host's workers, keeping a normal per point until k changes.
    Vector3D computeNormal();

    // The normal at every point of the cloud, in the cloud's order, exactly as
    // computeNormal gives it there; normals has room for count vectors, and
    // may be the estimator's points (no computeNormal after that, though).
    void computeNormals(Vector3D* normals);
    // computeNormals, turned to agree with the neighbours' along a spanning
    // tree, each connected part's highest point (ties: lower index) with nz >= 0:
    // a sign that holds on shapes that are not convex.
    void computeConsistentNormals(Vector3D* normals);
    // Threads for work over many points; 0, the default, uses every core.
    void setNofThreads(unsigned int threads);

private:
    struct Impl;
    static std::unique_ptr<Impl> makeImpl(const Vector3D* points, unsigned int count, unsigned int leafSize,
                                          unsigned int threads);
    std::unique_ptr<Impl> impl;
};
