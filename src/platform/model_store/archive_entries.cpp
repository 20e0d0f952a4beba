#include "platform/model_store/archive_entries.h"

#include <archive_entry.h>

namespace qz::platform {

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

std::optional<std::string> entryRefusal(const char* name, const char* symlink,
                                        const char* hardlink, unsigned type) {
  if (name == nullptr || !staysInside({}, name)) return "entry outside the model";
  const std::filesystem::path relative(name);
  // A symbolic link resolves from its own directory, a hard link from the archive's root.
  if (symlink != nullptr && !staysInside(relative.parent_path(), symlink))
    return "link outside the model";
  if (hardlink != nullptr && !staysInside({}, hardlink)) return "link outside the model";
  if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) return "unexpected entry type";
  return std::nullopt;
}

}  // namespace qz::platform
