#pragma once
// Speaker adaptation of a live decoder, as the run goes.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/concurrency/mutex.h"
#include "base/log.h"
#include "platform/handles/pocketsphinx.h"
#include "platform/model_store/model_store.h"
#include "platform/pocketsphinx/decoding.h"
#include "platform/sphinxtrain/speaker_transform.h"

namespace qz::platform {

// Keeps the audio of the utterances that a live decoder heard words in (the latest 10
// minutes of them). Once they hold `leastFrames` of speech, and again after `refreshFrames`
// more or half as much again as they hold, it estimates a transform to the speaker from them
// on a thread of its own ("qz.speech.adapt"), checked on the speech since the last estimate:
// a transform that makes that speech less likely (another speaker took over) is dropped, and
// the speech before it no longer counts. heard, aligned and take are called by the decoder's
// thread only; the destructor stops an estimate under way (its tools are killed) and waits
// for its thread.
class LiveAdaptation {
 public:
  // `transforms` and `log` must outlive this; `dictionary` is the decoder's.
  LiveAdaptation(const SpeakerTransforms& transforms, ModelPaths model,
                 std::filesystem::path dictionary, Log& log, std::int64_t leastFrames,
                 std::int64_t refreshFrames);
  ~LiveAdaptation();
  LiveAdaptation(const LiveAdaptation&) = delete;
  LiveAdaptation& operator=(const LiveAdaptation&) = delete;

  // The audio fed to the decoder, in order.
  void heard(const std::int16_t* samples, std::size_t count);
  // An utterance that the decoder searched ended: its audio is kept when it has words, and
  // an estimate starts when there is enough new speech and none is under way.
  void aligned(const Decoding::Alignment& alignment);
  // A transform estimated since the last call, for the decoder to adapt to; null when none.
  TransformPtr take();

 private:
  struct Utterance {
    std::uint64_t serial;  // 0, 1, 2... in the order kept
    std::vector<std::int16_t> samples;
    std::string words;
    std::int32_t frames;
  };
  void startEstimate();
  // Lets the oldest utterance kept go.
  void drop();

  const SpeakerTransforms& transforms_;
  ModelPaths model_;
  std::filesystem::path dictionary_;
  Log& log_;
  std::int64_t leastFrames_;
  std::int64_t refreshFrames_;

  // The decoder thread's: the audio since the end of the last utterance (at most a minute:
  // a longer utterance is not kept), the sample number of its first, and the utterances kept.
  std::deque<std::int16_t> recent_;
  std::int64_t recentStart_ = 0;
  // Shared with the estimate's thread, which reads them while they are kept or after.
  std::deque<std::shared_ptr<const Utterance>> kept_;
  std::int64_t keptSamples_ = 0;
  std::int64_t keptFrames_ = 0;
  std::uint64_t nextSerial_ = 0;
  std::int64_t newFrames_ = 0;       // speech kept since the last estimate started
  std::uint64_t newFromSerial_ = 0;  // ... in the utterances from this one on
  // The estimate under way was checked on the utterances from this one on: those that a
  // refused transform leaves counting (none for a first estimate).
  std::uint64_t checkedFromSerial_ = 0;
  bool estimated_ = false;  // an estimate was made since the speech restarted
  bool running_ = false;    // an estimate is under way
  bool failed_ = false;     // the tools failed: no more estimates in this run

  // From the estimate's thread to the decoder's.
  struct Outcome {
    TransformPtr transform;
    bool refused = false;  // the check found the speech less likely under it
  };
  Mutex lock_;
  std::optional<Outcome> done_ QZ_GUARDED_BY(lock_);
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

}  // namespace qz::platform
