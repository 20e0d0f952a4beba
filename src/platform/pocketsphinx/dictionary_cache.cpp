#include "platform/pocketsphinx/dictionary_cache.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <unordered_set>

#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"

namespace qz::platform {
namespace fs = std::filesystem;
namespace {

// Larger dictionaries are not cached (the en-US one is 3.7 MB).
constexpr std::size_t maxDictionaryBytes = 64u << 20;
// Part of every key: a build that cuts dictionaries differently must bump it, or it would be
// served entries that an older build made.
constexpr const char* entryFormat = "1\n";
// The first line of an entry; PocketSphinx skips lines that start with ";;".
constexpr std::string_view headerStart = ";; qz-speech dictionary ";

// 64-bit FNV-1a: enough to tell a damaged entry from a sound one, and to name entries.
std::uint64_t fingerprint(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3u;
  }
  return hash;
}

std::string hex(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// What tells one version of a file from another without reading it, and when it last changed.
struct Identity {
  std::string text;
  std::chrono::system_clock::time_point changed;
};

std::optional<Identity> identity(const fs::path& file) {
  std::error_code error;
  const fs::path canonical = fs::canonical(file, error);
  if (error) return std::nullopt;
  struct stat info {};
  if (::stat(canonical.c_str(), &info) != 0) return std::nullopt;
  const auto time = [](const timespec& t) {
    return std::to_string(t.tv_sec) + '.' + std::to_string(t.tv_nsec);
  };
  return Identity{canonical.string() + '\n' + std::to_string(info.st_dev) + ' ' +
                      std::to_string(info.st_ino) + ' ' + std::to_string(info.st_size) + ' ' +
                      time(info.st_mtim) + ' ' + time(info.st_ctim) + '\n',
                  std::chrono::system_clock::time_point(
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(
                          std::chrono::seconds(info.st_ctim.tv_sec) +
                          std::chrono::nanoseconds(info.st_ctim.tv_nsec)))};
}

struct Key {
  std::string name;                               // 16 hexadecimal digits
  std::chrono::system_clock::time_point changed;  // the later change of the two files
};

// The key of the entry made from these dictionary and language model files.
std::optional<Key> keyOf(const ModelPaths& model) {
  const auto dictionary = identity(model.dictionary);
  const auto languageModel = identity(model.languageModel);
  if (!dictionary || !languageModel) return std::nullopt;
  return Key{hex(fingerprint(std::string(entryFormat) + dictionary->text + languageModel->text)),
             std::max(dictionary->changed, languageModel->changed)};
}

// A dictionary line's word without its alternative's number: "read(2)" is "read".
std::string_view baseWord(std::string_view line) {
  std::string_view word = line.substr(0, line.find_first_of(" \t"));
  if (word.size() > 3 && word.back() == ')') {
    const auto open = word.rfind('(');
    if (open != std::string_view::npos && open > 0 && open + 2 < word.size() &&
        word.find_first_not_of("0123456789", open + 1) == word.size() - 1)
      word = word.substr(0, open);
  }
  return word;
}

}  // namespace

DictionaryCache::DictionaryCache(fs::path directory, std::chrono::nanoseconds settled)
    : directory_(std::move(directory)), settled_(settled) {}

fs::path DictionaryCache::dictionaryFor(const ModelPaths& model) const {
  if (directory_.empty()) return model.dictionary;
  const auto key = keyOf(model);
  if (!key) return model.dictionary;
  fs::path entry = directory_ / ("dictionary-" + key->name + ".dict");
  const auto bytes = readBoundedFile(entry, maxDictionaryBytes + 4096);
  if (!bytes) return model.dictionary;
  const std::string_view text(*bytes);
  // ";; qz-speech dictionary <key> <fingerprint of what follows the line>\n"
  const std::string header = std::string(headerStart) + key->name + ' ';
  const auto lineEnd = text.find('\n');
  if (lineEnd == std::string_view::npos || !text.starts_with(header) ||
      lineEnd != header.size() + 16)
    return model.dictionary;
  if (text.substr(header.size(), 16) != hex(fingerprint(text.substr(lineEnd + 1))))
    return model.dictionary;
  return entry;
}

void DictionaryCache::store(const ModelPaths& model,
                            const std::vector<std::string>& vocabulary) const {
  if (directory_.empty()) return;
  const auto key = keyOf(model);
  const auto dictionary = readBoundedFile(model.dictionary, maxDictionaryBytes);
  if (!key || !dictionary) return;
  // File times tick coarsely: a file changed again within a tick of its last change would
  // keep its key. A model that changed just now is left uncached until it has settled.
  if (std::chrono::system_clock::now() - key->changed < settled_) return;

  const std::unordered_set<std::string_view> words(vocabulary.begin(), vocabulary.end());
  std::string body;
  body.reserve(dictionary->size());
  std::string_view rest(*dictionary);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with("##") || line.starts_with(";;")) continue;
    if (words.contains(baseWord(line))) {
      body += line;
      body += '\n';
    }
  }

  std::error_code error;
  fs::create_directories(directory_, error);
  if (error) return;
  std::string temporary = (directory_ / ".dictionary-XXXXXX").string();
  const int descriptor = ::mkstemp(temporary.data());
  if (descriptor < 0) return;
  const std::string content =
      std::string(headerStart) + key->name + ' ' + hex(fingerprint(body)) + '\n' + body;
  bool written = true;
  for (std::size_t at = 0; written && at < content.size();) {
    const ssize_t wrote = ::write(descriptor, content.data() + at, content.size() - at);
    written = wrote > 0;
    if (written) at += static_cast<std::size_t>(wrote);
  }
  written = ::close(descriptor) == 0 && written;
  if (written) fs::rename(temporary, directory_ / ("dictionary-" + key->name + ".dict"), error);
  if (!written || error) fs::remove(temporary, error);
}

}  // namespace qz::platform
