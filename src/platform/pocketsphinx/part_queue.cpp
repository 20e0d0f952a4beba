/*
 * Hands parts from a reader to decoders and puts the results back in order, all under one lock and
 * one condition variable. A part counts from push() until finish(), so the reader's wait covers
 * parts being decoded as well as parts waiting. Failing or stopping wakes both sides at once,
 * while close() lets the decoders empty the queue first.
 */
#include "platform/pocketsphinx/part_queue.h"

namespace qz::platform {

PartQueue::PartQueue(Deliver deliver, std::size_t maxQueued)
    : deliver_(std::move(deliver)), maxQueued_(maxQueued) {}

bool PartQueue::waitForRoom() {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [&] { return failure_ || stopped_ || unfinished_ < maxQueued_; });
  return !failure_ && !stopped_;
}

void PartQueue::push(Part part) {
  std::lock_guard guard(lock_);
  part.index = next_++;
  if (stopped_) return;  // stopped since the reader asked for room: never decoded
  waiting_.push_back(std::move(part));
  ++unfinished_;
  // Reader and decoders wait on the same variable, so waking a single thread could wake the wrong
  // side.
  changed_.notify_all();
}

void PartQueue::close() {
  std::lock_guard guard(lock_);
  closed_ = true;
  changed_.notify_all();
}

std::optional<Part> PartQueue::take() {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [&] { return failure_ || stopped_ || closed_ || !waiting_.empty(); });
  // After close() the parts still waiting are handed out; a failure or a stop ends the taking even
  // with parts waiting.
  if (failure_ || stopped_ || waiting_.empty()) return std::nullopt;
  auto part = std::move(waiting_.front());
  waiting_.pop_front();
  return part;
}

void PartQueue::deliver(std::size_t index, TranscriptionResult result) {
  std::lock_guard guard(lock_);
  if (index == head_) {
    deliver_(std::move(result));
  } else if (result.isFinal) {
    held_[index].push_back(std::move(result));
  }
}

void PartQueue::finish(std::size_t index) {
  std::lock_guard guard(lock_);
  finished_.insert(index);
  while (finished_.contains(head_)) {
    finished_.erase(head_);
    ++head_;
    if (const auto held = held_.find(head_); held != held_.end()) {
      for (auto& result : held->second) deliver_(std::move(result));
      held_.erase(held);
    }
  }
  // Room is given back here and not in take(): with maxQueued_ 4, one part waiting and three being
  // decoded keep the reader waiting.
  --unfinished_;
  changed_.notify_all();
}

void PartQueue::fail(std::exception_ptr failure) {
  std::lock_guard guard(lock_);
  if (!failure_) failure_ = std::move(failure);
  changed_.notify_all();
}

std::exception_ptr PartQueue::failure() {
  std::lock_guard guard(lock_);
  return failure_;
}

void PartQueue::stop() {
  std::lock_guard guard(lock_);
  stopped_ = true;
  // Parts are taken in order, so every part dropped here comes after every part taken: none
  // of them stands between a decoded part and its release.
  unfinished_ -= waiting_.size();
  waiting_.clear();
  changed_.notify_all();
}

bool PartQueue::stopped() {
  std::lock_guard guard(lock_);
  return stopped_;
}

}  // namespace qz::platform
