#pragma once

#include <cstddef>
#include <thread>

namespace memory {

// Storage that is reserved large and then written once, front to back (a
// collection's surfels): huge pages, and its page faults taken by the host's
// workers ahead of the caller's writes, so that they find the pages ready.
class StoragePrefault
{
public:
    // Asks for huge pages on fresh room; call it right after the room is reserved.
    static void advise(void* data, std::size_t bytes);
    // Whether a fault-in is worth a thread: a small room faults in as it is written.
    static bool worthIt(std::size_t bytes);

    // Faults in [data, data + bytes) on the workers before returning.
    static void populate(void* data, std::size_t bytes);

    // Starts faulting in [data, data + bytes) in the background; with no
    // thread to spare, does it before returning. Only a hint: it may fail.
    StoragePrefault(void* data, std::size_t bytes);
    // Waits for the fault-in: before the room is freed or moved.
    ~StoragePrefault();
    StoragePrefault(const StoragePrefault&) = delete;
    StoragePrefault& operator=(const StoragePrefault&) = delete;

private:
    std::thread thread;
};

} // namespace memory
