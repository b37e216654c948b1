#include "SurfelInterface.h"

#include "HostCallRecorder.h"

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
    if (count > 0)
        records.reserve(std::size_t(count));
}

SurfelInterface* SurfelCollection::addSurfel(bool emitSignal)
{
    GENESOR_RECORD_HOST_CALL("addSurfel(%s)", emitSignal ? "true" : "false");
    added.collection = this;
    added.index = int(records.size());
    records.push_back(SurfelRecord{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    return &added;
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
