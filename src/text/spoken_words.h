#pragma once
// Written text as the words that were said: for a host that wants words, from a recogniser
// that writes text.
#include <string>
#include <string_view>

#include "base/locale.h"

namespace qz::text {

// The words said for `text` (written text in `locale`'s language), separated by one space:
// in lower case (see letter_case.h; in Turkish and Azerbaijani I is ı), without punctuation
// (an apostrophe inside a word stays, "don't"; a hyphen between words is a space). In
// English, numbers and symbols are written out as they are said (see readEnglish); in other
// languages digits stay digits, with the marks between them ("1,200", "3,5", "7:15"), and
// symbols stay as written. Always valid UTF-8. Pure; thread-safe.
std::string spokenWords(std::string_view text, const LocaleParts& locale);

}  // namespace qz::text
