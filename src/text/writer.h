#pragma once
// Written text: a recogniser's words as a person writes them, by language.
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/locale.h"
#include "text/written_forms.h"

namespace qz::text {

// A pause in the speech of a final, between two of its words.
struct Pause {
  std::size_t wordsBefore = 0;  // how many of the final's words come before it
  // How likely, as the recogniser judges, a sentence ends there rather than going on.
  double endChance = 0.0;
};

// Writes the results of one transcriber, in the order they come. Used by one thread at a
// time.
class Writer {
 public:
  virtual ~Writer() = default;
  // An interim result's words (lower case, separated by spaces) as written so far: never
  // ends a sentence, and changes nothing for the results after it.
  virtual std::string interim(std::string_view words) const = 0;
  // A final result's words as written. `endChance` is how likely, as the recogniser judges,
  // its sentence ends after them (1 where nothing can follow, such as at the end of the audio);
  // `pauses`, in order, where its speech paused between words, where a sentence may end too.
  virtual std::string final(std::string_view words, double endChance,
                            std::span<const Pause> pauses) = 0;
};

// Whether the language of `locale` has rules for written text.
bool writes(const LocaleParts& locale);

// The writer for `locale`'s language, with the capitalised words of `forms`, and with
// punctuation said aloud written as punctuation when `spokenPunctuation` (dictation); nullptr
// where the language has no rules (its results stay the recogniser's words).
std::unique_ptr<Writer> writerFor(const LocaleParts& locale,
                                  std::shared_ptr<const WrittenForms> forms,
                                  bool spokenPunctuation = false);

// The phrases that a dictation writer for `locale` writes as punctuation ("comma", "new
// line"): lower-case words separated by one space; none where the language has no rules.
std::vector<std::string> spokenPunctuationPhrases(const LocaleParts& locale);

}  // namespace qz::text
