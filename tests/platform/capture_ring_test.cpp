#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/pulse/capture_ring.h"

namespace qz::platform {
namespace {

// Takes the next item: its first sample, or -1 for the marker.
float takeOne(CaptureRing& ring) {
  const auto item = ring.take();
  if (!item) return -2;
  if (item->marker) return -1;
  const float first = item->samples.empty() ? -3 : item->samples.front();
  ring.release();
  return first;
}

TEST(CaptureRingTest, ReusesItsBuffersWhileTheConsumerKeepsUp) {
  CaptureRing ring(4, 8);
  std::set<const float*> seen;
  for (int n = 0; n < 1000; ++n) {
    ring.put(std::vector<float>(8, static_cast<float>(n)));
    const auto item = ring.take();
    ASSERT_TRUE(item && !item->marker);
    EXPECT_EQ(item->samples.front(), static_cast<float>(n));
    seen.insert(item->samples.data());
    ring.release();
  }
  EXPECT_LE(seen.size(), 4u);
  EXPECT_EQ(ring.size(), 4u);
}

TEST(CaptureRingTest, GrowsRatherThanDropAndKeepsTheOrder) {
  CaptureRing ring(2, 4);
  ring.put(std::vector<float>{0});
  const auto held = ring.take();  // taken, not yet freed, while the ring grows twice
  ASSERT_TRUE(held);
  for (int n = 1; n < 7; ++n) ring.put(std::vector<float>{static_cast<float>(n)});
  EXPECT_EQ(ring.size(), 8u);
  EXPECT_EQ(held->samples.front(), 0.0f);
  ring.release();
  for (int n = 1; n < 7; ++n) EXPECT_EQ(takeOne(ring), static_cast<float>(n));
}

TEST(CaptureRingTest, TheMarkerComesAfterWhatWasPutBeforeIt) {
  CaptureRing ring(4, 4);
  ring.mark();
  EXPECT_EQ(takeOne(ring), -1);
  ring.put(std::vector<float>{1});
  ring.put(std::vector<float>{2});
  ring.mark();
  ring.put(std::vector<float>{3});
  ring.close();
  EXPECT_FALSE(ring.put(std::vector<float>{4}));
  std::vector<float> taken;
  for (float got; (got = takeOne(ring)) != -2;) taken.push_back(got);
  EXPECT_EQ(taken, (std::vector<float>{1, 2, -1, 3}));
}

TEST(CaptureRingTest, AProducerAndAConsumerOnTheirOwnThreads) {
  CaptureRing ring(4, 16);
  constexpr int count = 20000;
  std::jthread producer([&] {
    for (int n = 0; n < count; ++n) ring.put(std::vector<float>(16, static_cast<float>(n)));
    ring.close();
  });
  int expected = 0;
  while (const auto item = ring.take()) {
    EXPECT_EQ(item->samples.back(), static_cast<float>(expected++));
    ring.release();
  }
  EXPECT_EQ(expected, count);
}

}  // namespace
}  // namespace qz::platform
