#pragma once
#include <functional>
#include <memory>

#include "base/log.h"
#include "output/output.h"
#include "platform/system.h"

namespace qz {

using RunFunction = std::function<void(std::shared_ptr<Output>)>;

// The process's outcome: applies the version gate, calls `run` on a thread of its own and
// waits for it, writes the one final event through `output`, and returns the exit status
// (0 or 1). It does not wait for anything that `run` left running.
// The reason of a failure goes to `log`.
int runToLastEvent(const std::shared_ptr<Output>& output, const platform::System& system,
                   const RunFunction& run, Log& log);

}  // namespace qz
