#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

// How the estimator shares work among threads. Internal to the Core library.
namespace neighbourhood {

// Threads for work over that many points: threads, or every core for 0, but
// one per few thousand points at most, as below that a thread costs more than it saves.
inline unsigned int threadCount(unsigned int threads, std::size_t work)
{
    const unsigned int all = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
    const std::size_t useful = std::max<std::size_t>(1, work / 4096);
    return unsigned(std::min<std::size_t>(all, useful));
}

// Runs work(0) .. work(items - 1) on up to workers threads, the calling one included.
template <typename Work>
void runParallel(std::size_t items, unsigned int workers, Work&& work)
{
    workers = unsigned(std::min<std::size_t>(std::max(1u, workers), std::max<std::size_t>(1, items)));
    auto range = [&](unsigned int t) {
        for (std::size_t i = items * t / workers; i < items * (t + 1) / workers; ++i)
            work(i);
    };
    std::vector<std::thread> pool;
    pool.reserve(workers - 1);
    for (unsigned int t = 1; t < workers; ++t)
        pool.emplace_back(range, t);
    range(0);
    for (std::thread& worker : pool)
        worker.join();
}

} // namespace neighbourhood
