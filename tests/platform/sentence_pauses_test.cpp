#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/pocketsphinx/sentence_pauses.h"

namespace qz::platform {
namespace {

TEST(SentencePausesTest, ALongPauseEndsTheSentenceOfTheFinalBeforeIt) {
  constexpr double longPause = SentencePauses::sentencePause;
  constexpr double shortPause = SentencePauses::sentencePause - 0.2;
  using Delivered = std::vector<std::pair<std::string, double>>;  // text, end chance
  struct Case {
    const char* name;
    std::vector<TranscriptionResult> results;
    Delivered delivered;
  };
  const Case cases[] = {
      {"a long pause, told by the interim result after it",
       {{"a", true, 0.01, 0.3}, {"b", false, 1.0, longPause}, {"b c", true, 0.01, longPause}},
       {{"a", 1.0}, {"b", 1.0}, {"b c", 0.01}}},
      {"a short one leaves the language model's chance",
       {{"a", true, 0.01, 0.3}, {"b", true, 0.3, shortPause}},
       {{"a", 0.01}, {"b", 0.3}}},
      {"finals after finals",
       {{"a", true, 0.01}, {"b", true, 0.01, longPause}, {"c", true, 0.02, shortPause}},
       {{"a", 1.0}, {"b", 0.01}, {"c", 0.02}}},
  };
  for (const auto& c : cases) {
    Delivered delivered;
    SentencePauses pauses(
        [&](TranscriptionResult r) { delivered.emplace_back(r.text, r.endChance); });
    for (const auto& result : c.results) pauses.deliver(result);
    pauses.flush();
    EXPECT_EQ(delivered, c.delivered) << c.name;
  }
}

}  // namespace
}  // namespace qz::platform
