#include "transcription/results.h"

#include <vector>

namespace qz {

void streamResults(platform::SpeechTranscriber& transcriber, Output& output, std::stop_token stop,
                   WriterSource source) {
  platform::ResultSequence& results = transcriber.results();
  std::shared_ptr<text::Writer> writer;
  while (auto result = results.next(stop)) {
    if (source) {
      writer = source();
      source = nullptr;
    }
    if (writer && result->isFinal) {
      std::vector<text::Pause> pauses;
      pauses.reserve(result->pauses.size());
      for (const platform::PauseInSpeech& pause : result->pauses)
        pauses.push_back({pause.wordsBefore, pause.endChance});
      result->text = writer->final(result->text, result->endChance, pauses);
    } else if (writer) {
      result->text = writer->interim(result->text);
    }
    output.send(result->isFinal ? events::final(result->text) : events::partial(result->text));
  }
}

}  // namespace qz
