#include "platform/model_store/whisper_languages.h"

#include <array>
#include <string_view>
#include <utility>

namespace qz::platform {
namespace {

// A locale's language codes that Whisper names otherwise.
constexpr auto whisperNames = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"cmn", "zh"},
    {"fil", "tl"},
    {"in", "id"},
    {"iw", "he"},
    {"ji", "yi"},
    {"jv", "jw"},
    {"nb", "no"},
});

}  // namespace

std::string whisperLanguage(const LocaleParts& locale) {
  for (const auto& [posix, whisper] : whisperNames)
    if (locale.language == posix) return std::string(whisper);
  return locale.language;
}

}  // namespace qz::platform
