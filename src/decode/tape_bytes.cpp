// The byte level of the tape decoder: block headers, sector headers, the header block's name and
// program header, sector payloads and trailers with their checksums, and the program's trace.
#include <algorithm>

#include "decode/tape_decoder.h"

namespace kasseta {

namespace {

LoadStatus Reject(TapeDecoder& d, LevelControlMode& mode) {
    d.signalState = SignalState::Start;
    mode.Search();
    d.byteState = ByteState::Idle;
    d.fieldPosition = 0;
    return LoadStatus::Pending;
}

void EnterByteState(TapeDecoder& d, ByteState state) {
    d.byteState = state;
    d.fieldPosition = 0;
}

// A data block is over. A block that ended before the announced length, or whose header
// block failed its checksum, is kept but marked as damaged, with its missing bytes as zeros.
// The trace takes in what the blocks so far have shown: the peak, and at the end the speed.
void TraceBlock(TapeDecoder& d) {
    d.trace.peak = std::max(d.trace.peak, d.inputPeak);
}

void TraceEnd(TapeDecoder& d) {
    TraceBlock(d);
    d.trace.end = d.samples;
    d.trace.dataBlock.to = d.samples;
}

LoadStatus CompleteDataBlock(TapeDecoder& d, ProgramImage& image) {
    d.byteState = ByteState::Idle;
    d.fieldPosition = 0;
    d.signalState = SignalState::Start;
    if (!d.programInProgress) {
        return LoadStatus::Pending;
    }
    d.programInProgress = false;
    TraceEnd(d);
    if (image.loaded < image.length) {
        std::fill(image.bytes.begin() + image.loaded, image.bytes.begin() + image.length, 0);
        image.loaded = image.length;
        image.crcError = true;
        d.trace.endedEarly = true;
    }
    if (d.headerDamaged || d.trace.headerLost) {
        image.crcError = true;
        d.headerDamaged = false;
    }
    return LoadStatus::Loaded;
}

// The block header's bytes. A header the reader does not accept sends the decoder back to
// leader search; an accepted one starts the checksum of the block's first sector.
LoadStatus OnBlockHeaderByte(TapeDecoder& d, std::uint8_t b, ProgramImage& image,
                             LevelControlMode& mode, ChecksumRule checksum) {
    d.blockHeader.bytes[d.fieldPosition++] = b;
    if (d.fieldPosition < kTapeBlockHeaderSize) {
        return LoadStatus::Pending;
    }
    if (!IsAcceptableTapeBlockHeader(d.blockHeader)) {
        return Reject(d, mode);
    }
    // A header block begins a program, and so does a data block that no header announced.
    if (d.blockHeader.IsHeaderBlock() || !(d.programInProgress || d.headerDamaged)) {
        d.trace = ProgramTrace{};
        d.trace.start = d.leaderStart;
        d.trace.leaderPeriod = d.leaderPeriod;
        if (d.blockHeader.IsDataBlock()) {
            d.trace.headerLost = true;
            image.name[0] = 0;
            image.length = 0;
        }
    }
    // A data block without a good header block before it: its type and autostart are the ones
    // most programs have.
    if (d.blockHeader.IsDataBlock() && !d.trace.headerGood) {
        image.fileType = kMostCommonFileType;
        image.autostart = kMostCommonAutostart;
    }
    TraceBlock(d);
    d.programInProgress = d.blockHeader.IsDataBlock();
    ProgramTrace::BlockPlace& place = d.programInProgress ? d.trace.dataBlock : d.trace.headerBlock;
    place = {d.leaderStart, d.bytesStart, 0};
    d.trace.sectorStarts.clear();
    image.loaded = 0;
    image.crcError = false;
    d.checksum.Reset(checksum.start);
    // The leading zero stands before the sync byte and is outside the checksum.
    d.checksum.Add(d.blockHeader.bytes.data() + 1, kTapeBlockHeaderSize - 1);
    // A data block without sectors holds the whole of an empty program.
    if (d.programInProgress && d.blockHeader.SectorCount() == 0 && image.length == 0) {
        return CompleteDataBlock(d, image);
    }
    if (d.programInProgress) {
        d.trace.sectorStarts.push_back(d.samples);
    }
    EnterByteState(d, ByteState::SectorHeader);
    return LoadStatus::Pending;
}

// The sector header's bytes. A data block's sector goes on to its payload; a header block
// has one sector, number 0, which holds the name and the program header.
LoadStatus OnSectorHeaderByte(TapeDecoder& d, std::uint8_t b, ProgramImage& image,
                              LevelControlMode& mode) {
    d.sectorHeader.bytes[d.fieldPosition++] = b;
    d.checksum.Add(b);
    if (d.fieldPosition < kTapeSectorHeaderSize) {
        return LoadStatus::Pending;
    }
    d.sectorLength = d.sectorHeader.Length();
    if (d.blockHeader.IsDataBlock()) {
        // Without a header block the sector count is all there is to go by.
        if (image.length == 0) {
            image.length =
                static_cast<std::uint16_t>(d.blockHeader.SectorCount() * kTapeSectorSize);
        }
        EnterByteState(d, ByteState::SectorData);
    } else if (d.sectorHeader.Number() != 0) {
        return Reject(d, mode);
    } else {
        EnterByteState(d, ByteState::NameLength);
    }
    return LoadStatus::Pending;
}

LoadStatus OnNameLength(TapeDecoder& d, std::uint8_t b, ProgramImage& image,
                        LevelControlMode& mode) {
    if (b > kMaxTapeNameLength) {
        return Reject(d, mode);
    }
    d.nameLength = b;
    d.checksum.Add(b);
    if (b == 0) {
        image.name[0] = 0;
        EnterByteState(d, ByteState::ProgramHeader);
    } else {
        EnterByteState(d, ByteState::NameBytes);
    }
    return LoadStatus::Pending;
}

// A zero inside the name would end it early, so it is kept as a space.
LoadStatus OnNameByte(TapeDecoder& d, std::uint8_t b, ProgramImage& image) {
    image.name[d.fieldPosition++] = b != 0 ? b : 0x20;
    d.checksum.Add(b);
    if (d.fieldPosition == d.nameLength) {
        image.name[d.nameLength] = 0;
        EnterByteState(d, ByteState::ProgramHeader);
    }
    return LoadStatus::Pending;
}

// The program header's bytes. Until the sector's checksum holds, the program's length is
// unknown.
LoadStatus OnProgramHeaderByte(TapeDecoder& d, std::uint8_t b, ProgramImage& image) {
    d.programHeader[d.fieldPosition++] = b;
    d.checksum.Add(b);
    if (d.fieldPosition == TapeProgramHeader::kSize) {
        image.length = 0;
        EnterByteState(d, ByteState::SectorTrailer);
    }
    return LoadStatus::Pending;
}

// A payload byte of a data sector. The sector ends at its own length or at the program's end,
// whichever comes first.
LoadStatus OnSectorDataByte(TapeDecoder& d, std::uint8_t b, ProgramImage& image) {
    image.bytes[image.loaded++] = b;
    d.checksum.Add(b);
    if (++d.fieldPosition == d.sectorLength || image.loaded == image.length) {
        EnterByteState(d, ByteState::SectorTrailer);
    }
    return LoadStatus::Pending;
}

// The header block is over: a good one gives the program its length and autostart, a bad
// one marks the program that follows as damaged. Either way the data block is awaited.
LoadStatus CompleteHeaderBlock(TapeDecoder& d, ProgramImage& image, bool good) {
    if (good) {
        const TapeProgramHeader header = TapeProgramHeader::Read(d.programHeader);
        image.length = header.length;
        image.autostart = header.autostart;
    }
    d.programInProgress = good;
    d.headerDamaged = !good;
    d.trace.headerBad = !good;
    d.trace.headerGood = good;
    d.trace.headerBlock.to = d.samples;
    TraceBlock(d);
    EnterByteState(d, ByteState::Idle);
    d.signalState = SignalState::Start;
    return LoadStatus::Pending;
}

// The trailer's bytes: the end marker and the checksum, checked against the sum so far (or
// not at all with -t off). A data block goes on with its next sector until the program is
// complete or the last sector's marker has come.
LoadStatus OnSectorTrailerByte(TapeDecoder& d, std::uint8_t b, ProgramImage& image,
                               ChecksumRule checksum) {
    d.trailer.bytes[d.fieldPosition++] = b;
    if (d.fieldPosition < kTapeSectorTrailerSize) {
        return LoadStatus::Pending;
    }
    d.checksum.Add(d.trailer.EndMarker());
    const bool good = d.trailer.Checksum() == d.checksum.Value() || checksum.off;
    if (d.blockHeader.IsHeaderBlock()) {
        return CompleteHeaderBlock(d, image, good);
    }
    ++d.trace.dataSectors;
    if (!good) {
        image.crcError = true;
        if (d.trace.dataSectors <= TapeDataSectorCount(image.length)) {
            d.trace.badSectors.push_back(d.trace.dataSectors);
        }
    } else if (image.loaded > 0) {
        d.trace.goodSectors.push_back(
            static_cast<std::uint16_t>(TapeDataSectorCount(image.loaded)));
    }
    // Without a good header block, the last sector's length byte tells where the program ends,
    // if its checksum holds.
    if (good && d.trailer.IsLastSector() && !d.trace.headerGood) {
        image.length = image.loaded;
    }
    if (image.loaded < image.length && !d.trailer.IsLastSector()) {
        d.checksum.Reset(checksum.start);
        d.trace.sectorStarts.push_back(d.samples);
        EnterByteState(d, ByteState::SectorHeader);
        return LoadStatus::Pending;
    }
    return CompleteDataBlock(d, image);
}

}  // namespace

LoadStatus Resynchronise(TapeDecoder& decoder, LevelControlMode& mode) {
    mode.Search();
    const bool lost = InDataBlock(decoder);
    if (lost) {
        decoder.headerDamaged = false;  // the program it spoke for ends here, marked anyway
        // Within the sector after the last one whose trailer came, or between the two.
        decoder.trace.lostInSector = decoder.trace.dataSectors + 1;
        TraceEnd(decoder);
    }
    decoder.byteState = ByteState::Idle;
    decoder.signalState = SignalState::Start;
    return lost ? LoadStatus::Lost : LoadStatus::Pending;
}

LoadStatus DecodeByte(TapeDecoder& d, ProgramImage& image, LevelControlMode& mode,
                      ChecksumRule checksum) {
    const std::uint8_t b = d.shiftByte;
    switch (d.byteState) {
        case ByteState::Idle:
            return LoadStatus::Pending;
        case ByteState::BlockHeader:
            return OnBlockHeaderByte(d, b, image, mode, checksum);
        case ByteState::SectorHeader:
            return OnSectorHeaderByte(d, b, image, mode);
        case ByteState::NameLength:
            return OnNameLength(d, b, image, mode);
        case ByteState::NameBytes:
            return OnNameByte(d, b, image);
        case ByteState::ProgramHeader:
            return OnProgramHeaderByte(d, b, image);
        case ByteState::SectorData:
            return OnSectorDataByte(d, b, image);
        case ByteState::SectorTrailer:
            return OnSectorTrailerByte(d, b, image, checksum);
    }
    return LoadStatus::Pending;
}

void CompleteLostProgram(ProgramImage& image) {
    if (image.loaded < image.length) {
        std::fill(image.bytes.begin() + image.loaded, image.bytes.begin() + image.length, 0);
        image.loaded = image.length;
    }
    image.crcError = true;
}

}  // namespace kasseta
