#pragma once

#include "DataTypesExport.h"

#include <cmath>

// A vector of three single-precision floats. Products and sums that feed a
// stored component are formed in double precision and rounded once.
class DATATYPES_EXPORT Vector3D
{
public:
    float x, y, z;

    // Storage only: the components are written before they are read.
    Vector3D() = default;
    constexpr Vector3D(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    // Component-wise single-precision sum; commutative bit for bit.
    Vector3D operator+(const Vector3D& other) const { return {x + other.x, y + other.y, z + other.z}; }
    Vector3D operator-(const Vector3D& other) const { return {x - other.x, y - other.y, z - other.z}; }
    Vector3D operator-() const { return {-x, -y, -z}; }
    Vector3D operator*(float factor) const { return {x * factor, y * factor, z * factor}; }
    bool operator==(const Vector3D& other) const { return x == other.x && y == other.y && z == other.z; }
    // No component NaN or infinite: a point with a place.
    bool isFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

    // Component 0, 1 or 2: x, y or z. (Indexing past x through its address
    // would be undefined behaviour; the branch costs nothing once inlined.)
    float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }

    static Vector3D crossProduct(const Vector3D& a, const Vector3D& b)
    {
        return {float(double(a.y) * b.z - double(a.z) * b.y),
                float(double(a.z) * b.x - double(a.x) * b.z),
                float(double(a.x) * b.y - double(a.y) * b.x)};
    }
    static double dotProduct(const Vector3D& a, const Vector3D& b)
    {
        return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
    }

    float getSquaredLength() const { return float(dotProduct(*this, *this)); }

    // Fills a and b with two vectors orthogonal to this one and to each other,
    // of unit length for a non-zero vector; both zero for the zero vector.
    // Defined here so that the plug-in's loops inline it; the library exports it too.
    DATATYPES_EXPORT_INLINE inline void getTwoOrthogonals(Vector3D& a, Vector3D& b) const;

private:
    // Each component divided in double precision by divisor, rounded once.
    static inline Vector3D dividedBy(const Vector3D& v, double divisor);
};

void Vector3D::getTwoOrthogonals(Vector3D& a, Vector3D& b) const
{
    // Cross with the axis along which this vector is shortest, never near
    // parallel. Stored once at the end, and picked by selects, not branches:
    // the pick varies from point to point, and loops over many vectors vectorise.
    const Vector3D v = *this;
    const double ax = std::fabs(v.x), ay = std::fabs(v.y), az = std::fabs(v.z);
    const float alongX = ax <= ay && ax <= az ? 1.0f : 0.0f;
    const float alongY = alongX == 0 && ay <= az ? 1.0f : 0.0f;
    const Vector3D axis(alongX, alongY, alongX == 0 && alongY == 0 ? 1.0f : 0.0f);

    const Vector3D one = crossProduct(axis, v);
    const double lengthA = std::sqrt(dotProduct(one, one));
    const Vector3D unitOne = dividedBy(one, lengthA);
    const Vector3D two = crossProduct(v, unitOne);
    const Vector3D unitTwo = dividedBy(two, std::sqrt(dotProduct(two, two)));
    // Only the zero vector has lengthA 0 (the divisions then gave NaNs).
    const bool zero = lengthA == 0;
    a.x = zero ? 0.0f : unitOne.x;
    a.y = zero ? 0.0f : unitOne.y;
    a.z = zero ? 0.0f : unitOne.z;
    b.x = zero ? 0.0f : unitTwo.x;
    b.y = zero ? 0.0f : unitTwo.y;
    b.z = zero ? 0.0f : unitTwo.z;
}

Vector3D Vector3D::dividedBy(const Vector3D& v, double divisor)
{
    return {float(v.x / divisor), float(v.y / divisor), float(v.z / divisor)};
}

static_assert(sizeof(Vector3D) == 3 * sizeof(float), "Vector3D is three packed floats");
