#pragma once
// The owners of libswresample handles: a std::unique_ptr with one of these
// deleters. A pointer that its library still owns is never put in one of these.
#include <memory>

extern "C" {
#include <libswresample/swresample.h>
}

namespace qz::platform {

struct ResamplerDeleter {
  void operator()(SwrContext* context) const { swr_free(&context); }
};

using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerDeleter>;

}  // namespace qz::platform
