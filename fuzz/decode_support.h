// The decode chain of the fuzz targets for recordings: open the file as the given source kind,
// take every program it yields, recovery included.
#pragma once

#include <memory>

#include "core/sample_rate.h"
#include "decode/signal_input.h"
#include "fuzz_support.h"
#include "recovery/recording_programs.h"
#include "tape/tape_tones.h"

namespace kasseta::fuzz {

// The decoder as it stands when a leader of the nominal tone has just been recognised: the
// ring full of its periods, the level control locked, waiting for the sync. A recording needs
// over 2600 samples of leader first; from here a buffer of a few hundred bytes reaches the sync,
// the phase votes and the bytes of the block headers.
inline void StartAfterLeader(SignalInput& input) {
    TapeDecoder& d = input.decoder;
    // A leader cycle in hundredths of a sample, and as the ring holds it: normalised to a
    // cycle of the 2194 Hz tone midway between the bit tones.
    constexpr std::uint32_t kCycle = kSampleRate * 100 / kLeaderHz;
    constexpr std::uint32_t kPeriod = (kCycle * kLeaderHz + 2194 / 2) / 2194;
    constexpr auto kLeaderHalf = static_cast<std::int32_t>(kCycle / 2);
    d.periods.fill(kPeriod);
    d.ringSum = kPeriod * static_cast<std::uint32_t>(d.periods.size());
    d.averagePeriod = kPeriod;
    d.leaderPeriod = kPeriod;
    d.ringPosition = 0;
    // The buffer begins on a rising crossing: the period before it was a whole leader cycle.
    d.positiveHalf = kLeaderHalf;
    d.negativeHalf = kLeaderHalf;
    d.signalState = SignalState::SyncWait;
    input.level.mode.Lock();
}

// The choice byte: its value modulo 3 the filter, 4 level control, 8 recovery, 16 a start after
// a recognised leader. The programs come as the driver takes them: with recovery on, damaged
// ones decoded again, missed ones looked for, and a recording that gave none read once more.
inline void DecodeRecording(const std::string& path, SourceKind kind, std::uint8_t choice) {
    const Console& console = QuietConsole();
    DecoderOptions options;
    options.filter = static_cast<FilterType>(choice % 3);
    options.levelControl = (choice & 4) != 0 ? 1 : 0;
    options.recover = (choice & 8) != 0;
    auto programs = std::make_unique<RecordingPrograms>();
    if (programs->Open(kind, path, options, console)) {
        if ((choice & 16) != 0) {
            StartAfterLeader(programs->Input());
        }
        // A recording of a few kilobytes holds only a few programs; the bound stops a decoder
        // that would yield programs without end.
        int taken = 0;
        while (taken < 1000 && programs->Next().IsProgram()) {
            ++taken;
        }
    }
    programs->Close();
}

}  // namespace kasseta::fuzz
