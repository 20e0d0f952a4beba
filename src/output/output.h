#pragma once
// The process's only writer of standard output: one compact JSON object per line.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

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
  // caller's line is being written. Dropped too once the last event has been written.
  void send(const Event& event);

  // Sends the process's last event ("ended" or "error"), once: returns false, writing
  // nothing, when a last event was sent already. It is the last line of the process: an event
  // sent by another thread afterwards is dropped.
  bool sendLast(const Event& event);
  // The same for a line made beforehand (`line` ends with its line feed), for an end inside
  // exit() where memory may be exhausted: allocates nothing and throws nothing.
  bool sendLastLine(std::string_view line) noexcept;
  // Marks the last event as sent without writing one, for an end that writes no line: false
  // when a last event was sent already. Never waits, not even for a line being written to
  // a full pipe.
  bool claimLast() noexcept;
  // Whether the last event has been written whole (false while it is still being written).
  // Never waits.
  bool lastWritten() const noexcept { return last_.load() == Last::written; }

  // The line that send() writes for `event`, without its line feed; std::nullopt when the
  // event is dropped.
  static std::optional<std::string> serialize(const Event& event);

 private:
  enum class Last { open, claimed, written };

  // Writes a whole line.
  void write(std::string_view line) QZ_REQUIRES(lock_);

  const int fd_;
  Mutex lock_;  // one line at a time
  // Apart from the lock: a writer blocked on a full pipe holds the lock, and whoever decides
  // the process's end must not wait for it.
  std::atomic<Last> last_{Last::open};
};

}  // namespace qz
