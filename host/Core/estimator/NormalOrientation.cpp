#include "estimator/NormalOrientation.h"

#include "CurrentWork.h"
#include "workers/WorkerPool.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <utility>
#include <vector>

namespace estimator {

namespace {

using workers::pieceCount;
using workers::runParallel;

// Points or edges per piece of parallel work.
constexpr std::size_t grain = std::size_t(1) << 15;

bool hasNormal(const Vector3D& n)
{
    return n.x != 0 || n.y != 0 || n.z != 0;
}

// In double each product of two floats is exact, so a . b is b . a bit for bit.
double dot(const Vector3D& a, const Vector3D& b)
{
    return double(a.x) * double(b.x) + double(a.y) * double(b.y) + double(a.z) * double(b.z);
}

// 1 - |a . b|, never negative (unit normals may give |a . b| just above 1):
// as bits, weights order as the numbers do.
std::uint32_t weightBits(const Vector3D& a, const Vector3D& b)
{
    const float weight = float(1.0 - std::fabs(dot(a, b)));
    return weight > 0 ? std::bit_cast<std::uint32_t>(weight) : 0u;
}

template <typename T>
T* room(memory::FreshArray<T>& array, std::size_t count)
{
    if (array.size() < count)
        array = memory::FreshArray<T>(count);
    return array.data();
}

// The graph's edges: each undirected edge once, listed by point i when j is
// its neighbour and either i < j or j does not list i back.
class EdgeLister
{
public:
    EdgeLister(std::size_t count, const std::uint32_t* neighbours, std::size_t k, const Vector3D* normals)
        : count(count), neighbours(neighbours), k(k), normals(normals)
    {
    }

