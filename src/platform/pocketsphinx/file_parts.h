#pragma once
// Cutting a recording into parts at its pauses, so that several decoders can share it.
#include <cstddef>
#include <cstdint>
#include <span>

namespace qz::platform {

// How a file is shared among decoders, in 16 kHz samples.
struct PartPlan {
  std::size_t minimumFile = 20 * 16000;  // shorter files are decoded by one decoder
  std::size_t part = 8 * 16000;          // a part is at least this long...
  std::size_t search = 6 * 16000;        // ...and ends in the longest pause of this stretch
  std::size_t leadIn = 5 * 16000;        // what a decoder hears before its first part
};

// How many decoders share a file: `setting` (QZ_SPEECH_THREADS) when it is a positive
// integer (capped at maxDecoders), otherwise `cores` (the same cap). Never 0.
inline constexpr unsigned maxDecoders = 64;
unsigned decoderCount(const char* setting, unsigned cores);

// Where to cut `samples` (at least plan.part + plan.search long): in the stretch from
// plan.part to plan.part + plan.search, measured in steps of 10 ms, the middle of the longest
// run of steps within 6 dB of the quietest one; the earliest of equally long runs wins.
std::size_t quietestCut(std::span<const std::int16_t> samples, const PartPlan& plan);

}  // namespace qz::platform
