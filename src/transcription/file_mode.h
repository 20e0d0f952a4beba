#pragma once
#include <memory>
#include <string>

#include "output/output.h"
#include "platform/audio.h"
#include "platform/interrupts.h"
#include "platform/speech.h"
#include "transcription/results.h"

namespace qz {

// Transcribes the audio file at `path` (relative to the working directory): writes "ready",
// analyses the whole file, finishes the analyzer and waits for the results task. An interrupt
// (`interrupts`, may be nullptr) ends the file where the analysis is: what was analysed is
// finished as usual. Throws the platform's errors unchanged.
void transcribeFile(Output& output, const Locale& locale,
                    const std::shared_ptr<platform::SpeechAnalyzer>& analyzer,
                    const ResultsTask& results, platform::AudioServices& audio,
                    const std::string& path, platform::Interrupts* interrupts = nullptr);

}  // namespace qz
