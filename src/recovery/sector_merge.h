// One program put together sector by sector from several readings of it: decodings of one
// stretch of a recording, or copies of the program recorded more than once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/program_image.h"
#include "decode/tape_decoder.h"
#include "tape/tape_blocks.h"

namespace kasseta {

// What the header block gives a program: the same tape name, length and autostart.
bool SameProgram(const ProgramImage& a, const ProgramImage& b);

// Each sector comes from the first reading that read it, so its checksum held; the readings
// must be of the same program as the first one. Sector s (counted from 1) holds the program
// bytes from (s - 1) * kTapeSectorSize on.
class SectorMerge {
public:
    // A decoding whose header block held, with the sectors its trace read. True when it added
    // a sector, or was the first to take part.
    bool Add(const ProgramImage& image, const ProgramTrace& trace);
    // A reading of a program whose header is known, with the sectors it read.
    bool Add(const ProgramImage& image, std::span<const std::uint16_t> sectors);
    // A reading of the same length with the same bytes in every sector that both the merge
    // and `sectors` hold: one that can be added without mixing two programs of one name (the
    // name and header are the caller's to compare).
    bool Agrees(const ProgramImage& image, std::span<const std::uint16_t> sectors) const;

    bool Started() const { return merged_ != nullptr; }
    bool Complete() const;
    int Contributors() const { return contributors_; }
    std::vector<std::uint16_t> Missing() const;
    // The combined program into `image`, marked as damaged unless every sector was read.
    void Store(ProgramImage& image) const;
    // Every sector the merge holds into `image` (the same program), whose bytes stay where the
    // merge has none; marked as damaged unless every sector was read. True when it got a
    // sector that is not among `own`, the ones it had read itself.
    bool Fill(ProgramImage& image, std::span<const std::uint16_t> own) const;

private:
    std::unique_ptr<ProgramImage> merged_;
    std::vector<bool> have_;
    int contributors_ = 0;
};

}  // namespace kasseta
