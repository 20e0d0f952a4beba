#pragma once
// Cutting a recording into parts at its pauses, so that several decoders can share it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/pocketsphinx/sample_rate.h"

namespace qz::platform {

// How a file is shared among decoders, in samples at the recogniser's rate.
struct PartPlan {
  // Shorter files are decoded by one decoder.
  std::size_t minimumFile = std::size_t{20} * recognizerSampleRate;
  // A part is at least `part` long, and ends in the longest pause of the `search` after it.
  std::size_t part = std::size_t{8} * recognizerSampleRate;
  std::size_t search = std::size_t{6} * recognizerSampleRate;
  // What a decoder hears before its first part.
  std::size_t leadIn = std::size_t{5} * recognizerSampleRate;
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
