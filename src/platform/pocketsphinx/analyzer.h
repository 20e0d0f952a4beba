#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output/log.h"
#include "platform/pocketsphinx/decoders.h"
#include "platform/pocketsphinx/decoding.h"
#include "platform/pocketsphinx/file_parts.h"
#include "platform/pocketsphinx/sample_rate.h"
#include "platform/model_store/model_store.h"
#include "platform/speech.h"

namespace qz::platform {

// The analyzer's format: 16 kHz mono signed 16-bit, the rate of the models.
inline const AudioFormat pocketSphinxFormat{recognizerSampleRate, 1, SampleFormat::Int16};

// A transcriber: the locale and options, and the stream of its results. The analyzer made
// for it is the only producer; the results task the only consumer.
class PocketSphinxTranscriber : public SpeechTranscriber, private ResultSequence {
 public:
  PocketSphinxTranscriber(LocaleParts locale, TranscriberOptions options)
      : locale_(std::move(locale)), options_(options) {}

  ResultSequence& results() override { return *this; }

  const LocaleParts& locale() const { return locale_; }
  const TranscriberOptions& options() const { return options_; }
  void deliver(TranscriptionResult result) { results_.send(std::move(result)); }
  void endResults() { results_.close(); }

 private:
  std::optional<TranscriptionResult> next(std::stop_token stop) override {
    return results_.next(stop);
  }

  LocaleParts locale_;
  TranscriberOptions options_;
  Stream<TranscriptionResult> results_;
};

// Runs PocketSphinx over the audio (see Decoding for how results come). A file of at least
// PartPlan::minimumFile is cut at its pauses into parts that up to `fileDecoders` decoders
// decode at once (no more than it has parts, nor than the available memory holds); the
// results still come in the order of the audio (see PartQueue). Live audio and shorter files
// take one decoder.
class PocketSphinxAnalyzer : public SpeechAnalyzer {
 public:
  // `model` is empty when the transcriber's model is not installed: the analysis then fails.
  // Decoders come from `decoders` and go back to it when the analyzer goes.
  // Model loading times and the first result's time go to `log` (may be nullptr).
  PocketSphinxAnalyzer(std::shared_ptr<PocketSphinxTranscriber> transcriber,
                       std::optional<ModelPaths> model, std::shared_ptr<Decoders> decoders,
                       unsigned fileDecoders = 1, PartPlan plan = {}, Log* log = nullptr);
  ~PocketSphinxAnalyzer() override;

  std::optional<MediaTime> analyzeSequence(AudioFile& file) override;
  std::optional<MediaTime> analyzeSequence(AnalyzerInputStream& inputs,
                                           std::stop_token stop) override;
  void finalizeAndFinish(MediaTime through) override;
  void cancelAndFinishNow() override;
  void endFileEarly() override;

 private:
  Decoding& load();
  // Loads a decoder whose results go to `deliver`, and logs how long that took.
  std::unique_ptr<Decoding> makeDecoding(Decoding::Deliver deliver);
  // Hands a result to the transcriber (thread-safe).
  void deliver(TranscriptionResult result);
  void decodeInParts(AudioFile& file, std::vector<std::int16_t> pending);
  std::optional<MediaTime> endTime() const;

  std::shared_ptr<PocketSphinxTranscriber> transcriber_;
  std::optional<ModelPaths> model_;
  std::shared_ptr<Decoders> decoders_;
  unsigned fileDecoders_;
  PartPlan plan_;
  Log* log_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> endedEarly_{false};
  std::atomic<bool> delivered_{false};  // a result was delivered already
  std::chrono::steady_clock::time_point created_ = std::chrono::steady_clock::now();

  // Used by the thread that analyses, and after it by the one that finishes.
  std::unique_ptr<Decoding> decoding_;  // the one decoder, when one is used
  std::int64_t samples_ = 0;
};

}  // namespace qz::platform
