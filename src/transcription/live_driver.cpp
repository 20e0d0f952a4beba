#include "transcription/live_driver.h"

#include <optional>

#include "capture/capture_tap.h"
#include "entry/speech_failure.h"
#include "transcription/live_signals.h"

namespace qz {
namespace {

constexpr std::uint32_t tapBufferFrames = 4096;

using AnalyzerTask = Task<std::optional<platform::MediaTime>>;

// Ends the analysis without finalising: nothing more is delivered.
void abandon(platform::SpeechAnalyzer& analyzer, const AnalyzerTask& analyzerTask,
             const ResultsTask& results) {
  analyzerTask.cancel();
  results.cancel();
  analyzer.cancelAndFinishNow();
}

// After a stop: the analyzer's end, its finalisation, the last results.
void finish(platform::SpeechAnalyzer& analyzer, const AnalyzerTask& analyzerTask,
            const ResultsTask& results, const platform::Platform& platform) {
  try {
    if (const auto end = analyzerTask.waitForValue()) {
      analyzer.finalizeAndFinish(*end);
    } else {
      analyzer.cancelAndFinishNow();
    }
    results.waitForValue();
  } catch (...) {
    platform::note(platform, "finishing failed: " + reasonOf(std::current_exception()));
    abandon(analyzer, analyzerTask, results);
    throw SpeechFailure::failed;
  }
}

}  // namespace

void transcribeLive(const std::shared_ptr<Output>& output, const Locale& locale,
                    platform::SpeechTranscriber& transcriber,
                    const std::shared_ptr<platform::SpeechAnalyzer>& analyzer,
                    const ResultsTask& results, const platform::Platform& platform) {
  const std::unique_ptr<platform::AudioEngine> engine = platform.audio.makeEngine();
  const platform::AudioFormat inputFormat = engine->inputFormat();
  if (!(inputFormat.sampleRate > 0) || inputFormat.channelCount == 0) {
    platform::note(platform, "no capture device: no sound server, no default source, or no format");
    throw SpeechFailure::noMic;
  }
  platform::note(platform, "capture: " + std::to_string(inputFormat.sampleRate) + " Hz, " +
                               std::to_string(inputFormat.channelCount) + " channels");

  const auto analyzerFormat = platform.speech.bestAvailableAudioFormat(transcriber);
  if (!analyzerFormat) throw SpeechFailure::failed;
  std::unique_ptr<platform::AudioConverter> converter =
      platform.audio.makeConverter(inputFormat, *analyzerFormat);
  if (!converter) throw SpeechFailure::failed;

  const auto inputStream = std::make_shared<platform::AnalyzerInputStream>();
  const AnalyzerTask analyzerTask =
      AnalyzerTask::start("qz.speech.analyze", [analyzer, inputStream](std::stop_token stop) {
        return analyzer->analyzeSequence(*inputStream, stop);
      });

  const auto levelQueue = std::make_shared<SerialQueue>("qz.speech.level");
  const auto tap = std::make_shared<CaptureTap>(output, inputFormat, *analyzerFormat,
                                                std::move(converter), inputStream, levelQueue);
  engine->installTap(tapBufferFrames, inputFormat, [tap](const platform::PcmBuffer& buffer) {
    tap->handleCapturedBuffer(buffer);
  });
  const auto signals = std::make_shared<SignalStream>();
  // SIGINT or SIGTERM is the host's "stop"; one that came before this point stops the run as
  // soon as it is ready.
  if (platform.interrupts != nullptr)
    platform.interrupts->onInterrupt([signals] { signals->send(LiveSignal::stop); });
  try {
    engine->start([signals] { signals->send(LiveSignal::deviceLost); });
  } catch (...) {
    platform::note(platform, "capture did not start: " + reasonOf(std::current_exception()));
    engine->removeTap();
    inputStream->close();
    abandon(*analyzer, analyzerTask, results);
    throw SpeechFailure::noMic;
  }

  output->send(events::ready(locale.identifier));

  const auto reader = Task<void>::start(
      "qz.speech.control",
      [signals, fd = platform.controlInput](std::stop_token) { readControlInput(fd, *signals); });
  Task<void>::start("qz.speech.watch", [analyzerTask, signals](std::stop_token) {
    watchTask(analyzerTask, *signals);
  });
  Task<void>::start("qz.speech.watch",
                    [results, signals](std::stop_token) { watchTask(results, *signals); });
  const std::optional<LiveSignal> signal = signals->next();

  signals->close();
  engine->removeTap();
  engine->stop();
  inputStream->close();

  switch (signal.value_or(LiveSignal::failed)) {
    case LiveSignal::stop:
      platform::note(platform, "stopping");
      finish(*analyzer, analyzerTask, results, platform);
      return;
    case LiveSignal::deviceLost:
      platform::note(platform, "the sound server or the capture stream went away");
      // What was captured before the loss is still the host's: finalise it, then report.
      reader.cancel();
      finish(*analyzer, analyzerTask, results, platform);
      throw SpeechFailure::noMic;
    case LiveSignal::failed:
      platform::note(platform, "the analysis or the results ended while capturing");
      reader.cancel();
      abandon(*analyzer, analyzerTask, results);
      if (platform.log.enabled()) {
        // Cancelled, the analysis ends at once; one that failed says why.
        try {
          analyzerTask.waitForValue();
        } catch (...) {
          platform::note(platform, "the analysis: " + reasonOf(std::current_exception()));
        }
      }
      throw SpeechFailure::failed;
  }
  throw SpeechFailure::failed;
}

}  // namespace qz
