#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The sphere's large arrays are written once, front to back, right after they
// are allocated. With 4 KiB pages their page faults cost more than the writes
// (about 1 GB/s of fresh memory here, 6 GB/s with 2 MiB pages); asking for
// huge pages on the whole 2 MiB pages inside a block is only a hint, which
// changes nothing else.
inline void adviseHugePages(const void* data, std::size_t bytes)
{
    constexpr std::uintptr_t hugePage = std::uintptr_t(2) << 20;
    if (bytes < 2 * hugePage)
        return;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(hugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Makes room for count values in an empty vector, on huge pages where it is large.
template <typename T>
void reserveOnHugePages(std::vector<T>& values, std::size_t count)
{
    values.reserve(count);
    adviseHugePages(values.data(), values.capacity() * sizeof(T));
}
