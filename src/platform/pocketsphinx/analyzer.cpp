#include "platform/pocketsphinx/analyzer.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <set>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/concurrency/thread_name.h"

namespace qz::platform {
namespace {

// Samples per decoder call when reading a file: 128 ms, as PocketSphinx's own tools read.
constexpr std::size_t fileBlockSamples = 2048;

class RecognizerError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads from `file` until `out` holds at least `wanted` samples or the audio ends; false
// when it ended.
bool readUpTo(AudioFile& file, std::vector<std::int16_t>& out, std::size_t wanted) {
  std::array<std::int16_t, fileBlockSamples> block;
  while (out.size() < wanted) {
    const std::size_t count = file.read(pocketSphinxFormat, block);
    if (count == 0) return false;
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count));
  }
  return true;
}

void feedAll(Decoding& decoding, const std::vector<std::int16_t>& samples) {
  for (std::size_t at = 0; at < samples.size(); at += fileBlockSamples)
    decoding.feed(samples.data() + at, std::min(fileBlockSamples, samples.size() - at));
}

// A stretch of a file for one decoder. `leadIn` is the audio just before it: the decoder
// starts over having heard it, so that its running normalisation is near where one
// decoder's would be when the part begins, and the part's words do not depend on which
// decoder decoded what before.
struct Part {
  std::size_t index = 0;
  std::vector<std::int16_t> samples;
  std::vector<std::int16_t> leadIn;
};

// The parts of a file on their way to the decoders, and their results on the way out in the
// order of the audio. Thread-safe.
class PartQueue {
 public:
  PartQueue(Decoding::Deliver deliver, std::size_t maxQueued)
      : deliver_(std::move(deliver)), maxQueued_(maxQueued) {}

  // The reader, before it reads a part: waits while maxQueued parts are waiting or being
  // decoded. False once the decoding has failed.
  bool waitForRoom() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return failure_ || unfinished_ < maxQueued_; });
    return !failure_;
  }
  // The reader: the next part in the order of the audio.
  void push(Part part) {
    std::lock_guard guard(lock_);
    part.index = next_++;
    waiting_.push_back(std::move(part));
    ++unfinished_;
    changed_.notify_all();
  }
  // No more parts come.
  void close() {
    std::lock_guard guard(lock_);
    closed_ = true;
    changed_.notify_all();
  }

  // A decoder: the next part, or nothing once all are taken.
  std::optional<Part> take() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return failure_ || closed_ || !waiting_.empty(); });
    if (failure_ || waiting_.empty()) return std::nullopt;
    auto part = std::move(waiting_.front());
    waiting_.pop_front();
    return part;
  }
  // A result of part `index`: delivered now if the part is the earliest unfinished one;
  // otherwise a final is held until then and an interim result dropped.
  void deliver(std::size_t index, TranscriptionResult result) {
    std::lock_guard guard(lock_);
    if (index == head_) {
      deliver_(std::move(result));
    } else if (result.isFinal) {
      held_[index].push_back(std::move(result));
    }
  }
  // Part `index` is decoded: release what later parts held, in order.
  void finish(std::size_t index) {
    std::lock_guard guard(lock_);
    finished_.insert(index);
    while (finished_.contains(head_)) {
      finished_.erase(head_);
      ++head_;
      if (const auto held = held_.find(head_); held != held_.end()) {
        for (auto& result : held->second) deliver_(std::move(result));
        held_.erase(held);
      }
    }
    --unfinished_;
    changed_.notify_all();
  }
  // A decoder failed: everyone stops; the first failure is kept.
  void fail(std::exception_ptr failure) {
    std::lock_guard guard(lock_);
    if (!failure_) failure_ = std::move(failure);
    changed_.notify_all();
  }
  std::exception_ptr failure() {
    std::lock_guard guard(lock_);
    return failure_;
  }

 private:
  Decoding::Deliver deliver_;
  const std::size_t maxQueued_;
  std::mutex lock_;  // guards everything below
  std::condition_variable changed_;
  std::deque<Part> waiting_;
  std::size_t next_ = 0;
  std::size_t unfinished_ = 0;
  bool closed_ = false;
  std::size_t head_ = 0;
  std::set<std::size_t> finished_;  // decoded, not yet the earliest unfinished
  std::map<std::size_t, std::vector<TranscriptionResult>> held_;
  std::exception_ptr failure_;
};

}  // namespace

PocketSphinxAnalyzer::PocketSphinxAnalyzer(std::shared_ptr<PocketSphinxTranscriber> transcriber,
                                           std::optional<ModelPaths> model,
                                           std::shared_ptr<Decoders> decoders,
                                           unsigned fileDecoders, PartPlan plan, Log* log)
    : transcriber_(std::move(transcriber)),
      model_(std::move(model)),
      decoders_(std::move(decoders)),
      fileDecoders_(std::max(fileDecoders, 1u)),
      plan_(plan),
      log_(log) {}

PocketSphinxAnalyzer::~PocketSphinxAnalyzer() { decoders_->retire(std::move(decoding_)); }

std::unique_ptr<Decoding> PocketSphinxAnalyzer::makeDecoding(Decoding::Deliver deliver) {
  if (!model_) throw RecognizerError("no model installed for the locale");
  const auto start = std::chrono::steady_clock::now();
  auto decoding =
      decoders_->make(*model_, transcriber_->options().volatileResults, std::move(deliver));
  if (log_ != nullptr) {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    log_->write("a decoder loaded the model in " + std::to_string(took.count()) +
                " s, dictionary " + decoding->dictionary().string());
  }
  return decoding;
}

