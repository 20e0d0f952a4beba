#pragma once
#include <memory>

#include "base/log.h"
#include "output/output.h"

namespace qz {

// A last resort for libraries that end the process themselves: PocketSphinx calls exit() on
// some damaged models. Once installed, an exit() that comes before the process's last event
// writes {"type":"error","code":"failed"} through `output` and ends the process at once with
// status 1. The process's own end (std::_Exit after the last event) never runs it. When
// several threads call exit() at once, the first decides: one line at most, one status. The
// guard neither allocates nor throws (memory may have run out), and its end is logged to
// `log`. Install once, from main; `output` and `log` must live until the process ends.
void installExitGuard(const std::shared_ptr<Output>& output, Log& log);

// What a second interrupt signal does: ends the process at once with status 128 + `signal`
// and no further line, unless the process's last event was written whole already (then its
// own end, which follows at once, keeps its status, and this returns). Never waits for a
// line being written, so a host that stops reading cannot hold the process. Thread-safe.
void endAtSecondSignal(Output& output, int signal);

}  // namespace qz
