/*
 * Splits locale identifiers into normalized parts and compares them. parseLocale() fixes the
 * letter case, so localeMatch() can compare plain strings.
 */
#include "base/locale.h"

#include <algorithm>
#include <cctype>

namespace qz {
namespace {

bool allLetters(std::string_view text) {
  // The lambda takes unsigned char because isalpha is undefined for negative char values.
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isalpha(c) != 0; });
}

std::string transformed(std::string_view text, int (*convert)(int)) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(convert(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<LocaleParts> parseLocale(std::string_view identifier) {
  // Cuts codeset and modifier first, so that the hyphen in "fr_FR.UTF-8" is never looked at as a
  // separator.
  identifier = identifier.substr(0, identifier.find_first_of(".@"));
  const auto separator = identifier.find_first_of("_-");
  const std::string_view language = identifier.substr(0, separator);
  const std::string_view region =
      separator == std::string_view::npos ? std::string_view{} : identifier.substr(separator + 1);
  if (language.size() < 2 || language.size() > 3 || !allLetters(language)) return std::nullopt;
  // A separator must be followed by one to three letters: "en" passes, while "en_" and "es_419"
  // are refused.
  if (separator != std::string_view::npos &&
      (region.empty() || !allLetters(region) || region.size() > 3))
    return std::nullopt;
  return LocaleParts{transformed(language, ::tolower), transformed(region, ::toupper)};
}

std::string localeIdentifier(const LocaleParts& parts) {
  return parts.region.empty() ? parts.language : parts.language + "_" + parts.region;
}

int localeMatch(const LocaleParts& wanted, const LocaleParts& offered) {
  if (wanted.language != offered.language) return 0;
  // Two empty regions are equal too, so "en" for "en" scores 2. "en" against "en_US" scores 1,
  // "en_GB" against "en_US" 0.
  if (wanted.region == offered.region) return 2;
  return wanted.region.empty() || offered.region.empty() ? 1 : 0;
}

}  // namespace qz
