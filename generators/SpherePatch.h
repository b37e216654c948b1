#pragma once

#include "Vector3D.h"

#include <cstddef>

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

    // Each patch is still one allocation, made and deleted on its own, but
    // from a pool of large blocks: a fraction of the cost of the general
    // heap, and each block goes back to the system once its last patch is
    // deleted. Throws std::bad_alloc as new does.
    static void* operator new(std::size_t size);
    static void operator delete(void* patch) noexcept;
};

// The memory the patches' pool holds from the system now (0 where each patch
// is a heap block of its own, under AddressSanitizer).
std::size_t spherePatchMemoryForTesting();

// Makes hook run before each patch allocation (none for null), so that a
// test can make any one of them fail by throwing from it.
void setSpherePatchAllocationHookForTesting(void (*hook)());
