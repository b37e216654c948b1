#include "NeighbourHood.h"

#include "HostCallRecorder.h"

#include <nanoflann.hpp>

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

// The neighbours of a query are its k nearest points, ties broken by the
// lower index: a set that depends on the points alone, never on the order in
// which a search meets them. They are summed in that order, (distance,
// index), so a normal is the same bit for bit however it was found: by one
// search for one query, or from the candidates shared by a block of queries.

namespace {

struct Cloud
{
    const Vector3D* points;
    std::size_t count;

    std::size_t kdtree_get_point_count() const { return count; }
    float kdtree_get_pt(std::uint32_t index, std::size_t dimension) const { return points[index][int(dimension)]; }
    template <class BoundingBox>
    bool kdtree_get_bbox(BoundingBox&) const { return false; }
};

using Metric = nanoflann::L2_Simple_Adaptor<float, Cloud, float, std::uint32_t>;
using Tree = nanoflann::KDTreeSingleIndexAdaptor<Metric, Cloud, 3, std::uint32_t>;

// A tree per this many points, 16 trees at most.
constexpr std::size_t partPoints = 2048;

// A sweep over the cloud's own points in order is recognised after this many
// queries; the rest of the sweep is then computed at once, on every core.
constexpr std::size_t sweepRecognisedAfter = 32;

bool samePoint(const Vector3D& a, const Vector3D& b)
{
    return std::memcmp(&a, &b, sizeof(Vector3D)) == 0;
}

// The squared distance exactly as the tree's metric forms it.
float squaredDistance(const Vector3D& a, const Vector3D& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    float sum = 0;
    sum += dx * dx;
    sum += dy * dy;
    sum += dz * dz;
    return sum;
}

struct Neighbour
{
    float distance; // squared
    std::uint32_t index;
    bool operator<(const Neighbour& other) const
    {
        return distance < other.distance || (distance == other.distance && index < other.index);
    }
};

// Per-thread scratch, sized once.
struct Scratch
{
    std::vector<std::uint32_t> indices;
    std::vector<float> distances;
    std::vector<std::pair<std::uint32_t, float>> matches;
    std::vector<std::pair<std::uint32_t, float>> partMatches;
    std::vector<std::uint64_t> partOrder;
    std::vector<Neighbour> neighbours;
    std::vector<std::uint64_t> keys;
};

// Sorts the first count keys; the quickest way for the few of one query.
void insertionSort(std::vector<std::uint64_t>& keys, std::size_t count)
{
    for (std::size_t i = 1; i < count; ++i) {
        const std::uint64_t value = keys[i];
        std::size_t j = i;
        for (; j > 0 && keys[j - 1] > value; --j)
            keys[j] = keys[j - 1];
        keys[j] = value;
    }
}

std::uint64_t key(float squaredDistance, std::uint32_t index)
{
    return (std::uint64_t(std::bit_cast<std::uint32_t>(squaredDistance)) << 32) | index;
}

} // namespace

struct NeighbourHood::Impl
{
    // The caller's points, for recognising a sweep over them.
    const Vector3D* callerPoints;
    std::size_t count;
    // The cloud in Morton order, cut into a fixed number of parts, each with
    // its own tree: the trees are built side by side, and the number of parts
    // depends on the cloud alone, never on the threads. Each tree reads its
    // part of ordered, a copy in the tree's leaf order, so that the points of
    // a leaf lie side by side and neighbouring queries read neighbouring memory.
    struct Part
    {
        std::size_t begin = 0; // first position in ordered
        Cloud cloud{nullptr, 0};
        std::unique_ptr<Tree> tree;
        Vector3D low{0, 0, 0}, high{0, 0, 0}; // bounding box
    };
    std::vector<std::unique_ptr<Part>> parts;
    std::vector<Vector3D> ordered;
    std::vector<std::uint32_t> callerIndex; // of each point of ordered
    // The trees' leaves as ranges of positions in ordered, in leaf order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> leaves;

