#pragma once

#include "CoreExport.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

// The host's view of one piece of long work (a plug-in's slot, a file read or
// written): how far it is, from the host's calls, and whether it should stop.
// The plug-in knows nothing of it; after a stop its host calls do no more work.

class SurfelCollection;

// What the host sees being done. Adding: the object joins the scene and its
// observers take it in.
enum class WorkPhase { Busy, Normals, Surfels, Reading, Writing, Adding };

struct WorkStatus
{
    WorkPhase phase = WorkPhase::Busy;
    std::uint64_t done = 0;
    std::uint64_t total = 0; // 0: nothing to measure, shown as busy
    double elapsedSeconds = 0;
};

// Shows the progress of the work; may call work::cancel().
class CORE_EXPORT WorkObserver
{
public:
    virtual ~WorkObserver();
    // Called from host calls on the working thread: at once for the first
    // report, for each new phase and for a new total within one, else at
    // most every 50 ms; never from inside another call of it.
    virtual void progress(const WorkStatus& status) = 0;
};

// While it lives, host calls report to the observer; it starts with no
// cancel and no failure, and clears both when it ends. One at a time.
class CORE_EXPORT WorkScope
{
public:
    explicit WorkScope(WorkObserver* observer);
    ~WorkScope();
    WorkScope(const WorkScope&) = delete;
    WorkScope& operator=(const WorkScope&) = delete;
};

// Told, on the thread that fills a collection, how far the filling is, so
// that a program can save the first surfels while the rest are being made.
class CORE_EXPORT SurfelFillWatcher
{
public:
    virtual ~SurfelFillWatcher();
    // Room was reserved in an empty collection; nothing is filled yet.
    virtual void reserved(const SurfelCollection& surfels) = 0;
    // The first done surfels are complete: they stay as they are, where
    // they are, until invalidated is called.
    virtual void filled(const SurfelCollection& surfels, std::size_t done) = 0;
    // The surfels may change or move from now on: stop reading them before returning.
    virtual void invalidated(const SurfelCollection& surfels) = 0;
};

namespace work {
// Gives the current work a fill watcher, or none with null; a WorkScope
// begins and ends with none, so a watcher serves the one work it was set for.
CORE_EXPORT void watchFilling(SurfelFillWatcher* watcher);
// The current work's fill watcher, or null.
CORE_EXPORT SurfelFillWatcher* fillWatcher();
// Asks the work to stop: from the next host call on, the host does no work.
CORE_EXPORT void cancel();
CORE_EXPORT bool cancelled();
// Records that the host could not do its part (memory); the work stops as after a cancel.
CORE_EXPORT void fail(const QString& reason);
// Why the host failed, or empty.
CORE_EXPORT QString failure();
// Cancelled or failed: host calls do no work.
CORE_EXPORT bool stopped();
// Tells the observer how far the work is: a new phase or total at once, else at most every 50 ms.
CORE_EXPORT void report(WorkPhase phase, std::uint64_t done, std::uint64_t total);
// The same at once, whenever the last report was: where a cancel made just
// before must still be seen (an object about to join the scene).
CORE_EXPORT void reportNow(WorkPhase phase, std::uint64_t done, std::uint64_t total);
// Ends a stop that no scope will clear (called when the scene discards the object).
CORE_EXPORT void clearStopOutsideScope();
// True while a scope is active.
CORE_EXPORT bool active();
// Host work without progress of its own (an estimator's set-up): with an
// observer, job runs on a thread of its own while this one reports phase, so
// the display stays alive; else it runs here. Its exception is rethrown here.
CORE_EXPORT void runReporting(WorkPhase phase, const std::function<void()>& job);
// The surfel count at which the inline surfel calls of the collection being
// filled check next: a cancel or failure sets it to zero, so that the very
// next call checks.
CORE_EXPORT void watchCheckpoint(std::size_t* checkAt);
CORE_EXPORT void forgetCheckpoint(std::size_t* checkAt);
// Makes the next inline surfel call of the collection being filled check.
CORE_EXPORT void checkAtNextSurfel();
} // namespace work

namespace genesor::detail {
// The clock of the work's reports and elapsed times, so that tests can step
// time by hand; null restores the steady clock.
using WorkClock = std::chrono::steady_clock::time_point (*)();
CORE_EXPORT void setWorkClock(WorkClock clock);
} // namespace genesor::detail
