#pragma once
// The language that Whisper's models give a locale.
#include <string>

#include "base/locale.h"

namespace qz::platform {

// Whisper's code (as its language tokens and the catalogue name it) for the language of
// `locale`, whatever its region: the locale's own language code where Whisper uses the same
// (most of ISO 639-1, and "haw"), else Whisper's for it: "jv" is "jw", Norwegian Bokmål "nb"
// is "no" (Nynorsk "nn" is Whisper's own), Filipino "fil" is Tagalog "tl", Mandarin "cmn" is
// "zh", and the retired ISO codes "iw", "in" and "ji" are "he", "id" and "yi". Pure.
std::string whisperLanguage(const LocaleParts& locale);

}  // namespace qz::platform
