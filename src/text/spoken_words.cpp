#include "text/spoken_words.h"

#include <vector>

#include "text/english/read_aloud.h"
#include "text/text_items.h"

namespace qz::text {
namespace {

using Kind = TextItem::Kind;

// A mark between digits that belongs to their number ("1,200", "3,5", "7:15", "1'000").
bool inNumber(const std::vector<TextItem>& items, std::size_t n) {
  const TextItem& item = items[n];
  if (item.spaced || n == 0 || n + 1 >= items.size()) return false;
  if (items[n - 1].kind != Kind::digits || items[n + 1].kind != Kind::digits || items[n + 1].spaced)
    return false;
  return item.text == "." || item.text == "," || item.text == ":" || item.text == "'";
}

// Turkish and Azerbaijani write dotless ı in capitals as I (and i as İ).
std::string withDotlessCapitalI(std::string_view text, const LocaleParts& locale) {
  if (locale.language != "tr" && locale.language != "az") return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) out += c == 'I' ? std::string_view("\u0131") : std::string_view(&c, 1);
  return out;
}

}  // namespace

std::string spokenWords(std::string_view text, const LocaleParts& locale) {
  const std::vector<TextItem> items = textItems(withDotlessCapitalI(text, locale));
  std::string out;
  if (locale.language == "en") {
    for (const std::string& word : readEnglish(items)) out += (out.empty() ? "" : " ") + word;
    return out;
  }
  bool apart = true;  // a space or a mark comes before the next item
  for (std::size_t n = 0; n < items.size(); ++n) {
    const TextItem& item = items[n];
    apart = apart || item.spaced;
    if (item.kind == Kind::mark && !inNumber(items, n)) {
      apart = true;
      continue;
    }
    if (apart && !out.empty()) out += ' ';
    out += item.text;
    apart = false;
  }
  return out;
}

}  // namespace qz::text
