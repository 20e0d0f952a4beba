#include "transcription/results.h"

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
    if (writer)
      result->text = result->isFinal ? writer->final(result->text, result->endChance)
                                     : writer->interim(result->text);
    output.send(result->isFinal ? events::final(result->text) : events::partial(result->text));
  }
}

}  // namespace qz
