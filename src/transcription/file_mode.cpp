#include "transcription/file_mode.h"

#include <filesystem>

namespace qz {

void transcribeFile(Output& output, const platform::Locale& locale,
                    platform::SpeechAnalyzer& analyzer, const ResultsTask& results,
                    platform::AudioServices& audio, const std::string& path) {
  output.send(events::ready(locale.identifier));
  const std::unique_ptr<platform::AudioFile> file =
      audio.openForReading(std::filesystem::absolute(path));
  if (const auto end = analyzer.analyzeSequence(*file)) {
    analyzer.finalizeAndFinish(*end);
  } else {
    analyzer.cancelAndFinishNow();
  }
  results.value();
}

}  // namespace qz
