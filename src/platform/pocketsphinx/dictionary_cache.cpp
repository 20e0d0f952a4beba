#include "platform/pocketsphinx/dictionary_cache.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <unordered_set>

#include <fcntl.h>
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
constexpr const char* entryFormat = "2\n";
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

// The second and third lines of an entry: the files it was made from.
constexpr std::string_view sourceLine = ";; from ";
// An entry that no run has used for this long is removed when another one is written.
constexpr std::chrono::hours unusedFor{24 * 30};
// An entry used this recently is kept even when its model changed: a run that checked it may
// not have opened it yet.
constexpr std::chrono::hours usedLately{1};
// A temporary file this old was left by a run that was killed while writing it.
constexpr std::chrono::hours abandonedAfter{24};
// At most this many files of the directory are looked at for removal, and this much of each.
constexpr std::size_t maxFilesLookedAt = 256;
constexpr std::size_t headBytes = 8192;

// A file time as a clock's time.
std::chrono::system_clock::time_point timePoint(const timespec& time) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

// What tells one version of a file from another without reading it, and when it last changed.
struct Identity {
  fs::path canonical;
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
  return Identity{canonical,
                  canonical.string() + '\n' + std::to_string(info.st_dev) + ' ' +
                      std::to_string(info.st_ino) + ' ' + std::to_string(info.st_size) + ' ' +
                      time(info.st_mtim) + ' ' + time(info.st_ctim) + '\n',
                  timePoint(info.st_ctim)};
}

struct Key {
  std::string name;                               // 16 hexadecimal digits
  std::chrono::system_clock::time_point changed;  // the later change of the two files
  fs::path dictionary;                            // the two files, canonical
  fs::path languageModel;
};

// The key of the entry made from these dictionary and language model files.
std::optional<Key> keyOf(const fs::path& dictionaryPath, const fs::path& languageModelPath) {
  const auto dictionary = identity(dictionaryPath);
  const auto languageModel = identity(languageModelPath);
  if (!dictionary || !languageModel) return std::nullopt;
  return Key{hex(fingerprint(std::string(entryFormat) + dictionary->text + languageModel->text)),
             std::max(dictionary->changed, languageModel->changed), dictionary->canonical,
             languageModel->canonical};
}

std::optional<Key> keyOf(const ModelPaths& model) {
  return keyOf(model.dictionary, model.languageModel);
}

// Up to `bytes` bytes from the start of the regular file at `path` (not a link).
std::optional<std::string> head(const fs::path& path, std::size_t bytes) {
  const auto file = RegularFile::open(path, false);
  if (!file) return std::nullopt;
  std::string text(bytes, '\0');
  const auto count = file->readAt(text.data(), text.size(), 0);
  if (!count) return std::nullopt;
  text.resize(*count);
  return text;
}

// Whether the entry that begins with `text` was made from model files that are still there
// as they were: the key in its first line is the key of the files its next lines name.
bool madeFromModelAtHand(std::string_view text) {
  std::string_view lines[3];
  for (auto& line : lines) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return false;
    line = text.substr(0, end);
    text.remove_prefix(end + 1);
  }
  if (!lines[0].starts_with(headerStart) || !lines[1].starts_with(sourceLine) ||
      !lines[2].starts_with(sourceLine))
    return false;
  const std::string_view name = lines[0].substr(headerStart.size(), 16);
  const auto key = keyOf(fs::path(lines[1].substr(sourceLine.size())),
                         fs::path(lines[2].substr(sourceLine.size())));
  return key && key->name == name;
}

// Removes the entries in `directory` (but `kept`) whose model is gone or changed (unless a
// run used them within the hour), or that no run has used for a month, and temporary files
// that a killed run left. Files that are not
// regular, or not named as the cache names its files, are left alone.
void removeStale(const fs::path& directory, const fs::path& kept) {
  const auto now = std::chrono::system_clock::now();
  std::vector<fs::path> stale;
  std::error_code error;
  std::size_t looked = 0;
  for (fs::directory_iterator it(directory, error), end;
       !error && it != end && looked < maxFilesLookedAt; it.increment(error), ++looked) {
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    const bool entry = name.starts_with("dictionary-") && name.ends_with(".dict");
    const bool temporary = name.starts_with(".dictionary-");
    struct stat info {};
    if ((!entry && !temporary) || path == kept || ::lstat(path.c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode))
      continue;
    const auto age = now - timePoint(info.st_mtim);
    if (temporary ? age > abandonedAfter : age > unusedFor) {
      stale.push_back(path);
    } else if (entry && age > usedLately) {
      const auto text = head(path, headBytes);
      if (text && !madeFromModelAtHand(*text)) stale.push_back(path);
    }
  }
  for (const auto& path : stale) fs::remove(path, error);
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
  // Used now: an entry is kept as long as runs use it (a cache that cannot be written only
  // forgets that sooner).
  ::utimensat(AT_FDCWD, entry.c_str(), nullptr, 0);
  return entry;
}

std::optional<fs::path> DictionaryCache::store(const ModelPaths& model,
                                               const std::vector<std::string>& vocabulary) const {
  if (directory_.empty()) return std::nullopt;
  const auto key = keyOf(model);
  const auto dictionary = readBoundedFile(model.dictionary, maxDictionaryBytes);
  if (!key || !dictionary) return std::nullopt;
  // The entry names the files it was made from, one a line.
  const std::string sources = std::string(sourceLine) + key->dictionary.string() + '\n' +
                              std::string(sourceLine) + key->languageModel.string() + '\n';
  if (std::count(sources.begin(), sources.end(), '\n') != 2) return std::nullopt;
  // File times tick coarsely: a file changed again within a tick of its last change would
  // keep its key. A model that changed just now is left uncached until it has settled.
  if (std::chrono::system_clock::now() - key->changed < settled_) return std::nullopt;

  const std::unordered_set<std::string_view> words(vocabulary.begin(), vocabulary.end());
  std::string body = sources;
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
  if (error) return std::nullopt;
  std::string temporary = (directory_ / ".dictionary-XXXXXX").string();
  const int descriptor = ::mkstemp(temporary.data());
  if (descriptor < 0) return std::nullopt;
  const std::string content =
      std::string(headerStart) + key->name + ' ' + hex(fingerprint(body)) + '\n' + body;
  bool written = true;
  for (std::size_t at = 0; written && at < content.size();) {
    const ssize_t wrote = ::write(descriptor, content.data() + at, content.size() - at);
    written = wrote > 0;
    if (written) at += static_cast<std::size_t>(wrote);
  }
  written = ::close(descriptor) == 0 && written;
  const fs::path entry = directory_ / ("dictionary-" + key->name + ".dict");
  if (written) fs::rename(temporary, entry, error);
  if (!written || error) {
    fs::remove(temporary, error);
    return std::nullopt;
  }
  removeStale(directory_, entry);
  return entry;
}

}  // namespace qz::platform
