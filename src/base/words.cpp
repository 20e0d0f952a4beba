/*
 * Splits at the space character alone; tabs and line breaks stay within a word.
 */
#include "base/words.h"

#include <algorithm>

namespace qz {

std::vector<std::string> splitWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    // The last word has no space after it: find gives npos, which min turns into the text's size.
    // In " a  b" the words span 1 to 2 and 4 to 5.
    const std::size_t end = std::min(text.find(' ', start), text.size());
    words.emplace_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

}  // namespace qz
