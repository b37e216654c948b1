#include "memory/StoragePrefault.h"

#include "HugePageAdvice.h"
#include "memory/FreshMemory.h"
#include "workers/WorkerPool.h"

namespace memory {

void StoragePrefault::advise(void* data, std::size_t bytes)
{
    adviseHugePages(data, bytes);
}

void StoragePrefault::populate(void* data, std::size_t bytes)
{
    // Only a hint: if sharing it out fails, the pages fault as they are written.
    try {
        populateOnWorkers(data, bytes, workers::usableCores());
    } catch (...) {
    }
}

bool StoragePrefault::worthIt(std::size_t bytes)
{
    return worthPopulating(bytes);
}

StoragePrefault::StoragePrefault(void* data, std::size_t bytes)
{
    try {
        thread = std::thread([data, bytes] { populate(data, bytes); });
    } catch (...) {
        populate(data, bytes); // no thread: the caller waits for the workers, as it may
    }
}

StoragePrefault::~StoragePrefault()
{
    if (thread.joinable())
        thread.join();
}

} // namespace memory
