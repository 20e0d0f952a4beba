#include "transcription/file_mode.h"

#include <atomic>
#include <filesystem>

namespace qz {
namespace {

// A file that ends early once interrupted: the analyzer then finishes what it has read.
class InterruptibleFile : public platform::AudioFile {
 public:
  InterruptibleFile(std::unique_ptr<platform::AudioFile> file,
                    std::shared_ptr<std::atomic<bool>> interrupted)
      : file_(std::move(file)), interrupted_(std::move(interrupted)) {}

  std::size_t read(const platform::AudioFormat& format, std::span<std::int16_t> out) override {
    if (*interrupted_) return 0;
    return file_->read(format, out);
  }

 private:
  std::unique_ptr<platform::AudioFile> file_;
  std::shared_ptr<std::atomic<bool>> interrupted_;
};

}  // namespace

void transcribeFile(Output& output, const Locale& locale, platform::SpeechAnalyzer& analyzer,
                    const ResultsTask& results, platform::AudioServices& audio,
                    const std::string& path, platform::Interrupts* interrupts) {
  const auto interrupted = std::make_shared<std::atomic<bool>>(false);
  if (interrupts != nullptr) interrupts->onInterrupt([interrupted] { *interrupted = true; });
  output.send(events::ready(locale.identifier));
  InterruptibleFile file(audio.openForReading(std::filesystem::absolute(path)), interrupted);
  if (const auto end = analyzer.analyzeSequence(file)) {
    analyzer.finalizeAndFinish(*end);
  } else {
    analyzer.cancelAndFinishNow();
  }
  results.waitForValue();
}

}  // namespace qz
