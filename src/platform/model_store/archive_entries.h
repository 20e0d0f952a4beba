#pragma once
// What an archive may hold to be unpacked as a model: the checks made on every entry before
// anything of it is written.
#include <filesystem>
#include <optional>
#include <string>

namespace qz::platform {

// Why an entry may not be unpacked, or std::nullopt when it may. `name` is its path in the
// archive, `symlink` and `hardlink` its link targets (nullptr when it is no such link) and
// `type` its file type (libarchive's AE_IF* values). Refused: names that leave the target,
// links that resolve outside it, and anything but files, directories and symbolic links.
std::optional<std::string> entryRefusal(const char* name, const char* symlink, const char* hardlink,
                                        unsigned type);

}  // namespace qz::platform