    unsigned int k = 20;
    unsigned int threads = 0;
    Vector3D source{0, 0, 0};

    // Index of the caller's point that a sweep would query next, and the
    // normals of a recognised sweep from sweepRecognisedAfter on (empty until then).
    std::size_t nextInSweep = 0;
    std::vector<Vector3D> sweepNormals;
    Scratch queryScratch;

    Impl(const Vector3D* points, unsigned int count_, unsigned int leafSize, unsigned int threads_)
        : callerPoints(points), count(count_), threads(threads_)
    {
        const std::vector<std::uint32_t> spatialOrder = mortonOrder(points, count);
        std::vector<Vector3D> spatial(count);
        for (std::size_t i = 0; i < count; ++i)
            spatial[i] = points[spatialOrder[i]];
        const std::size_t partCount = std::min<std::size_t>(16, std::max<std::size_t>(1, count / partPoints));
        for (std::size_t t = 0; t < partCount; ++t) {
            auto part = std::make_unique<Part>();
            part->begin = count * t / partCount;
            const std::size_t end = count * (t + 1) / partCount;
            part->cloud = Cloud{spatial.data() + part->begin, end - part->begin};
            parts.push_back(std::move(part));
        }
        const nanoflann::KDTreeSingleIndexAdaptorParams params(std::max(1u, leafSize));
        ordered.resize(count);
        callerIndex.resize(count);
        // Each part builds its tree and copies its points into leaf order, side by side.
        runParallel(partCount, threadCount(count), [&](std::size_t t) {
            Part& part = *parts[t];
            part.tree = std::make_unique<Tree>(3, part.cloud, params);
            std::vector<std::uint32_t>& order = part.tree->vAcc;
            for (std::size_t i = 0; i < order.size(); ++i) {
                callerIndex[part.begin + i] = spatialOrder[part.begin + order[i]];
                ordered[part.begin + i] = spatial[part.begin + order[i]];
                order[i] = std::uint32_t(i);
            }
            part.cloud.points = ordered.data() + part.begin;
            if (part.cloud.count > 0) {
                part.low = part.high = part.cloud.points[0];
                for (std::size_t i = 0; i < part.cloud.count; ++i)
                    for (int d = 0; d < 3; ++d) {
                        part.low[d] = std::min(part.low[d], part.cloud.points[i][d]);
                        part.high[d] = std::max(part.high[d], part.cloud.points[i][d]);
                    }
            }
        });
        for (const auto& part : parts)
            collectLeaves(part->tree->root_node, std::uint32_t(part->begin));
    }

    // Runs work(0) .. work(items - 1) on up to workers threads.
    template <typename Work>
    static void runParallel(std::size_t items, unsigned int workers, Work&& work)
    {
        workers = unsigned(std::min<std::size_t>(std::max(1u, workers), std::max<std::size_t>(1, items)));
        auto range = [&](unsigned int t) {
            for (std::size_t i = items * t / workers; i < items * (t + 1) / workers; ++i)
                work(i);
        };
        std::vector<std::thread> pool;
        pool.reserve(workers - 1);
        for (unsigned int t = 1; t < workers; ++t)
            pool.emplace_back(range, t);
        range(0);
        for (std::thread& worker : pool)
            worker.join();
    }

    // Squared distance from q to a part's bounding box; 0 inside it.
    static float boxDistance(const Part& part, const Vector3D& q)
    {
        float sum = 0;
        for (int d = 0; d < 3; ++d) {
            const float below = part.low[d] - q[d], above = q[d] - part.high[d];
            const float outside = std::max(0.0f, std::max(below, above));
            sum += outside * outside;
        }
        return sum;
    }

