#pragma once
#include <string_view>

namespace qz {

// The oldest kernel that qz-speech runs on.
struct KernelVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  auto operator<=>(const KernelVersion&) const = default;
};
inline constexpr KernelVersion minimumKernel{4, 4, 0};

// True when `release` (uname's form: "6.1.0-18-amd64", "5.15.90.1-microsoft") names a
// version at or above `minimum`. A release that does not start with a number is refused.
bool kernelSupported(std::string_view release, KernelVersion minimum = minimumKernel);

}  // namespace qz
