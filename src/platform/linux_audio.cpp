#include "platform/linux_audio.h"

extern "C" {
#include <libavutil/log.h>
}

#include "platform/ffmpeg/audio_converter.h"
#include "platform/ffmpeg/audio_file.h"
#include "platform/pulse/audio_engine.h"

namespace qz::platform {

LinuxAudioServices::LinuxAudioServices() {
  // FFmpeg logs to standard error unless told not to; nothing may reach it.
  av_log_set_level(AV_LOG_QUIET);
}

std::unique_ptr<AudioFile> LinuxAudioServices::openForReading(const std::filesystem::path& path) {
  return openAudioFile(path, ffmpeg_);
}

std::unique_ptr<AudioEngine> LinuxAudioServices::makeEngine() { return makePulseAudioEngine(); }

std::unique_ptr<AudioConverter> LinuxAudioServices::makeConverter(const AudioFormat& from,
                                                                  const AudioFormat& to) {
  return makeResamplingConverter(from, to);
}

}  // namespace qz::platform
