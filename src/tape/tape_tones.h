// The tones of the tape signal and the default timing of a recording.
#pragma once

#include <cstdint>

namespace kasseta {

inline constexpr std::uint16_t kLeaderHz = 2128;
inline constexpr std::uint16_t kSyncHz = 1359;
inline constexpr std::uint16_t kBitZeroHz = 1812;
inline constexpr std::uint16_t kBitOneHz = 2577;

// Before the header block; the data block that follows gets half of each when they are the
// defaults.
inline constexpr std::uint16_t kDefaultGapMs = 1000;
inline constexpr std::uint16_t kDefaultLeaderMs = 4812;

}  // namespace kasseta
