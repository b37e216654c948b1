#pragma once

#include "Vector3D.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

namespace generators::detail {

// The squared lengths of unit vectors land on the few floats nearest 1.
// For those the reciprocal below is looked up, worked out once by the very
// expression of the rule, so that the long square root and division drop
// out of the frames of millions of surfels.
constexpr std::uint32_t nearOneFirst = 0x3F800000u - 16; // the bits of 1.0f, less 16 ulps
constexpr std::uint32_t nearOneCount = 32;

inline double reciprocalLength(float squaredLength)
{
    return 1.0 / std::sqrt(double(squaredLength));
}

inline const std::array<double, nearOneCount>& nearOneReciprocals()
{
    static const std::array<double, nearOneCount> reciprocals = [] {
        std::array<double, nearOneCount> values{};
        for (std::uint32_t i = 0; i < nearOneCount; ++i)
            values[i] = reciprocalLength(std::bit_cast<float>(nearOneFirst + i));
        return values;
    }();
    return reciprocals;
}

} // namespace generators::detail

// The one normalisation rule of the plug-in: the reciprocal of the length is
// formed once, in double precision, and each component is multiplied by it;
// a zero vector is returned unchanged. Equal inputs give bit-identical outputs.
inline Vector3D normalised(const Vector3D& v)
{
    using namespace generators::detail;
    const float squaredLength = v.getSquaredLength();
    const std::uint32_t nearOne = std::bit_cast<std::uint32_t>(squaredLength) - nearOneFirst;
    double reciprocal;
    if (nearOne < nearOneCount) {
        reciprocal = nearOneReciprocals()[nearOne];
    } else {
        if (squaredLength == 0)
            return v;
        reciprocal = reciprocalLength(squaredLength);
    }
    return {float(v.x * reciprocal), float(v.y * reciprocal), float(v.z * reciprocal)};
}

// The same rule for the vector (x, y, z), held as three separate floats and
// normalised in place, without the lookup and the early return: the same
// bits, and a form that a loop over many vectors can run in vector lanes.
inline void normaliseInPlace(float& x, float& y, float& z)
{
    const float squaredLength = Vector3D(x, y, z).getSquaredLength();
    const double reciprocal = generators::detail::reciprocalLength(squaredLength);
    const bool zero = squaredLength == 0;
    x = zero ? x : float(x * reciprocal);
    y = zero ? y : float(y * reciprocal);
    z = zero ? z : float(z * reciprocal);
}
