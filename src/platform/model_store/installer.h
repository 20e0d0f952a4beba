#pragma once
// Installs catalogue models into the user's model store: download, verify, unpack, rename.
#include <memory>
#include <optional>

#include "base/log.h"
#include "platform/model_store/catalog.h"
#include "platform/model_store/model_store.h"
#include "platform/speech.h"

namespace qz::platform {

class ModelInstaller {
 public:
  // `store` and `log` must outlive the installer. Requests are made and run by one thread at
  // a time.
  ModelInstaller(const ModelStore& store, Log& log);

  // The catalogue entry that serves `locale`; the catalogues are read at each call.
  std::optional<CatalogEntry> find(const LocaleParts& locale) const;

  // A request that installs the entry for `locale`. Throws when the catalogue has none.
  std::unique_ptr<AssetInstallationRequest> request(const LocaleParts& locale) const;

 private:
  const ModelStore& store_;
  Log& log_;
};

}  // namespace qz::platform
