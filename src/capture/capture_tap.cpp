/*
 * Takes each captured buffer through metering and then conversion, on the caller's thread. The
 * converter persists between buffers, so its stream continues from one to the next. A buffer
 * without an output buffer or with a conversion error adds to dropped_; one that merely yields no
 * frames yet does not.
 */
#include "capture/capture_tap.h"

#include <cmath>
#include <utility>

namespace qz {

std::optional<std::uint32_t> convertedCapacity(std::uint32_t frames, double inputRate,
                                               double analyzerRate) {
  const double ceiling = std::ceil(static_cast<double>(frames) * analyzerRate / inputRate);
  constexpr double limit = 4294967296.0;  // 2^32
  // The bound leaves room for the 32 added below, so the cast and the sum stay within 32 bits. A
  // zero input rate gives infinity or NaN and is refused. For example, 4410 frames from 44100 to
  // 16000 Hz give 1600 + 32 = 1632.
  if (!std::isfinite(ceiling) || ceiling <= -1.0 || ceiling >= limit - 32.0) return std::nullopt;
  return static_cast<std::uint32_t>(ceiling) + 32;
}

CaptureTap::CaptureTap(std::shared_ptr<Output> output, const platform::AudioFormat& inputFormat,
                       const platform::AudioFormat& analyzerFormat,
                       std::unique_ptr<platform::AudioConverter> converter,
                       std::shared_ptr<platform::AnalyzerInputStream> inputProducer,
                       std::shared_ptr<SerialQueue> levelQueue, MonotonicClock clock)
    : output_(std::move(output)),
      inputFormat_(inputFormat),
      analyzerFormat_(analyzerFormat),
      converter_(std::move(converter)),
      inputProducer_(std::move(inputProducer)),
      levelQueue_(std::move(levelQueue)),
      clock_(std::move(clock)) {}

void CaptureTap::handleCapturedBuffer(const platform::PcmBuffer& buffer) {
  meterLevel(buffer);
  convertForAnalyzer(buffer);
}

void CaptureTap::convertForAnalyzer(const platform::PcmBuffer& buffer) {
  const auto capacity =
      convertedCapacity(buffer.frameLength(), inputFormat_.sampleRate, analyzerFormat_.sampleRate);
  std::unique_ptr<platform::PcmBuffer> converted =
      capacity ? platform::PcmBuffer::make(analyzerFormat_, *capacity) : nullptr;
  if (!converted) {
    ++dropped_;
    return;
  }

  // The block never reports the end of the stream, so the converter takes the next captured
  // buffer as the continuation of this one.
  bool inputSupplied = false;
  const platform::ConverterInputBlock input =
      [&](std::uint32_t, platform::ConverterInputStatus& status) -> const platform::PcmBuffer* {
    // The converter may ask more than once in a single convert() call. The buffer is handed out
    // the first time only, or its audio would be repeated.
    if (inputSupplied) {
      status = platform::ConverterInputStatus::noDataNow;
      return nullptr;
    }
    inputSupplied = true;
    status = platform::ConverterInputStatus::haveData;
    return &buffer;
  };
  if (converter_->convert(*converted, input) == platform::ConverterOutputStatus::error) {
    ++dropped_;
    return;
  }
  // No output frames is not an error, so nothing is sent and nothing counted.
  if (converted->frameLength() == 0) return;
  inputProducer_->send(platform::AnalyzerInput{std::move(converted), clock_()});
}

}  // namespace qz
