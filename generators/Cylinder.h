#pragma once

#include "TangentFrame.h"
#include "Vector3D.h"

#include <cmath>

// Inputs of the cylinder mantle, as the Cylinder group's spin boxes give them.
struct CylinderParameters
{
    int lengthPoints = 50;   // L: rings along z
    int diameterPoints = 50; // D: points on each ring
};

// Number of surfels generateCylinder emits: D * L, or 0 when either is below 1.
int cylinderSurfelCount(const CylinderParameters& parameters);

// Emits L rings one unit apart, centred on z = 0, each of D points on a circle
// of circumference D about the z axis, by ascending angle from (0, r) towards
// positive x. Normals point away from the axis; frames from computeTangentAxes.
// Emit: void(const Vector3D& position, const Vector3D& normal, const Vector3D& axisOne, const Vector3D& axisTwo)
template <typename Emit>
void generateCylinder(const CylinderParameters& parameters, Emit&& emit)
{
    const int rings = parameters.lengthPoints;
    const int points = parameters.diameterPoints;
    const float radius = float(points) * 0.15915494f; // 1/(2 pi): neighbours one unit apart
    const double fullTurn = double(6.2831855f);
    const double divisor = double(float(points));
    for (int i = 0; i < rings; ++i) {
        // Halved in floating point, so even counts put rings on the half units.
        const float z = float((double(i) + 0.5) - double(rings) * 0.5);
        for (int k = 0; k < points; ++k) {
            const double angle = double(k) * fullTurn / divisor;
            const double sine = std::sin(angle), cosine = std::cos(angle);
            const Vector3D position(float(double(radius) * sine), float(double(radius) * cosine), z);
            const Vector3D normal(float(sine), float(cosine), 0.0f);
            Vector3D axisOne, axisTwo;
            computeTangentAxes(normal, axisOne, axisTwo);
            emit(position, normal, axisOne, axisTwo);
        }
    }
}
