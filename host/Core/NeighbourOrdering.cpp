/*
 * Orders points along a Morton curve, so that points close in space tend to lie close in memory.
 * Each code is packed above its point's index in one 64-bit key, so sorting the keys carries the
 * indices along. Once a part of the cloud has its own leaf order, that order is composed with the
 * Morton order, which keeps every stored point paired with its index in the caller's array.
 */
#include "NeighbourOrdering.h"

#include <cmath>

namespace neighbourhood {

namespace {

// 10 bits spread to every third of 30.
std::uint64_t spread(std::uint64_t v)
{
    v &= 0x3ff;
    // Bits 8 and 9 jump to 24 and 25; the later steps split the groups further until bit k sits at
    // 3k, so 5 becomes 65.
    v = (v | (v << 16)) & 0x30000ff;
    v = (v | (v << 8)) & 0x300f00f;
    v = (v | (v << 4)) & 0x30c30c3;
    v = (v | (v << 2)) & 0x9249249;
    return v;
}

// (Morton code << 32) | index for every point; a flat or unbounded axis gives cell 0.
std::vector<std::uint64_t> mortonKeys(const Vector3D* points, std::size_t count, const Box& box)
{
    double scale[3];
    for (int d = 0; d < 3; ++d) {
        const double extent = double(box.high[d]) - double(box.low[d]);
        scale[d] = extent > 0 && std::isfinite(extent) ? 1023.0 / extent : 0.0;
    }
    std::vector<std::uint64_t> keys(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t code = 0;
        for (int d = 0; d < 3; ++d) {
            const double t = (double(points[i][d]) - double(box.low[d])) * scale[d];
            // NaN fails both comparisons and lands in cell 0, so the conversion only sees values
            // that fit 10 bits.
            const std::uint64_t cell = t >= 0 && t <= 1023.0 ? std::uint64_t(t) : 0;
            code |= spread(cell) << d;
        }
        keys[i] = (code << 32) | i;
    }
    return keys;
}

// Least-significant-digit radix sort on the 30 bits of code; stable, so equal
// codes keep the order of their indices.
void sortOnCode(std::vector<std::uint64_t>& keys)
{
    std::vector<std::uint64_t> other(keys.size());
    for (int shift = 32; shift < 62; shift += 10) {
        // Counts go one slot up, so the running sum leaves in start[b] the first position for
        // digit b: digits 0, 0, 2 give 0, 2, 2, 3.
        std::vector<std::size_t> start(1025, 0);
        for (std::uint64_t key : keys)
            ++start[((key >> shift) & 1023) + 1];
        for (std::size_t b = 0; b < 1024; ++b)
            start[b + 1] += start[b];
        for (std::uint64_t key : keys)
            other[start[(key >> shift) & 1023]++] = key;
        keys.swap(other);
    }
}

} // namespace

std::vector<std::uint32_t> mortonOrder(const Vector3D* points, std::size_t count)
{
    std::vector<std::uint64_t> keys = mortonKeys(points, count, boundingBox(points, count));
    sortOnCode(keys);
    std::vector<std::uint32_t> order(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = std::uint32_t(keys[i]);
    return order;
}

std::size_t partCount(std::size_t count)
{
    constexpr std::size_t partPoints = 2048;
    // 5000 points give 2 parts, fewer than 4096 give one, and 32768 or more give 16.
    return std::min<std::size_t>(16, std::max<std::size_t>(1, count / partPoints));
}

void placeInLeafOrder(std::size_t begin, const std::vector<std::uint32_t>& leafOrder,
                      const std::vector<std::uint32_t>& spatialOrder, const std::vector<Vector3D>& spatial,
                      OrderedCloud& cloud)
{
    // leafOrder counts from the part's begin. The source arrays must be separate from cloud, or
    // entries would be overwritten before they are read.
    for (std::size_t i = 0; i < leafOrder.size(); ++i) {
        cloud.callerIndex[begin + i] = spatialOrder[begin + leafOrder[i]];
        cloud.points[begin + i] = spatial[begin + leafOrder[i]];
    }
}

} // namespace neighbourhood
