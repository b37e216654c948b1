#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// How the host shares work among threads: as many as the process may really
// use, and never more than it can start. Threads are a help, not a need: the
// work gets done, with the same results, on whatever threads did start, down
// to the calling thread alone. Internal to the Core library.
namespace workers {

// The cores this process may use: those of its affinity mask, bounded by the
// CPU quota of its cgroup; at least 1. Read once, on the first call.
unsigned int usableCores();

// The CPU quota, in whole cores rounded up, of the cgroup that cgroupText (of
// /proc/self/cgroup) names through mountinfoText's mounts: the smallest v2 cpu.max
// or v1 quota over period up to the root; 0 when none is set or found.
unsigned int cgroupCpuLimit(const std::string& cgroupText, const std::string& mountinfoText);

// The cores of an affinity mask of affinityCores, within a CPU quota of
// quotaCores (0: none): the smaller of the two.
inline unsigned int coresWithinQuota(unsigned int affinityCores, unsigned int quotaCores)
{
    return quotaCores ? std::min(affinityCores, quotaCores) : affinityCores;
}

// Threads for work over that many points: threads, or every usable core for
// 0, but one per thousand points at most, as below that waking a worker
// costs more than it saves.
inline unsigned int threadCount(unsigned int threads, std::size_t work)
{
    const unsigned int all = threads ? threads : usableCores();
    const std::size_t useful = std::max<std::size_t>(1, work / 1024);
    return unsigned(std::min<std::size_t>(all, useful));
}

// Runs drain on the calling thread and on up to helpers of the host's
// workers beside it; returns once all have left it. The workers are started
// on first need and kept, so that later work pays no thread start.
void shareWork(unsigned int helpers, const std::function<void()>& drain);

// Work that up to helpers of the host's workers take up (each runs drain) while
// the calling thread goes on with its own; the destructor waits for every
// helper to leave, and none joins after that.
class WorkInBackground
{
public:
    WorkInBackground(unsigned int helpers, std::function<void()> drain);
    ~WorkInBackground();
    WorkInBackground(const WorkInBackground&) = delete;
    WorkInBackground& operator=(const WorkInBackground&) = delete;

private:
    struct Open;
    std::unique_ptr<Open> open;
};

// Starts the workers for every usable core, once per process and in the
// background, so that the first shared work finds them running instead of
// starting them itself; the calling thread starts one worker at most.
void startWorkersEarly();

// Runs job on one of the host's workers, or at once when none can start.
void runInBackground(std::function<void()> job);
// Waits for every job handed to runInBackground.
void waitForBackground();

// Stops the host's idle workers, then lets only the next starts threads
// start, after which starting throws as the system does when it runs out of
// threads; a negative count lifts the limit.
void limitThreadStartsForTesting(int starts);

// Runs work(0) .. work(items - 1) on up to workers threads, the calling one
// included; items go to whichever thread is free. An exception thrown by
// work stops the rest and is rethrown here once every thread has finished.
template <typename Work>
void runParallel(std::size_t items, unsigned int workers, Work&& work)
{
    workers = unsigned(std::min<std::size_t>(std::max(1u, workers), std::max<std::size_t>(1, items)));
    if (workers == 1) {
        for (std::size_t i = 0; i < items; ++i)
            work(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex failureLock;
    const std::function<void()> drain = [&] {
        try {
            for (std::size_t i; !stop.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < items;)
                work(i);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureLock);
            if (!failure)
                failure = std::current_exception();
            stop = true;
        }
    };
    shareWork(workers - 1, drain);
    if (failure)
        std::rethrow_exception(failure);
}

// How many pieces work over count items is cut into for up to workers
// threads: pieces of at least grain items, but no more than four per thread,
// so that a thread slowed down by the rest of the machine holds up little;
// at least one.
inline std::size_t pieceCount(std::size_t count, std::size_t grain, unsigned int workers)
{
    const std::size_t most = 4 * std::size_t(std::max(1u, workers));
    return std::max<std::size_t>(1, std::min(count / std::max<std::size_t>(1, grain), most));
}

// Runs work(begin, end) over [0, count) cut into pieces of at least grain
// items, on up to workers threads.
template <typename Work>
void runParallelRanges(std::size_t count, std::size_t grain, unsigned int workers, Work&& work)
{
    const std::size_t pieces = pieceCount(count, grain, workers);
    runParallel(pieces, workers, [&](std::size_t p) { work(count * p / pieces, count * (p + 1) / pieces); });
}

} // namespace workers
