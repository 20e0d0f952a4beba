#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "platform/audio.h"
#include "platform/handles/posix.h"

namespace qz::platform {

// A RIFF/WAVE file of integer PCM (8, 16, 24 or 32 bits) or IEEE float (32 or 64 bits)
// samples, plain or WAVE_FORMAT_EXTENSIBLE. nullptr when the file is anything else (another
// container, a compressed WAV), for a general decoder to take. Throws when it cannot be read.
std::unique_ptr<AudioFile> openWavFile(const std::filesystem::path& path);
// The same for a file already open for reading, positioned at its start; takes it over.
// `name` names it in the reasons of failures.
std::unique_ptr<AudioFile> openWavFile(StdioFilePtr file, const std::string& name = "the file");

}  // namespace qz::platform
