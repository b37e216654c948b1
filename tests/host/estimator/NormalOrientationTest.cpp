/*
 * Checks that estimated normals get consistent signs along a minimum spanning forest of the
 * neighbour graph. Brute-force helpers build rows of k neighbours per point and derive the
 * expected signs from them by a slow, direct method, and the estimator's function is run on the
 * same rows. Small graphs made by hand pin down the choice of root and the order of equal edges.
 * The remaining tests start from points alone and go through NeighbourHood, against shapes with
 * known outward normals, over several thread counts, in place, and with points that are not
 * finite.
 */
#include "NeighbourHood.h"
#include "SampledShapes.h"
#include "estimator/NormalOrientation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace {

// Each point's k nearest by a linear scan, itself first, ties by index.
std::vector<std::uint32_t> bruteForceNeighbours(const std::vector<Vector3D>& points, std::size_t k)
{
    // The rows lie end to end: the neighbours of point i start at i * k.
    std::vector<std::uint32_t> rows;
    std::vector<std::uint32_t> order(points.size());
    for (const Vector3D& q : points) {
        // Put back in index order for each query, because the stable sort breaks ties by the order
        // it is given; the last query's order would leak into them.
        std::iota(order.begin(), order.end(), 0u);
        auto distance = [&](std::uint32_t i) { return (points[i] - q).getSquaredLength(); };
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return distance(a) < distance(b); });
        // k must not exceed the number of points, or this would read past the end of order.
        rows.insert(rows.end(), order.begin(), order.begin() + std::ptrdiff_t(k));
    }
    return rows;
}

// The product of two floats is exact in double, so only the additions round.
double dot(const Vector3D& a, const Vector3D& b)
{
    return double(a.x) * double(b.x) + double(a.y) * double(b.y) + double(a.z) * double(b.z);
}

// A component of -0 compares equal to 0, so a zero normal whose sign was turned still counts as
// none.
bool hasNormal(const Vector3D& n)
{
    return n.x != 0 || n.y != 0 || n.z != 0;
}

// The orientation by the book: every edge of the symmetric graph sorted on
// (weight, lower, higher), Kruskal's forest, each tree walked from its highest point.
std::vector<Vector3D> bruteForceOrientation(const std::vector<Vector3D>& points, const std::vector<std::uint32_t>& rows,
                                            std::size_t k, std::vector<Vector3D> normals)
{
    const std::size_t count = points.size();
    // Stored as (lower, higher), an edge is kept once even when both points list each other, and
    // one listing is enough to make it.
    std::set<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (std::uint32_t i = 0; i < count; ++i)
        for (std::size_t t = 0; t < k; ++t) {
            const std::uint32_t j = rows[i * k + t];
            if (j != i && hasNormal(normals[i]) && hasNormal(normals[j]))
                pairs.emplace(std::min(i, j), std::max(i, j));
        }
    // The weight is 1 - |dot|: 0 for parallel or opposite normals, 1 for perpendicular ones. The
    // absolute value keeps it free of the signs still to be decided, and the cut at 0 catches a
    // dot product that rounds to just above 1.
    std::vector<std::tuple<float, std::uint32_t, std::uint32_t>> edges;
    for (const auto& [a, b] : pairs)
        edges.emplace_back(std::max(0.0f, float(1.0 - std::fabs(dot(normals[a], normals[b])))), a, b);
    // No two edges share both indices, so this order has no ties and the forest is unique.
    std::sort(edges.begin(), edges.end());
    std::vector<std::uint32_t> set(count);
    std::iota(set.begin(), set.end(), 0u);
    // Follows the links up to the member that links to itself, which stands for the whole set.
    auto find = [&](std::uint32_t x) {
        while (set[x] != x)
            x = set[x];
        return x;
    };
    std::vector<std::vector<std::uint32_t>> tree(count);
    for (const auto& [w, a, b] : edges)
        if (find(a) != find(b)) {
            // Joining only different sets never closes a cycle. The edge is stored at both ends
            // because the walks below may enter it from either.
            set[find(a)] = find(b);
            tree[a].push_back(b);
            tree[b].push_back(a);
        }
    std::vector<bool> reached(count, false);
    for (std::uint32_t start = 0; start < count; ++start) {
        if (reached[start])
            continue;
        // The part's members, and its highest point.
        std::vector<std::uint32_t> part{start};
        reached[start] = true;
        // part grows while it is being read, so it is walked by index; push_back could invalidate
        // iterators.
        for (std::size_t at = 0; at < part.size(); ++at)
            for (std::uint32_t v : tree[part[at]])
                if (!reached[v]) {
                    reached[v] = true;
                    part.push_back(v);
                }
        // The comparison ranks the higher point as the smaller one, so min_element returns the
        // highest, and the lowest index among equals.
        std::uint32_t root = *std::min_element(part.begin(), part.end(), [&](std::uint32_t a, std::uint32_t b) {
            return points[a].z != points[b].z ? points[a].z > points[b].z : a < b;
        });
        // Up, or when level, away from the part's centroid.
        double centroid[3] = {0, 0, 0};
        for (std::uint32_t m : part)
            for (int axis = 0; axis < 3; ++axis)
                centroid[axis] += points[m][axis] / double(part.size());
        // Positive when the root's normal points from the centroid towards the root. For a part of
        // one point it is 0, and a level normal keeps its sign.
        const double away = dot(normals[root], points[root]) - dot(normals[root], Vector3D(float(centroid[0]), float(centroid[1]), float(centroid[2])));
        if (normals[root].z < 0 || (normals[root].z == 0 && away < 0))
            normals[root] = -normals[root];
        // parent also marks what has been visited: the maximum value means not reached yet, and
        // the root is its own parent so that the walk does not return to it.
        std::vector<std::uint32_t> stack{root}, parent(count, std::numeric_limits<std::uint32_t>::max());
        parent[root] = root;
        while (!stack.empty()) {
            const std::uint32_t u = stack.back();
            stack.pop_back();
            for (std::uint32_t v : tree[u])
                if (parent[v] == std::numeric_limits<std::uint32_t>::max()) {
                    parent[v] = u;
                    // The sign of u was settled before it was pushed, so v is compared with a
                    // final normal. A dot product of exactly 0 leaves v as estimated.
                    if (dot(normals[u], normals[v]) < 0)
                        normals[v] = -normals[v];
                    stack.push_back(v);
                }
        }
    }
    return normals;
}

