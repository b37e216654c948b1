#pragma once

#include "DataTypesExport.h"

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
    // Only the sphere uses it (sphereTangentAxes), its axes being the host's pick; edge, cylinder, copy: computeTangentAxes.
    void getTwoOrthogonals(Vector3D& a, Vector3D& b) const;
};

static_assert(sizeof(Vector3D) == 3 * sizeof(float), "Vector3D is three packed floats");
