#pragma once
// The Whisper engine's analyzer: a file cut into windows of speech, decoded on every core.
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "base/log.h"
#include "platform/speech.h"
#include "platform/whisper/live_transcription.h"
#include "platform/whisper/transcript_search.h"
#include "platform/whisper/whisper_transcriber.h"

namespace qz::platform {

struct WhisperAnalyzerSettings {
  // The model's directory, or why there is none to load (the analysis then fails with it).
  std::variant<std::filesystem::path, std::string> model;
  std::string language = "en";  // Whisper's code
  unsigned decoders = 1;        // at most this many windows are decoded at once
  unsigned cores = 1;           // the threads that all decoders share
  SearchSettings search;
  LiveSettings live;  // for live audio (its language and cores are the above)
};

// Cuts a file into windows of at most 30 s of speech (SpeechWindows: only speech and its
// pauses reach the model), and decodes them on up to `decoders` decoders at once, each with
// its own caches over the one shared copy of the weights. Each window gives its results in the
// order of the audio: interim results as its best hypothesis grows, then its final; a window
// in which the model hears no speech gives no final (an empty one where an interim result
// showed text). Any number of decoders gives the same finals: a window's transcript depends on
// its audio alone, the products being cut by their shapes. A file of one window takes one
// decoder with all the cores; longer ones a decoder a core.
//
// Live audio (see LiveTranscription) is decoded on the analysing thread as it comes.
class WhisperAnalyzer : public SpeechAnalyzer {
 public:
  // `log` must outlive the analyzer.
  WhisperAnalyzer(std::shared_ptr<WhisperTranscriber> transcriber, WhisperAnalyzerSettings settings,
                  Log& log);
  ~WhisperAnalyzer() override;

  std::optional<MediaTime> analyzeSequence(AudioFile& file) override;
  // Live audio: see LiveTranscription.
  std::optional<MediaTime> analyzeSequence(AnalyzerInputStream& inputs,
                                           std::stop_token stop) override;
  void finalizeAndFinish(MediaTime through) override;
  void cancelAndFinishNow() override;
  void endFileEarly() override;

 private:
  std::shared_ptr<WhisperTranscriber> transcriber_;
  WhisperAnalyzerSettings settings_;
  Log& log_;
  std::stop_source stop_;  // the file ended early, or the analysis was cancelled
  // The model, read and logged; throws (and logs) when it cannot be.
  std::shared_ptr<const WhisperModel> readModel();

  std::int64_t samples_ = 0;  // read so far, by the analysing thread
};

}  // namespace qz::platform
