#include "Edge.h"
#include "SurfelList.h"
#include "TangentFrame.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
constexpr float twoOverPi = 0.63661975f;

struct EdgeCase
{
    const char* name;
    EdgeParameters parameters;
    Vector3D firstPosition, firstNormal, lastPosition, lastNormal;
};

void PrintTo(const EdgeCase& c, std::ostream* os)
{
    *os << c.name;
}

class EdgeShape : public testing::TestWithParam<EdgeCase>
{
};

const float cosQuarterTurn = float(std::cos(double(1.5707964f))); // a tiny negative number, not 0
} // namespace

// Every layer is the arc by ascending angle, then the strip pairs with their
// constant frames; strip positions are whole numbers and r, so all compare exactly.
TEST_P(EdgeShape, LayersHoldTheArcThenTheStripPairsExactly)
{
    const EdgeCase c = GetParam();
    const EdgeParameters& p = c.parameters;
    SurfelList list;
    generateEdge(p, list);
    const auto& s = list.surfels;
    ASSERT_EQ(int(s.size()), p.multiplicity * (p.roundedPoints + 2 * p.straightPoints));
    EXPECT_EQ(edgeSurfelCount(p), int(s.size()));
    if (s.empty())
        return;
    EXPECT_EQ(s.front().position, c.firstPosition);
    EXPECT_EQ(s.front().normal, c.firstNormal);
    EXPECT_EQ(s.back().position, c.lastPosition);
    EXPECT_EQ(s.back().normal, c.lastNormal);

    const float r = float(p.roundedPoints) * twoOverPi;
    const int perLayer = p.roundedPoints + 2 * p.straightPoints;
    for (std::size_t k = 0; k < s.size(); ++k) {
        const float layer = float(int(k) / perLayer);
        const int q = int(k) % perLayer;
        const EmittedSurfel& e = s[k];
        if (q < p.roundedPoints) {
            ASSERT_EQ(e.position.z, layer) << "surfel " << k;
            ASSERT_EQ(e.normal.z, 0.0f);
            ASSERT_EQ(e.axisTwo, Vector3D(0, 0, 1));
            if (q > 0) {
                ASSERT_GT(e.normal.x, s[k - 1].normal.x) << "arc angles ascend, surfel " << k;
            }
            continue;
        }
        const float t = -float((q - p.roundedPoints) / 2);
        if ((q - p.roundedPoints) % 2 == 0) {
            ASSERT_EQ(e.position, Vector3D(t, r, layer)) << "strip 1, surfel " << k;
            ASSERT_EQ(e.normal, Vector3D(0, 1, 0));
            ASSERT_EQ(e.axisOne, Vector3D(1, 0, 0));
            ASSERT_EQ(e.axisTwo, Vector3D(0, 0, -1));
        } else {
            ASSERT_EQ(e.position, Vector3D(r, t, layer)) << "strip 2, surfel " << k;
            ASSERT_EQ(e.normal, Vector3D(1, 0, 0));
            ASSERT_EQ(e.axisOne, Vector3D(0, 1, 0));
            ASSERT_EQ(e.axisTwo, Vector3D(0, 0, -1));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, EdgeShape,
    testing::Values(
        EdgeCase{"Defaults", {20, 50, 75}, {0, 20 * twoOverPi, 0}, {0, 1, 0}, {20 * twoOverPi, -49, 74}, {1, 0, 0}},
        EdgeCase{"ThreeArcPoints", {3, 2, 2}, {0, 3 * twoOverPi, 0}, {0, 1, 0}, {3 * twoOverPi, -1, 1}, {1, 0, 0}},
        // Only the arc's two ends; the last one is at cos(pi/2) in single precision, not 0.
        EdgeCase{"TwoArcPoints", {2, 0, 1}, {0, 2 * twoOverPi, 0}, {0, 1, 0},
                 {2 * twoOverPi, 2 * twoOverPi * cosQuarterTurn, 0}, {1, cosQuarterTurn, 0}},
        // No arc, r = 0: both strips start at the origin of the layer.
        EdgeCase{"NoArc", {0, 2, 1}, {0, 0, 0}, {0, 1, 0}, {0, -1, 0}, {1, 0, 0}},
        // One arc point: it takes angle 0.
        EdgeCase{"OneArcPoint", {1, 1, 2}, {0, twoOverPi, 0}, {0, 1, 0}, {twoOverPi, 0, 1}, {1, 0, 0}},
        EdgeCase{"NoStrips", {3, 0, 4}, {0, 3 * twoOverPi, 0}, {0, 1, 0}, {3 * twoOverPi, 3 * twoOverPi * cosQuarterTurn, 3},
                 {1, cosQuarterTurn, 0}},
        EdgeCase{"NoLayers", {20, 50, 0}, {}, {}, {}, {}}),
    [](const testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

// The arc's arithmetic is fixed: the angle in double precision, sine and
// cosine stored as floats, the position their float product with the float
// radius. Compared exactly.
TEST(Edge, ArcOfThreePointsHasExactPositionsNormalsAndFrames)
{
    SurfelList list;
    generateEdge(EdgeParameters{3, 1, 1}, list);
    ASSERT_EQ(list.surfels.size(), 5u);
    const float r = 3 * twoOverPi;
    const float diagonal = float(std::sin(double(1.5707964f) / 2));
    EXPECT_EQ(diagonal, float(std::cos(double(1.5707964f) / 2))); // both sqrt(2)/2 in single precision

    const auto& s = list.surfels;
    EXPECT_EQ(s[0].position, Vector3D(0, r, 0));
    EXPECT_EQ(s[0].normal, Vector3D(0, 1, 0));
    EXPECT_EQ(s[0].axisOne, Vector3D(-1, 0, 0));
    EXPECT_EQ(s[0].axisTwo, Vector3D(0, 0, 1));

    EXPECT_EQ(s[1].normal, Vector3D(diagonal, diagonal, 0));
    EXPECT_EQ(s[1].position, Vector3D(diagonal * r, diagonal * r, 0));
    EXPECT_EQ(s[1].axisOne, normalised(Vector3D(-diagonal, diagonal, 0)));
    EXPECT_EQ(s[1].axisTwo, Vector3D(0, 0, 1));

    EXPECT_LT(cosQuarterTurn, 0.0f);
    EXPECT_EQ(s[2].normal, Vector3D(1, cosQuarterTurn, 0));
    EXPECT_EQ(s[2].position, Vector3D(r, r * cosQuarterTurn, 0));
    EXPECT_EQ(s[2].axisOne, normalised(Vector3D(-cosQuarterTurn, 1, 0)));

    // The strips start where the arc ends, and nothing merges the pairs.
    EXPECT_EQ(s[3].position, s[0].position);
    EXPECT_EQ(s[4].position, Vector3D(r, 0, 0));
    EXPECT_NE(s[4].position, s[2].position);
}

// The whole arc at the largest count, on its second layer: the angle
// i * (pi/2) / (R - 1) in double precision, sine and cosine stored as floats,
// the position their single-precision product with the float radius. A float
// angle, a float sine or a double product changes some of these points.
// Compared exactly.
TEST(Edge, EveryArcPointFollowsTheFixedArithmeticExactly)
{
    const int rounded = 99;
    SurfelList list;
    generateEdge(EdgeParameters{rounded, 0, 2}, list);
    ASSERT_EQ(list.surfels.size(), std::size_t(2 * rounded));
    const float r = float(rounded) * twoOverPi;
    for (int i = 0; i < rounded; ++i) {
        const double angle = double(i) * double(1.5707964f) / double(rounded - 1);
        const Vector3D normal(float(std::sin(angle)), float(std::cos(angle)), 0);
        const EmittedSurfel& e = list.surfels[std::size_t(rounded + i)];
        EXPECT_EQ(e.normal, normal) << i;
        EXPECT_EQ(e.position, Vector3D(normal.x * r, normal.y * r, 1)) << i;
        EXPECT_EQ(e.axisOne, normalised(Vector3D(-normal.y, normal.x, 0))) << i;
        EXPECT_EQ(e.axisTwo, Vector3D(0, 0, 1)) << i;
    }
}

TEST(Edge, OneArcPointHasTheFrameOfAngleZero)
{
    SurfelList list;
    generateEdge(EdgeParameters{1, 0, 3}, list);
    ASSERT_EQ(list.surfels.size(), 3u);
    for (int l = 0; l < 3; ++l) {
        const EmittedSurfel& e = list.surfels[std::size_t(l)];
        EXPECT_EQ(e.position, Vector3D(0, twoOverPi, float(l)));
        EXPECT_EQ(e.normal, Vector3D(0, 1, 0));
        EXPECT_EQ(e.axisOne, Vector3D(-1, 0, 0));
        EXPECT_EQ(e.axisTwo, Vector3D(0, 0, 1));
        EXPECT_FALSE(std::isnan(e.position.x) || std::isnan(e.normal.x));
    }
}

TEST(Edge, CountIsTheLargestDialogRequestAndIgnoresNegativeCounts)
{
    EXPECT_EQ(edgeSurfelCount(EdgeParameters{99, 999, 999}), 999 * (99 + 2 * 999));
    EXPECT_EQ(edgeSurfelCount(EdgeParameters{-1, 2, 3}), 3 * 4);
    EXPECT_EQ(edgeSurfelCount(EdgeParameters{3, -2, 3}), 3 * 3);
    EXPECT_EQ(edgeSurfelCount(EdgeParameters{3, 2, -3}), 0);
    SurfelList list;
    generateEdge(EdgeParameters{-1, 2, 3}, list);
    EXPECT_EQ(list.surfels.size(), 12u);
}
