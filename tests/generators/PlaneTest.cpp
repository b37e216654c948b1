/*
 * Checks generatePlane against positions worked out from the grid's size. Each PlaneCase gives the
 * point counts and the two end corners, and the parameterised test derives every surfel between
 * them from the first corner and its index. A separate test pins the row order with literal
 * values.
 */
#include "Plane.h"
#include "SurfelList.h"

#include <gtest/gtest.h>

namespace {
struct PlaneCase
{
    int xPoints, yPoints;
    float firstX, firstY, lastX, lastY;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in PlaneCase's namespace.
void PrintTo(const PlaneCase& c, std::ostream* os)
{
    *os << c.xPoints << " x " << c.yPoints;
}

class PlaneGrid : public testing::TestWithParam<PlaneCase>
{
};
} // namespace

// Positions are whole numbers, so they compare exactly.
TEST_P(PlaneGrid, CoversTheGridRowByRowWithExactPositionsAndOneFrame)
{
    const PlaneCase c = GetParam();
    const PlaneParameters parameters{c.xPoints, c.yPoints};
    SurfelList list;
    generatePlane(parameters, list);
    const auto& s = list.surfels;
    // Stops here on a wrong count, since front() and back() need a non-empty list.
    ASSERT_EQ(int(s.size()), c.xPoints * c.yPoints);
    EXPECT_EQ(planeSurfelCount(parameters), int(s.size()));
    EXPECT_EQ(s.front().position, Vector3D(c.firstX, c.firstY, 0));
    EXPECT_EQ(s.back().position, Vector3D(c.lastX, c.lastY, 0));
    for (std::size_t k = 0; k < s.size(); ++k) {
        // x runs fastest: in the 5 x 4 case k = 7 gives i = 1, j = 2, so (0, -1, 0).
        const int i = int(k) / c.xPoints, j = int(k) % c.xPoints;
        ASSERT_EQ(s[k].position, Vector3D(c.firstX + float(j), c.firstY + float(i), 0)) << "surfel " << k;
        ASSERT_EQ(s[k].normal, Vector3D(0, 0, 1));
        ASSERT_EQ(s[k].axisOne, Vector3D(1, 0, 0));
        ASSERT_EQ(s[k].axisTwo, Vector3D(0, 1, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, PlaneGrid,
                         testing::Values(PlaneCase{1, 1, 0, 0, 0, 0},        // one surfel at the origin
                                         PlaneCase{5, 4, -2, -2, 2, 1},      // odd x symmetric, even y reaches -2
                                         PlaneCase{50, 50, -25, -25, 24, 24}, // the defaults
                                         PlaneCase{999, 999, -499, -499, 499, 499}),
                         [](const testing::TestParamInfo<PlaneCase>& info) {
                             // Test names allow no spaces, hence 5x4 here.
                             return std::to_string(info.param.xPoints) + "x" + std::to_string(info.param.yPoints);
                         });

TEST(Plane, FirstRowOfFiveByFourHasYMinusTwo)
{
    SurfelList list;
    generatePlane(PlaneParameters{5, 4}, list);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(list.surfels[std::size_t(k)].position.y, -2.0f);
    EXPECT_EQ(list.surfels[5].position, Vector3D(-2, -1, 0));
}
