#pragma once
// An unbounded first-in-first-out stream between threads.
//
// Any number of producers share one Stream (through a std::shared_ptr) and call send();
// exactly one consumer calls next(). Sending never blocks and never drops a value while the
// stream is open. close() ends the stream for every producer: later sends are discarded and
// report false. The consumer receives every value sent before the close, in order, then the
// end (std::nullopt). All member functions are thread-safe.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace qz {

template <class T>
class Stream {
 public:
  // Returns true when the value was taken, false when the stream was already closed.
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      values_.push_back(std::move(value));
    }
    ready_.notify_one();
    return true;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  // Blocks until a value is there, the stream has ended (closed and drained) or `stop` is
  // requested. The last two give std::nullopt.
  std::optional<T> next(std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, stop, [this] { return !values_.empty() || closed_; });
    if (values_.empty()) return std::nullopt;
    T value = std::move(values_.front());
    values_.pop_front();
    return value;
  }

  // As next(), but gives up at `deadline` too. `ended` tells the end of the stream (closed
  // and drained) from the deadline or `stop`.
  std::optional<T> nextUntil(std::chrono::steady_clock::time_point deadline, bool& ended,
                             std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    ready_.wait_until(lock, stop, deadline, [this] { return !values_.empty() || closed_; });
    ended = values_.empty() && closed_;
    if (values_.empty()) return std::nullopt;
    T value = std::move(values_.front());
    values_.pop_front();
    return value;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<T> values_;
  bool closed_ = false;
};

}  // namespace qz
