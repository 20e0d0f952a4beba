/*
 * Reads WAV files without FFmpeg's demuxer or decoders. openWavFile() makes sure that it has a
 * regular file, readHeader() walks the chunks up to the sample data, and a WavAudioFile then reads
 * blocks from there, widens 24-bit samples and passes them to a SampleConverter. A file of another
 * kind gives nullptr so that the caller can try something else, while read errors on the samples
 * and input outside the accepted limits throw. The file position is shared state: after the
 * header, only decodeMore() moves it.
 */
#include "platform/audio_files/wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "platform/audio_files/converting_file.h"
#include "platform/audio_files/sample_converter.h"
#include "platform/handles/posix.h"

namespace qz::platform {
namespace {

constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatFloat = 3;
constexpr std::uint16_t formatExtensible = 0xFFFE;
// Frames read in one step. For 24-bit stereo, at 6 bytes a frame, a full block is 24576 bytes.
constexpr std::size_t blockFrames = 4096;

// Built byte by byte, so the result does not depend on the machine's byte order or on alignment:
// 44 AC 00 00 in hex gives 44100. The top byte is cast first because shifting it as an int could
// reach the sign bit.
std::uint32_t little32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t little16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// What the header says about the samples, filled by readHeader(). sampleFormat is the format
// handed to the converter, which for 24-bit audio is wider than the stored one.
struct WavLayout {
  AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;
  int bytesPerSample = 0;  // as stored: 3 for 24-bit, which is widened before conversion
  int channels = 0;
  int sampleRate = 0;
  long dataOffset = 0;
  std::optional<std::uint64_t> dataBytes;  // none: up to the end of the file
};

// 24-bit samples share the 32-bit format because FFmpeg has no packed 24-bit one; widen24() makes
// the data match. Other pairs of tag and width give nullopt, and the file is then left to another
// decoder.
std::optional<AVSampleFormat> sampleFormatOf(std::uint16_t tag, int bits) {
  if (tag == formatPcm) {
    switch (bits) {
      case 8: return AV_SAMPLE_FMT_U8;
      case 16: return AV_SAMPLE_FMT_S16;
      case 24:
      case 32: return AV_SAMPLE_FMT_S32;
    }
  } else if (tag == formatFloat) {
    if (bits == 32) return AV_SAMPLE_FMT_FLT;
    if (bits == 64) return AV_SAMPLE_FMT_DBL;
  }
  return std::nullopt;
}

// Reads the header; std::nullopt when the file is not a WAV of the kinds read here.
std::optional<WavLayout> readHeader(std::FILE* file, const std::string& name) {
  unsigned char riff[12];
  if (std::fread(riff, 1, sizeof riff, file) != sizeof riff) return std::nullopt;
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
    return std::nullopt;
  WavLayout layout;
  bool haveFormat = false;
  // Chunks may come in any number before "data", and unknown ones are skipped. The loop ends at
  // the latest when a chunk header cannot be read in full, as after a skip beyond the end of the
  // file.
  for (;;) {
    unsigned char chunk[8];
    if (std::fread(chunk, 1, sizeof chunk, file) != sizeof chunk) return std::nullopt;
    const std::uint32_t size = little32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      std::array<unsigned char, 40> fmt{};
      if (size < 16) return std::nullopt;
      // At most 40 bytes are kept, enough for the extensible form. A shorter chunk leaves the rest
      // of the array zero.
      const std::size_t wanted = std::min<std::size_t>(size, fmt.size());
      if (std::fread(fmt.data(), 1, wanted, file) != wanted) return std::nullopt;
      std::uint16_t tag = little16(&fmt[0]);
      layout.channels = little16(&fmt[2]);
      const std::uint32_t rate = little32(&fmt[4]);
      const int bits = little16(&fmt[14]);
      if (tag == formatExtensible) {
        if (size < 40) return std::nullopt;
        tag = little16(&fmt[24]);  // the sub-format GUID starts with the format tag
      }
      const auto sampleFormat = sampleFormatOf(tag, bits);
      // The frame size in the header must be the packed one, since decodeMore() steps by it:
      // 24-bit stereo must say 6. Samples padded to a wider container, such as 24 bits in 4 bytes,
      // are turned down here.
      if (!sampleFormat || layout.channels == 0 || little16(&fmt[12]) != layout.channels * bits / 8)
        return std::nullopt;
      // This throws where the checks above return nullopt: the file is a WAV of a known kind, so
      // it is refused outright and not passed on to another decoder.
      if (!acceptableInput(rate, layout.channels))
        throw std::runtime_error("unsupported sample rate or channel count in " + name + ": " +
                                 std::to_string(rate) + " Hz, " + std::to_string(layout.channels) +
                                 " channels");
      layout.sampleFormat = *sampleFormat;
      layout.bytesPerSample = bits / 8;
      layout.sampleRate = static_cast<int>(rate);
      haveFormat = true;
      // Skips what was not kept, plus the pad byte that follows a chunk of odd size. A size of 43
      // leaves 3 bytes and 1 of padding, so 4 are skipped.
      if (std::fseek(file, static_cast<long>(size - wanted + (size & 1)), SEEK_CUR) != 0)
        return std::nullopt;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // The samples cannot be interpreted without a format, so "fmt " has to come before "data".
      if (!haveFormat) return std::nullopt;
      layout.dataOffset = std::ftell(file);
      // A WAV written as a stream leaves the size at its largest: read to the end then.
      if (size != 0xFFFFFFFF) layout.dataBytes = size;
      return layout;
    } else if (std::fseek(file, static_cast<long>(size) + (size & 1), SEEK_CUR) != 0) {
      return std::nullopt;
    }
  }
}

// Supplies the blocks for ConvertingAudioFile, which does the buffering and stops calling
// decodeMore() once it has returned false.
class WavAudioFile : public ConvertingAudioFile {
 public:
  WavAudioFile(StdioFilePtr file, const WavLayout& layout, std::string name)
      : file_(std::move(file)),
        layout_(layout),
        remaining_(layout.dataBytes),
        name_(std::move(name)) {
    av_channel_layout_default(&channelLayout_, layout.channels);
  }
  ~WavAudioFile() override { av_channel_layout_uninit(&channelLayout_); }

