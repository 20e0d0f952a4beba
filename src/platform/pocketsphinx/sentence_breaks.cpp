/*
 * Cuts the text on either side of a possible sentence end down to the two words nearest to it, and
 * asks a language model how likely the end is.
 */
#include "platform/pocketsphinx/sentence_breaks.h"

#include <cstddef>

#include "base/words.h"
#include "platform/pocketsphinx/library.h"

namespace qz::platform {

std::vector<std::string> lastWords(std::string_view text, std::size_t count) {
  std::vector<std::string> words = splitWords(text);
  // For "a b c d" and a count of 2, the first two words go. A shorter text stays whole: end() -
  // count would fall before its start.
  if (words.size() > count)
    words.erase(words.begin(), words.end() - static_cast<std::ptrdiff_t>(count));
  return words;
}

std::vector<std::string> firstWords(std::string_view text, std::size_t count) {
  std::vector<std::string> words = splitWords(text);
  if (words.size() > count) words.resize(count);
  return words;
}

std::unique_ptr<SentenceBreaks> SentenceBreaks::read(const std::filesystem::path& languageModel) {
  LogMathPtr logMath = makeLanguageModelLog();
  if (!logMath) return nullptr;
  // The weights do not matter here: the chances asked are the model's own.
  LanguageModelPtr model = readLanguageModel(languageModel, logMath.get(), "1");
  if (!model) return nullptr;
  // The constructor is private, out of reach of std::make_unique.
  return std::unique_ptr<SentenceBreaks>(new SentenceBreaks(std::move(logMath), std::move(model)));
}

double SentenceBreaks::chance(std::string_view before, std::string_view after) {
  return sentenceBreakChance(logMath_.get(), model_.get(), lastWords(before, 2),
                             firstWords(after, 2));
}

}  // namespace qz::platform
