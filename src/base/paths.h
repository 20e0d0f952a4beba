#pragma once
// Whether a relative path taken from outside data stays inside the directory it is meant for.
#include <filesystem>

namespace qz {

// True when `path`, taken relative to `base` (a relative directory inside the target),
// stays inside the target: not empty, not absolute, never climbing above it with "..".
bool staysInside(const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace qz
