#pragma once

#include "Vector3D.h"

// One quadrilateral patch of the subdivided sphere: four unit corners and the
// rectangle they span in the face's (u, v) parameter square. Corner 0 sits at
// (uMin, vMin), 1 at (uMax, vMin), 2 at (uMax, vMax), 3 at (uMin, vMax).
struct SpherePatch
{
    int level;          // subdivisions still to do; 0 marks a finished patch
    Vector3D corners[4];
    float uMin;
    float vMin;
    float uMax;
    float vMax;
};
