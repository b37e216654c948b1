#pragma once

// How the process's allocator is set for the host's work: large arrays that
// steps allocate, free and allocate again.
namespace memory {

// Keeps freed memory from piling up in the heap and large blocks coming from
// the heap rather than fresh mappings; once, before the first large array.
void tuneProcessAllocator();

// Gives the heap's free memory back to the system.
void giveFreeMemoryBack();

} // namespace memory
