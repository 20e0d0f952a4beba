/*
 * Converts per-channel floats to interleaved 16-bit samples through libswresample. The factory
 * checks both formats and opens a resampler, which the converter then owns. Each convert() call
 * pulls buffers from the caller's block until the output is full, the input stops or an error
 * occurs, and the same resampler serves every call, so the signal continues across them.
 */
#include "platform/audio_files/audio_converter.h"

#include <climits>
#include <cmath>

#include "platform/audio_files/sample_converter.h"
#include "platform/handles/swresample.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace qz::platform {
namespace {

class ResamplingConverter : public AudioConverter {
 public:
  ResamplingConverter(ResamplerPtr resampler, const AudioFormat& from, const AudioFormat& to)
      : resampler_(std::move(resampler)), from_(from), to_(to) {}

  ConverterOutputStatus convert(PcmBuffer& out, const ConverterInputBlock& input) override {
    std::uint32_t written = 0;
    ConverterOutputStatus status = ConverterOutputStatus::haveData;
    // A full output ends the loop with haveData without asking the block again, so the end of the
    // input shows in a later call.
    while (written < out.frameCapacity()) {
      const std::uint32_t room = out.frameCapacity() - written;
      ConverterInputStatus inputStatus = ConverterInputStatus::noDataNow;
      // `room` counts output frames, while the buffer that comes back holds frames at the input
      // rate and is handed over whole.
      const PcmBuffer* buffer = input(room, inputStatus);
      if (inputStatus != ConverterInputStatus::haveData || buffer == nullptr) {
        // A null buffer marked haveData counts as inputRanDry too; frames already written are
        // still reported through the length.
        status = inputStatus == ConverterInputStatus::endOfStream
                     ? ConverterOutputStatus::endOfStream
                     : ConverterOutputStatus::inputRanDry;
        break;
      }
      if (buffer->format() != from_ || buffer->frameLength() > INT_MAX) {
        out.setFrameLength(written);
        return ConverterOutputStatus::error;
      }
      const auto source = buffer->floatChannelData();
      // The offset is in samples, not frames: after 100 stereo frames the next write starts at
      // sample 200.
      const int converted = resampleInto(
          resampler_.get(), out.int16Data().data() + std::size_t{written} * to_.channelCount,
          static_cast<int>(std::min<std::uint32_t>(room, INT_MAX)),
          reinterpret_cast<const std::uint8_t* const*>(source.data()),
          static_cast<int>(buffer->frameLength()));
      if (converted < 0) {
        out.setFrameLength(written);
        return ConverterOutputStatus::error;
      }
      written += static_cast<std::uint32_t>(converted);
    }
    out.setFrameLength(written);
    return status;
  }

 private:
  ResamplerPtr resampler_;
  AudioFormat from_;
  AudioFormat to_;
};

}  // namespace

std::unique_ptr<AudioConverter> makeResamplingConverter(const AudioFormat& from,
                                                        const AudioFormat& to) {
  // Writing !(rate >= 1) also refuses NaN, which rate < 1 would let through. Fractional rates are
  // refused because the casts to int below would cut 44100.5 to 44100.
  if (from.sampleFormat != SampleFormat::Float32 || to.sampleFormat != SampleFormat::Int16 ||
      from.channelCount == 0 || to.channelCount == 0 || !(from.sampleRate >= 1) ||
      !(to.sampleRate >= 1) || from.sampleRate > INT_MAX || to.sampleRate > INT_MAX ||
      from.channelCount > 64 || to.channelCount > 64 ||
      from.sampleRate != std::floor(from.sampleRate) || to.sampleRate != std::floor(to.sampleRate))
    return nullptr;
  AVChannelLayout inputLayout{};
  inputLayout.order = AV_CHANNEL_ORDER_UNSPEC;  // a channel count only: the usual layout for it
  inputLayout.nb_channels = static_cast<int>(from.channelCount);
  ResamplerPtr resampler =
      openResampler(inputLayout, AV_SAMPLE_FMT_FLTP, static_cast<int>(from.sampleRate), to);
  if (!resampler) return nullptr;
  return std::make_unique<ResamplingConverter>(std::move(resampler), from, to);
}

}  // namespace qz::platform
