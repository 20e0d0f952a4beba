#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sphinxbase/err.h>

#include "platform/pocketsphinx/analyzer.h"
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

}  // namespace
}  // namespace qz::platform
