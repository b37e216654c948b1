#include "NeighbourHood.h"

#include "HostCallRecorder.h"

#include <nanoflann.hpp>

#include <Eigen/Eigenvalues>

#include <algorithm>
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
    std::vector<Neighbour> neighbours;
    std::vector<std::uint64_t> keys;
};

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
    // What the tree reads: the caller's points while it is built, then a copy
    // in the tree's leaf order, so that the points of a leaf lie side by side
    // and neighbouring queries read neighbouring memory.
    Cloud cloud;
    Tree tree;
    std::vector<Vector3D> ordered;
    std::vector<std::uint32_t> callerIndex; // of each point of ordered
    // The tree's leaves as ranges of positions in ordered, in leaf order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> leaves;

    unsigned int k = 20;
    unsigned int threads = 0;
    Vector3D source{0, 0, 0};

    // Index of the caller's point that a sweep would query next, and the
    // normals of a recognised sweep from sweepRecognisedAfter on (empty until then).
    std::size_t nextInSweep = 0;
    std::vector<Vector3D> sweepNormals;
    Scratch queryScratch;

    Impl(const Vector3D* points, unsigned int count_, unsigned int leafSize)
        : callerPoints(points), count(count_), cloud{points, 0},
          tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(std::max(1u, leafSize), nanoflann::KDTreeSingleIndexAdaptorFlags::SkipInitialBuildIndex))
    {
        // The tree is built over a copy in Morton order: points of one subtree
        // then lie close in memory, which makes the build several times
        // faster than over scattered points.
        std::vector<std::uint32_t> spatialOrder = mortonOrder(points, count);
        std::vector<Vector3D> spatial(count);
        for (std::size_t i = 0; i < count; ++i)
            spatial[i] = points[spatialOrder[i]];
        cloud = Cloud{spatial.data(), count};
        tree.buildIndex();
        ordered.resize(count);
        callerIndex.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            callerIndex[i] = spatialOrder[tree.vAcc[i]];
            ordered[i] = spatial[tree.vAcc[i]];
            tree.vAcc[i] = std::uint32_t(i);
        }
        cloud.points = ordered.data();
        collectLeaves(tree.root_node);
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

    void collectLeaves(const Tree::Node* node)
    {
        if (!node)
            return;
        if (!node->child1 && !node->child2) {
            leaves.emplace_back(std::uint32_t(node->node_type.lr.left), std::uint32_t(node->node_type.lr.right));
            return;
        }
        collectLeaves(node->child1);
        collectLeaves(node->child2);
    }

    std::size_t wanted() const { return std::min<std::size_t>(k, count); }

    // The neighbours of q by searching the tree for q alone.
    void searchNeighbours(const Vector3D& q, Scratch& s) const
    {
        const std::size_t n = wanted();
        // One more than needed shows whether the k-th distance is tied with a
        // point left out; only then are all points at that distance gathered.
        const std::size_t probe = std::min(n + 1, count);
        s.indices.resize(probe);
        s.distances.resize(probe);
        nanoflann::KNNResultSet<float, std::uint32_t, std::size_t> result(probe);
        result.init(s.indices.data(), s.distances.data());
        tree.findNeighbors(result, &q.x, nanoflann::SearchParams());
        s.neighbours.clear();
        if (probe > n && s.distances[n] == s.distances[n - 1]) {
            const float within = std::nextafter(s.distances[n - 1], std::numeric_limits<float>::infinity());
            nanoflann::RadiusResultSet<float, std::uint32_t> all(within, s.matches);
            tree.findNeighbors(all, &q.x, nanoflann::SearchParams());
            for (const auto& [index, distance] : s.matches)
                s.neighbours.push_back({distance, index});
        } else {
            for (std::size_t i = 0; i < n; ++i)
                s.neighbours.push_back({s.distances[i], s.indices[i]});
        }
        std::partial_sort(s.neighbours.begin(), s.neighbours.begin() + std::ptrdiff_t(n), s.neighbours.end());
        s.neighbours.resize(n);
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
            nanoflann::RadiusResultSet<float, std::uint32_t> ball(radiusSquared, s.matches);
            tree.findNeighbors(ball, &centre.x, nanoflann::SearchParams());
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
                    for (float bound : bounds) {
                        s.keys.clear();
                        for (std::size_t j = 0; j < c; ++j)
                            if (d2[j] < bound)
                                s.keys.push_back(key(d2[j], indices[j]));
                        if (s.keys.size() >= n)
                            break;
                    }
                    std::nth_element(s.keys.begin(), s.keys.begin() + std::ptrdiff_t(n - 1), s.keys.end());
                    std::sort(s.keys.begin(), s.keys.begin() + std::ptrdiff_t(n));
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
    void computeFrom(std::size_t from, Vector3D* out) const
    {
        const unsigned int workers = threadCount(count - std::min(count, from));
        const std::size_t total = leaves.size();
        if (workers <= 1) {
            computeLeaves(0, total, from, out);
            return;
        }
        std::vector<std::thread> pool;
        pool.reserve(workers - 1);
        const std::size_t chunk = (total + workers - 1) / workers;
        for (unsigned int t = 1; t < workers; ++t)
            pool.emplace_back([=, this] { computeLeaves(std::min(total, t * chunk), std::min(total, (t + 1) * chunk), from, out); });
        computeLeaves(0, std::min(total, chunk), from, out);
        for (std::thread& worker : pool)
            worker.join();
    }
};

NeighbourHood::NeighbourHood(const Vector3D* points, unsigned int count, unsigned int leafSize)
{
    GENESOR_RECORD_HOST_CALL("NeighbourHood(%u points, %u)", count, leafSize);
    impl = std::make_unique<Impl>(points, points ? count : 0u, leafSize);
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
