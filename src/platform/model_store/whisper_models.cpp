#include "platform/model_store/whisper_models.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "base/files.h"
#include "platform/model_store/catalog.h"
#include "platform/model_store/whisper_folder.h"
#include "platform/model_store/whisper_languages.h"

namespace qz::platform {
namespace fs = std::filesystem;
namespace {

// A manifest lists one entry: a few KiB.
constexpr std::size_t maxManifestBytes = 64u << 10;

bool speaks(const std::vector<std::string>& languages, const std::string& language) {
  return std::find(languages.begin(), languages.end(), language) != languages.end();
}

WhisperModelFolder inStore(WhisperEntry entry, fs::path directory) {
  return WhisperModelFolder{std::move(entry.name), std::move(entry.languages), std::move(directory),
                            false};
}

WhisperLookup inUsersFolder(const fs::path& folder, const std::string& language) {
  WhisperLookup lookup;
  try {
    auto languages = checkWhisperFolder(folder);
    if (speaks(languages, language))
      lookup.model = WhisperModelFolder{folder.string(), std::move(languages), folder, true};
  } catch (const std::exception& error) {
    lookup.refusal = error.what();
  }
  return lookup;
}

}  // namespace

std::optional<WhisperEntry> readInstalledWhisper(const fs::path& directory) {
  const auto text = readBoundedFile(directory / modelManifestName, maxManifestBytes);
  if (!text) return std::nullopt;
  auto listed = parseCatalog(*text).whisper;
  if (listed.size() != 1 ||
      repositoryDirectoryName(listed[0].name) != directory.filename().string())
    return std::nullopt;
  for (const auto& file : listed[0].files) {
    std::error_code error;
    const fs::path path = directory / file.name;
    if (!fs::is_regular_file(fs::symlink_status(path, error)) ||
        fs::file_size(path, error) != file.size || error)
      return std::nullopt;
  }
  return std::move(listed[0]);
}

std::optional<WhisperModelFolder> installedWhisper(const ModelStore& store,
                                                   const WhisperEntry& listed) {
  if (store.whisperModelsDirectory().empty()) return std::nullopt;
  const fs::path directory = store.whisperModelsDirectory() / repositoryDirectoryName(listed.name);
  auto installed = readInstalledWhisper(directory);
  const auto same = [](const WhisperFile& a, const WhisperFile& b) {
    return a.name == b.name && a.size == b.size && a.sha256 == b.sha256;
  };
  if (!installed || !std::equal(installed->files.begin(), installed->files.end(),
                                listed.files.begin(), listed.files.end(), same))
    return std::nullopt;
  return inStore(std::move(*installed), directory);
}

WhisperLookup findWhisper(const ModelStore& store, const LocaleParts& locale,
                          std::span<const std::string> preferred) {
  const std::string language = whisperLanguage(locale);
  if (!store.whisperFolder().empty()) return inUsersFolder(store.whisperFolder(), language);

  WhisperLookup lookup;
  const fs::path models = store.whisperModelsDirectory();
  const auto installed = [&](const std::string& name) -> std::optional<WhisperEntry> {
    if (models.empty()) return std::nullopt;
    return readInstalledWhisper(models / repositoryDirectoryName(name));
  };
  const auto choose = [&](const WhisperEntry& listed) {
    if (auto model = installedWhisper(store, listed))
      lookup.model = std::move(model);
    else
      lookup.entry = listed;
  };
  const auto catalog = readCatalogs(store.directories()).whisper;
  const auto listed = [&](std::string_view name) {
    return std::find_if(catalog.begin(), catalog.end(), [&](const WhisperEntry& entry) {
      return (name.empty() || entry.name == name) && speaks(entry.languages, language);
    });
  };

  for (const std::string& name : preferred) {
    if (name.empty() || !isRepositoryName(name)) continue;
    if (const auto it = listed(name); it != catalog.end()) {
      choose(*it);
      return lookup;
    }
    if (auto entry = installed(name); entry && speaks(entry->languages, language)) {
      lookup.model = inStore(std::move(*entry), models / repositoryDirectoryName(name));
      return lookup;
    }
  }
  if (const auto it = listed({}); it != catalog.end()) {
    choose(*it);
    return lookup;
  }
  if (models.empty()) return lookup;
  std::vector<fs::path> directories;
  std::error_code error;
  for (fs::directory_iterator it(models, error), end; !error && it != end; it.increment(error))
    directories.push_back(it->path());
  std::sort(directories.begin(), directories.end());
  for (const fs::path& directory : directories) {
    if (directory.filename().string().starts_with(".")) continue;  // the installer's own
    if (auto entry = readInstalledWhisper(directory); entry && speaks(entry->languages, language)) {
      lookup.model = inStore(std::move(*entry), directory);
      break;
    }
  }
  return lookup;
}

}  // namespace qz::platform
