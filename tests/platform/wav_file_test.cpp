/*
 * Builds small RIFF/WAVE files byte by byte, writes them to a temporary path and checks what
 * openWavFile makes of them. The helpers nest: le16 and le32 encode numbers, chunk adds an id, a
 * size and padding, fmt builds a format chunk on top of it, and wav puts the RIFF header in front.
 * Accepted files are drained through readAll and compared as 16-bit samples, refused ones must
 * give a null pointer, and a path that does not exist must throw.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/audio_files/wav_file.h"

namespace qz::platform {
namespace {

namespace fs = std::filesystem;

std::string le16(std::uint16_t v) { return {char(v & 0xff), char(v >> 8)}; }
// Low half first: 16000 (0x3E80) becomes the bytes 80 3E 00 00.
std::string le32(std::uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }

std::string chunk(const std::string& id, const std::string& body) {
  std::string out = id + le32(static_cast<std::uint32_t>(body.size())) + body;
  // The pad byte is not counted in the size field: the body "odd" is stored with size 3 but takes
  // four bytes.
  if (body.size() % 2) out.push_back('\0');
  return out;
}

std::string fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                std::uint16_t subTag = 0) {
  std::string body = le16(tag) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) +
                     le16(channels * bits / 8) + le16(bits);
  if (tag == 0xFFFE) {
    // 22 is the number of extension bytes that follow: 2 + 4 + 2 here and 14 below.
    body += le16(22) + le16(bits) + le32(0) + le16(subTag);
    // The explicit length is needed because the bytes contain zeros, at which a plain literal
    // would end.
    body += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  return chunk("fmt ", body);
}

std::string wav(const std::string& chunks) {
  return "RIFF" + le32(chunks.size() + 4) + "WAVE" + chunks;
}

std::string int16Samples(const std::vector<std::int16_t>& samples) {
  std::string out;
  for (auto s : samples) out += le16(static_cast<std::uint16_t>(s));
  return out;
}

struct WavFixture : ::testing::Test {
  fs::path path = fs::temp_directory_path() / ("qz-wav-" + std::to_string(::getpid()) + ".wav");
  ~WavFixture() override { fs::remove(path); }

  std::unique_ptr<AudioFile> open(const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the file is opened.
    std::ofstream(path, std::ios::binary) << bytes;
    return openWavFile(path);
  }
};

const AudioFormat mono16k{16000, 1, SampleFormat::Int16};

std::vector<std::int16_t> readAll(AudioFile& file) {
  std::vector<std::int16_t> all;
  // Shorter than the 11 samples of the first test, so reading has to continue correctly across
  // calls.
  std::int16_t block[7];
  while (std::size_t n = file.read(mono16k, block)) all.insert(all.end(), block, block + n);
  return all;
}

TEST_F(WavFixture, ReadsSamplesPastOtherChunksAndStopsAtTheDataSize) {
  const std::vector<std::int16_t> samples = {0, 1000, -1000, 32767, -32768, 5, 6, 7, 8, 9, 10};
  const std::string bytes = wav(fmt(1, 1, 16000, 16) + chunk("LIST", "odd") +
                                chunk("data", int16Samples(samples)) + chunk("junk", "trailing"));
  auto file = open(bytes);
  ASSERT_TRUE(file);
  EXPECT_EQ(readAll(*file), samples);
}

TEST_F(WavFixture, ExtensibleFloatAndWideIntegerSamples) {
  // Full scale is 32768, so 0.5 reads as 16384 and -0.25 as -8192.
  float f[] = {0.5f, -0.25f, 0.0f};
  std::string floats(reinterpret_cast<const char*>(f), sizeof f);
  auto extensible = open(wav(fmt(0xFFFE, 1, 16000, 32, 3) + chunk("data", floats)));
  ASSERT_TRUE(extensible);
  EXPECT_EQ(readAll(*extensible), (std::vector<std::int16_t>{16384, -8192, 0}));

  const std::string s24 = std::string("\x00\x00\x40", 3) + std::string("\x00\x00\xC0", 3);
  auto wide = open(wav(fmt(1, 1, 16000, 24) + chunk("data", s24)));
  ASSERT_TRUE(wide);
  EXPECT_EQ(readAll(*wide), (std::vector<std::int16_t>{16384, -16384}));
}

TEST_F(WavFixture, OtherFilesAreLeftToTheGeneralDecoder) {
  // The cut at 30 bytes leaves the 12-byte RIFF header, the 8-byte chunk header and only 10 of the
  // 16 format bytes.
  const std::pair<const char*, std::string> cases[] = {
      {"not RIFF", "OggS" + std::string(100, '\0')},
      {"compressed", wav(fmt(2, 1, 16000, 4) + chunk("data", "abcd"))},
      {"12-bit", wav(fmt(1, 1, 16000, 12) + chunk("data", "abcd"))},
      {"no channels", wav(fmt(1, 0, 16000, 16) + chunk("data", "abcd"))},
      {"data before fmt", wav(chunk("data", "abcd") + fmt(1, 1, 16000, 16))},
      {"cut in the header", wav(fmt(1, 1, 16000, 16)).substr(0, 30)},
      {"empty", ""},
  };
  for (const auto& [name, bytes] : cases) EXPECT_EQ(open(bytes), nullptr) << name;
  EXPECT_THROW(openWavFile(path.string() + ".missing"), std::exception);
}

}  // namespace
}  // namespace qz::platform
