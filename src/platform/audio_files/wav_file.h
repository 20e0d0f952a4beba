#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "platform/audio.h"
#include "platform/handles/posix.h"

namespace qz::platform {

// The file at `path`, open for reading, when it is a regular file. Opening never waits, and a
// FIFO, a directory or a device is refused: reading one could wait for ever, or never end.
// Throws std::runtime_error naming the path and the reason.
StdioFilePtr openRegularForReading(const std::filesystem::path& path);

// A RIFF/WAVE file of integer PCM (8, 16, 24 or 32 bits) or IEEE float (32 or 64 bits)
// samples, plain or WAVE_FORMAT_EXTENSIBLE. nullptr when the file is anything else (another
// container, a compressed WAV), for a general decoder to take. Throws when it cannot be read
// or is no regular file (as openRegularForReading).
std::unique_ptr<AudioFile> openWavFile(const std::filesystem::path& path);
// The same for a file already open for reading, positioned at its start; takes it over.
// `name` names it in the reasons of failures.
std::unique_ptr<AudioFile> openWavFile(StdioFilePtr file, const std::string& name = "the file");

}  // namespace qz::platform
