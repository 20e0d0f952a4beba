#pragma once
// The owners of the C library: stdio files and dlopen handles: a std::unique_ptr with one of these
// deleters. A pointer that its library still owns is never put in one of these.
#include <memory>

#include <cstdio>

#include <dlfcn.h>

namespace qz::platform {

struct SharedLibraryDeleter {
  void operator()(void* library) const { dlclose(library); }
};
struct StdioFileDeleter {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

using SharedLibraryPtr = std::unique_ptr<void, SharedLibraryDeleter>;
using StdioFilePtr = std::unique_ptr<std::FILE, StdioFileDeleter>;

}  // namespace qz::platform
