#include "estimator/NeighbourSearch.h"

#include "WorkStop.h"
#include "workers/WorkerPool.h"

#include <nanoflann.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace estimator {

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
    // The tree's leaves in order, as ranges of the ordered cloud; moved into
    // the search's list once every part is built.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> leaves;
};

namespace {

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
    // Walking a tree is a chain of cache misses: each part's on its own thread.
    collectLeaves(part.tree->root_node, std::uint32_t(part.begin), part.leaves);
}

inline void takeNearest(const std::vector<std::uint64_t>& keys, std::size_t n, std::vector<Neighbour>& neighbours)
{
    neighbours.resize(n);
    for (std::size_t j = 0; j < n; ++j)
        neighbours[j] = {keyDistance(keys[j]), std::uint32_t(keys[j])};
}

// The squared distance from q to every candidate, into candidates.distances.
// This and the next two are inlined into both builds of
// nearestAmongCandidates below.
[[gnu::always_inline]] inline void candidateDistances(const Vector3D& q, LeafCandidates& candidates)
{
    const std::size_t c = candidates.count;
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

// The candidates within the first of the bounds that holds at least n, at
// the front of s.nearBits and s.nearIndices; returns how many. Every
// candidate is written and counted only when within the bound: no branch
// for the processor to mispredict.
[[gnu::always_inline]] inline std::size_t nearWithin(const float (&bounds)[3], std::size_t n,
                                                     const LeafCandidates& candidates, Scratch& s)
{
    const std::size_t c = candidates.count;
    const float* d2 = candidates.distances.data();
    const std::uint32_t* indices = candidates.indices.data();
    if (s.nearBits.size() < c + 8) { // room for the padding of selectNearest
        s.nearBits.resize(c + 8);
        s.nearIndices.resize(c + 8);
    }
    std::int32_t* bits = s.nearBits.data();
    std::uint32_t* near = s.nearIndices.data();
    std::size_t inside = 0;
    for (float bound : bounds) {
        inside = 0;
        for (std::size_t j = 0; j < c; ++j) {
            bits[inside] = std::bit_cast<std::int32_t>(d2[j]);
            near[inside] = indices[j];
            inside += d2[j] < bound ? 1 : 0;
        }
        if (inside >= n)
            break;
    }
    return inside;
}

// The n nearest of the m >= n keys at the front of s.nearBits and s.nearIndices
// into s.neighbours, in (distance, index) order: each goes to its rank, without
// a branch, which beats a comparison sort for a query's few dozen keys.
[[gnu::always_inline]] inline void selectNearest(std::size_t m, std::size_t n, Scratch& s)
{
    if (m > 2 * n) {
        s.keys.resize(m);
        for (std::size_t j = 0; j < m; ++j)
            s.keys[j] = key(std::bit_cast<float>(s.nearBits[j]), s.nearIndices[j]);
        std::nth_element(s.keys.begin(), s.keys.begin() + std::ptrdiff_t(n - 1), s.keys.end());
        for (std::size_t j = 0; j < n; ++j) {
            s.nearBits[j] = std::int32_t(s.keys[j] >> 32);
            s.nearIndices[j] = std::uint32_t(s.keys[j]);
        }
        m = n;
    }
    // Blocks of keys at a time, padded with keys beyond every distance: one
    // pass over the keys counts, for each key of the block, those before it.
    constexpr std::size_t block = 8;
    const std::size_t padded = (m + block - 1) / block * block;
    std::int32_t* __restrict bits = s.nearBits.data();
    const std::uint32_t* __restrict near = s.nearIndices.data();
    for (std::size_t j = m; j < padded; ++j)
        bits[j] = std::numeric_limits<std::int32_t>::max();
    s.neighbours.resize(n + 1); // the last one takes every key from the n-th on, and the padding
    // The distances alone place every key when no two are equal, which the
    // sum of the places shows: equal ones share the lower place.
    std::size_t placeSum = 0;
    for (std::size_t i0 = 0; i0 < padded; i0 += block) {
        std::uint32_t before[block] = {};
        for (std::size_t j = 0; j < padded; ++j) {
            const std::int32_t b = bits[j];
            for (std::size_t k = 0; k < block; ++k)
                before[k] += b < bits[i0 + k] ? 1 : 0;
        }
        for (std::size_t k = 0; k < block; ++k) {
            const std::size_t i = i0 + k;
            const std::size_t place = i < m ? std::min<std::size_t>(before[k], n) : n;
            placeSum += i < m ? before[k] : 0;
            s.neighbours[place] = {std::bit_cast<float>(bits[i]), near[i]};
        }
    }
    if (placeSum != m * (m - 1) / 2) {
        for (std::size_t i = 0; i < m; ++i) {
            const std::int32_t b = bits[i];
            const std::uint32_t x = near[i];
            std::uint32_t before = 0;
            for (std::size_t j = 0; j < m; ++j)
                before += (bits[j] < b) | ((bits[j] == b) & (near[j] < x));
            s.neighbours[std::min<std::size_t>(before, n)] = {std::bit_cast<float>(b), x};
        }
    }
    s.neighbours.resize(n);
}

// The n nearest to q among at least n candidates into s.neighbours; whether
// they are surely q's n nearest in the whole cloud.
[[gnu::always_inline]] inline bool nearestAmongCandidates(const Vector3D& q, const Vector3D* previous, double reach,
                                                          std::size_t n, LeafCandidates& candidates, Scratch& s)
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
    const std::size_t inside = nearWithin(bounds, n, candidates, s);
    if (inside < n)
        return false;
    selectNearest(inside, n, s);
    // A neighbour at squared distance d from q lies inside the ball when
    // |q - centre| + sqrt(d) stays clearly below its radius.
    const double kth = std::sqrt(double(s.neighbours.back().distance)) * (1 + 1e-5);
    return std::sqrt(double(squaredDistance(q, candidates.centre))) * (1 + 1e-5) + kth < candidates.safeRadius;
}

