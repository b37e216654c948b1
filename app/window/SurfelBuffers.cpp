/*
 * Cuts a number of records into consecutive runs that each fit a byte limit, the last run taking
 * what is left.
 */
#include "SurfelBuffers.h"

#include <algorithm>
#include <limits>

std::vector<SurfelRange> splitIntoBuffers(std::size_t count, std::size_t recordBytes, std::size_t maxBufferBytes)
{
    constexpr auto intMax = std::size_t(std::numeric_limits<int>::max());
    const std::size_t bytes = std::min(maxBufferBytes, intMax);
    // With records of 24 bytes and a limit of 100, 4 fit, so 10 records give runs of 4, 4 and 2.
    const std::size_t perBuffer = std::max<std::size_t>(1, std::min(bytes / std::max<std::size_t>(recordBytes, 1), intMax));
    std::vector<SurfelRange> ranges;
    ranges.reserve(count / perBuffer + 1);
    for (std::size_t first = 0; first < count; first += perBuffer)
        ranges.push_back({first, std::min(perBuffer, count - first)});
    return ranges;
}
