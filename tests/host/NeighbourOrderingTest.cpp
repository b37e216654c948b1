/*
 * Checks the helpers that order and split a point cloud: the Morton order, the bounding box, the
 * distance to that box and the number of parts. Each test passes fixed or seeded input to free
 * functions and compares results exactly, so no state is carried between tests.
 */
#include "NeighbourOrdering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

using neighbourhood::Box;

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
        const std::vector<std::uint32_t> order = neighbourhood::mortonOrder(cloud.points.data(), cloud.points.size());
        // Sorted, the indices must read 0, 1, 2 and so on: one lost or returned twice breaks the
        // match, whatever order the codes gave.
        std::vector<std::uint32_t> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::uint32_t> identity(cloud.points.size());
        std::iota(identity.begin(), identity.end(), 0u);
        EXPECT_EQ(sorted, identity) << cloud.name;
    }
    // Every point in the same cell: the order of the indices.
    std::vector<std::uint32_t> identity(9);
    std::iota(identity.begin(), identity.end(), 0u);
    // Entry 2 is the coincident cloud of nine points, so the table's order matters here.
    EXPECT_EQ(neighbourhood::mortonOrder(clouds[2].points.data(), 9), identity);
}

TEST(NeighbourOrdering, MortonCodesInterleaveXThenYThenZFromTheLowestBit)
{
    // The corners of a cube, listed so that index i holds the corner of code 7 - i.
    std::vector<Vector3D> corners;
    // Code 6 is binary 110: x is 0, y and z are 1, and it lands at index 1. Ascending codes thus
    // read the indices backwards.
    for (int code = 7; code >= 0; --code)
        corners.emplace_back(float(code & 1), float((code >> 1) & 1), float((code >> 2) & 1));
    EXPECT_EQ(neighbourhood::mortonOrder(corners.data(), corners.size()),
              (std::vector<std::uint32_t>{7, 6, 5, 4, 3, 2, 1, 0}));
}

TEST(NeighbourOrdering, BoundingBoxAndDistanceToIt)
{
    const Box none = neighbourhood::boundingBox(nullptr, 0);
    EXPECT_EQ(none.low, Vector3D(0, 0, 0));
    EXPECT_EQ(none.high, Vector3D(0, 0, 0));

    const Vector3D points[] = {{1, -2, 3}, {-4, 5, 0.5f}, {2, 0, -6}};
    const Box box = neighbourhood::boundingBox(points, 3);
    EXPECT_EQ(box.low, Vector3D(-4, -2, -6));
    EXPECT_EQ(box.high, Vector3D(2, 5, 3));
    EXPECT_EQ(neighbourhood::boxDistance(box, Vector3D(0, 0, 0)), 0.0f);
    // The distance is squared: x is 3 beyond the high side, y is 4 beyond, and z lies on the face
    // and adds nothing.
    EXPECT_EQ(neighbourhood::boxDistance(box, Vector3D(5, 9, -6)), 9.0f + 16.0f);
}

TEST(NeighbourOrdering, ThePartsDependOnThePointCountAlone)
{
    // The values fit count / 2048 rounded down and held between 1 and 16: 20000 gives 9.
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 1}, {4095, 1}, {4096, 2}, {20000, 9}, {10000000, 16}};
    for (const auto& [count, parts] : cases)
        EXPECT_EQ(neighbourhood::partCount(count), parts) << count;
}
