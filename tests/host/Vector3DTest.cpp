#include "Vector3D.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(Vector3D, SumIsCommutativeAndCrossProductIsRightHanded)
{
    const Vector3D a(0.1f, 0.7f, -3.3f), b(1e-3f, 5.5f, 0.25f);
    const Vector3D ab = a + b, ba = b + a;
    EXPECT_EQ(ab, ba);
    EXPECT_EQ(Vector3D::crossProduct(Vector3D(1, 0, 0), Vector3D(0, 1, 0)), Vector3D(0, 0, 1));
    EXPECT_EQ(Vector3D::crossProduct(Vector3D(0, 1, 0), Vector3D(0, 0, 1)), Vector3D(1, 0, 0));
    EXPECT_EQ(Vector3D(1, 2, 3) * 0.5f, Vector3D(0.5f, 1, 1.5f));
    EXPECT_EQ(Vector3D(1, 2, 2).getSquaredLength(), 9.0f);
}

// The products and sums inside crossProduct and getSquaredLength are formed
// in double precision and rounded once; these inputs round differently when
// each step is rounded to single precision. Compared exactly.
TEST(Vector3D, CrossProductAndSquaredLengthRoundOnceFromDoubleExactly)
{
    const float e12 = std::ldexp(1.0f, -12), e11 = std::ldexp(1.0f, -11);
    // (1 + 2^-12)^2 - (1 + 2^-11) = 2^-24; a float product loses the 2^-24.
    const Vector3D a(0, 1 + e12, 1 + e11), b(0, 1, 1 + e12);
    EXPECT_EQ(Vector3D::crossProduct(a, b).x, std::ldexp(1.0f, -24));
    // 1 + 2^-24 + 2^-24 is 1 + 2^-23; summed in floats each 2^-24 is lost.
    EXPECT_EQ(Vector3D(1, e12, e12).getSquaredLength(), 1 + std::ldexp(1.0f, -23));
}

TEST(Vector3D, TwoOrthogonalsAreUnitAndOrthogonalForAnyDirection)
{
    const Vector3D directions[] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0, -1, 0}, {1, 1, 1},
                                   {0.3f, -0.2f, 5}, {-7, 1e-6f, 2}, {0, 0, 2}, {1e-20f, 0, 0}};
    for (const Vector3D& n : directions) {
        Vector3D a, b;
        n.getTwoOrthogonals(a, b);
        const double length = std::sqrt(Vector3D::dotProduct(n, n));
        EXPECT_NEAR(Vector3D::dotProduct(a, a), 1.0, 1e-6);
        EXPECT_NEAR(Vector3D::dotProduct(b, b), 1.0, 1e-6);
        EXPECT_NEAR(Vector3D::dotProduct(a, n) / length, 0.0, 1e-6);
        EXPECT_NEAR(Vector3D::dotProduct(b, n) / length, 0.0, 1e-6);
        EXPECT_NEAR(Vector3D::dotProduct(a, b), 0.0, 1e-6);
    }
}

TEST(Vector3D, TwoOrthogonalsOfZeroAreZero)
{
    Vector3D a(9, 9, 9), b(9, 9, 9);
    Vector3D(0, 0, 0).getTwoOrthogonals(a, b);
    EXPECT_EQ(a, Vector3D(0, 0, 0));
    EXPECT_EQ(b, Vector3D(0, 0, 0));
}

// The first axis is the cross product with the coordinate axis along which
// the vector is shortest, the first of them on a tie: its component of a is
// exactly zero, where another pick would give a non-zero one.
TEST(Vector3D, TwoOrthogonalsCrossWithTheFirstShortestAxis)
{
    const struct
    {
        Vector3D n;
        int axis;
    } cases[] = {{{1, 1, 1}, 0}, {{1, -1, 3}, 0}, {{3, 1, 1}, 1},  {{3, -1, -1}, 1},
                 {{-3, 2, 1}, 2}, {{0, 0, 1}, 0}, {{1, 0, 1}, 1}, {{1, 1, 0}, 2}, {{-0.0f, 0, 1}, 0}};
    for (const auto& c : cases) {
        Vector3D a, b;
        c.n.getTwoOrthogonals(a, b);
        EXPECT_EQ(a[c.axis], 0.0f) << c.n.x << ' ' << c.n.y << ' ' << c.n.z;
    }
}
