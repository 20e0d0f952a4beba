#pragma once
// The process's only writer of standard output: one compact JSON object per line.
#include <optional>
#include <string>

#include <unistd.h>

#include "base/concurrency/mutex.h"
#include "output/events.h"

namespace qz {

class Output {
 public:
  // Writes to `fd` (standard output unless a test says otherwise); the descriptor is not
  // owned and never closed.
  explicit Output(int fd = STDOUT_FILENO) : fd_(fd) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Thread-safe. Writes the event as one whole line, or drops it without a trace when it
  // cannot be serialised (a number that is not finite, text that is not valid UTF-8). A
  // failed write is dropped too; nothing is reported. A caller waits only while another
  // caller's line is being written.
  void send(const Event& event);

  // Sends the process's last event ("ended" or "error"), once: returns false, writing
  // nothing, when a last event was sent already. Other events may still follow it.
  bool sendLast(const Event& event);
  // Marks the last event as sent without writing one, for an end that writes no line: false
  // when a last event was sent already.
  bool claimLast();

  // The line that send() writes for `event`, without its line feed; std::nullopt when the
  // event is dropped.
  static std::optional<std::string> serialize(const Event& event);

 private:
  // Writes a whole line.
  void write(const std::string& line) QZ_REQUIRES(lock_);

  const int fd_;
  Mutex lock_;
  bool lastSent_ QZ_GUARDED_BY(lock_) = false;
};

}  // namespace qz
