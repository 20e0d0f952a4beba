#pragma once
// The audio services that the transcription needs: audio files, PCM buffers, a sample-rate
// and format converter, and the capture engine of the default input device.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace qz::platform {

enum class SampleFormat {
  Int16,    // interleaved signed 16-bit samples
  Float32,  // one array of 32-bit floats per channel
};

struct AudioFormat {
  double sampleRate = 0;
  std::uint32_t channelCount = 0;
  SampleFormat sampleFormat = SampleFormat::Float32;
  bool operator==(const AudioFormat&) const = default;
};

// A buffer of PCM frames in one format, with a fixed capacity and a current length.
// Not thread-safe; owned by one holder at a time.
class PcmBuffer {
 public:
  // std::nullptr when the buffer cannot be made (no channels, or no memory for it).
  static std::unique_ptr<PcmBuffer> make(const AudioFormat& format, std::uint32_t frameCapacity);

  const AudioFormat& format() const { return format_; }
  std::uint32_t frameCapacity() const { return capacity_; }
  std::uint32_t frameLength() const { return length_; }
  // Clamped to the capacity.
  void setFrameLength(std::uint32_t frames);

  // One pointer per channel; empty unless the format is Float32.
  std::span<float* const> floatChannelData() const { return channels_; }
  // The interleaved samples; empty unless the format is Int16.
  std::span<std::int16_t> int16Data() { return int16_; }

 private:
  PcmBuffer(const AudioFormat& format, std::uint32_t frameCapacity);

  AudioFormat format_;
  std::uint32_t capacity_;
  std::uint32_t length_ = 0;
  std::vector<float> floats_;
  std::vector<float*> channels_;
  std::vector<std::int16_t> int16_;
};

// An audio file opened for reading. Used by one thread at a time.
class AudioFile {
 public:
  virtual ~AudioFile() = default;
  // Fills `out` with the next frames of the file converted to `format` (which must be
  // Int16; every call passes the same format). Returns the number of frames written; 0 only
  // at the end of the audio. Throws when the audio cannot be decoded.
  virtual std::size_t read(const AudioFormat& format, std::span<std::int16_t> out) = 0;
};

enum class ConverterInputStatus { haveData = 0, noDataNow = 1, endOfStream = 2 };
enum class ConverterOutputStatus { haveData = 0, inputRanDry = 1, endOfStream = 2, error = 3 };

// Called by a converter for input during convert(); returns the next buffer (status
// haveData) or nullptr with another status. Never kept after convert() returns.
using ConverterInputBlock =
    std::function<const PcmBuffer*(std::uint32_t packetCount, ConverterInputStatus& status)>;

// A stateful converter from one format to another. Its state carries over from one convert()
// to the next, so consecutive inputs are treated as one continuous signal. Not thread-safe.
class AudioConverter {
 public:
  virtual ~AudioConverter() = default;
  // Fills `out` (in the target format) from the block's input and sets its frame length.
  virtual ConverterOutputStatus convert(PcmBuffer& out, const ConverterInputBlock& input) = 0;
};

// Called with each captured buffer, one at a time, in capture order, on a thread of the
// engine's. The buffer is valid only during the call.
using TapBlock = std::function<void(const PcmBuffer& buffer)>;

// Called once, on a thread of the engine's, when capture that had started is lost (the sound
// server went away, or the stream failed). Never called after stop() has returned.
using LostBlock = std::function<void()>;

// Capture from the default input device. Its calls are made by one thread (the live driver).
class AudioEngine {
 public:
  virtual ~AudioEngine() = default;
  // The format in which the device delivers audio: Float32 at its own rate and channel
  // count; rate 0 or no channels when there is no usable device.
  virtual AudioFormat inputFormat() = 0;
  virtual void installTap(std::uint32_t bufferFrames, const AudioFormat& format, TapBlock tap) = 0;
  // Throws when capture cannot start. `onLost` reports a failure after a successful start.
  virtual void start(LostBlock onLost) = 0;
  // After it returns the tap is not called again.
  virtual void removeTap() = 0;
  virtual void stop() = 0;
};

class AudioServices {
 public:
  virtual ~AudioServices() = default;
  // Throws when the file cannot be opened or holds no audio that can be decoded.
  virtual std::unique_ptr<AudioFile> openForReading(const std::filesystem::path& path) = 0;
  // A new engine that is not running. Never fails; a missing device shows in its format.
  virtual std::unique_ptr<AudioEngine> makeEngine() = 0;
  // nullptr when there is no converter between the two formats.
  virtual std::unique_ptr<AudioConverter> makeConverter(const AudioFormat& from,
                                                        const AudioFormat& to) = 0;
};

}  // namespace qz::platform