    // Every point strictly nearer to q than sqrt(radiusSquared), as (position, distance) pairs.
    void gatherWithin(const Vector3D& q, float radiusSquared, Scratch& s) const
    {
        s.matches.clear();
        for (const auto& part : parts) {
            if (part->cloud.count == 0 || !(boxDistance(*part, q) < radiusSquared))
                continue;
            nanoflann::RadiusResultSet<float, std::uint32_t> ball(radiusSquared, s.partMatches);
            part->tree->findNeighbors(ball, &q.x, nanoflann::SearchParams());
            for (const auto& [index, distance] : s.partMatches)
                s.matches.emplace_back(std::uint32_t(index + part->begin), distance);
        }
    }

    // Indices of the points sorted on the Morton code of their place in the
    // bounding box, 10 bits per axis; equal codes keep their index order.
    static std::vector<std::uint32_t> mortonOrder(const Vector3D* points, std::size_t count)
    {
        std::vector<std::uint64_t> keys(count), other(count);
        if (count > 0) {
            Vector3D low = points[0], high = points[0];
            for (std::size_t i = 0; i < count; ++i)
                for (int d = 0; d < 3; ++d) {
                    low[d] = std::min(low[d], points[i][d]);
                    high[d] = std::max(high[d], points[i][d]);
                }
            double scale[3];
            for (int d = 0; d < 3; ++d) {
                const double extent = double(high[d]) - double(low[d]);
                scale[d] = extent > 0 && std::isfinite(extent) ? 1023.0 / extent : 0.0;
            }
            auto spread = [](std::uint64_t v) { // 10 bits to every third of 30
                v &= 0x3ff;
                v = (v | (v << 16)) & 0x30000ff;
                v = (v | (v << 8)) & 0x300f00f;
                v = (v | (v << 4)) & 0x30c30c3;
                v = (v | (v << 2)) & 0x9249249;
                return v;
            };
            for (std::size_t i = 0; i < count; ++i) {
                std::uint64_t code = 0;
                for (int d = 0; d < 3; ++d) {
                    const double t = (double(points[i][d]) - double(low[d])) * scale[d];
                    const std::uint64_t cell = t >= 0 && t <= 1023.0 ? std::uint64_t(t) : 0;
                    code |= spread(cell) << d;
                }
                keys[i] = (code << 32) | i;
            }
            // Least-significant-digit radix sort on the 30 bits of code.
            for (int shift = 32; shift < 62; shift += 10) {
                std::vector<std::size_t> start(1025, 0);
                for (std::uint64_t key : keys)
                    ++start[((key >> shift) & 1023) + 1];
                for (std::size_t b = 0; b < 1024; ++b)
                    start[b + 1] += start[b];
                for (std::uint64_t key : keys)
                    other[start[(key >> shift) & 1023]++] = key;
                keys.swap(other);
            }
        }
        std::vector<std::uint32_t> order(count);
        for (std::size_t i = 0; i < count; ++i)
            order[i] = std::uint32_t(keys[i]);
        return order;
    }

    void collectLeaves(const Tree::Node* node, std::uint32_t offset)
    {
        if (!node)
            return;
        if (!node->child1 && !node->child2) {
            leaves.emplace_back(std::uint32_t(node->node_type.lr.left) + offset,
                                std::uint32_t(node->node_type.lr.right) + offset);
            return;
        }
        collectLeaves(node->child1, offset);
        collectLeaves(node->child2, offset);
    }

    std::size_t wanted() const { return std::min<std::size_t>(k, count); }

