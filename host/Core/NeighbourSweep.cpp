#include "NeighbourSweep.h"

#include "CurrentWork.h"
#include "NeighbourThreads.h"
#include "NormalFit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace neighbourhood {

namespace {

bool samePoint(const Vector3D& a, const Vector3D& b)
{
    return std::memcmp(&a, &b, sizeof(Vector3D)) == 0;
}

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
            reach = std::sqrt(double(s.neighbours.back().distance));
        }
        search.gatherCandidates(leaf, reach, candidates, s);
        for (std::size_t i = b; i < e; ++i) {
            if (cloud.callerIndex[i] < from)
                continue;
            const Vector3D& q = cloud.points[i];
            search.nearestInLeaf(q, previous, reach, n, candidates, s);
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
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> pointsDone{0};
    // Between its runs the calling thread reports progress (the host's
    // observer may process events there) and, after a cancel, hands out no
    // more runs: every worker stops after the run it has.
    const auto between = [&](std::size_t worker, std::size_t first, std::size_t last) {
        pointsDone.fetch_add(search.leaves()[last - 1].second - search.leaves()[first].first, std::memory_order_relaxed);
        if (worker != 0)
            return;
        work::report(WorkPhase::Normals, pointsDone.load(std::memory_order_relaxed), count);
        if (work::stopped())
            next.store(total, std::memory_order_relaxed);
    };
    runParallel(std::max(workers, 1u), workers, [&](std::size_t worker) {
        for (std::size_t first; (first = next.fetch_add(run, std::memory_order_relaxed)) < total;) {
            const std::size_t last = std::min(total, first + run);
            computeLeaves(search, n, first, last, from, out);
            between(worker, first, last);
        }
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
        normals.resize(count);
        computeNormalsFrom(search, n, recognisedAfter, threads, normals.data());
    }
    return &normals[index];
}

void SweepFollower::forget()
{
    normals.clear();
    normals.shrink_to_fit();
    next = 0;
}

} // namespace neighbourhood
