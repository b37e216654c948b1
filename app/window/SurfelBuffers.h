#pragma once

#include <cstddef>
#include <vector>

// A run of an object's surfels that one GPU buffer holds.
struct SurfelRange
{
    std::size_t first = 0;
    std::size_t count = 0;
    bool operator==(const SurfelRange&) const = default;
};

// Bytes of surfels one GPU buffer of the view takes at most: small enough for
// every driver (a buffer's size and a draw's count are ints in OpenGL and in
// Qt's wrappers) and for one upload to fit between two events.
inline constexpr std::size_t surfelBufferBytes = std::size_t(32) << 20;

// Splits count records of recordBytes each into consecutive runs of at most
// maxBufferBytes (and at most INT_MAX records or bytes), in order, covering
// every record once; at least one record a run. Empty for no records.
std::vector<SurfelRange> splitIntoBuffers(std::size_t count, std::size_t recordBytes,
                                          std::size_t maxBufferBytes = surfelBufferBytes);