void expectEqual(const std::vector<Vector3D>& a, const std::vector<Vector3D>& b, const char* what)
{
    // A difference in size ends this helper, since the loop would read past the shorter vector;
    // the calling test still goes on.
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i], b[i]) << what << ", point " << i;
}

// Compares bytes, so 0 and -0 count as different here.
void expectBitIdentical(const std::vector<Vector3D>& a, const std::vector<Vector3D>& b, const char* what)
{
    ASSERT_EQ(a.size(), b.size()) << what;
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(Vector3D)), 0) << what;
}

// The normals are taken by value because orientConsistently turns them in place; the caller's
// vector stays as it was for the next run.
std::vector<Vector3D> oriented(const std::vector<Vector3D>& points, const std::vector<std::uint32_t>& rows,
                               std::size_t k, std::vector<Vector3D> normals, unsigned int threads)
{
    estimator::OrientationScratch scratch;
    estimator::orientConsistently(points.data(), points.size(), rows.data(), k, threads, normals.data(), scratch);
    return normals;
}

std::vector<Vector3D> consistentNormals(const std::vector<Vector3D>& points, unsigned int threads = 0,
                                        unsigned int k = 20)
{
    NeighbourHood neighbourhood(points.data(), unsigned(points.size()), 10, threads);
    neighbourhood.setNofNeighbours(k);
    neighbourhood.setNofThreads(threads);
    std::vector<Vector3D> normals(points.size());
    neighbourhood.computeConsistentNormals(normals.data());
    return normals;
}

} // namespace

// Normals drawn from a few directions, so that weights tie everywhere and
// only the order of (lower, higher) indices decides the forest; a few zero
// normals, which take no part; the estimate's signs scrambled, which change
// nothing where no two neighbours are perpendicular and no root is level.
TEST(NormalOrientation, MatchesKruskalsForestByBruteForceWithTiesBrokenByIndexOnAnyThreads)
{
    std::mt19937 random(5);
    // No two of the non-zero directions are perpendicular and none is level. Between different
    // ones 1 - |dot| is only about 0.4, 0.64 or 0.72, so equal weights abound.
    const Vector3D directions[] = {{0, 0, 1}, {0.8f, 0, 0.6f}, {0.8f, 0, -0.6f}, {0, 0.8f, 0.6f}, {0, 0, 0}};
    for (const std::size_t k : {2u, 6u, 12u}) {
        std::vector<Vector3D> points, normals;
        for (int i = 0; i < 1500; ++i) {
            points.emplace_back(float(unitUniform(random)), float(unitUniform(random)),
                                float(std::floor(4 * unitUniform(random)))); // ties in height too
            normals.push_back(directions[random() % 5]);
        }
        const std::vector<std::uint32_t> rows = bruteForceNeighbours(points, k);
        const std::vector<Vector3D> expected = bruteForceOrientation(points, rows, k, normals);
        std::vector<Vector3D> scrambled = normals;
        for (Vector3D& n : scrambled)
            if (random() % 2)
                n = -n;
        for (unsigned int threads : {1u, 0u, 4u}) {
            expectBitIdentical(oriented(points, rows, k, normals, threads), expected, "as estimated");
            const std::vector<Vector3D> fromScrambled = oriented(points, rows, k, scrambled, threads);
            // Scrambling may have turned a zero normal into one of -0 components, which differs in
            // its bits; for those points the negated value is accepted too.
            for (std::size_t i = 0; i < points.size(); ++i)
                ASSERT_TRUE(std::memcmp(&fromScrambled[i], &expected[i], sizeof(Vector3D)) == 0
                            || (!hasNormal(expected[i]) && fromScrambled[i] == -expected[i]))
                    << "k " << k << ", point " << i;
        }
    }
}

