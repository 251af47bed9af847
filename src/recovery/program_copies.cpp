// Combining the copies of a program recorded more than once.
#include "recovery/program_copies.h"

#include <algorithm>

namespace kasseta {

namespace {

// FNV-1a over one sector's bytes: enough to tell a copy of another version of a program from
// one of the program saved whole, without keeping its bytes.
std::uint64_t Fingerprint(const ProgramImage& image, std::uint16_t sector) {
    // Sectors count from 1, and 0 must not get here, as the subtraction would wrap. The last
    // sector may be short, so `end` stops at the image's length and bytes behind the program don't
    // change the hash.
    const std::size_t begin = static_cast<std::size_t>(sector - 1) * kTapeSectorSize;
    const std::size_t end = std::min<std::size_t>(begin + kTapeSectorSize, image.length);
    std::uint64_t hash = 14695981039346656037ULL;
    for (std::size_t i = begin; i < end; ++i) {
        hash = (hash ^ image.bytes[i]) * 1099511628211ULL;
    }
    return hash;
}

std::vector<std::uint16_t> EverySector(std::uint16_t length) {
    std::vector<std::uint16_t> sectors(TapeDataSectorCount(length));
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        sectors[i] = static_cast<std::uint16_t>(i + 1);
    }
    return sectors;
}

}  // namespace

// The name ends at its first zero byte, or at the end of the field when it fills it, so whatever
// follows the zero can't keep two copies apart.
ProgramKey ProgramKey::Of(const ProgramImage& image) {
    ProgramKey key;
    for (std::size_t i = 0; i < image.name.size() && image.name[i] != 0; ++i) {
        key.name += static_cast<char>(image.name[i]);
    }
    key.length = image.length;
    key.autostart = image.autostart;
    return key;
}

// No value means the copy can't be matched with others, for want of a length or a header that
// held; an empty list means that it can, but no sector was read. After a combining recovery the
// list is what `unreadable` leaves: of four sectors with 3 unreadable, 1, 2 and 4.
std::optional<std::vector<std::uint16_t>> SectorsReadWhole(const ProgramTrace& trace,
                                                           const RecoveryResult& recovery,
                                                           std::uint16_t length) {
    if (length == 0) {
        return std::nullopt;
    }
    if (!recovery.attempted) {
        if (!trace.headerGood) {
            return std::nullopt;
        }
        return trace.goodSectors;
    }
    // A recovery that combined decodings tells which sectors none of them read; one that
    // combined none found no header block that held.
    if (recovery.mergedFrom == 0) {
        return std::nullopt;
    }
    std::vector<std::uint16_t> sectors;
    for (const std::uint16_t s : EverySector(length)) {
        if (std::find(recovery.unreadable.begin(), recovery.unreadable.end(), s) ==
            recovery.unreadable.end()) {
            sectors.push_back(s);
        }
    }
    return sectors;
}

// Only sectors known on both sides can contradict: numbers outside the fingerprints are passed
// over, and an empty list agrees with any program, leaving the key alone to decide.
bool ProgramCopies::AgreesWithWhole(const Program& program, const ProgramImage& image,
                                    std::span<const std::uint16_t> sectors) {
    return std::all_of(sectors.begin(), sectors.end(), [&](std::uint16_t s) {
        return s == 0 || s > program.fingerprints.size() ||
               program.fingerprints[s - 1] == Fingerprint(image, s);
    });
}

CopiesResult ProgramCopies::AddDamaged(const ProgramKey& key, ProgramImage& image,
                                       std::span<const std::uint16_t> sectors,
                                       const CopyPlace& place) {
    CopiesResult result;
    for (Program& program : programs_) {
        if (!(program.key == key)) {
            continue;
        }
        // A program without a merge is known whole and has only fingerprints left. Several
        // programs may share a key, so a mismatch moves on to the next one.
        if (program.merge == nullptr) {
            if (AgreesWithWhole(program, image, sectors)) {
                result.wholeIn = program.wholeFile;
                return result;
            }
            continue;
        }
        SectorMerge& merge = *program.merge;
        if (!merge.Agrees(image, sectors)) {
            continue;
        }
        // `contributed` and `copies` run in parallel, one entry per copy, so both must grow
        // together.
        program.contributed.push_back(merge.Add(image, sectors));
        program.copies.push_back(place);
        result.combined = true;
        result.at = place;
        result.mended = merge.Fill(image, sectors);
        result.whole = !image.crcError;
        // A whole result lists just the copies that gave something: with contributions true,
        // false, true, the first and third. While sectors are still missing, all copies are
        // listed.
        for (std::size_t i = 0; i < program.copies.size(); ++i) {
            if (!result.whole || program.contributed[i]) {
                result.places.push_back(program.copies[i]);
            }
        }
        if (!result.whole) {
            result.unreadable = merge.Missing();
        }
        return result;
    }
    // Contradicting every known program of its key, or being the first with it, the copy starts a
    // program of its own, which later copies are checked against. `image` stays as it came.
    Program program;
    program.key = key;
    program.merge = std::make_unique<SectorMerge>();
    program.merge->Add(image, sectors);
    program.copies.push_back(place);
    program.contributed.push_back(true);
    programs_.push_back(std::move(program));
    return result;
}

// Gives back the places of the damaged copies this whole one supersedes; the list is also empty
// when the program was already known whole.
std::vector<CopyPlace> ProgramCopies::AddWhole(const ProgramKey& key, const ProgramImage& image,
                                               const std::string& file, const CopyPlace& place) {
    const std::vector<std::uint16_t> every = EverySector(image.length);
    Program* found = nullptr;
    for (Program& program : programs_) {
        if (!(program.key == key)) {
            continue;
        }
        if (program.merge == nullptr) {
            if (AgreesWithWhole(program, image, every)) {
                return {};  // known whole already
            }
        } else if (program.merge->Agrees(image, every)) {
            found = &program;
            break;
        }
    }
    if (found == nullptr) {
        programs_.emplace_back();
        found = &programs_.back();
        found->key = key;
    }
    std::vector<CopyPlace> earlier;
    for (const CopyPlace& copy : found->copies) {
        // The same recording and row is this very copy, added earlier as damaged, and so not
        // another place.
        if (copy.recording != place.recording || copy.row != place.row) {
            earlier.push_back(copy);
        }
    }
    found->copies.clear();
    found->contributed.clear();
    // Dropping the merge is what marks the program as whole for both Add methods, so the
    // fingerprints have to be filled in here. They go in by ascending sector, which puts sector s
    // at index s - 1, where AgreesWithWhole looks for it.
    found->merge.reset();
    found->wholeFile = file;
    for (const std::uint16_t s : every) {
        found->fingerprints.push_back(Fingerprint(image, s));
    }
    return earlier;
}

}  // namespace kasseta
