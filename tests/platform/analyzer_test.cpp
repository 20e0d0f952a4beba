#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <sphinxbase/err.h>

#include "platform/pocketsphinx/analyzer.h"
#include "platform/pocketsphinx/shared_file.h"
#include "recordings.h"

namespace qz::platform {
namespace {

using recordings::enUsModel;
using recordings::librivoxWithPauses;

// A file of samples in the analyzer's format, read in pieces of an odd size.
class SamplesFile : public AudioFile {
 public:
  explicit SamplesFile(const std::vector<std::int16_t>& samples) : samples_(samples) {}
  std::size_t read(const AudioFormat&, std::span<std::int16_t> out) override {
    const std::size_t count = std::min({out.size(), std::size_t{1000}, samples_.size() - at_});
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(at_), count, out.begin());
    at_ += count;
    return count;
  }

 private:
  const std::vector<std::int16_t>& samples_;
  std::size_t at_ = 0;
};

struct Transcript {
  std::vector<std::string> finals;
  std::vector<double> endChances;  // the finals'
  bool partialsSettled = true;     // every partial was followed by its utterance's final
};

// What `decoders` decoders sharing `samples` deliver, with one decoder for every 2 s, adapting
// to the speaker with `transforms` when given; the analyzer logs to `logPath` (or nowhere).
// With `sentenceEnds`, the finals' sentence ends are judged by the words after them.
Transcript transcribe(const std::vector<std::int16_t>& samples, unsigned decoders,
                      const SpeakerTransforms* transforms = nullptr,
                      const std::string& logPath = {}, bool sentenceEnds = false) {
  auto transcriber = std::make_shared<PocketSphinxTranscriber>(
      LocaleParts{"en", "US"},
      TranscriberOptions{
          .volatileResults = true, .expectedPhrases = {}, .sentenceEnds = sentenceEnds});
  Log log(logPath);
  // Adapted to after 10 s of speech, so that the recordings are enough.
  PocketSphinxAnalyzer analyzer(transcriber, enUsModel, std::make_shared<Decoders>(""), log,
                                decoders, 2 * recognizerSampleRate,
                                SpeakerAdaptation{.transforms = transforms, .files = true},
                                10 * 100);
  SamplesFile file(samples);
  const auto end = analyzer.analyzeSequence(file);
  EXPECT_TRUE(end);
  if (end) analyzer.finalizeAndFinish(*end);
  Transcript transcript;
  bool partial = false;
  while (const auto result = transcriber->results().next(std::stop_token())) {
    if (result->isFinal) {
      transcript.finals.push_back(result->text);
      transcript.endChances.push_back(result->endChance);
    }
    partial = !result->isFinal;
  }
  transcript.partialsSettled = !partial;
  return transcript;
}

TEST(AnalyzerTest, AnyNumberOfDecodersGivesTheFinalsOfOneInTheOrderOfTheAudio) {
  err_set_logfp(nullptr);  // PocketSphinx's messages are not the test's
  const auto samples = librivoxWithPauses({"0870", "0880", "0890"});
  // With sentence ends judged by the words after each final: they come out alike too,
  // whichever decoder's result asks for the judgement.
  const Transcript one = transcribe(samples, 1, nullptr, {}, true);
  ASSERT_GE(one.finals.size(), 3u);
  EXPECT_NE(one.finals.front().find("leisure"), std::string::npos) << one.finals.front();
  for (const unsigned decoders : {2u, 3u, 4u}) {
    const Transcript shared = transcribe(samples, decoders, nullptr, {}, true);
    EXPECT_EQ(shared.finals, one.finals) << decoders << " decoders";
    EXPECT_EQ(shared.endChances, one.endChances) << decoders << " decoders";
    EXPECT_TRUE(shared.partialsSettled) << decoders << " decoders";
  }
}

std::string joined(const std::vector<std::string>& finals) {
  std::string text;
  for (const auto& final : finals) text += (text.empty() ? "" : " ") + final;
  return text;
}

// Word-level edit distance between `reference` and `hypothesis`.
std::size_t wordErrors(const std::string& reference, const std::string& hypothesis) {
  auto words = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
  };
  const auto ref = words(reference), hyp = words(hypothesis);
  std::vector<std::size_t> row(hyp.size() + 1);
  for (std::size_t j = 0; j <= hyp.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= ref.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= hyp.size(); ++j)
      diagonal = std::exchange(
          row[j], std::min({row[j] + 1, row[j - 1] + 1, diagonal + (ref[i - 1] != hyp[j - 1])}));
  }
  return row[hyp.size()];
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The LibriVox recordings with pauses, and their words.
const std::vector<std::int16_t>& libriVox() {
  static const auto samples = librivoxWithPauses({"0870", "0880", "0890", "0920", "0930"});
  return samples;
}

