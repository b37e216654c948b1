#include "TangentFrame.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <set>

namespace {
struct FrameCase
{
    Vector3D normal;
    Vector3D orthogonal; // getOrthogonal, exact
};

void PrintTo(const FrameCase& c, std::ostream* os)
{
    *os << "(" << c.normal.x << ", " << c.normal.y << ", " << c.normal.z << ")";
}

class TangentFrame : public testing::TestWithParam<FrameCase>
{
};
} // namespace

// The orthogonal vector is a permutation of the normal's components with one
// sign flip, so it compares exactly; the axes follow the normalisation rule.
TEST_P(TangentFrame, PicksTheShortestAxisWithLaterAxesWinningTiesExactly)
{
    const FrameCase c = GetParam();
    const Vector3D o = getOrthogonal(c.normal);
    EXPECT_EQ(o, c.orthogonal);
    Vector3D axisOne, axisTwo;
    computeTangentAxes(c.normal, axisOne, axisTwo);
    EXPECT_EQ(axisOne, normalised(c.orthogonal));
    EXPECT_EQ(axisTwo, normalised(Vector3D::crossProduct(c.normal, c.orthogonal)));
    // A right-handed orthonormal frame around the normal's direction.
    const double length = std::sqrt(Vector3D::dotProduct(c.normal, c.normal));
    const Vector3D third = Vector3D::crossProduct(axisOne, axisTwo);
    EXPECT_NEAR(third.x, c.normal.x / length, 1e-6);
    EXPECT_NEAR(third.y, c.normal.y / length, 1e-6);
    EXPECT_NEAR(third.z, c.normal.z / length, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Normals, TangentFrame,
    testing::Values(FrameCase{{0, 1, 0}, {-1, 0, 0}}, FrameCase{{1, 0, 0}, {-0.0f, 1, 0}},
                    FrameCase{{0, 0, 1}, {1, 0, -0.0f}}, FrameCase{{0, 0, -1}, {-1, 0, -0.0f}},
                    FrameCase{{0.1f, 0.5f, 0.7f}, {0, -0.7f, 0.5f}},  // x smallest
                    FrameCase{{0.5f, 0.1f, 0.7f}, {0.7f, 0, -0.5f}},  // y smallest
                    FrameCase{{0.5f, 0.7f, 0.1f}, {-0.7f, 0.5f, 0}},  // z smallest
                    FrameCase{{0.7f, 0.5f, 0.1f}, {-0.5f, 0.7f, 0}},
                    FrameCase{{1, 1, 2}, {2, 0, -1}},   // |x| = |y|: y wins
                    FrameCase{{1, 2, 1}, {-2, 1, 0}},   // |x| = |z|: z wins
                    FrameCase{{2, 1, 1}, {-1, 2, 0}},   // |y| = |z|: z wins
                    FrameCase{{1, 1, 1}, {-1, 1, 0}},   // all equal: z
                    FrameCase{{0, 2, 0}, {-2, 0, 0}})); // length 2

TEST(TangentFrameValues, KnownAxes)
{
    Vector3D a, b;
    computeTangentAxes(Vector3D(0, 1, 0), a, b);
    EXPECT_EQ(a, Vector3D(-1, 0, 0));
    EXPECT_EQ(b, Vector3D(0, 0, 1));
    computeTangentAxes(Vector3D(0, 0, -1), a, b);
    EXPECT_EQ(a, Vector3D(-1, 0, 0));
    EXPECT_EQ(b, Vector3D(0, 1, 0));
    computeTangentAxes(Vector3D(0, 0, 2), a, b);
    EXPECT_EQ(a, Vector3D(1, 0, 0));
    EXPECT_EQ(b, Vector3D(0, 1, 0));
    computeTangentAxes(Vector3D(1, 1, 1), a, b);
    EXPECT_NEAR(a.x, -1 / std::sqrt(2.0), 1e-7);
    EXPECT_NEAR(b.z, 2 / std::sqrt(6.0), 1e-7);
}

TEST(TangentFrameValues, ZeroNormalGivesZeroAxes)
{
    Vector3D a(5, 5, 5), b(5, 5, 5);
    computeTangentAxes(Vector3D(0, 0, 0), a, b);
    EXPECT_EQ(a.getSquaredLength(), 0.0f);
    EXPECT_EQ(b.getSquaredLength(), 0.0f);
}

// One normalisation rule: the square root of the float squared length and its
// reciprocal in double precision, each component multiplied by it and rounded
// once. Single-precision steps, or the unrounded squared length, give other
// bits for this vector. Compared exactly.
TEST(Normalisation, RoundsOnceFromTheDoubleReciprocalExactly)
{
    const Vector3D v(-0x1.38472cp+8f, -0x1.019b86p+9f, 0x1.0849bap+9f);
    EXPECT_EQ(normalised(v), Vector3D(-0x1.8efb6p-2f, -0x1.4921d8p-1f, 0x1.51aae2p-1f));
    EXPECT_EQ(normalised(Vector3D(0, 0, 0)), Vector3D(0, 0, 0));
}

// Unit vectors' squared lengths fall on the floats nearest 1, for which the
// reciprocal is looked up: every one of them, and the floats just outside,
// gives the bits of the rule worked out in full.
TEST(Normalisation, SquaredLengthsNearOneGiveTheBitsOfTheFullRule)
{
    const auto rule = [](const Vector3D& v) {
        const double length = std::sqrt(double(v.getSquaredLength()));
        const double reciprocal = 1.0 / length;
        return Vector3D(float(v.x * reciprocal), float(v.y * reciprocal), float(v.z * reciprocal));
    };
    std::set<float> squaredLengths;
    for (std::int32_t step = -48; step <= 48; ++step) {
        const float x = std::bit_cast<float>(std::bit_cast<std::uint32_t>(1.0f) + std::uint32_t(step));
        for (const float y : {0.0f, 0x1p-12f, 0x1.6a09e6p-12f, 0x1.bb67aep-12f, 0x1p-11f, 0x1.3988e2p-11f}) {
            for (const Vector3D& v : {Vector3D(x, y, 0), Vector3D(-y, 0, x), Vector3D(0, -x, y)}) {
                squaredLengths.insert(v.getSquaredLength());
                EXPECT_EQ(normalised(v), rule(v)) << v.x << " " << v.y << " " << v.z;
            }
        }
    }
    for (std::int32_t step = -20; step < 20; ++step)
        EXPECT_TRUE(squaredLengths.count(std::bit_cast<float>(std::bit_cast<std::uint32_t>(1.0f) + std::uint32_t(step))))
            << "no vector of squared length 1 + " << step << " ulps";
}
