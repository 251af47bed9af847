// What a run does that an option may act on, one bit each: the options table names the uses of
// each option, and each file kind the uses of its input and its output.
#pragma once

namespace kasseta {

// An option with none of its bits in the run's has no effect on it.
enum OptionUse : unsigned {
    kUseRecordingInput = 1U << 0,   // a WAV file or the sound card is decoded
    kUseSignalOutput = 1U << 1,     // the tape signal is made: a WAV file or the sound card
    kUseTapeNameOutput = 1U << 2,   // the output records a tape name: WAV, KZT, the sound card
    kUseAutostartOutput = 1U << 3,  // the output keeps the autostart flag
    kUseBasFile = 1U << 4,          // a BAS input or output
    kUseHexOutput = 1U << 5,
    kUseBinOutput = 1U << 6,
    kUseRomOutput = 1U << 7,
    kUseSerialLine = 1U << 8,  // COM: as the input or the output
    kUseAppendable = 1U << 9,  // a WAV or KZT output, or a file of the filtered signal
    kUseSeveralRecordings = 1U << 10,
};

}  // namespace kasseta
