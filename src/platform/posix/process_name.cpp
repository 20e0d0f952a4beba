#include "platform/posix/process_name.h"

#include <sys/prctl.h>

#include <string_view>

namespace qz::platform {

void nameProcessAfter(const char* command) {
  if (command == nullptr) return;
  std::string_view name(command);
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  if (name.empty()) return;
  // The kernel keeps 15 bytes and a terminating zero.
  char shown[16] = {};
  name.copy(shown, sizeof shown - 1);
  ::prctl(PR_SET_NAME, shown, 0, 0, 0);
}

}  // namespace qz::platform
