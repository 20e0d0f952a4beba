/*
 * Checks transcribeFile and streamResults with fakes in place of the analyzer, the transcriber and
 * the audio services. A results task turns what the transcriber delivers into partial and final
 * lines, while the analyzer notes its calls in a shared log. The tests compare both records: the
 * output begins with "ready", and analyzeFile is followed by finalizeAndFinish or
 * cancelAndFinishNow.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "captured_output.h"
#include "fake_platform.h"
#include "transcription/file_mode.h"
#include "transcription/results.h"

namespace qz {
namespace {

using Lines = std::vector<std::string>;

struct FileModeHarness {
  fakes::CapturedOutput captured;
  std::shared_ptr<fakes::CallLog> log = std::make_shared<fakes::CallLog>();
  std::shared_ptr<fakes::FakeTranscriber> transcriber = std::make_shared<fakes::FakeTranscriber>();
  std::shared_ptr<fakes::FakeAnalyzer> analyzer =
      std::make_shared<fakes::FakeAnalyzer>(transcriber, log);
  fakes::FakeAudioServices audio{log};

  ResultsTask startResults() {
    // The task gets its own shared pointers to the transcriber and the output, so it does not
    // depend on the harness members staying in place.
    return ResultsTask::start("results", [t = transcriber, o = captured.output](std::stop_token s) {
      streamResults(*t, *o, s);
    });
  }
  void transcribe(const std::string& path = "talk.wav",
                  platform::Interrupts* interrupts = nullptr) {
    // startResults() is evaluated as an argument, so the results task exists before transcribeFile
    // begins.
    transcribeFile(*captured.output, {"en_GB"}, analyzer, startResults(), audio, path, interrupts);
  }
  ~FileModeHarness() { transcriber->end(); }  // lets a results task left running end
};

// The harness is kept apart from the gtest base so that one test can also create several of its
// own.
struct FileModeFixture : FileModeHarness, ::testing::Test {};

TEST_F(FileModeFixture, ReadyResultsThenFinalisedResults) {
  // The flag chooses between "partial" and "final", and empty texts are still written. The closing
  // "finalised" line is not in this list; it comes from the fake's finalisation.
  analyzer->resultsDuringAnalysis = {{"hel", false}, {"hello", true}, {"", false}, {"", true}};
  transcribe();
  EXPECT_EQ(captured.lines(),
            (Lines{R"({"type":"ready","locale":"en_GB"})", R"({"type":"partial","text":"hel"})",
                   R"({"type":"final","text":"hello"})", R"({"type":"partial","text":""})",
                   R"({"type":"final","text":""})", R"({"type":"final","text":"finalised"})"}));
  EXPECT_EQ(log->calls(), (Lines{"analyzeFile", "finalizeAndFinish"}));
}

TEST_F(FileModeFixture, AnInterruptEndsTheFileEarlyAndOneAfterTheRunReachesNoAnalyzer) {
  fakes::FakeInterrupts interrupts;
  // Fires while analyzeFile is still in progress. The run must still finalise afterwards, rather
  // than cancel.
  analyzer->whileAnalysing = [&] { interrupts.interrupt(); };
  transcribe("talk.wav", &interrupts);
  EXPECT_EQ(log->calls(), (Lines{"analyzeFile", "endFileEarly", "finalizeAndFinish"}));
  analyzer.reset();  // the run is over: its analyzer is gone
  // A handler left registered would now reach for an analyzer that the run has given up; the log
  // staying at three calls shows that none was made.
  interrupts.interrupt();
  EXPECT_EQ(log->calls().size(), 3u);
}

TEST_F(FileModeFixture, ARelativePathIsTakenFromTheWorkingDirectory) {
  transcribe("sub/talk.wav");
  ASSERT_EQ(audio.opened.size(), 1u);
  EXPECT_EQ(audio.opened[0], std::filesystem::current_path() / "sub/talk.wav");
}

TEST_F(FileModeFixture, NoEndTimeCancelsInsteadOfFinalising) {
  // Without an end time there is no point up to which to finalise, so the run cancels and no
  // "finalised" line appears.
  analyzer->endTime.reset();
  transcribe();
  EXPECT_EQ(log->calls(), (Lines{"analyzeFile", "cancelAndFinishNow"}));
  EXPECT_EQ(captured.lines(), (Lines{R"({"type":"ready","locale":"en_GB"})"}));
}

TEST_F(FileModeFixture, FailuresPassThroughAfterReady) {
  struct Case {
    const char* name;
    std::function<void(FileModeHarness&)> arrange;
    Lines calls;
  };
  // The expected calls show how far each run gets: a failed open never reaches the analyzer, while
  // a failed result sequence comes to light only after finalisation.
  const Case cases[] = {
      {"open fails", [](FileModeHarness& f) { f.audio.openFails = true; }, {}},
      {"analysis fails",
       [](FileModeHarness& f) { f.analyzer->analysisFails = true; },
       {"analyzeFile"}},
      {"finalisation fails",
       [](FileModeHarness& f) { f.analyzer->finalizeFails = true; },
       {"analyzeFile", "finalizeAndFinish"}},
      {"result sequence fails",
       [](FileModeHarness& f) { f.transcriber->fail(); },
       {"analyzeFile", "finalizeAndFinish"}},
  };
  for (const auto& c : cases) {
    // A new harness for each case, so that lines and calls from one failure do not show up in the
    // next.
    FileModeHarness f;
    c.arrange(f);
    EXPECT_THROW(f.transcribe(), fakes::FakeError) << c.name;
    EXPECT_EQ(f.captured.lines().front(), R"({"type":"ready","locale":"en_GB"})") << c.name;
    EXPECT_EQ(f.log->calls(), c.calls) << c.name;
  }
}

TEST(ResultsTest, EveryResultBecomesOneEventUntilTheSequenceEndsOrFails) {
  fakes::CapturedOutput captured;
  fakes::FakeTranscriber transcriber;
  transcriber.deliver(" lead and trail ", false);
  transcriber.deliver("same", true);
  transcriber.deliver("same", true);
  transcriber.deliver("\xC3\xA9t\xC3\xA9", false);
  // The failure is queued behind four results, which must all be written before the exception
  // comes out. Spaces are kept, equal texts are not merged, and the UTF-8 bytes appear unescaped.
  transcriber.fail();
  EXPECT_THROW(streamResults(transcriber, *captured.output, {}), fakes::FakeError);
  EXPECT_EQ(captured.lines(),
            (Lines{R"({"type":"partial","text":" lead and trail "})",
                   R"({"type":"final","text":"same"})", R"({"type":"final","text":"same"})",
                   "{\"type\":\"partial\",\"text\":\"\xC3\xA9t\xC3\xA9\"}"}));
}

TEST(ResultsTest, AnEmptySequenceWritesNothing) {
  fakes::CapturedOutput captured;
  fakes::FakeTranscriber transcriber;
  // Ended beforehand because streamResults runs on this thread and returns only when the sequence
  // is over; the empty stop token can never ask it to stop.
  transcriber.end();
  streamResults(transcriber, *captured.output, {});
  EXPECT_TRUE(captured.lines().empty());
}

}  // namespace
}  // namespace qz
