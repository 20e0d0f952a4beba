/*
 * Reads up to three dot-separated numbers from the front of a kernel release and compares them
 * with the minimum, major first.
 */
#include "entry/version_gate.h"

#include <charconv>

namespace qz {

bool kernelSupported(std::string_view release, KernelVersion minimum) {
  int parts[3] = {0, 0, 0};
  const char* position = release.data();
  const char* end = release.data() + release.size();
  for (int i = 0; i < 3; ++i) {
    const auto [next, error] = std::from_chars(position, end, parts[i]);
    // A later part that cannot be read stays 0: "6.x" counts as 6.0.0.
    if (error != std::errc{}) {
      if (i == 0) return false;
      break;
    }
    position = next;
    if (position == end || *position != '.') break;
    ++position;
  }
  return KernelVersion{parts[0], parts[1], parts[2]} >= minimum;
}

}  // namespace qz
