#include "platform/pulse/audio_engine.h"

#include <cstring>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/concurrency/mutex.h"
#include "base/concurrency/thread_name.h"
#include "platform/handles/pulse.h"
#include "platform/pulse/capture_ring.h"

namespace qz::platform {
namespace {

// How often the server hands captured audio over: short, so that little waits in its buffers.
constexpr double fragmentSeconds = 0.02;

class CaptureError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Buffers kept for the server's callback, so that it only copies (see CaptureRing): 0.64 s
// of fragments before the ring has to grow.
constexpr std::size_t ringBuffers = 32;

class PulseAudioEngine : public AudioEngine {
 public:
  explicit PulseAudioEngine(Log& log) : log_(log) {}

  ~PulseAudioEngine() override {
    stop();
    if (loop_) pa_threaded_mainloop_stop(loop_.get());
    // The stream and context go before the loop that served them.
    stream_.reset();
    if (context_) pa_context_disconnect(context_.get());
    context_.reset();
  }

  AudioFormat inputFormat() override {
    if (!format_) format_ = queryDefaultSource();
    return *format_;
  }

  void installTap(std::uint32_t bufferFrames, const AudioFormat& format, TapBlock tap) override {
    bufferFrames_ = bufferFrames;
    tapFormat_ = format;
    tap_ = std::move(tap);
  }

  void start(LostBlock onLost) override {
    if (!context_ || !tap_ || sourceName_.empty()) throw CaptureError("no capture device");
    const std::uint32_t rate = static_cast<std::uint32_t>(tapFormat_.sampleRate);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate,
                              static_cast<std::uint8_t>(tapFormat_.channelCount)};
    if (!pa_sample_spec_valid(&spec))
      throw CaptureError("unusable capture format for " + sourceName_);
    const std::size_t fragmentBytes =
        pa_usec_to_bytes(static_cast<pa_usec_t>(fragmentSeconds * PA_USEC_PER_SEC), &spec);
    ring_ = std::make_unique<CaptureRing>(ringBuffers, 2 * fragmentBytes / sizeof(float));

    tapThread_ = std::jthread([this] { deliverToTap(); });

