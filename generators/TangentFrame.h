#pragma once

#include "Normalise.h"
#include "Vector3D.h"

#include <cmath>

// A vector orthogonal to n, not normalised: e x n, where e is the coordinate
// axis along which n is shortest. Comparisons are exact; on ties the later
// axis wins (z over y over x).
inline Vector3D getOrthogonal(const Vector3D& n)
{
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    if (ax < ay)
        return ax < az ? Vector3D(0, -n.z, n.y) : Vector3D(-n.y, n.x, 0);
    return az > ay ? Vector3D(n.z, 0, -n.x) : Vector3D(-n.y, n.x, 0);
}

// The tangent frame of a surfel from its normal n, which is left as it is:
// axis one is getOrthogonal(n) normalised, axis two is n x getOrthogonal(n)
// normalised. For a non-zero n, (axisOne, axisTwo, n/|n|) is right-handed and
// orthonormal; for the zero vector both axes are zero.
// Used by the edge, cylinder and copy: the plug-in's own rule, the same frames under any host; new models call this.
inline void computeTangentAxes(const Vector3D& n, Vector3D& axisOne, Vector3D& axisTwo)
{
    const Vector3D orthogonal = getOrthogonal(n);
    const Vector3D cross = Vector3D::crossProduct(n, orthogonal); // before normalising
    axisOne = normalised(orthogonal);
    axisTwo = normalised(cross);
}