// nearestAmongCandidates in the lanes every x86-64 processor has, and in
// AVX2's wider ones, where a query spends much of its time; the same
// operations in the same order (no fused multiply-add), so the same bits.
bool nearestAmongCandidatesBaseline(const Vector3D& q, const Vector3D* previous, double reach, std::size_t n,
                                    LeafCandidates& candidates, Scratch& s)
{
    return nearestAmongCandidates(q, previous, reach, n, candidates, s);
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] bool nearestAmongCandidatesWide(const Vector3D& q, const Vector3D* previous, double reach,
                                                        std::size_t n, LeafCandidates& candidates, Scratch& s)
{
    return nearestAmongCandidates(q, previous, reach, n, candidates, s);
}

// Read while the library loads: the processor's features are asked for
// first, as they must be before constructors have run.
const bool processorHasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

std::atomic<bool> wideLanesAllowed{true};

bool nearestAmongCandidatesInLanes(const Vector3D& q, const Vector3D* previous, double reach, std::size_t n,
                                   LeafCandidates& candidates, Scratch& s)
{
#if defined(__x86_64__)
    if (processorHasAvx2 && wideLanesAllowed.load(std::memory_order_relaxed))
        return nearestAmongCandidatesWide(q, previous, reach, n, candidates, s);
#endif
    return nearestAmongCandidatesBaseline(q, previous, reach, n, candidates, s);
}

// The points of one part's tree strictly nearer to q than sqrt(radiusSquared),
// appended to the candidates: those of the tree's own radius search, in its
// order, read in place and kept without a branch.
struct BallGather
{
    const Vector3D* points; // of the part
    std::uint32_t begin;    // the part's first position
    float q[3];
    float radiusSquared;
    LeafCandidates& out;

    void leaf(std::size_t left, std::size_t right)
    {
        std::size_t m = out.count;
        if (out.indices.size() < m + (right - left)) {
            const std::size_t room = 2 * (m + (right - left));
            for (auto* values : {&out.xs, &out.ys, &out.zs, &out.distances})
                values->resize(room);
            out.indices.resize(room);
        }
        const Vector3D query(q[0], q[1], q[2]);
        for (std::size_t i = left; i < right; ++i) {
            const Vector3D& p = points[i];
            const float d = squaredDistance(query, p);
            out.xs[m] = p.x;
            out.ys[m] = p.y;
            out.zs[m] = p.z;
            out.indices[m] = std::uint32_t(begin + i);
            m += d < radiusSquared ? 1 : 0;
        }
        out.count = m;
    }

    void descend(const Tree::Node* node, float mindist, float (&dists)[3])
    {
        if (!node->child1 && !node->child2) {
            leaf(node->node_type.lr.left, node->node_type.lr.right);
            return;
        }
        const int axis = node->node_type.sub.divfeat;
        const float value = q[axis];
        const float diff1 = value - node->node_type.sub.divlow, diff2 = value - node->node_type.sub.divhigh;
        const bool lowFirst = diff1 + diff2 < 0;
        const float edge = lowFirst ? node->node_type.sub.divhigh : node->node_type.sub.divlow;
        const float cut = (value - edge) * (value - edge);
        descend(lowFirst ? node->child1 : node->child2, mindist, dists);
        const float saved = dists[axis];
        mindist = mindist + cut - saved;
        dists[axis] = cut;
        if (mindist <= radiusSquared)
            descend(lowFirst ? node->child2 : node->child1, mindist, dists);
        dists[axis] = saved;
    }

