#pragma once
#include <filesystem>
#include <memory>

#include "platform/audio.h"

namespace qz::platform {

// Opens any file that FFmpeg can demux and decode (the first audio stream of it). Only the
// local file is read: the path is never taken as a URL or protocol. Throws when the file
// cannot be opened or has no audio stream that can be decoded.
std::unique_ptr<AudioFile> openAudioFile(const std::filesystem::path& path);

}  // namespace qz::platform
