// The signal level meter of the sound input: ten cells on a logarithmic scale.
#pragma once

#include <array>
#include <cstdint>

#include "core/console.h"

namespace kasseta {

// 32000 * 10^(d/20) for d = -30, -25, -20, -15, -10, -7, -5, -3, -1 and 0 dB.
inline constexpr std::array<std::int32_t, 10> SignalLevelSteps{1012,  1799,  3200,  5690,  10119,
                                                               14294, 17995, 22654, 28520, 32000};

// The cells a peak level fills: the steps below it, counted up to the first that is not.
int SignalLevelCells(std::int32_t level);

// "Signal: [==========]CPU " on standard output, coloured on a terminal, then the formatted
// text, padded to 55 characters, and a carriage return on standard error. The bar rises at
// once and falls back one cell per redraw; `lastCells` carries it from one redraw to the next.
// "CPU " in red tells that the device came close to losing samples. Silent under -q.
void ShowSignalLevel(const Console& console, int& lastCells, std::int32_t level, bool overrun,
                     const char* format, ...) KASSETA_PRINTF(5, 6);

}  // namespace kasseta
