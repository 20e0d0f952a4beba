#include "output/output.h"

#include <cerrno>
#include <cmath>

#include <nlohmann/json.hpp>

namespace qz {

std::optional<std::string> Output::serialize(const Event& event) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [key, value] : event) {
    if (const double* number = std::get_if<double>(&value)) {
      if (!std::isfinite(*number)) return std::nullopt;
      object[key] = *number;
    } else {
      object[key] = std::get<std::string>(value);
    }
  }
  try {
    // The strict handler throws on invalid UTF-8 instead of writing it.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::ordered_json::exception&) {
    return std::nullopt;
  }
}

void Output::send(const Event& event) {
  std::optional<std::string> line = serialize(event);
  if (!line) return;
  line->push_back('\n');
  MutexLock guard(lock_);
  // Nothing follows the last line: a library's exit() may end the run while another thread is
  // about to write "ready" or a result.
  if (last_.load() == Last::written) return;
  write(*line);
}

bool Output::sendLast(const Event& event) {
  std::optional<std::string> line = serialize(event);
  if (line) line->push_back('\n');
  return sendLastLine(line ? std::string_view(*line) : std::string_view());
}

bool Output::sendLastLine(std::string_view line) noexcept {
  if (!claimLast()) return false;
  MutexLock guard(lock_);
  write(line);
  last_.store(Last::written);
  return true;
}

bool Output::claimLast() noexcept {
  Last expected = Last::open;
  return last_.compare_exchange_strong(expected, Last::claimed);
}

void Output::write(std::string_view line) {
  // One write request; the loop only finishes a write that a signal or a full pipe cut short.
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(fd_, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace qz
