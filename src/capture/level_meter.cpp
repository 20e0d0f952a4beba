/*
 * Measures loudness and limits how often it is reported. meterLevel() claims a time slot under the
 * lock, then computes the level outside it and leaves sending to the level queue, so the capture
 * thread does not wait for the output.
 */
#include "capture/level_meter.h"

#include <cmath>

#include "capture/capture_tap.h"

namespace qz {

namespace {

constexpr std::chrono::nanoseconds reportInterval = std::chrono::milliseconds(100);

}  // namespace

std::chrono::nanoseconds steadyNow() { return std::chrono::steady_clock::now().time_since_epoch(); }

std::optional<double> bufferLevel(const platform::PcmBuffer& buffer) {
  const auto channels = buffer.floatChannelData();
  const std::uint32_t frames = buffer.frameLength();
  if (channels.empty() || frames == 0) return std::nullopt;
  const float* samples = channels[0];
  double sum = 0.0;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const float square = samples[i] * samples[i];
    sum += static_cast<double>(square);
  }
  // Root mean square times 8: a constant 0.05 gives about 0.4, and from 0.125 upwards the result
  // is 1.
  const double level = std::sqrt(sum / static_cast<double>(frames)) * 8.0;
  return level < 1.0 ? level : 1.0;  // NaN fails the test and becomes 1
}

void CaptureTap::meterLevel(const platform::PcmBuffer& buffer) {
  {
    MutexLock guard(levelLock_);
    const std::chrono::nanoseconds now = clock_();
    // Exactly 100 ms after the last report is due again; 99 ms is not.
    if (lastLevelReport_ && now - *lastLevelReport_ < reportInterval) return;
    lastLevelReport_ = now;
  }
  const auto level = bufferLevel(buffer);
  if (!level) return;  // the slot is used up without an event
  // Captures the output and the number by value, since the item may run after this call has
  // returned and the buffer is gone.
  levelQueue_->submit([output = output_, value = *level] { output->send(events::level(value)); });
}

}  // namespace qz
