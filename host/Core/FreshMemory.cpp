#include "FreshMemory.h"

#include "NeighbourThreads.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; older kernels answer EINVAL
#endif

namespace freshmemory {

namespace {
constexpr std::uintptr_t hugePage = std::uintptr_t(2) << 20;
}

void adviseHugePages(const void* data, std::size_t bytes)
{
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(hugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

bool worthPopulating(std::size_t bytes)
{
    // A page the process has not held costs about 2.5 us to fault in here;
    // starting the thread and waking a worker, about 0.1 ms.
    return bytes >= (std::size_t(512) << 10);
}

void populateOnWorkers(void* data, std::size_t bytes, unsigned int workers)
{
    // Memory being given back on a worker is free before new pages come in.
    neighbourhood::waitForBackground();
    // Whole pages inside the range; a page shared with other data is left to fault as usual.
    const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    if (end <= begin)
        return;
    // Slices of whole huge pages, so that no huge page is split between two
    // threads, each faulted in by a call of its own: a call holds the
    // memory-map lock for reading throughout, and a thread that maps memory
    // meanwhile (the caller starting a thread, say) waits for every call
    // under way. One huge page of fresh memory takes about 1.5 ms here.
    const std::uintptr_t aligned = begin & ~(hugePage - 1);
    const std::size_t slices = (end - aligned + hugePage - 1) / hugePage;
    neighbourhood::runParallelRanges(slices, 1, workers, [&](std::size_t first, std::size_t last) {
        for (std::size_t slice = first; slice < last; ++slice) {
            const std::uintptr_t from = std::max(begin, aligned + slice * hugePage);
            const std::uintptr_t to = std::min(end, aligned + (slice + 1) * hugePage);
            if (to > from)
                madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
        }
    });
}

} // namespace freshmemory
