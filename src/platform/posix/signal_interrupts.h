#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "output/output.h"
#include "platform/interrupts.h"

namespace qz::platform {

// SIGINT and SIGTERM, taken by a thread of their own ("qz.speech.signal") from a signalfd,
// so that no handler runs inside another thread's work. The first one calls the interrupt
// handler; the second ends the process at once with status 128 + the signal's number and no
// further line, unless the process's last event was written already (then its own end,
// which follows at once, keeps its status).
//
// Construct it in main before any other thread starts: it blocks both signals in the calling
// thread, and the threads started afterwards inherit that. `output` must live until the
// process ends.
class SignalInterrupts : public Interrupts {
 public:
  explicit SignalInterrupts(std::shared_ptr<Output> output);
  ~SignalInterrupts() override;
  SignalInterrupts(const SignalInterrupts&) = delete;
  SignalInterrupts& operator=(const SignalInterrupts&) = delete;

  void onInterrupt(std::function<void()> handler) override;

 private:
  void watch();

  std::shared_ptr<Output> output_;
  int signals_ = -1;  // the signalfd; owned
  int wake_ = -1;     // an eventfd that ends the watch; owned
  std::mutex lock_;   // guards handler_ and interrupted_
  std::function<void()> handler_;
  bool interrupted_ = false;
  std::jthread thread_;
};

}  // namespace qz::platform
