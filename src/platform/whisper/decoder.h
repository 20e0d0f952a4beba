#pragma once
// Whisper's text decoder: one token per beam and step, over the keys and values that the
// beams' earlier tokens left and those of the window's encoded audio.
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "platform/whisper/whisper_model.h"
#include "platform/whisper/workers.h"

namespace qz::platform {

// The caches of one decoding: the cross-attention keys and values of one window, computed
// once, and the self-attention keys and values of every token of up to `maxBeams` beams.
// A beam's tokens are slots of a pool written once each: a beam that takes over another's
// history shares its slots, so following the beam search costs no copying of caches. Used by
// one thread at a time.
class DecoderState {
 public:
  DecoderState(std::shared_ptr<const WhisperModel> model, std::size_t maxBeams,
               std::size_t maxTokens);

  std::size_t maxTokens() const { return maxTokens_; }
  std::size_t maxBeams() const { return maxBeams_; }
  // The keys and values of the first `positions` positions (at most 1500) of the encoded
  // window `encoded` (1500 x width) for every layer: what the tokens attend to.
  void setAudio(Workers& workers, std::span<const float> encoded, std::size_t positions);
  // Forgets every token: the next step is the first of `beams` beams.
  void start(std::size_t beams);
  std::size_t beams() const { return histories_.size(); }
  // Tokens so far (the same for every beam).
  std::size_t length() const { return histories_.empty() ? 0 : histories_[0].size(); }
  // Keeps the first `length` tokens of beam 0 and makes `beams` beams of them: a search
  // starts again after its prompt, whose keys and values stay as they were.
  void restart(std::size_t length, std::size_t beams);
  // Beam b goes on from what beam parents[b] has heard; the beam count becomes
  // parents.size() (at most maxBeams).
  void reorder(std::span<const std::size_t> parents);
  // Appends tokens[b] to beam b (one per beam, at most maxTokens in all) and, when `logits` is
  // not empty, writes each beam's logits for the next token there (beams x vocabulary).
  void step(Workers& workers, std::span<const int> tokens, std::span<float> logits);
  // Appends `tokens` to the one beam there is, in a single pass over the weights (each token
  // attends to those before it and itself, as when stepped one by one) and, when `logits` is
  // not empty, writes the logits after the last of them there (1 x vocabulary). Cheaper than
  // a step per token: the weights are read once for all of them.
  void extend(Workers& workers, std::span<const int> tokens, std::span<float> logits);

 private:
  std::shared_ptr<const WhisperModel> model_;
  std::size_t maxBeams_;
  std::size_t maxTokens_;
  // Per layer: the window's keys and values (1500 x width), and the token pools
  // (maxTokens * maxBeams slots of width floats; slot t * maxBeams + b is written by beam b's
  // token t, and only then).
  std::vector<std::vector<float>> crossKeys_, crossValues_;
  std::size_t audioPositions_ = 0;  // of the window set
  std::vector<std::unique_ptr<float[]>> keys_, values_;
  // The rows of a pass: the tokens given to forward(), each with its beam and how many of the
  // beam's tokens it attends to, itself the last.
  struct Row {
    std::size_t beam;
    std::size_t seen;
  };
  // Runs the rows' tokens (whose slots are in their beams' histories) through the layers, and
  // writes the logits of the rows from `logitsFrom` on.
  void forward(Workers& workers, std::span<const int> tokens, std::size_t logitsFrom,
               std::span<float> logits);

  std::vector<std::vector<std::size_t>> histories_;  // per beam: the slot of each of its tokens
  std::vector<Row> rows_;
  std::vector<float> x_, normed_, query_, key_, value_, attended_, inner_;
};

}  // namespace qz::platform
