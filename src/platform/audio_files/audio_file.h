#pragma once
#include <filesystem>
#include <memory>

#include "platform/audio.h"
#include "platform/audio_files/ffmpeg_library.h"

namespace qz::platform {

// Opens an audio file: a PCM or float WAV is read directly; any other file FFmpeg can demux
// and decode (its first audio stream), loading `ffmpeg` on first need. Only the local file is
// read: the path is never taken as a URL or protocol. Throws when the file cannot be opened
// or has no audio stream that can be decoded. `ffmpeg` must outlive the file.
std::unique_ptr<AudioFile> openAudioFile(const std::filesystem::path& path, FfmpegLibrary& ffmpeg);

}  // namespace qz::platform