    // The neighbours of q by searching the trees for q alone, nearest part first.
    void searchNeighbours(const Vector3D& q, Scratch& s) const
    {
        const std::size_t n = wanted();
        // One more than needed shows whether the k-th distance is tied with a
        // point left out; only then are all points at that distance gathered.
        const std::size_t probe = std::min(n + 1, count);
        s.partOrder.clear();
        for (std::size_t t = 0; t < parts.size(); ++t)
            s.partOrder.push_back(key(boxDistance(*parts[t], q), std::uint32_t(t)));
        std::sort(s.partOrder.begin(), s.partOrder.end());
        s.keys.clear();
        s.indices.resize(probe);
        s.distances.resize(probe);
        for (std::uint64_t entry : s.partOrder) {
            const float boxSquared = std::bit_cast<float>(std::uint32_t(entry >> 32));
            const Part& part = *parts[std::uint32_t(entry)];
            if (s.keys.size() >= probe && boxSquared > std::bit_cast<float>(std::uint32_t(s.keys[probe - 1] >> 32)))
                break;
            nanoflann::KNNResultSet<float, std::uint32_t, std::size_t> result(probe);
            result.init(s.indices.data(), s.distances.data());
            part.tree->findNeighbors(result, &q.x, nanoflann::SearchParams());
            for (std::size_t i = 0; i < result.size(); ++i)
                s.keys.push_back(key(s.distances[i], std::uint32_t(s.indices[i] + part.begin)));
            std::sort(s.keys.begin(), s.keys.end());
            if (s.keys.size() > probe)
                s.keys.resize(probe);
        }
        const auto distanceOf = [](std::uint64_t entry) { return std::bit_cast<float>(std::uint32_t(entry >> 32)); };
        if (probe > n && distanceOf(s.keys[n]) == distanceOf(s.keys[n - 1])) {
            gatherWithin(q, std::nextafter(distanceOf(s.keys[n - 1]), std::numeric_limits<float>::infinity()), s);
            s.keys.clear();
            for (const auto& [index, distance] : s.matches)
                s.keys.push_back(key(distance, index));
            std::partial_sort(s.keys.begin(), s.keys.begin() + std::ptrdiff_t(n), s.keys.end());
        }
        s.neighbours.resize(n);
        for (std::size_t j = 0; j < n; ++j)
            s.neighbours[j] = {distanceOf(s.keys[j]), std::uint32_t(s.keys[j])};
    }

    // The normal of s.neighbours: the eigenvector of the smallest eigenvalue
    // of their covariance, of unit length.
    Vector3D fitNormal(const Scratch& s) const
    {
        const std::size_t found = s.neighbours.size();
        if (found == 0)
            return {0, 0, 0};
        double cx = 0, cy = 0, cz = 0;
        for (const Neighbour& neighbour : s.neighbours) {
            const Vector3D& p = ordered[neighbour.index];
            cx += p.x;
            cy += p.y;
            cz += p.z;
        }
        const double inverseCount = 1.0 / double(found);
        cx *= inverseCount;
        cy *= inverseCount;
        cz *= inverseCount;
        double xx = 0, xy = 0, xz = 0, yy = 0, yz = 0, zz = 0;
        for (const Neighbour& neighbour : s.neighbours) {
            const Vector3D& p = ordered[neighbour.index];
            const double dx = p.x - cx, dy = p.y - cy, dz = p.z - cz;
            xx += dx * dx;
            xy += dx * dy;
            xz += dx * dz;
            yy += dy * dy;
            yz += dy * dz;
            zz += dz * dz;
        }
        Eigen::Matrix3d covariance;
        covariance << xx, xy, xz, xy, yy, yz, xz, yz, zz;
        // The closed-form solver: exact enough for a normal, and an order of
        // magnitude faster than the iterative one. Eigenvalues come ascending.
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
        solver.computeDirect(covariance, Eigen::ComputeEigenvectors);
        const Eigen::Vector3d normal = solver.eigenvectors().col(0);
        const double length = normal.norm();
        if (!(length > 0))
            return {0, 0, 0};
        const double reciprocal = 1.0 / length;
        return {float(normal.x() * reciprocal), float(normal.y() * reciprocal), float(normal.z() * reciprocal)};
    }

    Vector3D normalAt(const Vector3D& q, Scratch& s) const
    {
        if (wanted() == 0)
            return {0, 0, 0};
        searchNeighbours(q, s);
        return fitNormal(s);
    }

    unsigned int threadCount(std::size_t work) const
    {
        unsigned int all = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
        // Below a few thousand points a thread costs more than it saves.
        const std::size_t useful = std::max<std::size_t>(1, work / 4096);
        return unsigned(std::min<std::size_t>(all, useful));
    }