constexpr const char* libriVoxWords =
    "and mister john dashwood had then leisure to consider how much there might be prudently "
    "in his power to do for them he was not an ill disposed young man unless to be rather cold "
    "hearted and rather selfish is to be ill disposed had he married a more a amiable woman he "
    "might have been made still more respectable than he was he might even have been made "
    "amiable himself";

TEST(AnalyzerTest, AFileWithEnoughSpeechIsDecodedAgainAdaptedToItsSpeaker) {
  err_set_logfp(nullptr);
  const auto log = std::filesystem::temp_directory_path() /
                   ("qz-speech-analyzer-test-" + std::to_string(::getpid()) + ".log");
  Log quiet;
  const SpeakerTransforms transforms(debianSphinxTrainTools, debianModelDefinitionConverter, quiet);
  const Transcript once = transcribe(libriVox(), 2);
  const Transcript adapted = transcribe(libriVox(), 2, &transforms, log.string());
  const std::string said = readAll(log.string());
  std::filesystem::remove(log);
  EXPECT_NE(said.find("second pass, with the speaker transform"), std::string::npos) << said;
  EXPECT_LE(wordErrors(libriVoxWords, joined(adapted.finals)),
            wordErrors(libriVoxWords, joined(once.finals)))
      << joined(adapted.finals) << "\n"
      << joined(once.finals);
  // Several decoders in the passes, one alone: the same words.
#ifndef QZ_SANITIZED  // the sanitized builds take the two decoders' path above
  for (const unsigned decoders : {1u, 3u})
    EXPECT_EQ(transcribe(libriVox(), decoders, &transforms).finals, adapted.finals)
        << decoders << " decoders";
#endif
}

TEST(AnalyzerTest, AdaptationThatCannotRunLeavesTheFinalsOfOnePass) {
  err_set_logfp(nullptr);
  const auto tools = std::filesystem::temp_directory_path() /
                     ("qz-speech-analyzer-tools-" + std::to_string(::getpid()));
  std::filesystem::create_directories(tools);
  std::ofstream(tools / "bw") << "#!/bin/sh\nkill -9 $$\n";
  std::filesystem::permissions(tools / "bw", std::filesystem::perms::owner_all);
  std::filesystem::create_symlink(debianSphinxTrainTools / "mllr_solve", tools / "mllr_solve");
  Log log;
  const SpeakerTransforms failing(tools, debianModelDefinitionConverter, log);
  const auto finals = transcribe(libriVox(), 2, &failing).finals;
  std::filesystem::remove_all(tools);
  EXPECT_EQ(finals, transcribe(libriVox(), 2).finals);
}

// How often `text` holds `part`.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(AnalyzerTest, AFileWhoseEstimateCouldNotRunIsDecodedOnce) {
  err_set_logfp(nullptr);
  const auto log = std::filesystem::temp_directory_path() /
                   ("qz-speech-analyzer-once-" + std::to_string(::getpid()) + ".log");
  const char* outer = std::getenv("TMPDIR");
  const std::string saved = outer != nullptr ? outer : "";
  Log quiet;
  const SpeakerTransforms transforms(debianSphinxTrainTools, debianModelDefinitionConverter, quiet);
  // No private directory for the estimate: known before the first pass, which would be
  // decoded for nothing.
  setenv("TMPDIR", "/nonexistent/qz-speech", 1);
  const Transcript adapted = transcribe(libriVox(), 2, &transforms, log.string());
  if (outer != nullptr)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  const std::string said = readAll(log.string());
  std::filesystem::remove(log);
  EXPECT_NE(said.find("no private directory"), std::string::npos) << said;
  EXPECT_EQ(occurrences(said, "decoders sharing the file"), 1u) << said;
  EXPECT_EQ(adapted.finals, transcribe(libriVox(), 2).finals);
}

// Sends `samples` to `inputs` in buffers of 100 ms, as a microphone's tap does.
void sendLive(AnalyzerInputStream& inputs, const std::vector<std::int16_t>& samples) {
  constexpr std::size_t buffer = recognizerSampleRate / 10;
  for (std::size_t at = 0; at < samples.size(); at += buffer) {
    const std::size_t count = std::min(buffer, samples.size() - at);
    auto pcm = PcmBuffer::make(pocketSphinxFormat, static_cast<std::uint32_t>(count));
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), count, pcm->int16Data().begin());
    pcm->setFrameLength(static_cast<std::uint32_t>(count));
    inputs.send({std::move(pcm), std::nullopt});
  }
}

