#include "Vector3D.h"

#include <cmath>

void Vector3D::getTwoOrthogonals(Vector3D& a, Vector3D& b) const
{
    // Cross with the coordinate axis along which this vector is shortest:
    // that axis is never close to parallel, so the result is well conditioned.
    const double ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    Vector3D axis(0, 0, 0);
    if (ax <= ay && ax <= az)
        axis.x = 1;
    else if (ay <= az)
        axis.y = 1;
    else
        axis.z = 1;

    a = crossProduct(axis, *this);
    const double lengthA = std::sqrt(dotProduct(a, a));
    if (lengthA == 0) {
        a = b = Vector3D(0, 0, 0);
        return;
    }
    a = Vector3D(float(a.x / lengthA), float(a.y / lengthA), float(a.z / lengthA));
    b = crossProduct(*this, a);
    const double lengthB = std::sqrt(dotProduct(b, b));
    b = Vector3D(float(b.x / lengthB), float(b.y / lengthB), float(b.z / lengthB));
}
