#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/pocketsphinx/sentence_pauses.h"

namespace qz::platform {
namespace {

using Delivered = std::vector<std::pair<std::string, double>>;  // text, end chance

Delivered deliverAll(const std::vector<TranscriptionResult>& results,
                     SentencePauses::Judge judge = {}) {
  Delivered delivered;
  SentencePauses pauses([&](TranscriptionResult r) { delivered.emplace_back(r.text, r.endChance); },
                        std::move(judge));
  for (const auto& result : results) pauses.deliver(result);
  pauses.flush();
  return delivered;
}

constexpr double longPause = SentencePauses::sentencePause;
constexpr double shortPause = SentencePauses::sentencePause - 0.2;

TEST(SentencePausesTest, ALongPauseEndsTheSentenceOfTheFinalBeforeIt) {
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
  for (const auto& c : cases) EXPECT_EQ(deliverAll(c.results), c.delivered) << c.name;
}

TEST(SentencePausesTest, AfterAShortPauseTheNextWordsDecide) {
  constexpr double ends = SentencePauses::nextWordsEndChance;
  struct Case {
    const char* name;
    std::vector<TranscriptionResult> results;
    std::optional<double> judged;  // what the judge answers
    Delivered delivered;
    std::vector<std::pair<std::string, std::string>> asked;
  };
  const Case cases[] = {
      {"likely enough to end: judged by the first result with two words, which waits behind",
       {{"a b", true, 0.01},
        {"c", false, 1.0, shortPause},
        {"c d", false, 1.0, shortPause},
        {"c d e", true, 0.01, shortPause}},
       ends,
       {{"a b", 1.0}, {"c", 1.0}, {"c d", 1.0}, {"c d e", 0.01}},
       {{"a b", "c d"}}},
      {"likelier to go on, whatever the recogniser's own chance",
       {{"a b", true, 0.9}, {"c d", true, 0.01, shortPause}},
       ends / 2,
       {{"a b", 0.0}, {"c d", 0.01}},
       {{"a b", "c d"}}},
      {"a final with one word is judged by it",
       {{"a b", true, 0.01}, {"c", false, 1.0, shortPause}, {"c", true, 0.01, shortPause}},
       ends,
       {{"a b", 1.0}, {"c", 1.0}, {"c", 0.01}},
       {{"a b", "c"}}},
      {"a long pause needs no judge",
       {{"a b", true, 0.01}, {"c", false, 1.0, longPause}, {"c d", true, 0.01, longPause}},
       0.0,
       {{"a b", 1.0}, {"c", 1.0}, {"c d", 0.01}},
       {}},
      {"no words after it: the recogniser's chance, then what waited",
       {{"a b", true, 0.3}, {"", false, 1.0, shortPause}, {"", true, 0.2, shortPause}},
       0.0,
       {{"a b", 0.3}, {"", 1.0}, {"", 0.2}},
       {}},
      {"the file ends before two words: the same",
       {{"a b", true, 0.3}, {"c", false, 1.0, shortPause}},
       0.0,
       {{"a b", 0.3}, {"c", 1.0}},
       {}},
      {"a judge that cannot tell leaves the recogniser's chance",
       {{"a b", true, 0.3}, {"c d", true, 0.01, shortPause}},
       std::nullopt,
       {{"a b", 0.3}, {"c d", 0.01}},
       {{"a b", "c d"}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> asked;
    const auto judge = [&](std::string_view final, std::string_view after) {
      asked.emplace_back(final, after);
      return c.judged;
    };
    EXPECT_EQ(deliverAll(c.results, judge), c.delivered) << c.name;
    EXPECT_EQ(asked, c.asked) << c.name;
  }
}

}  // namespace
}  // namespace qz::platform
