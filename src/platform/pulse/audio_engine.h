#pragma once
#include <memory>

#include "base/log.h"
#include "platform/audio.h"

namespace qz::platform {

// Capture from the sound server's default source through the PulseAudio client library
// (PipeWire serves the same protocol). PULSE_SERVER and the client configuration choose the
// server; the server is never started on demand. Why the server could not be used, or went
// away, goes to `log` (with the server's own reason), which must outlive the engine.
std::unique_ptr<AudioEngine> makePulseAudioEngine(Log& log);

}  // namespace qz::platform
