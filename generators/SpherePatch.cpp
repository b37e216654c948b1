#include "SpherePatch.h"

#include "HugePages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace {

void (*patchAllocationHook)() = nullptr;

#if !defined(__SANITIZE_ADDRESS__)
// Records carved out of blocks of 16 MiB aligned to their size (a record finds
// its block from its address); a block goes back once its last record is
// deleted, so flattening gives patch memory back as the points take it. A
// split's first child reuses its parent's record. GUI thread only.
class PatchPool
{
public:
    void* allocate()
    {
        Block* block = reuse && reuse->freed ? reuse : current;
        if (!block || (!block->freed && block->cursor + sizeof(SpherePatch) > block->end()))
            block = current = newBlock();
        char* record;
        if (block->freed) {
            record = block->freed;
            std::memcpy(&block->freed, record, sizeof(char*)); // records are only 4-aligned
        } else {
            record = block->cursor;
            block->cursor += sizeof(SpherePatch);
        }
        ++block->live;
        return record;
    }

    std::size_t mappedBytes() const { return blocks * blockBytes; }

    void release(void* pointer)
    {
        char* record = static_cast<char*>(pointer);
        Block* block = blockOf(record);
        std::memcpy(record, &block->freed, sizeof(char*));
        block->freed = record;
        reuse = block;
        if (--block->live == 0)
            unmap(block);
    }

private:
    static constexpr std::size_t blockBytes = std::size_t(16) << 20;

    // The head of each block; its records follow.
    struct Block
    {
        char* cursor;        // the next record never handed out
        char* freed;         // the last deleted record, linked to the one before
        std::size_t live;    // records handed out and not deleted
        char* end() { return reinterpret_cast<char*>(this) + blockBytes; }
    };

    static Block* blockOf(const char* record)
    {
        return reinterpret_cast<Block*>(reinterpret_cast<std::uintptr_t>(record) & ~std::uintptr_t(blockBytes - 1));
    }

    // Maps twice the size and keeps the aligned half; asks for huge pages.
    Block* newBlock()
    {
        void* mapped = mmap(nullptr, 2 * blockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t aligned = (begin + blockBytes - 1) & ~std::uintptr_t(blockBytes - 1);
        if (aligned > begin)
            munmap(mapped, aligned - begin);
        if (const std::size_t tail = begin + 2 * blockBytes - (aligned + blockBytes))
            munmap(reinterpret_cast<void*>(aligned + blockBytes), tail);
        adviseHugePages(reinterpret_cast<void*>(aligned), blockBytes);
        ++blocks;
        auto* block = reinterpret_cast<Block*>(aligned);
        block->cursor = reinterpret_cast<char*>(aligned) + sizeof(Block);
        block->freed = nullptr;
        block->live = 0;
        return block;
    }

    void unmap(Block* block)
    {
        if (block == current)
            current = nullptr;
        if (block == reuse)
            reuse = nullptr;
        munmap(block, blockBytes);
        --blocks;
    }

    Block* current = nullptr; // where records are carved
    Block* reuse = nullptr;   // of the last deleted record
    std::size_t blocks = 0;   // mapped
};

// Constant-initialised and trivially destructible, so that it is there
// before the first patch and after static destruction alike.
constinit PatchPool pool;
static_assert(std::is_trivially_destructible_v<PatchPool>);
#endif

} // namespace

void* SpherePatch::operator new(std::size_t size)
{
    if (patchAllocationHook)
        patchAllocationHook();
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer each record is a block of its own, so that the
    // sanitizer sees a patch that is lost or used after it was deleted.
    return ::operator new(size);
#else
    (void)size;
    return pool.allocate();
#endif
}

void SpherePatch::operator delete(void* patch) noexcept
{
    if (!patch)
        return;
#if defined(__SANITIZE_ADDRESS__)
    ::operator delete(patch);
#else
    pool.release(patch);
#endif
}

std::size_t spherePatchMemoryForTesting()
{
#if defined(__SANITIZE_ADDRESS__)
    return 0;
#else
    return pool.mappedBytes();
#endif
}

void setSpherePatchAllocationHookForTesting(void (*hook)())
{
    patchAllocationHook = hook;
}
