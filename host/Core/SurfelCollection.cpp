#include "SurfelCollection.h"

#include "HostCallRecorder.h"

#include <sys/mman.h>

#include <cstdint>

const int SurfelInterface::BaseSurfel_PropertyDescriptor = SurfelInterface::Position | SurfelInterface::Normal;

void SurfelCollection::setPropertyDescriptor(int newDescriptor, bool resetSurfels)
{
    GENESOR_RECORD_HOST_CALL("setPropertyDescriptor(%d, %s)", newDescriptor, resetSurfels ? "true" : "false");
    // Every surfel stores the full record, so a new layout changes no data.
    descriptor = newDescriptor;
}

namespace {
// A large model's storage is written once, front to back, right after it is
// reserved: with 4 KiB pages the page faults cost more than the writes. Asking
// for huge pages on the aligned interior of the block cuts them 512-fold; it
// is only a hint, and changes nothing else.
void adviseHugePages(const void* data, std::size_t bytes)
{
    constexpr std::uintptr_t hugePage = 2u << 20;
    if (bytes < 2 * hugePage)
        return;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(hugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
} // namespace

void SurfelCollection::reserve(int count)
{
    GENESOR_RECORD_HOST_CALL("reserve(%d)", count);
    if (count <= 0 || std::size_t(count) <= records.capacity())
        return;
    records.reserve(std::size_t(count));
    adviseHugePages(records.data() + records.size(), (records.capacity() - records.size()) * sizeof(SurfelRecord));
}

void SurfelCollection::recordAddSurfel(bool emitSignal)
{
    genesor_detail::recordHostCall("addSurfel(%s)", emitSignal ? "true" : "false");
}

SurfelInterface* SurfelCollection::getFirstSurfel()
{
    GENESOR_RECORD_HOST_CALL("getFirstSurfel()");
    cursor.collection = this;
    cursor.index = 0;
    return records.empty() ? nullptr : &cursor;
}

SurfelInterface* SurfelCollection::getNextSurfel()
{
    GENESOR_RECORD_HOST_CALL("getNextSurfel()");
    if (cursor.collection != this || cursor.index + 1 >= int(records.size())) {
        cursor.index = int(records.size());
        return nullptr;
    }
    ++cursor.index;
    return &cursor;
}
