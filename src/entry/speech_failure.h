#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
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

  // The kind whose code string is exactly `code`, or std::nullopt.
  static std::optional<SpeechFailure> fromCode(std::string_view code);

  Kind kind() const { return kind_; }
  std::string_view code() const;

  bool operator==(const SpeechFailure&) const = default;

 private:
  Kind kind_;
};

}  // namespace qz

template <>
struct std::hash<qz::SpeechFailure> {
  std::size_t operator()(const qz::SpeechFailure& failure) const {
    return std::hash<std::string_view>{}(failure.code());
  }
};
