#pragma once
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

}  // namespace qz
