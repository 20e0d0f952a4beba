#pragma once
#include <string>

namespace qz {

// Names the calling thread (as shown by ps and debuggers); longer names are cut to the
// 15 bytes that Linux keeps.
void nameThisThread(const std::string& name);

}  // namespace qz
