#include "text/writer.h"

#include <utility>

#include "text/english/english_text.h"
#include "text/english/spoken_punctuation.h"

namespace qz::text {

bool writes(const LocaleParts& locale) { return locale.language == "en"; }

std::unique_ptr<Writer> writerFor(const LocaleParts& locale,
                                  std::shared_ptr<const WrittenForms> forms,
                                  bool spokenPunctuation) {
  if (writes(locale)) return std::make_unique<EnglishText>(std::move(forms), spokenPunctuation);
  return nullptr;
}

std::vector<std::string> spokenPunctuationPhrases(const LocaleParts& locale) {
  if (writes(locale)) return spokenMarkPhrases();
  return {};
}

}  // namespace qz::text