// A chain 0 - 1 - 2 whose end normals are turned ±37 degrees from the
// middle one: the root decides every sign.
TEST(NormalOrientation, EachPartsRootIsItsHighestPointWithTiesToTheLowerIndex)
{
    // With all heights equal, point 0 is the root. Its z of -0.8 is turned up, giving (-0.6, 0,
    // 0.8); its dot product with (1, 0, 0) is then -0.6, so point 1 turns, and point 2 turns after
    // it for the same reason.
    const std::vector<Vector3D> normals = {{0.6f, 0, -0.8f}, {1, 0, 0}, {0.6f, 0, 0.8f}};
    // Two entries per point, itself first. The ends list only the middle point, so there is no
    // edge between 0 and 2.
    const std::vector<std::uint32_t> rows = {0, 1, 1, 0, 2, 1};
    // In the last case the root, point 1, has a level normal and its x equals the centroid's, so
    // nothing decides against its sign and it stays.
    const struct
    {
        const char* name;
        float heights[3];
        std::vector<Vector3D> expected;
    } cases[] = {
        {"all level: point 0", {0, 0, 0}, {{-0.6f, 0, 0.8f}, {-1, 0, 0}, {-0.6f, 0, -0.8f}}},
        {"point 2 highest", {0, 0, 1}, {{0.6f, 0, -0.8f}, {1, 0, 0}, {0.6f, 0, 0.8f}}},
        {"points 1 and 2 level above 0: point 1", {0, 1, 1}, {{0.6f, 0, -0.8f}, {1, 0, 0}, {0.6f, 0, 0.8f}}},
    };
    for (const auto& c : cases) {
        std::vector<Vector3D> points;
        for (int i = 0; i < 3; ++i)
            points.emplace_back(float(i), 0.0f, c.heights[i]);
        expectEqual(oriented(points, rows, 2, normals, 1), c.expected, c.name);
    }
    // Two parts with no edge between them: each root is turned up on its own.
    const std::vector<Vector3D> apart = {{0, 0, -1}, {0, 1, 0}};
    // With k 1 each point lists only itself, which makes no edge. The level normal of the second
    // point is kept, as the point is its own centroid.
    expectEqual(oriented({{0, 0, 0}, {5, 0, 0}}, {0, 1}, 1, apart, 1), {{0, 0, 1}, {0, 1, 0}}, "apart");
    // A level root normal points away from its part's centroid.
    for (const Vector3D& level : {Vector3D(1, 0, 0), Vector3D(-1, 0, 0)})
        expectEqual(oriented({{0, 0, 0}, {1, 0, 0}}, {1, 0}, 1, {level, level}, 1), {{-1, 0, 0}, {-1, 0, 0}}, "level");
}

// Point 0 lists 2 before 1, and both edges weigh 0.4 once 1, 2 and 3 are
// joined by lighter ones: the edge to 1, the lower pair, joins 0, and the
// choice decides 0's sign.
TEST(NormalOrientation, EdgesOfEqualWeightGoInTheOrderOfTheirLowerThenHigherIndex)
{
    const std::vector<Vector3D> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}};
    // Point 3 is the root and keeps (1, 0, 0), which points away from the centroid; 1 and 2 agree
    // with it at 0.8. Joined to 1, point 0 has a dot product of 0.6 and stays (0, 0, 1); joined to
    // 2 it would have -0.6 and turn over.
    const std::vector<Vector3D> normals = {{0, 0, 1}, {0.8f, 0, 0.6f}, {0.8f, 0, -0.6f}, {1, 0, 0}};
    // Rows 1 and 2 repeat their own index to fill three places; such entries make no edge.
    const std::vector<std::uint32_t> rows = {0, 2, 1, 1, 3, 1, 2, 3, 2, 3, 1, 2};
    expectEqual(oriented(points, rows, 3, normals, 1), normals, "ties");
}

