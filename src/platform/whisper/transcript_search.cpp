#include "platform/whisper/transcript_search.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>

#include "platform/whisper/model_error.h"

namespace qz::platform {
namespace {

std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(' ');
  return text.substr(begin, end - begin + 1);
}

// A hypothesis' rank: its log probability per token searched (the end of text left out of the
// count, and a prefix given), as the reference decoders rank finished beams and samples.
double rank(double logProbability, std::size_t length, std::size_t given) {
  return logProbability / static_cast<double>(std::max<std::size_t>(length - given, 1));
}

}  // namespace

std::vector<int> transcriptPrompt(const WhisperModel& model, std::string_view language,
                                  bool timestamps) {
  const GenerationRules& rules = model.config().rules;
  std::vector<int> prompt{rules.startOfTranscript};
  if (rules.multilingual) {
    const auto it = rules.languages.find(std::string(language));
    if (it == rules.languages.end())
      throw ModelError("the model does not speak the language " + std::string(language));
    prompt.push_back(it->second);
    prompt.push_back(rules.transcribe);
  }
  if (!timestamps) prompt.push_back(rules.noTimestamps);
  return prompt;
}

double compressionRatio(std::string_view text) {
  if (text.empty()) return 0.0;
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::vector<Bytef> compressed(size);
  if (compress2(compressed.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
                static_cast<uLong>(text.size()), 6) != Z_OK)
    return 0.0;
  return static_cast<double>(text.size()) / static_cast<double>(size);
}

WindowTranscriber::WindowTranscriber(std::shared_ptr<const WhisperModel> model,
                                     std::shared_ptr<const LogMel> mel, std::size_t maxBeams)
    : model_(std::move(model)),
      logMel_(std::move(mel)),
      encoder_(model_),
      decoder_(model_, std::max<std::size_t>(maxBeams, 1), model_->dimensions().textPositions),
      melOut_(model_->dimensions().melBins * windowFrames),
      encoded_(model_->dimensions().audioPositions * model_->dimensions().width),
      promptLogits_(model_->dimensions().vocabulary),
      logits_(std::max<std::size_t>(maxBeams, 1) * model_->dimensions().vocabulary) {}

std::optional<Transcript> WindowTranscriber::transcribe(
    Workers& workers, std::span<const float> samples, std::span<const int> prompt,
    const SearchSettings& settings, std::uint64_t seed, const SearchProgress& progress,
    std::stop_token stop, std::span<const int> prefix) {
  const std::size_t vocabulary = model_->dimensions().vocabulary;
  rules_ = TokenRules::of(*model_, settings.timestamps);
  if (prompt.empty()) throw std::invalid_argument("a transcript with no prompt");
  for (const int token : prefix)
    if (!model_->vocabulary().isText(token))
      throw std::invalid_argument("a transcript's prefix holds a token that is no text");
  logMel_->compute(samples, melOut_);
  std::size_t frames = windowFrames;
  if (settings.leastContextFrames != 0) {
    frames = std::max((std::min(samples.size(), windowSamples) + frameHop - 1) / frameHop,
                      settings.leastContextFrames);
    frames = std::min(windowFrames, frames + frames % 2);
  }
  if (!encoder_.encode(workers, melOut_, frames, encoded_, stop)) return std::nullopt;
  if (stop.stop_requested()) return std::nullopt;
  decoder_.setAudio(workers, encoded_, frames / 2);

  const double seconds = static_cast<double>(std::min(samples.size(), windowSamples)) /
                         static_cast<double>(whisperSampleRate);
  std::size_t maxTokens = std::min(settings.maxTokens, decoder_.maxTokens() - prompt.size());
  if (settings.maxTokensPerSecond != 0)
    maxTokens = std::min(
        maxTokens, 10 + static_cast<std::size_t>(
                            std::ceil(seconds * static_cast<double>(settings.maxTokensPerSecond))));
  prefix = prefix.first(std::min(prefix.size(), maxTokens));

  // The prompt and prefix, once for every try: the logits after the prompt's first token give
  // the no-speech probability, those after the last token the first searched token's. The
  // tokens after the first go through the decoder together.
  decoder_.start(1);
  Transcript transcript;
  std::vector<int> given(prompt.begin(), prompt.end());
  given.insert(given.end(), prefix.begin(), prefix.end());
  decoder_.step(workers, std::span(given).first(1), promptLogits_);
  {
    std::vector<float> probabilities(vocabulary);
    logSoftmax(promptLogits_, probabilities);
    transcript.noSpeechProbability =
        std::exp(probabilities[static_cast<std::size_t>(model_->vocabulary().noSpeech())]);
  }
  if (given.size() > 1) decoder_.extend(workers, std::span(given).subspan(1), promptLogits_);
  if (stop.stop_requested()) return std::nullopt;

  const std::vector<float> zero{0.0f};
  const std::vector<float>& temperatures =
      settings.temperatures.empty() ? zero : settings.temperatures;
  for (std::size_t attempt = 0; attempt < temperatures.size(); ++attempt) {
    const float temperature = temperatures[attempt];
    const SearchProgress withNoSpeech =
        progress ? SearchProgress([&](std::span<const int> tokens, double) {
          progress(tokens, transcript.noSpeechProbability);
        })
                 : SearchProgress{};
    auto chosen = search(workers, settings, temperature, prefix, given.size(),
                         maxTokens - prefix.size(), seed * 31 + attempt, withNoSpeech, stop);
    if (!chosen) return std::nullopt;
    transcript.tokens = std::move(chosen->tokens);
    transcript.text = trimmed(model_->vocabulary().text(transcript.tokens));
    transcript.temperature = temperature;
    transcript.compressionRatio = compressionRatio(transcript.text);
    transcript.averageLogProbability =
        chosen->logProbability / static_cast<double>(transcript.tokens.size() - prefix.size() + 1);
    const bool repeats = transcript.compressionRatio > settings.compressionRatioLimit;
    const bool unlikely = transcript.averageLogProbability < settings.logProbabilityFloor;
    const bool silent = transcript.noSpeechProbability > settings.noSpeechThreshold && unlikely;
    if (silent || (!repeats && !unlikely)) break;
  }
  transcript.noSpeech = transcript.noSpeechProbability > settings.noSpeechThreshold &&
                        !(transcript.averageLogProbability > settings.logProbabilityFloor);
  return transcript;
}

