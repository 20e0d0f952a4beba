#pragma once
// A model's pronunciation dictionary cut down to the words that its language model can
// produce, kept in the user's cache directory. PocketSphinx reads and indexes every word of
// the dictionary it is given at start-up, but only recognises words of the language model:
// for the en-US model that is 135,000 entries read to use 79,000, a fifth of the start-up.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/model_store/model_store.h"

namespace qz::platform {

// Thread-safe: calls touch files only, and an entry is written whole under a temporary name
// and then renamed into place, so concurrent writers and readers never see half an entry.
// A cache that is missing, damaged, from another model or unwritable only costs speed.
class DictionaryCache {
 public:
  // Entries live in `directory` (created when first written). An empty path caches nothing.
  // A model whose files changed less than `settled` ago is not cached yet.
  explicit DictionaryCache(std::filesystem::path directory,
                           std::chrono::nanoseconds settled = std::chrono::seconds(2));

  // The cut-down dictionary of `model` when a sound entry is cached: one made from exactly
  // these dictionary and language model files (same path, inode, size, modification and
  // change times) whose content is intact. Otherwise `model.dictionary` itself.
  std::filesystem::path dictionaryFor(const ModelPaths& model) const;

  // Caches the entries of `model.dictionary` whose word (alternative pronunciations
  // included) is one of `vocabulary`, the language model's words, and returns the entry
  // written. Does nothing (std::nullopt) when the files cannot be read, changed too
  // recently, or the entry cannot be written. Writing an
  // entry removes those of models gone or changed that no run used within the hour, and those
  // that no run used for a month.
  std::optional<std::filesystem::path> store(const ModelPaths& model,
                                             const std::vector<std::string>& vocabulary) const;

 private:
  std::filesystem::path directory_;
  std::chrono::nanoseconds settled_;
};

}  // namespace qz::platform
