#include "platform/pocketsphinx/file_parts.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

namespace qz::platform {

unsigned decoderCount(const char* setting, unsigned cores) {
  const unsigned most = std::clamp(cores, 1u, maxDecoders);
  if (setting == nullptr) return most;
  const char* end = setting + std::strlen(setting);
  unsigned value = 0;
  const auto [stop, error] = std::from_chars(setting, end, value);
  if (error != std::errc() || stop != end || stop == setting || value == 0) return most;
  return std::min(value, most);
}

unsigned decodersThatFit(unsigned wanted, std::optional<std::uint64_t> available,
                         std::uint64_t perDecoder) {
  if (!available || perDecoder == 0) return std::max(wanted, 1u);
  const std::uint64_t fit = *available / 4 * 3 / perDecoder;
  return static_cast<unsigned>(std::clamp<std::uint64_t>(fit, 1, std::max(wanted, 1u)));
}

std::size_t nextCut(std::span<const std::int16_t> pending, bool fileEnds, unsigned decoders,
                    const PartPlan& plan) {
  if (!fileEnds) return quietestCut(pending, plan.part, plan.search);
  // The end of the file is known: even shares keep every decoder busy to the end, where
  // parts of the usual length could leave one decoder finishing a long part alone.
  const std::size_t parts =
      std::min<std::size_t>(decoders, pending.size() / std::max<std::size_t>(plan.part, 1));
  if (parts < 2) return pending.size();
  const std::size_t share = pending.size() / parts;
  const std::size_t from = share - std::min(share, plan.search / 2);
  return quietestCut(pending, from, std::min(plan.search, pending.size() - from));
}

std::size_t quietestCut(std::span<const std::int16_t> samples, std::size_t from,
                        std::size_t length) {
  constexpr std::size_t step = 160;  // 10 ms
  const std::size_t steps = length / step;
  if (steps == 0) return from + length / 2;
  std::vector<std::uint64_t> energy(steps);
  for (std::size_t k = 0; k < steps; ++k) {
    std::uint64_t sum = 0;
    for (std::size_t i = from + k * step; i < from + (k + 1) * step; ++i) {
      const auto s = static_cast<std::int64_t>(samples[i]);
      sum += static_cast<std::uint64_t>(s * s);
    }
    energy[k] = sum;
  }
  // Quiet: within 6 dB of the quietest step (the recording's floor). The cut goes in the
  // longest quiet run, which is a pause between sentences rather than the gap between two
  // words whenever the stretch holds one.
  const std::uint64_t floor = *std::min_element(energy.begin(), energy.end());
  const std::uint64_t quiet = floor * 4 + step;  // + step: digital silence has a floor of 0
  std::size_t bestStart = 0, bestLength = 0, runStart = 0, runLength = 0;
  for (std::size_t k = 0; k < steps; ++k) {
    if (energy[k] <= quiet) {
      if (runLength++ == 0) runStart = k;
      if (runLength > bestLength) {
        bestLength = runLength;
        bestStart = runStart;
      }
    } else {
      runLength = 0;
    }
  }
  // The decoder's voice activity detection ends an utterance half a second into a pause. A
  // cut after that ends the part's last utterance where one decoder would have ended it (the
  // final comes from a search of the whole utterance, so where it ends can change every
  // word), and 250 ms before the pause ends leave the next part's detector the silence that
  // it starts an utterance with. A pause too short for both is cut in the middle.
  constexpr std::size_t afterEnd = 8800, beforeSpeech = 4000;  // 550 ms, 250 ms
  const std::size_t pause = bestLength * step;
  const std::size_t late = pause > beforeSpeech ? std::min(pause - beforeSpeech, afterEnd) : 0;
  return from + bestStart * step + std::max(pause / 2, late);
}

}  // namespace qz::platform
