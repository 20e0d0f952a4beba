#pragma once
// A file's finals, with the sentence ended where a long pause follows.
#include <functional>
#include <optional>

#include "platform/speech.h"

namespace qz::platform {

// Passes a file's results on in the order they come, holding each final until the result
// after it, which tells the pause before its own speech: a pause of at least `sentencePause`
// ends the final's sentence (its endChance becomes 1), whatever the language model's chance.
// A file is decoded faster than it plays, so the wait costs a host nothing; a microphone's
// finals do not wait. Used by one thread at a time.
class SentencePauses {
 public:
  // In seconds of the speech detector's quiet, which begins half a second into a silence: a
  // silence of about 1.5 s, well past a speaker's hesitation, while prompts joined by 2 s of
  // silence give 1.6 s or more (bench/text_bench.py's allison set).
  static constexpr double sentencePause = 1.0;

  using Deliver = std::function<void(TranscriptionResult)>;
  explicit SentencePauses(Deliver deliver) : deliver_(std::move(deliver)) {}

  void deliver(TranscriptionResult result);
  // No result follows: the final held goes on as the recogniser judged it.
  void flush();

 private:
  Deliver deliver_;
  std::optional<TranscriptionResult> held_;  // the last final
};

}  // namespace qz::platform
