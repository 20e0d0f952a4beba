#pragma once
// Reading a whole file that comes from outside, within a bound.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace qz {

// The whole content of the file at `path`, or std::nullopt when it cannot be read or holds
// more than `maxBytes` bytes. Reads at most maxBytes + 1 bytes, however large the file is.
std::optional<std::string> readBoundedFile(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace qz
