#pragma once

#include "TangentFrame.h"
#include "Vector3D.h"

#include <cmath>

// Inputs of the rounded edge, as the Edge group's spin boxes give them.
struct EdgeParameters
{
    int roundedPoints = 20;  // R: points on the quarter arc
    int straightPoints = 50; // S: points on each flat strip
    int multiplicity = 75;   // M: layers along z
};

// Number of surfels generateEdge emits: M * (R + 2 * S), counts below zero taken as zero.
int edgeSurfelCount(const EdgeParameters& parameters);

// Emits M layers at z = 0 ... M - 1. Each layer is the quarter arc of radius
// R * 2/pi from (0, r) to (r, 0) by ascending angle, with frames from
// computeTangentAxes, then the two strips y = r and x = r in pairs (strip 1
// point j, strip 2 point j) running towards negative x and negative y.
// A single arc point (R = 1) has no angle step; it takes angle 0.
// Emit: void(const Vector3D& position, const Vector3D& normal, const Vector3D& axisOne, const Vector3D& axisTwo)
template <typename Emit>
void generateEdge(const EdgeParameters& parameters, Emit&& emit)
{
    const int rounded = parameters.roundedPoints;
    const float radius = float(rounded) * 0.63661975f; // 2/pi: the quarter arc is R long
    const double quarterTurn = double(1.5707964f);
    const double stepDivisor = double(float(rounded - 1));
    // The strips keep these frames rather than the tangent-frame rule's.
    const Vector3D stripOneNormal(0, 1, 0), stripOneAxisOne(1, 0, 0), stripOneAxisTwo(0, 0, -1);
    const Vector3D stripTwoNormal(1, 0, 0), stripTwoAxisOne(0, 1, 0), stripTwoAxisTwo(0, 0, -1);
    for (int l = 0; l < parameters.multiplicity; ++l) {
        const float z = float(l);
        for (int i = 0; i < rounded; ++i) {
            const double angle = rounded > 1 ? double(i) * quarterTurn / stepDivisor : 0.0;
            const Vector3D normal(float(std::sin(angle)), float(std::cos(angle)), 0.0f);
            Vector3D position = normal * radius;
            position.z = z;
            Vector3D axisOne, axisTwo;
            computeTangentAxes(normal, axisOne, axisTwo);
            emit(position, normal, axisOne, axisTwo);
        }
        for (int j = 0; j < parameters.straightPoints; ++j) {
            const float t = float(-j);
            emit(Vector3D(t, radius, z), stripOneNormal, stripOneAxisOne, stripOneAxisTwo);
            emit(Vector3D(radius, t, z), stripTwoNormal, stripTwoAxisOne, stripTwoAxisTwo);
        }
    }
}
