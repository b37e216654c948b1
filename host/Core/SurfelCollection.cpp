#include "SurfelCollection.h"

#include "CurrentWork.h"
#include "HostCallRecorder.h"
#include "WorkStop.h"
#include "memory/StoragePrefault.h"
#include "memory/SurfelCapacity.h"

#include <algorithm>
#include <cstdint>
#include <new>

const int SurfelInterface::BaseSurfel_PropertyDescriptor = SurfelInterface::Position | SurfelInterface::Normal;

struct SurfelCollection::Prefault final : memory::StoragePrefault
{
    using memory::StoragePrefault::StoragePrefault;
};

void SurfelCollection::invalidate()
{
    prefault.reset(); // waits for the fault-in
    if (SurfelFillWatcher* watcher = work::fillWatcher())
        watcher->invalidated(*this);
}

void SurfelCollection::setPropertyDescriptor(int newDescriptor, bool resetSurfels)
{
    GENESOR_RECORD_HOST_CALL("setPropertyDescriptor(%d, %s)", newDescriptor, resetSurfels ? "true" : "false");
    work::report(WorkPhase::Busy, 0, 0);
    // Every surfel stores the full record, so a new layout changes no data.
    descriptor = newDescriptor;
}

namespace {
QString gibibytes(std::uint64_t bytes)
{
    return QString::number(double(bytes) / double(1u << 30), 'f', 1) + QStringLiteral(" GiB");
}

} // namespace

// Where surfels go once the work has stopped: one record, overwritten by
// every later call, so that the plug-in's calls stay valid and cost nothing.
SurfelInterface* SurfelCollection::discardedSurfel()
{
    static SurfelCollection sink;
    static SurfelInterface handle;
    if (!handle.collection) {
        sink.records.resize(1);
        handle.collection = &sink;
    }
    return &handle;
}

SurfelInterface* SurfelCollection::discardSurfels()
{
    if (records.capacity() > 0) {
        invalidate();
        std::vector<SurfelRecord>().swap(records); // the object will be discarded: release its memory now
    }
    checkAt = 0;
    return discardedSurfel();
}

void SurfelCollection::reserve(int count)
{
    GENESOR_RECORD_HOST_CALL("reserve(%d)", count);
    work::report(WorkPhase::Surfels, 0, std::uint64_t(std::max(count, 0)));
    if (work::stopped())
        return; // nothing is allocated for work that will be discarded
    reserved = std::max(count, 0);
    SurfelRecord* fresh = nullptr;
    std::size_t bytes = 0;
    if (count > 0 && std::size_t(count) > records.capacity()) {
        invalidate();
        try {
            records.reserve(std::size_t(count));
        } catch (const std::bad_alloc&) {
            work::fail(QStringLiteral("the host could not allocate %1 for %2 surfels")
                           .arg(gibibytes(std::uint64_t(count) * sizeof(SurfelRecord)))
                           .arg(count));
            return;
        }
        fresh = records.data() + records.size();
        bytes = (records.capacity() - records.size()) * sizeof(SurfelRecord);
        memory::StoragePrefault::advise(fresh, bytes);
    }
    setNextCheck();
    // The watcher hears of the room before the workers fault it in: it may
    // start a thread, and mapping the thread's stack would wait for every
    // fault-in call under way.
    SurfelFillWatcher* watcher = work::fillWatcher();
    if (watcher && records.empty() && records.capacity() > 0)
        watcher->reserved(*this);
    if (memory::StoragePrefault::worthIt(bytes)) {
        try {
            prefault = std::make_unique<Prefault>(fresh, bytes);
        } catch (...) {
            prefault.reset();
            memory::StoragePrefault::populate(fresh, bytes); // no thread: the caller waits for the workers, as it may
        }
    }
}

SurfelCollection::SurfelCollection() = default;

SurfelCollection::~SurfelCollection()
{
    invalidate();
    work::forgetCheckpoint(&checkAt);
}

void SurfelCollection::setNextCheck()
{
    work::watchCheckpoint(&checkAt);
#ifdef GENESOR_NO_WORK_CHECKS
    // The host without checks, for the benchmark's baseline: only the end of the room and the recorder.
    const std::size_t between = records.capacity() - records.size();
#else
    const std::size_t between = surfelsBetweenWorkChecks;
#endif
    checkAt = genesor::detail::hostCallRecorder
                  ? 0
                  : records.size() + std::min<std::size_t>(records.capacity() - records.size(), between);
}

SurfelInterface* SurfelCollection::addSurfelChecked(bool emitSignal)
{
    if (genesor::detail::hostCallRecorder) [[unlikely]]
        recordAddSurfel(emitSignal);
    // Once stopped, every later call comes here: it must cost next to nothing.
    if (work::detail::stoppedQuickly()) [[unlikely]]
        return discardSurfels();
    // The surfels before this one are complete: the plug-in's handle to the last of them ends now.
    if (SurfelFillWatcher* watcher = work::fillWatcher())
        watcher->filled(*this, records.size());
    work::report(WorkPhase::Surfels, records.size(), std::uint64_t(reserved));
    if (!work::stopped() && records.size() == records.capacity()) {
        // More surfels than reserved: grow here, where a failure can be caught.
        const std::size_t room = memory::grownSurfelCapacity(records.size());
        if (room == 0) {
            work::fail(QStringLiteral("an object holds at most %1 surfels").arg(memory::mostSurfels));
        } else {
            invalidate();
            try {
                records.reserve(room);
            } catch (const std::bad_alloc&) {
                work::fail(QStringLiteral("the host could not allocate %1 for %2 surfels")
                               .arg(gibibytes(std::uint64_t(room) * sizeof(SurfelRecord)))
                               .arg(room));
            }
        }
    }
    if (work::stopped())
        return discardSurfels();
    added.collection = this;
    added.index = int(records.size());
    records.push_back(SurfelRecord{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    setNextCheck();
    return &added;
}

void SurfelCollection::recordAddSurfel(bool emitSignal)
{
    genesor::detail::recordHostCall("addSurfel(%s)", emitSignal ? "true" : "false");
}

SurfelInterface* SurfelCollection::getFirstSurfel()
{
    GENESOR_RECORD_HOST_CALL("getFirstSurfel()");
    invalidate(); // a walk hands out handles through which any surfel may change
    cursor.collection = this;
    cursor.index = 0;
    return records.empty() || work::stopped() ? nullptr : &cursor;
}

SurfelInterface* SurfelCollection::getNextSurfel()
{
    GENESOR_RECORD_HOST_CALL("getNextSurfel()");
    // After a cancel the walk ends at once: what it would feed is discarded.
    if (cursor.collection != this || cursor.index + 1 >= int(records.size()) || work::stopped()) {
        cursor.index = int(records.size());
        return nullptr;
    }
    ++cursor.index;
    return &cursor;
}
