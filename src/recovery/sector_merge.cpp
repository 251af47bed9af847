// The sector by sector combination of several readings of one program.
#include "recovery/sector_merge.h"

#include <algorithm>

namespace kasseta {

namespace {

// The bytes [begin, end) of the program that sector s holds.
struct SectorSpan {
    std::ptrdiff_t begin;
    std::ptrdiff_t end;
};

// Needs s from 1 up to the sector count. The last sector is cut at length: with kTapeSectorSize +
// 10 bytes, sector 2 holds ten.
SectorSpan SpanOf(std::uint16_t s, std::uint16_t length) {
    const std::size_t begin = static_cast<std::size_t>(s - 1) * kTapeSectorSize;
    return {static_cast<std::ptrdiff_t>(begin),
            static_cast<std::ptrdiff_t>(std::min<std::size_t>(begin + kTapeSectorSize, length))};
}

// The span comes from the length of `from`, so both images must be of the same program.
void CopySector(const ProgramImage& from, ProgramImage& to, std::uint16_t s) {
    const SectorSpan span = SpanOf(s, from.length);
    std::copy(from.bytes.begin() + span.begin, from.bytes.begin() + span.end,
              to.bytes.begin() + span.begin);
}

}  // namespace

bool SameProgram(const ProgramImage& a, const ProgramImage& b) {
    // The name ends at its terminator; what an earlier, longer name left behind it is no part
    // of it.
    for (std::size_t i = 0; i < a.name.size(); ++i) {
        if (a.name[i] != b.name[i]) {
            return false;
        }
        if (a.name[i] == 0) {
            break;
        }
    }
    return a.length == b.length && a.autostart == b.autostart;
}

bool SectorMerge::Add(const ProgramImage& image, const ProgramTrace& trace) {
    // Name, length and autostart come from the header block; without it the reading can't be
    // matched to the others.
    if (!trace.headerGood) {
        return false;
    }
    return Add(image, trace.goodSectors);
}

bool SectorMerge::Add(const ProgramImage& image, std::span<const std::uint16_t> sectors) {
    if (merged_ == nullptr) {
        // The first reading is copied whole, so a sector that no reading supplies keeps its bytes.
        merged_ = std::make_unique<ProgramImage>(image);
        have_.assign(TapeDataSectorCount(image.length), false);
    } else if (!SameProgram(*merged_, image)) {
        return false;
    }
    // The first reading counts even with no good sector, later ones only when they bring a new
    // one: after {1, 2}, {2, 3} adds sector 3 and makes two contributors, and {1, 3} then changes
    // nothing.
    bool added = contributors_ == 0;
    for (const std::uint16_t s : sectors) {
        // The range is tested before have_ is indexed; a sector already held stays as first read.
        if (s == 0 || s > have_.size() || have_[s - 1]) {
            continue;
        }
        CopySector(image, *merged_, s);
        have_[s - 1] = true;
        added = true;
    }
    contributors_ += added ? 1 : 0;
    return added;
}

bool SectorMerge::Agrees(const ProgramImage& image, std::span<const std::uint16_t> sectors) const {
    if (merged_ == nullptr) {
        return true;
    }
    // Equal lengths give a sector the same span in both images, which the comparison below relies
    // on.
    if (merged_->length != image.length) {
        return false;
    }
    return std::all_of(sectors.begin(), sectors.end(), [&](std::uint16_t s) {
        if (s == 0 || s > have_.size() || !have_[s - 1]) {
            return true;
        }
        const SectorSpan span = SpanOf(s, image.length);
        return std::equal(image.bytes.begin() + span.begin, image.bytes.begin() + span.end,
                          merged_->bytes.begin() + span.begin);
    });
}

bool SectorMerge::Complete() const {
    // all_of holds for an empty have_, so a merge not yet started has to be ruled out first.
    return Started() && std::all_of(have_.begin(), have_.end(), [](bool h) { return h; });
}

// Also empty before the first Add, so an empty list alone doesn't mean the program is complete.
std::vector<std::uint16_t> SectorMerge::Missing() const {
    std::vector<std::uint16_t> missing;
    for (std::size_t i = 0; i < have_.size(); ++i) {
        if (!have_[i]) {
            missing.push_back(static_cast<std::uint16_t>(i + 1));
        }
    }
    return missing;
}

// Needs a started merge, as merged_ is dereferenced. loaded becomes the full length even with
// sectors missing; only crcError tells of them.
void SectorMerge::Store(ProgramImage& image) const {
    const bool complete = Complete();
    image = *merged_;
    image.loaded = image.length;
    image.crcError = !complete;
}

bool SectorMerge::Fill(ProgramImage& image, std::span<const std::uint16_t> own) const {
    bool gained = false;
    for (std::size_t i = 0; i < have_.size(); ++i) {
        const auto s = static_cast<std::uint16_t>(i + 1);
        // With own {1, 3} and a merge holding {1, 2}, only sector 2 is copied.
        if (have_[i] && std::find(own.begin(), own.end(), s) == own.end()) {
            CopySector(*merged_, image, s);
            gained = true;
        }
    }
    image.loaded = image.length;
    image.crcError = !Complete();
    return gained;
}

}  // namespace kasseta
