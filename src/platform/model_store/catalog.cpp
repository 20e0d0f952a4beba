#include "platform/model_store/catalog.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/paths.h"

namespace qz::platform {
namespace {

bool isSha256(std::string& text) {
  if (text.size() != 64) return false;
  for (char& c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return true;
}

std::optional<CatalogEntry> parseEntry(const nlohmann::json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = item.find(key);
    if (it == item.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  CatalogEntry entry;
  const auto locale = text("locale");
  const auto url = text("url");
  auto sha256 = text("sha256");
  const auto acoustic = text("acoustic_model");
  const auto language = text("language_model");
  const auto dictionary = text("dictionary");
  const auto size = item.find("size");
  if (!locale || !url || !sha256 || !acoustic || !language || !dictionary) return std::nullopt;
  if (size == item.end() || !size->is_number_unsigned()) return std::nullopt;
  const auto parts = parseLocale(*locale);
  if (!parts || !isSha256(*sha256)) return std::nullopt;
  if (!staysInside({}, *acoustic) || !staysInside({}, *language) || !staysInside({}, *dictionary))
    return std::nullopt;
  return CatalogEntry{*parts,    *url,      *sha256,    size->get<std::uint64_t>(),
                      *acoustic, *language, *dictionary};
}

// True when the arrays and objects of a JSON text nest at most `limit` deep; brackets inside
// strings do not count. Checked before parsing, which would build every level first.
bool nestsAtMost(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::vector<CatalogEntry> parseCatalog(std::string_view document) {
  std::vector<CatalogEntry> entries;
  if (document.size() > maxCatalogBytes || !nestsAtMost(document, maxCatalogDepth)) return entries;
  const nlohmann::json root = nlohmann::json::parse(document, nullptr, false);
  if (!root.is_object()) return entries;
  const auto models = root.find("models");
  if (models == root.end() || !models->is_array()) return entries;
  for (const auto& item : *models)
    if (auto entry = parseEntry(item)) entries.push_back(std::move(*entry));
  return entries;
}

std::vector<CatalogEntry> readCatalogs(const DataDirectories& directories) {
  std::vector<std::filesystem::path> roots;
  if (!directories.dataHome.empty()) roots.push_back(directories.dataHome);
  roots.insert(roots.end(), directories.dirs.begin(), directories.dirs.end());
  std::vector<CatalogEntry> entries;
  for (const auto& root : roots) {
    const auto document = readBoundedFile(root / "qz-speech" / "catalog.json", maxCatalogBytes);
    if (!document) continue;
    for (auto& entry : parseCatalog(*document)) entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<CatalogEntry> findEntry(const std::vector<CatalogEntry>& entries,
                                      const LocaleParts& locale) {
  const CatalogEntry* best =
      bestMatch(entries, locale,
                [](const CatalogEntry& entry) -> const LocaleParts& { return entry.locale; });
  if (best == nullptr) return std::nullopt;
  return *best;
}

}  // namespace qz::platform
