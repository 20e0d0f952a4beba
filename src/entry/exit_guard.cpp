#include "entry/exit_guard.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "entry/speech_failure.h"

namespace qz {
namespace {

// atexit() hands its function no argument: the output has to be found here. Set once by
// main before any thread starts, read only by the exit handlers.
Output* guardedOutput = nullptr;
// The thread whose exit() reached the guard first (0: none yet).
std::atomic<pid_t> exitingThread{0};
// glibc runs each registered function once, whichever thread calls exit(): a second thread
// that calls exit() while the first is still in the guard would find nothing left to run and
// end the process before the first has written its line. Registered this many times, the
// guard meets every exit() of as many threads at once (more than there are decoders).
constexpr int registrations = 80;

void onExit() {
  if (guardedOutput == nullptr) return;
  const pid_t self = ::gettid();
  pid_t first = 0;
  if (!exitingThread.compare_exchange_strong(first, self)) {
    // This thread's exit() meets the guard again: it goes on, as decided the first time.
    if (first == self) return;
    // Another thread's exit() came first: its guard writes the last line and ends the
    // process, or lets the process's own end go on. This thread waits for that end.
    for (;;) ::pause();
  }
  if (guardedOutput->sendLast(events::error(std::string(SpeechFailure::failed.code()))))
    std::_Exit(EXIT_FAILURE);  // other threads still run: no static destructors under them
}

}  // namespace

void installExitGuard(const std::shared_ptr<Output>& output) {
  guardedOutput = output.get();
  for (int n = 0; n < registrations; ++n) std::atexit(onExit);
}

void endAtSecondSignal(Output& output, int signal) {
  if (output.claimLast()) std::_Exit(128 + signal);
}

}  // namespace qz
