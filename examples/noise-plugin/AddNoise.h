#pragma once

#include "Object.h"

#include <cstdint>

// Where the noise moves a surfel.
enum class NoiseDirection {
    AlongNormal,    // along its unit normal (a surfel without a normal stays where it is)
    EveryDirection, // by a Gaussian offset in x, y and z alike
};

struct NoiseSettings
{
    double size = 0.01; // the standard deviation, in the object's units
    NoiseDirection direction = NoiseDirection::AlongNormal;
    std::uint32_t seed = 1; // the same seed gives the same noise, byte for byte
};

// A new object, named "<source> + noise", holding every surfel of source in
// order with Gaussian noise added to its position; normals and tangent axes
// are copied as they are. Built through the host's operations; the caller
// owns it (Scene::addObject takes it over). source is left alone.
Object* makeNoisyCopy(const Object& source, const NoiseSettings& settings);
