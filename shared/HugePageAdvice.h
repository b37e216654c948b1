#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

constexpr std::size_t hugePageBytes = std::size_t(2) << 20;

// Large arrays written once right after they are allocated fault in far
// faster on huge pages (docs/performance.md). Asks for huge pages on the whole
// 2 MiB pages inside [data, data + bytes): only a hint, which changes nothing else.
inline void adviseHugePages(const void* data, std::size_t bytes)
{
    constexpr std::uintptr_t hugePage = hugePageBytes;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(hugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
