#pragma once

#include "CoreExport.h"
#include "HostCallRecorder.h"
#include "SurfelInterface.h"
#include "Vector3D.h"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

// Surfels added between two looks at the clock and at a cancel in the
// inline surfel calls: small enough for 50 ms, large enough to cost nothing.
constexpr int surfelsBetweenWorkChecks = 1024;

// The surfels of one object, stored contiguously in the order of addition.
class CORE_EXPORT SurfelCollection
{
public:
    SurfelCollection();
    ~SurfelCollection();
    SurfelCollection(const SurfelCollection&) = delete;
    SurfelCollection& operator=(const SurfelCollection&) = delete;

    // The descriptor says which properties the surfels carry; the flag asks
    // for the existing surfels to be reset to the new layout.
    void setPropertyDescriptor(int descriptor, bool resetSurfels);
    int getPropertyDescriptor() const { return descriptor; }

    // Capacity only: room for count surfels without further allocation.
    void reserve(int count);

    // Appends a surfel with zero position and frame; the handle is valid until
    // the next addSurfel. Inline, as every surfel passes through it: one comparison
    // decides when the checked path (recorder, progress, cancel, growth) runs.
    SurfelInterface* addSurfel(bool emitSignal)
    {
        const std::size_t count = records.size();
        if (count >= checkAt) [[unlikely]]
            return addSurfelChecked(emitSignal);
        added.collection = this;
        added.index = int(count);
        records.emplace_back();
        return &added;
    }

    // Walks the surfels in order; null at the end or when empty.
    SurfelInterface* getFirstSurfel();
    SurfelInterface* getNextSurfel();

    int getNofSurfels() const { return int(records.size()); }
    // The count last reserved.
    int reservedCount() const { return reserved; }

    const SurfelRecord& at(int index) const { return records[std::size_t(index)]; }
    SurfelRecord& at(int index) { return records[std::size_t(index)]; }
    const SurfelRecord* data() const { return records.data(); }
    std::size_t capacity() const { return records.capacity(); }

    // Replaces every surfel at once (file readers).
    void assign(std::vector<SurfelRecord> surfels)
    {
        invalidate();
        records = std::move(surfels);
        checkAt = 0;
    }
    // Hands every surfel over and is left empty (an undo history keeping a
    // deleted object: a large one is moved, not copied).
    std::vector<SurfelRecord> takeAll()
    {
        invalidate();
        checkAt = 0;
        return std::exchange(records, {});
    }

private:
    // Before the surfels may change or move: waits for the prefault of the
    // reserved room and tells the fill watcher.
    void invalidate();
    static void recordAddSurfel(bool emitSignal);
    SurfelInterface* addSurfelChecked(bool emitSignal);
    static SurfelInterface* discardedSurfel();
    // Releases the surfels of work that has stopped and gives the discarded record.
    SurfelInterface* discardSurfels();
    // Sets the count at which the fast path stops: within the reserved room,
    // at most surfelsBetweenWorkChecks on, at once while calls are recorded.
    void setNextCheck();

    std::vector<SurfelRecord> records;
    int reserved = 0;
    std::size_t checkAt = 0;
    SurfelInterface added;
    SurfelInterface cursor;
    int descriptor = SurfelInterface::Position | SurfelInterface::Normal;
    // The host's workers faulting in the reserved room while the caller fills it.
    struct Prefault;
    std::unique_ptr<Prefault> prefault;
};

// SurfelInterface's accessors, which read the collection.
Vector3D SurfelInterface::getPosition() const { return collection->at(index).position; }
Vector3D SurfelInterface::getNormal() const { return collection->at(index).normal; }
Vector3D SurfelInterface::getAxisOne() const { return collection->at(index).axisOne; }
Vector3D SurfelInterface::getAxisTwo() const { return collection->at(index).axisTwo; }
