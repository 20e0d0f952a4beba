#pragma once
// One PocketSphinx decoder and the utterance it is in.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handles/pocketsphinx.h"
#include "platform/model_store/model_store.h"
#include "platform/pocketsphinx/library.h"
#include "platform/speech.h"

namespace qz::platform {

// Decodes audio fed to it in order. Voice activity detection cuts it into utterances; an
// utterance starts with the first audio fed after the previous one ended. While an utterance
// is in speech its hypothesis is looked at when speech begins and then at most every 100 ms
// of audio, and delivered as an interim result when it changed; the utterance's end delivers
// the final one, from a best-path search of its word lattice. An utterance of quiet noise
// alone (no 10 ms of it at -50 dBFS) leaves the running cepstral mean as it found it, and the
// front end starts again, as at the start of a stream, with the first audio louder than that
// noise (unless the speech detector is in speech by then): speech after quiet noise gives the
// words that it gives alone. An utterance that produced an interim result always ends with a
// final result, even an empty one. Used by one thread at a time.
//
// Several decoders can share one recording: each is fed all of it, and searches only the
// utterances that it takes (see Searched); the others it only listens to, which costs a
// small part of searching them. Listening keeps the front end, the speech detector and the
// running cepstral mean where searching would have left them, and what a search finds
// depends only on these and on its own utterance, so an utterance gives the same words
// whichever decoder searched it and whatever that decoder searched before.
// Where a decoder's audio comes from. A file is read as fast as its decoders go, which search
// it with wide beams. A microphone is heard in real time and its one decoder has to keep up:
// it searches with narrower beams, and narrower still the utterances that start while it is
// behind (see catchUp). A file's first pass, whose words only serve to estimate a transform to
// the speaker's voice, searches as narrowly as a microphone's decoder that is behind.
enum class AudioSource { file, microphone, fileFirstPass };

class Decoding {
 public:
  using Deliver = std::function<void(TranscriptionResult)>;
  // What the search of one utterance found, for estimating a speaker transform from it.
  struct Alignment {
    std::size_t utterance = 0;  // its index (see Searched)
    // The samples fed from the first of the utterance up to where it ended (counted from the
    // first sample that the decoder was fed).
    std::int64_t firstSample = 0;
    std::int64_t endSample = 0;
    // The frames (10 ms) that the search heard: the speech and a little silence around it,
    // the last of the utterance.
    std::int32_t frames = 0;
    // The words of the best path as the dictionary spells them: "<s>", fillers ("<sil>",
    // "[NOISE]"), alternative pronunciations ("read(2)") and "</s>", separated by spaces;
    // empty when no word was found.
    std::string words;
  };
  using Aligned = std::function<void(Alignment)>;
  // Asked as each utterance starts, with its index (0, 1, 2... in the order of the audio):
  // true to search it, false to only listen to it (nothing is delivered for it).
  using Searched = std::function<bool(std::size_t utterance)>;

  // Loads the model. Throws when the model cannot be used. `dictionary` is the pronunciation
  // dictionary to read: the model's own or a cut-down copy of it. Interim results are
  // delivered when `options` asks for them, and its phrases are expected after any words
  // (the language model alone, when the library refuses them). Without `searched`, every
  // utterance is searched.
  Decoding(const ModelPaths& model, const std::filesystem::path& dictionary, AudioSource source,
           const TranscriberOptions& options, Deliver deliver, Searched searched = {});

  // Decodes `count` samples (16 kHz mono) in one call to the library. Once `*stop` is true,
  // returns without hearing them. Throws when the decoder fails.
  void feed(const std::int16_t* samples, std::size_t count,
            const std::atomic<bool>* stop = nullptr);
  // Ends the current utterance, if one has started: its final result, when it was searched
  // and had speech or an interim result. `endOfAudio` when no audio follows (its sentence
  // ends with it). `cutShort` when an interruption ends the decoding: the final is then the
  // words that the search holds at once, without the frames still held and the search over
  // the whole utterance's lattice that an utterance ended by a pause gets (together up to a
  // few tenths of a second), and the decoder takes no more audio. Throws when the decoder
  // fails.
  void endUtterance(bool endOfAudio = false, bool cutShort = false);

