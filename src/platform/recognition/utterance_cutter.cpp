#include "platform/recognition/utterance_cutter.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/recognition/noise_floor_classifier.h"

namespace qz::platform {
namespace {

std::int64_t frames(std::int64_t samples) {
  return (samples + speechFrameSamples / 2) / speechFrameSamples;
}

}  // namespace

UtteranceCutter::UtteranceCutter(const UtteranceSettings& settings, OnUtterance onUtterance)
    : UtteranceCutter(settings, std::make_unique<NoiseFloorClassifier>(), DetectorSettings{},
                      std::move(onUtterance)) {}

UtteranceCutter::UtteranceCutter(const UtteranceSettings& settings,
                                 std::unique_ptr<FrameClassifier> classifier,
                                 const DetectorSettings& detector, OnUtterance onUtterance)
    : detector_(std::move(classifier), detector),
      onUtterance_(std::move(onUtterance)),
      onFrame_([this](const SpeechFrame& frame) { take(frame); }),
      pause_(frames(settings.pause)),
      longest_(frames(settings.longest)),
      quietest_(frames(settings.quietest)),
      padding_(frames(settings.padding)),
      shortestSpeech_(frames(settings.shortestSpeech)),
      lookahead_(static_cast<std::int64_t>(detector.opensWindow)) {
  constexpr std::int64_t second = speechSampleRate / speechFrameSamples;
  if (pause_ < 1 || padding_ < 0 || padding_ > pause_ || longest_ < second ||
      longest_ > 3600 * second || quietest_ < 1 || quietest_ > longest_ / 3 ||
      shortestSpeech_ < 1 || 2 * padding_ + shortestSpeech_ > longest_ || !onUtterance_)
    throw std::invalid_argument("utterance settings out of range");
  energies_.assign(static_cast<std::size_t>(longest_), 0);
  speech_.assign(static_cast<std::size_t>(longest_), 0);
}

void UtteranceCutter::hear(std::span<const float> samples) {
  if (finished_) throw std::logic_error("a finished utterance cutter hears no more");
  detector_.hear(samples, onFrame_);
}

void UtteranceCutter::finish() {
  if (finished_) return;
  detector_.finish(onFrame_);
  finished_ = true;
  if (open_) close(std::min(lastSpeech_ + 1 + padding_, detector_.framesDecided()), false);
}

std::optional<SampleRange> UtteranceCutter::open() const {
  if (!open_ || speechFrames_ < shortestSpeech_) return std::nullopt;
  const std::int64_t end = std::min(lastSpeech_ + 1 + padding_, detector_.framesDecided());
  return SampleRange{begin_ * speechFrameSamples,
                     std::min(end * speechFrameSamples, detector_.samplesHeard())};
}

std::int64_t UtteranceCutter::pausedFor() const {
  if (!open_) return 0;
  return (detector_.framesDecided() - lastSpeech_ - 1) * speechFrameSamples;
}

std::int64_t UtteranceCutter::keepFrom() const {
  if (open_) return begin_ * speechFrameSamples;
  // Speech that opens at the next frame decided, or later, begins where the silence before it
  // ended when that was recent enough (take()).
  const std::int64_t next = detector_.framesDecided();
  const std::int64_t onset = next - lastSilent_ <= riseFrames ? lastSilent_ + 1 : next;
  return std::max(lastEnd_, onset - padding_) * speechFrameSamples;
}

std::int64_t UtteranceCutter::nextEndAtLeast() const {
  if (open_) return (lastSpeech_ + 1) * speechFrameSamples;
  return (detector_.framesDecided() + 1) * speechFrameSamples;
}

void UtteranceCutter::take(const SpeechFrame& frame) {
  const std::int64_t f = frame.index;
  const auto slot = static_cast<std::size_t>(f % longest_);
  energies_[slot] = frame.energy;
  speech_[slot] = frame.speech ? 1 : 0;
  if (frame.silent) lastSilent_ = f;
  if (!open_) {
    if (!frame.speech) return;
    open_ = true;
    const std::int64_t onset = f - lastSilent_ <= riseFrames ? lastSilent_ + 1 : f;
    begin_ = std::max(onset - padding_, lastEnd_);
    lastSpeech_ = f;
    speechFrames_ = 1;
    return;
  }
  if (frame.speech) {
    lastSpeech_ = f;
    ++speechFrames_;
  } else if (f - lastSpeech_ >= pause_) {
    close(lastSpeech_ + 1 + padding_, false);
    return;
  }
  if (f + 1 - begin_ >= longest_) cutAtQuietest(f);
}

void UtteranceCutter::close(std::int64_t end, bool cut) {
  open_ = false;
  if (speechFrames_ < shortestSpeech_) return;
  lastEnd_ = end;
  onUtterance_({.audio = {begin_ * speechFrameSamples,
                          std::min(end * speechFrameSamples, detector_.samplesHeard())},
                .cut = cut});
}

void UtteranceCutter::cutAtQuietest(std::int64_t newest) {
  // The stretch of `quietest_` frames with the least energy in the last third, and in it its
  // quietest frame, where the next utterance begins: a pause between words where there is one.
  const std::int64_t from = newest + 1 - longest_ / 3;
  const auto energy = [this](std::int64_t f) {
    return energies_[static_cast<std::size_t>(f % longest_)];
  };
  double least = 0;
  std::int64_t stretch = -1;
  for (std::int64_t start = from; start + quietest_ <= newest + 1; ++start) {
    double sum = 0;
    for (std::int64_t f = start; f < start + quietest_; ++f) sum += energy(f);
    if (stretch < 0 || sum < least) {
      least = sum;
      stretch = start;
    }
  }
  std::int64_t cut = stretch;
  for (std::int64_t f = stretch + 1; f < stretch + quietest_; ++f)
    if (energy(f) < energy(cut)) cut = f;

  if (lastSpeech_ < cut) {
    // The quiet lies in the pause after the last speech: the utterance ends there, as at a
    // pause.
    close(std::min(cut, lastSpeech_ + 1 + padding_), true);
    return;
  }
  const std::int64_t after = speechFramesIn(cut, newest + 1);
  speechFrames_ -= after;
  close(cut, true);
  open_ = true;
  begin_ = cut;
  speechFrames_ = after;
}

std::int64_t UtteranceCutter::speechFramesIn(std::int64_t from, std::int64_t to) const {
  std::int64_t count = 0;
  for (std::int64_t f = from; f < to; ++f) count += speech_[static_cast<std::size_t>(f % longest_)];
  return count;
}

}  // namespace qz::platform
