#pragma once
// How a word list writes the words that it always capitalises.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qz::text {

// The written forms of a word list (one word per line, as /usr/share/dict/words): names,
// days, months, places and acronyms ("Monday", "Elinor", "NASA"), keyed by their lower-case
// spelling. A word that the list also holds in lower case ("may" and "May", "bill" and
// "Bill") has no written form: which one was meant cannot be told from the word alone.
// Immutable once made; thread-safe to read.
class WrittenForms {
 public:
  WrittenForms() = default;
  // Takes the first million words of `wordList`; lines longer than 64 bytes, or not valid
  // UTF-8, are no words.
  explicit WrittenForms(std::string wordList);
  // The forms of the word list at `path`; none when it cannot be read or is over 8 MiB
  // (Debian's largest lists are under 7 MB).
  static WrittenForms read(const std::filesystem::path& path);

  WrittenForms(WrittenForms&&) = default;
  WrittenForms& operator=(WrittenForms&&) = default;
  WrittenForms(const WrittenForms&) = delete;
  WrittenForms& operator=(const WrittenForms&) = delete;

  // The written form of a lower-case word, or an empty view when it has none.
  std::string_view of(std::string_view word) const;
  // Whether the list holds the word at all, in any case.
  bool knows(std::string_view word) const { return words_.contains(word); }
  bool empty() const { return words_.empty(); }

 private:
  struct Entry {
    std::string_view form;   // the capitalised spelling, when there is one
    bool lowerCase = false;  // the list also has the word in lower case
    bool ambiguous = false;  // ... or two capitalised spellings ("Mac", "MAC")
  };

  // The list as read, and the same in lower case: the entries point into them, which stay
  // where they are when this object moves.
  std::unique_ptr<const std::string> text_;
  std::unique_ptr<const std::string> lower_;
  std::unordered_map<std::string_view, Entry> words_;
};

}  // namespace qz::text
