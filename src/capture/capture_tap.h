#pragma once
// The tap on the input device: for every captured buffer, a level report when one is due,
// then the conversion to the analyzer's format and the hand-over to the analyzer input stream.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/concurrency/mutex.h"
#include "base/concurrency/serial_queue.h"
#include "capture/level_meter.h"
#include "output/output.h"
#include "platform/audio.h"
#include "platform/speech.h"

namespace qz {

class CaptureTap {
 public:
  CaptureTap(std::shared_ptr<Output> output, const platform::AudioFormat& inputFormat,
             const platform::AudioFormat& analyzerFormat,
             std::unique_ptr<platform::AudioConverter> converter,
             std::shared_ptr<platform::AnalyzerInputStream> inputProducer,
             std::shared_ptr<SerialQueue> levelQueue, MonotonicClock clock = steadyNow);

  // Called by the audio engine with each captured buffer in the input format, one at a time
  // and in capture order (the converter and the producer are used without a lock). Never
  // throws; a buffer that cannot be converted is dropped.
  void handleCapturedBuffer(const platform::PcmBuffer& buffer);

  // Queues a "level" event on the level queue when 0.1 s have passed since the
  // last report that was due (the first buffer is always due).
  void meterLevel(const platform::PcmBuffer& buffer);

  // Converts the buffer and puts the result, when it holds frames, into the input stream,
  // stamped with the clock's time (the steady clock's, outside tests).
  void convertForAnalyzer(const platform::PcmBuffer& buffer);

  // How many captured buffers could not be converted and were dropped. Thread-safe.
  std::uint64_t droppedBuffers() const { return dropped_; }

 private:
  std::shared_ptr<Output> output_;
  platform::AudioFormat inputFormat_;
  platform::AudioFormat analyzerFormat_;
  std::unique_ptr<platform::AudioConverter> converter_;
  std::shared_ptr<platform::AnalyzerInputStream> inputProducer_;
  std::shared_ptr<SerialQueue> levelQueue_;
  MonotonicClock clock_;
  std::atomic<std::uint64_t> dropped_{0};

  Mutex levelLock_;
  // Empty until the first report.
  std::optional<std::chrono::nanoseconds> lastLevelReport_ QZ_GUARDED_BY(levelLock_);
};

// The output capacity for `frames` captured frames: ceil(frames × analyzerRate ÷ inputRate)
// + 32, or std::nullopt when that does not fit a 32-bit frame count.
std::optional<std::uint32_t> convertedCapacity(std::uint32_t frames, double inputRate,
                                               double analyzerRate);

}  // namespace qz
