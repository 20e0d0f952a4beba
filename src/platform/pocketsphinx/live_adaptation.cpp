#include "platform/pocketsphinx/live_adaptation.h"

#include <algorithm>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "base/concurrency/thread_name.h"
#include "platform/pocketsphinx/sample_rate.h"

namespace qz::platform {
namespace {

// The audio kept for the transform: the latest 10 minutes of speech (19 MB), as for a file.
constexpr std::int64_t maxKeptSamples = std::int64_t{600} * recognizerSampleRate;
// The audio of the utterance under way: an utterance longer than a minute is not kept.
constexpr std::size_t maxRecentSamples = std::size_t{60} * recognizerSampleRate;

}  // namespace

LiveAdaptation::LiveAdaptation(const SpeakerTransforms& transforms, ModelPaths model,
                               std::filesystem::path dictionary, Log& log, std::int64_t leastFrames,
                               std::int64_t refreshFrames)
    : transforms_(transforms),
      model_(std::move(model)),
      dictionary_(std::move(dictionary)),
      log_(log),
      leastFrames_(leastFrames),
      refreshFrames_(refreshFrames) {}

LiveAdaptation::~LiveAdaptation() {
  stop_ = true;
  if (worker_.joinable()) worker_.join();
}

void LiveAdaptation::heard(const std::int16_t* samples, std::size_t count) {
  recent_.insert(recent_.end(), samples, samples + count);
  if (recent_.size() > maxRecentSamples) {
    const std::size_t dropped = recent_.size() - maxRecentSamples;
    recent_.erase(recent_.begin(), recent_.begin() + static_cast<std::ptrdiff_t>(dropped));
    recentStart_ += static_cast<std::int64_t>(dropped);
  }
}

void LiveAdaptation::aligned(const Decoding::Alignment& alignment) {
  const std::int64_t recentEnd = recentStart_ + static_cast<std::int64_t>(recent_.size());
  if (!alignment.words.empty() && alignment.firstSample >= recentStart_ &&
      alignment.endSample > alignment.firstSample && alignment.endSample <= recentEnd) {
    const auto first = recent_.begin() + (alignment.firstSample - recentStart_);
    const auto end = recent_.begin() + (alignment.endSample - recentStart_);
    kept_.push_back(std::make_shared<const Utterance>(Utterance{
        nextSerial_++, std::vector<std::int16_t>(first, end), alignment.words, alignment.frames}));
    keptSamples_ += alignment.endSample - alignment.firstSample;
    keptFrames_ += alignment.frames;
    newFrames_ += alignment.frames;
    while (keptSamples_ > maxKeptSamples && kept_.size() > 1) drop();
  }
  // What follows the utterance is the next one's.
  const std::int64_t consumed = std::clamp(alignment.endSample, recentStart_, recentEnd);
  recent_.erase(recent_.begin(), recent_.begin() + (consumed - recentStart_));
  recentStart_ = consumed;

  // Refreshed as the speech grows by half, so that the estimates of a long run cost about
  // as much as one of all its speech.
  const std::int64_t wanted = estimated_ ? std::max(refreshFrames_, keptFrames_ / 2) : leastFrames_;
  if (!running_ && !failed_ && newFrames_ >= wanted) startEstimate();
}

void LiveAdaptation::drop() {
  keptSamples_ -= static_cast<std::int64_t>(kept_.front()->samples.size());
  keptFrames_ -= kept_.front()->frames;
  kept_.pop_front();
}

void LiveAdaptation::startEstimate() {
  if (worker_.joinable()) worker_.join();  // its outcome was taken: it has ended
  std::vector<std::shared_ptr<const Utterance>> utterances(kept_.begin(), kept_.end());
  // The first estimate is checked on all its speech; a later one on the speech since.
  checkedFromSerial_ = estimated_ ? newFromSerial_ : nextSerial_;
  newFromSerial_ = nextSerial_;
  newFrames_ = 0;
  const std::uint64_t checkedFrom = checkedFromSerial_;
  const bool checkApart = estimated_;
  try {
    worker_ = std::thread([this, utterances = std::move(utterances), checkedFrom, checkApart] {
      nameThisThread("qz.speech.adapt");
      Outcome outcome;
      try {
        std::vector<HeardUtterance> heard, checked;
        for (const auto& utterance : utterances) {
          heard.push_back({std::span<const std::int16_t>(utterance->samples), utterance->words});
          if (checkApart && utterance->serial >= checkedFrom) checked.push_back(heard.back());
        }
        auto estimate = transforms_.estimate(model_, dictionary_, heard, stop_, checked);
        outcome.refused = !estimate.transform && estimate.likelihoodAfter != 0 &&
                          estimate.likelihoodAfter <= estimate.likelihoodBefore;
        outcome.transform = std::move(estimate.transform);
      } catch (const std::exception& error) {
        // Out of memory: adapting stops, the run goes on.
        log_.write(std::string("no live speaker adaptation: ") + error.what());
      }
      MutexLock guard(lock_);
      done_ = std::move(outcome);
    });
    running_ = true;
  } catch (const std::system_error& error) {
    log_.write(std::string("no live speaker adaptation: no thread for it: ") + error.what());
    failed_ = true;
  }
}

TransformPtr LiveAdaptation::take() {
  std::optional<Outcome> outcome;
  {
    MutexLock guard(lock_);
    outcome.swap(done_);
  }
  if (!outcome) return nullptr;
  running_ = false;
  if (outcome->transform) {
    estimated_ = true;
    log_.write("the live decoder adapts to the speaker from its next utterance");
    return std::move(outcome->transform);
  }
  if (outcome->refused) {
    // Another voice: only the speech checked counts from now on, as a first estimate's (none,
    // when the first estimate itself was refused).
    while (!kept_.empty() && kept_.front()->serial < checkedFromSerial_) drop();
    estimated_ = false;
    newFrames_ = keptFrames_;
    log_.write("the speaker transform was dropped: the latest speech is another voice's");
    return nullptr;
  }
  failed_ = true;  // the log says why
  return nullptr;
}

}  // namespace qz::platform
