// The signal input loop: samples from a recording through the filter and the level control
// into the decoder, one program per call, with the progress line and the -w store.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "audio/sample_source.h"
#include "audio/wav_writer.h"
#include "core/console.h"
#include "core/program_image.h"
#include "decode/filter.h"
#include "decode/level_control.h"
#include "decode/tape_decoder.h"

namespace kasseta {

// What the progress line showed last, so that it is redrawn only when it changes.
struct ProcessingDisplay {
    std::uint8_t lastPercent = 255;
    std::int64_t lastSeconds = -1;
    std::uint64_t nextCheck = 0;  // samples read at which percent or seconds can change next
};

// How the samples are cleaned and decoded (-p, -t).
struct DecoderOptions {
    FilterType filter = FilterType::Strong;
    unsigned levelControl = 1;  // 1 on; any other value leaves the samples as they are
    ChecksumRule checksum;
    bool recover = true;  // a damaged program or a silent recording file is decoded again
};

// A gain in 1/4096 steps; kUnityGain leaves the samples as they are.
inline constexpr std::int32_t kUnityGain = 4096;

// The sample scaled by the gain, clipped to the signed 16-bit range the filters expect.
inline std::int32_t ApplyGain(std::int32_t x, std::int32_t gain) {
    const std::int64_t y = (static_cast<std::int64_t>(x) * gain) / kUnityGain;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(y, -32768, 32767));
}

// Samples read from the source ahead of the level control and the decoder, a block at a time,
// and already filtered. What the decoder has not taken when the source closes is given back to
// the filter, whose history runs on into a retry of the recording as if it had never seen them.
struct SampleBlock {
    static constexpr std::size_t kLongest = 2048;
    std::array<std::int32_t, kLongest> raw{};  // as read, before the gain
    std::array<std::int32_t, kLongest> filtered{};
    std::array<std::int32_t, kLongest> leveled{};  // after the level control
    std::size_t position = 0;  // the next sample for the level control and the decoder
    std::size_t end = 0;
    // The source's count of samples read (the progress line's) before and after the block.
    std::uint64_t readBefore = 0;
    std::uint64_t readAfter = 0;
    // How the block was filtered: to give samples back.
    FilterType filter = FilterType::None;
    std::int32_t gain = kUnityGain;
    FastFilter fastBefore;
};

// block.filtered[0, block.end) made from block.raw: each sample times the gain, through the
// filter of the type.
void GainAndFilter(SampleBlock& block, FilterState& filter, FilterType type, std::int32_t gain);

// A window as long as any source.
inline constexpr std::uint64_t kWholeSource = ~std::uint64_t{0};

// Everything the signal input owns for one run. The filter histories, the level control's
// envelope and the decoder's period average run on when a recording is opened again to be
// decoded once more; a new recording starts with them new (RecordingPrograms::Open).
struct SignalInput {
    SampleSource source;
    SampleBlock block;
    FilterState filter;
    LevelControl level;
    // The level control works a run of samples ahead of the decoder, with the mode as it was;
    // where the decoder changes the mode it goes back to here and takes the run up to there.
    LevelControl levelBefore;
    LevelControlScratch levelScratch;
    TapeDecoder decoder;
    CrossingScratch crossings;
    ProcessingDisplay display;
    WavWriter preprocessed;  // -w: every preprocessed sample as 16 bits, when open
    // Raised for a recording too quiet to decode as it is; the peaks the tape report shows
    // are those of the recording itself.
    std::int32_t gain = kUnityGain;
    // The samples the loop may still read. A recovery pass decodes a window of the recording:
    // where the window ends, the loop stops as where the source ends, but no signal is lost
    // there. All of the source after SignalInputOpen.
    std::uint64_t windowLeft = kWholeSource;
    // The program LoadNextProgram handed out last lost its signal and was completed: a status
    // line for whoever shows the program says so.
    bool signalLost = false;
};

// The samples between two looks at the stop request (Ctrl-C) while a file is decoded.
inline constexpr std::uint32_t kStopPollSamples = 1 << 16;

// Resets the display, the gain, the level control and the decoder's signal level, then opens the
// source of the kind: the recording file at `path` (WavFile: the WAV reader when it takes the file,
// libsndfile otherwise, and the source's row tells which; AudioFile: libsndfile), or the sound
// device named `path` (empty: the default). Fails for a source that cannot be opened with its
// reader's explanation (for a recording that neither reader opens, libsndfile's).
Warned SignalInputOpen(SignalInput& input, SourceKind kind, const std::string& path,
                       const Console& console);

// Runs samples through until a program is complete (Loaded, also for a program whose signal
// was lost, completed with zeros and marked, with input.signalLost set) or the source (or the
// window) is exhausted or stopped (Failed). Only the progress line is drawn on the console.
LoadStatus LoadNextProgram(SignalInput& input, ProgramImage& image, const DecoderOptions& options,
                           const Console& console);

void SignalInputClose(SignalInput& input);

// The level control and the decoder over the block's samples from its position on, up to
// `stop`: the level control a run ahead, the decoder after it, stopping where it changes the
// mode the level control ran with (or a program ends). The level control then goes back and
// takes only the samples the decoder took; the -w store gets them. The one loop of decoding:
// the first decoding runs it, and so does every recovery pass over its stretch.
DecodedRun RunLevelAndDecoder(SignalInput& input, ProgramImage& image,
                              const DecoderOptions& options, std::size_t stop);

// The status line "Processing: ..." of a WAV input, drawn when its percent or seconds change;
// the level meter of the sound input, drawn once per block.
void ShowProcessing(SignalInput& input, const ProgramImage& image, const Console& console);

// How far the decoding of a recording came: the samples the decoder took, and the length of
// the recording (0 when unknown).
struct DecodingPosition {
    std::uint64_t at = 0;
    std::uint64_t total = 0;
};
DecodingPosition PositionOf(const SignalInput& input);

// "Processing:  45% (0h01m11s)": `read` samples of `total` (0 when unknown), as the status line
// begins; the second form for the samples the decoder of the input has taken.
std::string ProcessingText(std::uint64_t read, std::uint64_t total);
std::string ProcessingText(const SignalInput& input);

// The tape name as the console shows it, code by code up to its terminator.
std::string TapeNameText(const ProgramImage& image);

}  // namespace kasseta
