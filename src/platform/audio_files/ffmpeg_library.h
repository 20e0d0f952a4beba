#pragma once
// libavformat and libavcodec, loaded when the first file that needs them is opened. Debian's
// builds of them pull in about 120 shared libraries (video codecs, SVG, TLS, ...), some 25 MiB
// resident, which a run that never decodes a compressed file has no use for.
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qz::platform {

// The functions used from the two libraries. Valid while the FfmpegLibrary lives.
struct FfmpegFunctions {
  decltype(&::avformat_open_input) avformat_open_input;
  decltype(&::avformat_find_stream_info) avformat_find_stream_info;
  decltype(&::av_find_best_stream) av_find_best_stream;
  decltype(&::av_read_frame) av_read_frame;
  decltype(&::avformat_close_input) avformat_close_input;
  decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
  decltype(&::avcodec_free_context) avcodec_free_context;
  decltype(&::avcodec_parameters_to_context) avcodec_parameters_to_context;
  decltype(&::avcodec_open2) avcodec_open2;
  decltype(&::avcodec_send_packet) avcodec_send_packet;
  decltype(&::avcodec_receive_frame) avcodec_receive_frame;
  decltype(&::av_packet_alloc) av_packet_alloc;
  decltype(&::av_packet_free) av_packet_free;
  decltype(&::av_packet_unref) av_packet_unref;
};

// Loads the libraries once, on the first call of functions(); thread-safe. The libraries stay
// loaded for the life of the object, which must outlive every file opened through it.
class FfmpegLibrary {
 public:
  FfmpegLibrary();
  ~FfmpegLibrary();
  FfmpegLibrary(const FfmpegLibrary&) = delete;
  FfmpegLibrary& operator=(const FfmpegLibrary&) = delete;

  // Throws when a library or one of its functions cannot be loaded.
  const FfmpegFunctions& functions();

 private:
  struct Loaded;
  std::once_flag once_;
  std::unique_ptr<Loaded> loaded_;
};

}  // namespace qz::platform
