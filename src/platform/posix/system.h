#pragma once
#include "platform/system.h"

namespace qz::platform {

// The process's POSIX locale (LC_ALL, else LC_MESSAGES, else LANG) and uname's release.
class PosixSystem : public System {
 public:
  Locale currentLocale() const override;
  std::string kernelRelease() const override;
};

}  // namespace qz::platform
