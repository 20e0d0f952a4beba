#include "platform/pocketsphinx/decoders.h"

namespace qz::platform {

Decoders::Decoders(std::filesystem::path cacheDirectory) : cache_(std::move(cacheDirectory)) {}

std::unique_ptr<Decoding> Decoders::make(const ModelPaths& model, bool interimResults,
                                         Decoding::Deliver deliver) const {
  return std::make_unique<Decoding>(model, interimResults, std::move(deliver), &cache_);
}

void Decoders::retire(std::unique_ptr<Decoding> decoding) {
  if (!decoding) return;
  std::lock_guard guard(lock_);
  retired_.push_back(std::move(decoding));
}

}  // namespace qz::platform
