#pragma once
// The recogniser's words written as a person writes English text.
#include <string>
#include <string_view>

#include "platform/written_text/written_forms.h"

namespace qz::platform {

// Writes the results of one transcriber, in the order they come: numbers in digits (see
// writeNumbers), "I" and the written forms of `forms` capitalised, and each sentence begun
// with a capital and ended with "." or, when it opens as a question does, "?". A final that
// does not end its sentence ends without punctuation, and the next result goes on in lower
// case. Used by one thread at a time; `forms` must outlive it.
class WrittenText {
 public:
  // How likely a sentence is to end after a final's words, at least, for the final to end it.
  static constexpr double sentenceEndChance = 0.05;

  explicit WrittenText(const WrittenForms& forms) : forms_(forms) {}

  // An interim result's words (lower case, separated by spaces) as written so far: never
  // ended, and nothing changes for the results after it.
  std::string interim(std::string_view words) const;
  // A final result's words as written. `endChance` is how likely its sentence ends after
  // them (1 where nothing can follow, such as at the end of the audio).
  std::string final(std::string_view words, double endChance);

 private:
  std::string write(std::string_view text, bool ends) const;

  const WrittenForms& forms_;
  bool inSentence_ = false;  // the last final left its sentence open
  bool question_ = false;    // ... and that sentence opened as a question
};

}  // namespace qz::platform
