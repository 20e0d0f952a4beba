#pragma once
// The rate of the audio that the recogniser's models take, mono: every sample count in this
// folder is at this rate.
namespace qz::platform {

inline constexpr int recognizerSampleRate = 16000;

}  // namespace qz::platform
