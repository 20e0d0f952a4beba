#include <gtest/gtest.h>

#include <vector>

#include "platform/pocketsphinx/file_parts.h"

namespace qz::platform {
namespace {

TEST(DecoderCountTest, APositiveIntegerSettingWinsAndAnythingElseTakesTheCores) {
  const std::pair<const char*, unsigned> cases[] = {
      {nullptr, 2}, {"1", 1},  {"3", 3},    {"0", 2},   {"-1", 2},  {"", 2},
      {"two", 2},   {" 2", 2}, {"2 ", 2},   {"1.5", 2}, {"1000", maxDecoders},
      {"99999999999999999999", 2},
  };
  for (const auto& [setting, count] : cases)
    EXPECT_EQ(decoderCount(setting, 2), count) << (setting ? setting : "unset");
  EXPECT_EQ(decoderCount(nullptr, 0), 1u);  // no core count known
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

TEST(QuietestCutTest, CutsInTheMiddleOfTheLongestPause) {
  const PartPlan plan{.minimumFile = 0, .part = 16000, .search = 16000, .leadIn = 0};
  // A short gap between words, then a longer pause between sentences.
  const auto samples = withPauses(40000, {{18000, 19600}, {24000, 30400}});
  EXPECT_EQ(quietestCut(samples, plan), 27200u);
  // With no pause at all, the cut still falls inside the searched stretch.
  const auto speech = withPauses(40000, {});
  const std::size_t cut = quietestCut(speech, plan);
  EXPECT_GE(cut, plan.part);
  EXPECT_LT(cut, plan.part + plan.search);
}

}  // namespace
}  // namespace qz::platform
