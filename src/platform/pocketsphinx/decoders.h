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
// is done until it goes itself. The process ends with _Exit once its last event is written,
// so freeing a decoder, a tenth of a short run in PocketSphinx, never delays the end; tests
// free them with this object. Thread-safe.
class Decoders {
 public:
  // Cut-down dictionaries are cached in `cacheDirectory` (none when it is empty).
  explicit Decoders(std::filesystem::path cacheDirectory);

  // A decoder of `model` that delivers to `deliver` (see Decoding for `searched`). Throws
  // when the model cannot be used. Its dictionary is the cached cut-down one when the cache
  // holds it (checked once: later decoders of the model are handed the same copy); otherwise,
  // or when that copy can no longer be read, the model's own, and this decoder's words then
  // fill the cache.
  std::unique_ptr<Decoding> make(const ModelPaths& model, bool interimResults,
                                 Decoding::Deliver deliver, Decoding::Searched searched = {});
  // Keeps `decoding`, which is used no more, until this object goes.
  void retire(std::unique_ptr<Decoding> decoding);

 private:
  // The dictionary that decoders of `model` read.
  std::filesystem::path dictionaryFor(const ModelPaths& model);

  DictionaryCache cache_;
  Mutex lock_;
  std::vector<std::unique_ptr<Decoding>> retired_ QZ_GUARDED_BY(lock_);
  // Sound cached copies found so far, by the model's dictionary and language model.
  std::map<std::pair<std::filesystem::path, std::filesystem::path>, std::filesystem::path> cutDown_
      QZ_GUARDED_BY(lock_);
};

}  // namespace qz::platform
