#pragma once
#include <string>
#include <string_view>

namespace qz {

// `text` with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string validUtf8(std::string_view text);
// Whether `text` is valid UTF-8 as it stands.
bool isValidUtf8(std::string_view text);

}  // namespace qz
