/*
 * Checks three independent building blocks: the repair of invalid UTF-8, tasks with their values,
 * errors and cancellation, and the layout of PCM buffers.
 */
#include <gtest/gtest.h>

#include <latch>

#include "base/concurrency/stream.h"
#include "base/concurrency/task.h"
#include "base/utf8.h"
#include "platform/audio.h"

namespace qz::platform {
namespace {

TEST(Utf8Test, ReplacesOnlyInvalidSequences) {
  // U+FFFD, the bytes EF BF BD, replaces each rejected byte, not each sequence: the overlong C0 AF
  // gives two and the surrogate ED A0 80 gives three.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFFz", "a\xEF\xBF\xBDz"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(validUtf8(in), out);
}

TEST(TaskTest, GivesTheValueOrTheErrorAndPassesCancellation) {
  EXPECT_EQ(Task<int>::start("t", [](std::stop_token) { return 7; }).waitForValue(), 7);
  auto failing = Task<void>::start("t", [](std::stop_token) { throw std::runtime_error("x"); });
  EXPECT_THROW(failing.waitForValue(), std::runtime_error);

  // The latch holds the cancellation back until the task is running. Nothing is ever sent to the
  // stream, so only the stop token can end the wait, and next() then gives no value.
  std::latch started(1);
  Stream<int> never;
  auto waiting = Task<bool>::start("t", [&](std::stop_token stop) {
    started.count_down();
    return never.next(stop).has_value();
  });
  started.wait();
  waiting.cancel();
  EXPECT_FALSE(waiting.waitForValue());
}

TEST(PcmBufferTest, LaysOutChannelsByFormat) {
  auto floats = PcmBuffer::make({48000, 2, SampleFormat::Float32}, 10);
  ASSERT_TRUE(floats);
  EXPECT_EQ(floats->floatChannelData().size(), 2u);
  EXPECT_TRUE(floats->int16Data().empty());
  // A length beyond the capacity is cut down to it: 99 becomes 10.
  floats->setFrameLength(99);
  EXPECT_EQ(floats->frameLength(), 10u);
  auto ints = PcmBuffer::make({16000, 1, SampleFormat::Int16}, 10);
  EXPECT_TRUE(ints->floatChannelData().empty());
  EXPECT_EQ(ints->int16Data().size(), 10u);
  // A format without channels gives a null pointer, so callers have to check the result of `make`.
  EXPECT_EQ(PcmBuffer::make({16000, 0, SampleFormat::Int16}, 10), nullptr);
}

}  // namespace
}  // namespace qz::platform
