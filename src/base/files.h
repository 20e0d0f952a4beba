#pragma once
// Reading a whole file that comes from outside, within a bound.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace qz {

// The whole content of the regular file at `path` (a link is followed), or std::nullopt when
// it cannot be read, is no regular file (a FIFO, a directory, a device: refused without
// waiting) or holds more than `maxBytes` bytes. Reads little more than maxBytes, however large
// the file is.
std::optional<std::string> readBoundedFile(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace qz
