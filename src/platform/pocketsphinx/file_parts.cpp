#include "platform/pocketsphinx/file_parts.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

namespace qz::platform {

unsigned decoderCount(const char* setting, unsigned cores) {
  const unsigned fallback = std::clamp(cores, 1u, maxDecoders);
  if (setting == nullptr) return fallback;
  const char* end = setting + std::strlen(setting);
  unsigned value = 0;
  const auto [stop, error] = std::from_chars(setting, end, value);
  if (error != std::errc() || stop != end || stop == setting || value == 0) return fallback;
  return std::min(value, maxDecoders);
}

std::size_t quietestCut(std::span<const std::int16_t> samples, const PartPlan& plan) {
  constexpr std::size_t step = 160;  // 10 ms
  const std::size_t steps = plan.search / step;
  std::vector<std::uint64_t> energy(steps);
  for (std::size_t k = 0; k < steps; ++k) {
    std::uint64_t sum = 0;
    for (std::size_t i = plan.part + k * step; i < plan.part + (k + 1) * step; ++i) {
      const auto s = static_cast<std::int64_t>(samples[i]);
      sum += static_cast<std::uint64_t>(s * s);
    }
    energy[k] = sum;
  }
  // Quiet: within 6 dB of the quietest step (the recording's floor). The cut goes in the
  // middle of the longest quiet run, which is a pause between sentences rather than the gap
  // between two words whenever the stretch holds one.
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
  return plan.part + (bestStart * 2 + bestLength) * step / 2;
}

}  // namespace qz::platform
