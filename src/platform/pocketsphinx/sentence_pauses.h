#pragma once
// A file's finals, with their sentence ends judged by what follows them.
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/speech.h"

namespace qz::platform {

// Passes a file's results on in the order they come, holding each final until a result after
// it tells what follows: a pause of at least `sentencePause` before the next speech ends the
// final's sentence (its endChance becomes 1), whatever the language model's chance. After a
// shorter one, and with a judge, the next words decide: those of the first result after the
// final that has two words, or of the next final, whatever its words (the results between
// wait behind the held final). The sentence ends (1) where the judge finds an end between the
// final's words and those at least `nextWordsEndChance` likely, and goes on (0) where less;
// without words after it, or when the judge cannot tell, the final keeps the recogniser's
// chance. A file is decoded faster than it plays, so the wait costs a host nothing; a
// microphone's finals do not wait. Used by one thread at a time.
class SentencePauses {
 public:
  // In seconds of the speech detector's quiet, which begins half a second into a silence: a
  // silence of about 1.5 s, well past a speaker's hesitation, while prompts joined by 2 s of
  // silence give 1.6 s or more (bench/text_bench.py's allison set).
  static constexpr double sentencePause = 1.0;
  // Low, since the pause that ended the final says much already: the sentence ends unless the
  // words going on through it are some fifty times likelier than an end. Chosen on finals cut
  // at pauses of 0.6 s (bench/text_bench.py's allison-short and clauses sets, besides the
  // synthetic and numbers sets): it ends more of the sentences than the recogniser's chance
  // after the last words alone, and fewer at commas.
  static constexpr double nextWordsEndChance = 0.02;

  using Deliver = std::function<void(TranscriptionResult)>;
  // How likely a sentence ends between the words of a final and the words after it; none when
  // it cannot tell.
  using Judge =
      std::function<std::optional<double>(std::string_view final, std::string_view after)>;
  explicit SentencePauses(Deliver deliver, Judge judge = {})
      : deliver_(std::move(deliver)), judge_(std::move(judge)) {}

  void deliver(TranscriptionResult result);
  // No result follows: the final held goes on as the recogniser judged it, then the results
  // held behind it.
  void flush();

 private:
  // Delivers the final held, judged by `next` when there is one, and the results behind it.
  void release(const TranscriptionResult* next);

  Deliver deliver_;
  Judge judge_;
  std::optional<TranscriptionResult> held_;  // the last final
  std::vector<TranscriptionResult> behind_;  // results after it, too few words to judge by
};

}  // namespace qz::platform
