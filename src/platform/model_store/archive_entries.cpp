#include "platform/model_store/archive_entries.h"

#include <archive_entry.h>

#include "base/paths.h"

namespace qz::platform {

std::optional<std::string> entryRefusal(const char* name, const char* symlink, const char* hardlink,
                                        unsigned type) {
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
