#pragma once
// The owners of libpulse handles: a std::unique_ptr with one of these
// deleters. A pointer that its library still owns is never put in one of these.
#include <memory>

#include <pulse/pulseaudio.h>

namespace qz::platform {

struct MainLoopDeleter {
  void operator()(pa_threaded_mainloop* loop) const { pa_threaded_mainloop_free(loop); }
};
struct PulseContextDeleter {
  void operator()(pa_context* context) const { pa_context_unref(context); }
};
struct PulseStreamDeleter {
  void operator()(pa_stream* stream) const { pa_stream_unref(stream); }
};

using MainLoopPtr = std::unique_ptr<pa_threaded_mainloop, MainLoopDeleter>;
using PulseContextPtr = std::unique_ptr<pa_context, PulseContextDeleter>;
using PulseStreamPtr = std::unique_ptr<pa_stream, PulseStreamDeleter>;

}  // namespace qz::platform
