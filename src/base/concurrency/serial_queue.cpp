#include "base/concurrency/serial_queue.h"

#include <thread>
#include <utility>

#include "base/concurrency/stream.h"
#include "base/concurrency/thread_name.h"

namespace qz {

struct SerialQueue::State {
  Stream<std::function<void()>> work;
};

SerialQueue::SerialQueue(std::string label) : state_(std::make_shared<State>()) {
  std::thread([state = state_, label = std::move(label)] {
    nameThisThread(label);
    while (auto item = state->work.next()) (*item)();
  }).detach();
}

SerialQueue::~SerialQueue() { state_->work.close(); }

void SerialQueue::submit(std::function<void()> work) { state_->work.send(std::move(work)); }

}  // namespace qz
