// The archive entry checks on any name and link: an entry that they let through lands, with
// its link resolved, inside the target directory.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/model_store/archive_entries.h"

namespace {

// Where `path` lands from inside `from` (both relative to the target), resolved lexically;
// false when it climbs above the target.
bool landsInside(const std::filesystem::path& from, const std::filesystem::path& path) {
  const std::string normal = (std::filesystem::path("/target") / from / path).lexically_normal();
  return normal == "/target" || normal.starts_with("/target/");
}

}  // namespace

// Input: the entry's type byte, then NUL-separated name, symbolic link and hard link.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const unsigned types[] = {S_IFREG, S_IFDIR, S_IFLNK, S_IFCHR, S_IFBLK, S_IFIFO, S_IFSOCK};
  const unsigned type = types[data[0] % std::size(types)];
  std::string fields[3];
  int field = 0;
  for (std::size_t i = 1; i < size && field < 3; ++i) {
    if (data[i] == 0) {
      ++field;
    } else {
      fields[field].push_back(static_cast<char>(data[i]));
    }
  }
  const char* symlink = fields[1].empty() ? nullptr : fields[1].c_str();
  const char* hardlink = fields[2].empty() ? nullptr : fields[2].c_str();
  if (qz::platform::entryRefusal(fields[0].c_str(), symlink, hardlink, type)) return 0;
  const std::filesystem::path name(fields[0]);
  if (!landsInside({}, name)) __builtin_trap();
  if (symlink != nullptr && !landsInside(name.parent_path(), symlink)) __builtin_trap();
  if (hardlink != nullptr && !landsInside({}, hardlink)) __builtin_trap();
  return 0;
}
