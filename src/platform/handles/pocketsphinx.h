#pragma once
// The owners of PocketSphinx and sphinxbase handles: a std::unique_ptr with one of these
// deleters. A pointer that its library still owns is never put in one of these.
#include <memory>

#include <pocketsphinx.h>
#include <pocketsphinx/ps_mllr.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/cmd_ln.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/fsg_model.h>
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>

namespace qz::platform {

struct DecoderDeleter {
  void operator()(ps_decoder_t* decoder) const { ps_free(decoder); }
};
// Strings that PocketSphinx allocates for its caller (ps_lookup_word).
struct SphinxStringDeleter {
  void operator()(char* text) const { ckd_free(text); }
};
struct ConfigDeleter {
  void operator()(cmd_ln_t* config) const { cmd_ln_free_r(config); }
};

// Grammars are counted references: a search made from one keeps its own.
struct GrammarDeleter {
  void operator()(fsg_model_t* grammar) const { fsg_model_free(grammar); }
};

// Speaker transforms are counted references: a decoder given one keeps its own
// (ps_mllr_retain).
struct TransformDeleter {
  void operator()(ps_mllr_t* transform) const { ps_mllr_free(transform); }
};
// Language models and log tables are counted references: a search made from a model keeps
// its own, and a model keeps its log table's.
struct LanguageModelDeleter {
  void operator()(ngram_model_t* model) const { ngram_model_free(model); }
};
struct LogMathDeleter {
  void operator()(logmath_t* logMath) const { logmath_free(logMath); }
};
struct FrontEndDeleter {
  void operator()(fe_t* frontEnd) const { fe_free(frontEnd); }
};

using DecoderPtr = std::unique_ptr<ps_decoder_t, DecoderDeleter>;
using GrammarPtr = std::unique_ptr<fsg_model_t, GrammarDeleter>;
using SphinxStringPtr = std::unique_ptr<char, SphinxStringDeleter>;
using ConfigPtr = std::unique_ptr<cmd_ln_t, ConfigDeleter>;
using TransformPtr = std::unique_ptr<ps_mllr_t, TransformDeleter>;
using FrontEndPtr = std::unique_ptr<fe_t, FrontEndDeleter>;
using LanguageModelPtr = std::unique_ptr<ngram_model_t, LanguageModelDeleter>;
using LogMathPtr = std::unique_ptr<logmath_t, LogMathDeleter>;

}  // namespace qz::platform
