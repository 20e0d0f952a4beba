#pragma once
// Live audio on Whisper: utterances cut at the speaker's pauses, decoded again as they grow
// for interim results, and once more when they end for their finals.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "base/log.h"
#include "platform/speech.h"
#include "platform/whisper/log_mel.h"
#include "platform/whisper/transcript_search.h"
#include "platform/whisper/whisper_model.h"
#include "platform/whisper/workers.h"

namespace qz::platform {

struct LiveSettings {
  std::string language = "en";
  unsigned cores = 1;  // the threads of a final's decode; an interim decode takes one
  // An interim decode: greedy, the encoder over the audio there is but 20 s at least (a
  // shorter context makes the model repeat itself: bench/whisper_context_bench.py), no
  // fallback, no more tokens than speech has.
  SearchSettings interim{.beams = 1,
                         .timestamps = false,
                         .temperatures = {0.0f},
                         .samplesPerTemperature = 1,
                         .compressionRatioLimit = 2.4,
                         .logProbabilityFloor = -1.0,
                         .noSpeechThreshold = 0.6,
                         .maxTokens = 224,
                         .maxTokensPerSecond = 5,
                         .leastContextFrames = 2000};
  // A final decode: as a file's windows. It starts when the speaker pauses, and is the final
  // when the pause ends the utterance.
  SearchSettings final;
  // An open utterance is decoded again once this much time has passed since its last decode
  // (longer while decodes take longer: a quarter again the time of the last one).
  std::chrono::milliseconds interimPeriod{500};
  // Audio that waited longer than this to be taken: interim decodes wait until the finals
  // have caught up.
  std::chrono::milliseconds behindAfter{1000};
};

// What a live run asks of the recogniser: an utterance's transcript, for an interim result or
// for its final. Used by one thread.
class LiveDecoder {
 public:
  enum class Kind { interim, final };
  virtual ~LiveDecoder() = default;
  // The transcript of `samples` (16 kHz mono, full scale ±1), beginning with the text tokens
  // `prefix` as given; std::nullopt when `stop` was requested first. `seed` draws the
  // fallback's samples.
  virtual std::optional<Transcript> decode(Kind kind, std::span<const float> samples,
                                           std::span<const int> prefix, std::uint64_t seed,
                                           std::stop_token stop) = 0;
  // Whether a text token begins a word.
  virtual bool beginsWord(int token) const = 0;
};

// The Whisper model's: the settings' searches, an interim's on one thread, a final's on all
// the cores.
class WhisperLiveDecoder : public LiveDecoder {
 public:
  WhisperLiveDecoder(const std::shared_ptr<const WhisperModel>& model,
                     const LiveSettings& settings);
  std::optional<Transcript> decode(Kind kind, std::span<const float> samples,
                                   std::span<const int> prefix, std::uint64_t seed,
                                   std::stop_token stop) override;
  bool beginsWord(int token) const override;

 private:
  std::shared_ptr<const WhisperModel> model_;
  LiveSettings settings_;
  WindowTranscriber transcriber_;
  std::vector<int> interimPrompt_, finalPrompt_;
  Workers one_, all_;
};

// Runs on the thread that calls run(); delivers results through `deliver`, in order: for each
// utterance its interim results, then its final (an empty one where the model heard no speech
// after an interim result showed some). `decoder` and `log` must outlive it.
class LiveTranscription {
 public:
  using Deliver = std::function<void(TranscriptionResult)>;

  LiveTranscription(LiveDecoder& decoder, LiveSettings settings, Deliver deliver, Log& log);

  // Takes the inputs (16 kHz mono, 16-bit) until the stream ends, decodes the utterance still
  // open and returns the count of samples heard; or returns at once when `stop` is requested.
  std::int64_t run(AnalyzerInputStream& inputs, std::stop_token stop);

 private:
  LiveDecoder& decoder_;
  LiveSettings settings_;
  Deliver deliver_;
  Log& log_;
};

}  // namespace qz::platform
