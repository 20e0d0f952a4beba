#include "platform/pocketsphinx/analyzer.h"

#include <array>
#include <exception>
#include <stdexcept>
#include <thread>

#include "base/concurrency/thread_name.h"
#include "platform/pocketsphinx/part_queue.h"
#include "platform/posix/memory.h"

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

// Feeds `samples` a block at a time, until they end or `endEarly` is set.
void feedAll(Decoding& decoding, const std::vector<std::int16_t>& samples,
             const std::atomic<bool>& endEarly) {
  for (std::size_t at = 0; at < samples.size() && !endEarly; at += fileBlockSamples)
    decoding.feed(samples.data() + at, std::min(fileBlockSamples, samples.size() - at));
}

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
  if (more && !cancelled_ && !endedEarly_) {
    decodeInParts(file, std::move(start));
    return endTime();
  }
  Decoding& decoding = load();
  samples_ += static_cast<std::int64_t>(start.size());
  feedAll(decoding, start, endedEarly_);
  std::array<std::int16_t, fileBlockSamples> block;
  while (!cancelled_ && !endedEarly_) {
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
  // The part that each decoder is decoding, written and read by that decoder's thread only.
  std::vector<std::size_t> current(fileDecoders_, 0);
  const auto makeDecoder = [&](std::size_t n) {
    return makeDecoding(
        [&parts, &current, n](TranscriptionResult r) { parts.deliver(current[n], std::move(r)); });
  };
  const auto decodeParts = [&](std::size_t n, std::unique_ptr<Decoding> decoding) {
    nameThisThread("qz.speech.decode");
    try {
      if (!decoding) decoding = makeDecoder(n);
      while (auto part = parts.take()) {
        if (endedEarly_) {
          parts.stop();  // taken just before the end: never begun, like those still waiting
        } else {
          if (part->index > 0) decoding->startOver(part->leadIn);
          current[n] = part->index;
          feedAll(*decoding, part->samples, endedEarly_);
          decoding->endUtterance();  // a part ends at a pause: so does its last utterance
        }
        parts.finish(part->index);
      }
      decoders_->retire(std::move(decoding));
    } catch (...) {
      parts.fail(std::current_exception());
    }
  };

  // The first decoder is made here, alone: it loads and checks the model, so that a damaged
  // one fails once, on this thread, rather than in several decoders at once; and the memory
  // that it took tells how many more there is room for.
  const auto before = residentMemory();
  auto first = makeDecoder(0);
  const auto after = residentMemory();
  const std::uint64_t footprint = before && after && *after > *before ? *after - *before : 0;
  const unsigned most = decodersThatFit(fileDecoders_, availableMemory(), footprint);
  if (log_ != nullptr)
    log_->write("up to " + std::to_string(most) + " decoders share the file, each about " +
                std::to_string(footprint >> 20) + " MiB");
  // A decoder more is started with each part read, up to `most`: a file never has more
  // decoders than parts.
  std::vector<std::jthread> decoders;
  decoders.emplace_back(decodeParts, 0, std::move(first));

  // Enough is read ahead to see the end of the file coming while there is still a part for
  // every decoder in it (up to four: many cores must not mean minutes read before the
  // first part starts), so that the last parts can be shared evenly.
  const std::size_t readAhead = (plan_.part + plan_.search) * std::min(fileDecoders_, 4u);
  std::vector<std::int16_t> leadIn;  // the end of the part before
  std::size_t pushed = 0;
  bool more = true;
  try {
    while (!cancelled_ && !endedEarly_ && parts.waitForRoom()) {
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
      if (decoders.size() < std::min<std::size_t>(++pushed, most))
        decoders.emplace_back(decodeParts, decoders.size(), nullptr);
    }
  } catch (...) {
    parts.fail(std::current_exception());  // a file that cannot be read: the decoders stop too
  }
  if (endedEarly_) parts.stop();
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

void PocketSphinxAnalyzer::endFileEarly() { endedEarly_ = true; }

}  // namespace qz::platform
