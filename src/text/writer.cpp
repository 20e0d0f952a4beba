#include "text/writer.h"

#include <utility>

#include "text/english/english_text.h"

namespace qz::text {

bool writes(const LocaleParts& locale) { return locale.language == "en"; }

std::unique_ptr<Writer> writerFor(const LocaleParts& locale,
                                  std::shared_ptr<const WrittenForms> forms,
                                  bool spokenPunctuation) {
  if (writes(locale)) return std::make_unique<EnglishText>(std::move(forms), spokenPunctuation);
  return nullptr;
}

}  // namespace qz::text
