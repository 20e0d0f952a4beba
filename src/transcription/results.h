#pragma once
#include <stop_token>

#include "base/concurrency/task.h"
#include "output/output.h"
#include "platform/speech.h"

namespace qz {

// The handle of the task that runs streamResults.
using ResultsTask = Task<void>;

// Writes every result of the transcriber as a "partial" or "final" event, in the order of
// delivery, until the result sequence ends (returns) or fails (throws its error). `stop`
// reaches the pending wait for the next result.
void streamResults(platform::SpeechTranscriber& transcriber, Output& output, std::stop_token stop);

}  // namespace qz
