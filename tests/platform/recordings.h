#pragma once
// Debian's en-US model and the LibriVox recordings of pocketsphinx-testdata, for the tests of
// the real recogniser.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/audio_files/wav_file.h"
#include "platform/model_store/model_store.h"
#include "platform/pocketsphinx/analyzer.h"

namespace qz::platform::recordings {

inline const ModelPaths enUsModel{"/usr/share/pocketsphinx/model/en-us/en-us",
                                  "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin",
                                  "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"};

// The samples of the WAV file at `path`, 16 kHz mono.
inline std::vector<std::int16_t> wavSamples(const std::string& path) {
  const auto file = openWavFile(path);
  std::vector<std::int16_t> samples, block(4096);
  while (const std::size_t count = file->read(pocketSphinxFormat, block))
    samples.insert(samples.end(), block.begin(),
                   block.begin() + static_cast<std::ptrdiff_t>(count));
  return samples;
}

// The recording "sense_and_sensibility_01_austen_64kb-<id>", 16 kHz mono.
inline std::vector<std::int16_t> librivox(const std::string& id) {
  return wavSamples(
      "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-" + id +
      ".wav");
}

// The recordings `ids`, each followed by a second of silence: one utterance or more each.
inline std::vector<std::int16_t> librivoxWithPauses(std::initializer_list<const char*> ids) {
  std::vector<std::int16_t> samples;
  for (const char* id : ids) {
    const auto one = librivox(id);
    samples.insert(samples.end(), one.begin(), one.end());
    samples.insert(samples.end(), 16000, 0);
  }
  return samples;
}

}  // namespace qz::platform::recordings
