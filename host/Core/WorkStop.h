#pragma once

#include <atomic>

// Inside the Core library only: whether the current work is cancelled or has
// failed, as work::stopped() says, in one load. A sweep asks it on each of
// the millions of computeNormal calls that hand out its normals.
namespace work::detail {

// Kept by CurrentWork.cpp beside the cancel and the failure it follows.
extern std::atomic<bool> stopFlag;

inline bool stoppedQuickly()
{
#ifdef GENESOR_NO_WORK_CHECKS
    return false;
#else
    return stopFlag.load(std::memory_order_relaxed);
#endif
}

// Thrown inside the host's own long steps (an estimator's set-up) to leave
// them once the work has stopped; caught at the host's entry point.
struct Stopped
{
};

} // namespace work::detail
