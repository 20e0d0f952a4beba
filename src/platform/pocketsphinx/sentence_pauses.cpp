#include "platform/pocketsphinx/sentence_pauses.h"

#include <cstddef>

#include "base/words.h"

namespace qz::platform {
namespace {

// The words after a final that the judge weighs: the first two, as the language model's
// history is.
constexpr std::size_t wordsToJudgeBy = 2;

bool hasWords(std::string_view text, std::size_t count) { return splitWords(text).size() >= count; }

}  // namespace

void SentencePauses::deliver(TranscriptionResult result) {
  if (held_) {
    // The pause that the first result after the final tells is the same in every result of
    // that speech; without a judge it is all there is to wait for.
    if (judge_ && !result.isFinal && !hasWords(result.text, wordsToJudgeBy) &&
        result.pauseBefore < sentencePause) {
      behind_.push_back(std::move(result));
      return;
    }
    release(&result);
  }
  if (result.isFinal)
    held_ = std::move(result);
  else
    deliver_(std::move(result));
}

void SentencePauses::flush() {
  if (held_) release(nullptr);
}

void SentencePauses::release(const TranscriptionResult* next) {
  if (next != nullptr) {
    const TranscriptionResult& first = behind_.empty() ? *next : behind_.front();
    if (first.pauseBefore >= sentencePause) {
      held_->endChance = 1.0;
    } else if (judge_ && hasWords(next->text, 1) && hasWords(held_->text, 1)) {
      if (const auto chance = judge_(held_->text, next->text))
        held_->endChance = *chance >= nextWordsEndChance ? 1.0 : 0.0;
    }
  }
  deliver_(std::move(*held_));
  held_.reset();
  for (TranscriptionResult& result : behind_) deliver_(std::move(result));
  behind_.clear();
}

}  // namespace qz::platform