 protected:
  bool decodeMore(const AudioFormat& format, std::vector<std::int16_t>& pending) override {
    // Made on the first read because the target format is not known earlier. That format then
    // holds for the rest of the file, whatever later calls pass.
    if (!converter_)
      converter_.emplace(channelLayout_, layout_.sampleFormat, layout_.sampleRate, format);
    const std::size_t frameBytes =
        static_cast<std::size_t>(layout_.bytesPerSample) * layout_.channels;
    std::size_t want = blockFrames * frameBytes;
    // Rounded down to whole frames, so a trailing partial frame is never asked for: with 1000
    // bytes left and 6 per frame, 996 are read.
    if (remaining_) want = std::min<std::uint64_t>(want, *remaining_ / frameBytes * frameBytes);
    raw_.resize(want);
    const std::size_t got = std::fread(raw_.data(), 1, want, file_.get()) / frameBytes * frameBytes;
    // A failed read also gives a short count, so this has to come before a short count is taken as
    // the end.
    if (std::ferror(file_.get()))
      throw std::runtime_error("cannot read " + name_ + ": " + std::strerror(errno));
    if (remaining_) *remaining_ -= got;
    const int frames = static_cast<int>(got / frameBytes);
    if (frames > 0) {
      const std::uint8_t* data = layout_.bytesPerSample == 3 ? widen24(frames) : raw_.data();
      converter_->convert(&data, frames, pending);
    }
    // A short read means that the file ended, perhaps before the size in its header. When the data
    // ends exactly with a block, the next call finds nothing left and ends here.
    if (got < want || want == 0) {
      converter_->flush(pending);
      return false;
    }
    return true;
  }

 private:
  // 24-bit samples become the top three bytes of 32-bit ones.
  const std::uint8_t* widen24(int frames) {
    const std::size_t samples = static_cast<std::size_t>(frames) * layout_.channels;
    wide_.resize(samples);
    for (std::size_t i = 0; i < samples; ++i) {
      const unsigned char* p = raw_.data() + i * 3;
      wide_[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                           static_cast<std::uint32_t>(p[1]) << 16 |
                                           static_cast<std::uint32_t>(p[2]) << 24);
    }
    return reinterpret_cast<const std::uint8_t*>(wide_.data());
  }

  StdioFilePtr file_;
  WavLayout layout_;
  // Bytes of sample data still to read; none means reading until the file ends.
  std::optional<std::uint64_t> remaining_;
  std::string name_;
  AVChannelLayout channelLayout_{};
  std::optional<SampleConverter> converter_;
  std::vector<unsigned char> raw_;
  std::vector<std::int32_t> wide_;
};

}  // namespace

StdioFilePtr openRegularForReading(const std::filesystem::path& path) {
  const auto failure = [&path](const char* reason) {
    return std::runtime_error("cannot open " + path.string() + ": " + reason);
  };
  // Without waiting: opening a FIFO for reading waits for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw failure(std::strerror(errno));
  StdioFilePtr file(::fdopen(fd, "rb"));
  if (!file) {
    // Saved because close() may change errno. No stream owns the descriptor yet, so it is closed
    // by hand; from here on `file` closes it.
    const int error = errno;
    ::close(fd);
    throw failure(std::strerror(error));
  }
  struct stat info {};
  // Asks about the open descriptor and not the path, so the answer is about the very file that
  // will be read.
  if (::fstat(fd, &info) != 0) throw failure(std::strerror(errno));
  if (S_ISFIFO(info.st_mode)) throw failure("a FIFO, not a regular file");
  if (S_ISDIR(info.st_mode)) throw failure("a directory, not a regular file");
  if (!S_ISREG(info.st_mode)) throw failure("a device or socket, not a regular file");
  // Reads of a regular file never wait for a writer; blocking reads keep stdio simple.
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    throw failure(std::strerror(errno));
  return file;
}

std::unique_ptr<AudioFile> openWavFile(const std::filesystem::path& path) {
  return openWavFile(openRegularForReading(path), path.string());
}

// The file is taken by value, so it is closed even when the result is nullptr, and a caller that
// wants to try another decoder has to open it again.
std::unique_ptr<AudioFile> openWavFile(StdioFilePtr file, const std::string& name) {
  const auto layout = readHeader(file.get(), name);
  if (!layout) return nullptr;
  // If ftell() failed in readHeader(), the offset is -1 and this seek fails, so the error surfaces
  // here.
  if (std::fseek(file.get(), layout->dataOffset, SEEK_SET) != 0)
    throw std::runtime_error("cannot read " + name + ": " + std::strerror(errno));
  return std::make_unique<WavAudioFile>(std::move(file), *layout, name);
}

}  // namespace qz::platform
