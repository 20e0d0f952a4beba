#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/audio_files/wav_file.h"
#include "platform/whisper/decoder.h"
#include "platform/whisper/log_mel.h"
#include "platform/whisper/transcript_search.h"
#include "platform/whisper/whisper_model.h"
#include "platform/whisper/workers.h"
#include "test_model.h"

namespace qz::platform {
namespace {

const char* const librivox0880 =
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav";

std::vector<float> samplesOf(const std::string& path) {
  const auto file = openWavFile(path);
  const AudioFormat format{16000, 1, SampleFormat::Int16};
  std::vector<std::int16_t> block(4096);
  std::vector<float> samples;
  while (const std::size_t count = file->read(format, block))
    for (std::size_t i = 0; i < count; ++i) samples.push_back(block[i] / 32768.0f);
  return samples;
}

TEST(LogMelTest, TheFilterBankIsTheOneTheModelWasTrainedWith) {
  // Entries of the bank in openai/whisper-tiny's preprocessor_config.json, and its shape: 391
  // weights above zero.
  struct Entry {
    std::size_t mel, bin;
    double weight;
  };
  const Entry stored[] = {
      {0, 1, 0.02486259490251541},      {34, 33, 0.0015463664894923568},
      {49, 62, 0.005364237818866968},   {61, 94, 0.002265830524265766},
      {71, 138, 0.0015337044605985284}, {73, 152, 0.0036255933810025454},
      {73, 158, 0.0005972267827019095}, {79, 190, 0.0022320549469441175},
      {79, 199, 0.0004487590049393475},
  };
  const std::vector<double> filters = melFilters(80);
  ASSERT_EQ(filters.size(), 80 * spectrumBins);
  // Stored as floats: equal to a float's precision (the largest weights are about 0.03).
  for (const auto& e : stored) EXPECT_NEAR(filters[e.mel * spectrumBins + e.bin], e.weight, 4e-9);
  EXPECT_EQ(std::count_if(filters.begin(), filters.end(), [](double w) { return w > 0.0; }), 391);
  EXPECT_NEAR(*std::max_element(filters.begin(), filters.end()), 0.025880683213472366, 4e-9);
}

TEST(LogMelTest, SilenceIsTheFloorAndSpeechIsScaledToItsMaximum) {
  const LogMel mel(80);
  std::vector<float> out(80 * windowFrames);
  mel.compute({}, out);
  for (const float v : out) ASSERT_EQ(v, -1.5f);  // log10(1e-10) = -10, scaled

  const auto speech = samplesOf(librivox0880);
  mel.compute(speech, out);
  const float highest = *std::max_element(out.begin(), out.end());
  const float lowest = *std::min_element(out.begin(), out.end());
  EXPECT_NEAR(lowest, highest - 2.0f, 1e-5);  // clamped 8 below the maximum, scaled by 1/4
  // The padding after the speech is at the floor.
  EXPECT_EQ(out[windowFrames - 1], lowest);
}

class WindowTranscriberTest : public ::testing::Test {
 protected:
  std::shared_ptr<const WhisperModel> model = WhisperModel::read(testing::whisperTestModel());
  std::shared_ptr<const LogMel> mel = std::make_shared<const LogMel>(80);
  Workers workers{2, "qz.test"};
};

TEST_F(WindowTranscriberTest, SpeechGivesItsWordsGreedyAndWithBeams) {
  WindowTranscriber transcriber(model, mel);
  const auto prompt = transcriptPrompt(*model, "en", false);
  EXPECT_EQ(prompt, (std::vector<int>{50258, 50259, 50359, 50363}));
  const auto speech = samplesOf(librivox0880);
  for (const std::size_t beams : {1u, 5u}) {
    SearchSettings settings;
    settings.beams = beams;
    std::vector<std::vector<int>> progress;
    const auto transcript =
        transcriber.transcribe(workers, speech, prompt, settings, 0,
                               [&](std::span<const int> tokens, double) {
                                 progress.emplace_back(tokens.begin(), tokens.end());
                               },
                               {});
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->text, "He was not an ill-disposed young man.") << beams;
    EXPECT_FALSE(transcript->noSpeech);
    EXPECT_LT(transcript->noSpeechProbability, 0.1);
    EXPECT_EQ(transcript->temperature, 0.0f);
    ASSERT_FALSE(progress.empty());
    // The greedy search follows one hypothesis; the beams' likeliest may still grow when
    // enough others have ended.
    if (beams == 1) {
      EXPECT_EQ(progress.back(), transcript->tokens);
    }
  }
}

// A prefix is decoded as the search would have sampled it: given any of the transcript's own
// first tokens, greedy and beam search find the rest as before.
TEST_F(WindowTranscriberTest, APrefixOfItsOwnTokensGivesTheSameTranscript) {
  WindowTranscriber transcriber(model, mel);
  const auto prompt = transcriptPrompt(*model, "en", false);
  const auto speech = samplesOf(librivox0880);
  for (const std::size_t beams : {1u, 5u}) {
    SearchSettings settings;
    settings.beams = beams;
    const auto whole = transcriber.transcribe(workers, speech, prompt, settings, 0, nullptr, {});
    ASSERT_TRUE(whole);
    const std::vector<int>& tokens = whole->tokens;
    for (const std::size_t given : {std::size_t{1}, tokens.size() / 2, tokens.size()}) {
      const auto rest = transcriber.transcribe(workers, speech, prompt, settings, 0, nullptr, {},
                                               std::span(tokens).first(given));
      ASSERT_TRUE(rest);
      EXPECT_EQ(rest->tokens, tokens) << beams << " beams, " << given << " given";
      EXPECT_EQ(rest->text, whole->text);
    }
  }
  const std::vector<int> notText{model->vocabulary().noSpeech()};
  EXPECT_THROW(
      transcriber.transcribe(workers, speech, prompt, SearchSettings{}, 0, nullptr, {}, notText),
      std::invalid_argument);
}

// Tokens given together go through the decoder as they would one by one: the same logits
// after them, and the same caches for the steps that follow.
TEST_F(WindowTranscriberTest, TokensExtendedTogetherAreStepsOneByOne) {
  WindowTranscriber transcriber(model, mel);
  const auto prompt = transcriptPrompt(*model, "en", false);
  SearchSettings settings;
  settings.beams = 1;
  const auto transcript =
      transcriber.transcribe(workers, samplesOf(librivox0880), prompt, settings, 0, nullptr, {});
  ASSERT_TRUE(transcript);
  std::vector<int> tokens(prompt.begin(), prompt.end());
  tokens.insert(tokens.end(), transcript->tokens.begin(), transcript->tokens.end());
  const std::size_t vocabulary = model->dimensions().vocabulary;

  DecoderState oneByOne(model, 1, 448), together(model, 1, 448);
  std::vector<float> stepped(vocabulary), extended(vocabulary);
  for (DecoderState* state : {&oneByOne, &together}) {
    state->setAudio(workers, transcriber.encoded(), 1500);
    state->start(1);
  }
  for (std::size_t i = 0; i < tokens.size(); ++i)
    oneByOne.step(workers, std::span(tokens).subspan(i, 1),
                  i + 1 == tokens.size() ? std::span<float>(stepped) : std::span<float>{});
  together.step(workers, std::span(tokens).first(1), {});
  together.extend(workers, std::span(tokens).subspan(1), extended);
  const auto expectAlike = [&](const char* when) {
    float largest = 0.0f, difference = 0.0f;
    for (std::size_t v = 0; v < vocabulary; ++v) {
      largest = std::max(largest, std::abs(stepped[v]));
      difference = std::max(difference, std::abs(stepped[v] - extended[v]));
    }
    EXPECT_LT(difference, 1e-4f * largest) << when;
    EXPECT_EQ(std::max_element(stepped.begin(), stepped.end()) - stepped.begin(),
              std::max_element(extended.begin(), extended.end()) - extended.begin())
        << when;
  };
  expectAlike("after the tokens");
  const int next = model->vocabulary().endOfText();
  oneByOne.step(workers, std::span(&next, 1), stepped);
  together.step(workers, std::span(&next, 1), extended);
  expectAlike("a step later");
  EXPECT_THROW(together.extend(workers, {}, {}), std::logic_error);
}

// What transformers on PyTorch computes for the same checkpoint and audio
// (bench/whisper_reference.py --figures), within float tolerance.
TEST_F(WindowTranscriberTest, OneRecordingGivesTheReferencesFigures) {
  const auto figures = nlohmann::json::parse(std::ifstream(
      std::filesystem::path(__FILE__).parent_path().parent_path() / "whisper_tiny_reference.json"));
  WindowTranscriber transcriber(model, mel);
  SearchSettings settings;
  settings.beams = 1;
  settings.temperatures = {0.0f};
  const auto speech = samplesOf(figures.at("wav").get<std::string>());
  ASSERT_EQ(speech.size(), figures.at("samples").get<std::size_t>());
  const auto transcript = transcriber.transcribe(
      workers, speech, figures.at("prompt").get<std::vector<int>>(), settings, 0, nullptr, {});
  ASSERT_TRUE(transcript);

  const auto& logMel = figures.at("log_mel");
  const std::span<const float> spectrogram = transcriber.mel();
  const auto& corner = logMel.at("corner_mels_0_3_frames_0_3");
  for (std::size_t m = 0; m < 4; ++m)
    for (std::size_t t = 0; t < 4; ++t)
      EXPECT_NEAR(spectrogram[m * windowFrames + t], corner[m][t].get<double>(), 1e-4) << m << t;
  for (std::size_t t = 0; t < 4; ++t)
    EXPECT_NEAR(spectrogram[40 * windowFrames + 100 + t],
                logMel.at("mel_40_frames_100_103")[t].get<double>(), 1e-4);
  EXPECT_NEAR(*std::max_element(spectrogram.begin(), spectrogram.end()),
              logMel.at("max").get<double>(), 1e-4);
  EXPECT_NEAR(*std::min_element(spectrogram.begin(), spectrogram.end()),
              logMel.at("min").get<double>(), 1e-4);

  const std::span<const float> encoded = transcriber.encoded();
  for (const auto& entry : figures.at("encoder").at("position_channel_value")) {
    const auto position = entry[0].get<std::size_t>(), channel = entry[1].get<std::size_t>();
    EXPECT_NEAR(encoded[position * 384 + channel], entry[2].get<double>(), 5e-3)
        << position << ", " << channel;
  }
  EXPECT_EQ(transcript->tokens, figures.at("greedy").at("tokens").get<std::vector<int>>());
  EXPECT_NEAR(transcript->averageLogProbability,
              figures.at("greedy").at("avg_logprob").get<double>(), 1e-4);
  EXPECT_NEAR(transcript->noSpeechProbability, figures.at("no_speech").get<double>(), 1e-4);
}

TEST_F(WindowTranscriberTest, TimestampsComeInPairsThatNeverGoBack) {
  WindowTranscriber transcriber(model, mel);
  SearchSettings settings;
  settings.timestamps = true;
  const auto transcript =
      transcriber.transcribe(workers, samplesOf(librivox0880), transcriptPrompt(*model, "en", true),
                             settings, 0, nullptr, {});
  ASSERT_TRUE(transcript);
  EXPECT_EQ(transcript->text, "He was not an ill-disposed young man.");
  const int begin = model->vocabulary().timestampBegin();
  std::vector<int> stamps;
  for (const int t : transcript->tokens)
    if (t >= begin) stamps.push_back(t);
  ASSERT_GE(stamps.size(), 2u);
  EXPECT_EQ(transcript->tokens.front(), stamps.front());
  EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
}

// The model writes its habitual "you" or "Thank you." for silence and quiet noise, sure of the
// words, but marks the window as likely no speech: only speech must reach it.
TEST_F(WindowTranscriberTest, NoiseAloneIsLikelyNoSpeech) {
  WindowTranscriber transcriber(model, mel);
  std::mt19937 random(1);
  std::normal_distribution<float> noise(0.0f, 30.0f / 32768.0f);
  std::vector<float> quiet(5 * whisperSampleRate);
  for (float& s : quiet) s = noise(random);
  for (const auto& samples : {std::vector<float>(5 * whisperSampleRate, 0.0f), quiet}) {
    const auto transcript = transcriber.transcribe(
        workers, samples, transcriptPrompt(*model, "en", false), SearchSettings{}, 0, nullptr, {});
    ASSERT_TRUE(transcript);
    EXPECT_GT(transcript->noSpeechProbability, 0.6) << transcript->text;
  }
}

TEST_F(WindowTranscriberTest, AStopEndsTheSearch) {
  WindowTranscriber transcriber(model, mel);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(transcriber.transcribe(workers, samplesOf(librivox0880),
                                      transcriptPrompt(*model, "en", false), SearchSettings{}, 0,
                                      nullptr, stop.get_token()));
  // A stop during the search: after the first step.
  std::stop_source later;
  const auto transcript = transcriber.transcribe(
      workers, samplesOf(librivox0880), transcriptPrompt(*model, "en", false), SearchSettings{}, 0,
      [&](std::span<const int>, double) { later.request_stop(); }, later.get_token());
  EXPECT_FALSE(transcript);
  EXPECT_THROW(transcriptPrompt(*model, "xx", false), std::runtime_error);
}

TEST(CompressionRatioTest, RepeatedTextCompressesFarBetterThanSpeech) {
  std::string repeated;
  for (int i = 0; i < 30; ++i) repeated += "I'm going to go. ";
  EXPECT_GT(compressionRatio(repeated), 2.4);
  EXPECT_LT(compressionRatio("He was not an ill-disposed young man."), 2.4);
  EXPECT_EQ(compressionRatio(""), 0.0);
}

}  // namespace
}  // namespace qz::platform
