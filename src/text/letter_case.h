#pragma once
// Upper and lower case of UTF-8 text, for the scripts whose letters pair one to one: Latin
// (ASCII, Latin-1, Latin Extended-A, the Romanian, pinyin, Azerbaijani, Hausa and Lingala
// letters of Extended-B, Latin Extended Additional), Greek, Cyrillic and Armenian. Every other
// code point has no case here and stays as it is. Pure; thread-safe.
#include <string>
#include <string_view>

namespace qz::text {

char32_t lowerCase(char32_t c);
char32_t upperCase(char32_t c);
// `text` (valid UTF-8) in lower case.
std::string lowerCase(std::string_view text);
// `word` (valid UTF-8) with its first code point in upper case ("élan" "Élan").
std::string capitalised(std::string_view word);
// `word` (valid UTF-8) with its first code point in lower case.
std::string uncapitalised(std::string_view word);

}  // namespace qz::text
