#include "platform/whisper/encoder.h"

#include <algorithm>
#include <cmath>

#include "platform/whisper/gemm.h"
#include "platform/whisper/kernels.h"
#include "platform/whisper/log_mel.h"

namespace qz::platform {
namespace {

constexpr std::size_t attentionRowBlock = 128;
constexpr std::size_t elementwiseRowBlock = 64;

// fn(begin, end) over blocks of `rows` rows, on the team.
template <class Function>
void overRows(Workers& workers, std::size_t rows, Function fn) {
  const std::size_t pieces = (rows + elementwiseRowBlock - 1) / elementwiseRowBlock;
  workers.run(pieces, [&](std::size_t piece) {
    const std::size_t begin = piece * elementwiseRowBlock;
    fn(begin, std::min(rows, begin + elementwiseRowBlock));
  });
}

}  // namespace

void attendAll(Workers& workers, const float* query, const float* key, const float* value,
               std::size_t rows, std::size_t keys, std::size_t width, std::size_t heads,
               float* out) {
  const std::size_t headWidth = width / heads;
  const float scale = 1.0f / std::sqrt(static_cast<float>(headWidth));
  const std::size_t blocks = (rows + attentionRowBlock - 1) / attentionRowBlock;
  workers.run(heads * blocks, [&](std::size_t piece) {
    const std::size_t head = piece / blocks;
    const std::size_t begin = (piece % blocks) * attentionRowBlock;
    const std::size_t count = std::min(rows, begin + attentionRowBlock) - begin;
    float* scores = threadScratch(count * keys);
    gemm(false, true, count, keys, headWidth, scale, query + begin * width + head * headWidth,
         width, key + head * headWidth, width, 0.0f, scores, keys);
    softmaxRows(scores, count, keys, keys);
    gemm(false, false, count, headWidth, keys, 1.0f, scores, keys, value + head * headWidth, width,
         0.0f, out + begin * width + head * headWidth, width);
  });
}

Encoder::Encoder(std::shared_ptr<const WhisperModel> model) : model_(std::move(model)) {
  const WhisperDimensions& d = model_->dimensions();
  const std::size_t positions = d.audioPositions;
  const std::size_t stem =
      std::max(windowFrames * d.melBins, positions * d.width) * 3 + windowFrames * d.width;
  arena_.resize(std::max(stem, 4 * positions * d.width));
  normed_.resize(positions * d.width);
}

bool Encoder::encode(Workers& workers, std::span<const float> mel, std::size_t frames,
                     std::span<float> out, std::stop_token stop) {
  const WhisperModel& m = *model_;
  const WhisperDimensions& d = m.dimensions();
  frames = std::min(frames - frames % 2, windowFrames);
  const std::size_t w = d.width, mels = d.melBins, positions = frames / 2;
  float* columns = arena_.data();
  float* stem = columns + std::max(windowFrames * mels, d.audioPositions * w) * 3;

  // The first convolution (kernel 3, padding 1) as a product: row t holds mel[c][t - 1 + k]
  // at c * 3 + k, which is how its weight is laid out.
  overRows(workers, frames, [&](std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t)
      for (std::size_t c = 0; c < mels; ++c)
        for (std::size_t k = 0; k < 3; ++k) {
          const std::size_t at = t + k;  // t - 1 + k, shifted by the padding
          columns[t * mels * 3 + c * 3 + k] =
              at >= 1 && at <= frames ? mel[c * windowFrames + at - 1] : 0.0f;
        }
  });
  linear(workers, Matrix{columns, frames, mels * 3, mels * 3}, m.conv1Weight, m.conv1Bias, w,
         OutMatrix{stem, frames, w, w});
  overRows(workers, frames,
           [&](std::size_t begin, std::size_t end) { gelu(stem + begin * w, (end - begin) * w); });
  if (stop.stop_requested()) return false;

