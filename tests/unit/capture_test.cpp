/*
 * Checks how captured audio becomes analyzer input and level events. Two table tests cover the
 * arithmetic of convertedCapacity and bufferLevel. The others drive a CaptureTap whose converter
 * forwards to the fixture's replaceable `convert` function and whose clock is the fixture's `now`.
 * Converted buffers are read back from `stream`, while level reports pass through `levelQueue`
 * before they show up in `captured`.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <latch>
#include <limits>

#include "capture/capture_tap.h"
#include "captured_output.h"
#include "fake_platform.h"

namespace qz {
namespace {

using platform::AudioFormat;
using platform::ConverterInputStatus;
using platform::ConverterOutputStatus;
using platform::PcmBuffer;
using platform::SampleFormat;

const AudioFormat stereo48k{48000, 2, SampleFormat::Float32};
const AudioFormat mono16k{16000, 1, SampleFormat::Int16};

// Channel 0 gets `first` and the other channels get the constant `others`, so a test can tell
// whether code looks past the first channel. An empty `first` gives a buffer with no frames.
std::unique_ptr<PcmBuffer> buffer(const AudioFormat& format, std::vector<float> first,
                                  float others = 0.0f) {
  auto b = PcmBuffer::make(format, static_cast<std::uint32_t>(first.size()));
  const auto channels = b->floatChannelData();
  for (std::size_t c = 0; c < channels.size(); ++c)
    for (std::size_t i = 0; i < first.size(); ++i) channels[c][i] = c == 0 ? first[i] : others;
  b->setFrameLength(static_cast<std::uint32_t>(first.size()));
  return b;
}

TEST(ConvertedCapacityTest, CeilingOfTheScaledLengthPlus32) {
  struct Case {
    std::uint32_t frames;
    double inputRate;
    double analyzerRate;
    std::optional<std::uint32_t> capacity;
  };
  // 480 frames at 48 kHz scale to 160, plus 32 is 192. 100 frames at 44.1 kHz scale to about 36.3,
  // which rounds up to 37 and gives 69. At the 32-bit limit, 4294967263 + 32 is exactly 4294967295
  // and still fits, while one frame more has no result.
  const Case cases[] = {
      {480, 48000, 16000, 192},
      {100, 44100, 16000, 69},
      {4096, 16000, 16000, 4128},
      {0, 48000, 16000, 32},
      {4096, 48000, 16000, 1398},
      {4096, 8000, 16000, 8224},
      {4294967295u, 1, 2, std::nullopt},               // does not fit 32 bits
      {4294967295u - 31, 16000, 16000, std::nullopt},  // adding 32 would overflow
      {4294967295u - 32, 16000, 16000, 4294967295u},
      {10, 1e-300, 1e300, std::nullopt},  // not finite
  };
  for (const auto& c : cases)
    EXPECT_EQ(convertedCapacity(c.frames, c.inputRate, c.analyzerRate), c.capacity)
        << c.frames << " at " << c.inputRate << " for " << c.analyzerRate;
}

TEST(BufferLevelTest, RootMeanSquareOfTheFirstChannelTimesEightCappedAtOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<float> first;
    float second;
    std::optional<double> level;
  };
  // For the sixteenth, the root mean square is 0.0625 whatever the signs, and times eight that is
  // 0.5. These values are exact in binary, which is why the levels can be compared without a
  // tolerance. Infinite and NaN samples must come out as the cap of 1.0 instead of spreading into
  // the result.
  const Case cases[] = {
      {"silence", {0, 0, 0, 0}, 0, 0.0},
      {"plus and minus a sixteenth", {0.0625f, -0.0625f, 0.0625f, -0.0625f, 0.0625f}, 0, 0.5},
      {"an eighth is full scale", {0.125f, -0.125f}, 0, 1.0},
      {"louder still", {0.9f, -1.0f}, 0, 1.0},
      {"infinite sample", {0, infinity}, 0, 1.0},
      {"NaN sample", {nan, 0}, 0, 1.0},
      {"only the first channel counts", {0, 0, 0}, 1.0f, 0.0},
      {"no frames", {}, 0, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bufferLevel(*buffer(stereo48k, c.first, c.second)), c.level) << c.name;
  EXPECT_EQ(bufferLevel(*PcmBuffer::make(mono16k, 8)), std::nullopt) << "no float data";
}

struct TapFixture : ::testing::Test {
  fakes::CapturedOutput captured;
  std::shared_ptr<platform::AnalyzerInputStream> stream =
      std::make_shared<platform::AnalyzerInputStream>();
  std::shared_ptr<SerialQueue> levelQueue = std::make_shared<SerialQueue>("level");
  std::chrono::nanoseconds now = std::chrono::seconds(1000);
  std::vector<ConverterInputStatus> statuses;  // what the converter got from the input block
  // Stands in for a 48 kHz to 16 kHz conversion by setting only the output length, to a third of
  // the input: 4096 frames give 1365 by integer division. Tests may replace it, even after the tap
  // has been made.
  std::function<ConverterOutputStatus(PcmBuffer&, const platform::ConverterInputBlock&)> convert =
      [this](PcmBuffer& out, const platform::ConverterInputBlock& input) {
        // Asks twice, as a converter that wants more input does.
        for (int i = 0; i < 2; ++i) {
          // Starts as endOfStream so that an input block which forgets to set the status is
          // noticed in `statuses`.
          ConverterInputStatus status = ConverterInputStatus::endOfStream;
          const PcmBuffer* in = input(100, status);
          statuses.push_back(status);
          if (in != nullptr) out.setFrameLength(in->frameLength() / 3);
        }
        // Running dry is the normal result here, so the tap has to hand over the frames it got
        // even though the status is not haveData.
        return ConverterOutputStatus::inputRanDry;
      };

  // The lambdas read `convert` and `now` through the fixture on each call, so a test can change
  // both after this returns. In exchange, the tap must not outlive the fixture.
  std::unique_ptr<CaptureTap> makeTap() {
    auto converter = std::make_unique<fakes::FakeConverter>();
    converter->behaviour = [this](PcmBuffer& out, const platform::ConverterInputBlock& input) {
      return convert(out, input);
    };
    return std::make_unique<CaptureTap>(captured.output, stereo48k, mono16k, std::move(converter),
                                        stream, levelQueue, [this] { return now; });
  }

  // Frame counts of what reached the stream so far.
  std::vector<std::uint32_t> handedOver() {
    // Closing first lets the loop below end, because next() gives no value once a closed stream is
    // drained. Buffers converted afterwards are discarded, so call this last in a test.
    stream->close();
    std::vector<std::uint32_t> frames;
    while (auto input = stream->next()) frames.push_back(input->buffer->frameLength());
    return frames;
  }
};

TEST_F(TapFixture, ConvertsEachBufferOnceAndNeverReportsTheEnd) {
  auto tap = makeTap();
  tap->convertForAnalyzer(*buffer(stereo48k, std::vector<float>(4096, 0.1f)));
  // The second request must be answered with noDataNow: endOfStream would tell the converter that
  // no audio follows, although the next captured buffer continues the same stream.
  EXPECT_EQ(statuses,
            (std::vector{ConverterInputStatus::haveData, ConverterInputStatus::noDataNow}));
  EXPECT_EQ(handedOver(), std::vector<std::uint32_t>{1365});
}

TEST_F(TapFixture, BuffersThatYieldNothingAreDroppedAndTheNextOnesGoOn) {
  auto tap = makeTap();
  // A copy of the default behaviour, taken before `convert` is replaced; calling `convert` from
  // inside the replacement would recurse.
  const auto passThrough = convert;
  int call = 0;
  convert = [&](PcmBuffer& out, const platform::ConverterInputBlock& input) {
    switch (call++) {
      case 0:
        passThrough(out, input);
        return ConverterOutputStatus::error;           // dropped even with frames
      case 1: return ConverterOutputStatus::haveData;  // no frames: dropped
      default: return passThrough(out, input);
    }
  };
  // The three calls meet the failure, the empty success and the default conversion in turn, so
  // only the third arrives, with 300 / 3 = 100 frames.
  for (int i = 0; i < 3; ++i) tap->convertForAnalyzer(*buffer(stereo48k, std::vector<float>(300)));
  EXPECT_EQ(handedOver(), std::vector<std::uint32_t>{100});
  // Counted for the log: the failed conversion (one that only yields nothing yet is no loss).
  EXPECT_EQ(tap->droppedBuffers(), 1u);
}

TEST_F(TapFixture, ABufferAfterTheStreamIsFinishedIsDiscardedQuietly) {
  auto tap = makeTap();
  stream->close();
  // With the stream already closed, the call must neither throw nor leave a buffer behind for
  // next() to return.
  tap->handleCapturedBuffer(*buffer(stereo48k, std::vector<float>(300)));
  EXPECT_EQ(stream->next(), std::nullopt);
}

TEST_F(TapFixture, LevelReportsAreDueEveryTenthOfASecond) {
  using std::chrono::milliseconds;
  struct Step {
    milliseconds advance;
    std::vector<float> samples;  // empty: a buffer without frames
  };
  const std::vector<float> quiet(8, 0.0625f);
  // The buffers arrive at 0, 50, 100, 200, 250, 300 and 399 ms. Reports are written at 0, 100 and
  // 300; the one at 200 has no level to report but still restarts the interval, which is why 250
  // is too soon.
  const Step steps[] = {
      {milliseconds(0), quiet},   // the first buffer is always due
      {milliseconds(50), quiet},  // too soon
      {milliseconds(50), quiet},  // exactly 0.1 s after the first: due
      {milliseconds(100), {}},    // due, but no frames: the slot is used up
      {milliseconds(50), quiet},  // 0.05 s after the empty one: not due
      {milliseconds(50), quiet},  // due
      {milliseconds(99), quiet},  // not due
  };
  auto tap = makeTap();
  for (const auto& step : steps) {
    now += step.advance;
    tap->meterLevel(*buffer(stereo48k, step.samples));
  }
  // The queue is serial: once this item runs, every report queued before it is written.
  std::latch written(1);
  levelQueue->submit([&] { written.count_down(); });
  written.wait();
  // The three events are equal because the reported buffers all hold 0.0625, and 0.0625 times
  // eight is 0.5.
  EXPECT_EQ(captured.events(), std::vector<nlohmann::json>(3, {{"type", "level"}, {"value", 0.5}}));
}

}  // namespace
}  // namespace qz
