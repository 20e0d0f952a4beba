#pragma once
#include <unistd.h>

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
  // Where the host's control lines arrive in live mode. Not owned.
  int controlInput = STDIN_FILENO;
  // The early-end requests (signals); nullptr when nothing can ask for one.
  Interrupts* interrupts = nullptr;
};

}  // namespace qz::platform
