#pragma once
// The owners of libavformat, libavcodec and libavutil handles: a std::unique_ptr with one of these
// deleters. A pointer that its library still owns is never put in one of these.
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

namespace qz::platform {

// libavformat and libavcodec are loaded at run time (audio_files/ffmpeg_library.h): their
// deleters carry the loaded function.
struct FormatContextDeleter {
  decltype(&::avformat_close_input) close = nullptr;
  void operator()(AVFormatContext* context) const { close(&context); }
};
struct CodecContextDeleter {
  decltype(&::avcodec_free_context) free = nullptr;
  void operator()(AVCodecContext* context) const { free(&context); }
};
struct PacketDeleter {
  decltype(&::av_packet_free) free = nullptr;
  void operator()(AVPacket* packet) const { free(&packet); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

}  // namespace qz::platform
