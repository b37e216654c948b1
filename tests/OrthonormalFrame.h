#pragma once

#include "Vector3D.h"

#include <gtest/gtest.h>

#include <cmath>

// Success when the normal and the two tangent axes are unit vectors,
// orthogonal to each other (within float rounding); otherwise says which
// condition failed and by how much.
inline testing::AssertionResult isOrthonormalFrame(const Vector3D& normal, const Vector3D& axisOne,
                                                   const Vector3D& axisTwo)
{
    constexpr double tolerance = 1e-6;
    const struct
    {
        const char* what;
        double value, expected;
    } checks[] = {
        {"|normal|", std::sqrt(Vector3D::dotProduct(normal, normal)), 1},
        {"|axis one|", std::sqrt(Vector3D::dotProduct(axisOne, axisOne)), 1},
        {"|axis two|", std::sqrt(Vector3D::dotProduct(axisTwo, axisTwo)), 1},
        {"axis one . axis two", Vector3D::dotProduct(axisOne, axisTwo), 0},
        {"axis one . normal", Vector3D::dotProduct(axisOne, normal), 0},
        {"axis two . normal", Vector3D::dotProduct(axisTwo, normal), 0},
    };
    for (const auto& check : checks)
        if (std::fabs(check.value - check.expected) > tolerance)
            return testing::AssertionFailure() << check.what << " is " << check.value << ", not " << check.expected;
    return testing::AssertionSuccess();
}
