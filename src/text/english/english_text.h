#pragma once
// The recogniser's words written as a person writes English text.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/writer.h"
#include "text/written_forms.h"

namespace qz::text {

// Writes the results of one transcriber, in the order they come: numbers in digits (see
// writeNumbers), "I" and the written forms of `forms` capitalised, and each sentence begun
// with a capital and ended with "." or, when it opens as a question does, "?". A final that
// does not end its sentence ends without punctuation, and the next result goes on in lower
// case. A pause inside a final where a sentence is likelier to end than to go on ends one
// there.
//
// With spoken punctuation (dictation), the marks said among the words are written as marks
// and line breaks (see splitAtSpokenMarks): a mark follows its word without a space, the word
// after a line break or an opening quote follows it directly, and after a sentence's end the
// next word begins with a capital. A final that ends with a spoken mark is not ended again;
// one that ends with "," ":" ";" or an opening quote leaves its sentence open. A final may
// then begin with a mark (the speaker paused before saying it). Used by one thread at a time.
class EnglishText : public Writer {
 public:
  // How likely a sentence is to end after a final's words, at least, for the final to end it.
  static constexpr double sentenceEndChance = 0.05;
  // How likely a sentence is to end at a pause inside a final, at least, for the pause to end
  // it: likelier than going on. A final's own end is where the speech stopped for half a
  // second or more; a pause inside one is often a comma's or a hesitation.
  static constexpr double pauseEndChance = 0.5;

  explicit EnglishText(std::shared_ptr<const WrittenForms> forms, bool spokenPunctuation = false);

  std::string interim(std::string_view words) const override;
  std::string final(std::string_view words, double endChance,
                    std::span<const Pause> pauses) override;

 private:
  struct Written {
    std::string text;
    bool inSentence;     // the text leaves its last sentence open
    bool question;       // ... which opened as a question
    bool glued = false;  // the text ends with a line break or an opening quote
  };
  // Numbers, titles, names and the capitals of `words`, without sentence capitals.
  std::vector<std::string> writeWords(const std::vector<std::string>& words) const;
  // `words` written after a text that `before` describes (its own text unused).
  Written write(const std::vector<std::string>& words, bool ends, const Written& before) const;
  // Whether `words` from `at` on begin with a mark said aloud (never without spoken
  // punctuation): a pause before it ends no sentence, since the mark says how the sentence
  // goes on.
  bool beginsWithSpokenMark(const std::vector<std::string>& words, std::size_t at) const;

  std::shared_ptr<const WrittenForms> forms_;  // never null
  bool spokenPunctuation_;
  bool inSentence_ = false;  // the last final left its sentence open
  bool question_ = false;    // ... and that sentence opened as a question
};

}  // namespace qz::text
