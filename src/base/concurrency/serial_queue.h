#pragma once
// A serial work queue: one named worker thread runs submitted work items one after the
// other, in submission order.
//
// submit() never blocks on the work and may be called from any thread. The worker is
// detached: only drain() waits for it, items still queued when the process exits are simply
// not run, and destroying the queue lets the worker finish what was submitted and then end.
#include <functional>
#include <memory>
#include <string>

namespace qz {

class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void submit(std::function<void()> work);
  // Waits until the work submitted before the call has run. Never call it from the work.
  void drain();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qz
