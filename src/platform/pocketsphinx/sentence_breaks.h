#pragma once
// Whether a sentence ends between a final and the words after it, by the language model.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handles/pocketsphinx.h"

namespace qz::platform {

// Up to the last `count` words of `text` (words separated by spaces), in order.
std::vector<std::string> lastWords(std::string_view text, std::size_t count);
// Up to the first `count` words of `text`, in order.
std::vector<std::string> firstWords(std::string_view text, std::size_t count);

// A language model of its own, read for this question only: a model's lookups keep a cache of
// the last history asked, so the decoders' own models are theirs alone while they search.
// Used by one thread at a time.
class SentenceBreaks {
 public:
  // The model at `path`; nullptr when the library could not read it.
  static std::unique_ptr<SentenceBreaks> read(const std::filesystem::path& languageModel);

  // How likely the model finds a sentence to end between the last words of `before` and the
  // first words of `after` rather than to go on through them (see sentenceBreakChance).
  double chance(std::string_view before, std::string_view after);

 private:
  SentenceBreaks(LogMathPtr logMath, LanguageModelPtr model)
      : logMath_(std::move(logMath)), model_(std::move(model)) {}

  LogMathPtr logMath_;  // borrowed by the model: declared first, so that it goes last
  LanguageModelPtr model_;
};

}  // namespace qz::platform
