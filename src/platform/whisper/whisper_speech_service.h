#pragma once
// The speech service on Whisper: models from the model store (installed on demand from the
// catalogue, or the user's folder), files decoded by WhisperAnalyzer.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/concurrency/mutex.h"
#include "base/log.h"
#include "platform/model_store/installer.h"
#include "platform/model_store/model_store.h"
#include "platform/speech.h"
#include "platform/whisper/live_transcription.h"
#include "platform/whisper/transcript_search.h"
#include "platform/whisper/whisper_transcriber.h"

namespace qz::platform {

struct WhisperServiceSettings {
  // The repositories of the models to use, in order, where one serves the language
  // ("openai/whisper-small.en"); none that does: the catalogue's first model for the language.
  std::vector<std::string> preferredModels;
  unsigned fileDecoders = 1;  // windows of a file decoded at once, at most
  unsigned cores = 1;         // the threads that a file's decoders share
  SearchSettings search;
  LiveSettings live;
};

// A locale is supported when its language (as Whisper names it: whisperLanguage; the region
// does not change it) is one that a Whisper model serves: the user's folder, or else an
// installed model or a catalogue entry (findWhisper). The supported locale is the one asked
// for, as "ll_RR" or "ll". An analyzer gives its model the locale's language in every
// window's prompt, never leaving the model to guess it. Results are written text. `store`,
// `installer` and `log` must outlive the service and what it makes. Its calls are made by the
// transcription flow, one at a time.
class WhisperSpeechService : public SpeechService {
 public:
  WhisperSpeechService(const ModelStore& store, const ModelInstaller& installer, Log& log,
                       WhisperServiceSettings settings);

  std::optional<Locale> supportedLocale(const Locale& locale) override;
  std::shared_ptr<SpeechTranscriber> makeTranscriber(const Locale& locale,
                                                     const TranscriberOptions& options) override;
  std::unique_ptr<AssetInstallationRequest> assetInstallationRequest(
      SpeechTranscriber& transcriber) override;
  std::shared_ptr<SpeechAnalyzer> makeAnalyzer(
      std::shared_ptr<SpeechTranscriber> transcriber) override;
  std::optional<AudioFormat> bestAvailableAudioFormat(SpeechTranscriber& transcriber) override;
  ResultText resultText() const override { return ResultText::written; }

 private:
  std::shared_ptr<WhisperTranscriber> made(const SpeechTranscriber& transcriber);

  const ModelStore& store_;
  const ModelInstaller& installer_;
  Log& log_;
  WhisperServiceSettings settings_;
  Mutex transcribersLock_;
  std::vector<std::weak_ptr<WhisperTranscriber>> transcribers_ QZ_GUARDED_BY(transcribersLock_);
};

}  // namespace qz::platform
