// Reading and writing Intel HEX files.
#include "image/hex_file.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>

#include "core/input_file.h"
#include "core/text.h"
#include "image/bin_file.h"
#include "platform/output_file.h"
#include "platform/stop_signals.h"

namespace kasseta {

namespace {

// Translates between Intel HEX text and a program image. ReadHexFile looks for the colon of each
// record and lets HexReader::Record take the rest of the line; the reader carries the origin, the
// segment base and the write index from one record to the next. Offsets in the image are relative
// to the first data record, so the load address itself is not kept. HexFileText goes the other
// way, numbering its records from the address it is given.
constexpr long kLastOffset = 65534;  // a program holds at most 65535 bytes
// The longest record, 255 data bytes, takes 521 characters; anything far beyond is no record.
constexpr long kMaxLineLength = 1024;

// Reads `count` hexadecimal digits, most significant first. False at the end of the file or
// at any other character.
bool ReadHexDigits(std::FILE* file, int count, unsigned& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
        const int digit = HexDigitValue(std::fgetc(file));
        if (digit < 0) {
            return false;
        }
        // Callers ask for at most four digits, so the mask drops nothing: "1A2B" gives 0x1A2B.
        value = (value << 4 | static_cast<unsigned>(digit)) & 0xFFFF;
    }
    return true;
}

// State that outlives a single record. origin is fixed by the first data record, and index is the
// offset in the image where the next data byte goes.
struct HexReader {
    std::FILE* file;
    ProgramImage& image;
    bool firstData = true;
    long origin = 0;
    unsigned segmentBase = 0;
    unsigned linearBase = 0;
    long index = 0;
    int line = 1;

    Done Record();
    // The failure of the record on the current line: "<what> at line: <n>".
    Failure AtLine(const char* what) const {
        return Failure{std::string(what) + " at line: " + std::to_string(line) + "\n"};
    }
};

// Expects the colon to be consumed already and reads through the end of the line. The data bytes
// go into the image before the checksum is compared, so a failed load can leave part of a record
// there.
Done HexReader::Record() {
    unsigned count = 0;
    unsigned address = 0;
    unsigned type = 0;
    if (!ReadHexDigits(file, 2, count) || !ReadHexDigits(file, 4, address)) {
        return Failure{};
    }
    unsigned checksum = count + (address >> 8) + (address & 0xFF);
    if (!ReadHexDigits(file, 2, type)) {
        return Failure{};
    }
    checksum += type;
    switch (type) {
        case 0x00: {
            // The address wraps at 64 KB: segment 0x1000 with address 0x0100 gives 0x10100, which
            // is placed at 0x0100.
            const long placed = static_cast<long>((segmentBase * 16 + address) & 0xFFFF);
            if (firstData) {
                origin = placed;
                firstData = false;
            }
            // With the origin at 0x1A00, a record for 0x1A10 starts at offset 16; one for 0x19F0
            // gives -16 and is refused below.
            index = placed - origin;
            for (unsigned i = 0; i < count; ++i) {
                unsigned value = 0;
                if (!ReadHexDigits(file, 2, value)) {
                    return Failure{};
                }
                // Tested for each byte before it is stored, as a record can start inside the
                // program area and run past its end.
                if (index < 0 || index > kLastOffset) {
                    return AtLine("Illegal address");
                }
                image.bytes[static_cast<std::size_t>(index++)] = static_cast<std::uint8_t>(value);
                checksum += value;
            }
            // An empty record below the origin would still set the program's end.
            if (index < 0) {
                return AtLine("Illegal address");
            }
            break;
        }
        case 0x01:
            break;
        case 0x02:
        case 0x04: {
            unsigned value = 0;
            if (!ReadHexDigits(file, 4, value)) {
                return Failure{};
            }
            (type == 0x02 ? segmentBase : linearBase) = value;
            checksum += (value >> 8) + (value & 0xFF);
            break;
        }
        default:
            return AtLine("Illegal record type");
    }
    unsigned stored = 0;
    if (!ReadHexDigits(file, 2, stored)) {
        return Failure{};
    }
    // All bytes of a record, checksum included, add up to 0 in the low byte. For ":0100000041BE"
    // the sum is 0x01 + 0x41 = 0x42, and 0xBE added to it gives 0x100.
    if (((stored + checksum) & 0xFF) != 0) {
        return AtLine("Bad checksum");
    }
    // The characters read so far: the colon, count, address, type, data and checksum.
    long length = 11 + 2 * static_cast<long>(count) + (type == 0x02 || type == 0x04 ? 4 : 0);
    // Whatever follows the checksum, such as a carriage return, is skipped; the length limit stops
    // a line that never ends.
    for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file)) {
        if (++length > kMaxLineLength) {
            return AtLine("Line too long");
        }
    }
    ++line;
    return {};
}

