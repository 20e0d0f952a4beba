#pragma once
#include <cstdint>
#include <vector>

#include "platform/audio.h"
#include "platform/handles/swresample.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace qz::platform {

// The input that files may have: rates that speech can be recorded at (far outside them a
// header lies, and resampling a claimed 1 Hz to the analyzer's rate would cost hours of
// work), and the channel counts that libswresample mixes.
inline constexpr int minInputSampleRate = 1000;
inline constexpr int maxInputSampleRate = 1'000'000;
inline constexpr int maxInputChannels = 64;
inline bool acceptableInput(std::int64_t sampleRate, std::int64_t channels) {
  return sampleRate >= minInputSampleRate && sampleRate <= maxInputSampleRate && channels >= 1 &&
         channels <= maxInputChannels;
}

// A libswresample context from `layout`, `sampleFormat` and `sampleRate` (a layout that gives
// only a channel count takes the usual layout for it) to interleaved Int16 in `target`'s rate
// and channel count; nullptr when libswresample cannot convert between the two.
ResamplerPtr openResampler(const AVChannelLayout& layout, AVSampleFormat sampleFormat,
                           int sampleRate, const AudioFormat& target);

// The one conversion step: `frames` input frames (one pointer per plane, or one for
// interleaved formats; nullptr and 0 to drain) into at most `room` interleaved Int16 frames
// at `target`. The frames written, or a negative libswresample error.
int resampleInto(SwrContext* resampler, std::int16_t* target, int room,
                 const std::uint8_t* const* data, int frames);

// Converts decoded audio of one layout, sample format and rate to an interleaved Int16
// format, appending to a vector. Keeps the resampler's state between calls. Not thread-safe.
class SampleConverter {
 public:
  // Throws when the input is not acceptableInput() or libswresample cannot convert it.
  SampleConverter(const AVChannelLayout& layout, AVSampleFormat sampleFormat, int sampleRate,
                  const AudioFormat& target);
  SampleConverter(const SampleConverter&) = delete;
  SampleConverter& operator=(const SampleConverter&) = delete;

  // Converts `frames` frames (one pointer per plane, or one for interleaved formats).
  void convert(const std::uint8_t* const* data, int frames, std::vector<std::int16_t>& out);
  // Appends what the resampler still holds back.
  void flush(std::vector<std::int16_t>& out);

 private:
  ResamplerPtr resampler_;
  std::size_t channels_;
};

}  // namespace qz::platform
