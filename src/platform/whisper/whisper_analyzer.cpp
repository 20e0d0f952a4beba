#include "platform/whisper/whisper_analyzer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "base/concurrency/mutex.h"
#include "base/concurrency/thread_name.h"
#include "platform/posix/memory.h"
#include "platform/recognition/decoder_count.h"
#include "platform/recognition/ordered_results.h"
#include "platform/recognition/recent_samples.h"
#include "platform/recognition/speech_windows.h"
#include "platform/whisper/log_mel.h"
#include "platform/whisper/model_error.h"
#include "platform/whisper/whisper_model.h"
#include "platform/whisper/workers.h"

namespace qz::platform {
namespace {

constexpr std::size_t fileBlockSamples = 4096;
const AudioFormat whisperFormat{static_cast<double>(whisperSampleRate), 1, SampleFormat::Int16};

// A window and its samples, for a decoder.
struct WindowJob {
  std::size_t index = 0;
  SpeechWindow window;
  std::vector<float> samples;
};

// The windows read and not yet taken by a decoder, in order; the reader waits while
// `capacity` of them wait, so that a file of hours holds no more than a few windows' audio
// (a window ready for each decoder, and one more).
class WindowQueue {
 public:
  explicit WindowQueue(std::size_t capacity) : capacity_(capacity) {}

