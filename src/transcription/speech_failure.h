#pragma once
#include <string_view>

namespace qz {

// The failure kinds of a transcription run, thrown as values. A failure carries nothing but
// its kind; its code string is what the host sees in the "error" event.
class SpeechFailure {
 public:
  enum class Kind { noLanguage = 0, noMic = 1, downloadFailed = 2, failed = 3 };

  static const SpeechFailure noLanguage;
  static const SpeechFailure noMic;
  static const SpeechFailure downloadFailed;
  static const SpeechFailure failed;

  constexpr explicit SpeechFailure(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  std::string_view code() const;

  bool operator==(const SpeechFailure&) const = default;

 private:
  Kind kind_;
};

}  // namespace qz
