#pragma once

// What the sphere's tests share: the patches of one subdivision, owned, and
// a point's bits and length.

#include "Sphere.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <tuple>

// Owns the patches of one subdivision, so a failing test leaks nothing.
struct Patches
{
    QList<SpherePatch*> list;
    explicit Patches(int level)
    {
        appendInitialSpherePatches(level, list);
        subdivideSpherePatches(list);
    }
    ~Patches() { deleteSpherePatches(list); }
};

inline std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> bits(const Vector3D& p)
{
    std::uint32_t b[3];
    std::memcpy(b, &p, sizeof b);
    return {b[0], b[1], b[2]};
}

inline double length(const Vector3D& v)
{
    return std::sqrt(Vector3D::dotProduct(v, v));
}
