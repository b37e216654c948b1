#pragma once

#include "memory/FreshMemory.h"
#include "Vector3D.h"

#include <cstddef>
#include <cstdint>

// A consistent sign for estimated normals, whose own sign is arbitrary:
// neighbouring normals are made to agree along a minimum spanning forest of
// the neighbour graph, which holds on any shape where the points sample the
// surface more densely than its sheets lie apart. Internal to the Core library.
namespace estimator {

// What orientConsistently works in, kept by its caller so that repeated
// calls reuse it: each array grows once to what a call needs, never per point.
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

// Turns normals[0, count) so that neighbours agree in sign. Point i is linked
// to each of its k neighbours neighbours[i * k, i * k + k), indices into the
// same arrays (i itself and points with a zero normal take no part), and the
// graph is made symmetric. An edge weighs 1 - |n_i . n_j|, ties going to the
// lower (lower index, higher index) pair, so its minimum spanning forest is
// unique. Along it each normal agrees with its parent's; each tree's root,
// its point of largest z (ties: the lower index), gets nz >= 0, and when
// nz = 0 points away from its tree's centroid. The same bit
// for bit on any number of threads (0: every core). Stops between its steps
// once the work has stopped, leaving the normals partly turned.
void orientConsistently(const Vector3D* points, std::size_t count, const std::uint32_t* neighbours, std::size_t k,
                        unsigned int threads, Vector3D* normals, OrientationScratch& scratch);

} // namespace estimator
