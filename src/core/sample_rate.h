// The one sample rate of every tape signal, written, played, recorded or read.
#pragma once

#include <cstdint>

namespace kasseta {

inline constexpr std::uint32_t kSampleRate = 44100;

}  // namespace kasseta
