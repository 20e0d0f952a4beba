#pragma once
// The recogniser's words written as a person writes English text.
#include <memory>
#include <string>
#include <string_view>

#include "text/writer.h"
#include "text/written_forms.h"

namespace qz::text {

// Writes the results of one transcriber, in the order they come: numbers in digits (see
// writeNumbers), "I" and the written forms of `forms` capitalised, and each sentence begun
// with a capital and ended with "." or, when it opens as a question does, "?". A final that
// does not end its sentence ends without punctuation, and the next result goes on in lower
// case. Used by one thread at a time.
class EnglishText : public Writer {
 public:
  // How likely a sentence is to end after a final's words, at least, for the final to end it.
  static constexpr double sentenceEndChance = 0.05;

  explicit EnglishText(std::shared_ptr<const WrittenForms> forms);

  std::string interim(std::string_view words) const override;
  std::string final(std::string_view words, double endChance) override;

 private:
  std::string write(std::string_view text, bool ends) const;

  std::shared_ptr<const WrittenForms> forms_;  // never null
  bool inSentence_ = false;                    // the last final left its sentence open
  bool question_ = false;                      // ... and that sentence opened as a question
};

}  // namespace qz::text
