/*
 * Ties C library handles to scope: each deleter names the call that releases one handle type, and
 * an alias at the end binds the two, so early returns and exceptions release what was acquired.
 * std::unique_ptr never runs a deleter on null, so none of them checks for it. Results of the
 * release calls are dropped.
 */
#pragma once
// One owner for every C handle that the platform layer opens: a std::unique_ptr with one of
// these deleters. A pointer that its library still owns is never put in one of these.
#include <cstdio>
#include <memory>

#include <dlfcn.h>

#include <archive.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <pocketsphinx.h>
#include <pulse/pulseaudio.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/cmd_ln.h>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace qz::platform {

struct DecoderDeleter {
  void operator()(ps_decoder_t* decoder) const { ps_free(decoder); }
};
// Strings that PocketSphinx allocates for its caller (ps_lookup_word).
struct SphinxStringDeleter {
  void operator()(char* text) const { ckd_free(text); }
};
struct ConfigDeleter {
  // Drops one counted reference; the settings live on while another holder keeps its own.
  void operator()(cmd_ln_t* config) const { cmd_ln_free_r(config); }
};
// libavformat and libavcodec are loaded at run time (ffmpeg/library.h): their deleters carry
// the loaded function.
struct FormatContextDeleter {
  // Must be set before the owner holds a context: a default-constructed FormatContextPtr has null
  // here, which works only while it is empty.
  decltype(&::avformat_close_input) close = nullptr;
  // The library nulls the pointer whose address it gets; here that is only the parameter's copy.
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
struct SharedLibraryDeleter {
  // Functions looked up in the library go with it, so owners whose deleters carry such functions
  // must be destroyed first.
  void operator()(void* library) const { dlclose(library); }
};
struct StdioFileDeleter {
  // Buffered data is written here and a failure goes unseen, so a writer flushes and checks
  // beforehand.
  void operator()(std::FILE* file) const { std::fclose(file); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ResamplerDeleter {
  void operator()(SwrContext* context) const { swr_free(&context); }
};
struct MainLoopDeleter {
  // Stops the loop's thread if it still runs, so the caller must not hold the loop's lock or be on
  // that thread.
  void operator()(pa_threaded_mainloop* loop) const { pa_threaded_mainloop_free(loop); }
};
struct PulseContextDeleter {
  void operator()(pa_context* context) const { pa_context_unref(context); }
};
struct PulseStreamDeleter {
  void operator()(pa_stream* stream) const { pa_stream_unref(stream); }
};
struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct DigestDeleter {
  void operator()(EVP_MD_CTX* digest) const { EVP_MD_CTX_free(digest); }
};
struct ArchiveReadDeleter {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
struct ArchiveWriteDeleter {
  // Closes an archive that is still open, losing the result; archive_write_close beforehand
  // reports it.
  void operator()(archive* writer) const { archive_write_free(writer); }
};

using SharedLibraryPtr = std::unique_ptr<void, SharedLibraryDeleter>;
using StdioFilePtr = std::unique_ptr<std::FILE, StdioFileDeleter>;
using DecoderPtr = std::unique_ptr<ps_decoder_t, DecoderDeleter>;
using ConfigPtr = std::unique_ptr<cmd_ln_t, ConfigDeleter>;
using SphinxStringPtr = std::unique_ptr<char, SphinxStringDeleter>;
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerDeleter>;
using MainLoopPtr = std::unique_ptr<pa_threaded_mainloop, MainLoopDeleter>;
using PulseContextPtr = std::unique_ptr<pa_context, PulseContextDeleter>;
using PulseStreamPtr = std::unique_ptr<pa_stream, PulseStreamDeleter>;
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using DigestPtr = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;
using ArchiveReadPtr = std::unique_ptr<archive, ArchiveReadDeleter>;
using ArchiveWritePtr = std::unique_ptr<archive, ArchiveWriteDeleter>;

}  // namespace qz::platform
