// Writing and reading KZT container records.
#include "tape/kzt_file.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/path_checks.h"
#include "tape/tape_blocks.h"

namespace kasseta {

namespace {

// A record is built whole in memory and appended with one write; reading goes piece by piece and
// tests the structure on the way. A KztOutput is started or opened, takes any number of records,
// and is then closed or discarded; a null `file` means nothing is open. The reader begins at the
// stream's position and leaves it behind the record, so repeated calls walk a container until one
// fails. Sector trailers are read only to step over them: their contents are not compared with the
// data.
bool ReadExactly(std::FILE* file, std::uint8_t* out, std::size_t count) {
    return count == 0 || std::fread(out, 1, count, file) == count;
}

// Only the length is reset; the name, autostart, file type and bytes may already hold parts of the
// rejected record.
LoadStatus Reject(ProgramImage& image) {
    image.length = 0;
    return LoadStatus::Failed;
}

// Reads the bytes of a block header, sector header or sector trailer.
template <typename Record>
bool ReadRecord(std::FILE* file, Record& record) {
    return ReadExactly(file, record.bytes.data(), record.bytes.size());
}

}  // namespace

void KztOutputStart(KztOutput& output, OutputFile&& file) {
    output.output = std::move(file);
    output.path = output.output.Path();
    // Taken from the OutputFile after the move: that object owns the stream, and `file` only
    // borrows it.
    output.file = output.output.Stream();
}

Done KztOutputOpen(KztOutput& output, const std::string& path, IfExists ifExists) {
    OutputFile file;
    Done opened =
        ifExists == IfExists::Append && PathExists(path)
            ? file.OpenExisting(path)
            : file.Create(path, ifExists == IfExists::Replace ? Creation::Replace : Creation::New);
    // `output` is touched only on success, so a failed open leaves it as it was.
    if (opened) {
        KztOutputStart(output, std::move(file));
    }
    return opened;
}

Done WriteKztProgram(const ProgramImage& image, KztOutput& output) {
    if (output.file == nullptr || !FitsInTapeBlock(image)) {
        return Failure{};
    }
    std::vector<std::uint8_t> record(std::begin(kKztMagic), std::end(kKztMagic));
    const std::vector<std::uint8_t> header = TapeHeaderBlock(image, 0, false);
    const std::vector<std::uint8_t> data = TapeDataBlock(image, 0, false);
    record.insert(record.end(), header.begin(), header.end());
    record.insert(record.end(), data.begin(), data.end());

    // Stays -1 when the end can't be found; a failed write is then not cut back, as the length to
    // return to is unknown.
    long before = -1;
    if (std::fseek(output.file, 0, SEEK_END) == 0) {
        before = std::ftell(output.file);
    }
    // The flush belongs to the test: buffered bytes may meet a full disk only here, while `before`
    // is still at hand.
    const bool ok = std::fwrite(record.data(), 1, record.size(), output.file) == record.size() &&
                    std::fflush(output.file) == 0;
    if (ok) {
        return {};
    }
    // Saved first, because the cleanup calls below may change errno.
    const int reason = errno;
    if (before >= 0) {
        // A part of a record would end every reading of the container at that point.
        std::clearerr(output.file);
        output.output.Truncate(static_cast<std::uint64_t>(before));
    }
    return Failure{{}, reason};
}

Done KztOutputClose(KztOutput& output) {
    if (output.file == nullptr) {
        return {};
    }
    // Cleared whether or not the close succeeds, so a second close finds nothing open and gives
    // Done.
    output.file = nullptr;
    return output.output.Close();
}

void KztOutputDiscard(KztOutput& output) {
    output.file = nullptr;
    if (output.output.Created()) {
        output.output.Discard();
    } else {
        // A container appended to keeps the records added, each whole.
        output.output.Close();
    }
}

LoadStatus ReadKztProgram(ProgramImage& image, std::FILE* file) {
    std::array<std::uint8_t, 4> magic{};
    if (file == nullptr || !ReadExactly(file, magic.data(), magic.size()) ||
        std::memcmp(magic.data(), kKztMagic, magic.size()) != 0) {
        return Reject(image);
    }
    TapeBlockHeader blockHeader;
    TapeSectorHeader sectorHeader;
    TapeSectorTrailer trailer;
    if (!ReadRecord(file, blockHeader) || !IsAcceptableTapeBlockHeader(blockHeader) ||
        !ReadRecord(file, sectorHeader) || sectorHeader.Number() != 0) {
        return Reject(image);
    }
    std::uint8_t nameLength = 0;
    if (!ReadExactly(file, &nameLength, 1) || nameLength > kMaxTapeNameLength) {
        return Reject(image);
    }
    // The read below fills only `nameLength` bytes, so the rest of a longer earlier name would
    // remain without this.
    image.name.fill(0);
    if (!ReadExactly(file, image.name.data(), nameLength)) {
        image.name.fill(0);
        return Reject(image);
    }
    std::array<std::uint8_t, TapeProgramHeader::kSize> raw{};
    TapeProgramHeader programHeader;
    if (!ReadExactly(file, raw.data(), raw.size()) ||
        !TapeProgramHeader::Decode(raw, programHeader)) {
        return Reject(image);
    }
    image.autostart = programHeader.autostart;
    image.fileType = programHeader.fileType;
    // A length no data block can hold would give a wrong sector count.
    if (programHeader.length > kMaxTapeProgramLength || !ReadRecord(file, trailer) ||
        !ReadRecord(file, blockHeader) || !IsAcceptableTapeBlockHeader(blockHeader)) {
        return Reject(image);
    }
    // A program header with length 0 leaves the sector count to the data block's own header;
    // otherwise the count follows from the length alone.
    const std::size_t sectors = programHeader.length != 0
                                    ? TapeDataSectorCount(programHeader.length)
                                    : blockHeader.SectorCount();
    std::size_t total = 0;
    for (std::size_t s = 1; s <= sectors; ++s) {
        // Data sectors must come in order from 1, since sector 0 was the header block's. The
        // number is compared as one byte.
        if (!ReadRecord(file, sectorHeader) ||
            sectorHeader.Number() != static_cast<std::uint8_t>(s)) {
            return Reject(image);
        }
        const std::size_t count = sectorHeader.Length();
        if (!ReadExactly(file, image.bytes.data() + total, count) || !ReadRecord(file, trailer)) {
            return Reject(image);
        }
        total += count;
    }
    // The sum of the sector lengths read, not the program header's length: sectors of 128, 128 and
    // 44 bytes give 300.
    image.length = static_cast<std::uint16_t>(total);
    return LoadStatus::Loaded;
}

}  // namespace kasseta
