#include "text/english/english_text.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "base/words.h"
#include "text/english/numbers.h"
#include "text/english/place_names.h"
#include "text/english/spoken_punctuation.h"
#include "text/english/word_lists.h"

namespace qz::text {
namespace {

// A sentence that opens with a question word, or with an auxiliary verb before its subject,
// asks a question.
constexpr auto questionWords = std::to_array<std::string_view>(
    {"what", "where", "who", "whom", "whose", "why", "how", "when", "which"});
constexpr auto auxiliaries = std::to_array<std::string_view>(
    {"is",       "are",       "am",      "was",     "were",   "does",  "did",
     "can",      "could",     "would",   "should",  "will",   "shall", "isn't",
     "aren't",   "wasn't",    "weren't", "doesn't", "didn't", "can't", "couldn't",
     "wouldn't", "shouldn't", "won't",   "has",     "hasn't"});
// Auxiliaries that also give orders ("do it now", "have a nice day"): a question only before
// a personal subject that agrees with them ("do you", "have they"). "May" asks only with "I"
// or "we"; otherwise it wishes ("may you be happy").
constexpr auto orderAuxiliaries =
    std::to_array<std::string_view>({"do", "don't", "have", "haven't"});
constexpr auto personalSubjects =
    std::to_array<std::string_view>({"i", "you", "we", "they", "these", "those"});
// After a question word, a personal pronoun opens a clause, not a question ("what I mean is",
// "when we get there"); "a" or "an" an exclamation ("what a great idea").
constexpr auto clauseOpeners =
    std::to_array<std::string_view>({"i", "you", "we", "they", "he", "she", "it", "a", "an"});
constexpr auto subjects = std::to_array<std::string_view>(
    {"i",       "you",      "we",       "they",       "he",      "she",      "it",  "there",
     "this",    "that",     "these",    "those",      "your",    "my",       "our", "their",
     "his",     "her",      "its",      "the",        "a",       "an",       "any", "anyone",
     "anybody", "anything", "everyone", "everything", "someone", "something"});

bool opensQuestion(const std::vector<std::string>& words) {
  if (words.empty()) return false;
  const bool next = words.size() > 1;
  // "i'm", "we're": the pronoun before the apostrophe.
  const std::string_view second =
      next ? std::string_view(words[1]).substr(0, words[1].find('\'')) : std::string_view();
  if (among(questionWords, words[0])) return !next || !among(clauseOpeners, second);
  if (among(orderAuxiliaries, words[0])) return next && among(personalSubjects, words[1]);
  if (words[0] == "may") return next && (words[1] == "i" || words[1] == "we");
  return next && among(auxiliaries, words[0]) && among(subjects, words[1]);
}

bool startsWithDigit(const std::string& word) {
  return !word.empty() && word[0] >= '0' && word[0] <= '9';
}

// A title as American English writes it ("mr" and "mr." are "Mr."), or an empty view.
std::string_view titleOf(std::string_view word) {
  if (word == "mr" || word == "mr.") return "Mr.";
  if (word == "mrs" || word == "mrs.") return "Mrs.";
  if (word == "ms" || word == "ms.") return "Ms.";
  if (word == "dr" || word == "dr.") return "Dr.";
  if (word == "st" || word == "st.") return "St.";
  return {};
}

// Words that are never a name, whatever a word list says ("The", "And" in a list of titles):
// they stay lower case, also between two titles ("Mr. and Mrs. Smith").
constexpr auto functionWords =
    std::to_array<std::string_view>({"a", "an", "the", "and", "or", "but", "nor", "of", "to", "in",
                                     "on", "at", "by", "for", "with", "from", "as", "is", "it"});

// Whether a heard word is a word of a name, in any case and with or without full stops
// ("st" and "St.").
bool sameWord(std::string_view heard, std::string_view word) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  std::size_t i = 0;
  std::size_t j = 0;
  for (;; ++i, ++j) {
    while (i < heard.size() && heard[i] == '.') ++i;
    while (j < word.size() && word[j] == '.') ++j;
    if (i == heard.size() || j == word.size()) return i == heard.size() && j == word.size();
    if (lower(heard[i]) != lower(word[j])) return false;
  }
}

// Writes the longest place name that starts at `written[at]` as the name is written, and
// returns its number of words; 0 when none starts there.
std::size_t writePlaceName(std::vector<std::string>& written, std::size_t at) {
  std::string_view best;
  std::size_t bestWords = 0;
  for (const std::string_view name : placeNames) {
    std::size_t count = 0;
    bool matches = true;
    for (std::size_t start = 0; matches && start < name.size(); ++count) {
      const std::size_t end = std::min(name.find(' ', start), name.size());
      matches = at + count < written.size() &&
                sameWord(written[at + count], name.substr(start, end - start));
      start = end + 1;
    }
    if (matches && count > bestWords) {
      best = name;
      bestWords = count;
    }
  }
  for (std::size_t start = 0, n = at; start < best.size(); ++n) {
    const std::size_t end = std::min(best.find(' ', start), best.size());
    written[n] = best.substr(start, end - start);
    start = end + 1;
  }
  return bestWords;
}

void capitalise(std::string& word) {
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z')
    word[0] = static_cast<char>(word[0] - 'a' + 'A');
}

}  // namespace

EnglishText::EnglishText(std::shared_ptr<const WrittenForms> forms, bool spokenPunctuation)
    : forms_(forms ? std::move(forms) : std::make_shared<const WrittenForms>()),
      spokenPunctuation_(spokenPunctuation) {}

