#pragma once

#include "Vector3D.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

// Points sampled evenly over shapes whose outward normal is known, from a
// fixed seed: clouds for the orientation's tests.
struct SampledShape
{
    std::vector<Vector3D> points;
    std::vector<Vector3D> outward; // the true normal at each point
};

// A uniform double in [0, 1) from the generator's raw bits, the same on every standard library.
inline double unitUniform(std::mt19937& random)
{
    return double(random()) / 4294967296.0;
}

// A torus around the z axis: tube radius r at distance R from the axis.
inline SampledShape sampledTorus(std::size_t count, double R, double r, std::uint32_t seed)
{
    std::mt19937 random(seed);
    SampledShape shape;
    while (shape.points.size() < count) {
        const double tube = 2 * M_PI * unitUniform(random), around = 2 * M_PI * unitUniform(random);
        // Even over the area, which grows with the distance from the axis.
        if (unitUniform(random) * (R + r) > R + r * std::cos(tube))
            continue;
        const Vector3D normal(float(std::cos(tube) * std::cos(around)), float(std::cos(tube) * std::sin(around)),
                              float(std::sin(tube)));
        const double distance = R + r * std::cos(tube);
        shape.points.emplace_back(float(distance * std::cos(around)), float(distance * std::sin(around)),
                                  float(r * std::sin(tube)));
        shape.outward.push_back(normal);
    }
    return shape;
}

inline SampledShape sampledSphere(std::size_t count, const Vector3D& centre, double radius, std::uint32_t seed)
{
    std::mt19937 random(seed);
    SampledShape shape;
    while (shape.points.size() < count) {
        const double z = 2 * unitUniform(random) - 1, around = 2 * M_PI * unitUniform(random);
        const double ring = std::sqrt(1 - z * z);
        const Vector3D normal(float(ring * std::cos(around)), float(ring * std::sin(around)), float(z));
        shape.points.emplace_back(float(centre.x + radius * normal.x), float(centre.y + radius * normal.y),
                                  float(centre.z + radius * normal.z));
        shape.outward.push_back(normal);
    }
    return shape;
}

// The share of normals that point the outward normal's way.
inline double outwardShare(const std::vector<Vector3D>& normals, const std::vector<Vector3D>& outward)
{
    std::size_t agreeing = 0;
    for (std::size_t i = 0; i < normals.size(); ++i)
        agreeing += Vector3D::dotProduct(normals[i], outward[i]) > 0;
    return normals.empty() ? 0 : double(agreeing) / double(normals.size());
}
