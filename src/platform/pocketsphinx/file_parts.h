#pragma once
// Cutting a recording into parts at its pauses, so that several decoders can share it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/pocketsphinx/sample_rate.h"

namespace qz::platform {

// How a file is shared among decoders, in samples at the recogniser's rate.
struct PartPlan {
  // Shorter files are decoded by one decoder.
  std::size_t minimumFile = std::size_t{20} * recognizerSampleRate;
  // A part is at least `part` long, and ends in the longest pause of the `search` after it
  // (the last parts of a file: see nextCut).
  std::size_t part = std::size_t{8} * recognizerSampleRate;
  std::size_t search = std::size_t{6} * recognizerSampleRate;
  // What a decoder listens to, starting over, before every part but the first.
  std::size_t leadIn = std::size_t{5} * recognizerSampleRate;
};

// How many decoders may share a file: `cores` (at most maxDecoders), or fewer when `setting`
// (QZ_SPEECH_THREADS) is a smaller positive integer: more decoders than cores only wait for
// each other. Never 0.
inline constexpr unsigned maxDecoders = 64;
unsigned decoderCount(const char* setting, unsigned cores);

// How many of `wanted` decoders the memory has room for, when one takes `perDecoder` bytes and
// `available` bytes are free: no more than use three quarters of it, and always one.
unsigned decodersThatFit(unsigned wanted, std::optional<std::uint64_t> available,
                         std::uint64_t perDecoder);

// Where the next part of a file ends, in `pending` (the audio read and not yet in a part).
// While more of the file follows `pending` (which then holds at least plan.part +
// plan.search), the part ends in the pause that quietestCut finds from plan.part to plan.part
// + plan.search. When the file ends with `pending`, it is shared evenly: among as many parts
// (at most `decoders`) as hold plan.part each, the first one ending at the quietest place
// within plan.search / 2 of its even share. Returns pending.size() for the last part.
std::size_t nextCut(std::span<const std::int16_t> pending, bool fileEnds, unsigned decoders,
                    const PartPlan& plan);

// A place in the longest pause in samples [from, from + length), measured in steps of 10 ms:
// in the longest run of steps within 6 dB of the quietest step (the earliest of equally
// long runs), 550 ms into it when that leaves 250 ms of it, else its middle. `samples` must
// hold from + length.
std::size_t quietestCut(std::span<const std::int16_t> samples, std::size_t from,
                        std::size_t length);

}  // namespace qz::platform
