#include "SurfelCollection.h"

#include "FreshMemory.h"
#include "HostCallRecorder.h"
#include "NeighbourThreads.h"

const int SurfelInterface::BaseSurfel_PropertyDescriptor = SurfelInterface::Position | SurfelInterface::Normal;

void SurfelCollection::setPropertyDescriptor(int newDescriptor, bool resetSurfels)
{
    GENESOR_RECORD_HOST_CALL("setPropertyDescriptor(%d, %s)", newDescriptor, resetSurfels ? "true" : "false");
    // Every surfel stores the full record, so a new layout changes no data.
    descriptor = newDescriptor;
}

void SurfelCollection::reserve(int count)
{
    GENESOR_RECORD_HOST_CALL("reserve(%d)", count);
    if (count <= 0 || std::size_t(count) <= records.capacity())
        return;
    records.reserve(std::size_t(count));
    // A large model's storage is written once, front to back, right after it
    // is reserved. Huge pages cut its page faults 512-fold, and the host's
    // workers take them all at once, without writing, so that the caller's
    // writes find every page ready; both only change when pages appear.
    SurfelRecord* fresh = records.data() + records.size();
    const std::size_t bytes = (records.capacity() - records.size()) * sizeof(SurfelRecord);
    freshmemory::adviseHugePages(fresh, bytes);
    freshmemory::populateOnWorkers(fresh, bytes, neighbourhood::usableCores());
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
