/*
 * Opens files by descriptor and reads them at explicit offsets. open() checks the type on the
 * descriptor it has opened, so the file checked is the file read. readBoundedFile() builds on it,
 * using the length collected so far as the next offset.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qz {

std::optional<RegularFile> RegularFile::open(const std::filesystem::path& path, bool followLink) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (followLink ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return std::nullopt;
  // Owns the descriptor before the checks, so that each early return closes it.
  RegularFile file(fd, 0);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  file.size_ = static_cast<std::uint64_t>(info.st_size);
  return file;
}

// The source is left with -1, so its destructor does not close the descriptor that moved here.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::size_t> RegularFile::readAt(void* out, std::size_t count,
                                               std::uint64_t offset) const {
  auto* at = static_cast<char*>(out);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t read = ::pread(fd_, at + done, count - done, static_cast<off_t>(offset + done));
    // A signal interrupted the read before any data came: the same range is tried again.
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return std::nullopt;
    if (read == 0) break;
    done += static_cast<std::size_t>(read);
  }
  return done;
}

std::optional<std::string> readBoundedFile(const std::filesystem::path& path,
                                           std::size_t maxBytes) {
  const auto file = RegularFile::open(path);
  if (!file) return std::nullopt;
  // In pieces, and no further than a piece past the bound: that tells an oversized file
  // without reading all of it.
  std::string content;
  char piece[16384];
  for (;;) {
    const auto count = file->readAt(piece, sizeof piece, content.size());
    // With maxBytes 20000, a huge file is refused at the second full piece (32768 bytes). A file
    // of exactly 20000 passes, and the next read of 0 bytes returns it.
    if (!count || content.size() + *count > maxBytes) return std::nullopt;
    if (*count == 0) return content;
    content.append(piece, *count);
  }
}

}  // namespace qz
