#include "text/written_forms.h"

#include <algorithm>

#include "base/files.h"
#include "base/utf8.h"

namespace qz::text {
namespace {

// Debian's largest lists (wamerican-insane and its kin) hold some 650,000 words in 6.8 MB;
// no word in them is near 64 bytes long.
constexpr std::size_t maxListBytes = std::size_t{8} << 20;
constexpr std::size_t maxWords = 1'000'000;
constexpr std::size_t maxWordBytes = 64;

}  // namespace

WrittenForms::WrittenForms(std::string wordList) {
  std::string lowerCase = wordList;
  for (char& c : lowerCase)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  text_ = std::make_unique<const std::string>(std::move(wordList));
  lower_ = std::make_unique<const std::string>(std::move(lowerCase));
  const std::string_view text = *text_;
  const std::string_view lower = *lower_;
  // Sized once for a line each: growing a map of 100,000 words rehashes it some fifteen times.
  words_.reserve(std::min<std::size_t>(std::count(text.begin(), text.end(), '\n') + 1, maxWords));
  std::size_t at = 0;
  while (at < text.size() && words_.size() < maxWords) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::size_t wordEnd = end;
    if (wordEnd > at && text[wordEnd - 1] == '\r') --wordEnd;
    const std::string_view word = text.substr(at, wordEnd - at);
    const std::string_view key = lower.substr(at, wordEnd - at);
    at = end + 1;
    // Its words go into results, which are valid UTF-8: a line that is not is no word, rather
    // than a word with a character that nobody wrote.
    if (word.empty() || word.size() > maxWordBytes || !isValidUtf8(word)) continue;
    Entry& entry = words_[key];
    if (word == key) {
      entry.lowerCase = true;
    } else if (entry.form.empty()) {
      entry.form = word;
    } else if (entry.form != word) {
      entry.ambiguous = true;
    }
  }
}

WrittenForms WrittenForms::read(const std::filesystem::path& path) {
  auto text = readBoundedFile(path, maxListBytes);
  return text ? WrittenForms(std::move(*text)) : WrittenForms();
}

std::string_view WrittenForms::of(std::string_view word) const {
  const auto found = words_.find(word);
  if (found == words_.end() || found->second.lowerCase || found->second.ambiguous) return {};
  return found->second.form;
}

}  // namespace qz::text
