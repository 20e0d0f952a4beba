#include "platform/audio_files/audio_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/audio_files/converting_file.h"
#include "platform/audio_files/sample_converter.h"
#include "platform/audio_files/wav_file.h"
#include "platform/handles/ffmpeg.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace qz::platform {
namespace {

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
  void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

class FfmpegAudioFile : public ConvertingAudioFile {
 public:
  // Opens `path`; `name` names the file in the reasons of failures.
  FfmpegAudioFile(const std::string& path, std::string name, const FfmpegFunctions& ffmpeg)
      : name_(std::move(name)),
        f_(ffmpeg),
        format_(nullptr, {ffmpeg.avformat_close_input}),
        codec_(nullptr, {ffmpeg.avcodec_free_context}),
        packet_(nullptr, {ffmpeg.av_packet_free}) {
    // "file:" keeps a path such as "http://…" or "concat:…" from naming anything but a
    // local file, and nested opens (playlists) are held to local files too.
    const std::string url = "file:" + path;
    AVDictionary* raw = nullptr;
    av_dict_set(&raw, "protocol_whitelist", "file", 0);
    AVFormatContext* context = nullptr;
    int code = f_.avformat_open_input(&context, url.c_str(), nullptr, &raw);
    const std::unique_ptr<AVDictionary, DictionaryDeleter> unused(raw);  // what was not taken
    if (code < 0) throw DecodeError("cannot open " + name_, code);       // FFmpeg freed the context
    format_.reset(context);
    if ((code = f_.avformat_find_stream_info(format_.get(), nullptr)) < 0)
      throw DecodeError("cannot read the stream information of " + name_, code);

    const AVCodec* codec = nullptr;
    stream_ = f_.av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream_ < 0 || codec == nullptr) throw DecodeError("no audio stream in " + name_, stream_);
    const AVCodecParameters& parameters = *format_->streams[stream_]->codecpar;
    // No channel count yet is not a fault: the decoder tells it with the first frame.
    if (!acceptableInput(parameters.sample_rate, std::max(parameters.ch_layout.nb_channels, 1)))
      throw DecodeError("unsupported sample rate or channel count in " + name_,
                        AVERROR_INVALIDDATA);
    codec_.reset(f_.avcodec_alloc_context3(codec));
    if (!codec_) throw DecodeError("no decoder", AVERROR(ENOMEM));
    if ((code = f_.avcodec_parameters_to_context(codec_.get(),
                                                 format_->streams[stream_]->codecpar)) < 0)
      throw DecodeError("bad stream parameters in " + name_, code);
    if ((code = f_.avcodec_open2(codec_.get(), codec, nullptr)) < 0)
      throw DecodeError("cannot open the decoder of " + name_, code);
    packet_.reset(f_.av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!packet_ || !frame_) throw DecodeError("out of memory", AVERROR(ENOMEM));
  }

  ~FfmpegAudioFile() override { av_channel_layout_uninit(&inputLayout_); }

 protected:
  // Decodes one more packet, or at the end of the file what the decoder still holds.
  bool decodeMore(const AudioFormat& format, std::vector<std::int16_t>& pending) override {
    const int code = f_.av_read_frame(format_.get(), packet_.get());
    if (code < 0) {
      // The end of the file, or a file cut short: decode what the decoder still holds.
      f_.avcodec_send_packet(codec_.get(), nullptr);
      receiveFrames(format, pending);
      if (converter_) converter_->flush(pending);
      if (decodedFrames_ == 0 && failedPackets_ > 0)
        throw DecodeError("no audio could be decoded from " + name_, AVERROR_INVALIDDATA);
      return false;
    }
    if (packet_->stream_index == stream_) {
      // A damaged packet is skipped; the decoder resynchronises on the next one.
      if (f_.avcodec_send_packet(codec_.get(), packet_.get()) < 0) ++failedPackets_;
      receiveFrames(format, pending);
    }
    f_.av_packet_unref(packet_.get());
    return true;
  }

 private:
  void receiveFrames(const AudioFormat& format, std::vector<std::int16_t>& pending) {
    for (;;) {
      const int code = f_.avcodec_receive_frame(codec_.get(), frame_.get());
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return;
      if (code < 0) {
        ++failedPackets_;
        return;
      }
      ++decodedFrames_;
      convert(format, *frame_, pending);
      av_frame_unref(frame_.get());
    }
  }

  // A stream may change its rate, sample format or layout midway: a new converter then
  // takes over once the old one has handed over what it held.
  void convert(const AudioFormat& format, const AVFrame& frame,
               std::vector<std::int16_t>& pending) {
    if (!converter_ || frame.sample_rate != inputRate_ || frame.format != inputFormat_ ||
        av_channel_layout_compare(&frame.ch_layout, &inputLayout_) != 0) {
      if (converter_) converter_->flush(pending);
      converter_.emplace(frame.ch_layout, static_cast<AVSampleFormat>(frame.format),
                         frame.sample_rate, format);
      av_channel_layout_uninit(&inputLayout_);
      if (av_channel_layout_copy(&inputLayout_, &frame.ch_layout) < 0)
        throw DecodeError("bad channel layout in " + name_, AVERROR(EINVAL));
      inputRate_ = frame.sample_rate;
      inputFormat_ = frame.format;
    }
    converter_->convert(frame.extended_data, frame.nb_samples, pending);
  }

  std::string name_;  // the path, for what goes wrong
  const FfmpegFunctions& f_;
  FormatContextPtr format_;
  CodecContextPtr codec_;
  PacketPtr packet_;
  FramePtr frame_;
  int stream_ = -1;

  std::optional<SampleConverter> converter_;
  AVChannelLayout inputLayout_{};
  int inputRate_ = 0;
  int inputFormat_ = -1;

  long decodedFrames_ = 0;
  long failedPackets_ = 0;
};

}  // namespace

std::unique_ptr<AudioFile> openAudioFile(const std::filesystem::path& path, FfmpegLibrary& ffmpeg) {
  StdioFilePtr file = openRegularForReading(path);
  // The WAV reader takes a copy; FFmpeg opens the checked file again through its descriptor,
  // so that a FIFO put in the path's place meanwhile is never opened.
  const int copy = ::dup(::fileno(file.get()));
  StdioFilePtr forWav(copy < 0 ? nullptr : ::fdopen(copy, "rb"));
  if (!forWav) {
    const int error = errno;  // before close() can change it
    if (copy >= 0) ::close(copy);
    throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(error));
  }
  if (auto wav = openWavFile(std::move(forWav), path.string())) return wav;
  return std::make_unique<FfmpegAudioFile>("/proc/self/fd/" + std::to_string(::fileno(file.get())),
                                           path.string(), ffmpeg.functions());
}

}  // namespace qz::platform
