/*
 * Picks one number out of a /proc text file and scales it to bytes. Both readers parse through the
 * same helper and give std::nullopt when the file, the field or its digits are missing.
 */
#include "platform/posix/memory.h"

#include <unistd.h>

#include <charconv>
#include <string_view>

#include "base/files.h"

namespace qz::platform {
namespace {

// /proc files are small; anything larger is not what the kernel writes.
constexpr std::size_t maxProcFile = 64u << 10;

std::optional<std::uint64_t> number(std::string_view text) {
  // For text of spaces alone the search gives npos; the minimum then removes the whole view, and
  // the parse below fails.
  text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint64_t> availableMemory() {
  const auto info = readBoundedFile("/proc/meminfo", maxProcFile);
  if (!info) return std::nullopt;
  constexpr std::string_view key = "MemAvailable:";
  const auto at = info->find(key);
  if (at == std::string::npos) return std::nullopt;
  const auto kibibytes = number(std::string_view(*info).substr(at + key.size()));
  // A larger count would lose its top bits in the shift. For example, 2048 KiB becomes 2097152
  // bytes.
  if (!kibibytes || *kibibytes > (UINT64_MAX >> 10)) return std::nullopt;
  return *kibibytes << 10;
}

std::optional<std::uint64_t> residentMemory() {
  // "size resident shared ...", in pages.
  const auto statm = readBoundedFile("/proc/self/statm", maxProcFile);
  if (!statm) return std::nullopt;
  const auto space = statm->find(' ');
  if (space == std::string::npos) return std::nullopt;
  // The second field: "500 120 80" gives 120 pages, or 491520 bytes with 4096-byte pages.
  const auto pages = number(std::string_view(*statm).substr(space + 1));
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (!pages || pageSize <= 0) return std::nullopt;
  return *pages * static_cast<std::uint64_t>(pageSize);
}

}  // namespace qz::platform
