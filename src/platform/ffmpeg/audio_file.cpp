/*
 * Decodes a local file's best audio stream with FFmpeg and hands it out as interleaved Int16
 * samples. The constructor opens the demuxer and the decoder. Each read() then pulls packets until
 * enough is buffered: decodeMore() feeds the decoder, receiveFrames() takes out its frames, and
 * convert() resamples them onto the end of pending_. At the end of the file the decoder is drained
 * first and the resampler second, so the last samples keep their order.
 */
#include "platform/ffmpeg/audio_file.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/handles.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

namespace qz::platform {
namespace {

// Adds FFmpeg's own text for the error code to the message.
class DecodeError : public std::runtime_error {
 public:
  DecodeError(const std::string& what, int code) : std::runtime_error(what + describe(code)) {}

 private:
  static std::string describe(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return std::string(": ") + text;
  }
};

struct DictionaryDeleter {
  // av_dict_free() takes the address of the pointer and clears it, here only the local copy.
  void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

class FfmpegAudioFile : public AudioFile {
 public:
  explicit FfmpegAudioFile(const std::filesystem::path& path) {
    // "file:" keeps a path such as "http://…" or "concat:…" from naming anything but a
    // local file, and nested opens (playlists) are held to local files too.
    const std::string url = "file:" + path.string();
    AVDictionary* raw = nullptr;
    av_dict_set(&raw, "protocol_whitelist", "file", 0);
    AVFormatContext* context = nullptr;
    int code = avformat_open_input(&context, url.c_str(), nullptr, &raw);
    // avformat_open_input() replaces the dictionary with the options it did not use, so ownership
    // is taken after the call, and before the check so that a failure frees it too.
    const std::unique_ptr<AVDictionary, DictionaryDeleter> unused(raw);  // what was not taken
    if (code < 0) throw DecodeError("cannot open the file", code);  // FFmpeg freed the context
    format_.reset(context);
    // Some formats give the stream's parameters only in the data, so this reads ahead; the packets
    // it reads are still delivered by av_read_frame().
    if ((code = avformat_find_stream_info(format_.get(), nullptr)) < 0)
      throw DecodeError("cannot read the stream information", code);

    const AVCodec* codec = nullptr;
    // Also picks the decoder. The result is negative both when there is no audio stream and when
    // no decoder exists for one.
    stream_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream_ < 0 || codec == nullptr) throw DecodeError("no audio stream", stream_);
    codec_.reset(avcodec_alloc_context3(codec));
    if (!codec_) throw DecodeError("no decoder", AVERROR(ENOMEM));
    // Must come before the decoder is opened, since many decoders need the setup data and channel
    // count found by the demuxer.
    if ((code = avcodec_parameters_to_context(codec_.get(),
                                              format_->streams[stream_]->codecpar)) < 0)
      throw DecodeError("bad stream parameters", code);
    if ((code = avcodec_open2(codec_.get(), codec, nullptr)) < 0)
      throw DecodeError("cannot open the decoder", code);
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!packet_ || !frame_) throw DecodeError("out of memory", AVERROR(ENOMEM));
  }

  ~FfmpegAudioFile() override { av_channel_layout_uninit(&inputLayout_); }

