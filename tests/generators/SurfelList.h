#pragma once

#include "Vector3D.h"

#include <vector>

// Collects what a generator emits, for comparison in tests.
struct EmittedSurfel
{
    Vector3D position, normal, axisOne, axisTwo;
};

struct SurfelList
{
    std::vector<EmittedSurfel> surfels;
    void operator()(const Vector3D& p, const Vector3D& n, const Vector3D& a, const Vector3D& b)
    {
        surfels.push_back({p, n, a, b});
    }
};
