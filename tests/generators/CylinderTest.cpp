#include "Cylinder.h"
#include "SurfelList.h"
#include "TangentFrame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {
constexpr float oneOverTwoPi = 0.15915494f;

struct CylinderCase
{
    CylinderParameters parameters;
    float firstRingZ;
};

void PrintTo(const CylinderCase& c, std::ostream* os)
{
    *os << "L " << c.parameters.lengthPoints << ", D " << c.parameters.diameterPoints;
}

class CylinderRings : public testing::TestWithParam<CylinderCase>
{
};
} // namespace

// Ring coordinates are multiples of 0.5 and compare exactly; each ring starts
// at (0, r) and turns towards positive x.
TEST_P(CylinderRings, RingsAreCentredOneUnitApartAndStartAtTheTop)
{
    const CylinderCase c = GetParam();
    const int rings = c.parameters.lengthPoints, points = c.parameters.diameterPoints;
    SurfelList list;
    generateCylinder(c.parameters, list);
    const auto& s = list.surfels;
    ASSERT_EQ(int(s.size()), rings * points);
    EXPECT_EQ(cylinderSurfelCount(c.parameters), int(s.size()));
    const float r = float(points) * oneOverTwoPi;
    for (std::size_t k = 0; k < s.size(); ++k) {
        const int ring = int(k) / points, onRing = int(k) % points;
        ASSERT_EQ(s[k].position.z, c.firstRingZ + float(ring)) << "surfel " << k;
        ASSERT_EQ(s[k].normal.z, 0.0f);
        if (onRing == 0) {
            ASSERT_EQ(s[k].position, Vector3D(0, r, c.firstRingZ + float(ring)));
            ASSERT_EQ(s[k].normal, Vector3D(0, 1, 0));
            ASSERT_EQ(s[k].axisOne, Vector3D(-1, 0, 0));
            ASSERT_EQ(s[k].axisTwo, Vector3D(0, 0, 1));
        }
    }
    EXPECT_EQ(s.back().position.z, -c.firstRingZ); // symmetric about z = 0
    if (points > 1) {
        EXPECT_GT(s[1].position.x, 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, CylinderRings,
                         testing::Values(CylinderCase{{1, 4}, 0}, CylinderCase{{2, 4}, -0.5f},
                                         CylinderCase{{3, 4}, -1}, CylinderCase{{3, 1}, -1},
                                         CylinderCase{{50, 50}, -24.5f}, CylinderCase{{999, 999}, -499}),
                         [](const testing::TestParamInfo<CylinderCase>& info) {
                             // Appended piece by piece: "L" + a std::string draws a false
                             // -Wrestrict from GCC 12 in an optimised build.
                             std::string name = "L";
                             name += std::to_string(info.param.parameters.lengthPoints);
                             name += 'D';
                             name += std::to_string(info.param.parameters.diameterPoints);
                             return name;
                         });

// Four points a ring: the quarter turns, where the single-precision 2 pi
// leaves tiny residues instead of zeros.
TEST(Cylinder, FourPointsLieOnTheQuarterTurnsInOrder)
{
    SurfelList list;
    generateCylinder(CylinderParameters{1, 4}, list);
    ASSERT_EQ(list.surfels.size(), 4u);
    const float r = 0.63661975f;
    EXPECT_EQ(4 * oneOverTwoPi, r);
    const Vector3D expectedPositions[4] = {{0, r, 0}, {r, 0, 0}, {0, -r, 0}, {-r, 0, 0}};
    const Vector3D expectedNormals[4] = {{0, 1, 0}, {1, 0, 0}, {0, -1, 0}, {-1, 0, 0}};
    for (std::size_t k = 0; k < 4; ++k) {
        const EmittedSurfel& e = list.surfels[k];
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(e.position[c], expectedPositions[k][c], 1e-6) << "surfel " << k << " component " << c;
            EXPECT_NEAR(e.normal[c], expectedNormals[k][c], 1e-6) << "surfel " << k << " component " << c;
        }
        EXPECT_EQ(e.axisTwo, Vector3D(0, 0, 1));
    }
    EXPECT_EQ(list.surfels[1].position.x, r);
    EXPECT_EQ(list.surfels[2].position.y, -r);
    EXPECT_NE(list.surfels[1].normal.y, 0.0f); // cos of the float quarter turn is not 0
}

// The arithmetic is fixed: the angle, its sine and cosine in double
// precision, the position their product with the float radius, the normal
// the sine and cosine stored as floats. Compared exactly at every point of
// rings of an awkward count and of the default (where k * (2 pi / D) would
// differ from (k * 2 pi) / D).
TEST(Cylinder, PositionsAndNormalsFollowTheFixedArithmeticExactly)
{
    for (const int points : {37, 50}) {
        SCOPED_TRACE(points);
        SurfelList list;
        generateCylinder(CylinderParameters{2, points}, list);
        ASSERT_EQ(list.surfels.size(), std::size_t(2 * points));
        const float r = float(points) * oneOverTwoPi;
        for (int k = 0; k < points; ++k) {
            const double angle = double(k) * double(6.2831855f) / double(points);
            const EmittedSurfel& e = list.surfels[std::size_t(points + k)];
            const Vector3D normal(float(std::sin(angle)), float(std::cos(angle)), 0);
            EXPECT_EQ(e.position, Vector3D(float(r * std::sin(angle)), float(r * std::cos(angle)), 0.5f)) << k;
            EXPECT_EQ(e.normal, normal) << k;
            Vector3D axisOne, axisTwo;
            computeTangentAxes(normal, axisOne, axisTwo);
            EXPECT_EQ(e.axisOne, axisOne) << k;
            EXPECT_EQ(e.axisTwo, axisTwo) << k;
        }
    }
}

TEST(Cylinder, CountsBelowOneAddNothing)
{
    for (const CylinderParameters parameters : {CylinderParameters{0, 5}, CylinderParameters{5, 0},
                                                CylinderParameters{-2, 5}, CylinderParameters{5, -2}}) {
        SurfelList list;
        generateCylinder(parameters, list);
        EXPECT_TRUE(list.surfels.empty());
        EXPECT_EQ(cylinderSurfelCount(parameters), 0);
    }
}
