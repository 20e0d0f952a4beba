#pragma once
#include <memory>

#include "output/output.h"

namespace qz {

// A last resort for libraries that end the process themselves: PocketSphinx calls exit() on
// some damaged models. Once installed, an exit() that comes before the process's last event
// writes {"type":"error","code":"failed"} through `output` and ends the process at once with
// status 1. The process's own end (std::_Exit after the last event) never runs it. When
// several threads call exit() at once, the first decides: one line at most, one status.
// Install once, from main; `output` must live until the process ends.
void installExitGuard(const std::shared_ptr<Output>& output);

// What a second interrupt signal does: ends the process at once with status 128 + `signal`
// and no further line, unless the process's last event was written already (then its own
// end, which follows at once, keeps its status, and this returns). Thread-safe.
void endAtSecondSignal(Output& output, int signal);

}  // namespace qz
