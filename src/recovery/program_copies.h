// The copies of programs recorded more than once in a run (on one tape or on several
// recordings of a list): damaged ones are remembered until another copy fills the sectors they
// lack, and those saved whole are known by name, header and sectors.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/program_image.h"
#include "decode/tape_decoder.h"
#include "recovery/recovery.h"
#include "recovery/sector_merge.h"

namespace kasseta {

// Where a copy was read, and its row in the tape report.
struct CopyPlace {
    std::size_t recording = 0;  // among the run's recordings, in the order they were read
    std::size_t row = 0;        // among that recording's rows
    std::string input;          // the recording's name
    std::uint64_t start = 0;    // the sample at which the copy began
};

// What combining a damaged program with the other copies of it recorded in the run gave.
struct CopiesResult {
    bool combined = false;  // earlier damaged copies of the program were combined with it
    bool whole = false;     // and it is whole now
    bool mended = false;    // it got sectors that it had not read itself
    // Where the copies stood, in the recording of `at` or another one: when whole, the ones
    // whose sectors it is made of, else every one combined.
    std::vector<CopyPlace> places;
    CopyPlace at;                           // the copy combined with them
    std::vector<std::uint16_t> unreadable;  // sectors no copy read
    std::string wholeIn;                    // an earlier copy was saved whole in this file
};

// What identifies a program: its tape name and what its header block gives it, as the tape
// holds them (before -a or -n change them for the output).
struct ProgramKey {
    std::string name;  // TVC codes up to the terminator
    std::uint16_t length = 0;
    bool autostart = false;

    static ProgramKey Of(const ProgramImage& image);
    bool operator==(const ProgramKey&) const = default;
};

// The sectors of a damaged program that were read whole, by the first decoding or, after a
// recovery, by any of its passes. None when no decoding read its header block, so that what
// program it is stays unknown.
std::optional<std::vector<std::uint16_t>> SectorsReadWhole(const ProgramTrace& trace,
                                                           const RecoveryResult& recovery,
                                                           std::uint16_t length);

class ProgramCopies {
public:
    // A damaged copy of a program, with the sectors it read. Combined with the earlier
    // damaged copies of the same program whose sectors agree with its own: `image` gets every
    // sector one of them read and is whole when together they read them all. A copy that
    // agrees with one saved whole learns its file. Otherwise it is remembered.
    CopiesResult AddDamaged(const ProgramKey& key, ProgramImage& image,
                            std::span<const std::uint16_t> sectors, const CopyPlace& place);
    // A whole copy of a program, saved in `file`: the places of the earlier damaged copies of
    // it (the copy at `place` excepted), whose rows can now tell where it is whole. From now
    // on only its sectors' fingerprints are kept.
    std::vector<CopyPlace> AddWhole(const ProgramKey& key, const ProgramImage& image,
                                    const std::string& file, const CopyPlace& place);

private:
    struct Program {
        ProgramKey key;
        // While no copy was saved whole: the damaged copies, in the order they came, whether
        // each gave sectors to the merge, and the merge.
        std::vector<CopyPlace> copies;
        std::vector<bool> contributed;
        std::unique_ptr<SectorMerge> merge;
        // Once one was: where, and a fingerprint of each of its sectors.
        std::string wholeFile;
        std::vector<std::uint64_t> fingerprints;
    };

    static bool AgreesWithWhole(const Program& program, const ProgramImage& image,
                                std::span<const std::uint16_t> sectors);

    std::vector<Program> programs_;
};

}  // namespace kasseta
