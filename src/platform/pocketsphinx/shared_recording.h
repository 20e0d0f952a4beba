#pragma once
// One recording, read once, heard by several decoders each at its own pace.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <vector>

#include "base/concurrency/mutex.h"

namespace qz::platform {

// The audio of a recording in the blocks that it was read in, and the utterances that its
// decoders claim. Every decoder hears every block, in order; a block is let go once every
// decoder has gone past it. The utterances are claimed in order, each by the first decoder
// that reaches it. Every call is thread-safe.
class SharedRecording {
 public:
  using Block = std::shared_ptr<const std::vector<std::int16_t>>;

  // `decoders` decoders hear it (0 to decoders - 1); the reader waits while `maxBlocksHeld`
  // blocks are held.
  SharedRecording(std::size_t decoders, std::size_t maxBlocksHeld);

  // The reader, before it reads a block: waits while maxBlocksHeld blocks are held. False once
  // the decoding was stopped or has failed: read no more.
  bool waitForRoom();
  // The reader: the next block.
  void add(std::vector<std::int16_t> block);
  // The reader: the recording ends here.
  void end();

  // Decoder `decoder`: block `index` (0, 1, 2... one after the other), once it is read; or
  // nullptr after the last one, or once the decoding was stopped or has failed. Asking for a
  // block lets every earlier one go, as far as this decoder is concerned.
  Block block(std::size_t decoder, std::size_t index);
  // Decoder `decoder` asks for no more blocks.
  void leave(std::size_t decoder);
  // Decoder: claims utterance `index`, which it has reached: true when no decoder has
  // reached it before, and the decoding was not stopped.
  bool claim(std::size_t index);

  // Ends the decoding early: every decoder is given no more blocks, no utterance is claimed.
  void stop();
  // Whether stop() was called.
  bool stopped();
  // A decoder or the reader failed: everyone stops; the first failure is kept.
  void fail(std::exception_ptr failure);
  std::exception_ptr failure();

 private:
  // Lets go of the blocks that every decoder has gone past.
  void letGo() QZ_REQUIRES(lock_);

  const std::size_t maxBlocksHeld_;
  Mutex lock_;
  std::condition_variable_any changed_;
  std::deque<Block> blocks_ QZ_GUARDED_BY(lock_);  // blocks first_, first_ + 1...
  std::size_t first_ QZ_GUARDED_BY(lock_) = 0;     // the index of blocks_.front()
  bool ended_ QZ_GUARDED_BY(lock_) = false;        // no block follows the last one in blocks_
  bool stopped_ QZ_GUARDED_BY(lock_) = false;
  std::exception_ptr failure_ QZ_GUARDED_BY(lock_);
  // Per decoder: the next block it will ask for.
  std::vector<std::size_t> next_ QZ_GUARDED_BY(lock_);
  // The first utterance that no decoder has claimed.
  std::size_t unclaimed_ QZ_GUARDED_BY(lock_) = 0;
};

}  // namespace qz::platform
