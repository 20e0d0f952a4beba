#include "transcription/live_driver.h"

#include <optional>
#include <utility>

#include "capture/capture_tap.h"
#include "transcription/live_signals.h"
#include "transcription/speech_failure.h"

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

// What a live run has set up: the capture, its tap and the analysis it feeds.
struct LiveCapture {
  std::unique_ptr<platform::AudioEngine> engine;
  std::shared_ptr<platform::AnalyzerInputStream> inputStream;
  AnalyzerTask analyzerTask;
  std::shared_ptr<CaptureTap> tap;
  std::shared_ptr<SerialQueue> levelQueue;
  std::shared_ptr<SignalStream> signals;
};

// Sets capture up and starts it. Throws SpeechFailure::noMic when the device has no usable
// format or capture cannot start (the analysis abandoned), SpeechFailure::failed when the
// analyzer's format cannot be converted to.
LiveCapture startCapture(const std::shared_ptr<Output>& output,
                         platform::SpeechTranscriber& transcriber,
                         const std::shared_ptr<platform::SpeechAnalyzer>& analyzer,
                         const ResultsTask& results, const platform::Platform& platform) {
  std::unique_ptr<platform::AudioEngine> engine = platform.audio.makeEngine();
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
  // SIGINT, SIGTERM or SIGHUP is the host's "stop"; one that came before this point stops the run
  // as soon as it is ready.
  if (platform.interrupts != nullptr)
    platform.interrupts->onInterrupt([signals] { signals->send(LiveSignal::stop); });
  try {
    engine->start([signals] { signals->send(LiveSignal::deviceLost); });
  } catch (...) {
    platform::note(platform, "capture did not start: " + reasonOf(std::current_exception()));
    engine->removeTap();
    levelQueue->drain();
    inputStream->close();
    abandon(*analyzer, analyzerTask, results);
    throw SpeechFailure::noMic;
  }
  return LiveCapture{std::move(engine), inputStream, analyzerTask, tap, levelQueue, signals};
}

// Waits for the first of "stop" (or the end of the control input, or an interrupt), a lost
// device and a failed analysis or results task. The reader of the control input is left to
// the process's end: it may wait on standard input for ever, and it sends nothing once the
// signals are closed.
LiveSignal waitForSignal(const LiveCapture& capture, const ResultsTask& results,
                         const platform::Platform& platform) {
  const auto signals = capture.signals;
  Task<void>::start("qz.speech.control", [signals, fd = platform.controlInput](std::stop_token) {
    readControlInput(fd, *signals);
  });
  Task<void>::start("qz.speech.watch", [task = capture.analyzerTask, signals](std::stop_token) {
    watchTask(task, *signals);
  });
  Task<void>::start("qz.speech.watch",
                    [results, signals](std::stop_token) { watchTask(results, *signals); });
  return signals->next().value_or(LiveSignal::failed);
}

// Tears capture down and ends the analysis as `signal` asks: see transcribeLive.
void finishCapture(LiveCapture& capture, LiveSignal signal, platform::SpeechAnalyzer& analyzer,
                   const ResultsTask& results, const platform::Platform& platform) {
  capture.signals->close();
  capture.engine->removeTap();
  capture.engine->stop();
  // The levels of the audio captured are written now, before anything that ends the run.
  capture.levelQueue->drain();
  capture.inputStream->close();
  platform::note(platform, "capture: " + std::to_string(capture.tap->droppedBuffers()) +
                               " buffers dropped that could not be converted");

  switch (signal) {
    case LiveSignal::stop:
      platform::note(platform, "stopping");
      finish(analyzer, capture.analyzerTask, results, platform);
      return;
    case LiveSignal::deviceLost:
      platform::note(platform, "the sound server or the capture stream went away");
      // What was captured before the loss is still the host's: finalise it, then report.
      finish(analyzer, capture.analyzerTask, results, platform);
      throw SpeechFailure::noMic;
    case LiveSignal::failed:
      platform::note(platform, "the analysis or the results ended while capturing");
      abandon(analyzer, capture.analyzerTask, results);
      // Cancelled, the analysis ends at once; one that failed says why.
      try {
        capture.analyzerTask.waitForValue();
      } catch (...) {
        platform::note(platform, "the analysis: " + reasonOf(std::current_exception()));
      }
      throw SpeechFailure::failed;
  }
  throw SpeechFailure::failed;
}

}  // namespace

void transcribeLive(const std::shared_ptr<Output>& output, const Locale& locale,
                    platform::SpeechTranscriber& transcriber,
                    const std::shared_ptr<platform::SpeechAnalyzer>& analyzer,
                    const ResultsTask& results, const platform::Platform& platform) {
  LiveCapture capture = startCapture(output, transcriber, analyzer, results, platform);
  output->send(events::ready(locale.identifier));
  const LiveSignal signal = waitForSignal(capture, results, platform);
  finishCapture(capture, signal, *analyzer, results, platform);
}

}  // namespace qz
