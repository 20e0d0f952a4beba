#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <latch>
#include <string>

#include "output/output.h"
#include "platform/posix/signal_interrupts.h"

namespace qz::platform {
namespace {

std::string contents(int fd) {
  std::string text(4096, '\0');
  const ssize_t count = ::pread(fd, text.data(), text.size(), 0);
  text.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  return text;
}

// Waits until the watcher has taken every SIGINT sent so far.
void waitUntilTaken() {
  for (;;) {
    sigset_t pending;
    sigpending(&pending);
    if (!sigismember(&pending, SIGINT)) return;
    sched_yield();
  }
}

// Sends the first SIGINT and returns once the watcher has handled it.
void interruptOnce(SignalInterrupts& interrupts) {
  std::latch interrupted(1);
  interrupts.onInterrupt([&] { interrupted.count_down(); });
  ::kill(::getpid(), SIGINT);
  interrupted.wait();
}

TEST(SignalInterruptsDeathTest, TheFirstSignalInterruptsAndTheSecondEndsAtOnce) {
  const int fd = ::memfd_create("output", 0);
  EXPECT_EXIT(
      {
        const auto output = std::make_shared<Output>(fd);
        SignalInterrupts interrupts(output);
        interruptOnce(interrupts);
        output->send(events::ready("en_US"));
        ::kill(::getpid(), SIGINT);  // the process ends here, with no line of its own
        for (;;) pause();
      },
      ::testing::ExitedWithCode(130), "");
  EXPECT_EQ(contents(fd), "{\"type\":\"ready\",\"locale\":\"en_US\"}\n");
}

TEST(SignalInterruptsDeathTest, ASignalAfterTheLastEventLeavesTheNormalEndAlone) {
  EXPECT_EXIT(
      {
        const auto output = std::make_shared<Output>(::memfd_create("output", 0));
        SignalInterrupts interrupts(output);
        interruptOnce(interrupts);
        output->sendLast(events::ended());  // the run's own end comes first
        ::kill(::getpid(), SIGINT);
        waitUntilTaken();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SignalInterruptsDeathTest, AHandlerSetAfterTheSignalRunsAtOnce) {
  EXPECT_EXIT(
      {
        const auto output = std::make_shared<Output>(::memfd_create("output", 0));
        SignalInterrupts interrupts(output);
        interruptOnce(interrupts);
        bool ran = false;
        interrupts.onInterrupt([&] { ran = true; });  // on this thread: the signal came first
        std::_Exit(ran ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qz::platform
