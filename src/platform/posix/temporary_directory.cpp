/*
 * Ties a uniquely named directory to one owning object, whose destructor deletes it. Moving hands
 * that duty on, and an empty path marks an object that owns nothing.
 */
#include "platform/posix/temporary_directory.h"

#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace qz::platform {

std::filesystem::path temporaryFilesDirectory() {
  const char* set = std::getenv("TMPDIR");
  return set != nullptr && set[0] == '/' ? set : "/tmp";
}

std::optional<TemporaryDirectory> TemporaryDirectory::make(const std::filesystem::path& parent,
                                                           const std::string& prefix) {
  const std::string pattern = (parent / (prefix + "XXXXXX")).string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable, zero-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) return std::nullopt;
  return TemporaryDirectory(std::filesystem::path(name.data()));
}

TemporaryDirectory::TemporaryDirectory(TemporaryDirectory&& other) noexcept
    : path_(std::move(other.path_)) {
  // A moved-from path has no guaranteed value; clearing it keeps the source's destructor from
  // deleting the new owner's directory.
  other.path_.clear();
}

TemporaryDirectory::~TemporaryDirectory() {
  if (path_.empty()) return;
  std::error_code ignored;  // nothing to do about a directory that will not go
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace qz::platform