    // Calls edge(lower, higher, j) for each edge that i lists.
    template <typename Edge>
    void list(std::size_t i, Edge&& edge) const
    {
        if (!hasNormal(normals[i]))
            return;
        const std::uint32_t* row = neighbours + i * k;
        for (std::size_t t = 0; t < k; ++t) {
            const std::uint32_t j = row[t];
            if (j == i || j >= count || !hasNormal(normals[j]))
                continue;
            if (j < i) {
                const std::uint32_t* back = neighbours + std::size_t(j) * k;
                if (std::find(back, back + k, std::uint32_t(i)) != back + k)
                    continue; // j lists it
                edge(j, std::uint32_t(i));
            } else {
                edge(std::uint32_t(i), j);
            }
        }
    }

private:
    std::size_t count;
    const std::uint32_t* neighbours;
    std::size_t k;
    const Vector3D* normals;
};

// Sorts keys[0, n), others alongside, stably by key: one pass of 8 bits per
// byte of the keys that is not the same in all of them. On return keys and
// others point at whichever pair of arrays holds the result.
void radixSort(std::uint64_t*& keys, std::uint32_t*& others, std::uint64_t* spareKeys, std::uint32_t* spareOthers,
               std::size_t n, unsigned int workers)
{
    if (n == 0)
        return;
    const std::size_t pieces = pieceCount(n, grain, workers);
    std::vector<std::uint64_t> seen(pieces); // the bits in which a piece's keys differ from the first
    runParallel(pieces, workers, [&](std::size_t p) {
        std::uint64_t differ = 0;
        for (std::size_t i = n * p / pieces; i < n * (p + 1) / pieces; ++i)
            differ |= keys[i] ^ keys[0];
        seen[p] = differ;
    });
    std::uint64_t differ = 0;
    for (const std::uint64_t bits : seen)
        differ |= bits;
    std::vector<std::array<std::size_t, 256>> at(pieces); // per piece: counts, then where each digit goes
    for (int shift = 0; shift < 64; shift += 8) {
        if (((differ >> shift) & 0xff) == 0)
            continue;
        runParallel(pieces, workers, [&](std::size_t p) {
            at[p].fill(0);
            for (std::size_t i = n * p / pieces; i < n * (p + 1) / pieces; ++i)
                ++at[p][(keys[i] >> shift) & 0xff];
        });
        std::size_t sum = 0;
        for (std::size_t digit = 0; digit < 256; ++digit)
            for (std::size_t p = 0; p < pieces; ++p)
                sum += std::exchange(at[p][digit], sum);
        runParallel(pieces, workers, [&](std::size_t p) {
            auto& next = at[p];
            for (std::size_t i = n * p / pieces; i < n * (p + 1) / pieces; ++i) {
                const std::size_t to = next[(keys[i] >> shift) & 0xff]++;
                spareKeys[to] = keys[i];
                spareOthers[to] = others[i];
            }
        });
        std::swap(keys, spareKeys);
        std::swap(others, spareOthers);
    }
}

// Within each run of equal keys (weight and lower index), the higher indices
// in increasing order: with them the edges are in one total order.
void orderTies(const std::uint64_t* keys, std::uint32_t* others, std::size_t n, unsigned int workers)
{
    const std::size_t pieces = pieceCount(n, grain, workers);
    runParallel(pieces, workers, [&](std::size_t p) {
        // The runs that begin in this piece.
        std::size_t s = n * p / pieces;
        const std::size_t end = n * (p + 1) / pieces;
        while (s > 0 && s < end && keys[s] == keys[s - 1])
            ++s;
        while (s < end) {
            std::size_t t = s + 1;
            while (t < n && keys[t] == keys[s])
                ++t;
            if (t - s > 1)
                std::sort(others + s, others + t);
            s = t;
        }
    });
}

// Whether the root's normal, members[0] of its tree's members, needs turning:
// when nz < 0, and when nz = 0 (a level normal, as at the top of an open
// surface) and it points towards the members' centroid.
bool pointsDown(const Vector3D* points, const std::uint32_t* members, std::size_t count, const Vector3D& normal)
{
    if (normal.z != 0)
        return normal.z < 0;
    double sum[3] = {0, 0, 0};
    for (std::size_t m = 0; m < count; ++m)
        for (int axis = 0; axis < 3; ++axis)
            sum[axis] += points[members[m]][axis];
    const Vector3D& root = points[members[0]];
    double side = 0;
    for (int axis = 0; axis < 3; ++axis)
        side += double(normal[axis]) * (double(root[axis]) - sum[axis] / double(count));
    return side < 0;
}

std::uint32_t findSet(std::uint32_t* parent, std::uint32_t x)
{
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

} // namespace

void orientConsistently(const Vector3D* points, std::size_t count, const std::uint32_t* neighbours, std::size_t k,
                        unsigned int threads, Vector3D* normals, OrientationScratch& scratch)
{
    if (count == 0)
        return;
    const unsigned int workers = workers::threadCount(threads, count * k);
    const EdgeLister lister(count, neighbours, k, normals);

    // The edges, each once, in the order of the points that list them.
    const std::size_t pieces = pieceCount(count, grain / std::max<std::size_t>(1, k), workers);
    std::vector<std::size_t> firstOfPiece(pieces + 1, 0);
    runParallel(pieces, workers, [&](std::size_t p) {
        std::size_t edges = 0;
        for (std::size_t i = count * p / pieces; i < count * (p + 1) / pieces; ++i)
            lister.list(i, [&](std::uint32_t, std::uint32_t) { ++edges; });
        firstOfPiece[p + 1] = edges;
    });
    for (std::size_t p = 0; p < pieces; ++p)
        firstOfPiece[p + 1] += firstOfPiece[p];
    const std::size_t edges = firstOfPiece[pieces];
    std::uint64_t* keys = room(scratch.keys, edges);
    std::uint32_t* others = room(scratch.others, edges);
    runParallel(pieces, workers, [&](std::size_t p) {
        std::size_t e = firstOfPiece[p];
        for (std::size_t i = count * p / pieces; i < count * (p + 1) / pieces; ++i)
            lister.list(i, [&](std::uint32_t lower, std::uint32_t higher) {
                keys[e] = std::uint64_t(weightBits(normals[lower], normals[higher])) << 32 | lower;
                others[e++] = higher;
            });
    });
    if (work::stopped())
        return;

    // Kruskal's forest over the edges in (weight, lower, higher) order.
    radixSort(keys, others, room(scratch.sortedKeys, edges), room(scratch.sortedOthers, edges), edges, workers);
    orderTies(keys, others, edges, workers);
    if (work::stopped())
        return;
    std::uint32_t* parent = room(scratch.parent, count);
    std::uint8_t* rank = room(scratch.rank, count);
    for (std::size_t i = 0; i < count; ++i) {
        parent[i] = std::uint32_t(i);
        rank[i] = 0;
    }
    std::uint32_t* treeEnds = room(scratch.treeEnds, 2 * count);
    std::size_t treeEdges = 0;
    for (std::size_t e = 0; e < edges && treeEdges + 1 < count; ++e) {
        const std::uint32_t a = std::uint32_t(keys[e]), b = others[e];
        std::uint32_t ra = findSet(parent, a), rb = findSet(parent, b);
        if (ra == rb)
            continue;
        if (rank[ra] < rank[rb])
            std::swap(ra, rb);
        parent[rb] = ra;
        rank[ra] += rank[ra] == rank[rb];
        treeEnds[2 * treeEdges] = a;
        treeEnds[2 * treeEdges + 1] = b;
        ++treeEdges;
    }

    // The forest's adjacency, and each tree's root: its highest point.
    std::uint32_t* firstEdge = room(scratch.firstEdge, count + 1);
    std::uint32_t* adjacent = room(scratch.adjacent, 2 * treeEdges);
    std::fill_n(firstEdge, count + 1, 0u);
    for (std::size_t e = 0; e < 2 * treeEdges; ++e)
        ++firstEdge[treeEnds[e] + 1];
    for (std::size_t i = 0; i < count; ++i)
        firstEdge[i + 1] += firstEdge[i];
    std::uint32_t* queue = room(scratch.queue, count); // first the next free place in each point's list
    std::copy_n(firstEdge, count, queue);
    for (std::size_t e = 0; e < treeEdges; ++e) {
        const std::uint32_t a = treeEnds[2 * e], b = treeEnds[2 * e + 1];
        adjacent[queue[a]++] = b;
        adjacent[queue[b]++] = a;
    }
    // rank is free again: it marks the sets met, then the points reached.
    std::uint32_t* highest = treeEnds; // per set's representative, in place of the tree's edges
    std::fill_n(rank, count, std::uint8_t(0));
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t r = findSet(parent, std::uint32_t(i));
        // Ties keep the lower index, met first.
        if (!rank[r] || points[i].z > points[highest[r]].z)
            highest[r] = std::uint32_t(i);
        rank[r] = 1;
    }

    // Down each tree from its root, each normal turned to agree with its
    // parent's; then the whole tree turned if its root's normal points down.
    std::fill_n(rank, count, std::uint8_t(0));
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t root = highest[findSet(parent, std::uint32_t(i))];
        if (rank[root])
            continue;
        rank[root] = 1;
        std::size_t head = 0, tail = 0;
        queue[tail++] = root;
        while (head < tail) {
            const std::uint32_t u = queue[head++];
            for (std::uint32_t a = firstEdge[u]; a < firstEdge[u + 1]; ++a) {
                const std::uint32_t v = adjacent[a];
                if (rank[v])
                    continue;
                rank[v] = 1;
                if (dot(normals[u], normals[v]) < 0)
                    normals[v] = -normals[v];
                queue[tail++] = v;
            }
        }
        if (pointsDown(points, queue, tail, normals[root]))
            for (std::size_t t = 0; t < tail; ++t)
                normals[queue[t]] = -normals[queue[t]];
    }
}

} // namespace estimator
