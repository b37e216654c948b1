#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>

namespace memory {

// The most surfels an object holds: its count is an int.
constexpr std::size_t mostSurfels = std::size_t(std::numeric_limits<int>::max());

// The room a collection of size surfels, all of its room used, grows to for
// one more surfel: twice the size (16 at least) but never past mostSurfels;
// 0 when it holds mostSurfels already and may not grow.
constexpr std::size_t grownSurfelCapacity(std::size_t size)
{
    return size >= mostSurfels ? 0 : std::min(std::max<std::size_t>(size * 2, 16), mostSurfels);
}

} // namespace memory
