#pragma once

#include "HugePageAdvice.h"

#include <cstddef>
#include <vector>

// How many values of size bytes to allocate for count of them, so that the huge
// page holding the last one lies inside the block and can be advised; the values
// beyond count are never written, so only that page's rest is ever backed.
inline std::size_t countWithWholeLastHugePage(std::size_t count, std::size_t size)
{
    return count * size >= hugePageBytes / 2 ? count + hugePageBytes / size : count;
}

// Makes room for count values in an empty vector, on huge pages where it is
// large, its capacity then reaching past its last huge page (above).
template <typename T>
void reserveOnHugePages(std::vector<T>& values, std::size_t count)
{
    values.reserve(countWithWholeLastHugePage(count, sizeof(T)));
    adviseHugePages(values.data(), values.capacity() * sizeof(T));
}
