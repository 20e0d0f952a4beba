#pragma once
// Whisper's audio encoder: the log-mel spectrogram of a window through the convolution stem
// and the transformer blocks.
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

#include "platform/whisper/whisper_model.h"
#include "platform/whisper/workers.h"

namespace qz::platform {

// The encoder of one decoder, with the scratch it reuses from window to window: some 18 MB for
// base (the feed-forward blocks go through the team's scratch by blocks of rows). Used by one
// thread at a time; the model is shared.
class Encoder {
 public:
  explicit Encoder(std::shared_ptr<const WhisperModel> model);

  // Encodes the first `frames` frames (an even count, at most 3000) of `mel` (melBins x 3000)
  // into the first frames / 2 positions of `out` (1500 x width). The model was trained on
  // whole windows: fewer frames cost less (the encoder over only the audio there is) and hear
  // a little less well. False, with `out` unfinished, when `stop` was requested: it is looked
  // at between the blocks and their parts.
  bool encode(Workers& workers, std::span<const float> mel, std::size_t frames,
              std::span<float> out, std::stop_token stop);

 private:
  std::shared_ptr<const WhisperModel> model_;
  // The stem's buffers (the convolutions' inputs as rows, the first one's output) and then the
  // blocks' (queries, keys, values, attended) in one: the stem is done before the blocks begin.
  std::vector<float> arena_;
  std::vector<float> normed_;  // 1500 x width
};

// Self-attention of `rows` positions, `heads` heads, over the rows' own keys: out =
// softmax(q kᵀ / √headWidth) v for each head, q, k, v and out being rows x width (contiguous).
// Cut into pieces by head and block of rows: the same numbers for any team.
void attendAll(Workers& workers, const float* query, const float* key, const float* value,
               std::size_t rows, std::size_t keys, std::size_t width, std::size_t heads,
               float* out);

}  // namespace qz::platform