    // Normals of the points in leaves [firstLeaf, lastLeaf) whose caller
    // index is at least from, written to out[caller index]. One search around
    // a leaf gathers candidates for all its points; a query whose neighbours
    // might reach beyond the candidates' ball is searched alone.
    void computeLeaves(std::size_t firstLeaf, std::size_t lastLeaf, std::size_t from, Vector3D* out) const
    {
        Scratch s;
        const std::size_t n = wanted();
        // The candidates of a leaf, coordinates apart so that the distances
        // to all of them are computed in one vectorisable loop.
        std::vector<float> xs, ys, zs, distances;
        std::vector<std::uint32_t> indices;
        double reach = 0; // the k-th distance of the query before
        const Vector3D* previous = nullptr;
        for (std::size_t leaf = firstLeaf; leaf < lastLeaf; ++leaf) {
            const std::size_t b = leaves[leaf].first, e = leaves[leaf].second;
            if (n == 0) {
                for (std::size_t i = b; i < e; ++i)
                    if (callerIndex[i] >= from)
                        out[callerIndex[i]] = Vector3D(0, 0, 0);
                continue;
            }
            Vector3D low = ordered[b], high = ordered[b];
            for (std::size_t i = b; i < e; ++i)
                for (int d = 0; d < 3; ++d) {
                    low[d] = std::min(low[d], ordered[i][d]);
                    high[d] = std::max(high[d], ordered[i][d]);
                }
            const Vector3D centre(float((double(low.x) + high.x) / 2), float((double(low.y) + high.y) / 2),
                                  float((double(low.z) + high.z) / 2));
            double spread = 0;
            for (std::size_t i = b; i < e; ++i)
                spread = std::max(spread, std::sqrt(double(squaredDistance(ordered[i], centre))));
            if (!previous) {
                searchNeighbours(ordered[b], s);
                reach = std::sqrt(double(s.neighbours.back().distance));
            }
            const double radius = (spread + reach) * 1.05 + 1e-30;
            const float radiusSquared = float(radius * radius);
            gatherWithin(centre, radiusSquared, s);
            const std::size_t c = s.matches.size();
            xs.resize(c);
            ys.resize(c);
            zs.resize(c);
            indices.resize(c);
            distances.resize(c);
            for (std::size_t j = 0; j < c; ++j) {
                const Vector3D& p = ordered[s.matches[j].first];
                xs[j] = p.x;
                ys[j] = p.y;
                zs[j] = p.z;
                indices[j] = s.matches[j].first;
            }
            // A neighbour at squared distance d from q lies inside the ball
            // when |q - centre| + sqrt(d) stays clearly below its radius.
            const double safeRadius = std::sqrt(double(radiusSquared)) * (1 - 1e-4);
            for (std::size_t i = b; i < e; ++i) {
                if (callerIndex[i] < from)
                    continue;
                const Vector3D& q = ordered[i];
                bool covered = false;
                if (c >= n) {
                    const float qx = q.x, qy = q.y, qz = q.z;
                    float* __restrict d2 = distances.data();
                    const float* __restrict px = xs.data();
                    const float* __restrict py = ys.data();
                    const float* __restrict pz = zs.data();
                    for (std::size_t j = 0; j < c; ++j) {
                        const float dx = qx - px[j], dy = qy - py[j], dz = qz - pz[j];
                        d2[j] = dx * dx + dy * dy + dz * dz;
                    }
                    // The k nearest lie within the previous query's reach
                    // plus the step from it; usually within a little more
                    // than that reach alone, which is tried first.
                    float bounds[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                                       std::numeric_limits<float>::infinity()};
                    if (previous) {
                        const double likely = reach * 1.08;
                        const double safe = (std::sqrt(double(squaredDistance(q, *previous))) + reach) * 1.0001;
                        bounds[0] = float(likely * likely);
                        bounds[1] = float(safe * safe);
                    }
                    // (distance, index) packed in one integer: squared
                    // distances are never negative, so their bits order as
                    // the numbers do, and ties go to the lower index.
                    // Every candidate's key is written and counted only when
                    // within the bound: no branch for the processor to mispredict.
                    s.keys.resize(c);
                    std::size_t inside = 0;
                    for (float bound : bounds) {
                        inside = 0;
                        for (std::size_t j = 0; j < c; ++j) {
                            s.keys[inside] = key(d2[j], indices[j]);
                            inside += d2[j] < bound ? 1 : 0;
                        }
                        if (inside >= n)
                            break;
                    }
                    // Few keys are sorted whole; many are cut to the n smallest first.
                    if (inside > 2 * n) {
                        std::nth_element(s.keys.begin(), s.keys.begin() + std::ptrdiff_t(n - 1),
                                         s.keys.begin() + std::ptrdiff_t(inside));
                        insertionSort(s.keys, n);
                    } else {
                        insertionSort(s.keys, inside);
                    }
                    s.neighbours.resize(n);
                    for (std::size_t j = 0; j < n; ++j)
                        s.neighbours[j] = {std::bit_cast<float>(std::uint32_t(s.keys[j] >> 32)), std::uint32_t(s.keys[j])};
                    const double kth = std::sqrt(double(s.neighbours.back().distance)) * (1 + 1e-5);
                    covered = std::sqrt(double(squaredDistance(q, centre))) * (1 + 1e-5) + kth < safeRadius;
                }
                if (!covered)
                    searchNeighbours(q, s);
                reach = std::sqrt(double(s.neighbours.back().distance));
                previous = &q;
                out[callerIndex[i]] = fitNormal(s);
            }
        }
    }

