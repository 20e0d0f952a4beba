#pragma once
// Reading files that come from outside: only regular files, within a bound.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qz {

// A regular file open for reading. Opening never waits (a FIFO put in a file's place must not
// hang the reader) and refuses what is not a regular file: a FIFO, a directory, a device.
// Closed when it goes. Not thread-safe.
class RegularFile {
 public:
  // The file at `path`, or std::nullopt when it cannot be opened or is no regular file. A
  // link is followed unless `followLink` is false, in which case a link is refused.
  static std::optional<RegularFile> open(const std::filesystem::path& path, bool followLink = true);
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&&) = delete;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  // Its size when it was opened (0 for the kernel's files in /proc, which are read to their
  // end all the same).
  std::uint64_t size() const { return size_; }
  // Reads up to `count` bytes at `offset` into `out`: fewer only where the file ends. The
  // count read, or std::nullopt when reading fails.
  std::optional<std::size_t> readAt(void* out, std::size_t count, std::uint64_t offset) const;

 private:
  RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  int fd_;  // owned; -1 once moved from
  std::uint64_t size_;
};

// The whole content of the regular file at `path` (a link is followed), or std::nullopt when
// it cannot be read, is no regular file or holds more than `maxBytes` bytes. Reads little more
// than maxBytes, however large the file is.
std::optional<std::string> readBoundedFile(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace qz
