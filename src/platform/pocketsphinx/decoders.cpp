#include "platform/pocketsphinx/decoders.h"

namespace qz::platform {

Decoders::Decoders(std::filesystem::path cacheDirectory) : cache_(std::move(cacheDirectory)) {}

std::unique_ptr<Decoding> Decoders::make(const ModelPaths& model, bool interimResults,
                                         Decoding::Deliver deliver,
                                         Decoding::Searched searched) const {
  const std::filesystem::path dictionary = cache_.dictionaryFor(model);
  auto decoding = std::make_unique<Decoding>(model, dictionary, interimResults, std::move(deliver),
                                             std::move(searched));
  if (dictionary == model.dictionary) cache_.store(model, decoding->languageModelWords());
  return decoding;
}

void Decoders::retire(std::unique_ptr<Decoding> decoding) {
  if (!decoding) return;
  std::lock_guard guard(lock_);
  retired_.push_back(std::move(decoding));
}

}  // namespace qz::platform
