/*
 * Keeps a sliding window of blocks between one reader and several decoders. Each decoder's request
 * records its position, the slowest position decides what is dropped, and dropping makes room for
 * the reader. After end() the decoders still get the blocks left, while stop() and fail() cut them
 * off at once.
 */
#include "platform/pocketsphinx/shared_recording.h"

#include <algorithm>
#include <limits>

namespace qz::platform {

SharedRecording::SharedRecording(std::size_t decoders, std::size_t maxBlocksHeld)
    : maxBlocksHeld_(std::max<std::size_t>(maxBlocksHeld, 1)), next_(decoders, 0) {}

bool SharedRecording::waitForRoom() {
  MutexLock guard(lock_);
  while (!failure_ && !stopped_ && blocks_.size() >= maxBlocksHeld_) changed_.wait(lock_);
  return !failure_ && !stopped_;
}

void SharedRecording::add(std::vector<std::int16_t> block) {
  auto shared = std::make_shared<const std::vector<std::int16_t>>(std::move(block));
  MutexLock guard(lock_);
  blocks_.push_back(std::move(shared));
  changed_.notify_all();
}

void SharedRecording::end() {
  MutexLock guard(lock_);
  ended_ = true;
  changed_.notify_all();
}

SharedRecording::Block SharedRecording::block(std::size_t decoder, std::size_t index) {
  MutexLock guard(lock_);
  next_.at(decoder) = index;
  letGo();
  while (!failure_ && !stopped_ && !ended_ && index >= first_ + blocks_.size())
    changed_.wait(lock_);
  if (failure_ || stopped_ || index >= first_ + blocks_.size()) return nullptr;
  // With first_ at 3, block 5 is blocks_[2]. The shared pointer keeps the samples alive for this
  // decoder even after the window has moved past them.
  return blocks_[index - first_];
}

void SharedRecording::leave(std::size_t decoder) {
  MutexLock guard(lock_);
  // The highest position cannot hold back a decoder still at work; once all have left, every block
  // goes.
  next_.at(decoder) = std::numeric_limits<std::size_t>::max();
  letGo();
}

bool SharedRecording::claim(std::size_t index) {
  MutexLock guard(lock_);
  // Every decoder passes every utterance in order: the first to reach one claims it, so the
  // claimed utterances are always 0 to unclaimed_ - 1.
  if (stopped_ || index != unclaimed_) return false;
  ++unclaimed_;
  return true;
}

void SharedRecording::stop() {
  MutexLock guard(lock_);
  stopped_ = true;
  changed_.notify_all();
}

bool SharedRecording::stopped() {
  MutexLock guard(lock_);
  return stopped_;
}

void SharedRecording::fail(std::exception_ptr failure) {
  MutexLock guard(lock_);
  if (!failure_) failure_ = std::move(failure);
  changed_.notify_all();
}

std::exception_ptr SharedRecording::failure() {
  MutexLock guard(lock_);
  return failure_;
}

void SharedRecording::letGo() {
  // Positions 3 and 5 with first_ at 0 drop blocks 0, 1 and 2, and first_ becomes 3.
  const std::size_t slowest = *std::min_element(next_.begin(), next_.end());
  bool gone = false;
  while (!blocks_.empty() && first_ < slowest) {
    blocks_.pop_front();
    ++first_;
    gone = true;
  }
  if (gone) changed_.notify_all();
}

}  // namespace qz::platform
