#pragma once
// The hand-over of captured samples from the sound server's callback to the tap thread.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/concurrency/mutex.h"

namespace qz::platform {

// A ring of sample buffers, made when capture starts and used over and over: the server's
// callback copies what arrives into the next free buffer, which allocates nothing while the
// tap thread keeps up; the tap thread takes the buffers in order and frees each once it has
// gathered its samples. When every buffer waits for the tap thread, the ring grows rather
// than drop audio. One producer and one consumer; every call is thread-safe.
class CaptureRing {
 public:
  // `buffers` buffers with room for `samples` samples each.
  CaptureRing(std::size_t buffers, std::size_t samples);

  // The producer: a copy of `samples` goes into the next free buffer. False once closed.
  bool put(std::span<const float> samples);
  // Any thread: a marker after everything put so far, which take() returns in its turn.
  // Only one is pending at a time: a second one before the first was taken moves it.
  void mark();
  // No more is put; take() gives what is left, then the end.
  void close();

  // What take() gives: the samples of the oldest buffer not yet taken (valid until release()),
  // or the marker.
  struct Item {
    std::span<const float> samples;
    bool marker = false;
  };
  // The consumer: waits for the oldest buffer or the marker; std::nullopt once the ring is
  // closed and everything was taken.
  std::optional<Item> take();
  // The consumer: the buffer that take() gave last is free again.
  void release();

  // How many buffers the ring holds now.
  std::size_t size();

 private:
  Mutex lock_;
  std::condition_variable_any changed_;
  std::vector<std::vector<float>> buffers_ QZ_GUARDED_BY(lock_);
  std::size_t samples_;                           // the room each new buffer is made with
  std::size_t oldest_ QZ_GUARDED_BY(lock_) = 0;   // the oldest buffer not yet freed
  std::size_t filled_ QZ_GUARDED_BY(lock_) = 0;   // buffers put and not yet freed
  std::size_t taken_ QZ_GUARDED_BY(lock_) = 0;    // ... of which given by take()
  std::uint64_t puts_ QZ_GUARDED_BY(lock_) = 0;   // buffers put since the start
  std::uint64_t takes_ QZ_GUARDED_BY(lock_) = 0;  // buffers given by take() since the start
  std::optional<std::uint64_t> markedAt_ QZ_GUARDED_BY(lock_);  // puts_ at mark()
  bool closed_ QZ_GUARDED_BY(lock_) = false;
};

}  // namespace qz::platform
