#pragma once

#include "Vector3D.h"

// Inputs of the box, as the Cube group's spin boxes give them.
struct BlockParameters
{
    int xPoints = 40;  // X: cells along x
    int yPoints = 100; // Y: cells along y
    int zPoints = 20;  // Z: cells along z
};

// Number of surfels generateBlock emits: ((Y + X) * Z + Y * X) * 2, counts
// below zero taken as zero. Formed in double precision: in single precision
// the large counts would round (6 * 9999^2 has no float representation).
int blockSurfelCount(const BlockParameters& parameters);

// Emits the six faces of the box [-X/2, X/2] x [-Y/2, Y/2] x [-Z/2, Z/2], one
// surfel at the centre of each unit cell, with a constant outward right-handed
// frame per face. Three passes (the z faces, the y faces, the x faces); each
// inner step emits the positive face's surfel, then the opposite one.
// Emit: void(const Vector3D& position, const Vector3D& normal, const Vector3D& axisOne, const Vector3D& axisTwo)
template <typename Emit>
void generateBlock(const BlockParameters& parameters, Emit&& emit)
{
    const float countX = float(parameters.xPoints);
    const float countY = float(parameters.yPoints);
    const float countZ = float(parameters.zPoints);
    // Coordinates are multiples of 0.5 and exact in single precision.
    const auto cellCentre = [](int index, float count) { return float(double(index) + 0.5 - double(count) * 0.5); };
    const auto face = [](float count) { return float(double(count) * 0.5); };

    for (int i = 0; float(i) < countY; ++i) {
        const float y = cellCentre(i, countY);
        const float top = face(countZ), bottom = -face(countZ);
        for (int j = 0; float(j) < countX; ++j) {
            const float x = cellCentre(j, countX);
            emit(Vector3D(x, y, top), Vector3D(0, 0, 1), Vector3D(1, 0, 0), Vector3D(0, 1, 0));
            emit(Vector3D(x, y, bottom), Vector3D(0, 0, -1), Vector3D(1, 0, 0), Vector3D(0, -1, 0));
        }
    }
    for (int i = 0; float(i) < countZ; ++i) {
        const float z = cellCentre(i, countZ);
        const float front = face(countY), back = -face(countY);
        for (int j = 0; float(j) < countX; ++j) {
            const float x = cellCentre(j, countX);
            emit(Vector3D(x, front, z), Vector3D(0, 1, 0), Vector3D(0, 0, 1), Vector3D(1, 0, 0));
            emit(Vector3D(x, back, z), Vector3D(0, -1, 0), Vector3D(0, 0, 1), Vector3D(-1, 0, 0));
        }
    }
    for (int i = 0; float(i) < countZ; ++i) {
        const float z = cellCentre(i, countZ);
        const float right = face(countX), left = -face(countX);
        for (int j = 0; float(j) < countY; ++j) {
            const float y = cellCentre(j, countY);
            emit(Vector3D(right, y, z), Vector3D(1, 0, 0), Vector3D(0, 1, 0), Vector3D(0, 0, 1));
            emit(Vector3D(left, y, z), Vector3D(-1, 0, 0), Vector3D(0, -1, 0), Vector3D(0, 0, 1));
        }
    }
}