std::optional<WindowTranscriber::Hypothesis> WindowTranscriber::search(
    Workers& workers, const SearchSettings& settings, float temperature,
    std::span<const int> prefix, std::size_t promptLength, std::size_t maxTokens,
    std::uint64_t seed, const SearchProgress& progress, std::stop_token stop) {
  if (temperature <= 0.0f && settings.beams > 1)
    return beamSearch(workers, std::min(settings.beams, decoder_.maxBeams()), prefix, promptLength,
                      maxTokens, progress, stop);
  const std::size_t vocabulary = model_->dimensions().vocabulary;
  const std::size_t count =
      temperature <= 0.0f ? 1 : std::min(settings.samplesPerTemperature, decoder_.maxBeams());
  std::mt19937_64 random(seed);
  std::vector<Hypothesis> hypotheses(
      count, Hypothesis{.tokens = std::vector<int>(prefix.begin(), prefix.end())});
  decoder_.restart(promptLength, count);
  for (std::size_t i = 0; i < count; ++i)
    std::copy(promptLogits_.begin(), promptLogits_.end(),
              logits_.begin() + static_cast<std::ptrdiff_t>(i * vocabulary));
  std::vector<float> logProbabilities(vocabulary);
  std::vector<int> next(count);
  for (std::size_t step = 0; step < maxTokens; ++step) {
    bool allEnded = true;
    for (std::size_t i = 0; i < count; ++i) {
      Hypothesis& h = hypotheses[i];
      if (h.ended) {
        next[i] = rules_.endOfText;
        continue;
      }
      const std::span<float> row(logits_.data() + i * vocabulary, vocabulary);
      applyTokenRules(rules_, h.tokens, row);
      logSoftmax(row, logProbabilities);
      int token = 0;
      if (temperature <= 0.0f) {
        token = static_cast<int>(std::max_element(row.begin(), row.end()) - row.begin());
      } else {
        // Drawn from softmax(logits / temperature): the log probabilities scaled and shifted
        // by their largest, which keeps the weights finite.
        std::vector<double> weights(vocabulary);
        const float best = *std::max_element(logProbabilities.begin(), logProbabilities.end());
        for (std::size_t v = 0; v < vocabulary; ++v)
          weights[v] = std::exp((logProbabilities[v] - best) / temperature);
        std::discrete_distribution<int> draw(weights.begin(), weights.end());
        token = draw(random);
      }
      h.logProbability += logProbabilities[static_cast<std::size_t>(token)];
      if (token == rules_.endOfText) {
        h.ended = true;
      } else {
        h.tokens.push_back(token);
        allEnded = false;
      }
      next[i] = token;
    }
    if (progress) progress(hypotheses[0].tokens, 0.0);
    if (allEnded || step + 1 == maxTokens) break;
    if (stop.stop_requested()) return std::nullopt;
    decoder_.step(workers, next, std::span<float>(logits_.data(), count * vocabulary));
  }
  std::size_t best = 0;
  for (std::size_t i = 1; i < count; ++i)
    if (rank(hypotheses[i].logProbability, hypotheses[i].tokens.size(), prefix.size()) >
        rank(hypotheses[best].logProbability, hypotheses[best].tokens.size(), prefix.size()))
      best = i;
  return std::move(hypotheses[best]);
}

