#include "platform/pocketsphinx/decoding.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/concurrency/task.h"
#include "base/utf8.h"
#include "platform/pocketsphinx/language_model_check.h"
#include "platform/pocketsphinx/library.h"
#include "platform/pocketsphinx/sample_rate.h"
#include "platform/pocketsphinx/sentence_breaks.h"

namespace qz::platform {
namespace {

// The least audio between two looks at the hypothesis of an utterance: 100 ms.
constexpr std::int64_t interimIntervalSamples = recognizerSampleRate / 10;

// The least quiet between two words of a final, in 10 ms frames, for it to be a pause in
// which a sentence may end: 0.15 s, about where listeners begin to hear a pause. In one
// speaker's real prompts, half of the sentence ends inside an utterance pause that long, and
// 1.5 % of the other joins between words.
constexpr std::int32_t shortestPauseFrames = 15;

// An utterance none of whose 10 ms frames comes up to -50 dBFS (100 of 32767) heard only the
// quiet noise of a microphone or a recording: the library opens utterances on such noise too,
// and would move its running mean there, far from where speech sits, so that the speech
// after it, often the first words of a run, would be heard wrong. Such an utterance leaves
// the mean where it was.
constexpr std::int64_t frameSamples = recognizerSampleRate / 100;
constexpr std::int64_t quietestSpeechMeanSquare = std::int64_t{100} * 100;
// The front end's noise estimate and speech detector have followed that noise too, and start
// the speech after it from there: its quiet parts sound unlike the same speech heard at the
// start of a stream, and words change (after 2 s of noise one sample either way, four of five
// LibriVox recordings lost words: "dashwood" was heard "s. would"). So the front end starts
// again, as a stream would, where the audio rises over four times the mean square of the
// noise's loudest 10 ms (6 dB over it): where the audio after the noise begins, even a
// recording's own quieter background. To the sample, since its frames then fall where the
// same audio's frames fall when a stream begins with it.
constexpr std::int64_t louderThanQuietNoise = 4;

// The mean square of the 10 ms frame of `samples` at `at` (a shorter last one counts as it is).
std::int64_t frameMeanSquare(const std::int16_t* samples, std::size_t count, std::size_t at) {
  const std::size_t end = std::min(count, at + frameSamples);
  std::int64_t sum = 0;
  for (std::size_t i = at; i < end; ++i) sum += std::int64_t{samples[i]} * samples[i];
  return sum / static_cast<std::int64_t>(end - at);
}

// The mean square of the loudest 10 ms frame of `samples`.
std::int64_t loudestFrame(const std::int16_t* samples, std::size_t count) {
  std::int64_t loudest = 0;
  for (std::size_t at = 0; at < count; at += frameSamples)
    loudest = std::max(loudest, frameMeanSquare(samples, count, at));
  return loudest;
}

// Where the audio of `samples` first rises over `level` (a mean square), to the sample, or
// `count`: in the first 10 ms frame whose mean square exceeds it, and the frame before, the
// sample at which the sum of (square - level) over the samples before it is least, which is
// where the quieter audio before gives way to the louder.
std::size_t firstRiseOver(const std::int16_t* samples, std::size_t count, std::int64_t level) {
  std::size_t frame = 0;
  while (frame < count && frameMeanSquare(samples, count, frame) <= level) frame += frameSamples;
  if (frame >= count) return count;
  const std::size_t end = std::min(count, frame + frameSamples);
  std::size_t rise = frame > frameSamples ? frame - frameSamples : 0;
  std::int64_t sum = 0;
  std::int64_t least = 0;
  for (std::size_t i = rise; i < end; ++i) {
    sum += std::int64_t{samples[i]} * samples[i] - level;
    if (sum < least) {
      least = sum;
      rise = i + 1;
    }
  }
  return rise;
}

class RecognizerError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The search of an utterance that is only listened to.
constexpr const char* listeningSearch = "listening";
// The search of a microphone's utterances while its decoder is behind.
constexpr const char* catchingUpSearch = "catching up";

// The language weight of every search (see the configuration below).
constexpr const char* languageWeight = "7";

// A file's beams: wide (chosen on bench/frontier_bench.py: fewer errors on every set than
// the engine's defaults, real recordings most).
constexpr Beams fileBeams{1e-60, 1e-48, 1e-60};
// A microphone's: the engine's defaults, which search real speech in about 0.15-0.2 of a core
// per second of audio on a quiet machine, against 0.2-0.5 with a file's, and so keep up on a
// loaded one (bench/frontier_bench.py: about one word in a hundred more wrong).
constexpr Beams microphoneBeams{1e-48, 7e-29, 1e-48};
// A microphone's while its decoder is behind: about two thirds of that time again, and many
// more words wrong; better than a host that waits for the words. Also a file's first pass,
// whose words only feed a speaker transform: one from these words makes the second pass find
// as many words as one from a file's beams (bench/adaptation_bench.py), in a third of the time.
constexpr Beams catchingUpBeams{1e-40, 1e-25, 1e-40};
// The least chance of an expected phrase's first word after any words, as the language
// model's chances are weighed. Measured with dictation's spoken punctuation
// (bench/dictation_bench.py): 1e-3 hears 0.94 of the marks said where the language model alone
// hears 0.65, and costs 13 more words wrong in 4,876 of speech without marks; 1e-2 hears 0.97
// for 32 more.
constexpr double expectedPhraseChance = 1e-3;

// Whether the dictionary knows `word`; markers and fillers (<s>, </s>, <sil>, [NOISE]) do not
// count: the noise dictionary serves those.
bool dictionaryKnows(ps_decoder_t* decoder, const char* word) {
  return word[0] != '<' && word[0] != '[' &&
         SphinxStringPtr(ps_lookup_word(decoder, word)) != nullptr;
}

// A word of the language model that the dictionary knows, or "". An empty or garbled
// dictionary loads without complaint and then recognises nothing: a model whose dictionary
// knows no word of its language model is broken.
std::string knownWord(ps_decoder_t* decoder, ngram_model_t* languageModel) {
  std::string found;
  anyLanguageModelWord(languageModel, [&](const char* word) {
    if (!dictionaryKnows(decoder, word)) return false;
    found = word;
    return true;
  });
  return found;
}

}  // namespace

Decoding::Decoding(const ModelPaths& model, const std::filesystem::path& dictionary,
                   AudioSource source, const TranscriberOptions& options, Deliver deliver,
                   Searched searched)
    : dictionary_(dictionary),
      languageModelLog_(makeLanguageModelLog()),
      interimResults_(options.volatileResults),
      deliver_(std::move(deliver)),
      searched_(std::move(searched)) {
  if (!binaryLanguageModelIsWhole(model.languageModel))
    throw RecognizerError("the language model " + model.languageModel.string() +
                          " is truncated: it holds less than its header declares");
  // The language model is read on a thread of its own while the acoustic model and the
  // dictionary load (each takes about a quarter of the start-up), and set beside the phrases
  // to expect there too (a merged word list, a tenth of the start-up); the search is made
  // from it once both are there.
  struct LanguageModels {
    std::shared_ptr<ngram_model_t> own;
    std::shared_ptr<ngram_model_t> withPhrases;  // none without phrases, or when refused
  };
  const Task<LanguageModels> reading = Task<LanguageModels>::start(
      "qz.speech.lm", [path = model.languageModel, logMath = languageModelLog_.get(),
                       phrases = options.expectedPhrases](std::stop_token) {
        LanguageModels models{readLanguageModel(path, logMath, languageWeight), nullptr};
        if (models.own && !phrases.empty())
          models.withPhrases = withExpectedPhrases(models.own.get(), logMath, phrases,
                                                   expectedPhraseChance, languageWeight);
        return models;
      });
  const std::string sampleRate = std::to_string(recognizerSampleRate);
  config_.reset(cmd_ln_init(nullptr, ps_args(), TRUE,             //
                            "-hmm", model.acousticModel.c_str(),  //
                            "-dict", dictionary_.c_str(),         //
                            "-samprate", sampleRate.c_str(),      //
                            // Finals come from the tree pass and a best-path search of its
                            // word lattice: the tree pass alone loses words on real speech.
                            // The flat-lexicon pass that the engine adds by default rescans
                            // the whole utterance when it ends, for no measurable gain in
                            // words; the time it took goes to wider beams and a lighter
                            // language weight (chosen on bench/frontier_bench.py: fewer
                            // errors on every set, real recordings most). Interim results
                            // come from the tree pass as it goes.
                            "-fwdflat", "no",       //
                            "-lw", languageWeight,  //
                            // Read, not mapped: a mapped sendump is used without a check
                            // of its length, so a truncated one would be read past its end.
                            "-mmap", "no",  //
                            nullptr));
  if (config_) {
    setBeams(config_.get(), source == AudioSource::file         ? fileBeams
                            : source == AudioSource::microphone ? microphoneBeams
                                                                : catchingUpBeams);
    decoder_.reset(ps_init(config_.get()));
  }
  const LanguageModels models = reading.waitForValue();
  languageModel_ = models.own;
  const std::shared_ptr<ngram_model_t>& withPhrases = models.withPhrases;
  if (!config_) throw RecognizerError("invalid recogniser configuration");
  if (!decoder_ || !languageModel_ ||
      !useLanguageModel(decoder_.get(), withPhrases ? withPhrases.get() : languageModel_.get()))
    throw RecognizerError("the model could not be loaded: acoustic model " +
                          model.acousticModel.string() + ", language model " +
                          model.languageModel.string() + ", dictionary " + dictionary_.string());
  expectsPhrases_ = withPhrases != nullptr;
  const std::string word = knownWord(decoder_.get(), languageModel_.get());
  if (word.empty()) throw RecognizerError("the dictionary has none of the language model's words");
  // Listening is a search too, of a grammar of one word: it costs next to nothing, and the
  // front end and the mean run as under any search.
  if (searched_ && !addOneWordSearch(decoder_.get(), listeningSearch, word.c_str()))
    throw RecognizerError("the decoder cannot listen");
  activeSearch_ = languageModelSearch;
  canCatchUp_ = source == AudioSource::microphone;
}

std::vector<std::string> Decoding::languageModelWords() const {
  std::vector<std::string> words;
  anyLanguageModelWord(languageModel_.get(), [&](const char* word) {
    words.emplace_back(word);
    return false;
  });
  return words;
}

void Decoding::adapt(ps_mllr_t* transform) {
  pendingTransform_.reset(ps_mllr_retain(transform));
  if (!started_) applyTransform();
}

void Decoding::applyTransform() {
  // The decoder takes its own reference; ours goes.
  if (ps_update_mllr(decoder_.get(), ps_mllr_retain(pendingTransform_.get())) == nullptr) {
    pendingTransform_.reset();
    throw RecognizerError("the decoder refused the speaker transform");
  }
  pendingTransform_.reset();
}

void Decoding::catchUp(bool behind) { catchingUp_ = behind && canCatchUp_; }

void Decoding::startUtterance() {
  if (pendingTransform_) applyTransform();
  const std::size_t index = utterance_++;
  const bool search = !searched_ || searched_(index);
  const char* name = !search       ? listeningSearch
                     : catchingUp_ ? catchingUpSearch
                                   : languageModelSearch;
  // Made when first needed: its lexicon tree takes some 20 MiB.
  if (catchingUp_ && !catchingUpSearchMade_) {
    if (!addLanguageModelSearch(decoder_.get(), catchingUpSearch, catchingUpBeams))
      throw RecognizerError("the decoder cannot search narrowly");
    catchingUpSearchMade_ = true;
  }
  if (name != activeSearch_) {
    if (!useSearch(decoder_.get(), name))
      throw RecognizerError("the decoder cannot change its search");
    activeSearch_ = name;
  }
  searching_ = search;
  meanBefore_ = cepstralMean(decoder_.get());
  loudestFrame_ = 0;
  utteranceStart_ = samples_;
  speechStart_.reset();
  if (ps_start_utt(decoder_.get()) < 0) throw RecognizerError("the utterance did not start");
  started_ = true;
}

void Decoding::feed(const std::int16_t* samples, std::size_t count, const std::atomic<bool>* stop) {
  if (cut_) throw std::logic_error("a decoder that was cut short or retired takes no more audio");
  if (stop != nullptr && stop->load()) return;
  if (!started_) startUtterance();
  // Whole, never in smaller pieces: the library updates its running cepstral mean at the end
  // of a call, so the words found depend on how the audio is split, and a file's decoders
  // take the blocks that the engine's own tools read. Only a block in which the front end
  // starts again after quiet noise is cut in two, where it starts.
  if (quietNoiseLevel_) {
    const std::size_t quiet = firstRiseOver(samples, count, *quietNoiseLevel_);
    if (quiet < count) {
      quietNoiseLevel_.reset();
      hear(samples, quiet);
      if (ps_get_in_speech(decoder_.get()) == 0 && !restartFrontEnd(decoder_.get()))
        throw RecognizerError("the front end did not start again");
      samples += quiet;
      count -= quiet;
    }
  }
  hear(samples, count);
  const bool speech = ps_get_in_speech(decoder_.get()) != 0;
  if (speech) {
    // Asking for the hypothesis walks the search's back pointers: do it when speech begins
    // and then once per interimIntervalSamples of audio, which is as often as a host can use.
    const bool due = !inSpeech_ || samples_ - lastInterimCheck_ >= interimIntervalSamples;
    inSpeech_ = true;
    if (!speechStart_) speechStart_ = samples_;
    if (searching_ && interimResults_ && due) {
      lastInterimCheck_ = samples_;
      std::string text = hypothesis();
      if (text != lastHypothesis_) {
        deliver_({text, false, 1.0, pauseBefore()});
        interimDelivered_ = true;
        lastHypothesis_ = std::move(text);
      }
    }
  } else if (inSpeech_) {
    endUtterance();
  }
}

void Decoding::hear(const std::int16_t* samples, std::size_t count) {
  if (count == 0) return;
  loudestFrame_ = std::max(loudestFrame_, loudestFrame(samples, count));
  if (ps_process_raw(decoder_.get(), samples, count, FALSE, FALSE) < 0)
    throw RecognizerError("the decoder failed");
  samples_ += static_cast<std::int64_t>(count);
}

std::string Decoding::hypothesis() const {
  const char* text = ps_get_hyp(decoder_.get(), nullptr);
  return text == nullptr ? std::string() : validUtf8(text);
}

double Decoding::sentenceEndChance(const std::string& text) const {
  return platform::sentenceEndChance(decoder_.get(), languageModel_.get(), lastWords(text, 2));
}

std::vector<PauseInSpeech> Decoding::pausesIn(const std::string& text) const {
  const std::vector<TimedWord> path = bestPathWords(decoder_.get());
  std::string spelled;
  for (const TimedWord& timed : path) spelled += (spelled.empty() ? "" : " ") + timed.word;
  // The best path spells the hypothesis; where it would not, nothing is said of its pauses.
  if (validUtf8(spelled) != text) return {};
  std::vector<PauseInSpeech> pauses;
  for (std::size_t n = 1; n < path.size(); ++n) {
    if (path[n].start - path[n - 1].end - 1 < shortestPauseFrames) continue;
    const auto word = [&path](std::size_t at) { return path[at].word; };
    std::vector<std::string> before{word(n - 1)};
    if (n > 1) before.insert(before.begin(), word(n - 2));
    std::vector<std::string> after{word(n)};
    if (n + 1 < path.size()) after.push_back(word(n + 1));
    pauses.push_back({n, sentenceBreakChance(ps_get_logmath(decoder_.get()), languageModel_.get(),
                                             before, after)});
  }
  return pauses;
}

double Decoding::pauseBefore() const {
  return static_cast<double>(speechStart_.value_or(samples_) - utteranceStart_) /
         recognizerSampleRate;
}

Decoding::Alignment Decoding::alignment(std::size_t utterance) const {
  Alignment made{utterance, utteranceStart_, samples_, ps_get_n_frames(decoder_.get()), {}};
  bool spoken = false;  // markers and fillers alone are no words
  // The iterator frees itself when it ends.
  for (ps_seg_t* seg = ps_seg_iter(decoder_.get()); seg != nullptr; seg = ps_seg_next(seg)) {
    const char* word = ps_seg_word(seg);
    spoken = spoken || (word[0] != '<' && word[0] != '[');
    if (!made.words.empty()) made.words += ' ';
    made.words += word;
  }
  if (!spoken) made.words.clear();
  return made;
}

void Decoding::dropCallbacks() {
  deliver_ = {};
  searched_ = {};
  aligned_ = {};
  cut_ = true;
}

void Decoding::endUtterance(bool endOfAudio, bool cutShort) {
  if (!started_) return;
  started_ = false;
  // Cut short, the library's own end is skipped: it would first search the frames that it
  // still holds and then, for the final, the whole utterance's lattice, which a run that is
  // ending has no time for. Asked before that end, it answers from its forward search.
  if (cutShort) {
    cut_ = true;
  } else {
    if (ps_end_utt(decoder_.get()) < 0) throw RecognizerError("the utterance did not end");
    if (loudestFrame_ < quietestSpeechMeanSquare) {
      restoreCepstralMean(decoder_.get(), meanBefore_);
      quietNoiseLevel_ = std::max<std::int64_t>(1, loudestFrame_) * louderThanQuietNoise;
    }
  }
  if (searching_ && aligned_ && !cutShort) aligned_(alignment(utterance_ - 1));
  if (searching_) {
    std::string text = hypothesis();
    if (interimDelivered_ || !text.empty()) {
      const double chance = endOfAudio ? 1.0 : sentenceEndChance(text);
      std::vector<PauseInSpeech> pauses = cutShort ? std::vector<PauseInSpeech>() : pausesIn(text);
      deliver_({std::move(text), true, chance, pauseBefore(), std::move(pauses)});
    }
  }
  inSpeech_ = false;
  interimDelivered_ = false;
  lastHypothesis_.clear();
}

}  // namespace qz::platform
