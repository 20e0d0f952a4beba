#pragma once
#include <memory>

#include "platform/audio.h"

namespace qz::platform {

// A libswresample converter from Float32 (one array per channel) to interleaved Int16, at any
// two rates and channel counts. nullptr for any other pair of formats.
std::unique_ptr<AudioConverter> makeResamplingConverter(const AudioFormat& from,
                                                        const AudioFormat& to);

}  // namespace qz::platform
