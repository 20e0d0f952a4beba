/*
 * Maps lower-case spellings to capitalised ones in one pass over the list, then drops the entries
 * that proved to have more than one reading; lookups afterwards only read the finished map.
 */
#include "platform/written_text/written_forms.h"

#include <unordered_set>

#include "base/files.h"

namespace qz::platform {
namespace {

std::string lowerAscii(std::string_view word) {
  std::string lower(word);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

}  // namespace

WrittenForms::WrittenForms(std::string_view wordList) {
  std::unordered_set<std::string> ambiguous;
  // Views into `wordList`, valid because the set lives no longer than this constructor.
  std::unordered_set<std::string_view> lowerCase;
  std::size_t at = 0;
  while (at < wordList.size()) {
    std::size_t end = wordList.find('\n', at);
    if (end == std::string_view::npos) end = wordList.size();
    std::string_view word = wordList.substr(at, end - at);
    at = end + 1;
    if (!word.empty() && word.back() == '\r') word.remove_suffix(1);
    if (word.empty()) continue;
    std::string lower = lowerAscii(word);
    if (lower == word) {
      lowerCase.insert(word);
      continue;
    }
    // Two capitalised spellings ("Mac", "MAC") leave the word without one.
    const auto [entry, added] = forms_.try_emplace(std::move(lower), word);
    // The first spelling stays in the map: a repeated "Mac" changes nothing, while a later "MAC"
    // marks "mac" for removal.
    if (!added && entry->second != word) ambiguous.insert(entry->first);
  }
  // Removal waits for the end of the list, since "may" can come after "May".
  for (auto it = forms_.begin(); it != forms_.end();) {
    if (lowerCase.contains(it->first) || ambiguous.contains(it->first))
      it = forms_.erase(it);
    else
      ++it;
  }
}

WrittenForms WrittenForms::read(const std::filesystem::path& path) {
  const auto text = readBoundedFile(path, std::size_t{64} << 20);
  return text ? WrittenForms(*text) : WrittenForms();
}

// The view returned points into `forms_`, so it must not outlive this object.
std::string_view WrittenForms::of(std::string_view word) const {
  const auto found = forms_.find(std::string(word));
  return found == forms_.end() ? std::string_view{} : std::string_view{found->second};
}

}  // namespace qz::platform
