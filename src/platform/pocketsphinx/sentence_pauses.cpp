#include "platform/pocketsphinx/sentence_pauses.h"

namespace qz::platform {

void SentencePauses::deliver(TranscriptionResult result) {
  if (held_) {
    if (result.pauseBefore >= sentencePause) held_->endChance = 1.0;
    deliver_(std::move(*held_));
    held_.reset();
  }
  if (result.isFinal)
    held_ = std::move(result);
  else
    deliver_(std::move(result));
}

void SentencePauses::flush() {
  if (!held_) return;
  deliver_(std::move(*held_));
  held_.reset();
}

}  // namespace qz::platform
