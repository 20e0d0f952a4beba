/*
 * Runs transcribeLive against fakes of the system, speech service and audio engine, and checks the
 * order of events, the failure thrown and the state in which capture is left. The run holds the
 * test's thread until it is over, so whatever should happen during it has to be arranged first:
 * control text waits in the pipe, and captured buffers or a lost device come from the engine's
 * onStart hook. Buffers go through the tap to the analyzer, whose onInput hook notes their lengths
 * in analysedFrames, while events collect in `captured`. The tests script the fakes, call runLive
 * or runLiveFailure, and then compare both records.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "captured_output.h"
#include "fake_platform.h"
#include "transcription/live_driver.h"
#include "transcription/speech_failure.h"

namespace qz {
namespace {

using Lines = std::vector<std::string>;

// A live run against fakes; the control input is a pipe that the test writes to.
struct LiveFixture {
  fakes::CapturedOutput captured;
  fakes::FakeSystem system;
  fakes::FakeSpeechService speech;
  // Built on the log of `speech`, so calls to both fakes land in one list. Members are initialised
  // in the order of declaration, so `speech` has to stay above this line.
  fakes::FakeAudioServices audio{speech.log};
  // -1 marks an end that is not open; closeControl relies on it.
  int control[2] = {-1, -1};
  // Written by the analyzer task, read once it has completed; shared because a cancelled
  // analyzer task may outlive the fixture.
  std::shared_ptr<std::vector<std::uint32_t>> analysedFrames =
      std::make_shared<std::vector<std::uint32_t>>();

  LiveFixture() {
    EXPECT_EQ(::pipe(control), 0);
    // The hook holds the shared pointer by value, so the vector lives as long as an analyzer may
    // call it. A test that assigns its own scriptAnalyzer replaces this recording, and
    // analysedFrames then stays empty.
    speech.scriptAnalyzer = [frames = analysedFrames](fakes::FakeAnalyzer& analyzer) {
      analyzer.onInput = [frames](const platform::AnalyzerInput& input) {
        frames->push_back(input.buffer->frameLength());
      };
    };
  }
  ~LiveFixture() {
    // The end of input lets a reader left waiting finish. Its end of the pipe is left open:
    // nobody waits for the reader, and it may still be reading.
    closeControl();
    // Ends the result sequence, so that a results task still waiting on it can finish. The pointer
    // is empty when no transcriber was made.
    if (speech.transcriber) speech.transcriber->end();
  }
  // Resetting the descriptor to -1 lets a test close the pipe early. Without that, the destructor
  // would close the same number again, which the process may by then have given to another file.
  void closeControl() {
    if (control[1] >= 0) ::close(control[1]);
    control[1] = -1;
  }
  // Called before the run starts its reader, so the text has to fit in the pipe's buffer; a longer
  // one would block here for good. ASSERT_EQ needs a function that returns void.
  void writeControl(std::string_view text) const {
    ASSERT_EQ(::write(control[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // One captured buffer of `frames` frames at `value`, handed to the installed tap.
  void capture(std::uint32_t frames, float value = 0.0625f) const {
    // The buffer takes the engine's own format, so a test that changes the format changes the
    // captured audio too. `frames` sets the capacity here; the length in use is set separately
    // below.
    auto buffer = platform::PcmBuffer::make(audio.engine->format, frames);
    for (float* channel : buffer->floatChannelData()) std::fill_n(channel, frames, value);
    buffer->setFrameLength(frames);
    audio.engine->capture(*buffer);
  }

  // Builds what transcribeLive expects from its caller: a transcriber, an analyzer on it, and a
  // results task that is started before capture. The task copies the transcriber and output
  // pointers instead of referring to the fixture, because a cancelled task may still be running
  // when this function has returned.
  void runLive() {
    Log log;
    const platform::Platform platform{system, speech, audio, log, control[0]};
    auto transcriber = speech.makeTranscriber({"en_US"}, {});
    auto analyzer = speech.makeAnalyzer(transcriber);
    const ResultsTask results =
        ResultsTask::start("results", [t = speech.transcriber, o = captured.output](
                                          std::stop_token stop) { streamResults(*t, *o, stop); });
    transcribeLive(captured.output, {"en_US"}, *transcriber, analyzer, results, platform);
  }

  // Returns the failure that the run threw; an exception of another type passes through and fails
  // the test. A run that returns normally is recorded by ADD_FAILURE, so the value returned after
  // it cannot make a test that expects `failed` pass.
  SpeechFailure runLiveFailure() {
    try {
      runLive();
    } catch (const SpeechFailure& failure) {
      return failure;
    }
    ADD_FAILURE() << "the live run did not fail";
    return SpeechFailure::failed;
  }

  // What must hold once a run that captured is over: the engine stopped with no tap, and a
  // buffer captured now is neither analysed nor metered.
  void expectCaptureOver(const char* name = "") const {
    EXPECT_FALSE(audio.engine->running) << name;
    EXPECT_FALSE(audio.engine->hasTap()) << name;
    // Earlier buffers may already have been counted, so the check is that neither number grows. A
    // tap that was still installed would add an analysed length or a level line.
    const std::size_t analysed = analysedFrames->size();
    const std::size_t lines = captured.lines().size();
    capture(4096);
    EXPECT_EQ(analysedFrames->size(), analysed) << name;
    EXPECT_EQ(captured.lines().size(), lines) << name;
  }

  // Level events are left out, so a test can compare the order of the other events whatever
  // metering wrote between them.
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& event : captured.events())
      if (event["type"] != "level") out.push_back(event["type"]);
    return out;
  }
};

TEST(LiveDriverTest, SetUpFailuresThrowBeforeReadyAndNeverStartTheEngine) {
  struct Case {
    const char* name;
    std::function<void(LiveFixture&)> arrange;
    SpeechFailure thrown;
  };
  const Case cases[] = {
      {"rate 0", [](LiveFixture& f) { f.audio.engine->format.sampleRate = 0; },
       SpeechFailure::noMic},
      {"rate NaN", [](LiveFixture& f) { f.audio.engine->format.sampleRate = std::nan(""); },
       SpeechFailure::noMic},
      {"no channels", [](LiveFixture& f) { f.audio.engine->format.channelCount = 0; },
       SpeechFailure::noMic},
      {"no analyzer format", [](LiveFixture& f) { f.speech.analyzerFormat.reset(); },
       SpeechFailure::failed},
      {"no converter", [](LiveFixture& f) { f.audio.noConverter = true; }, SpeechFailure::failed},
  };
  for (const auto& c : cases) {
    LiveFixture f;
    c.arrange(f);
    // Queued although set-up should fail first: a run that got past set-up by mistake would then
    // stop and fail the expectations below, not wait for input.
    f.writeControl("stop\n");
    EXPECT_EQ(f.runLiveFailure(), c.thrown) << c.name;
    // The log is shared by the speech and audio fakes, so this single entry shows that set-up gave
    // up after asking for the input format, before any other call that they log.
    EXPECT_EQ(f.speech.log->calls(), Lines{"inputFormat"}) << c.name;
    EXPECT_TRUE(f.captured.lines().empty()) << c.name;
  }
}

TEST(LiveDriverTest, AnEngineThatDoesNotStartTakesTheStartFailurePath) {
  LiveFixture f;
  f.audio.engine->startFails = true;
  // No stop is queued, so the failed start alone has to end the run.
  EXPECT_EQ(f.runLiveFailure(), SpeechFailure::noMic);
  EXPECT_TRUE(f.captured.lines().empty());  // nothing finalised
  f.expectCaptureOver();
}

TEST(LiveDriverTest, StopFinalisesCapturedAudioAfterTearingCaptureDown) {
  LiveFixture f;
  f.audio.engine->onStart = [&] {
    f.capture(4096);
    f.capture(4096);
  };
  // The engine still holds 512 frames when the tap is removed. The lengths expected below are a
  // third of the captured frames, rounded up, plus 32: 4096 gives 1366 + 32 = 1398, and 512 gives
  // 171 + 32 = 203.
  f.audio.engine->framesAtRemoval = 512;
  f.writeControl("stop\n");
  f.runLive();
  EXPECT_EQ(f.types(), (Lines{"ready", "final"}));  // "final": what finalising delivered
  // The fake converter passes frames through, up to the capacity for 16 kHz; the last
  // buffer is what the engine held when the tap was removed.
  EXPECT_EQ(*f.analysedFrames, (std::vector<std::uint32_t>{1398, 1398, 203}));
  f.expectCaptureOver();
}

TEST(LiveDriverTest, StopBeforeReadyAndClosedInputBothStopRightAfterReady) {
  // A closed pipe gives the reader the end of input at once, which counts as a stop. In the other
  // case an unknown line comes first and has to be skipped. Either way the request is there before
  // "ready", and must neither suppress that event nor be lost.
  for (const bool closeOnly : {false, true}) {
    LiveFixture f;
    if (closeOnly) {
      f.closeControl();
    } else {
      f.writeControl("noise\nstop\n");
    }
    f.runLive();
    EXPECT_EQ(f.types(), (Lines{"ready", "final"}));
  }
}

TEST(LiveDriverTest, NoEndTimeAfterStopCancelsInsteadOfFinalising) {
  LiveFixture f;
  f.speech.scriptAnalyzer = [](fakes::FakeAnalyzer& analyzer) { analyzer.endTime.reset(); };
  f.writeControl("stop\n");
  // A missing end time is no failure: the run returns normally, and "final" is absent because
  // finalising was never asked for.
  f.runLive();
  EXPECT_EQ(f.types(), Lines{"ready"});  // nothing finalised
}

TEST(LiveDriverTest, FinishingFailuresAfterStopThrowFailed) {
  struct Case {
    const char* name;
    std::function<void(fakes::FakeAnalyzer&)> script;
  };
  const Case cases[] = {
      {"analysis fails", [](fakes::FakeAnalyzer& a) { a.analysisFails = true; }},
      {"finalisation fails", [](fakes::FakeAnalyzer& a) { a.finalizeFails = true; }},
      {"result sequence fails", [](fakes::FakeAnalyzer& a) { a.resultsFailOnFinalize = true; }},
  };
  // The faults strike at different points, in the analysis, in the finalising call and in the
  // results that it delivers. Each has to surface as `failed` with capture already torn down.
  for (const auto& c : cases) {
    LiveFixture f;
    f.speech.scriptAnalyzer = c.script;
    f.writeControl("stop\n");
    EXPECT_EQ(f.runLiveFailure(), SpeechFailure::failed) << c.name;
    EXPECT_EQ(f.types(), Lines{"ready"}) << c.name;  // no final
    f.expectCaptureOver(c.name);
  }
}

TEST(LiveDriverTest, ATaskEndingWhileCapturingFailsTheRun) {
  struct Case {
    const char* name;
    std::function<void(fakes::FakeAnalyzer&)> script;
    std::function<void(LiveFixture&)> duringCapture;
  };
  const auto noScript = [](fakes::FakeAnalyzer&) {};
  const Case cases[] = {
      {"results end normally", noScript, [](LiveFixture& f) { f.speech.transcriber->end(); }},
      {"results fail", noScript, [](LiveFixture& f) { f.speech.transcriber->fail(); }},
      {"analyzer fails",
       [](fakes::FakeAnalyzer& analyzer) {
         // Throws on the first buffer, so this analyzer task fails only once the capture in the
         // same row has delivered one.
         analyzer.onInput = [](const platform::AnalyzerInput&) { throw fakes::FakeError(); };
       },
       [](LiveFixture& f) { f.capture(4096); }},
  };
  for (const auto& c : cases) {
    LiveFixture f;
    f.speech.scriptAnalyzer = c.script;
    // The pipe stays open and silent here, so the run can end only because a task ended. Results
    // that end normally count as a failure too, as nothing would be left to write what is still
    // being captured.
    f.audio.engine->onStart = [&] { c.duringCapture(f); };
    EXPECT_EQ(f.runLiveFailure(), SpeechFailure::failed) << c.name;
    EXPECT_EQ(f.types(), Lines{"ready"}) << c.name;  // nothing finalised
    f.expectCaptureOver(c.name);
  }
}

TEST(LiveDriverTest, ALostDeviceFinalisesWhatWasCapturedThenFailsWithNoMic) {
  LiveFixture f;
  f.audio.engine->onStart = [&] {
    f.capture(4096);
    // The buffer captured before the loss and the 512 frames held at the tap's removal are both
    // analysed, as 1398 and 203 frames. "final" is delivered although the run then throws noMic.
    f.audio.engine->onLost();
  };
  f.audio.engine->framesAtRemoval = 512;
  EXPECT_EQ(f.runLiveFailure(), SpeechFailure::noMic);
  EXPECT_EQ(f.types(), (Lines{"ready", "final"}));
  EXPECT_EQ(*f.analysedFrames, (std::vector<std::uint32_t>{1398, 203}));
  f.expectCaptureOver();
}

}  // namespace
}  // namespace qz
