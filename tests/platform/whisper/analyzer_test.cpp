#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../recordings.h"
#include "platform/whisper/whisper_analyzer.h"
#include "test_model.h"

namespace qz::platform {
namespace {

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

struct Results {
  std::vector<std::string> finals;
  bool partialsSettled = true;  // every interim result was followed by a final
};

// The results of an analyzer of `decoders` decoders over `samples`; `during` runs while it
// analyses, on another thread.
Results analyse(const std::vector<std::int16_t>& samples, unsigned decoders,
                const std::function<void(WhisperAnalyzer&)>& during = nullptr) {
  auto transcriber = std::make_shared<WhisperTranscriber>(
      LocaleParts{"en", "US"},
      TranscriberOptions{.volatileResults = true, .expectedPhrases = {}, .sentenceEnds = false});
  Log log;
  WhisperAnalyzer analyzer(transcriber,
                           WhisperAnalyzerSettings{.model = testing::whisperTestModel(),
                                                   .language = "en",
                                                   .decoders = decoders,
                                                   .cores = decoders,
                                                   .search = {},
                                                   .live = {}},
                           log);
  SamplesFile file(samples);
  std::jthread other;
  if (during) other = std::jthread([&] { during(analyzer); });
  const auto end = analyzer.analyzeSequence(file);
  other = {};
  if (end) {
    analyzer.finalizeAndFinish(*end);
  } else {
    analyzer.cancelAndFinishNow();
  }
  Results results;
  bool open = false;
  while (auto result = transcriber->results().next({})) {
    if (result->isFinal) results.finals.push_back(result->text);
    open = !result->isFinal;
  }
  results.partialsSettled = !open;
  return results;
}

TEST(WhisperAnalyzerTest, AnyNumberOfDecodersGivesTheFinalsOfOneInTheOrderOfTheAudio) {
  // Windows of their own: recordings 28 s apart.
  std::vector<std::int16_t> samples;
  for (const char* id : {"0870", "0880", "0930"}) {
    const auto one = recordings::librivox(id);
    samples.insert(samples.end(), one.begin(), one.end());
    samples.insert(samples.end(), 28 * 16000, 0);
  }
  const Results one = analyse(samples, 1);
  ASSERT_GE(one.finals.size(), 3u);
  EXPECT_TRUE(one.partialsSettled);
  EXPECT_NE(one.finals.front().find("Dashwood"), std::string::npos) << one.finals.front();
  EXPECT_NE(one.finals.back().find("amiable himself"), std::string::npos) << one.finals.back();
  for (const unsigned decoders : {2u, 3u}) {
    const Results many = analyse(samples, decoders);
    EXPECT_EQ(many.finals, one.finals) << decoders;
    EXPECT_TRUE(many.partialsSettled);
  }
}

TEST(WhisperAnalyzerTest, EndedEarlyTheFinalsSettleWhatWasShown) {
  std::vector<std::int16_t> samples;
  for (int round = 0; round < 3; ++round)
    for (const char* id : {"0870", "0880", "0890", "0920", "0930"}) {
      const auto one = recordings::librivox(id);
      samples.insert(samples.end(), one.begin(), one.end());
    }
  for (const unsigned decoders : {1u, 2u}) {
    const Results results =
        analyse(samples, decoders, [](WhisperAnalyzer& analyzer) { analyzer.endFileEarly(); });
    EXPECT_TRUE(results.partialsSettled) << decoders;
  }
  // Ended before it began: nothing.
  auto transcriber =
      std::make_shared<WhisperTranscriber>(LocaleParts{"en", "US"}, TranscriberOptions{});
  Log log;
  WhisperAnalyzer analyzer(
      transcriber,
      WhisperAnalyzerSettings{.model = testing::whisperTestModel(), .search = {}, .live = {}}, log);
  analyzer.endFileEarly();
  SamplesFile file(samples);
  analyzer.analyzeSequence(file);
  analyzer.cancelAndFinishNow();
  EXPECT_FALSE(transcriber->results().next({}));
}

TEST(WhisperAnalyzerTest, AModelThatCannotBeReadFailsTheAnalysis) {
  const std::vector<std::int16_t> samples(16000, 0);
  for (const auto& model : std::vector<std::variant<std::filesystem::path, std::string>>{
           std::filesystem::path("/nonexistent"), std::string("the folder failed its checks")}) {
    auto transcriber =
        std::make_shared<WhisperTranscriber>(LocaleParts{"en", "US"}, TranscriberOptions{});
    Log log;
    WhisperAnalyzer analyzer(
        transcriber, WhisperAnalyzerSettings{.model = model, .search = {}, .live = {}}, log);
    SamplesFile file(samples);
    EXPECT_THROW(analyzer.analyzeSequence(file), std::exception);
  }
}

}  // namespace
}  // namespace qz::platform
