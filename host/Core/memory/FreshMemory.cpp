#include "memory/FreshMemory.h"

#include "CurrentWork.h"
#include "workers/WorkerPool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; older kernels answer EINVAL
#endif

namespace memory {

namespace {
constexpr std::uintptr_t hugePage = hugePageBytes;
}

bool worthPopulating(std::size_t bytes)
{
    // Starting a thread and waking a worker costs about as much as faulting
    // in this many fresh pages (docs/performance.md).
    return bytes >= (std::size_t(512) << 10);
}

void populateOnWorkers(void* data, std::size_t bytes, unsigned int workers)
{
    // Memory being given back on a worker is free before new pages come in.
    workers::waitForBackground();
    // Whole pages inside the range; a page shared with other data is left to fault as usual.
    const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    if (end <= begin)
        return;
    // One call per huge page, none split between threads: a call holds the
    // memory-map lock throughout, and a thread that maps memory meanwhile
    // (one starting a thread, say) waits for every call under way.
    const std::uintptr_t aligned = begin & ~(hugePage - 1);
    const std::size_t slices = (end - aligned + hugePage - 1) / hugePage;
    workers::runParallelRanges(slices, 1, workers, [&](std::size_t first, std::size_t last) {
        for (std::size_t slice = first; slice < last; ++slice) {
            // Stopped work discards the room: the rest of the hint would only
            // keep the caller waiting for the workers before it can return.
            if (work::stopped())
                return;
            const std::uintptr_t from = std::max(begin, aligned + slice * hugePage);
            const std::uintptr_t to = std::min(end, aligned + (slice + 1) * hugePage);
            if (to > from)
                madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
        }
    });
}

} // namespace memory
