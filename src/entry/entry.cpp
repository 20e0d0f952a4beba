#include "entry/entry.h"

#include <string>

#include "entry/speech_failure.h"
#include "entry/version_gate.h"
#include "platform/concurrency/task.h"

namespace qz {

int enter(const std::shared_ptr<Output>& output, const platform::System& system,
          const RunFunction& run) {
  if (!kernelSupported(system.kernelRelease())) {
    output->sendLast(events::error("unsupported"));
    return 0;
  }
  auto task = platform::Task<void>::start("qz.speech.run",
                                          [output, run](std::stop_token) { run(output); });
  try {
    task.value();
  } catch (const SpeechFailure& failure) {
    output->sendLast(events::error(std::string(failure.code())));
    return 1;
  } catch (...) {
    output->sendLast(events::error(std::string(SpeechFailure::failed.code())));
    return 1;
  }
  output->sendLast(events::ended());
  return 0;
}

}  // namespace qz
