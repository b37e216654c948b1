/*
 * Keeps one process-wide record of the work under way, through which an observer hears of progress
 * and long loops learn that they should stop. A WorkScope resets the record at its start and
 * clears it at its end. In between, cancel and fail mark it, copy the outcome to an atomic flag,
 * and zero the watched checkpoint. Reports pass through tell, which limits their rate and turns an
 * observer's exception into a failure. Only the flag is atomic; the rest of the record has no
 * lock.
 */
#include "CurrentWork.h"

#include "WorkStop.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto reportInterval = std::chrono::milliseconds(50);

struct State
{
    WorkObserver* observer = nullptr;
    // Kept apart from observer, since a scope given a null observer still counts as active.
    bool scoped = false;
    bool cancelled = false;
    QString failure;
    bool reporting = false; // inside the observer: host calls made there do not report again
    bool reportedOnce = false;
    WorkPhase lastPhase = WorkPhase::Busy;
    std::uint64_t lastTotal = 0;
    // Not owned: cancel and fail write through it, so forgetCheckpoint must be called before the
    // count it points to goes away.
    std::size_t* checkAt = nullptr;
    SurfelFillWatcher* fillWatcher = nullptr;
    Clock::time_point started;
    Clock::time_point lastReport;
};

State& state()
{
    static State s;
    return s;
}

genesor::detail::WorkClock workClock = nullptr;

Clock::time_point now()
{
    return workClock ? workClock() : Clock::now();
}

// After any change of the cancel or the failure.
void updateStopFlag(const State& s)
{
    // Relaxed order is enough, as the flag publishes no other data.
    work::detail::stopFlag.store(s.cancelled || !s.failure.isEmpty(), std::memory_order_relaxed);
}

void clearStop(State& s)
{
    s.cancelled = false;
    s.failure.clear();
    updateStopFlag(s);
}

} // namespace

std::atomic<bool> work::detail::stopFlag{false};

void genesor::detail::setWorkClock(WorkClock clock)
{
    workClock = clock;
}

WorkObserver::~WorkObserver() = default;
SurfelFillWatcher::~SurfelFillWatcher() = default;

WorkScope::WorkScope(WorkObserver* observer)
{
    State& s = state();
    s.observer = observer;
    s.scoped = true;
    clearStop(s);
    s.reporting = false;
    // Lets the first report through at once, so the last phase, total and time need no reset.
    s.reportedOnce = false;
    s.fillWatcher = nullptr;
    s.started = now();
}

WorkScope::~WorkScope()
{
    State& s = state();
    s.observer = nullptr;
    s.scoped = false;
    s.fillWatcher = nullptr;
    clearStop(s);
}

namespace work {

void cancel()
{
    state().cancelled = true;
    updateStopFlag(state());
    checkAtNextSurfel();
}

bool cancelled()
{
    return state().cancelled;
}

void fail(const QString& reason)
{
    // The first reason stands until the stop is cleared. It must not be empty, because an empty
    // string means no failure.
    if (state().failure.isEmpty())
        state().failure = reason;
    updateStopFlag(state());
    checkAtNextSurfel();
}

void watchCheckpoint(std::size_t* checkAt)
{
    state().checkAt = checkAt;
}

void checkAtNextSurfel()
{
    if (state().checkAt)
        *state().checkAt = 0;
}

void forgetCheckpoint(std::size_t* checkAt)
{
    // If another checkpoint has been registered since, it stays.
    if (state().checkAt == checkAt)
        state().checkAt = nullptr;
}

void watchFilling(SurfelFillWatcher* watcher)
{
    state().fillWatcher = watcher;
}

SurfelFillWatcher* fillWatcher()
{
    return state().fillWatcher;
}

QString failure()
{
    return state().failure;
}

bool stopped()
{
    return detail::stoppedQuickly();
}

bool active()
{
    return state().scoped;
}

void clearStopOutsideScope()
{
    State& s = state();
    if (!s.scoped)
        clearStop(s);
}

namespace {

void tell(WorkPhase phase, std::uint64_t done, std::uint64_t total, bool atOnce)
{
#ifdef GENESOR_NO_WORK_CHECKS
    return;
#endif
    State& s = state();
    if (!s.observer || s.reporting)
        return;
    const Clock::time_point reportedAt = now();
    // A new phase, or a new count of work in it, is shown at once; else at most every 50 ms.
    if (!atOnce && s.reportedOnce && phase == s.lastPhase && total == s.lastTotal && reportedAt - s.lastReport < reportInterval)
        return;
    s.reportedOnce = true;
    s.lastPhase = phase;
    s.lastTotal = total;
    s.reporting = true;
    const WorkStatus status{phase, done, total, std::chrono::duration<double>(reportedAt - s.started).count()};
    try {
        s.observer->progress(status);
    } catch (...) {
        // Nothing may cross back into the plug-in's code: a broken observer stops the work.
        fail(QStringLiteral("the progress display failed"));
    }
    s.reporting = false;
    // The interval counts from the end of the observer's work, so that a slow
    // repaint cannot take all of the time.
    s.lastReport = now();
}

} // namespace

void report(WorkPhase phase, std::uint64_t done, std::uint64_t total)
{
    tell(phase, done, total, false);
}

void reportNow(WorkPhase phase, std::uint64_t done, std::uint64_t total)
{
    tell(phase, done, total, true);
}

void runReporting(WorkPhase phase, const std::function<void()>& job)
{
    const State& s = state();
    if (!s.observer || s.reporting) {
        job();
        return;
    }
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                job();
            } catch (...) {
                failure = std::current_exception();
            }
            const std::lock_guard<std::mutex> hold(lock);
            done = true;
            finished.notify_one();
        });
    } catch (const std::system_error&) {
        // Only a failed thread start lands here, since the worker catches the job's own
        // exceptions; the job has not run yet.
        job(); // no thread: the display waits, the work does not
        return;
    }
    for (std::unique_lock<std::mutex> hold(lock); !done;) {
        // False means 50 ms passed with the job unfinished. The lock is released while reporting,
        // so a slow observer does not hold up the worker's finish.
        if (!finished.wait_for(hold, reportInterval, [&] { return done; })) {
            hold.unlock();
            report(phase, 0, 0);
            hold.lock();
        }
    }
    // The worker uses this function's locals, so it must end before they do.
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace work
