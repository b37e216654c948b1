#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// How much memory a new model may take, and the decision to refuse one that
// would not fit: refusing up front keeps the scene intact, where running out
// half-way would take the whole program down.

// Bytes the process can still allocate: the system's available memory,
// bounded by the control group's limit and the address-space limit.
std::uint64_t availableMemoryBytes();

// Replaces the machine's figure with a fixed budget; nullopt restores it.
void setMemoryBudgetForTesting(std::optional<std::uint64_t> bytes);

// The part of availableBytes that new data may take: a tenth stays free for
// the window, the view and the file that may be written next.
std::uint64_t usableMemory(std::uint64_t availableBytes);

// The refusal message when requiredBytes do not fit into availableBytes, or
// an empty string when they do: they fit when they are within usableMemory.
QString memoryRefusal(const QString& model, std::uint64_t requiredBytes, std::uint64_t availableBytes);
