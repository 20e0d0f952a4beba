#pragma once
// One PocketSphinx decoder and the utterance it is in.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/handles/pocketsphinx.h"
#include "platform/model_store/model_store.h"
#include "platform/pocketsphinx/dictionary_cache.h"
#include "platform/speech.h"

namespace qz::platform {

// Decodes audio fed to it in order. Voice activity detection cuts it into utterances; while
// an utterance is in speech its hypothesis is looked at when speech begins and then at most
// every 100 ms of audio, and delivered as an interim result when it changed; the utterance's
// end delivers the final one, from a best-path search of its word lattice. An utterance that
// produced an interim result always ends with a final result, even an empty one. Used by one
// thread at a time.
class Decoding {
 public:
  using Deliver = std::function<void(TranscriptionResult)>;

  // Loads the model and starts the first utterance. Throws when the model cannot be used.
  // With a `cache` (which must outlive the constructor call), the model's dictionary is read
  // from it when it holds a sound copy, and stored in it when not.
  Decoding(const ModelPaths& model, bool interimResults, Deliver deliver,
           const DictionaryCache* cache = nullptr);

  // Decodes `count` samples (16 kHz mono). Throws when the decoder fails.
  void feed(const std::int16_t* samples, std::size_t count);
  // Ends the current utterance (its final result, if it had speech or an interim result)
  // and starts the next one.
  void endUtterance();
  // Starts afresh as a decoder that has heard `before` (16 kHz mono) but decoded nothing:
  // the front end's noise estimate and the cepstral mean that later audio is normalised with
  // are the model's initial ones adapted to `before`, as they would adapt while decoding it,
  // at a small part of the cost. What follows then decodes the same whatever this decoder
  // decoded earlier. Only between utterances: right after the constructor or endUtterance().
  // Throws when the front end fails.
  void startOver(std::span<const std::int16_t> before);

  // The dictionary file that the decoder read: the model's own or a cached cut-down copy.
  const std::filesystem::path& dictionary() const { return dictionary_; }

 private:
  // The decoder's current hypothesis, as valid UTF-8.
  std::string hypothesis() const;

  std::filesystem::path dictionary_;
  ConfigPtr config_;
  DecoderPtr decoder_;
  bool interimResults_;
  Deliver deliver_;
  bool inSpeech_ = false;
  bool interimDelivered_ = false;
  std::string lastHypothesis_;
  std::int64_t samples_ = 0;
  std::int64_t lastInterimCheck_ = 0;        // samples_ when the hypothesis was last looked at
  std::vector<mfcc_t> initialCepstralMean_;  // the model's, before any audio
};

}  // namespace qz::platform
