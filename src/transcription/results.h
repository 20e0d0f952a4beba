#pragma once
#include <memory>
#include <optional>
#include <stop_token>

#include "base/concurrency/task.h"
#include "output/output.h"
#include "platform/speech.h"
#include "text/writer.h"

namespace qz {

// The handle of the task that runs streamResults.
using ResultsTask = Task<void>;
// The task that makes a run's writer (it reads the word list while the model loads).
using WriterTask = Task<std::shared_ptr<text::Writer>>;

// Writes every result of the transcriber as a "partial" or "final" event, in the order of
// delivery, until the result sequence ends (returns) or fails (throws its error). With
// `writer`, whose value is waited for at the first result, results are written text (a null
// writer leaves them words); without, they are the recogniser's words. `stop` reaches the
// pending wait for the next result.
void streamResults(platform::SpeechTranscriber& transcriber, Output& output, std::stop_token stop,
                   std::optional<WriterTask> writer = std::nullopt);

}  // namespace qz
