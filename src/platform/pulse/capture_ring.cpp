/*
 * Passes sample buffers from one thread to another under a single mutex. put() writes behind the
 * filled buffers, take() lends out a view of the oldest one not yet taken, and release() empties
 * the buffer at oldest_ for reuse. The consumer therefore follows each take() of samples with a
 * release().
 */
#include "platform/pulse/capture_ring.h"

#include <algorithm>
#include <utility>

namespace qz::platform {

CaptureRing::CaptureRing(std::size_t buffers, std::size_t samples) : samples_(samples) {
  MutexLock guard(lock_);
  buffers_.resize(std::max<std::size_t>(buffers, 1));
  for (auto& buffer : buffers_) buffer.reserve(samples_);
}

bool CaptureRing::put(std::span<const float> samples) {
  {
    MutexLock guard(lock_);
    if (closed_) return false;
    if (filled_ == buffers_.size()) {
      // Every buffer waits for the tap thread: twice as many, the filled ones first in order.
      // A buffer moved keeps its samples where they are, so a span that take() gave stays good.
      std::vector<std::vector<float>> grown(2 * buffers_.size());
      // With four buffers and oldest_ at 2, slots 2, 3, 0, 1 move to slots 0 to 3.
      for (std::size_t n = 0; n < buffers_.size(); ++n)
        grown[n] = std::move(buffers_[(oldest_ + n) % buffers_.size()]);
      for (std::size_t n = buffers_.size(); n < grown.size(); ++n) grown[n].reserve(samples_);
      buffers_ = std::move(grown);
      oldest_ = 0;
    }
    std::vector<float>& buffer = buffers_[(oldest_ + filled_) % buffers_.size()];
    buffer.assign(samples.begin(), samples.end());
    ++filled_;
    ++puts_;
  }
  changed_.notify_one();
  return true;
}

void CaptureRing::mark() {
  {
    MutexLock guard(lock_);
    markedAt_ = puts_;
  }
  changed_.notify_one();
}

void CaptureRing::close() {
  {
    MutexLock guard(lock_);
    closed_ = true;
  }
  changed_.notify_one();
}

std::optional<CaptureRing::Item> CaptureRing::take() {
  MutexLock guard(lock_);
  for (;;) {
    // Due once everything put before mark() was taken: marked at 5 with takes_ at 3, two buffers
    // go out first. Tested before closed_, so close() does not lose a pending marker.
    if (markedAt_ && *markedAt_ == takes_) {
      markedAt_.reset();
      return Item{{}, true};
    }
    if (taken_ < filled_) {
      const std::vector<float>& buffer = buffers_[(oldest_ + taken_) % buffers_.size()];
      ++taken_;
      ++takes_;
      return Item{buffer, false};
    }
    if (closed_) return std::nullopt;
    changed_.wait(lock_);
  }
}

void CaptureRing::release() {
  MutexLock guard(lock_);
  // After a marker nothing may be lent out, and then nothing is freed.
  if (taken_ == 0) return;
  buffers_[oldest_].clear();
  oldest_ = (oldest_ + 1) % buffers_.size();
  --filled_;
  --taken_;
}

std::size_t CaptureRing::size() {
  MutexLock guard(lock_);
  return buffers_.size();
}

}  // namespace qz::platform
