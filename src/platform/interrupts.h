#pragma once
// The user's or the host's request to end a run early: SIGINT, SIGTERM or SIGHUP.
#include <functional>

namespace qz::platform {

class Interrupts {
 public:
  virtual ~Interrupts() = default;
  // `handler` runs once, on a thread of the service's, at the first interrupt; at once (on
  // that thread) when one came before it was set. Replaces a handler set earlier that has not
  // run. Thread-safe.
  virtual void onInterrupt(std::function<void()> handler) = 0;
};

}  // namespace qz::platform
