// The options of each stage, taken from the command line's settings.
#pragma once

#include "app/settings.h"
#include "decode/signal_input.h"
#include "serial/serial_transfer.h"
#include "tape/signal_generator.h"

namespace kasseta {

inline TapeSignalOptions TapeSignalOptionsOf(const Settings& settings) {
    return {.frequencyOffset = settings.frequencyOffset,
            .gapMs = settings.gapMs,
            .leaderMs = settings.leaderMs,
            .singleBit = settings.singleBitWav,
            .checksumStart = settings.checksumStart};
}

// `filter` resolves the filter chosen by the input kind.
inline DecoderOptions DecoderOptionsOf(const Settings& settings, FilterType filter) {
    return {.filter = filter,
            .levelControl = settings.levelControl,
            .checksum = {.start = settings.checksumStart, .off = settings.checksumOff},
            .recover = settings.recovery != 0};
}

inline SerialOptions SerialOptionsOf(const Settings& settings) {
    return {
        .comPort = settings.comPort, .baudRate = settings.baudRate, .dataBits = settings.dataBits};
}

}  // namespace kasseta
