#include "platform/pocketsphinx/library.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <pocketsphinx/ps_search.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>

namespace qz::platform {

LanguageModelPtr readLanguageModel(const std::filesystem::path& path, const char* languageWeight) {
  // A configuration of its own: the decoder's is written to while the decoder loads.
  const ConfigPtr config(cmd_ln_init(nullptr, ps_args(), TRUE, "-lw", languageWeight, nullptr));
  if (!config) return nullptr;
  const LogMathPtr logMath(logmath_init(cmd_ln_float32_r(config.get(), "-logbase"), 0,
                                        cmd_ln_boolean_r(config.get(), "-bestpath")));
  if (!logMath) return nullptr;
  return LanguageModelPtr(ngram_model_read(config.get(), path.c_str(), NGRAM_AUTO, logMath.get()));
}

bool useLanguageModel(ps_decoder_t* decoder, ngram_model_t* model) {
  return ps_set_lm(decoder, languageModelSearch, model) >= 0 &&
         ps_set_search(decoder, languageModelSearch) >= 0;
}

ngram_model_t* languageModel(ps_decoder_t* decoder) {
  // The search holds the model in a set whose word ids are renumbered to the dictionary's:
  // the set's words are the dictionary's, so the model itself is taken out of the set.
  ngram_model_t* set = ps_get_lm(decoder, languageModelSearch);
  if (set == nullptr) return nullptr;
  const char* name = ngram_model_set_current(set);
  return name == nullptr ? nullptr : ngram_model_set_lookup(set, name);
}

bool anyLanguageModelWord(ps_decoder_t* decoder, const std::function<bool(const char*)>& visit) {
  ngram_model_t* model = languageModel(decoder);
  if (model == nullptr) return false;
  const std::uint32_t count = ngram_model_get_counts(model)[0];
  for (std::uint32_t id = 0; id < count; ++id) {
    const char* word = ngram_word(model, static_cast<std::int32_t>(id));
    if (word != nullptr && visit(word)) return true;
  }
  return false;
}

double sentenceEndChance(ps_decoder_t* decoder, const std::vector<std::string>& lastWords) {
  ngram_model_t* model = languageModel(decoder);
  if (model == nullptr || lastWords.empty()) return 1.0;
  // The end marker, then its history, most recent first; one word starts the sentence.
  std::array<const char*, 3> ngram{"</s>", lastWords.back().c_str(), "<s>"};
  if (lastWords.size() > 1) ngram[2] = lastWords[lastWords.size() - 2].c_str();
  const std::int32_t score = ngram_prob(model, ngram.data(), 3);
  return logmath_exp(ps_get_logmath(decoder), score);
}

bool addOneWordSearch(ps_decoder_t* decoder, const char* name, const char* word) {
  // Built, not parsed: the library's grammar parser leaks.
  const GrammarPtr grammar(fsg_model_init(name, ps_get_logmath(decoder), 1.0f, 2));
  if (!grammar) return false;
  const std::int32_t id = fsg_model_word_add(grammar.get(), word);
  if (id < 0) return false;
  fsg_model_trans_add(grammar.get(), 0, 1, 0, id);
  grammar->start_state = 0;
  grammar->final_state = 1;
  return ps_set_fsg(decoder, name, grammar.get()) >= 0;
}

void setBeams(cmd_ln_t* config, const Beams& beams) {
  cmd_ln_set_float_r(config, "-beam", beams.beam);
  cmd_ln_set_float_r(config, "-wbeam", beams.wordBeam);
  cmd_ln_set_float_r(config, "-pbeam", beams.phoneBeam);
}

bool addLanguageModelSearch(ps_decoder_t* decoder, const char* name, const Beams& beams) {
  // The model itself, not the default search's set of it: the new search makes a set of its
  // own, which takes a reference to the model.
  ngram_model_t* model = languageModel(decoder);
  if (model == nullptr) return false;
  setBeams(ps_get_config(decoder), beams);
  return ps_set_lm(decoder, name, model) >= 0;
}

CepstralMean cepstralMean(ps_decoder_t* decoder) {
  const cmn_t* cmn = ps_get_feat(decoder)->cmn_struct;
  const auto length = static_cast<std::size_t>(cmn->veclen);
  return {{cmn->cmn_mean, cmn->cmn_mean + length}, {cmn->sum, cmn->sum + length}, cmn->nframe};
}

void restoreCepstralMean(ps_decoder_t* decoder, const CepstralMean& saved) {
  cmn_t* cmn = ps_get_feat(decoder)->cmn_struct;
  std::copy(saved.mean.begin(), saved.mean.end(), cmn->cmn_mean);
  std::copy(saved.sum.begin(), saved.sum.end(), cmn->sum);
  cmn->nframe = saved.frames;
}

bool useSearch(ps_decoder_t* decoder, const char* name) {
  return ps_set_search(decoder, name) >= 0;
}

}  // namespace qz::platform
