#pragma once
// Text as words.
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// The words of `text`, in order: the runs of characters between spaces.
std::vector<std::string> splitWords(std::string_view text);

}  // namespace qz
