#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

// Loops over every surfel of a large scene (bounds, picking) are bound by
// memory, which one thread does not saturate: they run in a few equal runs,
// one per thread, the calling thread taking the first. Small counts stay on
// the calling thread. Each run writes only its own result.

// How many runs forEachRun splits count items into.
inline std::size_t runCount(std::size_t count)
{
    constexpr std::size_t itemsPerRun = std::size_t(1) << 20;
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    return std::clamp<std::size_t>(count / itemsPerRun, 1, threads);
}

// Calls work(run, begin, end) for each of runCount(count) runs in order of
// the items, and returns when all are done.
template <typename Work>
void forEachRun(std::size_t count, Work&& work)
{
    const std::size_t runs = runCount(count);
    std::vector<std::jthread> others;
    others.reserve(runs - 1);
    for (std::size_t run = 1; run < runs; ++run)
        others.emplace_back([&work, run, runs, count] { work(run, run * count / runs, (run + 1) * count / runs); });
    work(std::size_t(0), std::size_t(0), count / runs);
}
