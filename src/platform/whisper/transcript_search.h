#pragma once
// The search for a window's transcript: greedy or beam search over the decoder, with
// Whisper's token rules, its no-speech check and its fallback to sampling at higher
// temperatures when a transcript repeats itself or is unlikely.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/whisper/decoder.h"
#include "platform/whisper/encoder.h"
#include "platform/whisper/log_mel.h"
#include "platform/whisper/token_rules.h"
#include "platform/whisper/whisper_model.h"

namespace qz::platform {

struct SearchSettings {
  std::size_t beams = 5;  // 1: greedy
  bool timestamps = false;
  // Tried in turn until a transcript passes; the first is 0 (the search above), the others
  // sample. Empty: 0 alone.
  std::vector<float> temperatures{0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
  std::size_t samplesPerTemperature = 5;  // candidates sampled at a temperature above 0
  double compressionRatioLimit = 2.4;     // above it, a transcript repeats itself
  double logProbabilityFloor = -1.0;      // below it (per token, on average), it is unlikely
  double noSpeechThreshold = 0.6;
  std::size_t maxTokens = 224;
  // At most this many tokens per second of audio, and 10 more: a phrase repeated over and
  // over ends there when the fallback could not stop it. 0: no such bound.
  std::size_t maxTokensPerSecond = 10;
  // The encoder hears only the audio there is, and at least this many frames of 10 ms (the
  // padding after the audio up to them), rather than a whole window of 30 s: much cheaper for
  // short audio, less accurate (the model was trained on whole windows, and hears a short
  // context badly). 0: the whole window.
  std::size_t leastContextFrames = 0;
};

struct Transcript {
  std::vector<int> tokens;  // sampled after the prompt, without the end of text
  std::string text;         // the text tokens' text, trimmed (timestamps left out)
  double averageLogProbability = 0.0;
  double noSpeechProbability = 0.0;
  double compressionRatio = 0.0;
  float temperature = 0.0f;
  // The model hears no speech in the window (likely no speech, and no likely transcript):
  // there is nothing to write.
  bool noSpeech = false;
};

// After each step of a search: the tokens of the likeliest hypothesis so far, and the
// window's no-speech probability.
using SearchProgress = std::function<void(std::span<const int> tokens, double noSpeechProbability)>;

// The prompt that opens a transcript: <|startoftranscript|>, then for a multilingual model the
// language's token (`language`, such as "en") and <|transcribe|>, then <|notimestamps|>
// unless `timestamps`. Throws ModelError when the model does not speak `language`.
std::vector<int> transcriptPrompt(const WhisperModel& model, std::string_view language,
                                  bool timestamps);

// The length of `text` over that of its zlib compression (level 6): how much it repeats.
double compressionRatio(std::string_view text);

// Transcribes windows one after the other: front end, encoder and search, with the scratch
// they reuse. Used by one thread at a time; the model and front end are shared.
class WindowTranscriber {
 public:
  WindowTranscriber(std::shared_ptr<const WhisperModel> model, std::shared_ptr<const LogMel> mel,
                    std::size_t maxBeams = 5);

  // The transcript of `samples` (16 kHz mono in [-1, 1], at most 30 s) after `prompt`.
  // Sampling draws from a generator seeded with `seed`, so that a window's transcript depends
  // on its audio and seed only. `progress` (when set) follows the search. std::nullopt when
  // `stop` was requested: it is looked at between the encoder's blocks and the search's steps.
  // The transcript begins with `prefix` (text tokens that an earlier decode of the same audio
  // agreed on), taken as given: only what follows it is searched, and scored; the prefix
  // counts towards the tokens allowed. Throws std::invalid_argument for an empty prompt or a
  // prefix token that is no text.
  std::optional<Transcript> transcribe(Workers& workers, std::span<const float> samples,
                                       std::span<const int> prompt, const SearchSettings& settings,
                                       std::uint64_t seed, const SearchProgress& progress,
                                       std::stop_token stop, std::span<const int> prefix = {});

  // The last window's log-mel spectrogram (melBins x 3000) and encoded audio (1500 x width).
  std::span<const float> mel() const { return melOut_; }
  std::span<const float> encoded() const { return encoded_; }

 private:
  struct Hypothesis {
    std::vector<int> tokens;
    double logProbability = 0.0;  // of its tokens, the end of text included once reached
    bool ended = false;
  };
  // One try at one temperature: the chosen hypothesis, or std::nullopt when stopped.
  // Each hypothesis begins with `prefix`, whose tokens follow the prompt in the decoder.
  std::optional<Hypothesis> search(Workers& workers, const SearchSettings& settings,
                                   float temperature, std::span<const int> prefix,
                                   std::size_t promptLength, std::size_t maxTokens,
                                   std::uint64_t seed, const SearchProgress& progress,
                                   std::stop_token stop);
  std::optional<Hypothesis> beamSearch(Workers& workers, std::size_t beams,
                                       std::span<const int> prefix, std::size_t promptLength,
                                       std::size_t maxTokens, const SearchProgress& progress,
                                       std::stop_token stop);

  std::shared_ptr<const WhisperModel> model_;
  std::shared_ptr<const LogMel> logMel_;
  Encoder encoder_;
  DecoderState decoder_;
  TokenRules rules_;
  std::vector<float> melOut_, encoded_;
  std::vector<float> promptLogits_;  // for the first token after the prompt and prefix
  std::vector<float> logits_;        // beams x vocabulary
};

}  // namespace qz::platform
