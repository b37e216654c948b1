#include "estimator/NeighbourOrdering.h"

#include "workers/WorkerPool.h"

#include <array>
#include <cmath>
#include <limits>

namespace estimator {

namespace {

using memory::FreshArray;

// Points a thread takes at a time in the passes over the whole cloud.
constexpr std::size_t grain = 1 << 12;

// 10 bits spread to every third of 30.
std::uint64_t spread(std::uint64_t v)
{
    v &= 0x3ff;
    v = (v | (v << 16)) & 0x30000ff;
    v = (v | (v << 8)) & 0x300f00f;
    v = (v | (v << 4)) & 0x30c30c3;
    v = (v | (v << 2)) & 0x9249249;
    return v;
}

// The bounding box exactly as boundingBox gives it, NaN included: a
// coordinate that is NaN in the first point stays NaN, any other NaN is
// passed over. Each piece takes its minimum and maximum over the values that
// are not NaN, which any grouping of the pieces gives alike.
Box cloudBox(const Vector3D* points, std::size_t count, unsigned int workers)
{
    if (count == 0)
        return {};
    const std::size_t pieces = workers::pieceCount(count, grain, workers);
    std::vector<Box> boxes(pieces);
    workers::runParallel(pieces, workers, [&](std::size_t p) {
        Box& box = boxes[p];
        for (int d = 0; d < 3; ++d) {
            box.low[d] = std::numeric_limits<float>::infinity();
            box.high[d] = -std::numeric_limits<float>::infinity();
        }
        for (std::size_t i = count * p / pieces; i < count * (p + 1) / pieces; ++i)
            for (int d = 0; d < 3; ++d) {
                const float v = points[i][d];
                box.low[d] = v < box.low[d] ? v : box.low[d];
                box.high[d] = v > box.high[d] ? v : box.high[d];
            }
    });
    Box box;
    box.low = box.high = points[0];
    for (int d = 0; d < 3; ++d) {
        if (std::isnan(points[0][d]))
            continue;
        for (const Box& piece : boxes) {
            box.low[d] = std::min(box.low[d], piece.low[d]);
            box.high[d] = std::max(box.high[d], piece.high[d]);
        }
    }
    return box;
}

// (Morton code << 32) | index of one point; a flat or unbounded axis gives cell 0.
struct MortonCoder
{
    double low[3], scale[3];
    explicit MortonCoder(const Box& box)
    {
        for (int d = 0; d < 3; ++d) {
            const double extent = double(box.high[d]) - double(box.low[d]);
            low[d] = double(box.low[d]);
            scale[d] = extent > 0 && std::isfinite(extent) ? 1023.0 / extent : 0.0;
        }
    }
    std::uint64_t operator()(const Vector3D& p, std::size_t i) const
    {
        std::uint64_t code = 0;
        for (int d = 0; d < 3; ++d) {
            const double t = (double(p[d]) - low[d]) * scale[d];
            const std::uint64_t cell = t >= 0 && t <= 1023.0 ? std::uint64_t(t) : 0;
            code |= spread(cell) << d;
        }
        return (code << 32) | i;
    }
};

constexpr int digitBits = 10;
constexpr std::size_t digits = std::size_t(1) << digitBits;
constexpr int topShift = 32 + 2 * digitBits; // the top 10 of the code's 30 bits

// Sorts count keys in place by insertion: the quickest way for the few keys
// of one small bucket.
void insertionSort(std::uint64_t* keys, std::size_t count)
{
    for (std::size_t i = 1; i < count; ++i) {
        const std::uint64_t value = keys[i];
        std::size_t j = i;
        for (; j > 0 && keys[j - 1] > value; --j)
            keys[j] = keys[j - 1];
        keys[j] = value;
    }
}

// Sorts keys[0, count) on bits [32, 52), the code's lower 20, keeping the
// order of equal ones: two counting passes through other[0, count), in cache
// for the few thousand keys of one top digit.
void sortLowDigits(std::uint64_t* keys, std::size_t count, std::uint64_t* other)
{
    if (count < 2)
        return;
    if (count <= 32) { // the keys are distinct, so any sort gives the one order
        insertionSort(keys, count);
        return;
    }
    std::uint64_t* from = keys;
    std::uint64_t* to = other;
    for (int shift = 32; shift < topShift; shift += digitBits) {
        std::array<std::size_t, digits + 1> start{};
        for (std::size_t i = 0; i < count; ++i)
            ++start[((from[i] >> shift) & (digits - 1)) + 1];
        for (std::size_t b = 0; b < digits; ++b)
            start[b + 1] += start[b];
        for (std::size_t i = 0; i < count; ++i)
            to[start[(from[i] >> shift) & (digits - 1)]++] = from[i];
        std::swap(from, to);
    }
    // An even number of passes leaves the keys where they started.
    static_assert((topShift - 32) / digitBits % 2 == 0);
}

} // namespace

OrderedCloud mortonOrdered(const Vector3D* points, std::size_t count, unsigned int workers)
{
    const MortonCoder coder(cloudBox(points, count, workers));
    // One pass makes the keys and counts their top digits per piece; the
    // keys then go to their top digit's range in one stable pass, and each
    // range is sorted on the lower digits alone.
    const std::size_t pieces = workers::pieceCount(count, grain, workers);
    std::vector<std::size_t> starts(pieces * digits, 0);
    FreshArray<std::uint64_t> sorted(count);
    {
        FreshArray<std::uint64_t> keys(count);
        workers::runParallel(pieces, workers, [&](std::size_t p) {
            std::size_t* counts = &starts[p * digits];
            for (std::size_t i = count * p / pieces; i < count * (p + 1) / pieces; ++i) {
                keys[i] = coder(points[i], i);
                ++counts[keys[i] >> topShift];
            }
        });
        // Each piece's place inside each digit's range, digit by digit on every
        // thread: the counts lie in the caches of the threads that made them,
        // and one thread gathering them alone kept the others waiting.
        std::vector<std::size_t> digitStart(digits + 1, 0);
        workers::runParallelRanges(digits, 64, workers, [&](std::size_t first, std::size_t last) {
            for (std::size_t d = first; d < last; ++d) {
                std::size_t position = 0;
                for (std::size_t p = 0; p < pieces; ++p) {
                    const std::size_t n = starts[p * digits + d];
                    starts[p * digits + d] = position;
                    position += n;
                }
                digitStart[d + 1] = position;
            }
        });
        for (std::size_t d = 0; d < digits; ++d)
            digitStart[d + 1] += digitStart[d];
        workers::runParallel(pieces, workers, [&](std::size_t p) {
            std::size_t* next = &starts[p * digits];
            for (std::size_t i = count * p / pieces; i < count * (p + 1) / pieces; ++i) {
                const std::size_t digit = keys[i] >> topShift;
                sorted[digitStart[digit] + next[digit]++] = keys[i];
            }
        });
        // Each digit's range of the keys, read for the last time above, is
        // the scratch of its sort: no allocation in the workers.
        workers::runParallel(digits, workers, [&](std::size_t d) {
            sortLowDigits(sorted.data() + digitStart[d], digitStart[d + 1] - digitStart[d], keys.data() + digitStart[d]);
        });
    }
    OrderedCloud cloud{FreshArray<Vector3D>(count), FreshArray<std::uint32_t>(count)};
    workers::runParallelRanges(count, grain, workers, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint32_t index = std::uint32_t(sorted[i]);
            cloud.callerIndex[i] = index;
            cloud.points[i] = points[index];
        }
    });
    return cloud;
}

std::vector<std::uint32_t> mortonOrder(const Vector3D* points, std::size_t count)
{
    const OrderedCloud cloud = mortonOrdered(points, count, 1);
    return std::vector<std::uint32_t>(cloud.callerIndex.data(), cloud.callerIndex.data() + count);
}

std::size_t partCount(std::size_t count)
{
    constexpr std::size_t partPoints = 2048;
    return std::min<std::size_t>(16, std::max<std::size_t>(1, count / partPoints));
}

void placeInLeafOrder(std::size_t begin, const std::vector<std::uint32_t>& leafOrder, const OrderedCloud& spatial,
                      OrderedCloud& cloud)
{
    for (std::size_t i = 0; i < leafOrder.size(); ++i) {
        cloud.callerIndex[begin + i] = spatial.callerIndex[begin + leafOrder[i]];
        cloud.points[begin + i] = spatial.points[begin + leafOrder[i]];
    }
}

} // namespace estimator
