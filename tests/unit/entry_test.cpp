#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "captured_output.h"
#include "entry/entry.h"
#include "entry/exit_guard.h"
#include "entry/speech_failure.h"
#include "entry/version_gate.h"
#include "fake_platform.h"

namespace qz {
namespace {

TEST(SpeechFailureTest, CodesConvertBothWays) {
  const std::pair<SpeechFailure, const char*> kinds[] = {
      {SpeechFailure::noLanguage, "no-language"},
      {SpeechFailure::noMic, "no-mic"},
      {SpeechFailure::downloadFailed, "download-failed"},
      {SpeechFailure::failed, "failed"},
  };
  for (const auto& [failure, code] : kinds) {
    EXPECT_EQ(failure.code(), code);
    EXPECT_EQ(SpeechFailure::fromCode(code), failure);
    EXPECT_EQ(std::hash<SpeechFailure>{}(failure), std::hash<std::string_view>{}(code));
  }
  for (const char* other : {"Failed", "unsupported", "", "no_mic"})
    EXPECT_EQ(SpeechFailure::fromCode(other), std::nullopt) << other;
}

TEST(VersionGateTest, ComparesKernelReleases) {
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
  EXPECT_EXIT(
      {
        installExitGuard(captured.output);
        captured.output->send(events::ready("en_US"));
        std::thread([] { std::exit(3); }).join();
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(captured.lines(), (std::vector<std::string>{R"({"type":"ready","locale":"en_US"})",
                                                        R"({"type":"error","code":"failed"})"}));
}

TEST(ExitGuardDeathTest, AfterTheLastEventAnExitKeepsItsStatusAndWritesNothing) {
  fakes::CapturedOutput captured;
  EXPECT_EXIT(
      {
        installExitGuard(captured.output);
        captured.output->sendLast(events::ended());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(captured.lines(), std::vector<std::string>{R"({"type":"ended"})"});
}

struct OutcomeCase {
  const char* name;
  std::function<void()> body;
  std::string lastLine;
  int status;
};

TEST(EntryTest, TurnsTheRunsOutcomeIntoOneFinalEventAndStatus) {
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
    const int status =
        runToLastEvent(captured.output, system, [&](const std::shared_ptr<Output>& output) {
          output->send(events::ready("en_US"));
          c.body();
        });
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
  EXPECT_EQ(
      runToLastEvent(captured.output, system, [&](const std::shared_ptr<Output>&) { ran = true; }),
      0);
  EXPECT_FALSE(ran);
  EXPECT_EQ(captured.lines(), std::vector<std::string>{R"({"type":"error","code":"unsupported"})"});
}

}  // namespace
}  // namespace qz
