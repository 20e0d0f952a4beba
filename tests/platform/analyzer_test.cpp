#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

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
  bool partialsSettled = true;  // every partial was followed by its utterance's final
};

// What `decoders` decoders sharing `samples` deliver, with one decoder for every 2 s.
Transcript transcribe(const std::vector<std::int16_t>& samples, unsigned decoders) {
  auto transcriber =
      std::make_shared<PocketSphinxTranscriber>(LocaleParts{"en", "US"}, TranscriberOptions{true});
  Log log;
  PocketSphinxAnalyzer analyzer(transcriber, enUsModel, std::make_shared<Decoders>(""), log,
                                decoders, 2 * recognizerSampleRate);
  SamplesFile file(samples);
  const auto end = analyzer.analyzeSequence(file);
  EXPECT_TRUE(end);
  if (end) analyzer.finalizeAndFinish(*end);
  Transcript transcript;
  bool partial = false;
  while (const auto result = transcriber->results().next(std::stop_token())) {
    if (result->isFinal) transcript.finals.push_back(result->text);
    partial = !result->isFinal;
  }
  transcript.partialsSettled = !partial;
  return transcript;
}

TEST(AnalyzerTest, AnyNumberOfDecodersGivesTheFinalsOfOneInTheOrderOfTheAudio) {
  err_set_logfp(nullptr);  // PocketSphinx's messages are not the test's
  const auto samples = librivoxWithPauses({"0870", "0880", "0890"});
  const Transcript one = transcribe(samples, 1);
  ASSERT_GE(one.finals.size(), 3u);
  EXPECT_NE(one.finals.front().find("leisure"), std::string::npos) << one.finals.front();
  for (const unsigned decoders : {2u, 3u, 4u}) {
    const Transcript shared = transcribe(samples, decoders);
    EXPECT_EQ(shared.finals, one.finals) << decoders << " decoders";
    EXPECT_TRUE(shared.partialsSettled) << decoders << " decoders";
  }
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
        return decoders.make(enUsModel, AudioSource::file, false, std::move(deliver),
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
