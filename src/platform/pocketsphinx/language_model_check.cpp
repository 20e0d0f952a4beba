#include "platform/pocketsphinx/language_model_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/files.h"

namespace qz::platform {
namespace {

// The layout that sphinxbase's ngram_model_trie_write_bin writes (little-endian, as on the
// machines that read it):
//   "Trie Language Model", order (1 byte), counts[order] (uint32 each);
//   when order > 1: a 4-byte field and the quantisation tables;
//   (counts[0] + 1) unigrams of 12 bytes;
//   when order > 1: the packed tables of the longer n-grams;
//   the word list's length k (int32) and k bytes of NUL-terminated words, counts[0] of them.
constexpr std::string_view header = "Trie Language Model";
constexpr std::size_t maxOrder = 5;  // the library's NGRAM_MAX_ORDER
constexpr std::uint64_t unigramBytes = 12;
constexpr std::uint64_t quantTableBytes = (std::uint64_t{1} << 16) * sizeof(float);

unsigned requiredBits(std::uint64_t maxValue) {
  unsigned bits = 0;
  for (; maxValue != 0; maxValue >>= 1) ++bits;
  return bits;
}

// Bytes of a packed table of `entries` n-grams, each with a word index and `otherBits`.
std::uint64_t packedBytes(std::uint64_t entries, std::uint64_t vocabulary, unsigned otherBits) {
  const std::uint64_t bits = requiredBits(vocabulary) + otherBits;
  return ((1 + entries) * bits + 7) / 8 + sizeof(std::uint64_t);
}

std::uint32_t littleEndian32(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

// Reads exactly `size` bytes at `offset`; false where the file ends sooner or fails.
bool readAt(const RegularFile& file, void* out, std::size_t size, std::uint64_t offset) {
  const auto count = file.readAt(out, size, offset);
  return count && *count == size;
}

}  // namespace

bool binaryLanguageModelIsWhole(const std::filesystem::path& path) {
  const auto file = RegularFile::open(path);
  if (!file) {
    std::error_code error;
    return !std::filesystem::exists(path, error);  // missing: the library says so itself
  }
  const std::uint64_t size = file->size();

  std::array<char, header.size()> start{};
  if (!readAt(*file, start.data(), start.size(), 0) ||
      std::string_view(start.data(), start.size()) != header)
    return true;  // another format

  std::uint64_t offset = header.size();
  unsigned char orderByte = 0;
  if (!readAt(*file, &orderByte, 1, offset) || orderByte < 1 || orderByte > maxOrder) return false;
  const std::size_t order = orderByte;
  offset += 1;
  std::array<unsigned char, std::size_t{4} * maxOrder> countBytes{};
  if (!readAt(*file, countBytes.data(), std::size_t{4} * order, offset)) return false;
  offset += std::uint64_t{4} * order;
  std::array<std::uint64_t, maxOrder> counts{};
  for (std::size_t n = 0; n < order; ++n) counts[n] = littleEndian32(&countBytes[4 * n]);

  // Every term is below 2^38 however large the counts: the sum cannot overflow.
  if (order > 1) offset += 4 + (2 * (order - 2) + 1) * quantTableBytes;
  offset += (counts[0] + 1) * unigramBytes;
  if (order > 1) {
    for (std::size_t n = 1; n + 1 < order; ++n)
      offset += packedBytes(counts[n], counts[0], 32 + requiredBits(counts[n + 1]));
    offset += packedBytes(counts[order - 1], counts[0], 16);
  }
  std::array<unsigned char, 4> lengthBytes{};
  if (offset + 4 > size || !readAt(*file, lengthBytes.data(), 4, offset)) return false;
  offset += 4;
  const std::uint32_t length = littleEndian32(lengthBytes.data());
  if (length > INT32_MAX || offset + length > size) return false;

  // The reader takes counts[0] words one after the other from the list.
  std::vector<char> words(length);
  if (!readAt(*file, words.data(), words.size(), offset)) return false;
  return static_cast<std::uint64_t>(std::count(words.begin(), words.end(), '\0')) >= counts[0];
}

}  // namespace qz::platform
