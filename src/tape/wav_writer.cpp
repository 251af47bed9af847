// The WAV file writer: header, buffered sample data, appending and the size patch at close.
#include "tape/wav_writer.h"

#include <algorithm>
#include <cstring>

#include "core/file_path.h"
#include "core/output_name.h"
#include "core/text.h"

namespace kasseta {

namespace {

constexpr std::size_t kBufferSize = 1 << 16;
constexpr long kDataOffset = static_cast<long>(kWavHeaderSize);

bool WriteAll(std::FILE* file, const std::uint8_t* data, std::size_t size) {
    return std::fwrite(data, 1, size, file) == size;
}

// Unbuffered, so that a failed write is seen at once and the bytes before it are known to
// be in the file; the writer collects samples in its own buffer instead.
void PrepareWriter(WavWriter& writer, std::FILE* file, const std::string& path, int depth) {
    std::setvbuf(file, nullptr, _IONBF, 0);
    writer.file = file;
    writer.path = path;
    writer.depth = static_cast<std::uint16_t>(depth);
    writer.failed = false;
    writer.buffer.assign(kBufferSize, 0);
    writer.fill = 0;
    writer.dataBytes = 0;
}

std::uint64_t DataBytes(const WavWriter& writer) {
    switch (writer.depth) {
        case 16:
            return writer.sampleCount * 2;
        case 8:
            return writer.sampleCount;
        default:
            return (writer.sampleCount + 7) / 8;
    }
}

}  // namespace

bool WavWriterOpen(WavWriter& writer, const std::string& path, int depth, const Console& console,
                   IfExists ifExists) {
    if (ifExists == IfExists::Append && PathExists(path)) {
        return WavWriterAppend(writer, path, depth, console);
    }
    writer.bitBuffer = 0;
    writer.bitCount = 0;
    writer.sampleCount = 0;
    writer.appended = false;
    std::FILE* file = OpenFile(path, "w+b");
    if (file == nullptr) {
        return false;
    }
    PrepareWriter(writer, file, path, depth);
    writer.format = MonoPcmFormat(depth).Encode();
    const std::array<std::uint8_t, kWavHeaderSize> header = WavHeader(writer.format, 0);
    if (!WriteAll(file, header.data(), header.size())) {
        writer.failed = true;
    }
    return true;
}

bool WavWriterAppend(WavWriter& writer, const std::string& path, int depth,
                     const Console& console) {
    writer.bitBuffer = 0;
    writer.bitCount = 0;
    std::FILE* file = OpenFile(path, "r+b");
    if (file == nullptr) {
        PrintError(console, "Error: Can't open file: %s.\n", VisibleText(path).c_str());
        return false;
    }
    std::array<std::uint8_t, kWavHeaderSize> header{};
    std::uint8_t* const formatChunk = &header[kWavRiffHeaderSize];
    std::uint8_t* const dataChunk = &header[kWavDataChunkOffset];
    const bool riff = std::fread(&header[0], 1, kWavRiffHeaderSize, file) == kWavRiffHeaderSize &&
                      IsRiffWaveHeader(&header[0]);
    if (!riff || std::fread(formatChunk, 1, kWavChunkHeaderSize, file) != kWavChunkHeaderSize ||
        !IsWavChunk(formatChunk, "fmt ") ||
        std::fread(&header[kWavFormatOffset], 1, kWavFormatSize, file) != kWavFormatSize) {
        PrintError(console, "Error: Invalid file format.\n");
        std::fclose(file);
        return false;
    }
    std::memcpy(writer.format.data(), &header[kWavFormatOffset], writer.format.size());
    const WavFormat format = WavFormat::Decode(writer.format.data());
    bool ok = CheckWavAppendFormat(format, depth, console);
    const std::uint32_t bits = format.bitsPerSample;
    bool dataFollows = std::fread(dataChunk, 1, kWavChunkHeaderSize, file) == kWavChunkHeaderSize &&
                       IsWavChunk(dataChunk, "data");
    const std::uint32_t dataSize = ReadLe32(dataChunk + 4);
    if (dataFollows) {
        // The new samples must follow the old ones directly: a data chunk that does not end
        // the file (a chunk behind it, or a file cut short) would be damaged by appending.
        // Only the pad byte of an odd-sized chunk may follow; it is overwritten.
        long end = -1;
        if (std::fseek(file, 0, SEEK_END) == 0) {
            end = std::ftell(file);
        }
        const long long expected = kDataOffset + static_cast<long long>(dataSize);
        dataFollows = end == expected || (end == expected + 1 && (dataSize & 1U) != 0);
    }
    if (!dataFollows) {
        PrintError(console, "Error: Invalid file format.\n");
        ok = false;
    }
    if (!ok || bits == 0 ||
        std::fseek(file, kDataOffset + static_cast<long>(dataSize), SEEK_SET) != 0) {
        std::fclose(file);
        return false;
    }
    PrepareWriter(writer, file, path, depth);
    writer.sampleCount = static_cast<std::uint64_t>(dataSize) * 8 / bits;
    writer.dataBytes = dataSize;
    writer.appended = true;
    return true;
}

void WavWriterFlush(WavWriter& writer) {
    if (writer.file == nullptr || writer.fill == 0) {
        return;
    }
    // After a failed write nothing more is written, so the bytes in the file stay one
    // unbroken run of samples.
    // A data chunk beyond the 32-bit size field counts as a full disk.
    if (!writer.failed && (writer.dataBytes + writer.fill > kWavMaxDataBytes ||
                           !WriteAll(writer.file, writer.buffer.data(), writer.fill))) {
        writer.failed = true;
    }
    if (!writer.failed) {
        writer.dataBytes += writer.fill;
    }
    writer.fill = 0;
}

bool WavWriterClose(WavWriter& writer) {
    if (writer.file == nullptr) {
        return true;
    }
    if (writer.bitCount != 0) {
        writer.buffer[writer.fill++] =
            static_cast<std::uint8_t>(writer.bitBuffer << (8 - writer.bitCount));
        writer.bitBuffer = 0;
        writer.bitCount = 0;
    }
    WavWriterFlush(writer);
    std::uint64_t dataSize = DataBytes(writer);
    if (writer.failed) {
        // Describe what really is in the file.
        long end = kDataOffset;
        if (std::fseek(writer.file, 0, SEEK_END) == 0) {
            end = std::ftell(writer.file);
        }
        const std::uint64_t onDisk =
            end > kDataOffset ? static_cast<std::uint64_t>(end - kDataOffset) : 0;
        dataSize = std::min({onDisk, dataSize, kWavMaxDataBytes});
        if (writer.depth == 16) {
            dataSize &= ~std::uint64_t{1};
        }
    }
    // Only the two size fields change; the format chunk between them stays as it is.
    const std::array<std::uint8_t, kWavHeaderSize> header =
        WavHeader(writer.format, static_cast<std::uint32_t>(dataSize));
    const bool patched =
        std::fseek(writer.file, 0, SEEK_SET) == 0 &&
        WriteAll(writer.file, header.data(), kWavRiffHeaderSize) &&
        std::fseek(writer.file, static_cast<long>(kWavDataChunkOffset), SEEK_SET) == 0 &&
        WriteAll(writer.file, &header[kWavDataChunkOffset], kWavChunkHeaderSize);
    const bool closed = std::fclose(writer.file) == 0;
    writer.file = nullptr;
    writer.buffer.clear();
    writer.buffer.shrink_to_fit();
    writer.fill = 0;
    return !writer.failed && patched && closed;
}

}  // namespace kasseta
