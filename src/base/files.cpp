#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qz {

std::optional<std::string> readBoundedFile(const std::filesystem::path& path,
                                           std::size_t maxBytes) {
  // Without blocking: a FIFO put in a file's place must not hang the reader on open; it is
  // then refused, like a directory or a device, by the check of what was opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  const struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  std::optional<std::string> content;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    // In pieces, and no further than one byte past the bound: that tells an oversized file
    // without reading all of it.
    content.emplace();
    char piece[16384];
    for (;;) {
      const ssize_t count = ::read(fd, piece, sizeof piece);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 || content->size() + static_cast<std::size_t>(count) > maxBytes) {
        content.reset();
        break;
      }
      if (count == 0) break;
      content->append(piece, static_cast<std::size_t>(count));
    }
  }
  return content;
}

}  // namespace qz
