#pragma once

#include "estimator/NeighbourOrdering.h"
#include "Vector3D.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// A query's neighbours are its k nearest points, ties to the lower index, in
// (distance, index) order: so a normal is the same bit for bit however it was
// found, by one search or from a leaf's shared candidates. nanoflann stays in the source.
namespace estimator {

// (squared distance, index) packed in one integer: squared distances are
// never negative, so their bits order as the numbers do, and ties go to the
// lower index.
inline std::uint64_t key(float squaredDistance, std::uint32_t index)
{
    return (std::uint64_t(std::bit_cast<std::uint32_t>(squaredDistance)) << 32) | index;
}
inline float keyDistance(std::uint64_t key) { return std::bit_cast<float>(std::uint32_t(key >> 32)); }

// The squared distance exactly as the trees' metric forms it.
inline float squaredDistance(const Vector3D& a, const Vector3D& b)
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
    float distance;      // squared
    std::uint32_t index; // position in the ordered cloud
};

// Per-thread scratch, sized once.
struct Scratch
{
    std::vector<std::uint32_t> indices;
    std::vector<float> distances;
    std::vector<std::pair<std::uint32_t, float>> matches; // (position, squared distance)
    std::vector<std::pair<std::uint32_t, float>> partMatches;
    std::vector<std::uint64_t> partOrder;
    std::vector<Neighbour> neighbours;
    std::vector<std::uint64_t> keys;
    // The candidates near one query: the bits of their squared distances
    // (as int, which orders them as the floats) and their indices.
    std::vector<std::int32_t> nearBits;
    std::vector<std::uint32_t> nearIndices;
};

// The points within a ball around one leaf, shared by the leaf's queries;
// coordinates apart, so that the distances to all of them are computed in one
// vectorisable loop.
struct LeafCandidates
{
    Vector3D centre{0, 0, 0};
    double safeRadius = 0; // a query's neighbours within this of centre are surely all candidates
    std::size_t count = 0; // the arrays hold at least this many
    std::vector<float> xs, ys, zs, distances;
    std::vector<std::uint32_t> indices;
};

struct TreePart;

// The cloud in leaf order, a search tree per part, and the searches over them.
class NeighbourSearch
{
public:
    // Orders the cloud and builds the parts' trees on up to workers threads;
    // reads points only here.
    NeighbourSearch(const Vector3D* points, std::size_t count, unsigned int leafSize, unsigned int workers);
    ~NeighbourSearch();
    NeighbourSearch(const NeighbourSearch&) = delete;
    NeighbourSearch& operator=(const NeighbourSearch&) = delete;

    std::size_t size() const { return ordered.points.size(); }
    // The points in the trees: positions [0, inTrees()) of the cloud. The
    // rest, points with a NaN or infinite coordinate, are in no leaf.
    std::size_t inTrees() const { return treePoints; }
    const OrderedCloud& cloud() const { return ordered; }
    // The trees' leaves in leaf order, as ranges [first, second) of positions in the cloud.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& leaves() const { return leafRanges; }

    // The n nearest points to q (0 < n <= size()) into s.neighbours, nearest
    // first, by searching the trees; fewer when fewer than n lie at a squared
    // distance below the largest float (coordinates near 1e19 and beyond).
    void nearest(const Vector3D& q, std::size_t n, Scratch& s) const;
    // Every point strictly nearer to q than sqrt(radiusSquared) into s.matches.
    void within(const Vector3D& q, float radiusSquared, Scratch& s) const;
    // The candidates of a leaf for queries whose n-th neighbour lies at about reach.
    void gatherCandidates(std::size_t leaf, double reach, LeafCandidates& candidates) const;
    // As nearest, for q of the candidates' leaf: from the candidates when they
    // surely hold the n nearest, else by searching the trees. previous is the
    // leaf's query before q (null for none), reach the distance of its n-th neighbour.
    void nearestInLeaf(const Vector3D& q, const Vector3D* previous, double reach, std::size_t n,
                       LeafCandidates& candidates, Scratch& s) const;

private:
    std::vector<std::unique_ptr<TreePart>> parts;
    OrderedCloud ordered;
    std::size_t treePoints = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> leafRanges;
};

// Whether the searches may use the processor's AVX2 lanes where it has them
// (the default), so that a test can compare them with the lanes every
// x86-64 processor has.
void allowWideLanesForTesting(bool allowed);

} // namespace estimator
