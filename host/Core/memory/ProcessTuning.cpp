#include "memory/ProcessTuning.h"

#include <malloc.h>

namespace memory {

// glibc's default trim threshold, kept from rising as large blocks are freed;
// fixing it fixes the mapping threshold too, so blocks up to 32 MiB come from
// the heap and reuse the last step's pages (docs/performance.md).
void tuneProcessAllocator()
{
#ifdef __GLIBC__
    mallopt(M_TRIM_THRESHOLD, 128 << 10);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

void giveFreeMemoryBack()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace memory
