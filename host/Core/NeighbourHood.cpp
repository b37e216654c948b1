#include "NeighbourHood.h"

#include "HostCallRecorder.h"
#include "NeighbourSearch.h"
#include "NeighbourSweep.h"
#include "NeighbourThreads.h"
#include "NormalFit.h"

#include <algorithm>

// The estimator in four parts: the cloud's order (NeighbourOrdering), the
// trees and searches over it (NeighbourSearch), the fit of a normal to the
// neighbours (NormalFit), and the work over many points, the sweep mode
// among it (NeighbourSweep); NeighbourThreads shares work among threads.
struct NeighbourHood::Impl
{
    Impl(const Vector3D* points, std::size_t count, unsigned int leafSize, unsigned int threads_)
        : threads(threads_), search(points, count, leafSize, neighbourhood::threadCount(threads_, count)),
          sweep(points, count)
    {
    }

    std::size_t wanted() const { return std::min<std::size_t>(k, search.size()); }

    unsigned int threads;
    neighbourhood::NeighbourSearch search;
    neighbourhood::SweepFollower sweep;
    unsigned int k = 20;
    Vector3D source{0, 0, 0};
    neighbourhood::Scratch queryScratch;
};

NeighbourHood::NeighbourHood(const Vector3D* points, unsigned int count, unsigned int leafSize)
{
    GENESOR_RECORD_HOST_CALL("NeighbourHood(%u points, %u)", count, leafSize);
    impl = std::make_unique<Impl>(points, points ? count : 0u, leafSize, 0u);
}

NeighbourHood::NeighbourHood(const Vector3D* points, unsigned int count, unsigned int leafSize, unsigned int threads)
{
    GENESOR_RECORD_HOST_CALL("NeighbourHood(%u points, %u, %u threads)", count, leafSize, threads);
    impl = std::make_unique<Impl>(points, points ? count : 0u, leafSize, threads);
}

NeighbourHood::~NeighbourHood()
{
    GENESOR_RECORD_HOST_CALL("~NeighbourHood()");
}

void NeighbourHood::setNofNeighbours(unsigned int k)
{
    GENESOR_RECORD_HOST_CALL("setNofNeighbours(%u)", k);
    if (k == impl->k)
        return;
    impl->k = k;
    impl->sweep.forget();
}

void NeighbourHood::setSourcePoint(Vector3D point)
{
    GENESOR_RECORD_HOST_CALL("setSourcePoint((%.9g, %.9g, %.9g))", double(point.x), double(point.y), double(point.z));
    impl->source = point;
}

Vector3D NeighbourHood::computeNormal()
{
    GENESOR_RECORD_HOST_CALL("computeNormal()");
    Impl& d = *impl;
    const std::size_t n = d.wanted();
    if (const Vector3D* swept = d.sweep.follow(d.source, d.search, n, d.threads))
        return *swept;
    if (n == 0)
        return {0, 0, 0};
    d.search.nearest(d.source, n, d.queryScratch);
    if (d.queryScratch.neighbours.size() < n)
        return {0, 0, 0}; // too far apart for a float to measure
    return neighbourhood::fitNormal(d.search.cloud().points.data(), d.queryScratch.neighbours);
}

void NeighbourHood::computeNormals(Vector3D* normals)
{
    GENESOR_RECORD_HOST_CALL("computeNormals()");
    neighbourhood::computeNormalsFrom(impl->search, impl->wanted(), 0, impl->threads, normals);
}

void NeighbourHood::setNofThreads(unsigned int threads)
{
    GENESOR_RECORD_HOST_CALL("setNofThreads(%u)", threads);
    impl->threads = threads;
}
