#pragma once

#include "HugePageAdvice.h"

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

// Large arrays that the host fills once, front to back or all at once: with
// small pages their page faults cost more than the writes (docs/performance.md).
namespace memory {

// Faults in the pages of [data, data + bytes) ready for writing, on up to
// workers threads, without writing to them (MADV_POPULATE_WRITE), once the
// memory being given back in the background is free; does nothing where the
// kernel lacks it. Worth it only for a range that worthPopulating admits.
void populateOnWorkers(void* data, std::size_t bytes, unsigned int workers);

// Whether populateOnWorkers is worth calling for a range of this many bytes:
// below half a MiB, 128 fresh pages, the threads cost more than the faults.
bool worthPopulating(std::size_t bytes);

// An array of count values that is never filled with zeros: each page is
// first touched by the thread that writes it, the host's workers for the
// estimator's arrays, and a large array asks for huge pages.
template <typename T>
class FreshArray
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>);

public:
    FreshArray() = default;
    explicit FreshArray(std::size_t count) : values(new T[count]), count(count)
    {
        adviseHugePages(values.get(), count * sizeof(T));
    }
    // A moved-from array is empty, with no values and a count of 0.
    FreshArray(FreshArray&& other) noexcept : values(std::move(other.values)), count(std::exchange(other.count, 0)) {}
    FreshArray& operator=(FreshArray&& other) noexcept
    {
        values = std::move(other.values);
        count = std::exchange(other.count, 0);
        return *this;
    }

    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    T* data() { return values.get(); }
    const T* data() const { return values.get(); }
    T& operator[](std::size_t i) { return values[i]; }
    const T& operator[](std::size_t i) const { return values[i]; }

private:
    std::unique_ptr<T[]> values;
    std::size_t count = 0;
};

} // namespace memory
