#pragma once
// The interim text of an utterance decoded again and again as it grows: words that two
// successive decodes agreed on stay (local agreement, Macháček, Dabre and Bojar 2023).
#include <cstddef>
#include <functional>
#include <span>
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

// How many of `latest`'s tokens the next decode of the same growing utterance may take as
// given: those that `previous` and `latest` (the last two decodes) begin with alike, cut back
// to where the last word that they share begins (more audio may carry it on), and never
// fewer than `given`, the prefix that `latest` was decoded after. `beginsWord` tells the
// tokens that begin a word.
std::size_t agreedTokens(std::span<const int> previous, std::span<const int> latest,
                         std::size_t given, const std::function<bool(int)>& beginsWord);

}  // namespace qz::platform