  // False when `stop` came first.
  bool push(WindowJob job, std::stop_token stop) {
    // Made before the lock is taken: it runs at once when the stop came already.
    std::stop_callback wake(stop, [this] {
      MutexLock inner(lock_);
      changed_.notify_all();
    });
    MutexLock guard(lock_);
    while (jobs_.size() >= capacity_ && !stop.stop_requested()) changed_.wait(lock_);
    if (stop.stop_requested()) return false;
    jobs_.push_back(std::move(job));
    changed_.notify_all();
    return true;
  }
  // The next window; std::nullopt once closed and empty.
  std::optional<WindowJob> pop() {
    MutexLock guard(lock_);
    while (jobs_.empty() && !closed_) changed_.wait(lock_);
    if (jobs_.empty()) return std::nullopt;
    WindowJob job = std::move(jobs_.front());
    jobs_.pop_front();
    changed_.notify_all();
    return job;
  }
  void close() {
    MutexLock guard(lock_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  const std::size_t capacity_;
  Mutex lock_;
  std::condition_variable_any changed_;
  std::deque<WindowJob> jobs_ QZ_GUARDED_BY(lock_);
  bool closed_ QZ_GUARDED_BY(lock_) = false;
};

// What a decoder holds beside the shared weights: the encoder's scratch, the decoder's caches
// for five beams and the window's spectrogram, in bytes.
std::uint64_t decoderFootprint(const WhisperDimensions& d) {
  const std::uint64_t positions = d.audioPositions, w = d.width;
  const std::uint64_t encoder =
      windowFrames * (d.melBins + w) * 3 + positions * (6 * w + d.encoderFeedForward);
  const std::uint64_t decoder = d.decoderLayers * (2 * positions * w + 2 * d.textPositions * 5 * w);
  return (encoder + decoder + 5 * d.vocabulary) * sizeof(float);
}

// The first failure of any thread of the analysis.
class FirstFailure {
 public:
  void set(std::exception_ptr error) {
    MutexLock guard(lock_);
    if (!error_) error_ = std::move(error);
  }
  std::exception_ptr get() {
    MutexLock guard(lock_);
    return error_;
  }

 private:
  Mutex lock_;
  std::exception_ptr error_ QZ_GUARDED_BY(lock_);
};

}  // namespace

WhisperAnalyzer::WhisperAnalyzer(std::shared_ptr<WhisperTranscriber> transcriber,
                                 WhisperAnalyzerSettings settings, Log& log)
    : transcriber_(std::move(transcriber)), settings_(std::move(settings)), log_(log) {
  settings_.decoders = std::max(settings_.decoders, 1u);
  settings_.cores = std::max(settings_.cores, 1u);
}

WhisperAnalyzer::~WhisperAnalyzer() = default;

std::shared_ptr<const WhisperModel> WhisperAnalyzer::readModel() {
  if (const auto* refusal = std::get_if<std::string>(&settings_.model)) {
    log_.write("no Whisper model to load: " + *refusal);
    throw ModelError(*refusal);
  }
  const auto& directory = std::get<std::filesystem::path>(settings_.model);
  const auto loadStarted = std::chrono::steady_clock::now();
  std::shared_ptr<const WhisperModel> model;
  try {
    model = WhisperModel::read(directory);
  } catch (const std::exception& error) {
    log_.write(std::string("the Whisper model cannot be read: ") + error.what());
    throw;
  }
  log_.write(
      "Whisper model " + directory.string() + " read in " +
      std::to_string(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStarted).count()) +
      " s");
  return model;
}

std::optional<MediaTime> WhisperAnalyzer::analyzeSequence(AudioFile& file) {
  const std::shared_ptr<const WhisperModel> model = readModel();
  const auto mel = std::make_shared<const LogMel>(model->dimensions().melBins);
  const std::vector<int> prompt =
      transcriptPrompt(*model, settings_.language, settings_.search.timestamps);

  const std::stop_token stop = stop_.get_token();
  FirstFailure failure;
  OrderedResults ordered(
      [this](TranscriptionResult result) { transcriber_->deliver(std::move(result)); });
  WindowQueue queue(std::size_t{1} + settings_.decoders);
  std::vector<std::jthread> decoders;

  // Decodes windows from the queue until it is closed and empty.
  const auto decode = [&](unsigned team) {
    nameThisThread("qz.speech.whisp");
    try {
      Workers workers(team, "qz.speech.whisp");
      WindowTranscriber transcriber(model, mel, settings_.search.beams);
      while (auto job = queue.pop()) {
        const std::size_t index = job->index;
        if (stop.stop_requested()) {
          ordered.finish(index);
          continue;
        }
        std::string shown;  // the text of the latest interim result
        const auto progress = [&](std::span<const int> tokens, double noSpeech) {
          // A window that likely holds no speech shows nothing before its end: the model
          // writes text for noise too, which its final then drops.
          if (noSpeech > settings_.search.noSpeechThreshold) return;
          // Whole words only: the word being written may still grow ("ill-disp" before
          // "ill-disposed").
          std::string text = model->vocabulary().textSoFar(tokens);
          const auto lastSpace = text.find_last_of(' ');
          text.resize(lastSpace == std::string::npos ? 0 : lastSpace);
          const auto begin = text.find_first_not_of(' ');
          text = begin == std::string::npos ? std::string() : text.substr(begin);
          if (text == shown) return;
          shown = text;
          ordered.deliver(index, TranscriptionResult{.text = text, .isFinal = false});
        };
        const double pause = static_cast<double>(job->window.pauseBefore) / whisperSampleRate;
        const auto transcript = transcriber.transcribe(
            workers, job->samples, prompt, settings_.search,
            static_cast<std::uint64_t>(job->window.audio.begin), progress, stop);
        if (!transcript) {
          // Stopped: what was shown stands as the window's final.
          if (!shown.empty())
            ordered.deliver(
                index, TranscriptionResult{.text = shown, .isFinal = true, .pauseBefore = pause});
        } else if (!transcript->noSpeech && !transcript->text.empty()) {
          ordered.deliver(
              index,
              TranscriptionResult{.text = transcript->text, .isFinal = true, .pauseBefore = pause});
        } else if (!shown.empty()) {
          ordered.deliver(index,
                          TranscriptionResult{.text = "", .isFinal = true, .pauseBefore = pause});
        }
        ordered.finish(index);
      }
    } catch (...) {
      failure.set(std::current_exception());
      stop_.request_stop();
      // The windows left are finished undecoded, so that none holds the reader up.
      while (auto job = queue.pop()) ordered.finish(job->index);
    }
  };
  // A file of one window takes one decoder with every core, a longer one a decoder a core (at
  // most as many as the memory holds).
  const auto startDecoders = [&](bool oneWindow) {
    unsigned count = oneWindow ? 1u : settings_.decoders;
    count = decodersThatFit(count, availableMemory(), decoderFootprint(model->dimensions()));
    const unsigned team = std::max(1u, settings_.cores / count);
    log_.write(std::to_string(count) + " Whisper decoder(s) of " + std::to_string(team) +
               " thread(s)");
    for (unsigned i = 0; i < count; ++i) decoders.emplace_back(decode, team);
  };

  std::vector<SpeechWindow> ready;
  std::vector<WindowJob> early;  // windows read before the decoders started
  std::size_t next = 0;
  SpeechWindows windows(longestWindow, fileUtterances,
                        [&](SpeechWindow window) { ready.push_back(std::move(window)); });
  // The audio that the windows to come may need, and a block more.
  RecentSamples recent(windows.mostKept() + static_cast<std::int64_t>(fileBlockSamples));
  const auto pass = [&]() -> bool {
    for (SpeechWindow& window : ready) {
      WindowJob job{next++, std::move(window), {}};
      job.samples.resize(static_cast<std::size_t>(job.window.audio.size()));
      recent.copy(job.window.audio, job.samples);
      if (decoders.empty()) {
        early.push_back(std::move(job));
        if (early.size() >= 2) {
          startDecoders(false);
          for (auto& waiting : early)
            if (!queue.push(std::move(waiting), stop)) return false;
          early.clear();
        }
      } else if (!queue.push(std::move(job), stop)) {
        return false;
      }
    }
    ready.clear();
    recent.forgetBefore(windows.keepFrom());
    return true;
  };

  std::vector<std::int16_t> block(fileBlockSamples);
  std::vector<float> floats(fileBlockSamples);
  try {
    bool reading = true;
    while (reading && !stop.stop_requested() && !failure.get()) {
      const std::size_t count = file.read(whisperFormat, block);
      if (count == 0) break;
      for (std::size_t i = 0; i < count; ++i) floats[i] = static_cast<float>(block[i]) / 32768.0f;
      const std::span<const float> piece(floats.data(), count);
      samples_ += static_cast<std::int64_t>(count);
      recent.append(piece);
      windows.hear(piece);
      reading = pass();
    }
    if (!stop.stop_requested() && !failure.get()) {
      windows.finish();
      pass();
    }
  } catch (...) {
    failure.set(std::current_exception());
    stop_.request_stop();
  }
  if (decoders.empty() && !early.empty()) {
    startDecoders(early.size() == 1);
    for (auto& waiting : early) queue.push(std::move(waiting), {});
  }
  queue.close();
  decoders.clear();  // joins
  if (const auto error = failure.get()) std::rethrow_exception(error);
  if (samples_ == 0) return std::nullopt;
  return MediaTime{samples_, static_cast<std::int32_t>(whisperSampleRate)};
}

std::optional<MediaTime> WhisperAnalyzer::analyzeSequence(AnalyzerInputStream& inputs,
                                                          std::stop_token stop) {
  LiveSettings live = settings_.live;
  live.language = settings_.language;
  live.cores = settings_.cores;
  WhisperLiveDecoder decoder(readModel(), live);
  LiveTranscription transcription(
      decoder, std::move(live),
      [this](TranscriptionResult result) { transcriber_->deliver(std::move(result)); }, log_);
  // Cancelling the analysis stops it too.
  std::stop_callback cancel(stop, [this] { stop_.request_stop(); });
  samples_ = transcription.run(inputs, stop_.get_token());
  if (samples_ == 0) return std::nullopt;
  return MediaTime{samples_, static_cast<std::int32_t>(whisperSampleRate)};
}

void WhisperAnalyzer::finalizeAndFinish(MediaTime) {
  // Every window read was decoded before the analysis returned.
  transcriber_->endResults();
}

void WhisperAnalyzer::cancelAndFinishNow() {
  stop_.request_stop();
  transcriber_->endResults();
}

void WhisperAnalyzer::endFileEarly() { stop_.request_stop(); }

}  // namespace qz::platform
