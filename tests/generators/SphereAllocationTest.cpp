// When an allocation fails part-way, every patch made so far stays reachable
// through the list for the caller to free. Global operator new is replaced to
// fail on demand and count live blocks; patches fail through the pool's hook.

#include "Sphere.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {

long liveBlocks = 0;
long allocationsLeft = -1; // the allocation that fails when it reaches 0; -1: none fails

void failWhenTold()
{
    if (allocationsLeft >= 0 && allocationsLeft-- == 0)
        throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size)
{
    failWhenTold();
    void* block = std::malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    ++liveBlocks;
    return block;
}

void operator delete(void* block) noexcept
{
    if (!block)
        return;
    --liveBlocks;
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    operator delete(block);
}

// Fails the first, second, ... allocation of the steps from the first patch to
// the kept points in turn, until a run gets through.
TEST(SphereAllocation, AFailedAllocationAnywhereLeavesEveryPatchInTheListForTheCaller)
{
    setSpherePatchAllocationHookForTesting(failWhenTold);
    int failures = 0;
    for (long fail = 0;; ++fail) {
        const long before = liveBlocks;
        QList<SpherePatch*> patches;
        allocationsLeft = fail;
        bool threw = false;
        try {
            appendInitialSpherePatches(2, patches);
            subdivideSpherePatches(patches);
            sphereKeptPoints({2, 3, 4}, patches);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        allocationsLeft = -1;
        deleteSpherePatches(patches);
        ASSERT_EQ(liveBlocks, before) << "allocation " << fail << " failed";
        ASSERT_EQ(spherePatchMemoryForTesting(), 0u) << "allocation " << fail << " failed";
        if (!threw)
            break;
        ++failures;
    }
    setSpherePatchAllocationHookForTesting(nullptr);
    EXPECT_GT(failures, 6 + 4 * 6 + 4 * 24); // every patch allocation, and the arrays, failed once
}
