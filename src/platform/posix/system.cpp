/*
 * Reads the locale from the environment and the kernel release from uname.
 */
#include "platform/posix/system.h"

#include <cstdlib>

#include <sys/utsname.h>

namespace qz::platform {

Locale PosixSystem::currentLocale() const {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so the next name is tried.
    if (value != nullptr && *value != '\0') return Locale{value};
  }
  return Locale{};
}

std::string PosixSystem::kernelRelease() const {
  utsname names{};
  if (uname(&names) != 0) return {};
  return names.release;
}

}  // namespace qz::platform
