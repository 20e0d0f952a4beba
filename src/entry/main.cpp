// qz-speech: on-device speech to text, reporting JSON events on standard output.
#include <malloc.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "entry/entry.h"
#include "entry/exit_guard.h"
#include "platform/linux_audio.h"
#include "platform/model_store/curl_downloader.h"
#include "platform/model_store/installer.h"
#include "platform/model_store/model_store.h"
#include "platform/pocketsphinx/speech_service.h"
#include "platform/posix/process_cores.h"
#include "platform/posix/process_name.h"
#include "platform/posix/signal_interrupts.h"
#include "platform/posix/standard_error.h"
#include "platform/posix/standard_streams.h"
#include "platform/posix/system.h"
#include "platform/recognition/decoder_count.h"
#include "platform/whisper/whisper_speech_service.h"
#include "transcription/run.h"
#include "transcription/speech_failure.h"

namespace {

// QZ_SPEECH_TEXT=words asks for the recogniser's plain words, =dictation for written text with
// punctuation said aloud written as punctuation; any other value, or none, for written text.
qz::TextSettings textSettings(const char* setting) {
  const std::string_view value = setting == nullptr ? "" : setting;
  return {.written = value != "words",
          .spokenPunctuation = value == "dictation",
          .wordList = "/usr/share/dict/american-english"};
}

// Live runs adapt to their speaker's voice as they go, and files are decoded once: on one
// speaker's held-back real speech a second pass with a transform to the voice gained nothing,
// for twice the CPU. QZ_SPEECH_ADAPT=yes decodes files twice, the second time with the
// transform; =no keeps live runs to the model as it is too.
qz::platform::SpeakerAdaptation adaptation(const char* setting,
                                           const qz::platform::SpeakerTransforms& transforms) {
  const std::string_view value = setting == nullptr ? "" : setting;
  if (value == "no") return {};
  return {.transforms = &transforms, .files = value == "yes"};
}

// QZ_SPEECH_ENGINE=pocketsphinx keeps a run to the built-in engine; any other value, or none,
// runs Whisper.
bool whisperFor(const char* setting) {
  return setting == nullptr || std::string_view(setting) != "pocketsphinx";
}

// Live runs take the smallest English model: on two cores base.en's finals came 1.1 s after
// the speaker stopped (median) and its partials more than a second apart, where tiny.en's
// came in 0.66 s and 0.86 s with about as many words right (bench/live_bench.py). Other
// languages take base live: small, their files' model, costs some four times as much. Files
// take the catalogue's first model for the language.
std::vector<std::string> preferredWhisperModels(bool live) {
  if (!live) return {};
  return {"openai/whisper-tiny.en", "openai/whisper-base"};
}

// QZ_SPEECH_MODEL=PATH names a folder that holds the Whisper model to use; empty for none.
std::filesystem::path whisperFolder(const char* setting) {
  return setting == nullptr ? std::filesystem::path() : std::filesystem::path(setting);
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: an interrupt that comes while the process starts waits for the watcher
  // below, which takes it as soon as it runs.
  qz::platform::blockInterruptSignals();
  // Before anything opens a descriptor, which would otherwise take a closed stream's number.
  const bool streams = qz::platform::openMissingStandardStreams();
  qz::platform::silenceStandardError();
  qz::platform::nameProcessAfter(argc > 0 ? argv[0] : nullptr);
  // A host that closes its end of standard output must not kill the process: the write fails
  // and the event is dropped instead. Neither may a SIGPIPE sent to it.
  std::signal(SIGPIPE, SIG_IGN);
  // A host that ignores SIGCHLD would have the kernel reap the tools that the run waits for.
  std::signal(SIGCHLD, SIG_DFL);

  const auto output = std::make_shared<qz::Output>();
  if (!streams) {
    output->sendLast(qz::events::error(std::string(qz::SpeechFailure::failed.code())));
    std::_Exit(EXIT_FAILURE);
  }
  const char* logPath = std::getenv("QZ_SPEECH_LOG");
  qz::Log log(logPath != nullptr ? logPath : "");
  qz::installExitGuard(output, log);
  // Before any other thread starts, so that every thread leaves SIGINT and SIGTERM to it.
  qz::platform::SignalInterrupts interrupts(
      [output](int signal) { qz::endAtSecondSignal(*output, signal); });
  const std::vector<std::string> arguments(argv, argv + argc);

  qz::platform::PosixSystem system;
  const auto directories = qz::platform::DataDirectories::fromEnvironment();
  const qz::platform::ModelStore store(directories, whisperFolder(std::getenv("QZ_SPEECH_MODEL")));
  qz::platform::CurlDownloader downloader(log);
  const qz::platform::ModelInstaller installer(store, downloader, log);
  const unsigned cores = qz::platform::processCores(log);
  const unsigned decoders = qz::platform::decoderCount(std::getenv("QZ_SPEECH_THREADS"), cores);
  const qz::platform::SpeakerTransforms transforms(
      qz::platform::debianSphinxTrainTools, qz::platform::debianModelDefinitionConverter, log);
  std::unique_ptr<qz::platform::SpeechService> speech;
  if (whisperFor(std::getenv("QZ_SPEECH_ENGINE"))) {
    // Whisper's windows take and free buffers of megabytes on several threads; mapped, each
    // goes back to the system when freed, where glibc's heaps kept some 20 MB of them (the
    // default model, two decoders).
    if (mallopt(M_MMAP_THRESHOLD, 256 * 1024) != 1)
      log.write("the allocator's mapping threshold could not be set; freed buffers may stay");
    speech = std::make_unique<qz::platform::WhisperSpeechService>(
        store, installer, log,
        qz::platform::WhisperServiceSettings{
            .preferredModels = preferredWhisperModels(!qz::selectedFile(arguments)),
            .fileDecoders = decoders,
            .cores = cores,
            .search = {},
            .live = {}});
  } else {
    speech = std::make_unique<qz::platform::PocketSphinxSpeechService>(
        store, log, &installer, decoders,
        directories.cacheHome.empty() ? directories.cacheHome : directories.cacheHome / "qz-speech",
        adaptation(std::getenv("QZ_SPEECH_ADAPT"), transforms));
  }
  const qz::TextSettings text = textSettings(std::getenv("QZ_SPEECH_TEXT"));
  qz::platform::LinuxAudioServices audio(log);
  const qz::platform::Platform platform{system, *speech, audio, log, STDIN_FILENO, &interrupts};

  const int status = qz::runToLastEvent(
      output, system,
      [&](const std::shared_ptr<qz::Output>& out) { qz::run(out, platform, arguments, text); },
      log);
  // Threads still at work (a reader blocked on standard input, a queued level report) end
  // with the process; nothing waits for them.
  std::_Exit(status);
}
