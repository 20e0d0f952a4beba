#pragma once
#include "base/log.h"
#include "platform/audio.h"
#include "platform/audio_files/ffmpeg_library.h"

namespace qz::platform {

// The audio services on Linux: FFmpeg for files and conversion, PulseAudio for capture.
// openForReading may be called from any thread.
class LinuxAudioServices : public AudioServices {
 public:
  // FFmpeg's warnings and errors go to `log`, which must outlive every LinuxAudioServices;
  // a log without a file leaves FFmpeg silent.
  explicit LinuxAudioServices(Log& log);
  std::unique_ptr<AudioFile> openForReading(const std::filesystem::path& path) override;
  std::unique_ptr<AudioEngine> makeEngine() override;
  std::unique_ptr<AudioConverter> makeConverter(const AudioFormat& from,
                                                const AudioFormat& to) override;

 private:
  Log& log_;
  FfmpegLibrary ffmpeg_;
};

}  // namespace qz::platform
