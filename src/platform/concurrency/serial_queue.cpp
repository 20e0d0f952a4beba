/*
 * Runs submitted work one item at a time on a detached thread of its own, which shares the stream
 * of work with the queue object.
 */
#include "platform/concurrency/serial_queue.h"

#include <thread>
#include <utility>

#include "platform/concurrency/stream.h"
#include "platform/concurrency/thread_name.h"

namespace qz::platform {

struct SerialQueue::State {
  Stream<std::function<void()>> work;
};

SerialQueue::SerialQueue(std::string label) : state_(std::make_shared<State>()) {
  // The thread holds its own reference to the state, so the stream outlives the queue object. An
  // exception that leaves a work item ends the process.
  std::thread([state = state_, label = std::move(label)] {
    nameThisThread(label);
    while (auto item = state->work.next()) (*item)();
  }).detach();
}

// Does not wait: an item that is running may finish after the queue is gone.
SerialQueue::~SerialQueue() { state_->work.close(); }

void SerialQueue::submit(std::function<void()> work) { state_->work.send(std::move(work)); }

}  // namespace qz::platform
