#pragma once
// The utterances of a stream of 16 kHz mono samples: its speech, padded, cut at pauses and, when
// an utterance grows too long, at its quietest point.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/recognition/frame_classifier.h"
#include "platform/recognition/speech_detector.h"

namespace qz::platform {

// Samples [begin, end) of a stream, counted from its first sample.
struct SampleRange {
  std::int64_t begin = 0;
  std::int64_t end = 0;
  std::int64_t size() const { return end - begin; }
  bool operator==(const SampleRange&) const = default;
};

struct Utterance {
  // Its speech with the padding before and after it: what a decoder should hear.
  SampleRange audio;
  // It reached the longest length and was cut at its quietest point: its words may go on in
  // the next utterance, which begins where it ends.
  bool cut = false;
  bool operator==(const Utterance&) const = default;
};

// Lengths in samples; each is taken in whole 10 ms frames.
struct UtteranceSettings {
  // So long without speech ends an utterance.
  std::int64_t pause = 0;
  // An utterance that reaches this length, padding included, is cut at the quietest stretch of
  // `quietest` samples in its last third.
  std::int64_t longest = 0;
  std::int64_t quietest = speechSampleRate / 10;
  // Kept before an utterance's first speech and after its last (no more than `pause`), so that
  // no onset or tail of a word is lost; never reaching back into the utterance before.
  std::int64_t padding = speechSampleRate / 5;
  // An utterance with less speech than this is dropped: a knock, a click, a cough.
  std::int64_t shortestSpeech = speechSampleRate / 10;
};

// A file's utterances: long ones fill a decoder's 30 s window; a window holds several short
// ones (SpeechWindows). A pause of 0.3 s gives windows as few as 0.5 s does, and ends more of
// them between sentences in a recording's background; 0.2 s ends windows inside sentences
// (bench/speech_detector_bench.py).
inline constexpr UtteranceSettings fileUtterances{.pause = speechSampleRate * 3 / 10,
                                                  .longest = speechSampleRate * 30};
// A live run's: a final comes half a second after the speaker stops (every pause of 0.3 s or
// more between prompts ends one; 0.4 s would also end most at 0.2 s, inside a sentence), and
// never waits for more than 20 s of speech.
inline constexpr UtteranceSettings liveUtterances{.pause = speechSampleRate / 2,
                                                  .longest = speechSampleRate * 20};

// Hears a stream in pieces of any size and reports each utterance once it has ended, in order.
// Utterances never overlap. The result depends on the samples only, never on how they were
// cut into pieces. Memory is fixed when it is made (the frames of one longest utterance); no
// samples are kept: the caller keeps what it needs from keepFrom() on. Not thread-safe: one
// stream, one thread at a time; `onUtterance` is called from hear() and finish().
class UtteranceCutter {
 public:
  // Sound that rises out of silence (FrameVerdict) and is speech within this many frames was
  // speech from where the silence ended: its own first frames set the floor that its louder
  // ones were judged against.
  static constexpr std::int64_t riseFrames = 50;

  using OnUtterance = std::function<void(const Utterance&)>;

  // With the project's own frame classifier at its settings.
  UtteranceCutter(const UtteranceSettings& settings, OnUtterance onUtterance);
  // Throws std::invalid_argument for settings outside their sense (padding over the pause, a
  // longest length under a second) or no classifier.
  UtteranceCutter(const UtteranceSettings& settings, std::unique_ptr<FrameClassifier> classifier,
                  const DetectorSettings& detector, OnUtterance onUtterance);

  // The next samples, full scale ±1.
  void hear(std::span<const float> samples);
  // The end of the stream: the utterance under way ends at its last speech (and padding, as
  // far as the stream goes). Nothing may be heard after it.
  void finish();

  // The utterance under way, from its beginning to the end of its latest speech and padding
  // decided so far; std::nullopt when there is none, or it has too little speech yet to count.
  std::optional<SampleRange> open() const;
  // How long the utterance under way has gone without speech, in samples decided since its
  // latest speech; 0 when there is none.
  std::int64_t pausedFor() const;
  // Audio before this sample is no part of any utterance not yet reported.
  std::int64_t keepFrom() const;
  // keepFrom() never lies more than this many samples before samplesHeard() (after hear()
  // returns: one who keeps the samples from keepFrom() on needs room for this many and for
  // the largest piece heard).
  std::int64_t mostKept() const { return (longest_ + lookahead_) * speechFrameSamples; }
  // An utterance not yet reported ends at this sample or later...
  std::int64_t nextEndAtLeast() const;
  // ...which never lies more than this many samples before samplesHeard().
  std::int64_t nextEndLag() const { return (pause_ + lookahead_) * speechFrameSamples; }
  std::int64_t samplesHeard() const { return detector_.samplesHeard(); }

 private:
  void take(const SpeechFrame& frame);
  // Reports the utterance under way, ending at frame `end` (excluded), and opens none.
  void close(std::int64_t end, bool cut);
  void cutAtQuietest(std::int64_t newest);
  std::int64_t speechFramesIn(std::int64_t from, std::int64_t to) const;

  SpeechDetector detector_;
  OnUtterance onUtterance_;
  SpeechDetector::OnFrame onFrame_;
  // The settings in frames.
  std::int64_t pause_, longest_, quietest_, padding_, shortestSpeech_;
  // Frames heard but not yet decided, at most.
  std::int64_t lookahead_;
  // The frames of the utterance under way and the padding before it, by frame index modulo
  // their count.
  std::vector<double> energies_;
  std::vector<char> speech_;
  bool open_ = false;
  std::int64_t begin_ = 0;       // the first frame of the utterance under way
  std::int64_t lastSpeech_ = 0;  // its latest frame of speech
  std::int64_t speechFrames_ = 0;
  std::int64_t lastEnd_ = 0;  // the end of the latest utterance reported
  // The latest silent frame; the stream begins as after silence.
  std::int64_t lastSilent_ = -1;
  bool finished_ = false;
};

}  // namespace qz::platform
