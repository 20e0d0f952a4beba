#pragma once
#include <memory>

#include "output/output.h"
#include "platform/platform.h"
#include "transcription/results.h"

namespace qz {

// Transcribes the default input device until the host writes "stop", closes the control
// input (`platform.controlInput`) or interrupts the run (`platform.interrupts`): sets capture up,
// writes "ready", waits for the first signal, tears capture down and finishes the analysis. Throws
// SpeechFailure::noMic when the device has no usable format or capture cannot start, and also when
// capture is lost while running (after the audio captured until then has been finalised and its
// results written); SpeechFailure::failed for every other failure. The platform's own errors never
// leave it.
void transcribeLive(const std::shared_ptr<Output>& output, const Locale& locale,
                    platform::SpeechTranscriber& transcriber,
                    const std::shared_ptr<platform::SpeechAnalyzer>& analyzer,
                    const ResultsTask& results, const platform::Platform& platform);

}  // namespace qz
