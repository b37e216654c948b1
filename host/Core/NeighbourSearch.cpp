#include "NeighbourSearch.h"

#include "NeighbourThreads.h"

#include <nanoflann.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace neighbourhood {

namespace {

struct TreeCloud
{
    const Vector3D* points;
    std::size_t count;

    std::size_t kdtree_get_point_count() const { return count; }
    float kdtree_get_pt(std::uint32_t index, std::size_t dimension) const { return points[index][int(dimension)]; }
    template <class BoundingBox>
    bool kdtree_get_bbox(BoundingBox&) const { return false; }
};

using Metric = nanoflann::L2_Simple_Adaptor<float, TreeCloud, float, std::uint32_t>;
using Tree = nanoflann::KDTreeSingleIndexAdaptor<Metric, TreeCloud, 3, std::uint32_t>;

} // namespace

// Part of the cloud with its own tree: the trees are built side by side.
struct TreePart
{
    std::size_t begin = 0; // first position in the ordered cloud
    TreeCloud cloud{nullptr, 0};
    std::unique_ptr<Tree> tree; // reads cloud, by reference
    Box box;
};

namespace {

// Builds the part's tree on the cloud in Morton order, then moves the part's
// points into the tree's leaf order and lets the tree read them there.
void buildPart(TreePart& part, const nanoflann::KDTreeSingleIndexAdaptorParams& params, const OrderedCloud& spatial,
               OrderedCloud& ordered)
{
    part.tree = std::make_unique<Tree>(3, part.cloud, params);
    std::vector<std::uint32_t>& order = part.tree->vAcc;
    placeInLeafOrder(part.begin, order, spatial, ordered);
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = std::uint32_t(i);
    part.cloud.points = ordered.points.data() + part.begin;
    part.box = boundingBox(part.cloud.points, part.cloud.count);
}

void collectLeaves(const Tree::Node* node, std::uint32_t offset,
                   std::vector<std::pair<std::uint32_t, std::uint32_t>>& leaves)
{
    if (!node)
        return;
    if (!node->child1 && !node->child2) {
        leaves.emplace_back(std::uint32_t(node->node_type.lr.left) + offset,
                            std::uint32_t(node->node_type.lr.right) + offset);
        return;
    }
    collectLeaves(node->child1, offset, leaves);
    collectLeaves(node->child2, offset, leaves);
}

inline void takeNearest(const std::vector<std::uint64_t>& keys, std::size_t n, std::vector<Neighbour>& neighbours)
{
    neighbours.resize(n);
    for (std::size_t j = 0; j < n; ++j)
        neighbours[j] = {keyDistance(keys[j]), std::uint32_t(keys[j])};
}

// The squared distance from q to every candidate, into candidates.distances.
void candidateDistances(const Vector3D& q, LeafCandidates& candidates)
{
    const std::size_t c = candidates.indices.size();
    const float qx = q.x, qy = q.y, qz = q.z;
    float* __restrict d2 = candidates.distances.data();
    const float* __restrict px = candidates.xs.data();
    const float* __restrict py = candidates.ys.data();
    const float* __restrict pz = candidates.zs.data();
    for (std::size_t j = 0; j < c; ++j) {
        const float dx = qx - px[j], dy = qy - py[j], dz = qz - pz[j];
        d2[j] = dx * dx + dy * dy + dz * dz;
    }
}

// The keys of the candidates within the first of the bounds that holds at
// least n, at the front of s.keys; returns how many. Every candidate's key is
// written and counted only when within the bound: no branch for the
// processor to mispredict.
std::size_t keysWithin(const float (&bounds)[3], std::size_t n, const LeafCandidates& candidates, Scratch& s)
{
    const std::size_t c = candidates.indices.size();
    const float* d2 = candidates.distances.data();
    s.keys.resize(c);
    std::size_t inside = 0;
    for (float bound : bounds) {
        inside = 0;
        for (std::size_t j = 0; j < c; ++j) {
            s.keys[inside] = key(d2[j], candidates.indices[j]);
            inside += d2[j] < bound ? 1 : 0;
        }
        if (inside >= n)
            break;
    }
    return inside;
}

// The n nearest to q among at least n candidates into s.neighbours; whether
// they are surely q's n nearest in the whole cloud.
bool nearestAmongCandidates(const Vector3D& q, const Vector3D* previous, double reach, std::size_t n,
                            LeafCandidates& candidates, Scratch& s)
{
    candidateDistances(q, candidates);
    // The n nearest lie within the previous query's reach plus the step from
    // it; usually within a little more than that reach alone, tried first.
    // The trees find no point at or beyond the largest float, nor do the candidates.
    constexpr float beyond = std::numeric_limits<float>::max();
    float bounds[3] = {beyond, beyond, beyond};
    if (previous) {
        const double likely = reach * 1.08;
        const double safe = (std::sqrt(double(squaredDistance(q, *previous))) + reach) * 1.0001;
        bounds[0] = float(likely * likely);
        bounds[1] = float(safe * safe);
    }
    const std::size_t inside = keysWithin(bounds, n, candidates, s);
    if (inside < n)
        return false;
    // Few keys are sorted whole; many are cut to the n smallest first.
    if (inside > 2 * n) {
        std::nth_element(s.keys.begin(), s.keys.begin() + std::ptrdiff_t(n - 1),
                         s.keys.begin() + std::ptrdiff_t(inside));
        insertionSort(s.keys.data(), n);
    } else {
        insertionSort(s.keys.data(), inside);
    }
    takeNearest(s.keys, n, s.neighbours);
    // A neighbour at squared distance d from q lies inside the ball when
    // |q - centre| + sqrt(d) stays clearly below its radius.
    const double kth = std::sqrt(double(s.neighbours.back().distance)) * (1 + 1e-5);
    return std::sqrt(double(squaredDistance(q, candidates.centre))) * (1 + 1e-5) + kth < candidates.safeRadius;
}

} // namespace

