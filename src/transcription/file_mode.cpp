#include "transcription/file_mode.h"

#include <filesystem>

namespace qz {

void transcribeFile(Output& output, const Locale& locale,
                    const std::shared_ptr<platform::SpeechAnalyzer>& analyzer,
                    const ResultsTask& results, platform::AudioServices& audio,
                    const std::string& path, platform::Interrupts* interrupts) {
  // The handler may run on the watcher's thread after the run is over: it must not keep the
  // analyzer, nor reach one that is gone.
  if (interrupts != nullptr) {
    interrupts->onInterrupt([weak = std::weak_ptr(analyzer)] {
      if (const auto analyzer = weak.lock()) analyzer->endFileEarly();
    });
  }
  output.send(events::ready(locale.identifier));
  const auto file = audio.openForReading(std::filesystem::absolute(path));
  if (const auto end = analyzer->analyzeSequence(*file)) {
    analyzer->finalizeAndFinish(*end);
  } else {
    analyzer->cancelAndFinishNow();
  }
  results.waitForValue();
}

}  // namespace qz
