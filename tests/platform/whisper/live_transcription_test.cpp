#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../recordings.h"
#include "platform/whisper/agreed_words.h"
#include "platform/whisper/live_transcription.h"

namespace qz::platform {
namespace {

using Kind = LiveDecoder::Kind;

TEST(AgreedWordsTest, WordsTwoDecodesAgreedOnAreNotTakenBack) {
  struct Case {
    const char* name;
    std::vector<const char*> hypotheses;
    std::vector<const char*> shown;
  };
  const Case cases[] = {
      {"a growing utterance",
       {"He", "He was", "He was not", "He was not an"},
       {"He", "He was", "He was not", "He was not an"}},
      {"an agreed word stays when a later decode drops it",
       {"He was not", "He was not an", "He wasn't"},
       {"He was not", "He was not an", "He was not"}},
      {"an agreed prefix stays, the rest follows the latest decode",
       {"He was not an ill", "He was not an ill-disposed", "He was knot an ill-disposed young"},
       {"He was not an ill", "He was not an ill-disposed", "He was not an ill-disposed young"}},
      {"nothing agreed: the latest decode as it is",
       {"Hello", "Yellow", "Mellow there"},
       {"Hello", "Yellow", "Mellow there"}},
  };
  for (const auto& c : cases) {
    AgreedWords agreed;
    for (std::size_t i = 0; i < c.hypotheses.size(); ++i)
      EXPECT_EQ(agreed.next(c.hypotheses[i]), c.shown[i]) << c.name << ", decode " << i;
    agreed.reset();
    EXPECT_EQ(agreed.next("New"), "New") << c.name;
  }
}

TEST(AgreedWordsTest, TheTokensGivenToTheNextDecodeStopBeforeTheLastWordShared) {
  // Tokens of a word's beginning are negative here, those that carry a word on positive.
  const auto beginsWord = [](int token) { return token < 0; };
  struct Case {
    const char* name;
    std::vector<int> previous, latest;
    std::size_t given, expected;
  };
  const Case cases[] = {
      {"the first decode", {}, {-1, 2, -3}, 0, 0},
      {"one word shared: it may go on", {-1, 2}, {-1, 2, 3}, 0, 0},
      {"two words shared", {-1, -2, 3}, {-1, -2, 3, -4}, 0, 1},
      {"all shared, the last word may still grow", {-1, -2, -3}, {-1, -2, -3}, 0, 2},
      {"they part inside a word", {-1, -2, 3, 4}, {-1, -2, 3, 5, -6}, 0, 1},
      {"nothing shared", {-7, -8}, {-1, -2}, 0, 0},
      {"never fewer than given", {-1, -2, -3}, {-1, -2, -4, -5}, 2, 2},
      {"given beyond the latest", {-1}, {-1}, 3, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(agreedTokens(c.previous, c.latest, c.given, beginsWord), c.expected) << c.name;
}

// A recogniser that writes down what it is asked, and whose interim decodes wait, when told
// to, until they are let go.
class FakeDecoder : public LiveDecoder {
 public:
  std::optional<Transcript> decode(Kind kind, std::span<const float> samples, std::span<const int>,
                                   std::uint64_t, std::stop_token) override {
    std::unique_lock lock(mutex_);
    calls_.push_back(kind);
    if (kind == Kind::interim && holdInterim_) {
      interimBegun_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !holdInterim_; });
    }
    Transcript transcript;
    transcript.text = (kind == Kind::interim ? "interim of " : "final of ") +
                      std::to_string(samples.size() / 1600) + " tenths";
    return transcript;
  }
  bool beginsWord(int) const override { return true; }
  void holdInterims() {
    std::lock_guard lock(mutex_);
    holdInterim_ = true;
  }
  void waitForAnInterim() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return interimBegun_; });
  }
  void letGo() {
    std::lock_guard lock(mutex_);
    holdInterim_ = false;
    changed_.notify_all();
  }
  std::vector<Kind> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Kind> calls_;
  bool holdInterim_ = false;
  bool interimBegun_ = false;
};

// `samples` as the capture converts them: buffers of 4096, queued `ago` before now.
void send(AnalyzerInputStream& stream, const std::vector<std::int16_t>& samples,
          std::chrono::nanoseconds ago) {
  const AudioFormat format{16000, 1, SampleFormat::Int16};
  for (std::size_t at = 0; at < samples.size(); at += 4096) {
    const std::size_t count = std::min<std::size_t>(4096, samples.size() - at);
    auto buffer = PcmBuffer::make(format, 4096);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), count,
                buffer->int16Data().begin());
    buffer->setFrameLength(static_cast<std::uint32_t>(count));
    stream.send(AnalyzerInput{std::move(buffer),
                              std::chrono::steady_clock::now().time_since_epoch() - ago});
  }
}

// Three recordings, each followed by 1.5 s of silence: an utterance each.
std::vector<std::int16_t> threeUtterances() {
  std::vector<std::int16_t> samples;
  for (const char* id : {"0870", "0880", "0930"}) {
    const auto one = recordings::librivox(id);
    samples.insert(samples.end(), one.begin(), one.end());
    samples.insert(samples.end(), 24000, 0);
  }
  return samples;
}

struct Delivered {
  std::vector<TranscriptionResult> results;
  std::size_t finals() const {
    return static_cast<std::size_t>(
        std::count_if(results.begin(), results.end(), [](const auto& r) { return r.isFinal; }));
  }
};

TEST(LiveTranscriptionTest, BehindItSkipsInterimResultsAndKeepsEveryFinal) {
  FakeDecoder decoder;
  Delivered delivered;
  Log log;
  LiveTranscription live(
      decoder, LiveSettings{}, [&](TranscriptionResult r) { delivered.results.push_back(r); }, log);
  AnalyzerInputStream inputs;
  // Audio that waited 5 s: the decoder is far behind.
  send(inputs, threeUtterances(), std::chrono::seconds(5));
  inputs.close();
  live.run(inputs, {});
  const auto calls = decoder.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), Kind::interim), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), Kind::final), 3);
  EXPECT_EQ(delivered.finals(), 3u);
  EXPECT_EQ(delivered.results.size(), 3u);
}

TEST(LiveTranscriptionTest, AStopDuringAnInterimDecodeEndsWithTheFinalOfTheOpenUtterance) {
  FakeDecoder decoder;
  decoder.holdInterims();
  Delivered delivered;
  Log log;
  LiveTranscription live(
      decoder, LiveSettings{}, [&](TranscriptionResult r) { delivered.results.push_back(r); }, log);
  AnalyzerInputStream inputs;
  // A second of speech, still going on, as a microphone gives it.
  const auto speech = recordings::librivox("0870");
  send(inputs, std::vector<std::int16_t>(speech.begin(), speech.begin() + 16000), {});
  std::jthread running([&] { live.run(inputs, {}); });
  decoder.waitForAnInterim();
  // "stop" while it decodes.
  inputs.close();
  decoder.letGo();
  running.join();
  const auto calls = decoder.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front(), Kind::interim);
  EXPECT_EQ(calls.back(), Kind::final);
  // Nothing but the final after the stop: no other interim decode, and it settles the one shown.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), Kind::interim), 1);
  ASSERT_EQ(delivered.results.size(), 2u);
  EXPECT_FALSE(delivered.results[0].isFinal);
  EXPECT_TRUE(delivered.results[1].isFinal);
}

}  // namespace
}  // namespace qz::platform
