#pragma once
// An Output that writes into an anonymous file, and the lines written so far.
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "output/output.h"

namespace qz::fakes {

class CapturedOutput {
 public:
  CapturedOutput()
      : fd_(::memfd_create("qz-output", MFD_CLOEXEC)), output(std::make_shared<Output>(fd_)) {}
  // The descriptor is never closed: work that a test leaves running (a level report still
  // queued) may write after the test, and must not land in a later test's reused descriptor.

  std::string text() const {
    std::string all;
    char chunk[4096];
    off_t offset = 0;
    ssize_t count;
    while ((count = ::pread(fd_, chunk, sizeof chunk, offset)) > 0) {
      all.append(chunk, static_cast<std::size_t>(count));
      offset += count;
    }
    return all;
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // Each line as parsed JSON.
  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> out;
    for (const auto& line : lines()) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  int fd_;

 public:
  std::shared_ptr<Output> output;
};

}  // namespace qz::fakes
