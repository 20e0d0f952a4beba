#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/recognition/noise_floor_classifier.h"
#include "platform/recognition/utterance_cutter.h"
#include "speech_fixtures.h"

namespace qz::platform {
namespace {

using namespace speech_fixtures;

std::vector<Utterance> cutInPieces(const Samples& samples, const UtteranceSettings& settings,
                                   std::size_t piece) {
  std::vector<Utterance> utterances;
  UtteranceCutter cutter(settings, [&](const Utterance& u) { utterances.push_back(u); });
  const std::span<const float> all(samples);
  for (std::size_t at = 0; at < all.size(); at += piece)
    cutter.hear(all.subspan(at, std::min(piece, all.size() - at)));
  cutter.finish();
  return utterances;
}

// The utterances of `samples`, which must be the same however the samples are cut into pieces.
std::vector<Utterance> utterancesOf(const Samples& samples,
                                    const UtteranceSettings& settings = liveUtterances) {
  const auto utterances = cutInPieces(samples, settings, 4096);
  for (const std::size_t piece : {1, 160, 999})
    EXPECT_EQ(cutInPieces(samples, settings, piece), utterances) << "in pieces of " << piece;
  for (std::size_t n = 0; n < utterances.size(); ++n) {
    EXPECT_LT(utterances[n].audio.begin, utterances[n].audio.end);
    EXPECT_LE(utterances[n].audio.end, static_cast<std::int64_t>(samples.size()));
    if (n > 0) {
      EXPECT_LE(utterances[n - 1].audio.end, utterances[n].audio.begin);
    }
  }
  return utterances;
}

TEST(UtteranceCutterTest, SilenceAndASteadyNoiseFloorAreNoSpeech) {
  struct Case {
    const char* what;
    Samples samples;
  };
  Samples zerosThenNoise = noise(Noise::zeros, seconds(1));
  append(zerosThenNoise, noise(Noise::gaussian300, seconds(4)));  // a microphone opening
  Samples quietThenLoud = noise(Noise::gaussian30, seconds(2));
  append(quietThenLoud, noise(Noise::gaussian300, seconds(4)));  // a fan switched on
  Samples heldTone = noise(Noise::gaussian30, seconds(1));
  mix(heldTone, tone(440, seconds(3), -30), seconds(1));
  const Case cases[] = {
      {"digital silence", noise(Noise::zeros, seconds(10))},
      {"a sample either way", noise(Noise::oneStep, seconds(10))},
      {"Gaussian noise, sigma 30", noise(Noise::gaussian30, seconds(10))},
      {"Gaussian noise, sigma 300", noise(Noise::gaussian300, seconds(10))},
      {"zeros, then Gaussian noise of sigma 300", zerosThenNoise},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utterancesOf(c.samples), std::vector<Utterance>{}) << c.what;

  // A level that changes at once, or a held tone, is taken for speech until it has held for
  // half a second (NoiseFloorSettings::steadyFrames), and is then the floor.
  const NoiseFloorSettings floor;
  const std::int64_t steady = static_cast<std::int64_t>(floor.steadyFrames) * speechFrameSamples;
  for (const auto& [what, samples, from] :
       {std::tuple{"a louder noise floor", quietThenLoud, seconds(2)},
        std::tuple{"a held tone", heldTone, seconds(1)}}) {
    const auto utterances = utterancesOf(samples);
    ASSERT_LE(utterances.size(), 1u) << what;
    if (!utterances.empty()) {
      EXPECT_LE(utterances[0].audio.end, from + steady + liveUtterances.padding) << what;
    }
  }
}

TEST(UtteranceCutterTest, AToneBurstIsPaddedOnBothSides) {
  Samples samples = noise(Noise::gaussian30, seconds(3));
  mix(samples, tone(1000, seconds(0.3), -20), seconds(1));
  const auto utterances = utterancesOf(samples);
  ASSERT_EQ(utterances.size(), 1u);
  EXPECT_NEAR(utterances[0].audio.begin, seconds(1) - liveUtterances.padding, speechFrameSamples);
  EXPECT_NEAR(utterances[0].audio.end, seconds(1.3) + liveUtterances.padding,
              2 * speechFrameSamples);
  EXPECT_FALSE(utterances[0].cut);
}

TEST(UtteranceCutterTest, SpeechOpensOnSpeechAndNotOnTheNoiseBeforeIt) {
  struct Lead {
    const char* what;
    Noise noise;
    std::int64_t length;
  };
  const Lead leads[] = {
      {"no lead-in", Noise::zeros, 0},
      {"2 s of zeros", Noise::zeros, seconds(2)},
      {"2 s of a sample either way", Noise::oneStep, seconds(2)},
      {"2 s of Gaussian noise, sigma 30", Noise::gaussian30, seconds(2)},
      {"2 s of Gaussian noise, sigma 300", Noise::gaussian300, seconds(2)},
      // Speech off the 10 ms frames.
      {"21,937 samples of Gaussian noise, sigma 30", Noise::gaussian30, 21937},
  };
  for (const char* id : {"0870", "0880", "0890", "0920", "0930"}) {
    const Samples recording = librivox(id);
    for (const auto& lead : leads) {
      Samples samples = noise(lead.noise, lead.length, 7);
      append(samples, recording);
      const auto speech = knownSpeech(recording, lead.length);
      const auto utterances = utterancesOf(samples);
      const std::string what = std::string(id) + " after " + lead.what;
      ASSERT_FALSE(utterances.empty()) << what;
      EXPECT_EQ(clipped(speech, utterances), 0) << what;
      // It begins at the recording (its own quiet background, at most), never in the noise
      // before it but for the padding (from a frame's start).
      EXPECT_GE(utterances[0].audio.begin,
                lead.length - liveUtterances.padding - speechFrameSamples)
          << what;
      EXPECT_LE(utterances[0].audio.begin, speech[0].begin) << what;
    }
  }
}

TEST(UtteranceCutterTest, PausesBetweenPromptsEndUtterances) {
  const char* names[] = {"agent-alreadyon", "agent-incorrect",   "agent-loggedoff",
                         "agent-loginok",   "agent-newlocation", "agent-pass"};
  for (const Noise floor : {Noise::zeros, Noise::gaussian30, Noise::gaussian300}) {
    Samples samples;
    std::vector<SampleRange> speech, gaps;
    for (const char* name : names) {
      if (!samples.empty()) {
        gaps.push_back({static_cast<std::int64_t>(samples.size()),
                        static_cast<std::int64_t>(samples.size()) + seconds(1)});
        append(samples, noise(Noise::zeros, seconds(1)));
      }
      const Samples one = prompt(name);
      const auto known = knownSpeech(one, static_cast<std::int64_t>(samples.size()));
      speech.insert(speech.end(), known.begin(), known.end());
      append(samples, one);
    }
    mix(samples, noise(floor, static_cast<std::int64_t>(samples.size()), 3));
    const auto utterances = utterancesOf(samples);
    const std::string what = "noise floor " + std::to_string(static_cast<int>(floor));
    EXPECT_EQ(clipped(speech, utterances), 0) << what;
    for (const auto& gap : gaps)
      for (const auto& u : utterances)
        EXPECT_FALSE(u.audio.begin < gap.begin && u.audio.end > gap.end)
            << what << ": an utterance goes on through the pause at " << gap.begin;
    for (const auto& u : utterances)
      EXPECT_TRUE(std::any_of(
          speech.begin(), speech.end(),
          [&](const SampleRange& s) { return s.begin < u.audio.end && s.end > u.audio.begin; }))
          << what << ": the utterance at " << u.audio.begin << " holds no speech";
  }
}

TEST(UtteranceCutterTest, AnUtteranceThatGrowsTooLongIsCutAtItsQuietestPoint) {
  // A recording with no pause long enough to end an utterance in its first 6 s, and a tenth
  // of a second of silence put into it at 4.8 s: in the last third of an utterance that may
  // last 6 s, and quieter than any pause of its own.
  const Samples recording = librivox("0870");
  const std::int64_t quiet = seconds(4.8);
  Samples samples(recording.begin(), recording.begin() + quiet);
  append(samples, noise(Noise::zeros, seconds(0.1)));
  samples.insert(samples.end(), recording.begin() + quiet, recording.end());
  UtteranceSettings settings = liveUtterances;
  settings.longest = seconds(6);

  const auto utterances = utterancesOf(samples, settings);
  ASSERT_GE(utterances.size(), 2u);
  EXPECT_TRUE(utterances[0].cut);
  EXPECT_GE(utterances[0].audio.end, quiet);
  EXPECT_LE(utterances[0].audio.end, quiet + seconds(0.1));
  EXPECT_EQ(utterances[1].audio.begin, utterances[0].audio.end);
  EXPECT_LE(utterances[0].audio.size(), settings.longest);
  EXPECT_EQ(clipped(knownSpeech(samples), utterances), 0);
}

TEST(UtteranceCutterTest, TheOpenUtteranceAndWhatMustBeKeptFollowTheStream) {
  Samples samples = noise(Noise::gaussian30, seconds(1));
  append(samples, librivox("0880"));
  append(samples, noise(Noise::gaussian30, seconds(2)));
  std::vector<Utterance> utterances;
  UtteranceCutter cutter(liveUtterances, [&](const Utterance& u) { utterances.push_back(u); });
  std::int64_t keptFrom = 0;
  bool sawOpen = false;
  std::optional<SampleRange> pausedAs;
  const std::span<const float> all(samples);
  for (std::size_t at = 0; at < all.size(); at += 1600) {
    cutter.hear(all.subspan(at, std::min<std::size_t>(1600, all.size() - at)));
    EXPECT_GE(cutter.keepFrom(), keptFrom);
    keptFrom = cutter.keepFrom();
    EXPECT_GE(keptFrom, cutter.samplesHeard() - cutter.mostKept());
    EXPECT_GE(cutter.nextEndAtLeast(), cutter.samplesHeard() - cutter.nextEndLag());
    if (const auto open = cutter.open()) {
      sawOpen = true;
      EXPECT_GE(open->begin, keptFrom);
      EXPECT_LE(open->end, cutter.samplesHeard());
      // Paused for the padding: the utterance is as it will be reported, unless speech
      // comes back.
      if (cutter.pausedFor() >= liveUtterances.padding) pausedAs = *open;
    }
    if (utterances.empty() && !cutter.open()) EXPECT_EQ(cutter.pausedFor(), 0);
    for (const auto& u : utterances) EXPECT_LE(u.audio.end, keptFrom);
  }
  cutter.finish();
  EXPECT_TRUE(sawOpen);
  ASSERT_EQ(utterances.size(), 1u);
  ASSERT_TRUE(pausedAs);
  EXPECT_EQ(*pausedAs, utterances[0].audio);
  EXPECT_FALSE(cutter.open());
  EXPECT_THROW(cutter.hear(all.first(1)), std::logic_error);
}

TEST(UtteranceCutterTest, SettingsOutOfTheirSenseAreRefused) {
  const auto with = [](auto change) {
    UtteranceSettings settings = liveUtterances;
    change(settings);
    return settings;
  };
  const UtteranceSettings cases[] = {
      with([](UtteranceSettings& s) { s.pause = 0; }),
      with([](UtteranceSettings& s) { s.padding = s.pause + speechFrameSamples; }),
      with([](UtteranceSettings& s) { s.longest = speechSampleRate / 2; }),
      with([](UtteranceSettings& s) { s.quietest = s.longest; }),
      with([](UtteranceSettings& s) { s.shortestSpeech = 0; }),
  };
  for (const auto& settings : cases)
    EXPECT_THROW(UtteranceCutter(settings, [](const Utterance&) {}), std::invalid_argument);
  EXPECT_THROW(
      UtteranceCutter(liveUtterances, nullptr, DetectorSettings{}, [](const Utterance&) {}),
      std::invalid_argument);
}

}  // namespace
}  // namespace qz::platform
