#include "estimator/NeighbourSweep.h"

#include "CurrentWork.h"
#include "workers/WorkerPool.h"
#include "estimator/NormalFit.h"
#include "WorkStop.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

namespace estimator {

namespace {

// Point i's n neighbours as caller indices into its row of rows; the point
// itself in the places of those it lacks.
void keepNeighbours(const OrderedCloud& cloud, std::size_t i, const std::vector<Neighbour>& neighbours, std::size_t n,
                    std::uint32_t* rows)
{
    std::uint32_t* row = rows + std::size_t(cloud.callerIndex[i]) * n;
    const std::size_t found = neighbours.size() < n ? 0 : n; // no normal: no neighbours
    for (std::size_t t = 0; t < found; ++t)
        row[t] = cloud.callerIndex[neighbours[t].index];
    std::fill(row + found, row + n, cloud.callerIndex[i]);
}

// Normals of the points in leaves order[first, last) with a caller index of at
// least from, into out[caller index], their neighbours into rows when given;
// returns those leaves' point count. reach (the thread's last n-th distance,
// or 0) sizes the first leaf's ball; any reach gives the same normals.
std::size_t computeLeaves(const NeighbourSearch& search, std::size_t n, const std::uint32_t* order, std::size_t first,
                          std::size_t last, std::size_t from, Vector3D* out, std::uint32_t* rows, double& reach)
{
    const OrderedCloud& cloud = search.cloud();
    std::size_t points = 0;
    Scratch s;
    LeafCandidates candidates;
    bool reachKnown = reach > 0 && std::isfinite(reach); // else searched for
    const Vector3D* previous = nullptr;
    for (std::size_t j = first; j < last; ++j) {
        const std::size_t leaf = order[j];
        const std::size_t b = search.leaves()[leaf].first, e = search.leaves()[leaf].second;
        points += e - b;
        if (n == 0) {
            for (std::size_t i = b; i < e; ++i)
                if (cloud.callerIndex[i] >= from)
                    out[cloud.callerIndex[i]] = Vector3D(0, 0, 0);
            continue;
        }
        if (!previous && !reachKnown) {
            search.nearest(cloud.points[b], n, s);
            // Neighbours too far for a float leave the reach unbounded, and the leaf without candidates.
            reach = s.neighbours.size() == n ? std::sqrt(double(s.neighbours.back().distance))
                                             : std::numeric_limits<double>::infinity();
        }
        reachKnown = false;
        search.gatherCandidates(leaf, reach, candidates);
        for (std::size_t i = b; i < e; ++i) {
            if (cloud.callerIndex[i] < from)
                continue;
            const Vector3D& q = cloud.points[i];
            search.nearestInLeaf(q, previous, reach, n, candidates, s);
            if (rows)
                keepNeighbours(cloud, i, s.neighbours, n, rows);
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
    if (!previous)
        reach = 0;
    return points;
}

// Leaves per run: a run is what a thread takes at a time.
constexpr std::size_t run = 64;

// The points in no leaf have fewer than n neighbours: zero normals, and no neighbours in rows.
void zeroOutsideTrees(const NeighbourSearch& search, std::size_t n, std::size_t from, Vector3D* out,
                      std::uint32_t* rows)
{
    const OrderedCloud& cloud = search.cloud();
    for (std::size_t i = search.inTrees(); i < search.size(); ++i)
        if (cloud.callerIndex[i] >= from) {
            out[cloud.callerIndex[i]] = Vector3D(0, 0, 0);
            if (rows)
                keepNeighbours(cloud, i, {}, n, rows);
        }
}

} // namespace

// A sweep's normals from a caller's index on, in runs of leaves slab by slab (a
// leaf goes with its lowest caller index): once slabs 0 to s are done, so is every
// normal below (s + 1) slabPoints. A normal never depends on the thread that made it.
class SweepInOrder
{
public:
    SweepInOrder(const NeighbourSearch& search, std::size_t n, std::size_t from, unsigned int threads, Vector3D* out,
                 std::uint32_t* rows = nullptr)
        : search(search), n(n), from(from), out(out), rows(rows), pointsDone(search.size() - search.inTrees())
    {
        zeroOutsideTrees(search, n, from, out, rows);
        const unsigned int workers = workers::threadCount(threads, search.size() - std::min(search.size(), from));
        placeLeaves(workers);
        if (workers > 1)
            helpers = std::make_unique<workers::WorkInBackground>(workers - 1, [this] { help(); });
    }

    // Every worker stops after the run it has.
    ~SweepInOrder()
    {
        stop.store(true, std::memory_order_relaxed);
        helpers.reset();
    }

    // Computes runs on the calling thread, reporting progress after each,
    // until out[index] is there or the work stops; the end of the normals
    // computed from the first on. Throws what computing a normal threw.
    std::size_t waitFor(std::size_t index)
    {
        for (;;) {
            const std::size_t computed = computedFromFirst();
            if (index < computed || work::stopped())
                return computed;
            if (runNext(callerReach)) {
                work::report(WorkPhase::Normals, pointsDone.load(std::memory_order_relaxed), search.size());
                continue;
            }
            if (work::stopped())
                return computed;
            // Every run is taken: the workers finish theirs, and then every run is computed.
            helpers.reset();
            const std::lock_guard<std::mutex> guard(failureLock);
            if (failure)
                std::rethrow_exception(failure);
            return computedFromFirst();
        }
    }

private:
    static constexpr std::size_t slabPoints = 8192;

    // The leaves in slab order, stable, and the runs that share them out.
    void placeLeaves(unsigned int workers)
    {
        const auto& leaves = search.leaves();
        const auto& callerIndex = search.cloud().callerIndex;
        std::vector<std::uint32_t> slabOf(leaves.size());
        workers::runParallelRanges(leaves.size(), std::size_t(1) << 12, workers, [&](std::size_t begin, std::size_t end) {
            for (std::size_t leaf = begin; leaf < end; ++leaf) {
                std::uint32_t lowest = std::numeric_limits<std::uint32_t>::max();
                for (std::size_t i = leaves[leaf].first; i < leaves[leaf].second; ++i)
                    lowest = std::min(lowest, callerIndex[i]);
                slabOf[leaf] = std::uint32_t(lowest / slabPoints);
            }
        });
        const std::size_t slabs = slabCount = (search.size() + slabPoints - 1) / slabPoints;
        std::vector<std::uint32_t> start(slabs + 1, 0);
        for (std::uint32_t slab : slabOf)
            ++start[slab + 1];
        for (std::size_t slab = 0; slab < slabs; ++slab)
            start[slab + 1] += start[slab];
        order.resize(leaves.size());
        {
            std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
            for (std::size_t leaf = 0; leaf < leaves.size(); ++leaf)
                order[next[slabOf[leaf]]++] = std::uint32_t(leaf);
        }
        left = std::make_unique_for_overwrite<std::atomic<std::uint32_t>[]>(slabs);
        for (std::size_t slab = 0; slab < slabs; ++slab) {
            const std::uint32_t runs = std::uint32_t((start[slab + 1] - start[slab] + run - 1) / run);
            left[slab].store(runs, std::memory_order_relaxed);
            for (std::uint32_t r = 0; r < runs; ++r) {
                runStart.push_back(std::uint32_t(start[slab] + r * run));
                runSlab.push_back(std::uint32_t(slab));
            }
        }
        runStart.push_back(std::uint32_t(leaves.size()));
    }

    std::size_t computedFromFirst()
    {
        for (; slabsDone < slabCount && left[slabsDone].load(std::memory_order_acquire) == 0; ++slabsDone) {
        }
        return slabsDone == slabCount ? search.size() : std::min(search.size(), slabsDone * slabPoints);
    }

    // Computes the next run not yet taken, reach as computeLeaves takes it;
    // false when none is left or the work has stopped.
    bool runNext(double& reach)
    {
        if (stop.load(std::memory_order_relaxed) || work::detail::stoppedQuickly())
            return false;
        const std::size_t r = nextRun.fetch_add(1, std::memory_order_relaxed);
        if (r >= runSlab.size())
            return false;
        const std::size_t points =
            computeLeaves(search, n, order.data(), runStart[r], runStart[r + 1], from, out, rows, reach);
        pointsDone.fetch_add(points, std::memory_order_relaxed);
        left[runSlab[r]].fetch_sub(1, std::memory_order_release);
        return true;
    }

    // A worker's part: runs until none is left; what it throws stops the rest.
    void help()
    {
        try {
            double reach = 0;
            while (runNext(reach)) {
            }
        } catch (...) {
            const std::lock_guard<std::mutex> guard(failureLock);
            if (!failure)
                failure = std::current_exception();
            stop.store(true, std::memory_order_relaxed);
        }
    }

    const NeighbourSearch& search;
    const std::size_t n, from;
    Vector3D* const out;
    std::uint32_t* const rows;
    std::vector<std::uint32_t> order;    // the leaves, slab by slab
    std::vector<std::uint32_t> runStart; // run r is order[runStart[r], runStart[r + 1])
    std::vector<std::uint32_t> runSlab;  // of each run
    std::unique_ptr<std::atomic<std::uint32_t>[]> left; // runs of each slab not yet computed
    std::size_t slabCount = 0;
    std::size_t slabsDone = 0; // slabs before it all computed (the caller's)
    double callerReach = 0;    // of the calling thread's last run
    std::atomic<std::size_t> nextRun{0};
    std::atomic<std::size_t> pointsDone;
    std::atomic<bool> stop{false};
    std::mutex failureLock;
    std::exception_ptr failure;
    std::unique_ptr<workers::WorkInBackground> helpers; // last: started once the rest is set
};

void computeAllNormals(const NeighbourSearch& search, std::size_t n, unsigned int threads, Vector3D* out,
                       std::uint32_t* neighbours)
{
    // A sweep over every point, waited for to its last normal.
    if (search.size() > 0)
        SweepInOrder(search, n, 0, threads, out, neighbours).waitFor(search.size() - 1);
}

SweepFollower::SweepFollower(const Vector3D* callerPoints, std::size_t count) : callerPoints(callerPoints), count(count)
{
}

SweepFollower::~SweepFollower() = default;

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
        // Written by the threads, each normal once; the first few are never read.
        normals = memory::FreshArray<Vector3D>(count);
        running = std::make_unique<SweepInOrder>(search, n, recognisedAfter, threads, normals.data());
    }
    if (index >= computed && running) {
        computed = running->waitFor(index);
        if (computed == count)
            running.reset(); // every normal is there: the workers are free again
    }
    return index < computed ? &normals[index] : nullptr;
}

void SweepFollower::stop()
{
    running.reset();
}

void SweepFollower::forget()
{
    stop();
    normals = {};
    next = 0;
    computed = 0;
}

} // namespace estimator
