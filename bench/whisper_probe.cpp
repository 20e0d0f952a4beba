// qz-whisper-probe: the Whisper engine's inference on single windows, for the comparison with
// the reference implementation (bench/whisper_reference.py).
//
//   qz-whisper-probe --model DIR [--threads N] [--beam N] [--timestamps] [--no-fallback]
//                    [--language L] [--least-context FRAMES] [--dump-mel PREFIX]
//                    [--dump-encoder PREFIX] WAV...
//
// For each WAV (at most 30 s; read at 16 kHz mono) one JSON line: its generated tokens
// (without the prompt and the end of text), text, no-speech probability, average log
// probability and temperature. --least-context FRAMES has the encoder hear only the audio there
// is, and at least FRAMES frames (10 ms), rather than a window of 30 s. --dump-mel P writes P<k>.mel.f32 (mel bins x 3000 floats),
// --dump-encoder P writes P<k>.enc.f32 (1500 x width floats), k counting the WAVs from 0.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/audio_files/wav_file.h"
#include "platform/whisper/log_mel.h"
#include "platform/whisper/transcript_search.h"
#include "platform/whisper/whisper_model.h"
#include "platform/whisper/workers.h"

namespace {

std::vector<float> readSamples(const std::string& path) {
  const auto file = qz::platform::openWavFile(path);
  if (!file) throw std::runtime_error(path + ": not a WAV file");
  const qz::platform::AudioFormat format{16000, 1, qz::platform::SampleFormat::Int16};
  std::vector<float> samples;
  std::vector<std::int16_t> piece(16000);
  for (;;) {
    const std::size_t count = file->read(format, piece);
    if (count == 0) break;
    for (std::size_t i = 0; i < count; ++i)
      samples.push_back(static_cast<float>(piece[i]) / 32768.0f);
  }
  return samples;
}

void write(const std::string& path, std::span<const float> values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(float)));
}

}  // namespace

int main(int argc, char** argv) {
  std::string model, melPrefix, encoderPrefix, language = "en";
  unsigned threads = 1;
  qz::platform::SearchSettings settings;
  settings.beams = 1;
  std::vector<std::string> wavs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--model")
      model = value();
    else if (arg == "--threads")
      threads = static_cast<unsigned>(std::stoul(value()));
    else if (arg == "--beam")
      settings.beams = std::stoul(value());
    else if (arg == "--timestamps")
      settings.timestamps = true;
    else if (arg == "--no-fallback")
      settings.temperatures = {0.0f};
    else if (arg == "--language")
      language = value();
    else if (arg == "--least-context")
      settings.leastContextFrames = std::stoul(value());
    else if (arg == "--dump-mel")
      melPrefix = value();
    else if (arg == "--dump-encoder")
      encoderPrefix = value();
    else
      wavs.push_back(arg);
  }
  if (model.empty() || wavs.empty()) {
    std::cerr << "usage: qz-whisper-probe --model DIR [options] WAV...\n";
    return 2;
  }
  const auto whisper = qz::platform::WhisperModel::read(model);
  const auto mel = std::make_shared<const qz::platform::LogMel>(whisper->dimensions().melBins);
  qz::platform::Workers workers(threads, "qz.probe");
  qz::platform::WindowTranscriber transcriber(whisper, mel,
                                              std::max<std::size_t>(settings.beams, 5));
  const auto prompt = qz::platform::transcriptPrompt(*whisper, language, settings.timestamps);
  for (std::size_t k = 0; k < wavs.size(); ++k) {
    const auto samples = readSamples(wavs[k]);
    const auto began = std::chrono::steady_clock::now();
    const auto transcript =
        transcriber.transcribe(workers, samples, prompt, settings, k, nullptr, {});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (!melPrefix.empty()) write(melPrefix + std::to_string(k) + ".mel.f32", transcriber.mel());
    if (!encoderPrefix.empty())
      write(encoderPrefix + std::to_string(k) + ".enc.f32", transcriber.encoded());
    nlohmann::json line{{"wav", wavs[k]},
                        {"tokens", transcript->tokens},
                        {"text", transcript->text},
                        {"no_speech", transcript->noSpeechProbability},
                        {"avg_logprob", transcript->averageLogProbability},
                        {"temperature", transcript->temperature},
                        {"compression_ratio", transcript->compressionRatio},
                        {"seconds", seconds}};
    std::cout << line.dump() << "\n" << std::flush;
  }
  return 0;
}
