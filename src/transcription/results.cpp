#include "transcription/results.h"

namespace qz {

void streamResults(platform::SpeechTranscriber& transcriber, Output& output, std::stop_token stop) {
  platform::ResultSequence& results = transcriber.results();
  while (auto result = results.next(stop))
    output.send(result->isFinal ? events::final(result->text) : events::partial(result->text));
}

}  // namespace qz
