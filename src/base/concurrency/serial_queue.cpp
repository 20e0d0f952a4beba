/*
 * Hands each submitted function to one detached worker through a Stream that queue and worker
 * share. The shared State lets the worker outlive the queue object; closing the stream ends its
 * loop once the remaining items have run.
 */
#include "base/concurrency/serial_queue.h"

#include <future>
#include <memory>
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

// Queues a marker behind the earlier work and waits for it to run. A closed stream refuses the
// marker, so there is no wait for a promise nobody would fulfil.
void SerialQueue::drain() {
  auto ran = std::make_shared<std::promise<void>>();
  auto future = ran->get_future();
  if (state_->work.send([ran] { ran->set_value(); })) future.wait();
}

}  // namespace qz
