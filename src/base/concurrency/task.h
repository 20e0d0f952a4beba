#pragma once
// A concurrent task: a body that runs at once on a thread of its own and completes with a
// value or an exception.
//
// The thread is detached: nobody has to join it and the process may exit while it runs, so
// the body must keep alive (by value or shared_ptr) everything that it uses. A Task is a
// cheap, copyable handle; dropping every handle does not stop the body. cancel() is a
// request delivered through the std::stop_token handed to the body; the body ends at the
// next point that observes it. All member functions are thread-safe.
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/concurrency/thread_name.h"

namespace qz {

template <class T>
class Task {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  template <class Body>
  static Task start(std::string name, Body body) {
    auto state = std::make_shared<State>();
    std::thread([state, name = std::move(name), body = std::move(body)]() mutable {
      nameThisThread(name);
      std::optional<Stored> value;
      std::exception_ptr error;
      try {
        if constexpr (std::is_void_v<T>) {
          body(state->stop.get_token());
          value.emplace();
        } else {
          value.emplace(body(state->stop.get_token()));
        }
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard lock(state->mutex);
        state->value = std::move(value);
        state->error = error;
        state->done = true;
      }
      state->finished.notify_all();
    }).detach();
    return Task(std::move(state));
  }

  // Waits for completion; returns the body's value or rethrows its exception.
  T waitForValue() const {
    std::unique_lock lock(state_->mutex);
    state_->finished.wait(lock, [&] { return state_->done; });
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<T>) return *state_->value;
  }

  // Waits for completion, however the body ended.
  void wait() const {
    std::unique_lock lock(state_->mutex);
    state_->finished.wait(lock, [&] { return state_->done; });
  }

  void cancel() const { state_->stop.request_stop(); }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::optional<Stored> value;
    std::exception_ptr error;
    std::stop_source stop;
  };

  explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

}  // namespace qz
