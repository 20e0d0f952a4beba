#pragma once
// A check of a binary language model's layout before PocketSphinx reads it: the library's
// reader trusts the counts in the file's header and does not check its reads, so a truncated
// file makes it read past the end of its own buffers.
#include <filesystem>

namespace qz::platform {

// False when the file at `path` is a binary trie language model ("Trie Language Model", the
// format of sphinx_lm_convert's .lm.bin) that does not hold all that its header declares:
// its tables and a word list with one name for every unigram. True for a whole one, and for
// any other format (ARPA text, DMP), which the library's own reader checks.
bool binaryLanguageModelIsWhole(const std::filesystem::path& path);

}  // namespace qz::platform
