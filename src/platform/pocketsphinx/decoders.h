#pragma once
// Where a speech service's decoders come from, and where they go when their work is done.
#include <filesystem>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "base/concurrency/mutex.h"
#include "platform/model_store/model_store.h"
#include "platform/pocketsphinx/decoding.h"
#include "platform/pocketsphinx/dictionary_cache.h"

namespace qz::platform {

// Makes decoders (their dictionaries cut down through a cache) and keeps the ones whose work
// is done until it goes itself: freeing a decoder takes a tenth of a short run in
// PocketSphinx, which is better spent after the results are out (whoever owns this object
// decides when it goes). Thread-safe.
class Decoders {
 public:
  // Cut-down dictionaries are cached in `cacheDirectory` (none when it is empty).
  explicit Decoders(std::filesystem::path cacheDirectory);

  // A decoder of `model` for audio from `source` that delivers to `deliver` (see Decoding
  // for `options` and `searched`). Throws
  // when the model cannot be used. Which dictionary its decoders read is decided once per
  // model, and the outcome remembered: the cached cut-down copy when the cache holds a sound
  // one; otherwise the model's own, and the first decoder's words then fill the cache, whose
  // new entry later decoders read. A copy that can no longer be read when a decoder is made
  // gives way to the model's own dictionary.
  std::unique_ptr<Decoding> make(const ModelPaths& model, AudioSource source,
                                 const TranscriberOptions& options, Decoding::Deliver deliver,
                                 Decoding::Searched searched = {});
  // Keeps `decoding`, which is used no more, until this object goes; its callbacks, which may
  // refer to what their maker has let go since, are dropped.
  void retire(std::unique_ptr<Decoding> decoding);

  // A model's dictionary and language model files.
  using ModelKey = std::pair<std::filesystem::path, std::filesystem::path>;

 private:
  struct Choice {
    std::filesystem::path dictionary;  // what the decoder reads
    bool fillsCache = false;           // this decoder's words are to fill the cache
  };
  Choice choose(const ModelPaths& model);
  void remember(const ModelPaths& model, std::filesystem::path dictionary);

  DictionaryCache cache_;
  Mutex deciding_;  // taken before lock_, never after it
  Mutex lock_;
  std::vector<std::unique_ptr<Decoding>> retired_ QZ_GUARDED_BY(lock_);
  // The dictionary chosen for each model.
  std::map<ModelKey, std::filesystem::path> chosen_ QZ_GUARDED_BY(lock_);
};

}  // namespace qz::platform
