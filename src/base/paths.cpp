/*
 * Walks the joined path, counting depth without touching the file system: base "a" with "../b"
 * stays inside, "../../b" reaches -1 and fails.
 */
#include "base/paths.h"

namespace qz {

bool staysInside(const std::filesystem::path& base, const std::filesystem::path& path) {
  if (path.empty() || path.is_absolute() || path.has_root_name()) return false;
  int depth = 0;
  for (const auto& part : base / path) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return true;
}

}  // namespace qz
