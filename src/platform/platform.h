#pragma once
#include <unistd.h>

#include "base/log.h"
#include "platform/audio.h"
#include "platform/interrupts.h"
#include "platform/speech.h"
#include "platform/system.h"

namespace qz::platform {

// The services that one run uses, passed in explicitly. Not owned: they outlive the run.
struct Platform {
  System& system;
  SpeechService& speech;
  AudioServices& audio;
  // Where diagnostic lines go (a log without a file writes nothing).
  Log& log;
  // Where the host's control lines arrive in live mode. Not owned.
  int controlInput = STDIN_FILENO;
  // The early-end requests (signals); nullptr when nothing can ask for one.
  Interrupts* interrupts = nullptr;
};

// Writes `message` to the platform's log.
inline void note(const Platform& platform, std::string_view message) {
  platform.log.write(message);
}

}  // namespace qz::platform
