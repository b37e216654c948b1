/*
 * Checks the sorting of a cloud along a Morton curve, the bounding box the codes are taken over,
 * the distance to such a box and the number of parts for a point count. The result of mortonOrder
 * is held against a permutation check, the corners of a cube and a stable sort on codes worked out
 * here bit by bit. mortonOrdered must then give that same order for several thread counts,
 * together with the points moved into it. The random clouds come from fixed seeds.
 */
#include "estimator/NeighbourOrdering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

using estimator::Box;

namespace {

// Points on a 1000-step grid, z scaled by zScale (0: a flat cloud); some share a cell.
std::vector<Vector3D> randomCloud(std::size_t count, float zScale, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<Vector3D> points(count);
    for (Vector3D& p : points)
        p = Vector3D(float(random() % 1000), float(random() % 1000), zScale * float(random() % 1000));
    return points;
}

} // namespace

TEST(NeighbourOrdering, TheMortonOrderIsAPermutationThatKeepsEqualCodesInIndexOrder)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Cloud
    {
        const char* name;
        std::vector<Vector3D> points;
    };
    // The clouds with infinite or NaN coordinates only have to yield each index once; no
    // particular order is asked of them. The coincident cloud has to stay third, since clouds[2]
    // is used again below.
    const Cloud clouds[] = {
        {"empty", {}},
        {"one point", {Vector3D(1, 2, 3)}},
        {"coincident", std::vector<Vector3D>(9, Vector3D(4, 4, 4))},
        {"flat in z", randomCloud(500, 0, 3)},
        {"an infinite extent", {Vector3D(-inf, 0, 0), Vector3D(inf, 1, 0), Vector3D(0, 2, 0)}},
        {"a NaN coordinate", {Vector3D(nan, 0, 0), Vector3D(1, 1, 1), Vector3D(2, 0, 1)}},
        {"many", randomCloud(5000, 1e6f, 8)},
    };
    for (const Cloud& cloud : clouds) {
        const std::vector<std::uint32_t> order = estimator::mortonOrder(cloud.points.data(), cloud.points.size());
        // Sorted, the order must read 0, 1, 2 and so on; a lost or repeated index would break the
        // sequence.
        std::vector<std::uint32_t> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::uint32_t> identity(cloud.points.size());
        std::iota(identity.begin(), identity.end(), 0u);
        EXPECT_EQ(sorted, identity) << cloud.name;
    }
    // Every point in the same cell: the order of the indices.
    std::vector<std::uint32_t> identity(9);
    std::iota(identity.begin(), identity.end(), 0u);
    EXPECT_EQ(estimator::mortonOrder(clouds[2].points.data(), 9), identity);
}

TEST(NeighbourOrdering, MortonCodesInterleaveXThenYThenZFromTheLowestBit)
{
    // The corners of a cube, listed so that index i holds the corner of code 7 - i.
    std::vector<Vector3D> corners;
    // Code 6 is binary 110, so its corner has x 0 and y and z 1. It is listed at index 1 and must
    // come back at place 6. Listing the corners backwards makes an order that sorted nothing fail.
    for (int code = 7; code >= 0; --code)
        corners.emplace_back(float(code & 1), float((code >> 1) & 1), float((code >> 2) & 1));
    EXPECT_EQ(estimator::mortonOrder(corners.data(), corners.size()),
              (std::vector<std::uint32_t>{7, 6, 5, 4, 3, 2, 1, 0}));
}

TEST(NeighbourOrdering, BoundingBoxAndDistanceToIt)
{
    const Box none = estimator::boundingBox(nullptr, 0);
    EXPECT_EQ(none.low, Vector3D(0, 0, 0));
    EXPECT_EQ(none.high, Vector3D(0, 0, 0));

    const Vector3D points[] = {{1, -2, 3}, {-4, 5, 0.5f}, {2, 0, -6}};
    const Box box = estimator::boundingBox(points, 3);
    EXPECT_EQ(box.low, Vector3D(-4, -2, -6));
    EXPECT_EQ(box.high, Vector3D(2, 5, 3));
    EXPECT_EQ(estimator::boxDistance(box, Vector3D(0, 0, 0)), 0.0f);
    // The distance is squared: x is 3 beyond the box, y is 4 beyond it, and z lies on its lower
    // face.
    EXPECT_EQ(estimator::boxDistance(box, Vector3D(5, 9, -6)), 9.0f + 16.0f);
}

TEST(NeighbourOrdering, ThePartsDependOnThePointCountAlone)
{
    // The cases fit one part per 2048 points, rounded down and held between 1 and 16: 20000 / 2048
    // is about 9.8 and gives 9.
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 1}, {4095, 1}, {4096, 2}, {20000, 9}, {10000000, 16}};
    for (const auto& [count, parts] : cases)
        EXPECT_EQ(estimator::partCount(count), parts) << count;
}

TEST(NeighbourOrdering, TheParallelOrderIsAStableSortOnTheCodeForAnyNumberOfThreads)
{
    // Enough points for many pieces and top digits, some sharing a cell, a NaN and a -0 among them.
    std::vector<Vector3D> points = randomCloud(300000, 1, 21);
    points[5].x = std::numeric_limits<float>::quiet_NaN();
    // A -0 compares equal to 0, so only the memcmp at the end can tell whether its sign survived
    // the move.
    points[7].y = -0.0f;
    points[0].z = -0.0f;
    // The codes by the rule itself: 10 bits per axis over the box, x lowest.
    const Box box = estimator::boundingBox(points.data(), points.size());
    auto code = [&](const Vector3D& p) {
        std::uint64_t result = 0;
        for (int d = 0; d < 3; ++d) {
            const double extent = double(box.high[d]) - double(box.low[d]);
            // An axis without extent gets the factor 0, and so cell 0, instead of a division by
            // zero.
            const double t = (double(p[d]) - double(box.low[d])) * (extent > 0 ? 1023.0 / extent : 0.0);
            // A NaN fails the comparison and gets cell 0; converting it to an integer would be
            // undefined.
            const std::uint64_t cell = t >= 0 && t <= 1023.0 ? std::uint64_t(t) : 0;
            // Bit b of axis d lands at bit 3b + d, so cell 2 in y sets bit 4.
            for (int bit = 0; bit < 10; ++bit)
                result |= ((cell >> bit) & 1) << (3 * bit + d);
        }
        return result;
    };
    std::vector<std::uint32_t> expected(points.size());
    std::iota(expected.begin(), expected.end(), 0u);
    std::stable_sort(expected.begin(), expected.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return code(points[a]) < code(points[b]); });
    EXPECT_EQ(estimator::mortonOrder(points.data(), points.size()), expected);
    for (unsigned int workers : {2u, 7u, 16u}) {
        const estimator::OrderedCloud cloud = estimator::mortonOrdered(points.data(), points.size(), workers);
        // callerIndex leads from a place in the order back to the caller's index. It is checked
        // first because the points are then compared through the same indices.
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), cloud.callerIndex.data())) << workers << " threads";
        for (std::size_t i = 0; i < points.size(); ++i)
            ASSERT_EQ(std::memcmp(&cloud.points[i], &points[expected[i]], sizeof(Vector3D)), 0) << i;
    }
}
