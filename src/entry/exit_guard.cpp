#include "entry/exit_guard.h"

#include <cstdlib>

#include "entry/speech_failure.h"

namespace qz {
namespace {

// atexit() hands its function no argument: the output has to be found here. Set once by
// main before any thread starts, read only by the exit handler.
Output* guardedOutput = nullptr;

void onExit() {
  if (guardedOutput == nullptr) return;
  if (guardedOutput->sendLast(events::error(std::string(SpeechFailure::failed.code()))))
    std::_Exit(EXIT_FAILURE);  // other threads still run: no static destructors under them
}

}  // namespace

void installExitGuard(const std::shared_ptr<Output>& output) {
  guardedOutput = output.get();
  std::atexit(onExit);
}

}  // namespace qz
