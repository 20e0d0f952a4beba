#include "platform/whisper/decoder.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <stdexcept>

#include "platform/whisper/kernels.h"
#include "platform/whisper/vector_kernels.h"

namespace qz::platform {

DecoderState::DecoderState(std::shared_ptr<const WhisperModel> model, std::size_t maxBeams,
                           std::size_t maxTokens)
    : model_(std::move(model)), maxBeams_(maxBeams), maxTokens_(maxTokens) {
  const WhisperDimensions& d = model_->dimensions();
  maxTokens_ = std::min(maxTokens_, d.textPositions);
  const std::size_t slots = maxTokens_ * maxBeams_ * d.width;
  for (std::size_t layer = 0; layer < d.decoderLayers; ++layer) {
    crossKeys_.emplace_back(d.audioPositions * d.width);
    crossValues_.emplace_back(d.audioPositions * d.width);
    // Left unwritten until a token needs them: the kernel gives pages on first use.
    keys_.emplace_back(new float[slots]);
    values_.emplace_back(new float[slots]);
  }
  for (auto* buffer : {&x_, &normed_, &query_, &key_, &value_, &attended_})
    buffer->resize(maxBeams_ * d.width);
  inner_.resize(maxBeams_ * d.decoderFeedForward);
}

void DecoderState::setAudio(Workers& workers, std::span<const float> encoded,
                            std::size_t positions) {
  const WhisperDimensions& d = model_->dimensions();
  audioPositions_ = std::min(positions, d.audioPositions);
  const Matrix audio{encoded.data(), audioPositions_, d.width, d.width};
  for (std::size_t layer = 0; layer < d.decoderLayers; ++layer) {
    const AttentionWeights& cross = model_->decoderLayers[layer].cross;
    linear(workers, audio, cross.keyWeight, nullptr, d.width,
           OutMatrix{crossKeys_[layer].data(), audioPositions_, d.width, d.width});
    linear(workers, audio, cross.valueWeight, cross.valueBias, d.width,
           OutMatrix{crossValues_[layer].data(), audioPositions_, d.width, d.width});
  }
}

void DecoderState::start(std::size_t beams) { histories_.assign(std::min(beams, maxBeams_), {}); }

void DecoderState::restart(std::size_t length, std::size_t beams) {
  std::vector<std::size_t> kept = histories_.at(0);
  kept.resize(std::min(kept.size(), length));
  histories_.assign(std::min(beams, maxBeams_), kept);
}

void DecoderState::reorder(std::span<const std::size_t> parents) {
  std::vector<std::vector<std::size_t>> next;
  next.reserve(std::min(parents.size(), maxBeams_));
  for (std::size_t b = 0; b < parents.size() && b < maxBeams_; ++b)
    next.push_back(histories_.at(parents[b]));
  histories_ = std::move(next);
}

void DecoderState::step(Workers& workers, std::span<const int> tokens, std::span<float> logits) {
  const std::size_t beams = histories_.size();
  const std::size_t position = length();
  if (tokens.size() != beams || position >= maxTokens_)
    throw std::logic_error("decoder step beyond its beams or tokens");
  rows_.clear();
  for (std::size_t b = 0; b < beams; ++b) {
    histories_[b].push_back(position * maxBeams_ + b);
    rows_.push_back({b, position + 1});
  }
  forward(workers, tokens, logits.empty() ? beams : 0, logits);
}

void DecoderState::extend(Workers& workers, std::span<const int> tokens, std::span<float> logits) {
  const std::size_t position = length();
  if (histories_.size() != 1 || tokens.empty() || tokens.size() > maxTokens_ - position)
    throw std::logic_error("decoder extended beyond its tokens, or with more than one beam");
  rows_.clear();
  for (std::size_t r = 0; r < tokens.size(); ++r) {
    histories_[0].push_back((position + r) * maxBeams_);
    rows_.push_back({0, position + r + 1});
  }
  forward(workers, tokens, logits.empty() ? tokens.size() : tokens.size() - 1, logits);
}

void DecoderState::forward(Workers& workers, std::span<const int> tokens, std::size_t logitsFrom,
                           std::span<float> logits) {
  const WhisperModel& m = *model_;
  const WhisperDimensions& d = m.dimensions();
  const std::size_t w = d.width, rows = rows_.size();
  if (logitsFrom < rows && logits.size() < (rows - logitsFrom) * d.vocabulary)
    throw std::logic_error("decoder logits with too little room");
  if (x_.size() < rows * w) {
    for (auto* buffer : {&x_, &normed_, &query_, &key_, &value_, &attended_})
      buffer->resize(rows * w);
    inner_.resize(rows * d.decoderFeedForward);
  }
  for (std::size_t r = 0; r < rows; ++r) {
    const auto token = static_cast<std::size_t>(tokens[r]);
    const std::size_t position = rows_[r].seen - 1;
    for (std::size_t i = 0; i < w; ++i)
      x_[r * w + i] = m.tokenEmbedding[token * w + i] + m.textPositions[position * w + i];
  }
  const Matrix normed{normed_.data(), rows, w, w};
  const std::size_t heads = d.decoderHeads, headWidth = w / heads;
  const float scale = 1.0f / std::sqrt(static_cast<float>(headWidth));

  for (std::size_t layer = 0; layer < d.decoderLayers; ++layer) {
    const DecoderLayerWeights& weights = m.decoderLayers[layer];
    // Self-attention over each row's beam's tokens up to its own.
    layerNorm(x_.data(), rows, w, weights.selfNorm.gain, weights.selfNorm.bias, normed_.data());
    const AttentionWeights& self = weights.self;
    linear(workers, normed, self.queryWeight, self.queryBias, w,
           OutMatrix{query_.data(), rows, w, w});
    linear(workers, normed, self.keyWeight, nullptr, w, OutMatrix{key_.data(), rows, w, w});
    linear(workers, normed, self.valueWeight, self.valueBias, w,
           OutMatrix{value_.data(), rows, w, w});
    float* keys = keys_[layer].get();
    float* values = values_[layer].get();
    for (std::size_t r = 0; r < rows; ++r) {
      const std::size_t slot = histories_[rows_[r].beam][rows_[r].seen - 1];
      std::copy_n(&key_[r * w], w, keys + slot * w);
      std::copy_n(&value_[r * w], w, values + slot * w);
    }
    workers.run(rows * heads, [&](std::size_t piece) {
      const std::size_t r = piece / heads, head = piece % heads;
      const std::span<const std::size_t> history =
          std::span(histories_[rows_[r].beam]).first(rows_[r].seen);
      const float* q = &query_[r * w + head * headWidth];
      float* row = threadScratch(history.size());
      for (std::size_t j = 0; j < history.size(); ++j) {
        row[j] = dot(q, keys + history[j] * w + head * headWidth, headWidth) * scale;
      }
      softmaxRows(row, 1, history.size(), history.size());
      float* out = &attended_[r * w + head * headWidth];
      std::fill(out, out + headWidth, 0.0f);
      for (std::size_t j = 0; j < history.size(); ++j) {
        const float* v = values + history[j] * w + head * headWidth;
        for (std::size_t i = 0; i < headWidth; ++i) out[i] += row[j] * v[i];
      }
    });
    linear(workers, Matrix{attended_.data(), rows, w, w}, self.outWeight, self.outBias, w,
           OutMatrix{normed_.data(), rows, w, w});
    addInPlace(x_.data(), normed_.data(), rows * w);

    // Cross-attention over the window.
    layerNorm(x_.data(), rows, w, weights.crossNorm.gain, weights.crossNorm.bias, normed_.data());
    const AttentionWeights& cross = weights.cross;
    linear(workers, normed, cross.queryWeight, cross.queryBias, w,
           OutMatrix{query_.data(), rows, w, w});
    const std::size_t positions = audioPositions_;
    const float* crossKeys = crossKeys_[layer].data();
    const float* crossValues = crossValues_[layer].data();
    workers.run(heads, [&](std::size_t head) {
      float* scores = threadScratch(rows * positions);
      const VectorKernels& kernels = vectorKernels();
      kernels.fewRowsTransposed(&query_[head * headWidth], rows, headWidth, w,
                                crossKeys + head * headWidth, positions, w, scores, positions,
                                scale);
      softmaxRows(scores, rows, positions, positions);
      kernels.fewRowsTimes(scores, rows, positions, positions, crossValues + head * headWidth,
                           headWidth, w, &attended_[head * headWidth], w);
    });
    linear(workers, Matrix{attended_.data(), rows, w, w}, cross.outWeight, cross.outBias, w,
           OutMatrix{normed_.data(), rows, w, w});
    addInPlace(x_.data(), normed_.data(), rows * w);

    // The feed-forward block.
    layerNorm(x_.data(), rows, w, weights.feedForwardNorm.gain, weights.feedForwardNorm.bias,
              normed_.data());
    const FeedForwardWeights& f = weights.feedForward;
    const std::size_t inner = d.decoderFeedForward;
    linear(workers, normed, f.upWeight, f.upBias, inner,
           OutMatrix{inner_.data(), rows, inner, inner});
    gelu(inner_.data(), rows * inner);
    linear(workers, Matrix{inner_.data(), rows, inner, inner}, f.downWeight, f.downBias, w,
           OutMatrix{normed_.data(), rows, w, w});
    addInPlace(x_.data(), normed_.data(), rows * w);
  }
  if (logitsFrom >= rows) return;
  const std::size_t wanted = rows - logitsFrom;
  layerNorm(x_.data() + logitsFrom * w, wanted, w, m.decoderNorm.gain, m.decoderNorm.bias,
            normed_.data());
  multiplyTransposed(workers, Matrix{normed_.data(), wanted, w, w},
                     Matrix{m.tokenEmbedding, d.vocabulary, w, w},
                     OutMatrix{logits.data(), wanted, d.vocabulary, d.vocabulary});
}

}  // namespace qz::platform
