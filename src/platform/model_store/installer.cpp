#include "platform/model_store/installer.h"

#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/handles/curl.h"
#include "platform/handles/libarchive.h"
#include "platform/handles/openssl.h"
#include "platform/handles/posix.h"
#include "platform/model_store/archive_entries.h"
#include "platform/posix/temporary_directory.h"

namespace qz::platform {
namespace fs = std::filesystem;
namespace {

// A server that sends less than this many bytes a second for this long has failed.
constexpr long lowSpeedBytes = 1024;
constexpr long lowSpeedSeconds = 15;
constexpr long connectSeconds = 15;

// What an archive may unpack to: a model compresses a few times at most, so more than this
// many times its size is a bomb, not a model. Nor may it take the last of the disk.
constexpr std::uint64_t unpackedPerArchiveByte = 8;
constexpr std::uint64_t diskReserveBytes = 64ull << 20;
// A model is a few dozen files; this many entries is not one.
constexpr std::uint64_t maxEntries = 10'000;

class InstallError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The reason of the last failed system call.
std::string errnoText() { return std::strerror(errno); }

// The reason that libarchive gives for its last failure on `archive`.
std::string archiveReason(archive* archive) {
  const char* text = archive_error_string(archive);
  return text != nullptr ? text : "no reason given";
}

// An open descriptor with one owner.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct Download {
  std::FILE* file;
  EVP_MD_CTX* digest;
  std::uint64_t received = 0;
  std::uint64_t expected;
};

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* userData) {
  auto* download = static_cast<Download*>(userData);
  const std::size_t bytes = size * count;
  download->received += bytes;
  // More than the catalogue says is already wrong: stop instead of filling the disk.
  if (download->received > download->expected) return 0;
  if (EVP_DigestUpdate(download->digest, data, bytes) != 1) return 0;
  return std::fwrite(data, 1, bytes, download->file);
}

std::string hex(const unsigned char* bytes, unsigned length) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0f]);
  }
  return out;
}

// Downloads `entry` into `target`, checking its size and SHA-256.
void download(const CatalogEntry& entry, const fs::path& target, Log& log) {
  StdioFilePtr file(std::fopen(target.c_str(), "wb"));
  if (!file) throw InstallError("cannot create " + target.string() + ": " + errnoText());
  DigestPtr digest(EVP_MD_CTX_new());
  // The first handle initialises libcurl (and its TLS library) on demand: a run that installs
  // nothing never pays for it, and only the run's own thread ever uses libcurl.
  CurlPtr curl(curl_easy_init());
  if (!digest || !curl) throw InstallError("cannot start the download of " + entry.url);
  if (EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) throw InstallError("no SHA-256");

  Download state{file.get(), digest.get(), 0, entry.size};
  CURL* c = curl.get();
  const auto set = [&entry](CURLcode code) {
    if (code != CURLE_OK) throw InstallError(entry.url + ": " + curl_easy_strerror(code));
  };
  set(curl_easy_setopt(c, CURLOPT_URL, entry.url.c_str()));
  set(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,file"));
  // A server may send us to another server, never to a file on this machine.
  set(curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L));
  set(curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L));
  set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, connectSeconds));
  set(curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, lowSpeedBytes));
  set(curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, lowSpeedSeconds));
  set(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &writeBody));
  set(curl_easy_setopt(c, CURLOPT_WRITEDATA, &state));
  if (log.enabled()) {
    // libcurl's own account of the transfer (connection, redirects, errors) goes to the log.
    set(curl_easy_setopt(c, CURLOPT_VERBOSE, 1L));
    set(curl_easy_setopt(c, CURLOPT_STDERR, log.stream()));
  }
  set(curl_easy_perform(c));
  if (std::fflush(file.get()) != 0)
    throw InstallError("cannot write " + target.string() + ": " + errnoText());

  if (state.received != entry.size)
    throw InstallError(entry.url + " has " + std::to_string(state.received) + " bytes, not " +
                       std::to_string(entry.size));
  std::array<unsigned char, EVP_MAX_MD_SIZE> sum{};
  unsigned length = 0;
  if (EVP_DigestFinal_ex(digest.get(), sum.data(), &length) != 1) throw InstallError("no SHA-256");
  if (hex(sum.data(), length) != entry.sha256)
    throw InstallError("the SHA-256 of " + entry.url + " is not the catalogue's");
}

