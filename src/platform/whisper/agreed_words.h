#pragma once
// The interim text of an utterance decoded again and again as it grows: words that two
// successive decodes agreed on stay (local agreement, Macháček, Dabre and Bojar 2023).
#include <string>
#include <string_view>
#include <vector>

namespace qz::platform {

// Not thread-safe: one utterance's interim results, one thread.
class AgreedWords {
 public:
  // The interim text after a decode that gave `hypothesis`: the words agreed so far, then the
  // hypothesis's own words after as many. The words that it and the decode before it begin
  // with alike join those agreed; no word agreed is taken back.
  std::string next(std::string_view hypothesis);
  // A new utterance.
  void reset();
  std::size_t agreed() const { return agreed_.size(); }

 private:
  std::vector<std::string> previous_;
  std::vector<std::string> agreed_;
};

}  // namespace qz::platform
