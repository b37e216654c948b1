#pragma once

#include "Vector3D.h"

// Inputs of the flat grid, as the Plane group's spin boxes give them.
struct PlaneParameters
{
    int xPoints = 50; // points per row, along x
    int yPoints = 50; // rows, along y
};

// Number of surfels generatePlane emits.
int planeSurfelCount(const PlaneParameters& parameters);

// Emits xPoints * yPoints surfels in the plane z = 0 with unit spacing, row by
// row with x varying fastest, centred by integer halving of the counts. Every
// surfel has normal (0, 0, 1) and axes (1, 0, 0), (0, 1, 0).
// Emit: void(const Vector3D& position, const Vector3D& normal, const Vector3D& axisOne, const Vector3D& axisTwo)
template <typename Emit>
void generatePlane(const PlaneParameters& parameters, Emit&& emit)
{
    const Vector3D normal(0, 0, 1), axisOne(1, 0, 0), axisTwo(0, 1, 0);
    const int halfX = parameters.xPoints / 2;
    const int halfY = parameters.yPoints / 2;
    for (int i = 0; i < parameters.yPoints; ++i)
        for (int j = 0; j < parameters.xPoints; ++j)
            emit(Vector3D(float(j - halfX), float(i - halfY), 0.0f), normal, axisOne, axisTwo);
}
