#include "platform/whisper/live_transcription.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <optional>
#include <vector>

#include "platform/recognition/recent_samples.h"
#include "platform/recognition/utterance_cutter.h"
#include "platform/whisper/agreed_words.h"

namespace qz::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string seconds(Clock::duration duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", std::chrono::duration<double>(duration).count());
  return text;
}

// An interim decode waits for this much speech in its utterance, and for this much new audio
// since the last.
constexpr std::int64_t leastInterimSamples = whisperSampleRate * 3 / 10;
constexpr std::int64_t leastNewSamples = whisperSampleRate / 5;
// A speaker quiet for this long is likely to have paused: no interim decode begins, since
// it would keep the final decode that comes next waiting.
constexpr std::int64_t quietBeforeNoInterim = whisperSampleRate / 10;

}  // namespace

WhisperLiveDecoder::WhisperLiveDecoder(const std::shared_ptr<const WhisperModel>& model,
                                       const LiveSettings& settings)
    : model_(model),
      settings_(settings),
      transcriber_(model, std::make_shared<const LogMel>(model->dimensions().melBins),
                   std::max<std::size_t>(settings.final.beams, 5)),
      interimPrompt_(transcriptPrompt(*model, settings.language, settings.interim.timestamps)),
      finalPrompt_(transcriptPrompt(*model, settings.language, settings.final.timestamps)),
      one_(1, "qz.speech.live"),
      all_(std::max(settings.cores, 1u), "qz.speech.live") {}

std::optional<Transcript> WhisperLiveDecoder::decode(Kind kind, std::span<const float> samples,
                                                     std::span<const int> prefix,
                                                     std::uint64_t seed, std::stop_token stop) {
  if (kind == Kind::interim)
    return transcriber_.transcribe(one_, samples, interimPrompt_, settings_.interim, seed, nullptr,
                                   stop, prefix);
  return transcriber_.transcribe(all_, samples, finalPrompt_, settings_.final, seed, nullptr, stop,
                                 prefix);
}

bool WhisperLiveDecoder::beginsWord(int token) const {
  const std::string_view bytes = model_->vocabulary().bytes(token);
  return !bytes.empty() && bytes.front() == ' ';
}

LiveTranscription::LiveTranscription(LiveDecoder& decoder, LiveSettings settings, Deliver deliver,
                                     Log& log)
    : decoder_(decoder), settings_(std::move(settings)), deliver_(std::move(deliver)), log_(log) {}

