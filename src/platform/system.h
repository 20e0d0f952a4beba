#pragma once
#include <string>

#include "base/locale.h"

namespace qz::platform {

// Facts about the running system. Thread-safe.
class System {
 public:
  virtual ~System() = default;
  // The process's current locale (its identifier may name no language at all).
  virtual Locale currentLocale() const = 0;
  // The running kernel's release, as uname reports it ("6.1.0-18-amd64").
  virtual std::string kernelRelease() const = 0;
};

}  // namespace qz::platform