// How many bytes may be unpacked into `target` from an archive of `archiveBytes`.
std::uint64_t unpackLimit(const fs::path& target, std::uint64_t archiveBytes) {
  struct statvfs disk {};
  if (::statvfs(target.c_str(), &disk) != 0)
    throw InstallError("cannot query the free space of " + target.string() + ": " + errnoText());
  const std::uint64_t free = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
  const std::uint64_t room = free > diskReserveBytes ? free - diskReserveBytes : 0;
  const std::uint64_t ratio = archiveBytes > UINT64_MAX / unpackedPerArchiveByte
                                  ? UINT64_MAX
                                  : archiveBytes * unpackedPerArchiveByte;
  return std::min(room, ratio);
}

// Unpacks `archivePath` into the directory `target` (a path without symbolic links), refusing
// the whole archive when an entry would land outside it (absolute paths, "..", links that
// point out) or when the entries add up to more than `limit` bytes.
void unpack(const fs::path& archivePath, const fs::path& target, std::uint64_t limit) {
  ArchiveReadPtr reader(archive_read_new());
  ArchiveWritePtr writer(archive_write_disk_new());
  if (!reader || !writer) throw InstallError("cannot unpack");
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_zip(reader.get());
  // Entry names are checked below and then made absolute under `target`, so libarchive's own
  // guard against absolute names cannot be asked for; its other two guards still hold.
  archive_write_disk_set_options(writer.get(),
                                 ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open_filename(reader.get(), archivePath.c_str(), std::size_t{64} * 1024) !=
      ARCHIVE_OK)
    throw InstallError("cannot read the archive " + archivePath.string() + ": " +
                       archiveReason(reader.get()));

  archive_entry* entry = nullptr;  // owned by the reader
  std::uint64_t unpacked = 0;
  for (std::uint64_t entries = 0;; ++entries) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (entries == maxEntries) throw InstallError("too many entries");
    if (status < ARCHIVE_WARN)
      throw InstallError("damaged archive " + archivePath.string() + ": " +
                         archiveReason(reader.get()));
    const char* name = archive_entry_pathname(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    if (const auto refusal = entryRefusal(name, archive_entry_symlink(entry), hardlink,
                                          archive_entry_filetype(entry)))
      throw InstallError(*refusal + " in " + archivePath.string() + ": " +
                         (name != nullptr ? name : "(no name)"));
    if (hardlink != nullptr) archive_entry_set_hardlink(entry, (target / hardlink).c_str());
    archive_entry_set_pathname(entry, (target / name).c_str());
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
      throw InstallError("cannot unpack " + std::string(name) + " into " + target.string() + ": " +
                         archiveReason(writer.get()));
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int read = ARCHIVE_OK;
    std::uint64_t entryEnd = 0;
    while ((read = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      // Counted by where the block ends, so that a sparse entry's holes count too.
      if (offset < 0 || static_cast<std::uint64_t>(offset) > limit || size > limit ||
          static_cast<std::uint64_t>(offset) + size > limit - unpacked)
        throw InstallError("the archive unpacks to more than its bound");
      entryEnd = std::max<std::uint64_t>(entryEnd, static_cast<std::uint64_t>(offset) + size);
      if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
        throw InstallError("cannot write " + std::string(name) + " into " + target.string() + ": " +
                           archiveReason(writer.get()));
    }
    unpacked += entryEnd;
    if (read != ARCHIVE_EOF)
      throw InstallError("damaged archive " + archivePath.string() + ": " +
                         archiveReason(reader.get()));
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
      throw InstallError("cannot finish " + std::string(name) + " in " + target.string() + ": " +
                         archiveReason(writer.get()));
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK)
    throw InstallError("cannot finish unpacking into " + target.string() + ": " +
                       archiveReason(writer.get()));
}

// Removes the work directories (`prefix` and mkdtemp's six characters) that an install killed
// midway left in `models`. Called under the locale's lock, so none of them is in use.
void removeLeftovers(const fs::path& models, const std::string& prefix) {
  std::error_code error;
  for (const auto& item : fs::directory_iterator(models, error)) {
    const std::string name = item.path().filename().string();
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    if (!item.is_directory(error) || item.is_symlink(error)) continue;
    fs::remove_all(item.path(), error);
  }
}

class InstallationRequest : public AssetInstallationRequest {
 public:
  InstallationRequest(const ModelStore& store, CatalogEntry entry, Log& log)
      : store_(store), entry_(std::move(entry)), log_(log) {}

  void downloadAndInstall() override {
    if (store_.userModelsDirectory().empty()) throw InstallError("no data directory");
    fs::create_directories(store_.userModelsDirectory());
    // libarchive's symlink guard refuses a link anywhere in an entry's path, the store's own
    // path included; the real path keeps a store reached through links installable.
    const fs::path models = fs::canonical(store_.userModelsDirectory());
    const std::string name = localeIdentifier(entry_.locale);

    // One installer per locale at a time; a second process waits here, then finds the model.
    const fs::path lockPath = models / ("." + name + ".lock");
    const FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (lock.get() < 0) throw InstallError("cannot open " + lockPath.string() + ": " + errnoText());
    while (::flock(lock.get(), LOCK_EX) != 0) {
      if (errno != EINTR)
        throw InstallError("cannot lock " + lockPath.string() + ": " + errnoText());
    }
    const fs::path destination = models / name;
    if (fs::exists(destination / modelManifestName)) return;

    const std::string workPrefix = ".install-" + name + "-";
    removeLeftovers(models, workPrefix);
    const auto work = TemporaryDirectory::make(models, workPrefix);
    if (!work)
      throw InstallError("cannot make a directory in " + models.string() + ": " + errnoText());
    const fs::path archive = work->path() / "download";
    const fs::path content = work->path() / "model";
    log_.write("downloading " + entry_.url + " (" + std::to_string(entry_.size) + " bytes) into " +
               work->path().string());
    download(entry_, archive, log_);
    log_.write("downloaded and checked; unpacking");
    fs::create_directory(content);
    unpack(archive, content, unpackLimit(content, entry_.size));
    for (const std::string& part : {entry_.acousticModel, entry_.languageModel, entry_.dictionary})
      if (!fs::exists(content / part))
        throw InstallError("the archive of " + entry_.url + " lacks " + part);
    {
      std::ofstream manifest(content / modelManifestName);
      manifest << nlohmann::json{{"acoustic_model", entry_.acousticModel},
                                 {"language_model", entry_.languageModel},
                                 {"dictionary", entry_.dictionary}}
                      .dump();
      if (!manifest.flush())
        throw InstallError("cannot write " + (content / modelManifestName).string());
    }
    // A directory left by an earlier, broken install has no manifest: clear it first.
    std::error_code ignored;
    fs::remove_all(destination, ignored);
    fs::rename(content, destination);
  }

 private:
  const ModelStore& store_;
  CatalogEntry entry_;
  Log& log_;
};

}  // namespace

ModelInstaller::ModelInstaller(const ModelStore& store, Log& log) : store_(store), log_(log) {}

std::optional<CatalogEntry> ModelInstaller::find(const LocaleParts& locale) const {
  return findEntry(readCatalogs(store_.directories()), locale);
}

std::unique_ptr<AssetInstallationRequest> ModelInstaller::request(const LocaleParts& locale) const {
  auto entry = find(locale);
  if (!entry) throw InstallError("no catalogue entry for the locale");
  return std::make_unique<InstallationRequest>(store_, std::move(*entry), log_);
}

}  // namespace qz::platform
