#pragma once
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace qz {

// A locale as the platform names it: "en_US", "en-US", "fr_FR.UTF-8", "de".
struct Locale {
  std::string identifier;
};

// The language (lower case) and region (upper case, may be empty) that an identifier names.
struct LocaleParts {
  std::string language;
  std::string region;
  bool operator==(const LocaleParts&) const = default;
};

// Reads "ll", "ll_RR", "ll-RR", with an optional ".codeset" and "@modifier". "C", "POSIX",
// an empty identifier and anything without a 2-3 letter language give std::nullopt: no
// model supports them.
std::optional<LocaleParts> parseLocale(std::string_view identifier);

// "en_US" for {en, US}; "en" for a locale without a region.
std::string localeIdentifier(const LocaleParts& parts);

// How well something made for `offered` serves `wanted`: 2 exact (same language and
// region), 1 compatible (same language, and one of the two has no region), 0 not at all.
int localeMatch(const LocaleParts& wanted, const LocaleParts& offered);

// The element of `candidates` that serves `wanted` best: an exact match wins over a
// compatible one, then the earlier element. nullptr when none serves it. `localeOf` gives an
// element's locale.
template <typename Range, typename LocaleOf>
auto bestMatch(Range& candidates, const LocaleParts& wanted, LocaleOf localeOf)
    -> decltype(&*std::begin(candidates)) {
  decltype(&*std::begin(candidates)) best = nullptr;
  int bestScore = 0;
  for (auto& candidate : candidates) {
    const int score = localeMatch(wanted, localeOf(candidate));
    if (score > bestScore) {
      bestScore = score;
      best = &candidate;
    }
  }
  return best;
}

}  // namespace qz
