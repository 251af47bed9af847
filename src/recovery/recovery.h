// Recovery of damaged tapes: a damaged program decoded again from its stretch of the recording
// file with other settings and put together sector by sector, and a silent recording decoded
// again with its level raised.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/program_image.h"
#include "decode/signal_input.h"
#include "decode/tape_decoder.h"
#include "recovery/recovery_work.h"
#include "recovery/sector_scan.h"

namespace kasseta {

// What the recovery of one program did, for the tape report.
struct RecoveryResult {
    bool attempted = false;  // the program came out damaged and was decoded again
    bool whole = false;      // it is whole now
    int passes = 0;          // decodings tried besides the first one
    std::string settings;    // of the one pass that read it whole, when one did
    std::uint64_t end = 0;   // where that pass saw it end, in samples; 0 when none read it
    int mergedFrom = 0;      // decodings whose sectors were combined; 0 when none were
    bool mended = false;     // the passes read sectors (or the header) the first decoding lost
    std::vector<std::uint16_t> unreadable;  // sectors no decoding read; empty if none or unknown
    // Sectors no decoding read whole that one reading of their damaged stretch mended: the
    // checksum held for it alone (the program counts as read, but is not "good").
    std::vector<std::uint16_t> repaired;
    // The sectors still damaged, by their place in the block, with their state and the
    // sample at which each began (or would have begun); empty when unknown.
    struct Damaged {
        std::uint16_t place = 0;
        SectorState state = SectorState::NotRead;
        std::uint64_t at = 0;
    };
    std::vector<Damaged> damaged;
    // Where each data sector began (or would have begun), sector 1 first, as the reading that
    // found the data block saw it: for the tape map; empty when none did.
    std::vector<std::uint64_t> sectorStarts;
    double speed = 0;  // as the structure reader measured it on the leader; 0 when it did not
};

// The recording a program came from and how the signal input loop read it: the gain and
// channel pick it applied, and whether the file is stereo. The passes read the recording file
// again, or for the sound input the samples its memory kept.
struct RecoverySource {
    std::string path;
    std::int32_t gain = kUnityGain;
    ChannelPick pick = ChannelPick::Mix;
    bool stereo = false;
    SoundInput* sound = nullptr;   // the sound input the program came from; null for a file
    RecoveryWork* work = nullptr;  // counts what the passes do; null when nobody counts
    // The console of the decoding, whose progress line tells which pass is at work, and the
    // line's beginning as the decoding left it ("Processing:  45% (0h01m11s)"); null: no line.
    const Console* console = nullptr;
    std::string processing;
};

RecoverySource RecoverySourceOf(SignalInput& input, const std::string& path);

// `image` and `trace` are the program as the signal input loop decoded it from `source` (whose
// samples it counted from the first on). From the sound input, the passes read what its memory
// holds and record ahead of the loop as far as they need; Escape ends them as Ctrl-C does. Tries
// the passes in a fixed order, the first that reads the program whole wins; otherwise the sectors
// whose checksums held in any pass are combined. `image` is replaced only by a program that has the
// same name, length and autostart in every decoding combined.
RecoveryResult RecoverProgram(const RecoverySource& source, const ProgramTrace& trace,
                              ProgramImage& image, const DecoderOptions& options);

// A program that the first decoding passed over, found by the passes: its trace as the pass that
// gave it saw it, and what the search did, for the tape report.
struct FoundProgram {
    std::unique_ptr<ProgramImage> image;
    ProgramTrace trace;
    RecoveryResult recovery;
};

// The programs whose header block held in some pass over the samples [from, to) of the source,
// in the order they come: each the first pass's that reads it whole, or put together sector by
// sector. `from` is where a leader the first decoding recognised began, `to` where the next
// program it gave begins (or the recording ends).
std::vector<FoundProgram> FindMissedPrograms(const RecoverySource& source, std::uint64_t from,
                                             std::uint64_t to, const DecoderOptions& options);

// The programs of the samples [from, to) of a recording (to its end by default) whose leaders
// began in it, read by their block structure alone, at whatever speed their leaders show (a
// tape played far too fast or too slow, or a signal written with its tones raised): six
// minutes at a time, each reading from where the last program found ended.
std::vector<FoundProgram> FindProgramsByStructure(
    const RecoverySource& source, const DecoderOptions& options, std::uint64_t from = 0,
    std::uint64_t to = std::numeric_limits<std::uint64_t>::max());

// Every later sample of the open source is made as `pick` asks.
void PickChannels(SampleSource& source, ChannelPick pick);

}  // namespace kasseta
