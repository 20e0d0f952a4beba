#pragma once
// The owners of libcurl handles: a std::unique_ptr with one of these
// deleters. A pointer that its library still owns is never put in one of these.
#include <memory>

#include <curl/curl.h>

namespace qz::platform {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

}  // namespace qz::platform