char HexDigit(unsigned value) {
    return "0123456789ABCDEF"[value & 0xF];
}

// HexDigit keeps only the low four bits, so higher bits of the value do no harm: 0x1A2B appends
// "2B". HexFileText relies on this when it passes the whole address for its low byte.
void AppendHexByte(std::string& text, unsigned value) {
    text += HexDigit(value >> 4);
    text += HexDigit(value);
}

}  // namespace

Done ReadHexFile(ProgramImage& image, const std::string& path) {
    image.fileType = 1;
    image.length = 0;
    image.loaded = 0;
    image.autostart = false;
    image.crcError = false;
    image.name.fill(0);
    // Gaps between records read as zeros, not as whatever an earlier program left there.
    image.bytes.fill(0);

    Result<InputFile> opened = InputFileOpen(path);
    if (!opened) {
        return Failure{};
    }
    const InputFile file = std::move(*opened);
    HexReader reader{file.get(), image};
    // A pipe may feed records without end: Ctrl-C or SIGTERM stops the reading.
    for (int c = std::fgetc(file.get()); c != EOF && !StopRequested(); c = std::fgetc(file.get())) {
        if (c == '\n' || c == '\r') {
            continue;
        }
        if (c != ':') {
            return Failure{"Illegal format at line " + std::to_string(reader.line) + "\n"};
        }
        if (Done read = reader.Record(); !read) {
            return read;
        }
    }
    // The loop also ends on a read error or a stop request, and neither may pass for a complete
    // file. The length is still 0 then.
    if (std::ferror(file.get()) || StopRequested()) {
        return Failure{};
    }
    // The last data record read sets the length, as index stands behind its final byte. It is at
    // most 65535, because the last offset allowed is 65534, so the cast loses nothing.
    image.length = static_cast<std::uint16_t>(reader.index);
    return {};
}

std::string HexFileText(const ProgramImage& image, bool excludeBasic, std::uint16_t lomem) {
    std::size_t start = excludeBasic ? FindBinaryPart(image) : 0;
    unsigned address = lomem;
    std::string text;
    while (start < image.length) {
        const std::size_t n = std::min<std::size_t>(16, image.length - start);
        // The sum starts with the count and both address bytes; the record type is 00 and adds
        // nothing.
        unsigned sum = static_cast<unsigned>(n) + (address >> 8) + (address & 0xFF);
        text += ':';
        AppendHexByte(text, static_cast<unsigned>(n));
        AppendHexByte(text, address >> 8);
        AppendHexByte(text, address);
        text += "00";
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned byte = image.bytes[start + i];
            AppendHexByte(text, byte);
            sum += byte;
        }
        // The checksum brings the sum to a multiple of 256: 0x42 needs 0xBE. A low byte of 0 gives
        // 256, which the outer mask turns into 00.
        AppendHexByte(text, (256 - (sum & 0xFF)) & 0xFF);
        text += "\r\n";
        // Wraps to 0 behind 0xFFFF, since a record has room for only four address digits.
        address = (address + static_cast<unsigned>(n)) & 0xFFFF;
        start += n;
    }
    // The end record is the same for every program, also for an empty one, whose text consists of
    // this line alone.
    text += ":00000001FF\r\n";
    return text;
}

Done WriteHexFile(const ProgramImage& image, const std::string& path, bool excludeBasic,
                  std::uint16_t lomem) {
    const std::string text = HexFileText(image, excludeBasic, lomem);
    return WriteWholeFile(
        path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size()));
}

}  // namespace kasseta