    // Normals of every caller's point with index >= from, on every core.
    // The leaves go out in short runs to whichever worker is free, so that a
    // worker slowed down by the rest of the machine holds up no one; a normal
    // depends on its point alone, never on which worker computed it.
    void computeFrom(std::size_t from, Vector3D* out) const
    {
        const unsigned int workers = threadCount(count - std::min(count, from));
        const std::size_t total = leaves.size();
        if (workers <= 1) {
            computeLeaves(0, total, from, out);
            return;
        }
        constexpr std::size_t run = 64;
        std::atomic<std::size_t> next{0};
        runParallel(workers, workers, [&](std::size_t) {
            for (std::size_t first; (first = next.fetch_add(run, std::memory_order_relaxed)) < total;)
                computeLeaves(first, std::min(total, first + run), from, out);
        });
    }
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
    impl->sweepNormals.clear();
    impl->sweepNormals.shrink_to_fit();
    impl->nextInSweep = 0;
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
    // Follow a sweep over the caller's points in order; a sweep that starts
    // again at the first point is followed too.
    std::size_t index = d.count;
    if (d.nextInSweep < d.count && samePoint(d.source, d.callerPoints[d.nextInSweep]))
        index = d.nextInSweep;
    else if (d.count > 0 && samePoint(d.source, d.callerPoints[0]))
        index = 0;
    if (index < d.count) {
        d.nextInSweep = index + 1;
        if (index >= sweepRecognisedAfter) {
            if (d.sweepNormals.empty()) {
                d.sweepNormals.resize(d.count);
                d.computeFrom(sweepRecognisedAfter, d.sweepNormals.data());
            }
            return d.sweepNormals[index];
        }
    }
    return d.normalAt(d.source, d.queryScratch);
}

void NeighbourHood::computeNormals(Vector3D* normals)
{
    GENESOR_RECORD_HOST_CALL("computeNormals()");
    impl->computeFrom(0, normals);
}

void NeighbourHood::setNofThreads(unsigned int threads)
{
    GENESOR_RECORD_HOST_CALL("setNofThreads(%u)", threads);
    impl->threads = threads;
}
