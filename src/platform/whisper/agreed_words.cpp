#include "platform/whisper/agreed_words.h"

#include <algorithm>

#include "base/words.h"

namespace qz::platform {

std::string AgreedWords::next(std::string_view hypothesis) {
  std::vector<std::string> words = splitWords(hypothesis);
  // The prefix that this decode and the one before share, where it reaches past the words
  // agreed and begins with them.
  std::size_t common = 0;
  while (common < words.size() && common < previous_.size() && words[common] == previous_[common])
    ++common;
  if (common > agreed_.size() && std::equal(agreed_.begin(), agreed_.end(), words.begin()))
    agreed_.assign(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(common));
  std::string text;
  const auto append = [&](const std::string& word) {
    if (!text.empty()) text += ' ';
    text += word;
  };
  for (const auto& word : agreed_) append(word);
  for (std::size_t i = agreed_.size(); i < words.size(); ++i) append(words[i]);
  previous_ = std::move(words);
  return text;
}

std::size_t agreedTokens(std::span<const int> previous, std::span<const int> latest,
                         std::size_t given, const std::function<bool(int)>& beginsWord) {
  given = std::min(given, latest.size());
  std::size_t common = 0;
  while (common < previous.size() && common < latest.size() && previous[common] == latest[common])
    ++common;
  std::size_t cut = common;
  while (cut > given && !beginsWord(latest[cut - 1])) --cut;
  // latest[cut - 1] begins the last word shared, or cut is the prefix given.
  return cut > given ? cut - 1 : given;
}

void AgreedWords::reset() {
  previous_.clear();
  agreed_.clear();
}

}  // namespace qz::platform
