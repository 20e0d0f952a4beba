/*
 * Makes PCM buffers whose sample memory is allocated in full at construction, so that later only
 * the frame length changes.
 */
#include <algorithm>
#include <new>

#include "platform/audio.h"

namespace qz::platform {

std::unique_ptr<PcmBuffer> PcmBuffer::make(const AudioFormat& format, std::uint32_t frameCapacity) {
  if (format.channelCount == 0) return nullptr;
  try {
    return std::unique_ptr<PcmBuffer>(new PcmBuffer(format, frameCapacity));
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::length_error&) {
    // resize() throws this, not bad_alloc, when the sample count exceeds what a vector can hold.
    return nullptr;
  }
}

PcmBuffer::PcmBuffer(const AudioFormat& format, std::uint32_t frameCapacity)
    : format_(format), capacity_(frameCapacity) {
  const std::size_t samples = std::size_t{frameCapacity} * format.channelCount;
  if (format.sampleFormat == SampleFormat::Float32) {
    floats_.resize(samples);
    // Channels lie one after another in floats_: with a capacity of 480, channel 1 starts at
    // sample 480. Resizing floats_ later could leave these pointers dangling.
    for (std::uint32_t c = 0; c < format.channelCount; ++c)
      channels_.push_back(floats_.data() + std::size_t{c} * frameCapacity);
  } else {
    int16_.resize(samples);
  }
}

void PcmBuffer::setFrameLength(std::uint32_t frames) { length_ = std::min(frames, capacity_); }

}  // namespace qz::platform
