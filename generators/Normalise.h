#pragma once

#include "Vector3D.h"

#include <cmath>

// The one normalisation rule of the plug-in: the reciprocal of the length is
// formed once, in double precision, and each component is multiplied by it;
// a zero vector is returned unchanged. Equal inputs give bit-identical outputs.
inline Vector3D normalised(const Vector3D& v)
{
    const double length = std::sqrt(double(v.getSquaredLength()));
    if (length == 0)
        return v;
    const double reciprocal = 1.0 / length;
    return {float(v.x * reciprocal), float(v.y * reciprocal), float(v.z * reciprocal)};
}