  // The second (stride 2): row t holds stem[2t - 1 + k][c] at c * 3 + k.
  overRows(workers, positions, [&](std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t)
      for (std::size_t c = 0; c < w; ++c)
        for (std::size_t k = 0; k < 3; ++k) {
          const std::size_t at = 2 * t + k;  // 2t - 1 + k, shifted by the padding
          columns[t * w * 3 + c * 3 + k] = at >= 1 && at <= frames ? stem[(at - 1) * w + c] : 0.0f;
        }
  });
  float* x = out.data();
  linear(workers, Matrix{columns, positions, w * 3, w * 3}, m.conv2Weight, m.conv2Bias, w,
         OutMatrix{x, positions, w, w});
  overRows(workers, positions, [&](std::size_t begin, std::size_t end) {
    gelu(x + begin * w, (end - begin) * w);
    addInPlace(x + begin * w, m.audioPositions + begin * w, (end - begin) * w);
  });

  const Matrix normed{normed_.data(), positions, w, w};
  float* query = arena_.data();
  float* key = query + positions * w;
  float* value = key + positions * w;
  float* attended = value + positions * w;
  for (const EncoderLayerWeights& layer : m.encoderLayers) {
    if (stop.stop_requested()) return false;
    overRows(workers, positions, [&](std::size_t begin, std::size_t end) {
      layerNorm(x + begin * w, end - begin, w, layer.attentionNorm.gain, layer.attentionNorm.bias,
                &normed_[begin * w]);
    });
    const AttentionWeights& a = layer.attention;
    linear(workers, normed, a.queryWeight, a.queryBias, w, OutMatrix{query, positions, w, w});
    linear(workers, normed, a.keyWeight, nullptr, w, OutMatrix{key, positions, w, w});
    linear(workers, normed, a.valueWeight, a.valueBias, w, OutMatrix{value, positions, w, w});
    if (stop.stop_requested()) return false;
    attendAll(workers, query, key, value, positions, positions, w, d.encoderHeads, attended);
    linear(workers, Matrix{attended, positions, w, w}, a.outWeight, a.outBias, w,
           OutMatrix{normed_.data(), positions, w, w});
    overRows(workers, positions, [&](std::size_t begin, std::size_t end) {
      addInPlace(x + begin * w, &normed_[begin * w], (end - begin) * w);
      layerNorm(x + begin * w, end - begin, w, layer.feedForwardNorm.gain,
                layer.feedForwardNorm.bias, &normed_[begin * w]);
    });
    const FeedForwardWeights& f = layer.feedForward;
    const std::size_t inner = d.encoderFeedForward;
    if (stop.stop_requested()) return false;
    // Row by row, so block by block: each block's inner activations live in its worker's
    // scratch, its output where its normalised input was, and the blocks are the products'
    // own pieces (the same numbers as the whole products would give).
    const std::size_t blocks = (positions + productRowBlock - 1) / productRowBlock;
    workers.run(blocks, [&](std::size_t piece) {
      const std::size_t begin = piece * productRowBlock;
      const std::size_t rows = std::min(positions, begin + productRowBlock) - begin;
      float* hidden = threadScratch(rows * inner);
      float* in = &normed_[begin * w];
      linearOnThisThread(Matrix{in, rows, w, w}, f.upWeight, f.upBias, inner,
                         OutMatrix{hidden, rows, inner, inner});
      gelu(hidden, rows * inner);
      linearOnThisThread(Matrix{hidden, rows, inner, inner}, f.downWeight, f.downBias, w,
                         OutMatrix{in, rows, w, w});
      addInPlace(x + begin * w, in, rows * w);
    });
  }
  overRows(workers, positions, [&](std::size_t begin, std::size_t end) {
    layerNorm(x + begin * w, end - begin, w, m.encoderNorm.gain, m.encoderNorm.bias, x + begin * w);
  });
  return true;
}

}  // namespace qz::platform