  // For a microphone's decoder: whether it is behind the audio, so that the utterances that
  // start from now on are searched with narrow beams (fewer words found, in a fraction of
  // the time) until it is told that it caught up. A file's decoder ignores it.
  void catchUp(bool behind);

  // Sends the alignment of every utterance that this decoder searches and ends with its
  // library's own end (not cut short) to `aligned` from now on.
  void recordAlignments(Aligned aligned) { aligned_ = std::move(aligned); }
  // Adapts the acoustic model to a speaker with `transform` (the decoder keeps its own
  // reference) for the utterances that start from now on: at once between utterances, else
  // when the next one starts. Throws when the library refuses.
  void adapt(ps_mllr_t* transform);

  // Drops the callbacks given at construction, for a decoder that decodes no more: they may
  // refer to what their maker has let go since. Feeding it afterwards throws.
  void dropCallbacks();

  // The dictionary file that the decoder read.
  const std::filesystem::path& dictionary() const { return dictionary_; }
  // The words of the model's language model (without the phrases expected besides them).
  std::vector<std::string> languageModelWords() const;
  // Whether the search expects the phrases that the options named (false when they named
  // none, or the library refused them).
  bool expectsPhrases() const { return expectsPhrases_; }

 private:
  void startUtterance();
  // Decodes `count` samples in one call to the library.
  void hear(const std::int16_t* samples, std::size_t count);
  // Gives the decoder the transform that adapt left for it.
  void applyTransform();
  // The alignment of the utterance that just ended, `utterance`.
  Alignment alignment(std::size_t utterance) const;
  // The decoder's current hypothesis, as valid UTF-8.
  std::string hypothesis() const;
  // How likely the language model finds a sentence to end after `text`'s last words.
  double sentenceEndChance(const std::string& text) const;
  // The pauses between the words of `text`, the hypothesis of the utterance that just ended
  // with the library's own end, and how likely the language model finds a sentence to end at
  // each.
  std::vector<PauseInSpeech> pausesIn(const std::string& text) const;
  // Seconds from the start of the current utterance (the end of the one before) to where
  // its speech began, or up to now when it has not.
  double pauseBefore() const;

  std::filesystem::path dictionary_;
  // The log table of the language models, which they borrow: it goes after the decoder, and
  // with it the models that the decoder holds.
  LogMathPtr languageModelLog_;
  ConfigPtr config_;
  DecoderPtr decoder_;
  // The model's own language model, which the search may hold in a set with expected phrases:
  // its words fill the dictionary cache, and its chances end sentences.
  std::shared_ptr<ngram_model_t> languageModel_;
  bool expectsPhrases_ = false;
  bool interimResults_;
  Deliver deliver_;
  Searched searched_;
  Aligned aligned_;
  bool started_ = false;     // an utterance is under way
  bool searching_ = true;    // ... and it is searched
  bool catchingUp_ = false;  // utterances are searched narrowly (microphone only)
  bool canCatchUp_ = false;  // the decoder is a microphone's
  bool catchingUpSearchMade_ = false;
  std::string_view activeSearch_;  // the decoder's search
  TransformPtr pendingTransform_;  // for the next utterance
  bool cut_ = false;               // cut short or retired: no more audio
  std::size_t utterance_ = 0;      // the index of the next utterance to start
  bool inSpeech_ = false;
  bool interimDelivered_ = false;
  std::string lastHypothesis_;
  std::int64_t samples_ = 0;
  std::int64_t utteranceStart_ = 0;          // samples_ as the utterance started
  std::optional<std::int64_t> speechStart_;  // ... and as its speech began
  // The running cepstral mean as the utterance started, and the mean square of its loudest
  // 10 ms frame so far.
  CepstralMean meanBefore_;
  std::int64_t loudestFrame_ = 0;
  // After an utterance of quiet noise alone: the mean square over that noise, where the audio
  // rises over which the front end starts again (when it is not in speech).
  std::optional<std::int64_t> quietNoiseLevel_;
  std::int64_t lastInterimCheck_ = 0;  // samples_ when the hypothesis was last looked at
};

}  // namespace qz::platform
