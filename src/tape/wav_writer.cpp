// The WAV file writer: header, buffered sample data, appending and the size patch at close.
#include "tape/wav_writer.h"

#include <algorithm>
#include <cstring>

#include "core/output_name.h"

namespace kasseta {

namespace {

constexpr std::size_t kBufferSize = 1 << 16;
constexpr long kDataOffset = static_cast<long>(kWavHeaderSize);

void PutLe16(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLe32(std::uint8_t* out, std::uint32_t value) {
    PutLe16(out, value);
    PutLe16(out + 2, value >> 16);
}

std::uint32_t Le16(const std::uint8_t* in) {
    return in[0] | (in[1] << 8);
}
std::uint32_t Le32(const std::uint8_t* in) {
    return Le16(in) | (static_cast<std::uint32_t>(Le16(in + 2)) << 16);
}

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

bool WavWriterOpen(WavWriter& writer, const std::string& path, int depth, const Console& console) {
    if (PathExists(path)) {
        return WavWriterAppend(writer, path, depth, console);
    }
    writer.bitBuffer = 0;
    writer.bitCount = 0;
    writer.sampleCount = 0;
    writer.appended = false;
    std::FILE* file = std::fopen(path.c_str(), "w+b");
    if (file == nullptr) {
        return false;
    }
    PrepareWriter(writer, file, path, depth);
    std::uint8_t* format = writer.format.data();
    PutLe16(format + 0, 1);
    PutLe16(format + 2, 1);
    PutLe32(format + 4, kSampleRate);
    PutLe32(format + 8, static_cast<std::uint32_t>(depth) * kSampleRate / 8);
    PutLe16(format + 12, depth == 16 ? 2 : 1);
    PutLe16(format + 14, static_cast<std::uint32_t>(depth));

    std::array<std::uint8_t, kWavHeaderSize> header{};
    std::memcpy(&header[0], "RIFF", 4);
    PutLe32(&header[4], 36);
    std::memcpy(&header[8], "WAVEfmt ", 8);
    PutLe32(&header[16], 16);
    std::memcpy(&header[20], writer.format.data(), writer.format.size());
    std::memcpy(&header[36], "data", 4);
    PutLe32(&header[40], 0);
    if (!WriteAll(file, header.data(), header.size())) {
        writer.failed = true;
    }
    return true;
}

bool WavWriterAppend(WavWriter& writer, const std::string& path, int depth,
                     const Console& console) {
    writer.bitBuffer = 0;
    writer.bitCount = 0;
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr) {
        PrintError(console, "Error: Can't open file: %s.\n", path.c_str());
        return false;
    }
    std::array<std::uint8_t, kWavHeaderSize> header{};
    const bool riff = std::fread(&header[0], 1, 12, file) == 12 &&
                      std::memcmp(&header[0], "RIFF", 4) == 0 &&
                      std::memcmp(&header[8], "WAVE", 4) == 0;
    if (!riff || std::fread(&header[12], 1, 8, file) != 8 ||
        std::memcmp(&header[12], "fmt ", 4) != 0 || std::fread(&header[20], 1, 16, file) != 16) {
        PrintError(console, "Error: Invalid file format.\n");
        std::fclose(file);
        return false;
    }
    std::memcpy(writer.format.data(), &header[20], writer.format.size());
    const std::uint8_t* format = writer.format.data();
    bool ok = true;
    if (Le16(format + 0) != 1) {
        PrintError(console, "Error: Wav file is not in PCM format.\n");
        ok = false;
    }
    if (Le32(format + 4) != kSampleRate) {
        PrintError(console, "Error: Wav file sample rate is not 44100Hz.\n");
        ok = false;
    }
    if (Le16(format + 2) != 1) {
        PrintError(console, "Error: Only mono format is supported.\n");
        ok = false;
    }
    const std::uint32_t bits = Le16(format + 14);
    if (bits != static_cast<std::uint32_t>(depth)) {
        PrintError(console, "Error: Different sample bit depth specified.\n");
        ok = false;
    }
    bool dataChunk =
        std::fread(&header[36], 1, 8, file) == 8 && std::memcmp(&header[36], "data", 4) == 0;
    const std::uint32_t dataSize = Le32(&header[40]);
    if (dataChunk) {
        // The new samples must follow the old ones directly: a data chunk that does not end
        // the file (a chunk behind it, or a file cut short) would be damaged by appending.
        // Only the pad byte of an odd-sized chunk may follow; it is overwritten.
        long end = -1;
        if (std::fseek(file, 0, SEEK_END) == 0) {
            end = std::ftell(file);
        }
        const long long expected = kDataOffset + static_cast<long long>(dataSize);
        dataChunk = end == expected || (end == expected + 1 && (dataSize & 1U) != 0);
    }
    if (!dataChunk) {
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
    std::array<std::uint8_t, 12> riff{};
    std::memcpy(&riff[0], "RIFF", 4);
    PutLe32(&riff[4], static_cast<std::uint32_t>(36 + dataSize));
    std::memcpy(&riff[8], "WAVE", 4);
    std::array<std::uint8_t, 8> data{};
    std::memcpy(&data[0], "data", 4);
    PutLe32(&data[4], static_cast<std::uint32_t>(dataSize));
    const bool patched = std::fseek(writer.file, 0, SEEK_SET) == 0 &&
                         WriteAll(writer.file, riff.data(), riff.size()) &&
                         std::fseek(writer.file, 36, SEEK_SET) == 0 &&
                         WriteAll(writer.file, data.data(), data.size());
    const bool closed = std::fclose(writer.file) == 0;
    writer.file = nullptr;
    writer.buffer.clear();
    writer.buffer.shrink_to_fit();
    writer.fill = 0;
    return !writer.failed && patched && closed;
}

}  // namespace kasseta
