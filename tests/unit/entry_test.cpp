/*
 * Checks how a run ends: which line is written last and which status the process returns.
 * runToLastEvent is called in process with fakes, whereas the exit guard and the second-signal
 * path end the process and therefore run in forked children. The parent then judges the child by
 * its exit status and by the lines it left in a captured output or a pipe. Where timing matters,
 * blockedIn is polled until threads are stopped in a known system call, so the tests need no
 * sleeps.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "captured_output.h"
#include "entry/entry.h"
#include "entry/exit_guard.h"
#include "entry/version_gate.h"
#include "fake_platform.h"
#include "transcription/speech_failure.h"

namespace qz {
namespace {

TEST(SpeechFailureTest, EachKindHasItsCode) {
  const std::pair<SpeechFailure, const char*> kinds[] = {
      {SpeechFailure::noLanguage, "no-language"},
      {SpeechFailure::noMic, "no-mic"},
      {SpeechFailure::downloadFailed, "download-failed"},
      {SpeechFailure::failed, "failed"},
  };
  for (const auto& [failure, code] : kinds) {
    EXPECT_EQ(failure.code(), code);
  }
}

TEST(VersionGateTest, ComparesKernelReleases) {
  // 4.4 is the lowest release accepted. The parts count as numbers, so "10" passes although it
  // sorts before "4" as text, and 3.10 fails on its major number alone. Text without a leading
  // number is refused.
  const std::pair<const char*, bool> cases[] = {
      {"6.1.0-18-amd64", true},
      {"4.4.0", true},
      {"4.4", true},
      {"4.3.99", false},
      {"3.10.0-1160.el7", false},
      {"5.15.90.1-microsoft", true},
      {"", false},
      {"garbage", false},
      {"10", true},
  };
  for (const auto& [release, supported] : cases)
    EXPECT_EQ(kernelSupported(release), supported) << release;
}

TEST(ExitGuardDeathTest, ALibraryExitBeforeTheLastEventStillEndsWithAnErrorLine) {
  // A library's exit(), as PocketSphinx does on some damaged models, from a run's thread.
  fakes::CapturedOutput captured;
  // The thread asks for status 3, but the guard turns an exit before the last event into an error
  // line and status 1. The main thread is still in join() at that moment, so the exit cannot rely
  // on it.
  EXPECT_EXIT(
      {
        Log log;
        installExitGuard(captured.output, log);
        captured.output->send(events::ready("en_US"));
        std::thread([] { std::exit(3); }).join();
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(captured.lines(), (std::vector<std::string>{R"({"type":"ready","locale":"en_US"})",
                                                        R"({"type":"error","code":"failed"})"}));
}

// Whether thread `tid` of this process is blocked in the system call `call`.
bool blockedIn(pid_t tid, long call) {
  // Zero means that the thread has not stored its id yet.
  if (tid == 0) return false;
  // For a blocked thread the kernel starts this file with the number of the system call. For a
  // running thread it holds the word "running", so reading a number fails and the result is false.
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return static_cast<bool>(in >> number) && number == call;
}

TEST(ExitGuardDeathTest, TwoThreadsThatExitAtOnceEndWithOneErrorLineAndStatusOne) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer runs exit handlers its own way";
#endif
  // `out` carries the guard's line, and `ready` carries one byte that tells the parent when both
  // threads are in place. Reading `out` before that byte would make room in the pipe, and the
  // first thread would no longer be held in write().
  int out[2], ready[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    ::close(ready[0]);
    // The output pipe is full: the line of the first exit() waits in write() until the test
    // reads, and the second exit() comes meanwhile.
    const int flags = ::fcntl(out[1], F_GETFL);
    ::fcntl(out[1], F_SETFL, flags | O_NONBLOCK);
    // Fills the pipe until a non-blocking write fails. The old flags are then restored so that the
    // guard's own write waits instead of failing.
    while (::write(out[1], "x", 1) == 1) {
    }
    ::fcntl(out[1], F_SETFL, flags);
    const auto output = std::make_shared<Output>(out[1]);
    Log log;
    installExitGuard(output, log);
    std::atomic<pid_t> tids[2] = {0, 0};
    // The threads are detached because neither comes back from exit(). Their references to `tids`
    // stay valid, since the child's main thread never leaves this block.
    for (auto& tid : tids) {
      std::thread([&tid] {
        tid = ::gettid();
        std::exit(3);
      }).detach();
    }
    // One thread writes the line, the other waits for the end that it brings. (Without the
    // guard's hold on it, the second would end the process now, with status 3 and no line.)
    while (!((blockedIn(tids[0], SYS_write) && blockedIn(tids[1], SYS_pause)) ||
             (blockedIn(tids[1], SYS_write) && blockedIn(tids[0], SYS_pause))))
      ::sched_yield();
    // Sent only when one thread is in write() and the other in pause(); either may have come
    // first.
    [[maybe_unused]] const ssize_t signalled = ::write(ready[1], "r", 1);
    // The main thread must not return into the test runner; the process is ended by the thread
    // whose line gets written.
    for (;;) ::pause();
  }
  ::close(out[1]);
  ::close(ready[1]);
  // The parent has closed its write ends, so if the child dies early this read returns 0 instead
  // of waiting forever, and the loop below ends once the child is gone.
  char byte = 0;
  const bool bothExited = ::read(ready[0], &byte, 1) == 1;
  std::string written;
  char piece[65536];
  // Draining the pipe is what releases the blocked line, so it has to come before waitpid();
  // otherwise parent and child would wait for each other.
  for (ssize_t count; (count = ::read(out[0], piece, sizeof piece)) > 0;)
    written.append(piece, static_cast<std::size_t>(count));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(out[0]);
  ::close(ready[0]);
  EXPECT_TRUE(bothExited);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // Skips the filler, so that the rest must be exactly one line; a second error line would make
  // the comparison fail.
  const auto lines = written.find_first_not_of('x');
  ASSERT_NE(lines, std::string::npos) << "no line";
  EXPECT_EQ(written.substr(lines), "{\"type\":\"error\",\"code\":\"failed\"}\n");
}

TEST(ExitGuardDeathTest, AfterTheLastEventAnExitKeepsItsStatusAndWritesNothing) {
  fakes::CapturedOutput captured;
  EXPECT_EXIT(
      {
        Log log;
        installExitGuard(captured.output, log);
        captured.output->sendLast(events::ended());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(captured.lines(), std::vector<std::string>{R"({"type":"ended"})"});
}

TEST(SecondSignalDeathTest, EndsAtOnceWithItsStatusUnlessTheLastEventWasWritten) {
  // Each status is 128 plus the signal number: 128 + 2, 128 + 15 and 128 + 1.
  const std::pair<int, int> signals[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& [signal, status] : signals) {
    fakes::CapturedOutput captured;
    // The child reaches _Exit(0) only if endAtSecondSignal returns, so a return shows up as status
    // 0 where 130, 143 or 129 is expected.
    EXPECT_EXIT(
        {
          captured.output->send(events::ready("en_US"));
          endAtSecondSignal(*captured.output, signal);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(status), "");
    // No line of its own: the host sees the status.
    EXPECT_EQ(captured.lines(), std::vector<std::string>{R"({"type":"ready","locale":"en_US"})"});
  }
  // The opposite case: after sendLast the call has to return, and the status 0 comes from the
  // _Exit that follows it.
  EXPECT_EXIT(
      {
        fakes::CapturedOutput captured;
        captured.output->sendLast(events::ended());
        endAtSecondSignal(*captured.output, SIGINT);  // the run's own end keeps its status
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SecondSignalDeathTest, EndsAtOnceWhileALineWaitsForAHostThatStoppedReading) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  // A full pipe: the line below waits in write(), holding the output, as the run's last line
  // would behind it.
  const int flags = ::fcntl(out[1], F_GETFL);
  ::fcntl(out[1], F_SETFL, flags | O_NONBLOCK);
  while (::write(out[1], "x", 1) == 1) {
  }
  ::fcntl(out[1], F_SETFL, flags);
  // The read end stays open but nobody reads, so the child's write blocks rather than failing with
  // a broken pipe. endAtSecondSignal has to end the process without waiting its turn for the
  // output, or the child would hang here.
  EXPECT_EXIT(
      {
        auto output = std::make_shared<Output>(out[1]);
        // Whichever of the two lines is written first waits in write(), the other for it.
        std::atomic<pid_t> sender{0};
        std::atomic<pid_t> ender{0};
        std::thread([&] {
          // Stored before the call that may block, so that the polling loop below can look the
          // thread up.
          sender = ::gettid();
          output->send(events::final("a line nobody reads"));
        }).detach();
        std::thread([&] {
          ender = ::gettid();
          output->sendLast(events::ended());
        }).detach();
        while (!blockedIn(sender, SYS_write) && !blockedIn(ender, SYS_write)) ::sched_yield();
        endAtSecondSignal(*output, SIGTERM);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(143), "");
  ::close(out[0]);
  ::close(out[1]);
}

// One way for a run to finish: `body` returns or throws, and the line written after "ready" and
// the returned status must match.
struct OutcomeCase {
  const char* name;
  std::function<void()> body;
  std::string lastLine;
  int status;
};

TEST(EntryTest, TurnsTheRunsOutcomeIntoOneFinalEventAndStatus) {
  // A SpeechFailure keeps its own code. Anything else thrown, even an int, is reported as
  // "failed", and the text of the exception does not reach the output.
  const OutcomeCase cases[] = {
      {"completes", [] {}, R"({"type":"ended"})", 0},
      {"no-language", [] { throw SpeechFailure::noLanguage; },
       R"({"type":"error","code":"no-language"})", 1},
      {"no-mic", [] { throw SpeechFailure::noMic; }, R"({"type":"error","code":"no-mic"})", 1},
      {"download-failed", [] { throw SpeechFailure::downloadFailed; },
       R"({"type":"error","code":"download-failed"})", 1},
      {"failed", [] { throw SpeechFailure::failed; }, R"({"type":"error","code":"failed"})", 1},
      {"other error", [] { throw std::runtime_error("disk on fire"); },
       R"({"type":"error","code":"failed"})", 1},
      {"not even an exception", [] { throw 42; }, R"({"type":"error","code":"failed"})", 1},
  };
  for (const auto& c : cases) {
    fakes::CapturedOutput captured;
    fakes::FakeSystem system;
    Log log;
    // "ready" is sent before the body runs, so the final event must be added to earlier output,
    // giving exactly two lines per case.
    const int status = runToLastEvent(
        captured.output, system,
        [&](const std::shared_ptr<Output>& output) {
          output->send(events::ready("en_US"));
          c.body();
        },
        log);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(captured.lines(),
              (std::vector<std::string>{R"({"type":"ready","locale":"en_US"})", c.lastLine}))
        << c.name;
  }
}

TEST(EntryTest, AnOldKernelIsRefusedWithoutRunning) {
  fakes::CapturedOutput captured;
  fakes::FakeSystem system;
  system.release = "3.2.0";
  bool ran = false;
  Log log;
  // The refusal returns 0 although its line is an error, unlike the failures above, which return
  // 1. No "ready" line comes before it, because the body is not called.
  EXPECT_EQ(runToLastEvent(
                captured.output, system, [&](const std::shared_ptr<Output>&) { ran = true; }, log),
            0);
  EXPECT_FALSE(ran);
  EXPECT_EQ(captured.lines(), std::vector<std::string>{R"({"type":"error","code":"unsupported"})"});
}

}  // namespace
}  // namespace qz