std::vector<std::string> EnglishText::writeWords(const std::vector<std::string>& words) const {
  std::vector<std::string> written = writeNumbers(words);
  // The words after a title are a name: the first one always, the next ones while the word
  // list knows them only capitalised, or not at all ("Mr. John Dashwood had").
  bool name = false;
  bool afterTitle = false;
  for (std::size_t n = 0; n < written.size(); ++n) {
    if (const std::size_t count = writePlaceName(written, n); count > 0) {
      n += count - 1;
      name = afterTitle = false;
      continue;
    }
    std::string& word = written[n];
    if (const std::string_view title = titleOf(word); !title.empty()) {
      word = title;
      name = afterTitle = true;
      continue;
    }
    const bool function = among(functionWords, word);
    const std::string_view form = function ? std::string_view() : forms_->of(word);
    name = name && !function && (afterTitle || !forms_->knows(word) || !form.empty());
    afterTitle = false;
    // "I" and its contractions; a month before a date ("may 5th": the date tells the month
    // from the verb); a name after a title.
    const bool capital =
        word == "i" || word.starts_with("i'") || (name && form.empty()) ||
        (among(monthNames, word) && n + 1 < written.size() && startsWithDigit(written[n + 1]));
    if (capital) {
      capitalise(word);
    } else if (!form.empty()) {
      word = form;
    }
  }
  return written;
}

EnglishText::Written EnglishText::write(const std::vector<std::string>& words, bool ends,
                                        const Written& before) const {
  const std::vector<SpokenPiece> pieces =
      spokenPunctuation_ ? splitAtSpokenMarks(words) : std::vector<SpokenPiece>{{words}};
  Written out{{}, before.inSentence, before.question};
  bool glued = false;      // the next word follows without a space
  Mark last = Mark::none;  // the mark that the text ends with
  for (const SpokenPiece& piece : pieces) {
    std::vector<std::string> written = writeWords(piece.words);
    if (!written.empty()) {
      if (!out.inSentence) {
        capitalise(written.front());
        out.question = opensQuestion(piece.words);
        out.inSentence = true;
      }
      for (const auto& word : written) {
        if (!out.text.empty() && !glued) out.text += ' ';
        out.text += word;
        glued = false;
      }
      last = Mark::none;
    }
    const Mark mark = piece.after;
    if (mark == Mark::none) continue;
    // A sentence that has ended already (by a spoken mark, or by the pause before this
    // final) is not ended again.
    if (!out.inSentence && piece.words.empty() &&
        (mark == Mark::period || mark == Mark::questionMark || mark == Mark::exclamationMark))
      continue;
    if (mark == Mark::openQuote && !out.text.empty() && !glued) out.text += ' ';
    // "... at 7 a.m. period": the abbreviation's own full stop ends the sentence.
    if (mark != Mark::period || out.text.empty() || out.text.back() != '.')
      out.text += markText(mark);
    glued = mark == Mark::openQuote || mark == Mark::newLine || mark == Mark::newParagraph;
    if (endsSentence(mark)) out.inSentence = false;
    last = mark;
  }
  // An empty final ends nothing: the sentence before it is still open.
  if (ends && out.inSentence && !out.text.empty() && !continuesSentence(last)) {
    // "... at 7 a.m." ends with the abbreviation's own full stop.
    if (out.question || out.text.back() != '.') out.text += out.question ? "?" : ".";
    out.inSentence = false;
  }
  out.glued = glued;
  return out;
}

bool EnglishText::beginsWithSpokenMark(const std::vector<std::string>& words,
                                       std::size_t at) const {
  if (!spokenPunctuation_) return false;
  const std::vector<SpokenPiece> pieces = splitAtSpokenMarks(
      std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(at), words.end()));
  return !pieces.empty() && pieces.front().words.empty() && pieces.front().after != Mark::none;
}

std::string EnglishText::interim(std::string_view words) const {
  return write(splitWords(words), false, {{}, inSentence_, question_}).text;
}

std::string EnglishText::final(std::string_view words, double endChance,
                               std::span<const Pause> pauses) {
  // The words up to each pause that ends a sentence are written as one text, then the next.
  const std::vector<std::string> heard = splitWords(words);
  Written last{{}, inSentence_, question_};
  std::string text;
  std::size_t from = 0;  // the first word not yet written
  const auto writeUpTo = [&](std::size_t end, bool ends) {
    const auto begin = heard.begin();
    Written out = write(std::vector<std::string>(begin + static_cast<std::ptrdiff_t>(from),
                                                 begin + static_cast<std::ptrdiff_t>(end)),
                        ends, last);
    from = end;
    if (out.text.empty()) return;
    if (!text.empty() && !last.glued) text += ' ';
    text += out.text;
    last = std::move(out);
  };
  for (const Pause& pause : pauses) {
    const std::size_t cut = pause.wordsBefore;
    // Only between words not yet written: no sentence ends after a final's last word but by
    // its own end.
    if (cut <= from || cut >= heard.size() || pause.endChance < pauseEndChance ||
        beginsWithSpokenMark(heard, cut))
      continue;
    writeUpTo(cut, true);
  }
  writeUpTo(heard.size(), endChance >= sentenceEndChance);
  if (text.empty()) return {};
  inSentence_ = last.inSentence;
  question_ = last.question;
  return text;
}

}  // namespace qz::text
