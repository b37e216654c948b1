#include "NeighbourSweep.h"

#include "CurrentWork.h"
#include "NeighbourThreads.h"
#include "NormalFit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace neighbourhood {

namespace {

// Normals of the points in leaves [firstLeaf, lastLeaf) whose caller index
// is at least from, into out[caller index]. One search around a leaf gathers
// candidates for all its points; a query whose neighbours might reach beyond
// the candidates' ball is searched alone.
void computeLeaves(const NeighbourSearch& search, std::size_t n, std::size_t firstLeaf, std::size_t lastLeaf,
                   std::size_t from, Vector3D* out)
{
    const OrderedCloud& cloud = search.cloud();
    if (n == 0) {
        for (std::size_t leaf = firstLeaf; leaf < lastLeaf; ++leaf)
            for (std::size_t i = search.leaves()[leaf].first; i < search.leaves()[leaf].second; ++i)
                if (cloud.callerIndex[i] >= from)
                    out[cloud.callerIndex[i]] = Vector3D(0, 0, 0);
        return;
    }
    Scratch s;
    LeafCandidates candidates;
    double reach = 0; // the n-th distance of the query before
    const Vector3D* previous = nullptr;
    for (std::size_t leaf = firstLeaf; leaf < lastLeaf; ++leaf) {
        const std::size_t b = search.leaves()[leaf].first, e = search.leaves()[leaf].second;
        if (!previous) {
            search.nearest(cloud.points[b], n, s);
            // Neighbours too far for a float leave the reach unbounded, and the leaf without candidates.
            reach = s.neighbours.size() == n ? std::sqrt(double(s.neighbours.back().distance))
                                             : std::numeric_limits<double>::infinity();
        }
        search.gatherCandidates(leaf, reach, candidates);
        for (std::size_t i = b; i < e; ++i) {
            if (cloud.callerIndex[i] < from)
                continue;
            const Vector3D& q = cloud.points[i];
            search.nearestInLeaf(q, previous, reach, n, candidates, s);
            if (s.neighbours.size() < n) {
                out[cloud.callerIndex[i]] = Vector3D(0, 0, 0); // as computeNormal gives it
                previous = nullptr;
                continue;
            }
            reach = std::sqrt(double(s.neighbours.back().distance));
            previous = &q;
            out[cloud.callerIndex[i]] = fitNormal(cloud.points.data(), s.neighbours);
        }
    }
}

} // namespace

// The leaves go out in short runs to whichever worker is free, so that a
// worker slowed down by the rest of the machine holds up no one; a normal
// depends on its point alone, never on which worker computed it.
void computeNormalsFrom(const NeighbourSearch& search, std::size_t n, std::size_t from, unsigned int threads,
                        Vector3D* out)
{
    const std::size_t count = search.size();
    const unsigned int workers = threadCount(threads, count - std::min(count, from));
    const std::size_t total = search.leaves().size();
    constexpr std::size_t run = 64;
    // The points in no leaf have fewer than n neighbours.
    const OrderedCloud& cloud = search.cloud();
    for (std::size_t i = search.inTrees(); i < count; ++i)
        if (cloud.callerIndex[i] >= from)
            out[cloud.callerIndex[i]] = Vector3D(0, 0, 0);
    std::atomic<std::size_t> pointsDone{count - search.inTrees()};
    std::atomic<bool> cancelled{false};
    const std::thread::id caller = std::this_thread::get_id();
    // After each of its runs the calling thread reports progress (the host's
    // observer may process events there); after a cancel the runs not yet
    // begun are skipped, and every worker stops after the run it has.
    runParallel((total + run - 1) / run, workers, [&](std::size_t r) {
        if (cancelled.load(std::memory_order_relaxed))
            return;
        const std::size_t first = r * run, last = std::min(total, first + run);
        computeLeaves(search, n, first, last, from, out);
        pointsDone.fetch_add(search.leaves()[last - 1].second - search.leaves()[first].first, std::memory_order_relaxed);
        if (std::this_thread::get_id() != caller)
            return;
        work::report(WorkPhase::Normals, pointsDone.load(std::memory_order_relaxed), count);
        if (work::stopped())
            cancelled.store(true, std::memory_order_relaxed);
    });
}

const Vector3D* SweepFollower::follow(const Vector3D& source, const NeighbourSearch& search, std::size_t n,
                                      unsigned int threads)
{
    std::size_t index = count;
    if (next < count && samePoint(source, callerPoints[next]))
        index = next;
    else if (count > 0 && samePoint(source, callerPoints[0]))
        index = 0; // the sweep starts again
    if (index == count)
        return nullptr;
    next = index + 1;
    if (index < recognisedAfter)
        return nullptr;
    if (normals.empty()) {
        // Written by the workers, each normal once; the first few are never read.
        normals = freshmemory::FreshArray<Vector3D>(count);
        computeNormalsFrom(search, n, recognisedAfter, threads, normals.data());
    }
    return &normals[index];
}

void SweepFollower::forget()
{
    normals = {};
    next = 0;
}

} // namespace neighbourhood
