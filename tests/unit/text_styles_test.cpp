// The writers of text that a recogniser wrote itself (Whisper): as it comes, as the words
// said, and as dictation.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "base/words.h"
#include "captured_output.h"
#include "fake_platform.h"
#include "text/english/numbers.h"
#include "text/english/read_aloud.h"
#include "text/spoken_words.h"
#include "text/tidy.h"
#include "text/writer.h"
#include "transcription/results.h"

namespace qz::text {
namespace {

struct Case {
  const char* text;
  const char* written;
};

const LocaleParts english{"en", "US"};

// A result as a recogniser that writes text gives it.
struct Result {
  Result(const char* text, bool isFinal = true) : text(text), isFinal(isFinal) {}
  std::string text;
  bool isFinal;
};

// The texts of the events that the results task writes for `results`, in `style` and
// `locale`, with the words of `wordList`.
std::vector<std::string> writtenEvents(const std::vector<Result>& results, TextStyle style,
                                       LocaleParts locale = english, const char* wordList = "") {
  fakes::FakeTranscriber transcriber;
  for (const auto& result : results) transcriber.deliver(result.text, result.isFinal);
  transcriber.end();
  fakes::CapturedOutput captured;
  streamResults(transcriber, *captured.output, {}, [locale, style, wordList] {
    return std::shared_ptr<Writer>(
        writerForText(locale, style, std::make_shared<const WrittenForms>(wordList)));
  });
  std::vector<std::string> out;
  for (const auto& event : captured.events()) out.push_back(event["text"]);
  return out;
}

template <std::size_t N>
void expectSpoken(const Case (&cases)[N], const LocaleParts& locale = english) {
  for (const auto& c : cases) EXPECT_EQ(spokenWords(c.text, locale), c.written) << c.text;
}

TEST(TextAsWritten, ComesAsTheRecogniserWroteItWithOneSpaceBetweenWords) {
  const Case cases[] = {
      {" Hello world.", "Hello world."},
      {"Hello.  \n\tHow are you?  ", "Hello. How are you?"},
      {"   ", ""},
      {"", ""},
      {"Hello\xC2\xA0world\xE3\x80\x80"
       "again",
       "Hello world again"},  // no-break, ideographic
      {"Grüße aus Köln, 3,5 km.", "Grüße aus Köln, 3,5 km."},
      {"Привет, мир!", "Привет, мир!"},
      {"東京へ行きます。", "東京へ行きます。"},
      {"I paid $9.99 at 7:15 p.m.", "I paid $9.99 at 7:15 p.m."},
      // What an engine never gives, but a writer must not pass on: invalid UTF-8, a text
      // that ends inside a character, control characters.
      {"caf\xFF bar", "caf\xEF\xBF\xBD bar"},
      {"caf\xC3", "caf\xEF\xBF\xBD"},
      {"a\x01\x7F b", "a b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(writtenEvents({c.text}, TextStyle::asWritten), std::vector<std::string>{c.written})
        << c.text;
}

TEST(TextAsWritten, AHostThatJoinsFinalsWithASpacePutsOneBetweenTheirSentences) {
  const auto finals =
      writtenEvents({" Hello there.", " How are you? ", "\nFine."}, TextStyle::asWritten);
  std::string joined;
  for (const auto& final : finals) joined += (joined.empty() ? "" : " ") + final;
  EXPECT_EQ(joined, "Hello there. How are you? Fine.");
}

TEST(SpokenWords, ReadsEnglishNumbersAsTheyAreSaid) {
  const Case cases[] = {
      // Cardinals, with and without separators; zeros first are digits one by one.
      {"1,200 people", "one thousand two hundred people"},
      {"25", "twenty five"},
      {"101 dalmatians", "one hundred one dalmatians"},
      {"400,000", "four hundred thousand"},
      {"4729", "four thousand seven hundred twenty nine"},
      {"3,000,000,005", "three billion five"},
      {"0", "zero"},
      {"007", "zero zero seven"},
      {"1,2,3", "one two three"},
      {"12345678901234567",
       "one two three four five six seven eight nine zero one two three "
       "four five six seven"},
      // Decimals.
      {"3.5", "three point five"},
      {"0.25", "zero point two five"},
      {".5", "point five"},
      {"12,000.5", "twelve thousand point five"},
      {"version 2.0.1", "version two point zero one"},
      // Ordinals.
      {"the 21st century", "the twenty first century"},
      {"2nd, 3rd, 4th, 11th, 12th", "second third fourth eleventh twelfth"},
      {"the 100th time", "the one hundredth time"},
      {"July 4th 1986", "july fourth nineteen eighty six"},
      // Times.
      {"7:15", "seven fifteen"},
      {"at 9:05", "at nine oh five"},
      {"10:30 p.m.", "ten thirty p m"},
      {"7 a.m., 7am, 7 AM", "seven a m seven a m seven a m"},
      {"7:00", "seven o'clock"},
      {"7:00 a.m.", "seven a m"},
      {"14:00", "fourteen hundred"},
      {"1:23:45", "one twenty three forty five"},
      {"I am here", "i am here"},
      {"16:9", "sixteen nine"},
      // Money.
      {"$5", "five dollars"},
      {"$1", "one dollar"},
      {"$5.20", "five dollars and twenty cents"},
      {"$9.99", "nine dollars and ninety nine cents"},
      {"$1.01", "one dollar and one cent"},
      {"$0.50", "fifty cents"},
      {"$5.00", "five dollars"},
      {"$1,200", "one thousand two hundred dollars"},
      {"$2.5 million", "two point five million dollars"},
      {"$3 billion", "three billion dollars"},
      {"$5.5", "five point five dollars"},
      {"\xE2\x82\xAC"
       "3.50 and \xC2\xA3"
       "5.01",
       "three euros and fifty cents and five pounds and one penny"},
      // Percent.
      {"10%", "ten percent"},
      {"6.25%", "six point two five percent"},
      {"10 %", "ten percent"},
      {"10 percent", "ten percent"},
      // Years: four digits from 1100 to 2099 without a separator, a point or a unit.
      {"1984", "nineteen eighty four"},
      {"in 2006", "in two thousand six"},
      {"1492", "fourteen ninety two"},
      {"1905", "nineteen oh five"},
      {"1900", "nineteen hundred"},
      {"2000", "two thousand"},
      {"2010 and 2025", "twenty ten and twenty twenty five"},
      {"1100", "eleven hundred"},
      {"1099", "one thousand ninety nine"},
      {"2100", "two thousand one hundred"},
      {"2006 feet", "two thousand six feet"},
      {"1,984", "one thousand nine hundred eighty four"},
      {"1984.5", "one thousand nine hundred eighty four point five"},
      {"$1984", "one thousand nine hundred eighty four dollars"},
      {"1984%", "one thousand nine hundred eighty four percent"},
      // Decades and plurals.
      {"the 1980s", "the nineteen eighties"},
      {"the 1990's", "the nineteen nineties"},
      {"the '80s", "the eighties"},
      {"the 1900s", "the nineteen hundreds"},
      {"the 2000s", "the two thousands"},
      {"fives and 6s", "fives and sixes"},
      // Telephone numbers, digit by digit.
      {"555-1212", "five five five one two one two"},
      {"555-123-4567", "five five five one two three four five six seven"},
      {"1-800-555-1212", "one eight hundred five five five one two one two"},
      {"(555) 555-1212", "five five five five five five one two one two"},
      // Ranges, signs, digits among letters.
      {"10-15 minutes", "ten to fifteen minutes"},
      {"1990-1995", "nineteen ninety to nineteen ninety five"},
      {"10-15%", "ten to fifteen percent"},
      {"2021-03-15", "twenty twenty one zero three fifteen"},
      {"-5 degrees", "minus five degrees"},
      {"COVID-19", "covid nineteen"},
      {"MP3 and H2O", "mp three and h two o"},
      {"24/7", "twenty four seven"},
      // Symbols.
      {"rock & roll", "rock and roll"},
      {"2+2=4", "two plus two equals four"},
      {"me@example.com", "me at example com"},
      {"20\xC2\xB0"
       "C",
       "twenty degrees c"},
      {"#1 * ~", "one"},
  };
  expectSpoken(cases);
}

TEST(SpokenWords, AreLowerCaseWithoutMarks) {
  const Case cases[] = {
      {"Don't stop\xE2\x80\x94it's well-known.", "don't stop it's well known"},
      {"I can\xE2\x80\x99t, can I?", "i can't can i"},
      {"\xE2\x80\x9CQuoted\xE2\x80\x9D \xE2\x80\x98text\xE2\x80\x99 (aside) [note]",
       "quoted text aside note"},
      {"Rock'n'roll; students' books 'em", "rock'n'roll students books em"},
      {"Mr. Smith of the U.S.A. said... hello!", "mr smith of the u s a said hello"},
      {"\xC3\x89LAN \xC3\x89"
       "cole \xC3\x85"
       "ngstr\xC3\xB6m \xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       "\xC3\xA9lan \xC3\xA9"
       "cole \xC3\xA5"
       "ngstr\xC3\xB6m \xC5\x82\xC3\xB3"
       "d\xC5\xBA"},
      {"", ""},
      {" ... ", ""},
  };
  expectSpoken(cases);
}

TEST(SpokenWords, InOtherLanguagesKeepDigitsAndTheirMarks) {
  const struct {
    LocaleParts locale;
    const char* text;
    const char* words;
  } cases[] = {
      {{"fr", "FR"},
       "Il est 7:15, \xC3\xA7"
       "a co\xC3\xBBte 3,5 \xE2\x82\xAC.",
       "il est 7:15 \xC3\xA7"
       "a co\xC3\xBBte 3,5 \xE2\x82\xAC"},
      {{"fr", "FR"}, "L'homme a 10% \xC2\xAB d'avance \xC2\xBB !", "l'homme a 10% d'avance"},
      {{"de", "DE"}, "1.200 Menschen, am 3. Mai.", "1.200 menschen am 3 mai"},
      {{"es", "ES"},
       "\xC2\xBF"
       "Qu\xC3\xA9 hora es? Son las 10.",
       "qu\xC3\xA9 hora es son las 10"},
      {{"ru", "RU"},
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\x9C\xD0\x98\xD0\xA0!",
       "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80"},
      {{"el", "GR"},
       "\xCE\x91\xCE\x98\xCE\x97\xCE\x9D\xCE\x91.",
       "\xCE\xB1\xCE\xB8\xCE\xB7\xCE\xBD\xCE\xB1"},
      {{"hy", "AM"}, "Բարև Ձեզ։", "բարև ձեզ"},
      {{"ha", "NG"}, "Ɗan Ƙasa ya ce.", "ɗan ƙasa ya ce"},
      // Turkish writes dotless ı as I in capitals; other languages write i so.
      {{"tr", "TR"}, "IRMAK İstanbul'da, Işık.", "ırmak istanbul'da ışık"},
      {{"az", "AZ"}, "Əli İlqar", "əli ilqar"},
      {{"en", "US"}, "IRMAK", "irmak"},
      // CJK has no case, and no spaces between words: its marks part it.
      {{"ja", "JP"},
       "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x80\x81\xE5\xA4\xA7\xE9\x98\xAA\xE3\x80\x82",
       "\xE6\x9D\xB1\xE4\xBA\xAC \xE5\xA4\xA7\xE9\x98\xAA"},
  };
  for (const auto& c : cases) EXPECT_EQ(spokenWords(c.text, c.locale), c.words) << c.text;
}

TEST(SpokenWords, SayTheValueThatTheWriterOfWordsWritesAgain) {
  // Words a recogniser heard, written as the writer of words writes them, then read aloud
  // again, are written as the same text: the reading keeps every number's value. "a m" is
  // the writer's "am".
  std::ifstream numbers(QZ_BENCH_TEXT "/numbers.tsv");
  ASSERT_TRUE(numbers) << QZ_BENCH_TEXT "/numbers.tsv";
  const auto forms = std::make_shared<const WrittenForms>("Monday\nBoston\nJuly\n");
  std::string line;
  int sentences = 0;
  while (std::getline(numbers, line)) {
    const std::string heard = line.substr(0, line.find('\t'));
    const std::string written = writerFor(english, forms)->final(heard, 1.0, {});
    std::vector<std::string> words = splitWords(spokenWords(written, english));
    std::string spoken;
    for (std::size_t n = 0; n < words.size(); ++n) {
      const bool meridiem =
          (words[n] == "a" || words[n] == "p") && n + 1 < words.size() && words[n + 1] == "m";
      spoken += (spoken.empty() ? "" : " ") + words[n] + (meridiem ? "m" : "");
      if (meridiem) ++n;
    }
    EXPECT_EQ(writerFor(english, forms)->final(spoken, 1.0, {}), written) << heard;
    ++sentences;
  }
  EXPECT_GE(sentences, 40);
}

TEST(SpokenWords, CardinalsAreTheWordsOfTheirValue) {
  // The writer of words writes each cardinal read aloud as its value again.
  for (std::uint64_t n = 10; n < 1'000'000; n = n * 11 / 10 + 1) {
    const std::string digits = std::to_string(n);
    std::string grouped;
    for (std::size_t k = 0; k < digits.size(); ++k)
      grouped += (k > 0 && (digits.size() - k) % 3 == 0 && n >= 10000 ? "," : "") +
                 std::string(1, digits[k]);
    const auto written = writeNumbers(cardinalWords(n));
    ASSERT_EQ(written.size(), 1u) << n;
    EXPECT_EQ(written[0], grouped);
  }
}

TEST(WrittenDictation, WritesTheMarksSaidAloudOnce) {
  const Case cases[] = {
      // As a recogniser that writes text gives them: the words of the marks alone, or with
      // punctuation of its own around them.
      {"Hello comma how are you question mark", "Hello, how are you?"},
      {"Hello, comma, how are you? Question mark.", "Hello, how are you?"},
      {"Hello comma, world.", "Hello, world."},
      {"Hello, comma world", "Hello, world"},
      {"Hello. Comma. How are you?", "Hello, how are you?"},
      {"Hello... comma and then", "Hello, and then"},
      {"Hello question mark period", "Hello?"},
      {"So period period.", "So."},
      {"Hello comma period", "Hello."},
      {"Dear Anne comma new line thank you for the letter period",
       "Dear Anne,\nThank you for the letter."},
      {"Dear Anne, new line. Thank you for the letter. Period.",
       "Dear Anne,\nThank you for the letter."},
      {"Done period new paragraph next point", "Done.\n\nNext point"},
      {"Watch out exclamation point", "Watch out!"},
      {"Great exclamation mark see you on Monday full stop", "Great! See you on Monday."},
      {"We need three things colon eggs comma milk and bread",
       "We need three things: eggs, milk and bread"},
      {"First semi-colon second semicolon third Semi colon fourth.",
       "First; second; third; fourth."},
      {"Hello newline world", "Hello\nWorld"},
      {"He said open quote hello close quote and left.", "He said \"hello\" and left."},
      {"He said, open quote, hello, close quote, and left.", "He said, \"hello,\" and left."},
      // As Whisper (base.en, small.en) wrote dictation that synthetic voices spoke: a mark's
      // words with its mark after them, or beside a dash of its own; quotes written as
      // marks already.
      {" Can you call me tomorrow morning question mark?", "Can you call me tomorrow morning?"},
      {" Thanks again, exclamation point.", "Thanks again!"},
      {" Great news, exclamation mark. We won the contract period.",
       "Great news! We won the contract."},
      {" We need 3 things \xE2\x80\x93 colon paper, comma, pens and tape period.",
       "We need 3 things: paper, pens and tape."},
      {" She said open quotes see you soon close quote and left period.",
       "She said \"see you soon\" and left."},
      {" New paragraph the second point is about the budget period.",
       "\n\nThe second point is about the budget."},
      {" She said, ''See you soon'' and left period.", "She said, ''See you soon'' and left."},
      {" The train leaves at seven-period.", "The train leaves at seven."},
      {" A well-known comma-separated list.", "A well-known comma-separated list."},
      // An abbreviation's full stop is its own.
      {"We land at 7 a.m. period", "We land at 7 a.m."},
      {"We land at 7 a.m. comma then leave", "We land at 7 a.m., then leave"},
      {"Is it at 7 a.m. question mark", "Is it at 7 a.m.?"},
      {"He said, \"Hello.\" Period.", "He said, \"Hello.\""},
      // Said as part of a sentence.
      {"The period of time was short.", "The period of time was short."},
      {"Put a comma in the text.", "Put a comma in the text."},
      {"Start a new line of code.", "Start a new line of code."},
      {"After a trial period, it ends.", "After a trial period, it ends."},
      // Text without marks said stays as it was written.
      {" Mr. Smith paid $9.99 at 7:15.  ", "Mr. Smith paid $9.99 at 7:15."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(writtenEvents({c.text}, TextStyle::dictation, english, "how\nthen\n"),
              std::vector<std::string>{c.written})
        << c.text;
}

TEST(WrittenDictation, AFinalGoesOnFromTheMarksThatTheOneBeforeEndedWith) {
  // A recogniser that writes text begins each final with a capital: after a comma said at
  // the end of the one before, a word goes on in lower case, a name stays.
  EXPECT_EQ(
      writtenEvents({"Dear Anne, comma.", "Thank you for the letter.", "Period.",
                     "Comma, and then we left.", "New line.", "see you", "comma", "Anne is here."},
                    TextStyle::dictation, english, "Anne\nthank\nsee\nyou\nis\nhere\n"),
      (std::vector<std::string>{"Dear Anne,", "thank you for the letter.", "",
                                ", and then we left.", "\n", "See you", ",", "Anne is here."}));
  // Without a word list nothing is taken for a lower-case word.
  EXPECT_EQ(writtenEvents({"Dear Anne comma", "Thank you."}, TextStyle::dictation),
            (std::vector<std::string>{"Dear Anne,", "Thank you."}));
  // Interim results neither move nor end the sentence.
  EXPECT_EQ(writtenEvents(
                {"Dear Anne comma", {"Thank", false}, {"Thank you period", false}, "Thank you."},
                TextStyle::dictation, english, "thank\n"),
            (std::vector<std::string>{"Dear Anne,", "thank", "thank you.", "thank you."}));
}

TEST(WrittenDictation, InALanguageWithoutSpokenMarksTheTextComesAsWritten) {
  EXPECT_EQ(writtenEvents({" Bonjour virgule  comma."}, TextStyle::dictation, {"fr", "FR"}),
            std::vector<std::string>{"Bonjour virgule comma."});
}

TEST(TextStyles, NeverWriteInvalidUtf8) {
  const char* texts[] = {
      "Caf\xC3\xA9 \xC3\x89LAN comma na\xC3\xAFve",
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 new line \xD0\xBC\xD0\xB8\xD1\x80",
      "\xE6\x9D\xB1\xE4\xBA\xAC period \xE5\xA4\xA7\xE9\x98\xAA",
      "\xF0\x9F\x98\x80 emoji 10%",
      "ends inside \xE6\x9D",
      "lone \x80 continuation, \xC0\xAF overlong, \xED\xA0\x80 surrogate",
  };
  for (const LocaleParts& locale : {english, LocaleParts{"ru", "RU"}, LocaleParts{"ja", "JP"}})
    for (const TextStyle style : {TextStyle::asWritten, TextStyle::words, TextStyle::dictation}) {
      const auto writer = writerForText(locale, style);
      for (const char* text : texts) {
        EXPECT_TRUE(isValidUtf8(writer->interim(text))) << text;
        EXPECT_TRUE(isValidUtf8(writer->final(text, 1.0, {}))) << text;
      }
    }
  // Each text's letters come through: accented Latin, Cyrillic and CJK alike.
  EXPECT_EQ(spokenWords("Caf\xC3\xA9 \xC3\x89LAN", english), "caf\xC3\xA9 \xC3\xA9lan");
  EXPECT_EQ(tidied("ends inside \xE6\x9D"), "ends inside \xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace qz::text
