// The control-line reader on any input: it ends at the input's end or at a "stop" line, and
// sends exactly one stop either way.
#include <sys/mman.h>
#include <unistd.h>

#include "transcription/live_signals.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("control", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, data, size) != static_cast<ssize_t>(size) || ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return 0;
  }
  qz::SignalStream signals;
  qz::readControlInput(fd, signals);
  signals.close();
  if (signals.next() != qz::LiveSignal::stop || signals.next().has_value()) __builtin_trap();
  ::close(fd);
  return 0;
}
