#pragma once
// Level metering of captured audio: how loud a buffer is, and the clock that spaces the
// reports (CaptureTap::meterLevel, defined beside these, sends them).
#include <chrono>
#include <functional>
#include <optional>

#include "platform/audio.h"

namespace qz {

// The time on a clock that never goes back. Whole nanoseconds, so that reports exactly 0.1 s
// apart are due without rounding doubt.
using MonotonicClock = std::function<std::chrono::nanoseconds()>;
std::chrono::nanoseconds steadyNow();

// The level of a buffer: √(mean square of the first channel) × 8, capped at 1 (a level
// that is not a number is 1). std::nullopt without float data or without frames.
std::optional<double> bufferLevel(const platform::PcmBuffer& buffer);

}  // namespace qz
