#pragma once
#include <memory>

#include "platform/audio.h"

namespace qz::platform {

// Capture from the sound server's default source through the PulseAudio client library
// (PipeWire serves the same protocol). PULSE_SERVER and the client configuration choose the
// server; the server is never started on demand.
std::unique_ptr<AudioEngine> makePulseAudioEngine();

}  // namespace qz::platform