Decoding& PocketSphinxAnalyzer::load() {
  decoding_ = makeDecoding([this](TranscriptionResult r) { deliver(std::move(r)); });
  return *decoding_;
}

void PocketSphinxAnalyzer::deliver(TranscriptionResult result) {
  if (log_ != nullptr && !delivered_.exchange(true)) {
    const std::chrono::duration<double> after = std::chrono::steady_clock::now() - created_;
    log_->write("first result " + std::to_string(after.count()) + " s after the analyzer was made");
  }
  transcriber_->deliver(std::move(result));
}

std::optional<MediaTime> PocketSphinxAnalyzer::endTime() const {
  if (samples_ == 0) return std::nullopt;
  return MediaTime{samples_, recognizerSampleRate};
}

std::optional<MediaTime> PocketSphinxAnalyzer::analyzeSequence(AudioFile& file) {
  if (!model_) throw RecognizerError("no model installed for the locale");
  std::vector<std::int16_t> start;
  const bool more = fileDecoders_ > 1 && readUpTo(file, start, plan_.minimumFile);
  if (more && !cancelled_) {
    decodeInParts(file, std::move(start));
    return endTime();
  }
  Decoding& decoding = load();
  samples_ += static_cast<std::int64_t>(start.size());
  feedAll(decoding, start);
  std::array<std::int16_t, fileBlockSamples> block;
  while (!cancelled_) {
    const std::size_t count = file.read(pocketSphinxFormat, block);
    if (count == 0) break;
    samples_ += static_cast<std::int64_t>(count);
    decoding.feed(block.data(), count);
  }
  return endTime();
}

void PocketSphinxAnalyzer::decodeInParts(AudioFile& file, std::vector<std::int16_t> pending) {
  // No more parts are read ahead than there are decoders: memory stays bounded however long
  // the file is, and a file that ends early (an interrupt) leaves little to finish.
  PartQueue parts([this](TranscriptionResult r) { deliver(std::move(r)); }, fileDecoders_);
  std::vector<std::jthread> decoders;
  for (unsigned n = 0; n < fileDecoders_; ++n) {
    decoders.emplace_back([&] {
      nameThisThread("qz.speech.decode");
      try {
        std::optional<std::size_t> current;
        auto decoding = makeDecoding(
            [&](TranscriptionResult result) { parts.deliver(*current, std::move(result)); });
        while (auto part = parts.take()) {
          if (part->index > 0) decoding->startOver(part->leadIn);
          current = part->index;
          feedAll(*decoding, part->samples);
          decoding->endUtterance();  // a part ends at a pause: so does its last utterance
          parts.finish(*current);
        }
        decoders_->retire(std::move(decoding));
      } catch (...) {
        parts.fail(std::current_exception());
      }
    });
  }

  // Enough is read ahead to see the end of the file coming while there is still a part for
  // every decoder in it (up to four: many cores must not mean minutes read before the
  // first part starts), so that the last parts can be shared evenly.
  const std::size_t readAhead = (plan_.part + plan_.search) * std::min(fileDecoders_, 4u);
  std::vector<std::int16_t> leadIn;  // the end of the part before
  bool more = true;
  try {
    while (!cancelled_ && parts.waitForRoom()) {
      if (more) more = readUpTo(file, pending, readAhead);
      const std::size_t cut = nextCut(pending, !more, fileDecoders_, plan_);
      samples_ += static_cast<std::int64_t>(cut);
      Part part;
      part.samples.assign(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(cut));
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(cut));
      if (part.samples.empty()) break;
      part.leadIn = std::move(leadIn);
      const std::size_t lead = std::min(part.samples.size(), plan_.leadIn);
      leadIn.assign(part.samples.end() - static_cast<std::ptrdiff_t>(lead), part.samples.end());
      parts.push(std::move(part));
    }
  } catch (...) {
    parts.fail(std::current_exception());  // a file that cannot be read: the decoders stop too
  }
  parts.close();
  decoders.clear();  // joins
  if (const auto failure = parts.failure()) std::rethrow_exception(failure);
}

std::optional<MediaTime> PocketSphinxAnalyzer::analyzeSequence(AnalyzerInputStream& inputs,
                                                               std::stop_token stop) {
  Decoding& decoding = load();
  while (auto input = inputs.next(stop)) {
    if (cancelled_) break;
    const auto samples = input->buffer->int16Data();
    const std::size_t count =
        std::min<std::size_t>(samples.size(), input->buffer->frameLength());  // mono
    if (count == 0) continue;
    samples_ += static_cast<std::int64_t>(count);
    decoding.feed(samples.data(), count);
  }
  return endTime();
}

void PocketSphinxAnalyzer::finalizeAndFinish(MediaTime) {
  // Every sample read has been decoded already, so finalising is ending the last utterance
  // (the parts of a file shared among decoders were each ended already).
  if (decoding_) decoding_->endUtterance();
  transcriber_->endResults();
}

void PocketSphinxAnalyzer::cancelAndFinishNow() {
  cancelled_ = true;
  transcriber_->endResults();
}

}  // namespace qz::platform
