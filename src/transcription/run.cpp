#include "transcription/run.h"

#include "base/concurrency/task.h"
#include "transcription/file_mode.h"
#include "transcription/live_driver.h"
#include "transcription/results.h"
#include "transcription/speech_failure.h"

namespace qz {
namespace {

Locale resolveLocale(const platform::Platform& platform) {
  // Both queries are made, one after the other, in every run.
  auto current = platform.speech.supportedLocale(platform.system.currentLocale());
  auto fallback = platform.speech.supportedLocale(Locale{"en-US"});
  if (current) return *current;
  if (fallback) return *fallback;
  platform::note(platform,
                 "no model serves " + platform.system.currentLocale().identifier + " or en-US");
  throw SpeechFailure::noLanguage;
}

void installAssets(Output& output, const platform::Platform& platform,
                   platform::SpeechTranscriber& transcriber) {
  std::unique_ptr<platform::AssetInstallationRequest> request;
  try {
    request = platform.speech.assetInstallationRequest(transcriber);
  } catch (...) {
    platform::note(platform, "no model to install: " + reasonOf(std::current_exception()));
    throw SpeechFailure::downloadFailed;
  }
  if (!request) return;
  output.send(events::assetDownloading());
  try {
    request->downloadAndInstall();
  } catch (...) {
    platform::note(platform, "the model was not installed: " + reasonOf(std::current_exception()));
    throw SpeechFailure::downloadFailed;
  }
  platform::note(platform, "the model was installed");
  output.send(events::assetReady());
}

// Starts reading the word list and making the writer for `locale`, on a thread of its own:
// the list is read while the model loads, and the first result waits for it. std::nullopt
// when the results stay words. The task may outlive a run that fails before its first result;
// the platform's log, which it writes to, lives as long as the process.
std::optional<WriterTask> startWriter(const platform::Platform& platform, const Locale& locale,
                                      const TextSettings& text) {
  const LocaleParts parts = parseLocale(locale.identifier).value_or(LocaleParts{});
  if (!text.written || !text::writes(parts)) return std::nullopt;
  return WriterTask::start("qz.speech.words", [parts, path = text.wordList,
                                               spoken = text.spokenPunctuation,
                                               &log = platform.log](std::stop_token) {
    auto forms = std::make_shared<const text::WrittenForms>(text::WrittenForms::read(path));
    if (forms->empty())
      log.write("no words in the word list " + path.string() + ": names are written in lower case");
    return std::shared_ptr<text::Writer>(text::writerFor(parts, std::move(forms), spoken));
  });
}

}  // namespace

std::optional<std::string> selectedFile(const std::vector<std::string>& arguments) {
  if (arguments.size() == 3 && arguments[1] == "--file") return arguments[2];
  return std::nullopt;
}

void run(const std::shared_ptr<Output>& output, const platform::Platform& platform,
         const std::vector<std::string>& arguments, const TextSettings& text) {
  const Locale locale = resolveLocale(platform);
  platform::note(platform, "locale " + locale.identifier);
  std::optional<WriterTask> writer = startWriter(platform, locale, text);
  std::shared_ptr<platform::SpeechTranscriber> transcriber =
      platform.speech.makeTranscriber(locale, {.volatileResults = true});
  installAssets(*output, platform, *transcriber);
  std::shared_ptr<platform::SpeechAnalyzer> analyzer = platform.speech.makeAnalyzer(transcriber);
  const ResultsTask results = Task<void>::start(
      "qz.speech.results", [transcriber, output, writer = std::move(writer)](std::stop_token stop) {
        streamResults(*transcriber, *output, stop, writer);
      });

  if (const auto path = selectedFile(arguments)) {
    transcribeFile(*output, locale, analyzer, results, platform.audio, *path, platform.interrupts);
  } else {
    transcribeLive(output, locale, *transcriber, analyzer, results, platform);
  }
}

}  // namespace qz
