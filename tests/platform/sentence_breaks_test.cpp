#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sphinxbase/err.h>

#include "platform/pocketsphinx/sentence_breaks.h"
#include "platform/pocketsphinx/sentence_pauses.h"
#include "recordings.h"

namespace qz::platform {
namespace {

TEST(SentenceBreaksTest, TheWordsAtEitherEndOfAText) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(lastWords("to do for them", 2), (Words{"for", "them"}));
  EXPECT_EQ(firstWords("he was not", 2), (Words{"he", "was"}));
  EXPECT_EQ(lastWords(" them ", 2), (Words{"them"}));
  EXPECT_EQ(firstWords("he  was", 3), (Words{"he", "was"}));
  EXPECT_EQ(lastWords("", 2), Words{});
  EXPECT_EQ(firstWords("   ", 2), Words{});
}

TEST(SentenceBreaksTest, TheWordsAfterAFinalSayWhetherItsSentenceEnded) {
  err_set_logfp(nullptr);
  const auto breaks = SentenceBreaks::read(recordings::enUsModel.languageModel);
  ASSERT_NE(breaks, nullptr);
  struct Case {
    const char* before;
    const char* after;
    bool ends;
  };
  const Case cases[] = {
      // The first LibriVox recording ends where the book's sentence does.
      {"in his power to do for them", "he was not an ill disposed young man", true},
      {"how much there might be", "prudently in his power", false},
      {"he was not an ill disposed young", "man", false},
      {"is to be ill disposed", "had he married a more amiable woman", true},
      {"rather cold", "hearted and rather selfish", false},
      // An end is a likely reading of "it" after a pause, unlike "the".
      {"i will do it", "the next day", true},
      {"i will do the", "next day", false},
  };
  for (const auto& c : cases) {
    const double chance = breaks->chance(c.before, c.after);
    EXPECT_EQ(chance >= SentencePauses::nextWordsEndChance, c.ends)
        << c.before << " | " << c.after << ": " << chance;
  }
}

TEST(SentenceBreaksTest, AModelThatCannotBeReadGivesNoJudge) {
  err_set_logfp(nullptr);
  EXPECT_EQ(SentenceBreaks::read("/nonexistent/en-us.lm.bin"), nullptr);
}

}  // namespace
}  // namespace qz::platform