TEST(AnalyzerTest, ALiveDecoderAdaptsToTheSpeakerAsTheRunGoes) {
  err_set_logfp(nullptr);
  const auto logPath = std::filesystem::temp_directory_path() /
                       ("qz-speech-live-adaptation-" + std::to_string(::getpid()) + ".log");
  Log quiet;
  const SpeakerTransforms transforms(debianSphinxTrainTools, debianModelDefinitionConverter, quiet);
  auto transcriber =
      std::make_shared<PocketSphinxTranscriber>(LocaleParts{"en", "US"}, TranscriberOptions{});
  std::vector<std::string> finals;
  {
    Log log(logPath.string());
    PocketSphinxAnalyzer analyzer(transcriber, enUsModel, std::make_shared<Decoders>(""), log, 1,
                                  samplesPerFileDecoder, SpeakerAdaptation{&transforms}, 10 * 100);
    AnalyzerInputStream inputs;
    // A failed assertion below leaves with the analysis stopped, not waited for.
    std::jthread analysis([&](std::stop_token stop) {
      if (const auto end = analyzer.analyzeSequence(inputs, stop)) analyzer.finalizeAndFinish(*end);
    });
    // The speaker's words once; then, once the transform is there, again.
    sendLive(inputs, libriVox());
    const auto adapted = [&] {
      return readAll(logPath.string()).find("adapts to the speaker") != std::string::npos;
    };
    for (int waited = 0; !adapted() && waited < 1200; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(adapted()) << readAll(logPath.string());
    sendLive(inputs, libriVox());
    inputs.close();
    analysis.join();
    while (const auto result = transcriber->results().next(std::stop_token()))
      finals.push_back(result->text);
  }
  std::filesystem::remove(logPath);
  // Each half of the finals is one hearing of the recordings.
  ASSERT_GE(finals.size(), 4u);
  const auto half = finals.begin() + std::ptrdiff_t(finals.size() / 2);
  const std::string first = joined({finals.begin(), half}), second = joined({half, finals.end()});
  EXPECT_LE(wordErrors(libriVoxWords, second), wordErrors(libriVoxWords, first)) << first << "\n"
                                                                                 << second;
}

// The finals of `count` decoders sharing `samples`, where every decoder made after the first
// `made` ones cannot be.
std::vector<std::string> sharedFinals(const std::vector<std::int16_t>& samples, unsigned count,
                                      unsigned made) {
  Log log;
  Decoders decoders("");
  std::atomic<unsigned> calls{0};
  std::vector<std::string> finals;  // delivered one at a time, in order
  SharedFile shared(
      count,
      [&](Decoding::Deliver deliver, Decoding::Searched searched) {
        if (calls++ >= made) throw std::runtime_error("no room for another decoder");
        return decoders.make(enUsModel, AudioSource::file, TranscriberOptions{}, std::move(deliver),
                             std::move(searched));
      },
      decoders, log,
      [&](TranscriptionResult r) {
        if (r.isFinal) finals.push_back(r.text);
      });
  const std::atomic<bool> stop{false};
  shared.start(shared.makeDecoder(0), count, 16, stop);
  for (std::size_t at = 0; at < samples.size() && shared.recording().waitForRoom(); at += 2048) {
    const auto end =
        samples.begin() + static_cast<std::ptrdiff_t>(std::min(at + 2048, samples.size()));
    shared.recording().add({samples.begin() + static_cast<std::ptrdiff_t>(at), end});
  }
  shared.finish();
  EXPECT_FALSE(shared.failure());
  return finals;
}

TEST(SharedFileTest, DecodersThatCannotBeMadeLeaveTheFileToTheOthers) {
  err_set_logfp(nullptr);
  const auto samples = librivoxWithPauses({"0870", "0880"});
  const auto one = sharedFinals(samples, 1, 1);
  ASSERT_GE(one.size(), 2u);
  const struct {
    unsigned count;
    unsigned made;
  } cases[] = {{2, 1}, {3, 2}};  // every other decoder fails; one of two fails
  for (const auto& c : cases)
    EXPECT_EQ(sharedFinals(samples, c.count, c.made), one)
        << c.count << " decoders, " << c.made << " made";
}

}  // namespace
}  // namespace qz::platform