    Locked locked(loop_.get());
    stream_.reset(pa_stream_new(context_.get(), "qz-speech capture", &spec, nullptr));
    if (!stream_) throw CaptureError("no capture stream from " + sourceName_ + ": " + reason());
    pa_stream_set_state_callback(stream_.get(), &PulseAudioEngine::onStreamState, this);
    pa_stream_set_read_callback(stream_.get(), &PulseAudioEngine::onRead, this);
    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes);  // -1: the server's choice
    attributes.fragsize = static_cast<std::uint32_t>(fragmentBytes);
    if (pa_stream_connect_record(stream_.get(), sourceName_.c_str(), &attributes,
                                 PA_STREAM_ADJUST_LATENCY) < 0)
      throw CaptureError("capture from " + sourceName_ + " did not start: " + reason());
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream_.get());
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state))
        throw CaptureError("capture from " + sourceName_ + " did not start: " + reason());
      pa_threaded_mainloop_wait(loop_.get());
    }
    // From here on a failing server or stream is a lost capture, no longer a failed start.
    onLost_ = std::move(onLost);
  }

  void removeTap() override {
    if (!tapThread_.joinable()) {
      tap_ = nullptr;
      return;
    }
    // The tap thread hands over what came before the marker, then stops calling the tap.
    auto removed = std::make_shared<std::promise<void>>();
    std::future<void> done = removed->get_future();
    {
      MutexLock guard(removalLock_);
      removal_ = removed;
    }
    ring_->mark();
    done.wait();
  }

  void stop() override {
    if (loop_) {
      Locked locked(loop_.get());
      onLost_ = nullptr;  // what follows ends the stream on purpose
    }
    if (stream_ && loop_) {
      Locked locked(loop_.get());
      pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
      pa_stream_disconnect(stream_.get());
    }
    if (ring_) ring_->close();
    if (tapThread_.joinable()) tapThread_.join();
  }

 private:
  class Locked {
   public:
    explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Locked() { pa_threaded_mainloop_unlock(loop_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // On the server's thread, with the loop locked: wake whoever waits for a state, and report
  // a capture that ended without being asked to.
  static void onContextState(pa_context* context, void* data) {
    auto* engine = static_cast<PulseAudioEngine*>(data);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) engine->reportLost();
    pa_threaded_mainloop_signal(engine->loop_.get(), 0);
  }
  static void onStreamState(pa_stream* stream, void* data) {
    auto* engine = static_cast<PulseAudioEngine*>(data);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) engine->reportLost();
    pa_threaded_mainloop_signal(engine->loop_.get(), 0);
  }
  void reportLost() {
    if (!onLost_) return;
    log_.write("PulseAudio: capture from " + sourceName_ + " lost: " + reason());
    const LostBlock onLost = std::move(onLost_);
    onLost_ = nullptr;
    onLost();
  }

  // The server's reason for the last failure on the context.
  std::string reason() const {
    return context_ ? pa_strerror(pa_context_errno(context_.get())) : "no context";
  }

  // Connects to the server and reads the default source's rate and channel count. Any
  // failure gives the empty format, and its reason goes to the log.
  AudioFormat queryDefaultSource() {
    const auto fail = [this](const std::string& what) {
      log_.write("PulseAudio: " + what);
      return AudioFormat{};
    };
    loop_.reset(pa_threaded_mainloop_new());
    if (!loop_) return fail("no main loop");
    context_.reset(pa_context_new(pa_threaded_mainloop_get_api(loop_.get()), "qz-speech"));
    if (!context_) return fail("no context");
    pa_context_set_state_callback(context_.get(), &PulseAudioEngine::onContextState, this);
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return fail("cannot connect to the server: " + reason());
    if (pa_threaded_mainloop_start(loop_.get()) < 0) return fail("the main loop did not start");

    Locked locked(loop_.get());
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context_.get());
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) return fail("cannot connect to the server: " + reason());
      pa_threaded_mainloop_wait(loop_.get());
    }

    struct Query {
      pa_threaded_mainloop* loop = nullptr;
      bool done = false;
      std::string sourceName;
      AudioFormat format;
    };
    Query query{};
    query.loop = loop_.get();
    auto wait = [&](pa_operation* operation) {
      if (operation == nullptr) return false;
      while (!query.done && pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(loop_.get());
      pa_operation_unref(operation);
      const bool done = query.done;
      query.done = false;
      return done;
    };
    const auto onServer = [](pa_context*, const pa_server_info* info, void* data) {
      auto* q = static_cast<Query*>(data);
      if (info != nullptr && info->default_source_name != nullptr)
        q->sourceName = info->default_source_name;
      q->done = true;
      pa_threaded_mainloop_signal(q->loop, 0);
    };
    if (!wait(pa_context_get_server_info(context_.get(), onServer, &query)))
      return fail("no server information: " + reason());
    if (query.sourceName.empty()) return fail("the server has no default source");
    const auto onSource = [](pa_context*, const pa_source_info* info, int last, void* data) {
      auto* q = static_cast<Query*>(data);
      if (last == 0 && info != nullptr) {
        q->format = AudioFormat{static_cast<double>(info->sample_spec.rate),
                                info->sample_spec.channels, SampleFormat::Float32};
        return;
      }
      q->done = true;
      pa_threaded_mainloop_signal(q->loop, 0);
    };
    if (!wait(pa_context_get_source_info_by_name(context_.get(), query.sourceName.c_str(), onSource,
                                                 &query)))
      return fail("no information on the source " + query.sourceName + ": " + reason());
    sourceName_ = query.sourceName;
    return query.format;
  }

  // On the server's thread: copy what arrived and return.
  static void onRead(pa_stream* stream, std::size_t, void* data) {
    auto* engine = static_cast<PulseAudioEngine*>(data);
    const void* bytes = nullptr;
    std::size_t size = 0;
    while (pa_stream_readable_size(stream) > 0) {
      if (pa_stream_peek(stream, &bytes, &size) < 0) return;
      if (size == 0) return;  // nothing queued after all
      // Null with a size is a hole in the stream: nothing to copy.
      if (bytes != nullptr)
        engine->ring_->put({static_cast<const float*>(bytes), size / sizeof(float)});
      pa_stream_drop(stream);
    }
  }

  // The tap thread: gathers whole buffers of bufferFrames_ frames and calls the tap with
  // each, one at a time, in capture order.
  void deliverToTap() {
    nameThisThread("qz.speech.tap");
    const std::size_t channels = tapFormat_.channelCount;
    std::vector<float> gathered;
    TapBlock tap = tap_;
    const auto deliver = [&](std::size_t frames) {
      auto buffer = PcmBuffer::make(tapFormat_, static_cast<std::uint32_t>(frames));
      if (!buffer) return;
      const auto planes = buffer->floatChannelData();
      for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < channels; ++c) planes[c][f] = gathered[f * channels + c];
      buffer->setFrameLength(static_cast<std::uint32_t>(frames));
      gathered.erase(gathered.begin(),
                     gathered.begin() + static_cast<std::ptrdiff_t>(frames * channels));
      if (tap) tap(*buffer);
    };
    while (auto item = ring_->take()) {
      if (item->marker) {
        // The words spoken right before a stop are in the part-filled buffer: hand it over.
        if (!gathered.empty()) deliver(gathered.size() / channels);
        tap = nullptr;
        std::shared_ptr<std::promise<void>> removed;
        {
          MutexLock guard(removalLock_);
          removed = std::move(removal_);
        }
        if (removed) removed->set_value();
        continue;
      }
      if (tap) gathered.insert(gathered.end(), item->samples.begin(), item->samples.end());
      ring_->release();
      while (gathered.size() >= bufferFrames_ * channels) deliver(bufferFrames_);
    }
  }

  Log& log_;
  MainLoopPtr loop_;
  PulseContextPtr context_;
  PulseStreamPtr stream_;
  std::optional<AudioFormat> format_;
  std::string sourceName_;

  std::uint32_t bufferFrames_ = 0;
  AudioFormat tapFormat_;
  TapBlock tap_;
  LostBlock onLost_;                   // guarded by the loop's lock; set while capture runs
  std::unique_ptr<CaptureRing> ring_;  // made before capture starts
  Mutex removalLock_;
  std::shared_ptr<std::promise<void>> removal_ QZ_GUARDED_BY(removalLock_);  // a removeTap's
  std::jthread tapThread_;
};

}  // namespace

std::unique_ptr<AudioEngine> makePulseAudioEngine(Log& log) {
  return std::make_unique<PulseAudioEngine>(log);
}

}  // namespace qz::platform
