#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// How much memory a new model may take, and the decision to refuse one that
// would not fit: refusing up front keeps the scene intact, where running out
// half-way would take the whole program down.

// A figure of memory the process can still allocate, and where it comes from.
struct MemoryFigure
{
    std::uint64_t bytes = UINT64_MAX;
    QString source; // for instance "the memory cgroup /ci/job", "free memory (MemAvailable)"
};

// The smallest of what the process can still allocate: the system's available
// memory, what its own memory cgroup (version 1 or 2, found through
// /proc/self/cgroup and /proc/self/mountinfo) leaves, page cache that can be
// reclaimed counted as free, and the address-space limit less what is mapped.
MemoryFigure availableMemory();
// availableMemory().bytes.
std::uint64_t availableMemoryBytes();

// The same figure with every file read below root (a fake /proc and /sys for
// tests) and the given address-space limit (nullopt: none).
MemoryFigure availableMemoryBelow(const QString& root, std::optional<std::uint64_t> addressSpaceLimit);

// Replaces the machine's figure with a fixed budget; nullopt restores it.
void setMemoryBudgetForTesting(std::optional<std::uint64_t> bytes);

// The part of availableBytes that new data may take: a tenth stays free for
// the window, the view and the file that may be written next.
std::uint64_t usableMemory(std::uint64_t availableBytes);

// The refusal message when requiredBytes do not fit into availableBytes, or
// an empty string when they do: they fit when they are within usableMemory.
// The message gives the usable figure that was compared, and its source.
QString memoryRefusal(const QString& model, std::uint64_t requiredBytes, std::uint64_t availableBytes);
