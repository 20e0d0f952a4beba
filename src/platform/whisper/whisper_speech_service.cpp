#include "platform/whisper/whisper_speech_service.h"

#include <stdexcept>

#include "platform/model_store/whisper_languages.h"
#include "platform/model_store/whisper_models.h"
#include "platform/whisper/log_mel.h"
#include "platform/whisper/whisper_analyzer.h"

namespace qz::platform {

WhisperSpeechService::WhisperSpeechService(const ModelStore& store, const ModelInstaller& installer,
                                           Log& log, WhisperServiceSettings settings)
    : store_(store), installer_(installer), log_(log), settings_(std::move(settings)) {}

std::optional<Locale> WhisperSpeechService::supportedLocale(const Locale& locale) {
  const auto wanted = parseLocale(locale.identifier);
  if (!wanted) return std::nullopt;
  const WhisperLookup lookup = findWhisper(store_, *wanted, settings_.preferredModels);
  if (!lookup.model && !lookup.entry && lookup.refusal.empty()) return std::nullopt;
  return Locale{localeIdentifier(*wanted)};
}

std::shared_ptr<SpeechTranscriber> WhisperSpeechService::makeTranscriber(
    const Locale& locale, const TranscriberOptions& options) {
  auto transcriber = std::make_shared<WhisperTranscriber>(
      parseLocale(locale.identifier).value_or(LocaleParts{}), options);
  MutexLock guard(transcribersLock_);
  std::erase_if(transcribers_, [](const auto& weak) { return weak.expired(); });
  transcribers_.push_back(transcriber);
  return transcriber;
}

std::shared_ptr<WhisperTranscriber> WhisperSpeechService::made(
    const SpeechTranscriber& transcriber) {
  MutexLock guard(transcribersLock_);
  for (const auto& weak : transcribers_)
    if (auto ours = weak.lock(); ours && ours.get() == &transcriber) return ours;
  throw std::invalid_argument("a transcriber that this speech service did not make");
}

std::unique_ptr<AssetInstallationRequest> WhisperSpeechService::assetInstallationRequest(
    SpeechTranscriber& transcriber) {
  const WhisperLookup lookup =
      findWhisper(store_, made(transcriber)->locale(), settings_.preferredModels);
  // A folder of the user's that fails its checks is not installed over: the analysis fails
  // with the reason.
  if (lookup.model || !lookup.refusal.empty()) return nullptr;
  if (!lookup.entry) throw std::runtime_error("no Whisper model for the locale");
  log_.write("installing the Whisper model " + lookup.entry->name);
  return installer_.request(*lookup.entry);
}

std::shared_ptr<SpeechAnalyzer> WhisperSpeechService::makeAnalyzer(
    std::shared_ptr<SpeechTranscriber> transcriber) {
  auto ours = made(*transcriber);
  const WhisperLookup lookup = findWhisper(store_, ours->locale(), settings_.preferredModels);
  WhisperAnalyzerSettings settings{.model = std::string("no model serves the locale"),
                                   .language = whisperLanguage(ours->locale()),
                                   .decoders = settings_.fileDecoders,
                                   .cores = settings_.cores,
                                   .search = settings_.search,
                                   .live = settings_.live};
  if (lookup.model) {
    settings.model = lookup.model->directory;
    log_.write("Whisper model " + lookup.model->name + " at " + lookup.model->directory.string() +
               " in the language " + settings.language + "; up to " +
               std::to_string(settings_.fileDecoders) + " decoders for a file");
  } else if (!lookup.refusal.empty()) {
    settings.model = lookup.refusal;
  }
  return std::make_shared<WhisperAnalyzer>(std::move(ours), std::move(settings), log_);
}

std::optional<AudioFormat> WhisperSpeechService::bestAvailableAudioFormat(SpeechTranscriber&) {
  return AudioFormat{static_cast<double>(whisperSampleRate), 1, SampleFormat::Int16};
}

}  // namespace qz::platform
