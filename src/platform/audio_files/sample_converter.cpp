/*
 * Wraps libswresample to turn decoded audio into interleaved Int16 samples. The constructor of
 * SampleConverter checks the input's limits and opens a resampler, convert() appends each block's
 * output to the caller's vector, and flush() runs the same path without input to get the delayed
 * tail. The resampler carries state from block to block, so blocks must come in playing order and
 * flush() last.
 */
#include "platform/audio_files/sample_converter.h"

#include <stdexcept>
#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace qz::platform {

namespace {

// The library returns null for a format it does not know, and a std::string must not be built from
// null.
std::string formatName(AVSampleFormat format) {
  const char* name = av_get_sample_fmt_name(format);
  return name != nullptr ? name : "unknown";
}

}  // namespace

ResamplerPtr openResampler(const AVChannelLayout& layout, AVSampleFormat sampleFormat,
                           int sampleRate, const AudioFormat& target) {
  // Decoders that know only a channel count get the usual layout for it.
  AVChannelLayout input{};
  // libswresample needs to know which speaker each channel is for before it can mix. Two channels
  // of unknown order are taken as stereo, and a count of 0 as mono.
  if (layout.order == AV_CHANNEL_ORDER_UNSPEC || layout.nb_channels == 0) {
    av_channel_layout_default(&input, std::max(layout.nb_channels, 1));
  } else if (av_channel_layout_copy(&input, &layout) < 0) {
    return nullptr;
  }
  AVChannelLayout output{};
  av_channel_layout_default(&output, static_cast<int>(target.channelCount));
  SwrContext* context = nullptr;
  const int code =
      swr_alloc_set_opts2(&context, &output, AV_SAMPLE_FMT_S16, static_cast<int>(target.sampleRate),
                          &input, sampleFormat, sampleRate, 0, nullptr);
  // The context has its own copies of both layouts by now, so they can be released whether or not
  // the call succeeded.
  av_channel_layout_uninit(&input);
  av_channel_layout_uninit(&output);
  ResamplerPtr resampler(context);
  if (code < 0 || swr_init(resampler.get()) < 0) return nullptr;
  return resampler;
}

int resampleInto(SwrContext* resampler, std::int16_t* target, int room,
                 const std::uint8_t* const* data, int frames) {
  // Interleaved output has a single plane, so the address of this one pointer serves as the array
  // of planes that swr_convert expects.
  auto* bytes = reinterpret_cast<std::uint8_t*>(target);
  return swr_convert(resampler, &bytes, room, const_cast<const std::uint8_t**>(data), frames);
}

SampleConverter::SampleConverter(const AVChannelLayout& layout, AVSampleFormat sampleFormat,
                                 int sampleRate, const AudioFormat& target)
    : channels_(target.channelCount) {
  // A layout without a channel count is taken as mono, below.
  if (!acceptableInput(sampleRate, std::max(layout.nb_channels, 1)))
    throw std::runtime_error(
        "unsupported sample rate or channel count: " + std::to_string(sampleRate) + " Hz, " +
        std::to_string(layout.nb_channels) + " channels");
  resampler_ = openResampler(layout, sampleFormat, sampleRate, target);
  if (!resampler_)
    throw std::runtime_error(std::string("cannot convert audio of ") + std::to_string(sampleRate) +
                             " Hz, " + std::to_string(layout.nb_channels) + " channels, " +
                             formatName(sampleFormat) + " samples");
}

void SampleConverter::convert(const std::uint8_t* const* data, int frames,
                              std::vector<std::int16_t>& out) {
  // An upper bound that also counts samples held back from earlier calls, so it can be above zero
  // when `frames` is 0.
  const int room = swr_get_out_samples(resampler_.get(), frames);
  if (room <= 0) return;
  const std::size_t start = out.size();
  // Grows to the bound and is cut to the real length below. With 100 samples present, 2 channels,
  // room for 600 frames and 590 written, the size goes from 100 to 1300 and then to 1280.
  out.resize(start + static_cast<std::size_t>(room) * channels_);
  const int converted = resampleInto(resampler_.get(), out.data() + start, room, data, frames);
  if (converted < 0) {
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(converted, reason, sizeof reason);
    throw std::runtime_error(std::string("the audio could not be converted: ") + reason);
  }
  out.resize(start + static_cast<std::size_t>(converted) * channels_);
}

void SampleConverter::flush(std::vector<std::int16_t>& out) { convert(nullptr, 0, out); }

}  // namespace qz::platform