std::int64_t LiveTranscription::run(AnalyzerInputStream& inputs, std::stop_token stop) {
  using Kind = LiveDecoder::Kind;

  // The audio the utterances to come may need, and a second more.
  std::optional<RecentSamples> recent;
  // Utterances whose finals are still to come, with their audio, copied as they end (the
  // audio is let go of as soon as the cutter needs it no more).
  std::deque<std::pair<Utterance, std::vector<float>>> ended;
  UtteranceCutter cutter(liveUtterances, [&](const Utterance& u) {
    std::vector<float> audio(static_cast<std::size_t>(u.audio.size()));
    recent->copy(u.audio, audio);
    ended.emplace_back(u, std::move(audio));
  });
  recent.emplace(cutter.mostKept() + static_cast<std::int64_t>(whisperSampleRate));
  AgreedWords agreed;
  // The open utterance's last interim tokens, and how many of them the next interim decode
  // takes as given: only what follows them is searched.
  std::vector<int> lastTokens;
  std::size_t given = 0;
  bool shown = false;  // an interim result of the open utterance was delivered
  std::string lastInterim;
  Clock::duration period = settings_.interimPeriod;
  Clock::time_point lastInterimAt{};
  std::int64_t interimEnd = 0;  // the audio that the last interim decode heard, to here
  bool behind = false;
  Clock::duration waited{};  // by the latest input taken
  std::vector<float> samples;
  // The final decode of the open utterance as it stood when its speaker paused: its final,
  // when the pause goes on until the utterance ends there.
  std::optional<std::pair<SampleRange, Transcript>> early;

  const auto finish = [&](const std::pair<Utterance, std::vector<float>>& utterance) -> bool {
    std::optional<Transcript> transcript;
    if (early && early->first == utterance.first.audio) {
      transcript = std::move(early->second);
    } else {
      transcript = decoder_.decode(Kind::final, utterance.second, {},
                                   static_cast<std::uint64_t>(utterance.first.audio.begin), stop);
    }
    early.reset();
    if (!transcript) return false;
    const bool speech = !transcript->noSpeech && !transcript->text.empty();
    if (speech || shown)
      deliver_(
          TranscriptionResult{.text = speech ? transcript->text : std::string(), .isFinal = true});
    agreed.reset();
    lastTokens.clear();
    given = 0;
    shown = false;
    lastInterim.clear();
    interimEnd = 0;
    return true;
  };

  bool inputEnded = false;
  while (!inputEnded && !stop.stop_requested()) {
    // The finals first: they are what matters, and interim results wait behind them.
    while (!ended.empty()) {
      if (!finish(ended.front())) return cutter.samplesHeard();
      ended.pop_front();
    }
    const auto open = cutter.open();
    const std::int64_t heard = cutter.samplesHeard();
    // A pause: the utterance's padding after its speech is heard. Its final is decoded now,
    // while the pause goes on, rather than once the pause has ended it.
    if (open && !behind && cutter.pausedFor() >= liveUtterances.padding &&
        (!early || early->first != *open)) {
      samples.resize(static_cast<std::size_t>(open->size()));
      recent->copy(*open, samples);
      auto transcript =
          decoder_.decode(Kind::final, samples, {}, static_cast<std::uint64_t>(open->begin), stop);
      if (!transcript) return cutter.samplesHeard();
      early.emplace(*open, std::move(*transcript));
      continue;
    }
    const bool paused = open && early && early->first == *open;
    const bool interimDue = open && !behind && !paused &&
                            cutter.pausedFor() < quietBeforeNoInterim &&
                            heard - open->begin >= leastInterimSamples &&
                            heard - std::max(interimEnd, open->begin) >= leastNewSamples;
    const Clock::time_point now = Clock::now();
    if (interimDue && now >= lastInterimAt + period) {
      const SampleRange range{open->begin, heard};
      samples.resize(static_cast<std::size_t>(range.size()));
      recent->copy(range, samples);
      const auto transcript =
          decoder_.decode(Kind::interim, samples, std::span(lastTokens).first(given),
                          static_cast<std::uint64_t>(range.begin), stop);
      if (!transcript) return cutter.samplesHeard();
      const Clock::duration took = Clock::now() - now;
      lastInterimAt = now;
      interimEnd = heard;
      // A machine too busy for the period stretches it.
      period = std::max<Clock::duration>(settings_.interimPeriod, took * 5 / 4);
      if (!transcript->noSpeech) {
        // What two decodes agreed on is decoded as given from now on: a growing utterance's
        // interim decodes cost the encoder and the new words, not every word again.
        given = agreedTokens(lastTokens, transcript->tokens, given,
                             [&](int token) { return decoder_.beginsWord(token); });
        lastTokens = transcript->tokens;
        std::string text = agreed.next(transcript->text);
        if (text != lastInterim) {
          lastInterim = text;
          shown = true;
          deliver_(TranscriptionResult{.text = std::move(text), .isFinal = false});
        }
      }
      continue;
    }
    // Wait for audio, or until the next interim decode is due.
    const Clock::time_point deadline =
        interimDue ? lastInterimAt + period : now + std::chrono::seconds(1);
    auto input = inputs.nextUntil(deadline, inputEnded, stop);
    while (input) {
      if (input->buffer) {
        const std::span<const std::int16_t> pcm =
            std::span<const std::int16_t>(input->buffer->int16Data())
                .first(input->buffer->frameLength());
        std::vector<float> floats(pcm.size());
        for (std::size_t i = 0; i < pcm.size(); ++i)
          floats[i] = static_cast<float>(pcm[i]) / 32768.0f;
        recent->append(floats);
        cutter.hear(floats);
        recent->forgetBefore(cutter.keepFrom());
      }
      if (input->queuedAt) waited = Clock::now().time_since_epoch() - *input->queuedAt;
      // Take what else waits at once: a decode hears the latest audio.
      input = inputs.nextUntil(Clock::now(), inputEnded, stop);
    }
    const bool nowBehind = waited > settings_.behindAfter;
    if (nowBehind != behind) {
      behind = nowBehind;
      log_.write(behind ? "live decoding behind: audio waited " + seconds(waited) +
                              " s; interim results wait until the finals catch up"
                        : "live decoding caught up: audio waits " + seconds(waited) + " s");
    }
  }
  if (stop.stop_requested()) return cutter.samplesHeard();
  cutter.finish();
  while (!ended.empty()) {
    if (!finish(ended.front())) break;
    ended.pop_front();
  }
  log_.write("the last audio waited " + seconds(waited) + " s");
  return cutter.samplesHeard();
}

}  // namespace qz::platform
