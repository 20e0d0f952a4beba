#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/handles.h"
#include "platform/model_store/model_store.h"
#include "platform/speech.h"

namespace qz::platform {

// The analyzer's format: 16 kHz mono signed 16-bit, the rate of the models.
inline const AudioFormat pocketSphinxFormat{16000.0, 1, SampleFormat::Int16};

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

// Runs a PocketSphinx decoder over the audio. Voice activity detection cuts the audio into
// utterances; while an utterance is in speech its hypothesis is looked at when speech begins
// and then at most every 100 ms of audio, and delivered as an interim result when it has
// changed; the utterance's end delivers the final one from the full search. An utterance
// that produced an interim result always ends with a final result, even an empty one.
class PocketSphinxAnalyzer : public SpeechAnalyzer {
 public:
  // `model` is empty when the transcriber's model is not installed: the analysis then fails.
  PocketSphinxAnalyzer(std::shared_ptr<PocketSphinxTranscriber> transcriber,
                       std::optional<ModelPaths> model);

  std::optional<MediaTime> analyzeSequence(AudioFile& file) override;
  std::optional<MediaTime> analyzeSequence(AnalyzerInputStream& inputs,
                                           std::stop_token stop) override;
  void finalizeAndFinish(MediaTime through) override;
  void cancelAndFinishNow() override;

 private:
  void load();
  void feed(const std::int16_t* samples, std::size_t count);
  void endUtterance();
  // The decoder's current hypothesis, as valid UTF-8.
  std::string hypothesis() const;
  std::optional<MediaTime> endTime() const;

  std::shared_ptr<PocketSphinxTranscriber> transcriber_;
  std::optional<ModelPaths> model_;
  std::atomic<bool> cancelled_{false};

  // Used by the thread that analyses, and after it by the one that finishes.
  ConfigPtr config_;
  DecoderPtr decoder_;
  bool inSpeech_ = false;
  bool interimDelivered_ = false;
  std::string lastHypothesis_;
  std::int64_t samples_ = 0;
  std::int64_t lastInterimCheck_ = 0;  // samples_ when the hypothesis was last looked at
};

}  // namespace qz::platform
