#include "platform/linux_audio.h"

#include <cstdarg>
#include <string>
#include <string_view>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/audio_files/audio_converter.h"
#include "platform/audio_files/audio_file.h"
#include "platform/pulse/audio_engine.h"

namespace qz::platform {

namespace {

// av_log's callback gets no pointer of ours: the log it writes to is kept here. Set before
// the first file is opened, by the one LinuxAudioServices.
Log* ffmpegLog = nullptr;

void logFfmpeg(void* context, int level, const char* format, va_list arguments) {
  if (level > av_log_get_level() || ffmpegLog == nullptr) return;
  char line[1024];
  int prefix = 1;
  av_log_format_line2(context, level, format, arguments, line, sizeof line, &prefix);
  std::string_view text(line);
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!text.empty()) ffmpegLog->write(std::string("FFmpeg: ").append(text));
}

}  // namespace

LinuxAudioServices::LinuxAudioServices(Log& log) : log_(log) {
  // FFmpeg logs to standard error unless told otherwise; nothing may reach it.
  if (log.enabled()) {
    ffmpegLog = &log;
    av_log_set_callback(logFfmpeg);
    av_log_set_level(AV_LOG_WARNING);
  } else {
    av_log_set_level(AV_LOG_QUIET);
  }
}

std::unique_ptr<AudioFile> LinuxAudioServices::openForReading(const std::filesystem::path& path) {
  return openAudioFile(path, ffmpeg_);
}

std::unique_ptr<AudioEngine> LinuxAudioServices::makeEngine() { return makePulseAudioEngine(log_); }

std::unique_ptr<AudioConverter> LinuxAudioServices::makeConverter(const AudioFormat& from,
                                                                  const AudioFormat& to) {
  return makeResamplingConverter(from, to);
}

}  // namespace qz::platform
