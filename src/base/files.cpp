#include "base/files.h"

#include <fstream>

namespace qz {

std::optional<std::string> readBoundedFile(const std::filesystem::path& path,
                                           std::size_t maxBytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // In pieces, and no further than one byte past the bound: that tells an oversized file
  // without reading all of it.
  std::string content;
  char piece[16384];
  while (content.size() <= maxBytes && in.read(piece, sizeof piece).gcount() > 0)
    content.append(piece, static_cast<std::size_t>(in.gcount()));
  if (in.bad() || content.size() > maxBytes) return std::nullopt;
  return content;
}

}  // namespace qz
