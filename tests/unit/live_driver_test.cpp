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
  fakes::FakeAudioServices audio{speech.log};
  int control[2] = {-1, -1};
  // Written by the analyzer task, read once it has completed; shared because a cancelled
  // analyzer task may outlive the fixture.
  std::shared_ptr<std::vector<std::uint32_t>> analysedFrames =
      std::make_shared<std::vector<std::uint32_t>>();

  LiveFixture() {
    EXPECT_EQ(::pipe(control), 0);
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
    if (speech.transcriber) speech.transcriber->end();
  }
  void closeControl() {
    if (control[1] >= 0) ::close(control[1]);
    control[1] = -1;
  }
  void writeControl(std::string_view text) const {
    ASSERT_EQ(::write(control[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // One captured buffer of `frames` frames at `value`, handed to the installed tap.
  void capture(std::uint32_t frames, float value = 0.0625f) const {
    auto buffer = platform::PcmBuffer::make(audio.engine->format, frames);
    for (float* channel : buffer->floatChannelData()) std::fill_n(channel, frames, value);
    buffer->setFrameLength(frames);
    audio.engine->capture(*buffer);
  }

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

  SpeechFailure runLiveFailure() {
    try {
      runLive();
    } catch (const SpeechFailure& failure) {
      return failure;
    }
    ADD_FAILURE() << "the live run did not fail";
    return SpeechFailure::failed;
  }

  // The driver's calls; the analyzer task runs concurrently, so its own calls are left out.
  Lines driverCalls() const {
    auto calls = speech.log->calls();
    std::erase_if(calls, [](const std::string& c) { return c.starts_with("analyzeStream"); });
    return calls;
  }

  std::size_t count(const std::string& call) const {
    const auto calls = driverCalls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
  }

  // What must hold whenever capture ran: the tap removed once, then the engine stopped, and
  // only then the analysis ended by `end` (its last call).
  void expectTornDownBefore(const std::string& end, const char* name = "") const {
    const auto calls = driverCalls();
    const auto at = [&](const std::string& call) {
      return std::find(calls.begin(), calls.end(), call) - calls.begin();
    };
    EXPECT_EQ(count("removeTap"), 1u) << name;
    EXPECT_EQ(count("stop"), 1u) << name;
    EXPECT_LT(at("removeTap"), at("stop")) << name;
    EXPECT_LT(at("stop"), at(end)) << name;
    EXPECT_EQ(calls.back(), end) << name;
  }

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
    f.writeControl("stop\n");
    EXPECT_EQ(f.runLiveFailure(), c.thrown) << c.name;
    EXPECT_EQ(f.speech.log->calls(), Lines{"inputFormat"}) << c.name;
    EXPECT_TRUE(f.captured.lines().empty()) << c.name;
  }
}

TEST(LiveDriverTest, AnEngineThatDoesNotStartTakesTheStartFailurePath) {
  LiveFixture f;
  f.audio.engine->startFails = true;
  EXPECT_EQ(f.runLiveFailure(), SpeechFailure::noMic);
  EXPECT_EQ(f.count("removeTap"), 1u);
  EXPECT_EQ(f.driverCalls().back(), "cancelAndFinishNow");  // nothing to finalise
  EXPECT_TRUE(f.captured.lines().empty());
}

TEST(LiveDriverTest, StopFinalisesCapturedAudioAfterTearingCaptureDown) {
  LiveFixture f;
  f.audio.engine->onStart = [&] {
    f.capture(4096);
    f.capture(4096);
  };
  f.writeControl("stop\n");
  f.runLive();
  EXPECT_EQ(f.types(), (Lines{"ready", "final"}));  // "final": what finalising delivered
  // The fake converter passes frames through, up to the capacity for 16 kHz.
  EXPECT_EQ(*f.analysedFrames, (std::vector<std::uint32_t>{1398, 1398}));
  EXPECT_EQ(f.count("installTap:4096"), 1u);  // buffers of 4096 frames
  f.expectTornDownBefore("finalizeAndFinish");
  f.capture(4096);  // after the tap's removal: neither analysed nor metered
  EXPECT_EQ(f.analysedFrames->size(), 2u);
}

TEST(LiveDriverTest, StopBeforeReadyAndClosedInputBothStopRightAfterReady) {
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
  f.runLive();
  EXPECT_EQ(f.driverCalls().back(), "cancelAndFinishNow");
  EXPECT_EQ(f.types(), Lines{"ready"});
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
  for (const auto& c : cases) {
    LiveFixture f;
    f.speech.scriptAnalyzer = c.script;
    f.writeControl("stop\n");
    EXPECT_EQ(f.runLiveFailure(), SpeechFailure::failed) << c.name;
    EXPECT_EQ(f.driverCalls().back(), "cancelAndFinishNow") << c.name;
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
         analyzer.onInput = [](const platform::AnalyzerInput&) { throw fakes::FakeError(); };
       },
       [](LiveFixture& f) { f.capture(4096); }},
  };
  for (const auto& c : cases) {
    LiveFixture f;
    f.speech.scriptAnalyzer = c.script;
    f.audio.engine->onStart = [&] { c.duringCapture(f); };
    EXPECT_EQ(f.runLiveFailure(), SpeechFailure::failed) << c.name;
    f.expectTornDownBefore("cancelAndFinishNow", c.name);
    EXPECT_EQ(f.types().front(), "ready") << c.name;
  }
}

TEST(LiveDriverTest, ALostDeviceFinalisesWhatWasCapturedThenFailsWithNoMic) {
  LiveFixture f;
  f.audio.engine->onStart = [&] {
    f.capture(4096);
    f.audio.engine->onLost();
  };
  EXPECT_EQ(f.runLiveFailure(), SpeechFailure::noMic);
  EXPECT_EQ(f.types(), (Lines{"ready", "final"}));
  EXPECT_EQ(f.analysedFrames->size(), 1u);
  f.expectTornDownBefore("finalizeAndFinish");
}

}  // namespace
}  // namespace qz
