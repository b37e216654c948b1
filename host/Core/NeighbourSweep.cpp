#include "NeighbourSweep.h"

#include "NeighbourThreads.h"
#include "NormalFit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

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
            // Neighbours too far for a float leave the reach unbounded, and the leaf without candidates.
            reach = s.neighbours.size() == n ? std::sqrt(double(s.neighbours.back().distance))
                                             : std::numeric_limits<double>::infinity();
        }
        search.gatherCandidates(leaf, reach, candidates, s);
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
    runParallel((total + run - 1) / run, workers, [&](std::size_t r) {
        computeLeaves(search, n, r * run, std::min(total, (r + 1) * run), from, out);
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
