#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/audio.h"

namespace qz::platform {

// An audio file that decodes in pieces of its own size into converted samples, and hands
// them out in the sizes that read() asks for.
class ConvertingAudioFile : public AudioFile {
 public:
  std::size_t read(const AudioFormat& format, std::span<std::int16_t> out) final {
    const std::size_t channels = std::max<std::uint32_t>(format.channelCount, 1);
    const std::size_t wanted = out.size() / channels * channels;
    if (pending_.size() - position_ < wanted && !finished_) {
      // Only what is left (less than one read) moves to the front, so the copying stays
      // linear in the audio's length however much one decoding step yields.
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(position_));
      position_ = 0;
      while (pending_.size() < wanted && !finished_) finished_ = !decodeMore(format, pending_);
    }
    const std::size_t count = std::min(wanted, pending_.size() - position_);
    std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(position_), count, out.begin());
    position_ += count;
    return count / channels;
  }

 protected:
  // Appends the next converted samples to `pending`; returns false once the audio has ended
  // (after appending the last of it). Throws when the audio cannot be decoded.
  virtual bool decodeMore(const AudioFormat& format, std::vector<std::int16_t>& pending) = 0;

 private:
  std::vector<std::int16_t> pending_;  // converted samples; those before position_ were read
  std::size_t position_ = 0;
  bool finished_ = false;
};

}  // namespace qz::platform
