// The decode chain of the fuzz targets for recordings: open the file as the given source kind,
// take every program it yields.
#pragma once

#include <memory>

#include "decode/signal_input.h"
#include "fuzz_support.h"

namespace kasseta::fuzz {

inline void DecodeRecording(const std::string& path, SourceKind kind, std::uint8_t choice) {
    const Console& console = QuietConsole();
    DecoderOptions options;
    options.filter = static_cast<FilterType>(choice % 3);
    options.levelControl = (choice & 4) != 0 ? 1 : 0;
    options.recover = (choice & 8) != 0;
    auto input = std::make_unique<SignalInput>();
    auto image = std::make_unique<ProgramImage>();
    if (OpenSampleSource(*input, kind, path, console)) {
        // A recording of a few kilobytes holds only a few programs; the bound stops a decoder
        // that would yield programs without end.
        for (int i = 0; i < 1000; ++i) {
            if (LoadNextProgram(*input, *image, options, console) != LoadStatus::Loaded) {
                break;
            }
        }
    }
    CloseSampleSource(*input);
}

}  // namespace kasseta::fuzz
