/*
 * Opens libavcodec and libavformat at run time and looks up the functions used from them. The
 * first call of functions() does all the work under a once flag, filling one Loaded object with
 * both libraries, the function table and any error. Later calls only read that object, so they
 * return the same table or throw the same failure again.
 */
#include "platform/audio_files/ffmpeg_library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "platform/handles/posix.h"

namespace qz::platform {
namespace {

// Two steps are needed because # does not expand its argument: with a major version of 60, one
// step would give "LIBAVFORMAT_VERSION_MAJOR" and two give "60".
#define QZ_STRINGIFY2(x) #x
#define QZ_STRINGIFY(x) QZ_STRINGIFY2(x)
// The sonames that the headers were built for.
constexpr const char* formatSoname = "libavformat.so." QZ_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
constexpr const char* codecSoname = "libavcodec.so." QZ_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);

class LoadError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

SharedLibraryPtr open(const char* soname) {
  // RTLD_NOW makes unresolved symbols fail here, where the failure can be reported, and not in the
  // middle of decoding. RTLD_LOCAL keeps the library's symbols out of later lookups by other
  // libraries.
  SharedLibraryPtr library(::dlopen(soname, RTLD_NOW | RTLD_LOCAL));
  if (!library) throw LoadError(std::string("cannot load ") + soname + ": " + ::dlerror());
  return library;
}

// The pointer type is deduced from the table's field, so the cast follows the declaration in
// FFmpeg's headers.
template <class Function>
void bind(void* library, const char* soname, const char* name, Function& target) {
  target = reinterpret_cast<Function>(::dlsym(library, name));
  if (target == nullptr)
    throw LoadError(std::string("no ") + name + " in " + soname + ": " + ::dlerror());
}

}  // namespace

// Members are destroyed in reverse order, so libavformat, which depends on libavcodec, is released
// first.
struct FfmpegLibrary::Loaded {
  SharedLibraryPtr codec;
  SharedLibraryPtr format;
  FfmpegFunctions functions{};
  std::exception_ptr error;
};

FfmpegLibrary::FfmpegLibrary() = default;
FfmpegLibrary::~FfmpegLibrary() = default;

const FfmpegFunctions& FfmpegLibrary::functions() {
  std::call_once(once_, [this] {
    auto loaded = std::make_unique<Loaded>();
    // An exception leaving call_once would leave the flag unset and the next call would try again.
    // Catching it here makes a failure final.
    try {
      loaded->codec = open(codecSoname);
      loaded->format = open(formatSoname);
      FfmpegFunctions& f = loaded->functions;
      void* format = loaded->format.get();
      void* codec = loaded->codec.get();
      bind(format, formatSoname, "avformat_open_input", f.avformat_open_input);
      bind(format, formatSoname, "avformat_find_stream_info", f.avformat_find_stream_info);
      bind(format, formatSoname, "av_find_best_stream", f.av_find_best_stream);
      bind(format, formatSoname, "av_read_frame", f.av_read_frame);
      bind(format, formatSoname, "avformat_close_input", f.avformat_close_input);
      bind(codec, codecSoname, "avcodec_alloc_context3", f.avcodec_alloc_context3);
      bind(codec, codecSoname, "avcodec_free_context", f.avcodec_free_context);
      bind(codec, codecSoname, "avcodec_parameters_to_context", f.avcodec_parameters_to_context);
      bind(codec, codecSoname, "avcodec_open2", f.avcodec_open2);
      bind(codec, codecSoname, "avcodec_send_packet", f.avcodec_send_packet);
      bind(codec, codecSoname, "avcodec_receive_frame", f.avcodec_receive_frame);
      bind(codec, codecSoname, "av_packet_alloc", f.av_packet_alloc);
      bind(codec, codecSoname, "av_packet_free", f.av_packet_free);
      bind(codec, codecSoname, "av_packet_unref", f.av_packet_unref);
    } catch (...) {
      loaded->error = std::current_exception();
    }
    // Stored after a failure as well, since the code below reads loaded_ without a null check.
    loaded_ = std::move(loaded);
  });
  if (loaded_->error) std::rethrow_exception(loaded_->error);
  return loaded_->functions;
}

}  // namespace qz::platform