NeighbourSearch::NeighbourSearch(const Vector3D* points, std::size_t count, unsigned int leafSize,
                                 unsigned int workers)
{
    const OrderedCloud spatial = mortonOrdered(points, count, workers);
    const std::size_t partsOfCloud = partCount(count);
    for (std::size_t t = 0; t < partsOfCloud; ++t) {
        auto part = std::make_unique<TreePart>();
        part->begin = partBegin(count, partsOfCloud, t);
        const std::size_t end = partBegin(count, partsOfCloud, t + 1);
        part->cloud = TreeCloud{spatial.points.data() + part->begin, end - part->begin};
        parts.push_back(std::move(part));
    }
    const nanoflann::KDTreeSingleIndexAdaptorParams params(std::max(1u, leafSize));
    ordered = OrderedCloud{freshmemory::FreshArray<Vector3D>(count), freshmemory::FreshArray<std::uint32_t>(count)};
    runParallel(partsOfCloud, workers, [&](std::size_t t) { buildPart(*parts[t], params, spatial, ordered); });
    for (const auto& part : parts)
        collectLeaves(part->tree->root_node, std::uint32_t(part->begin), leafRanges);
}

NeighbourSearch::~NeighbourSearch() = default;

void NeighbourSearch::within(const Vector3D& q, float radiusSquared, Scratch& s) const
{
    s.matches.clear();
    for (const auto& part : parts) {
        if (part->cloud.count == 0 || !(boxDistance(part->box, q) < radiusSquared))
            continue;
        nanoflann::RadiusResultSet<float, std::uint32_t> ball(radiusSquared, s.partMatches);
        part->tree->findNeighbors(ball, &q.x, nanoflann::SearchParams());
        for (const auto& [index, distance] : s.partMatches)
            s.matches.emplace_back(std::uint32_t(index + part->begin), distance);
    }
}

void NeighbourSearch::nearest(const Vector3D& q, std::size_t n, Scratch& s) const
{
    // One more than needed shows whether the n-th distance is tied with a
    // point left out; only then are all points at that distance gathered.
    const std::size_t probe = std::min(n + 1, size());
    s.partOrder.clear();
    for (std::size_t t = 0; t < parts.size(); ++t)
        s.partOrder.push_back(key(boxDistance(parts[t]->box, q), std::uint32_t(t)));
    std::sort(s.partOrder.begin(), s.partOrder.end()); // nearest part first
    s.keys.clear();
    s.indices.resize(probe);
    s.distances.resize(probe);
    for (std::uint64_t entry : s.partOrder) {
        const TreePart& part = *parts[std::uint32_t(entry)];
        if (s.keys.size() >= probe && keyDistance(entry) > keyDistance(s.keys[probe - 1]))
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
    // A squared distance that overflows a float is never found: then fewer
    // than probe keys, or even fewer than n, come back.
    if (s.keys.size() > n && keyDistance(s.keys[n]) == keyDistance(s.keys[n - 1])) {
        within(q, std::nextafter(keyDistance(s.keys[n - 1]), std::numeric_limits<float>::infinity()), s);
        s.keys.clear();
        for (const auto& [index, distance] : s.matches)
            s.keys.push_back(key(distance, index));
        std::partial_sort(s.keys.begin(), s.keys.begin() + std::ptrdiff_t(n), s.keys.end());
    }
    takeNearest(s.keys, std::min(n, s.keys.size()), s.neighbours);
}

void NeighbourSearch::gatherCandidates(std::size_t leaf, double reach, LeafCandidates& candidates, Scratch& s) const
{
    const Vector3D* points = ordered.points.data();
    const std::size_t b = leafRanges[leaf].first, e = leafRanges[leaf].second;
    const Box box = boundingBox(points + b, e - b);
    const Vector3D centre(float((double(box.low.x) + box.high.x) / 2), float((double(box.low.y) + box.high.y) / 2),
                          float((double(box.low.z) + box.high.z) / 2));
    double spread = 0;
    for (std::size_t i = b; i < e; ++i)
        spread = std::max(spread, std::sqrt(double(squaredDistance(points[i], centre))));
    const double radius = (spread + reach) * 1.05 + 1e-30;
    const float radiusSquared = float(radius * radius);
    // A ball whose squared radius overflows a float could leave out points
    // near a query: then there are no candidates, and each query is searched alone.
    if (radiusSquared < std::numeric_limits<float>::max())
        within(centre, radiusSquared, s);
    else
        s.matches.clear();
    const std::size_t c = s.matches.size();
    candidates.xs.resize(c);
    candidates.ys.resize(c);
    candidates.zs.resize(c);
    candidates.indices.resize(c);
    candidates.distances.resize(c);
    for (std::size_t j = 0; j < c; ++j) {
        const Vector3D& p = points[s.matches[j].first];
        candidates.xs[j] = p.x;
        candidates.ys[j] = p.y;
        candidates.zs[j] = p.z;
        candidates.indices[j] = s.matches[j].first;
    }
    candidates.centre = centre;
    candidates.safeRadius = std::sqrt(double(radiusSquared)) * (1 - 1e-4);
}

void NeighbourSearch::nearestInLeaf(const Vector3D& q, const Vector3D* previous, double reach, std::size_t n,
                                    LeafCandidates& candidates, Scratch& s) const
{
    if (candidates.indices.size() >= n && nearestAmongCandidates(q, previous, reach, n, candidates, s))
        return;
    nearest(q, n, s);
}

} // namespace neighbourhood
