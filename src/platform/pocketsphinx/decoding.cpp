#include "platform/pocketsphinx/decoding.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <pocketsphinx/ps_search.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/ngram_model.h>

#include "base/utf8.h"
#include "platform/pocketsphinx/language_model_check.h"
#include "platform/pocketsphinx/sample_rate.h"

namespace qz::platform {
namespace {

// The least audio between two looks at the hypothesis of an utterance: 100 ms.
constexpr std::int64_t interimIntervalSamples = recognizerSampleRate / 10;

class RecognizerError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The search that a decoder configured with -lm starts with. Named here rather than asked
// for: ps_get_search leaks an iterator on every call in this PocketSphinx.
constexpr const char* languageModelSearch = "_default";

// The decoder's language model (owned by the decoder), or nullptr. The search holds it in a
// set whose word ids are renumbered to the dictionary's: the set's words are the
// dictionary's, so the model itself is taken out of the set.
ngram_model_t* languageModel(ps_decoder_t* decoder) {
  ngram_model_t* set = ps_get_lm(decoder, languageModelSearch);
  if (set == nullptr) return nullptr;
  const char* name = ngram_model_set_current(set);
  return name == nullptr ? nullptr : ngram_model_set_lookup(set, name);
}

// Calls `visit` with each word of the decoder's language model until it returns true; true
// when one did. False when the decoder has no language model.
template <class Visit>
bool anyLanguageModelWord(ps_decoder_t* decoder, Visit visit) {
  ngram_model_t* model = languageModel(decoder);
  if (model == nullptr) return false;
  const std::uint32_t count = ngram_model_get_counts(model)[0];
  for (std::uint32_t id = 0; id < count; ++id) {
    const char* word = ngram_word(model, static_cast<std::int32_t>(id));
    if (word != nullptr && visit(word)) return true;
  }
  return false;
}

// The words of the decoder's language model; none when it has no language model.
std::vector<std::string> languageModelWords(ps_decoder_t* decoder) {
  std::vector<std::string> words;
  anyLanguageModelWord(decoder, [&](const char* word) {
    words.emplace_back(word);
    return false;
  });
  return words;
}

// An empty or garbled dictionary loads without complaint and then recognises nothing; a
// model whose dictionary knows no word of its language model is broken.
bool dictionaryServesLanguageModel(ps_decoder_t* decoder) {
  return anyLanguageModelWord(decoder, [&](const char* word) {
    // <s>, </s>, <sil>, [NOISE]: markers and fillers, which the noise dictionary serves.
    return word[0] != '<' && word[0] != '[' &&
           SphinxStringPtr(ps_lookup_word(decoder, word)) != nullptr;
  });
}

}  // namespace

Decoding::Decoding(const ModelPaths& model, bool interimResults, Deliver deliver,
                   const DictionaryCache* cache)
    : dictionary_(cache != nullptr ? cache->dictionaryFor(model) : model.dictionary),
      interimResults_(interimResults),
      deliver_(std::move(deliver)) {
  if (!binaryLanguageModelIsWhole(model.languageModel))
    throw RecognizerError("the language model " + model.languageModel.string() +
                          " is truncated: it holds less than its header declares");
  const std::string sampleRate = std::to_string(recognizerSampleRate);
  config_.reset(cmd_ln_init(nullptr, ps_args(), TRUE,             //
                            "-hmm", model.acousticModel.c_str(),  //
                            "-lm", model.languageModel.c_str(),   //
                            "-dict", dictionary_.c_str(),         //
                            "-samprate", sampleRate.c_str(),      //
                            // Finals come from the tree pass and a best-path search of its
                            // word lattice: the tree pass alone loses words on real speech.
                            // The flat-lexicon pass that the engine adds by default rescans
                            // the whole utterance when it ends, for no measurable gain in
                            // words. Interim results come from the tree pass as it goes.
                            "-fwdflat", "no",  //
                            // Read, not mapped: a mapped sendump is used without a check
                            // of its length, so a truncated one would be read past its end.
                            "-mmap", "no",  //
                            nullptr));
  if (!config_) throw RecognizerError("invalid recogniser configuration");
  decoder_.reset(ps_init(config_.get()));
  if (!decoder_) throw RecognizerError("the model could not be loaded");
  if (!dictionaryServesLanguageModel(decoder_.get()))
    throw RecognizerError("the dictionary has none of the language model's words");
  if (cache != nullptr && dictionary_ == model.dictionary)
    cache->store(model, languageModelWords(decoder_.get()));
  if (const feat_t* features = ps_get_feat(decoder_.get());
      features != nullptr && features->cmn_struct != nullptr) {
    const cmn_t* mean = features->cmn_struct;
    initialCepstralMean_.assign(mean->cmn_mean, mean->cmn_mean + mean->veclen);
  }
  if (ps_start_utt(decoder_.get()) < 0) throw RecognizerError("the decoder did not start");
}

void Decoding::feed(const std::int16_t* samples, std::size_t count) {
  if (ps_process_raw(decoder_.get(), samples, count, FALSE, FALSE) < 0)
    throw RecognizerError("the decoder failed");
  samples_ += static_cast<std::int64_t>(count);
  const bool speech = ps_get_in_speech(decoder_.get()) != 0;
  if (speech) {
    // Asking for the hypothesis walks the search's back pointers: do it when speech begins
    // and then once per interimIntervalSamples of audio, which is as often as a host can use.
    const bool due = !inSpeech_ || samples_ - lastInterimCheck_ >= interimIntervalSamples;
    inSpeech_ = true;
    if (interimResults_ && due) {
      lastInterimCheck_ = samples_;
      std::string text = hypothesis();
      if (text != lastHypothesis_) {
        deliver_({text, false});
        interimDelivered_ = true;
        lastHypothesis_ = std::move(text);
      }
    }
  } else if (inSpeech_) {
    endUtterance();
  }
}

std::string Decoding::hypothesis() const {
  const char* text = ps_get_hyp(decoder_.get(), nullptr);
  return text == nullptr ? std::string() : validUtf8(text);
}

void Decoding::endUtterance() {
  if (ps_end_utt(decoder_.get()) < 0) throw RecognizerError("the utterance did not end");
  std::string text = hypothesis();
  if (interimDelivered_ || !text.empty()) deliver_({std::move(text), true});
  inSpeech_ = false;
  interimDelivered_ = false;
  lastHypothesis_.clear();
  if (ps_start_utt(decoder_.get()) < 0) throw RecognizerError("the decoder did not restart");
}

void Decoding::startOver(std::span<const std::int16_t> before) {
  fe_t* frontEnd = ps_get_fe(decoder_.get());
  feat_t* features = ps_get_feat(decoder_.get());
  if (frontEnd == nullptr || features == nullptr)
    throw RecognizerError("the decoder has no front end");
  cmn_t* mean = features->cmn_struct;  // null when the model normalises nothing
  // A new stream resets the noise estimate; the mean goes back to where the model put it,
  // with nothing accumulated, as after loading (cmn_live_set would instead weigh it as 500
  // frames already heard).
  if (ps_start_stream(decoder_.get()) < 0) throw RecognizerError("the decoder did not restart");
  if (mean != nullptr) {
    std::copy(initialCepstralMean_.begin(), initialCepstralMean_.end(), mean->cmn_mean);
    std::fill(mean->sum, mean->sum + mean->veclen, mfcc_t{0});
    mean->nframe = 0;
  }
  // The utterance that the decoder has started has had no audio: its front end is borrowed
  // and left as ps_start_utt left it.
  const auto width = static_cast<std::size_t>(fe_get_output_size(frontEnd));
  constexpr std::int32_t blockFrames = 256;
  std::vector<mfcc_t> cepstra(width * blockFrames);
  std::vector<mfcc_t*> rows(blockFrames);
  for (std::size_t n = 0; n < rows.size(); ++n) rows[n] = cepstra.data() + n * width;
  // The voiced frames go into the running mean as decoding adds them.
  const auto accumulate = [&](std::int32_t frames) {
    if (mean != nullptr && frames > 0) cmn_live(mean, rows.data(), FALSE, frames);
  };
  if (fe_start_utt(frontEnd) < 0) throw RecognizerError("the front end did not start");
  const std::int16_t* next = before.data();
  std::size_t left = before.size();
  while (left > 0) {
    std::int32_t frames = blockFrames;
    if (fe_process_frames(frontEnd, &next, &left, rows.data(), &frames, nullptr) < 0)
      throw RecognizerError("the front end failed");
    accumulate(frames);
  }
  std::int32_t frames = 0;
  if (fe_end_utt(frontEnd, rows[0], &frames) < 0) throw RecognizerError("the front end failed");
  accumulate(frames);
  if (mean != nullptr) cmn_live_update(mean);
  if (fe_start_utt(frontEnd) < 0) throw RecognizerError("the front end did not restart");
}

}  // namespace qz::platform
