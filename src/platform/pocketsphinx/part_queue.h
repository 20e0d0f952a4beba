#pragma once
// The parts of a file on their way to several decoders, and their results on the way out in
// the order of the audio.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/speech.h"

namespace qz::platform {

// A stretch of a file for one decoder. `leadIn` is the audio just before it: the decoder
// starts over having heard it, so that its running normalisation is near where one
// decoder's would be when the part begins, and the part's words do not depend on which
// decoder decoded what before.
struct Part {
  std::size_t index = 0;  // set by push(): 0, 1, 2... in the order of the audio
  std::vector<std::int16_t> samples;
  std::vector<std::int16_t> leadIn;
};

// One reader pushes parts; decoders take them, in order, and hand in their results. A part's
// results reach `deliver` while it is the earliest unfinished part: until then its finals are
// held and its interim results dropped, and when it becomes the earliest, the finals that it
// held go first. Every call is thread-safe; `deliver` is called under the queue's lock, one
// result at a time, so it must not call back into the queue.
class PartQueue {
 public:
  using Deliver = std::function<void(TranscriptionResult)>;

  // At most `maxQueued` parts wait or are being decoded at once.
  PartQueue(Deliver deliver, std::size_t maxQueued);

  // The reader, before it reads a part: waits while maxQueued parts are waiting or being
  // decoded. False once the decoding has failed or was stopped: read no more.
  bool waitForRoom();
  // The reader: the next part in the order of the audio; its index becomes the number of
  // parts pushed before it. Dropped when the decoding was stopped.
  void push(Part part);
  // The reader: no more parts come.
  void close();

  // A decoder: the next part, or std::nullopt once none is left, the decoding failed or was
  // stopped.
  std::optional<Part> take();
  // A result of part `index`, a part that was taken.
  void deliver(std::size_t index, TranscriptionResult result);
  // Part `index` is decoded: the finals that later, finished parts held are released in
  // order, up to the next part that is still unfinished.
  void finish(std::size_t index);

  // A decoder failed: everyone stops; the first failure is kept.
  void fail(std::exception_ptr failure);
  std::exception_ptr failure();

  // Ends the decoding early: parts waiting are dropped and never taken, the reader reads no
  // more; parts being decoded are finished by their decoders as usual.
  void stop();
  bool stopped();

 private:
  Deliver deliver_;
  const std::size_t maxQueued_;
  std::mutex lock_;  // guards everything below
  std::condition_variable changed_;
  std::deque<Part> waiting_;
  std::size_t next_ = 0;
  std::size_t unfinished_ = 0;  // pushed and not finished (dropped ones count as finished)
  bool closed_ = false;
  bool stopped_ = false;
  std::size_t head_ = 0;            // the earliest unfinished part
  std::set<std::size_t> finished_;  // decoded, not yet the earliest unfinished
  std::map<std::size_t, std::vector<TranscriptionResult>> held_;
  std::exception_ptr failure_;
};

}  // namespace qz::platform
