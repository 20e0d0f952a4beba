#pragma once
// The machine's and the process's memory, as Linux reports it in /proc.
#include <cstdint>
#include <optional>

namespace qz::platform {

// Bytes that new work can use without swapping (MemAvailable), or std::nullopt when the
// kernel does not say.
std::optional<std::uint64_t> availableMemory();
// Bytes of this process's memory that are resident, or std::nullopt.
std::optional<std::uint64_t> residentMemory();

}  // namespace qz::platform
