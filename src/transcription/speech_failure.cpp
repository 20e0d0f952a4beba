#include "transcription/speech_failure.h"

#include <array>

namespace qz {
namespace {

constexpr std::array<std::string_view, 4> codes = {"no-language", "no-mic", "download-failed",
                                                   "failed"};

}  // namespace

const SpeechFailure SpeechFailure::noLanguage{Kind::noLanguage};
const SpeechFailure SpeechFailure::noMic{Kind::noMic};
const SpeechFailure SpeechFailure::downloadFailed{Kind::downloadFailed};
const SpeechFailure SpeechFailure::failed{Kind::failed};

std::string_view SpeechFailure::code() const { return codes[static_cast<std::size_t>(kind_)]; }

}  // namespace qz
