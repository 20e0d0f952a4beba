#include "text/letter_case.h"

#include <array>

#include "base/utf8.h"

namespace qz::text {
namespace {

// A block of capitals and their small letters: every code point from `first` to `last` a
// capital whose small letter lies `delta` further on; or, `alternating`, capitals and small
// letters in turns from a capital at `first`.
struct CaseRange {
  char32_t first;
  char32_t last;
  int delta;
  bool alternating;
};

constexpr auto caseRanges = std::to_array<CaseRange>({
    {0x41, 0x5A, 0x20, false},             // A-Z
    {0xC0, 0xD6, 0x20, false},             // À-Ö
    {0xD8, 0xDE, 0x20, false},             // Ø-Þ
    {0x100, 0x12F, 1, true},               // Ā-į
    {0x132, 0x137, 1, true},               // Ĳ-ķ
    {0x139, 0x148, 1, true},               // Ĺ-ň
    {0x14A, 0x177, 1, true},               // Ŋ-ŷ
    {0x178, 0x178, 0xFF - 0x178, false},   // Ÿ
    {0x179, 0x17E, 1, true},               // Ź-ž
    {0x181, 0x181, 0x253 - 0x181, false},  // Ɓ (Hausa)
    {0x186, 0x186, 0x254 - 0x186, false},  // Ɔ (Lingala)
    {0x18A, 0x18A, 0x257 - 0x18A, false},  // Ɗ (Hausa)
    {0x18F, 0x18F, 0x259 - 0x18F, false},  // Ə (Azerbaijani)
    {0x190, 0x190, 0x25B - 0x190, false},  // Ɛ (Lingala)
    {0x198, 0x198, 1, false},              // Ƙ (Hausa)
    {0x1B3, 0x1B3, 1, false},              // Ƴ (Hausa)
    {0x1CD, 0x1DC, 1, true},               // Ǎ-ǜ
    {0x218, 0x21F, 1, true},               // Ș-ȟ
    {0x222, 0x233, 1, true},               // Ȣ-ȳ
    {0x386, 0x386, 0x26, false},           // Ά
    {0x388, 0x38A, 0x25, false},           // Έ-Ί
    {0x38C, 0x38C, 0x40, false},           // Ό
    {0x38E, 0x38F, 0x3F, false},           // Ύ-Ώ
    {0x391, 0x3A1, 0x20, false},           // Α-Ρ
    {0x3A3, 0x3AB, 0x20, false},           // Σ-Ϋ
    {0x400, 0x40F, 0x50, false},           // Ѐ-Џ
    {0x410, 0x42F, 0x20, false},           // А-Я
    {0x460, 0x481, 1, true},               // Ѡ-ҁ
    {0x48A, 0x4BF, 1, true},               // Ҋ-ҿ
    {0x4C0, 0x4C0, 0xF, false},            // Ӏ
    {0x4C1, 0x4CE, 1, true},               // Ӂ-ӎ
    {0x4D0, 0x52F, 1, true},               // Ӑ-ԯ
    {0x531, 0x556, 0x30, false},           // Ա-Ֆ
    {0x1E00, 0x1E95, 1, true},             // Ḁ-ẕ
    {0x1EA0, 0x1EFF, 1, true},             // Ạ-ỿ
});

template <typename Convert>
std::string converted(std::string_view text, std::size_t count, Convert convert) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t n = 0; at < text.size(); ++n) {
    const char32_t c = nextCodePoint(text, at);
    appendUtf8(out, n < count ? convert(c) : c);
  }
  return out;
}

}  // namespace

char32_t lowerCase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  if (c == 0x130) return 'i';  // İ: Turkish capital dotted i
  for (const CaseRange& range : caseRanges) {
    if (c < range.first || c > range.last) continue;
    if (!range.alternating) return static_cast<char32_t>(static_cast<int>(c) + range.delta);
    return (c - range.first) % 2 == 0 ? c + 1 : c;
  }
  return c;
}

char32_t upperCase(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 0x20 : c;
  for (const CaseRange& range : caseRanges) {
    if (range.alternating) {
      if (c > range.first && c <= range.last && (c - range.first) % 2 == 1) return c - 1;
      continue;
    }
    const auto small = static_cast<char32_t>(static_cast<int>(c) - range.delta);
    if (small >= range.first && small <= range.last) return small;
  }
  return c;
}

std::string lowerCase(std::string_view text) {
  return converted(text, text.size(), [](char32_t c) { return lowerCase(c); });
}

std::string capitalised(std::string_view word) {
  return converted(word, 1, [](char32_t c) { return upperCase(c); });
}

std::string uncapitalised(std::string_view word) {
  return converted(word, 1, [](char32_t c) { return lowerCase(c); });
}

}  // namespace qz::text