  // Returns whole frames: room for 1001 samples in stereo gives at most 500 frames. Fewer than
  // asked for means that the audio has ended, and 0 also comes back when `out` cannot hold one
  // frame.
  std::size_t read(const AudioFormat& format, std::span<std::int16_t> out) override {
    // Drops what the last read handed out, so the buffer holds only unread samples before more are
    // appended.
    if (position_ > 0) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(position_));
      position_ = 0;
    }
    const std::size_t channels = std::max<std::uint32_t>(format.channelCount, 1);
    const std::size_t wanted = out.size() / channels * channels;
    while (pending_.size() - position_ < wanted && !finished_) decodeMore(format);
    const std::size_t count = std::min(wanted, pending_.size() - position_);
    std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(position_), count, out.begin());
    position_ += count;
    return count / channels;
  }

 private:
  // Decodes at least one more packet (or reaches the end) and appends its converted samples.
  void decodeMore(const AudioFormat& format) {
    const int code = av_read_frame(format_.get(), packet_.get());
    // Any error ends the audio here, not only the end of the file, so what was decoded before it
    // is still delivered.
    if (code < 0) {
      // The end of the file, or a file cut short: decode what the decoder still holds.
      avcodec_send_packet(codec_.get(), nullptr);
      // The null packet put the decoder into draining mode, in which it gives out its delayed
      // frames and then reports the end.
      receiveFrames(format);
      flushResampler(format);
      finished_ = true;
      // Silence would hide a file in which every packet was damaged. A file without failures and
      // without frames counts as empty audio and does not throw. finished_ is already set, so a
      // read after the exception returns 0.
      if (decodedFrames_ == 0 && failedPackets_ > 0)
        throw DecodeError("no audio could be decoded", AVERROR_INVALIDDATA);
      return;
    }
    // The demuxer delivers packets of all streams, such as cover art or video; the others are
    // dropped.
    if (packet_->stream_index == stream_) {
      // A damaged packet is skipped; the decoder resynchronises on the next one.
      if (avcodec_send_packet(codec_.get(), packet_.get()) < 0) ++failedPackets_;
      receiveFrames(format);
    }
    // Releases the packet's data, whichever stream it belongs to, before the packet is used for
    // the next read.
    av_packet_unref(packet_.get());
  }

  // One packet may give no frame or several, so this loops until the decoder wants more input or
  // is drained. Emptying it each time also makes room for the next packet. A decoding error counts
  // as a failed packet and the file goes on.
  void receiveFrames(const AudioFormat& format) {
    for (;;) {
      const int code = avcodec_receive_frame(codec_.get(), frame_.get());
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return;
      if (code < 0) {
        ++failedPackets_;
        return;
      }
      ++decodedFrames_;
      convert(format, *frame_);
      av_frame_unref(frame_.get());
    }
  }

  void convert(const AudioFormat& format, const AVFrame& frame) {
    // The format can change in the middle of a stream, and a resampler is set up for just one
    // input. The first frame always comes through here, as there is no resampler yet.
    if (!resampler_ || frame.sample_rate != inputRate_ || frame.format != inputFormat_ ||
        av_channel_layout_compare(&frame.ch_layout, &inputLayout_) != 0) {
      // The old resampler still holds samples from before the change, which have to be appended
      // before it is replaced.
      flushResampler(format);
      openResampler(format, frame);
    }
    // extended_data has a pointer for each plane even with more than 8 channels, where the frame's
    // fixed data array is too short.
    append(format, frame.nb_samples, const_cast<const std::uint8_t**>(frame.extended_data));
  }

  void openResampler(const AudioFormat& format, const AVFrame& frame) {
    av_channel_layout_uninit(&inputLayout_);
    // The resampler needs real speaker positions, so a frame that tells only its channel count
    // gets the usual layout: 2 channels become stereo.
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame.ch_layout.nb_channels == 0) {
      av_channel_layout_default(&inputLayout_, std::max(frame.ch_layout.nb_channels, 1));
    } else if (av_channel_layout_copy(&inputLayout_, &frame.ch_layout) < 0) {
      throw DecodeError("bad channel layout", AVERROR(EINVAL));
    }
    AVChannelLayout outputLayout;
    av_channel_layout_default(&outputLayout, static_cast<int>(format.channelCount));
    SwrContext* context = nullptr;
    int code = swr_alloc_set_opts2(&context, &outputLayout, AV_SAMPLE_FMT_S16,
                                   static_cast<int>(format.sampleRate), &inputLayout_,
                                   static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0,
                                   nullptr);
    av_channel_layout_uninit(&outputLayout);
    // Owned before the check, so a context whose initialisation fails is freed as well.
    resampler_.reset(context);
    if (code < 0 || (code = swr_init(resampler_.get())) < 0)
      throw DecodeError("cannot convert the audio", code);
    // Compare against the frame's own layout from now on, not the default put in its place.
    av_channel_layout_uninit(&inputLayout_);
    // For a frame without channel order, keeping the default would make the comparison in
    // convert() differ on every frame, and the resampler would be rebuilt each time.
    av_channel_layout_copy(&inputLayout_, &frame.ch_layout);
    inputRate_ = frame.sample_rate;
    inputFormat_ = frame.format;
  }

  void flushResampler(const AudioFormat& format) {
    if (resampler_) append(format, 0, nullptr);
  }

  // Converts `frames` input frames (none: drain the resampler) onto the end of pending_.
  void append(const AudioFormat& format, int frames, const std::uint8_t** input) {
    // Room for the new input and for what the resampler holds back, as an upper bound. With 300
    // mono samples pending, room for 350 and 341 written, pending_ grows to 650 and is cut to 641.
    const int room = swr_get_out_samples(resampler_.get(), frames);
    if (room <= 0) return;
    const std::size_t channels = format.channelCount;
    const std::size_t start = pending_.size();
    pending_.resize(start + static_cast<std::size_t>(room) * channels);
    auto* output = reinterpret_cast<std::uint8_t*>(pending_.data() + start);
    const int converted = swr_convert(resampler_.get(), &output, room, input, frames);
    if (converted < 0) throw DecodeError("conversion failed", converted);
    pending_.resize(start + static_cast<std::size_t>(converted) * channels);
  }

  FormatContextPtr format_;
  CodecContextPtr codec_;
  PacketPtr packet_;
  FramePtr frame_;
  ResamplerPtr resampler_;
  int stream_ = -1;

  // Layout, rate and sample format of the frames that the current resampler was opened for;
  // convert() compares each frame with them.
  AVChannelLayout inputLayout_{};
  int inputRate_ = 0;
  int inputFormat_ = -1;

  std::vector<std::int16_t> pending_;  // converted samples not yet read
  // Samples at the front of pending_ that the last read() handed out; they are erased when the
  // next one starts.
  std::size_t position_ = 0;
  bool finished_ = false;
  // These two counts serve only to tell, at the end, a file that could not be decoded from one
  // without audio.
  long decodedFrames_ = 0;
  long failedPackets_ = 0;
};

}  // namespace

std::unique_ptr<AudioFile> openAudioFile(const std::filesystem::path& path) {
  return std::make_unique<FfmpegAudioFile>(path);
}

}  // namespace qz::platform