std::optional<WindowTranscriber::Hypothesis> WindowTranscriber::beamSearch(
    Workers& workers, std::size_t beams, std::span<const int> prefix, std::size_t promptLength,
    std::size_t maxTokens, const SearchProgress& progress, std::stop_token stop) {
  const std::size_t vocabulary = model_->dimensions().vocabulary;
  struct Candidate {
    double logProbability;
    std::size_t source;
    int token;
  };
  // One live beam to start with: its copies would only propose the same candidates.
  std::vector<Hypothesis> live{
      Hypothesis{.tokens = std::vector<int>(prefix.begin(), prefix.end())}};
  decoder_.restart(promptLength, 1);
  std::copy(promptLogits_.begin(), promptLogits_.end(), logits_.begin());
  std::vector<Hypothesis> finished;
  std::vector<float> logProbabilities(vocabulary);
  std::vector<Candidate> candidates;
  std::vector<std::size_t> likeliest;
  for (std::size_t step = 0; step < maxTokens && finished.size() < beams; ++step) {
    candidates.clear();
    for (std::size_t j = 0; j < live.size(); ++j) {
      const std::span<float> row(logits_.data() + j * vocabulary, vocabulary);
      applyTokenRules(rules_, live[j].tokens, row);
      logSoftmax(row, logProbabilities);
      // The beam's best beams + 1 tokens, the likeliest first; of equals the lower id.
      const std::size_t take = std::min(beams + 1, vocabulary);
      likeliest.clear();
      for (std::size_t v = 0; v < vocabulary; ++v) {
        const float value = logProbabilities[v];
        if (likeliest.size() == take && value <= logProbabilities[likeliest.back()]) continue;
        auto at = likeliest.end();
        while (at != likeliest.begin() && logProbabilities[*(at - 1)] < value) --at;
        likeliest.insert(at, v);
        if (likeliest.size() > take) likeliest.pop_back();
      }
      for (const std::size_t v : likeliest) {
        if (logProbabilities[v] == -std::numeric_limits<float>::infinity()) break;
        candidates.push_back(
            {live[j].logProbability + logProbabilities[v], j, static_cast<int>(v)});
      }
    }
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const Candidate& a, const Candidate& b) { return a.logProbability > b.logProbability; });
    std::vector<Hypothesis> next;
    std::vector<Hypothesis> ended;
    std::vector<std::size_t> parents;
    std::vector<int> tokens;
    for (const Candidate& c : candidates) {
      Hypothesis h{live[c.source].tokens, c.logProbability, false};
      if (c.token == rules_.endOfText) {
        h.ended = true;
        ended.push_back(std::move(h));
        continue;
      }
      h.tokens.push_back(c.token);
      next.push_back(std::move(h));
      parents.push_back(c.source);
      tokens.push_back(c.token);
      if (next.size() == beams) break;
    }
    for (auto& h : ended) {
      if (finished.size() >= beams) break;
      finished.push_back(std::move(h));
    }
    if (next.empty()) break;
    live = std::move(next);
    if (progress) {
      // The likeliest so far, of those that ended and those that go on.
      const Hypothesis* shown = &live[0];
      for (const Hypothesis& h : finished)
        if (rank(h.logProbability, h.tokens.size(), prefix.size()) >
            rank(shown->logProbability, shown->tokens.size(), prefix.size()))
          shown = &h;
      progress(shown->tokens, 0.0);
    }
    if (finished.size() >= beams || step + 1 == maxTokens) break;
    if (stop.stop_requested()) return std::nullopt;
    decoder_.reorder(parents);
    decoder_.step(workers, tokens, std::span<float>(logits_.data(), live.size() * vocabulary));
  }
  // Too few ended: the live beams count as ending here, the likeliest first.
  for (auto& h : live) {
    if (finished.size() >= beams) break;
    finished.push_back(std::move(h));
  }
  std::size_t best = 0;
  for (std::size_t i = 1; i < finished.size(); ++i)
    if (rank(finished[i].logProbability, finished[i].tokens.size(), prefix.size()) >
        rank(finished[best].logProbability, finished[best].tokens.size(), prefix.size()))
      best = i;
  if (finished.empty()) return Hypothesis{};
  return std::move(finished[best]);
}

}  // namespace qz::platform
