/*
 * Turns the way a run ends into one last event and an exit status. The run has its own thread;
 * waitForValue() brings its exception back here, where the handlers choose the code.
 */
#include "entry/entry.h"

#include <string>

#include "base/concurrency/task.h"
#include "entry/version_gate.h"
#include "transcription/speech_failure.h"

namespace qz {

int runToLastEvent(const std::shared_ptr<Output>& output, const platform::System& system,
                   const RunFunction& run, Log& log) {
  const auto note = [&log](const std::string& message) { log.write(message); };
  if (!kernelSupported(system.kernelRelease())) {
    note("kernel " + system.kernelRelease() + " is older than 4.4");
    output->sendLast(events::error("unsupported"));
    // Too old a kernel still exits with 0: the event alone carries the refusal.
    return 0;
  }
  // The body copies output and run because its thread is detached.
  auto task = Task<void>::start("qz.speech.run", [output, run](std::stop_token) { run(output); });
  try {
    task.waitForValue();
  } catch (const SpeechFailure& failure) {
    // SpeechFailure keeps its own code; the handler below reports anything else under the general
    // one, with the reason only in the log.
    note("the run failed: " + std::string(failure.code()));
    output->sendLast(events::error(std::string(failure.code())));
    return 1;
  } catch (...) {
    note("the run failed: " + reasonOf(std::current_exception()));
    output->sendLast(events::error(std::string(SpeechFailure::failed.code())));
    return 1;
  }
  note("the run completed");
  output->sendLast(events::ended());
  return 0;
}

}  // namespace qz
