#pragma once

#include "memory/FreshMemory.h"
#include "Vector3D.h"

#include <cstddef>
#include <cstdint>

// A sign for estimated normals (theirs is arbitrary) that holds on any shape
// sampled more densely than its sheets lie apart: neighbours agree along a
// minimum spanning forest of the neighbour graph. Internal to the Core library.
namespace estimator {

// What orientConsistently works in, the caller's: each array grows once to
// what a call needs, never per point, and repeated calls reuse it.
struct OrientationScratch
{
    memory::FreshArray<std::uint64_t> keys, sortedKeys; // of the edges: weight's bits, lower index
    memory::FreshArray<std::uint32_t> others, sortedOthers; // the edges' higher index
    memory::FreshArray<std::uint32_t> parent;               // the forest of sets, then each point's tree
    memory::FreshArray<std::uint8_t> rank;
    memory::FreshArray<std::uint32_t> treeEnds;  // two per edge of the spanning forest
    memory::FreshArray<std::uint32_t> firstEdge; // per point, into adjacent
    memory::FreshArray<std::uint32_t> adjacent;
    memory::FreshArray<std::uint32_t> queue;
};

// Turns normals[0, count) to agree along the unique minimum spanning forest
// of the symmetric graph linking i to neighbours[i * k, i * k + k) (weights
// 1 - |n_i . n_j|, ties by (lower, higher) index), each tree's highest point
// up (docs/estimator.md); the same bit for bit on any threads (0: every core).
void orientConsistently(const Vector3D* points, std::size_t count, const std::uint32_t* neighbours, std::size_t k,
                        unsigned int threads, Vector3D* normals, OrientationScratch& scratch);

} // namespace estimator