TEST(NormalOrientation, ShapesThatAreNotConvexComeOutOutwardsEverywhere)
{
    SampledShape twoSpheres = sampledSphere(6000, {0, 0, 0}, 1, 3);
    // The centres are about 3.7 apart and the radii add up to 1.5, so the surfaces do not touch
    // and each sphere is oriented from its own highest point.
    const SampledShape second = sampledSphere(6000, {3, 1, -2}, 0.5, 4);
    twoSpheres.points.insert(twoSpheres.points.end(), second.points.begin(), second.points.end());
    twoSpheres.outward.insert(twoSpheres.outward.end(), second.outward.begin(), second.outward.end());
    const struct
    {
        const char* name;
        SampledShape shape;
    } shapes[] = {
        {"torus", sampledTorus(30000, 3, 1, 1)},
        {"thin torus", sampledTorus(30000, 4, 0.5, 2)},
        {"sphere", sampledSphere(20000, {10, -5, 3}, 50, 3)},
        {"two spheres", twoSpheres},
    };
    for (const auto& [name, shape] : shapes) {
        const std::vector<Vector3D> normals = consistentNormals(shape.points);
        // At most one normal in a thousand may fail to face outwards.
        EXPECT_GE(outwardShare(normals, shape.outward), 0.999) << name;
        // Each is the estimate's own normal, turned or not.
        NeighbourHood neighbourhood(shape.points.data(), unsigned(shape.points.size()), 10);
        // This estimator keeps its default number of neighbours, while consistentNormals sets 20.
        // The exact comparison below relies on the two being the same.
        std::vector<Vector3D> estimated(shape.points.size());
        neighbourhood.computeNormals(estimated.data());
        for (std::size_t i = 0; i < normals.size(); ++i)
            ASSERT_TRUE(normals[i] == estimated[i] || normals[i] == -estimated[i]) << name << ", point " << i;
    }
}

TEST(NormalOrientation, ConsistentNormalsAreBitIdenticalOnOneAndOnAllThreads)
{
    SampledShape torus = sampledTorus(60000, 3, 1, 9);
    // Only the points are shuffled, so outward no longer matches them and must not be used in this
    // test.
    std::shuffle(torus.points.begin(), torus.points.end(), std::mt19937(2));
    const std::vector<Vector3D> oneThread = consistentNormals(torus.points, 1);
    for (unsigned int threads : {0u, 3u, 16u})
        expectBitIdentical(consistentNormals(torus.points, threads), oneThread, "threads");
    // Written over the very points the estimator was made from.
    std::vector<Vector3D> inPlace = torus.points;
    // The number of neighbours is left at its default here as well, and has to match the 20 used
    // for oneThread.
    NeighbourHood neighbourhood(inPlace.data(), unsigned(inPlace.size()), 10);
    neighbourhood.computeConsistentNormals(inPlace.data());
    expectBitIdentical(inPlace, oneThread, "in place");
}

TEST(NormalOrientation, PointsWithoutAPlaceGetZeroNormalsAndLeaveTheRestOutwards)
{
    SampledShape torus = sampledTorus(20000, 3, 1, 6);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The step is odd, so the replaced indices alternate in parity: 0 gets the infinite point, 997
    // the NaN one, 1994 the infinite one again.
    for (std::size_t i = 0; i < torus.points.size(); i += 997)
        torus.points[i] = i % 2 ? Vector3D(nan, 0, 0) : Vector3D(1, -inf, 2);
    const std::vector<Vector3D> normals = consistentNormals(torus.points);
    std::size_t outward = 0, placed = 0;
    for (std::size_t i = 0; i < normals.size(); ++i) {
        if (!torus.points[i].isFinite()) {
            EXPECT_EQ(normals[i], Vector3D(0, 0, 0)) << i;
            continue;
        }
        // Only finite points are counted, so the share below is not lowered by the zero normals of
        // the others.
        ++placed;
        outward += Vector3D::dotProduct(normals[i], torus.outward[i]) > 0;
    }
    EXPECT_GE(double(outward) / double(placed), 0.999);
    // Fewer points than neighbours: all of them are used.
    const std::vector<Vector3D> few = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0.01f}};
    // All four points enter each fit, so the normals share one nearly vertical line, and the root,
    // the point at height 0.01, turns them up.
    for (const Vector3D& n : consistentNormals(few, 0, 20))
        EXPECT_GT(n.z, 0.99f);
}
