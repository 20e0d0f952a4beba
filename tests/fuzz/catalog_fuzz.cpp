// The catalogue parser on any document: every entry it keeps is well formed.
#include <string_view>

#include "base/paths.h"
#include "platform/model_store/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qz;
  using namespace qz::platform;
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  for (const auto& entry : parseCatalog(document)) {
    if (entry.sha256.size() != 64) __builtin_trap();
    for (const auto* path : {&entry.acousticModel, &entry.languageModel, &entry.dictionary})
      if (!staysInside({}, *path)) __builtin_trap();
  }
  return 0;
}
