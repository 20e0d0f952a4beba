#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <sphinxbase/err.h>

#include "platform/pocketsphinx/analyzer.h"
#include "platform/pocketsphinx/file_parts.h"

namespace qz::platform {
namespace {

TEST(DecoderCountTest, ASmallerPositiveIntegerSettingWinsAndAnythingElseTakesTheCores) {
  const std::pair<const char*, unsigned> cases[] = {
      {nullptr, 4}, {"1", 1},   {"3", 3},
      {"4", 4},     {"5", 4},  // more decoders than cores only wait for each other
      {"1000", 4},  {"0", 4},   {"-1", 4},
      {"", 4},      {"two", 4}, {" 2", 4},
      {"2 ", 4},    {"1.5", 4}, {"99999999999999999999", 4},
  };
  for (const auto& [setting, count] : cases)
    EXPECT_EQ(decoderCount(setting, 4), count) << (setting ? setting : "unset");
  EXPECT_EQ(decoderCount(nullptr, 0), 1u);  // no core count known
  EXPECT_EQ(decoderCount("1000", 1000), maxDecoders);
}

TEST(DecoderCountTest, NoMoreDecodersThanThreeQuartersOfTheAvailableMemoryHolds) {
  constexpr std::uint64_t mib = 1u << 20;
  struct Case {
    unsigned wanted;
    std::optional<std::uint64_t> available;
    std::uint64_t perDecoder;
    unsigned count;
  };
  const Case cases[] = {
      {4, 1000 * mib, 100 * mib, 4},  // room for 7
      {8, 1000 * mib, 100 * mib, 7},
      {8, 120 * mib, 100 * mib, 1},  // not even room for one: one all the same
      {8, 0, 100 * mib, 1},
      {3, std::nullopt, 100 * mib, 3},  // unknown: the count stands
      {3, 1000 * mib, 0, 3},
      {0, 1000 * mib, 100 * mib, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decodersThatFit(c.wanted, c.available, c.perDecoder), c.count)
        << c.wanted << " wanted, " << c.available.value_or(0) / mib << " MiB";
}

// Speech-like noise with quiet stretches at the given [from, to) sample ranges.
std::vector<std::int16_t> withPauses(std::size_t length,
                                     std::vector<std::pair<std::size_t, std::size_t>> pauses) {
  std::vector<std::int16_t> samples(length);
  for (std::size_t i = 0; i < length; ++i) samples[i] = (i * 7919 % 2000) > 1000 ? 3000 : -3000;
  for (const auto& [from, to] : pauses)
    for (std::size_t i = from; i < to; ++i) samples[i] = static_cast<std::int16_t>(i % 3) - 1;
  return samples;
}

TEST(QuietestCutTest, CutsInTheLongestPauseAfterTheDetectorWouldHaveEndedTheUtterance) {
  struct Case {
    std::vector<std::pair<std::size_t, std::size_t>> pauses;
    std::size_t cut;
  };
  const Case cases[] = {
      // A gap between words, then a longer pause of 400 ms: too short to cut late, so its
      // middle.
      {{{18000, 19600}, {24000, 30400}}, 27200},
      // 1 s: 550 ms into it.
      {{{18000, 19600}, {20000, 36000}}, 28800},
      // 700 ms: 250 ms before its end.
      {{{20000, 31200}}, 27200},
  };
  for (const auto& c : cases) {
    const auto samples = withPauses(60000, c.pauses);
    EXPECT_EQ(quietestCut(samples, 16000, 32000), c.cut) << c.pauses.back().first;
  }
  // With no pause at all, the cut still falls inside the searched stretch.
  const auto speech = withPauses(60000, {});
  const std::size_t cut = quietestCut(speech, 16000, 32000);
  EXPECT_GE(cut, 16000u);
  EXPECT_LT(cut, 48000u);
}

TEST(NextCutTest, CutsAfterAPartWhileMoreFollowsAndSharesTheEndEvenly) {
  const PartPlan plan{.minimumFile = 0, .part = 16000, .search = 16000, .leadIn = 0};
  // Pauses at 1.2 s, 2.5 s and 3.5 s of a 5 s stretch.
  const auto samples = withPauses(80000, {{18400, 20000}, {39200, 40800}, {55200, 56800}});
  struct Case {
    std::size_t pending;
    bool fileEnds;
    unsigned decoders;
    std::size_t cut;
  };
  const Case cases[] = {
      {80000, false, 2, 19200},  // more follows: the first pause after a part
      {80000, true, 2, 40000},   // the end: two even shares, cut in the middle pause
      {80000, true, 3, 19306},   // three shares of 1.67 s: what of the first pause is in reach
      {80000, true, 1, 80000},   // one decoder takes the rest
      {30000, true, 2, 30000},   // not enough for two parts
      {0, true, 2, 0},
  };
  for (const auto& c : cases) {
    const std::span<const std::int16_t> pending(samples.data(), c.pending);
    EXPECT_EQ(nextCut(pending, c.fileEnds, c.decoders, plan), c.cut)
        << c.pending << (c.fileEnds ? " ending, " : " more, ") << c.decoders << " decoders";
  }
}

}  // namespace
}  // namespace qz::platform

namespace qz::platform {
namespace {

// Silence for `goodReads` reads, then a decoding failure.
class FailingFile : public AudioFile {
 public:
  explicit FailingFile(int goodReads) : left_(goodReads) {}
  std::size_t read(const AudioFormat&, std::span<std::int16_t> out) override {
    if (left_-- == 0) throw std::runtime_error("damaged in the middle");
    std::fill(out.begin(), out.end(), 0);
    return out.size();
  }

 private:
  int left_;
};

TEST(SharedDecodingTest, AFileThatFailsMidwayFailsTheAnalysisWithoutHanging) {
  err_set_logfp(nullptr);  // PocketSphinx's messages are not the test's
  const ModelPaths model{"/usr/share/pocketsphinx/model/en-us/en-us",
                         "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin",
                         "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"};
  auto transcriber =
      std::make_shared<PocketSphinxTranscriber>(LocaleParts{"en", "US"}, TranscriberOptions{});
  const PartPlan plan{.minimumFile = 16000, .part = 16000, .search = 8000, .leadIn = 8000};
  PocketSphinxAnalyzer analyzer(transcriber, model, std::make_shared<Decoders>(""), 2, plan);
  FailingFile file(40);  // 40 reads of 2048 samples: several parts, then the failure
  EXPECT_THROW(analyzer.analyzeSequence(file), std::runtime_error);
}

}  // namespace
}  // namespace qz::platform
