// The WAV reader on any bytes: it must refuse, throw or decode, never read out of bounds,
// and never hand out more samples than it was asked for.
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "platform/audio_files/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qz::platform;
  if (size == 0) return 0;
  std::vector<std::uint8_t> copy(data, data + size);  // fmemopen wants a writable buffer
  StdioFilePtr file(fmemopen(copy.data(), copy.size(), "rb"));
  if (!file) return 0;
  try {
    const auto audio = openWavFile(std::move(file));
    if (!audio) return 0;
    const AudioFormat format{16000, 1, SampleFormat::Int16};
    std::vector<std::int16_t> block(2048);
    // A header can claim far more audio than the input holds; the reader stops at its end.
    for (int reads = 0; reads < 100'000; ++reads) {
      const std::size_t frames = audio->read(format, block);
      if (frames > block.size()) __builtin_trap();
      if (frames == 0) break;
    }
  } catch (const std::exception&) {
  }
  return 0;
}
