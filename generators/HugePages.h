#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr std::size_t hugePageBytes = std::size_t(2) << 20;

// The sphere's large arrays are written once, front to back, right after they
// are allocated. With 4 KiB pages their page faults cost more than the writes
// (about 1 GB/s of fresh memory here, 6 GB/s with 2 MiB pages); asking for
// huge pages on the whole 2 MiB pages inside a block is only a hint, which
// changes nothing else.
inline void adviseHugePages(const void* data, std::size_t bytes)
{
    constexpr std::uintptr_t hugePage = hugePageBytes;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(hugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// How many values of size bytes to allocate for count of them, so that the
// huge page holding the last of them lies wholly inside the block and can be
// advised: a heap block rarely ends on a huge page, and its last part would
// otherwise fault in 4 KiB at a time. The values beyond count are never
// written; only the rest of that last huge page is ever backed.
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
