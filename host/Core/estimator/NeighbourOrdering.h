#pragma once

#include "memory/FreshMemory.h"
#include "Vector3D.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// The order in which the estimator keeps a cloud: Morton order, cut into parts
// that depend on the cloud alone, each in its tree's leaf order, so that
// neighbouring queries read neighbouring memory.
namespace estimator {

// A cloud in some order of its own, and where each of its points came from.
struct OrderedCloud
{
    memory::FreshArray<Vector3D> points;
    memory::FreshArray<std::uint32_t> callerIndex; // of each point, in the caller's array
};

struct Box
{
    Vector3D low{0, 0, 0}, high{0, 0, 0};
};

// The smallest box around points[0, count); the zero box for no points.
// Inline, as the queries of every leaf need their leaf's box.
inline Box boundingBox(const Vector3D* points, std::size_t count)
{
    Box box;
    if (count == 0)
        return box;
    box.low = box.high = points[0];
    for (std::size_t i = 0; i < count; ++i)
        for (int d = 0; d < 3; ++d) {
            box.low[d] = std::min(box.low[d], points[i][d]);
            box.high[d] = std::max(box.high[d], points[i][d]);
        }
    return box;
}

// Squared distance from q to the box; 0 inside it.
inline float boxDistance(const Box& box, const Vector3D& q)
{
    float sum = 0;
    for (int d = 0; d < 3; ++d) {
        const float below = box.low[d] - q[d], above = q[d] - box.high[d];
        const float outside = std::max(0.0f, std::max(below, above));
        sum += outside * outside;
    }
    return sum;
}

// The cloud's points and their indices in the caller's array, sorted on the
// Morton code of their place in the cloud's bounding box, 10 bits per axis
// (x lowest); equal codes keep their index order. Computed on up to workers
// threads, the same for any number of them.
OrderedCloud mortonOrdered(const Vector3D* points, std::size_t count, unsigned int workers);

// The caller's indices alone, in that order.
std::vector<std::uint32_t> mortonOrder(const Vector3D* points, std::size_t count);

// The number of parts of a cloud of count points: one per 2048, 1 to 16. Never
// the number of threads: the parts shape the leaf order, which breaks ties
// between neighbours, so a normal would change with the machine.
std::size_t partCount(std::size_t count);
// The first position of part t of parts.
inline std::size_t partBegin(std::size_t count, std::size_t parts, std::size_t t) { return count * t / parts; }

// Writes the part that starts at begin in its tree's leaf order: position
// begin + i takes position begin + leafOrder[i] of spatial, the cloud in Morton order.
void placeInLeafOrder(std::size_t begin, const std::vector<std::uint32_t>& leafOrder, const OrderedCloud& spatial,
                      OrderedCloud& cloud);

} // namespace estimator
