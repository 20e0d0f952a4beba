#pragma once
// The owners of libarchive handles: a std::unique_ptr with one of these
// deleters. A pointer that its library still owns is never put in one of these.
#include <memory>

#include <archive.h>

namespace qz::platform {

struct ArchiveReadDeleter {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
struct ArchiveWriteDeleter {
  void operator()(archive* writer) const { archive_write_free(writer); }
};

using ArchiveReadPtr = std::unique_ptr<archive, ArchiveReadDeleter>;
using ArchiveWritePtr = std::unique_ptr<archive, ArchiveWriteDeleter>;

}  // namespace qz::platform
