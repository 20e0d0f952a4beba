#include "platform/pocketsphinx/decoders.h"

#include <exception>

namespace qz::platform {
namespace {

Decoders::ModelKey keyOf(const ModelPaths& model) {
  return {model.dictionary, model.languageModel};
}

}  // namespace

Decoders::Decoders(std::filesystem::path cacheDirectory) : cache_(std::move(cacheDirectory)) {}

Decoders::Choice Decoders::choose(const ModelPaths& model) {
  // One decision at a time: decoders made at once wait for the first one's, rather than
  // each reading the entry (or the whole dictionary) again.
  MutexLock deciding(deciding_);
  {
    MutexLock guard(lock_);
    if (const auto found = chosen_.find(keyOf(model)); found != chosen_.end())
      return {found->second, false};
  }
  // Checking an entry reads it whole.
  std::filesystem::path dictionary = cache_.dictionaryFor(model);
  remember(model, dictionary);
  return {dictionary, dictionary == model.dictionary};
}

void Decoders::remember(const ModelPaths& model, std::filesystem::path dictionary) {
  MutexLock guard(lock_);
  chosen_.insert_or_assign(keyOf(model), std::move(dictionary));
}

std::unique_ptr<Decoding> Decoders::make(const ModelPaths& model, AudioSource source,
                                         const TranscriberOptions& options,
                                         Decoding::Deliver deliver, Decoding::Searched searched) {
  Choice choice = choose(model);
  if (choice.dictionary != model.dictionary) {
    try {
      return std::make_unique<Decoding>(model, choice.dictionary, source, options, deliver,
                                        searched);
    } catch (const std::exception&) {
      // The checked copy went since (another process may have removed it): this decoder and
      // every later one read the model's own dictionary, which says whether the model is sound.
      remember(model, model.dictionary);
      choice.fillsCache = true;
    }
  }
  auto decoding = std::make_unique<Decoding>(model, model.dictionary, source, options,
                                             std::move(deliver), std::move(searched));
  if (choice.fillsCache) {
    // Later decoders read the entry just written, without checking it again.
    if (auto entry = cache_.store(model, decoding->languageModelWords()))
      remember(model, std::move(*entry));
  }
  return decoding;
}

void Decoders::retire(std::unique_ptr<Decoding> decoding) {
  if (!decoding) return;
  decoding->dropCallbacks();
  MutexLock guard(lock_);
  retired_.push_back(std::move(decoding));
}

}  // namespace qz::platform
