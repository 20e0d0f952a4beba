#include "platform/pocketsphinx/decoders.h"

#include <exception>

namespace qz::platform {

Decoders::Decoders(std::filesystem::path cacheDirectory) : cache_(std::move(cacheDirectory)) {}

std::filesystem::path Decoders::dictionaryFor(const ModelPaths& model) {
  const auto key = std::make_pair(model.dictionary, model.languageModel);
  {
    MutexLock guard(lock_);
    if (const auto found = cutDown_.find(key); found != cutDown_.end()) return found->second;
  }
  // Checking an entry reads it whole: done once, outside the lock.
  std::filesystem::path dictionary = cache_.dictionaryFor(model);
  if (dictionary != model.dictionary) {
    MutexLock guard(lock_);
    cutDown_.emplace(key, dictionary);
  }
  return dictionary;
}

std::unique_ptr<Decoding> Decoders::make(const ModelPaths& model, bool interimResults,
                                         Decoding::Deliver deliver, Decoding::Searched searched) {
  const std::filesystem::path dictionary = dictionaryFor(model);
  if (dictionary != model.dictionary) {
    try {
      return std::make_unique<Decoding>(model, dictionary, interimResults, deliver, searched);
    } catch (const std::exception&) {
      // The checked copy went since (another process may have removed it): this decoder and
      // every later one read the model's own dictionary, which says whether the model is sound.
      MutexLock guard(lock_);
      cutDown_.erase(std::make_pair(model.dictionary, model.languageModel));
    }
  }
  auto decoding = std::make_unique<Decoding>(model, model.dictionary, interimResults,
                                             std::move(deliver), std::move(searched));
  cache_.store(model, decoding->languageModelWords());
  return decoding;
}

void Decoders::retire(std::unique_ptr<Decoding> decoding) {
  if (!decoding) return;
  MutexLock guard(lock_);
  retired_.push_back(std::move(decoding));
}

}  // namespace qz::platform
