#pragma once
// A private directory for work files, removed with everything in it when its owner goes.
#include <filesystem>
#include <optional>
#include <string>

namespace qz::platform {

// Made by mkdtemp: mode 0700, a name that no one else has. Not thread-safe; what is written
// into it is the owner's.
class TemporaryDirectory {
 public:
  // A new directory in `parent` whose name is `prefix` and six more characters, or
  // std::nullopt (errno set) when none can be made.
  static std::optional<TemporaryDirectory> make(const std::filesystem::path& parent,
                                                const std::string& prefix);
  TemporaryDirectory(TemporaryDirectory&& other) noexcept;
  TemporaryDirectory& operator=(TemporaryDirectory&&) = delete;
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  // Removes the directory and what it holds (links are removed, not followed).
  ~TemporaryDirectory();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TemporaryDirectory(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;  // empty once moved from
};

// Where temporary files go: $TMPDIR when that is an absolute path, else /tmp.
std::filesystem::path temporaryFilesDirectory();

}  // namespace qz::platform