    void search(const Tree& tree)
    {
        float dists[3] = {0, 0, 0};
        float mindist = 0;
        for (int d = 0; d < 3; ++d) {
            if (q[d] < tree.root_bbox[d].low) {
                dists[d] = (q[d] - tree.root_bbox[d].low) * (q[d] - tree.root_bbox[d].low);
                mindist += dists[d];
            }
            if (q[d] > tree.root_bbox[d].high) {
                dists[d] = (q[d] - tree.root_bbox[d].high) * (q[d] - tree.root_bbox[d].high);
                mindist += dists[d];
            }
        }
        descend(tree.root_node, mindist, dists);
    }
};

bool allFinite(const Vector3D* points, std::size_t count, unsigned int workers)
{
    std::atomic<bool> finite{true};
    workers::runParallelRanges(count, std::size_t(1) << 14, workers, [&](std::size_t begin, std::size_t end) {
        bool all = true;
        for (std::size_t i = begin; i < end; ++i)
            all &= points[i].isFinite();
        if (!all)
            finite.store(false, std::memory_order_relaxed);
    });
    return finite.load(std::memory_order_relaxed);
}

} // namespace

NeighbourSearch::NeighbourSearch(const Vector3D* points, std::size_t count, unsigned int leafSize,
                                 unsigned int workers)
{
    // A point with a NaN or infinite coordinate is no one's neighbour; the trees
    // hold the other points only (nanoflann's build can recurse without end on
    // such coordinates), and these follow them in the ordered cloud, in no leaf.
    std::vector<Vector3D> finitePoints;
    std::vector<std::uint32_t> finiteIndex, notFinite;
    if (!allFinite(points, count, workers)) {
        for (std::size_t i = 0; i < count; ++i) {
            if (points[i].isFinite()) {
                finitePoints.push_back(points[i]);
                finiteIndex.push_back(std::uint32_t(i));
            } else {
                notFinite.push_back(std::uint32_t(i));
            }
        }
    }
    const bool someNotFinite = !notFinite.empty();
    treePoints = count - notFinite.size();
    OrderedCloud spatial = mortonOrdered(someNotFinite ? finitePoints.data() : points, treePoints, workers);
    // Cancelled while the cloud was ordered: no tree is built for work that is discarded.
    if (treePoints > 0 && work::detail::stoppedQuickly())
        throw work::detail::Stopped();
    for (std::size_t i = 0; someNotFinite && i < treePoints; ++i)
        spatial.callerIndex[i] = finiteIndex[spatial.callerIndex[i]];
    const std::size_t partsOfCloud = partCount(treePoints);
    for (std::size_t t = 0; t < partsOfCloud; ++t) {
        auto part = std::make_unique<TreePart>();
        part->begin = partBegin(treePoints, partsOfCloud, t);
        const std::size_t end = partBegin(treePoints, partsOfCloud, t + 1);
        part->cloud = TreeCloud{spatial.points.data() + part->begin, end - part->begin};
        parts.push_back(std::move(part));
    }
    const nanoflann::KDTreeSingleIndexAdaptorParams params(std::max(1u, leafSize));
    ordered = OrderedCloud{memory::FreshArray<Vector3D>(count), memory::FreshArray<std::uint32_t>(count)};
    workers::runParallel(partsOfCloud, workers, [&](std::size_t t) { buildPart(*parts[t], params, spatial, ordered); });
    for (std::size_t j = 0; j < notFinite.size(); ++j) {
        ordered.points[treePoints + j] = points[notFinite[j]];
        ordered.callerIndex[treePoints + j] = notFinite[j];
    }
    std::size_t leafCount = 0;
    for (const auto& part : parts)
        leafCount += part->leaves.size();
    leafRanges.reserve(leafCount);
    for (const auto& part : parts) {
        leafRanges.insert(leafRanges.end(), part->leaves.begin(), part->leaves.end());
        part->leaves = {};
    }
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

void NeighbourSearch::gatherCandidates(std::size_t leaf, double reach, LeafCandidates& candidates) const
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
    candidates.count = 0;
    if (radiusSquared < std::numeric_limits<float>::max()) {
        for (const auto& part : parts) {
            if (part->cloud.count == 0 || !(boxDistance(part->box, centre) < radiusSquared))
                continue;
            BallGather{points + part->begin, std::uint32_t(part->begin), {centre.x, centre.y, centre.z}, radiusSquared,
                       candidates}
                .search(*part->tree);
        }
    }
    candidates.centre = centre;
    candidates.safeRadius = std::sqrt(double(radiusSquared)) * (1 - 1e-4);
}

void NeighbourSearch::nearestInLeaf(const Vector3D& q, const Vector3D* previous, double reach, std::size_t n,
                                    LeafCandidates& candidates, Scratch& s) const
{
    if (candidates.count >= n && nearestAmongCandidatesInLanes(q, previous, reach, n, candidates, s))
        return;
    nearest(q, n, s);
}

void allowWideLanesForTesting(bool allowed)
{
    wideLanesAllowed.store(allowed, std::memory_order_relaxed);
}

} // namespace estimator
