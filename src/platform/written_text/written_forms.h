#pragma once
// How a word list writes the words that it always capitalises.
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qz::platform {

// The written forms of a word list (one word per line, as /usr/share/dict/words): names,
// days, months, places and acronyms ("Monday", "Elinor", "NASA"), keyed by their lower-case
// spelling. A word that the list also holds in lower case ("may" and "May", "bill" and
// "Bill") has no written form: which one was meant cannot be told from the word alone.
// Immutable once made; thread-safe to read.
class WrittenForms {
 public:
  WrittenForms() = default;
  explicit WrittenForms(std::string_view wordList);
  // The forms of the word list at `path`; none when it cannot be read or is over 64 MiB.
  static WrittenForms read(const std::filesystem::path& path);

  // The written form of a lower-case word, or an empty view when it has none.
  std::string_view of(std::string_view word) const;
  bool empty() const { return forms_.empty(); }

 private:
  std::unordered_map<std::string, std::string> forms_;
};

}  // namespace qz::platform
