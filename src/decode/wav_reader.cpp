// Opening a WAV recording: the RIFF header, the chunk walk, the format checks.
#include "decode/wav_reader.h"

#include <array>
#include <cstring>

namespace kasseta {

namespace {

constexpr std::size_t kBlockBytes = 1 << 16;

std::uint32_t Little32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t Little16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

bool ReadExactly(std::FILE* file, std::uint8_t* data, std::size_t size) {
    return std::fread(data, 1, size, file) == size;
}

// Runs all four checks every time, so that one file can earn several messages.
bool CheckFormat(const std::uint8_t* fmt, const Console& console) {
    bool ok = true;
    if (Little16(fmt) != 1) {
        PrintError(console, "Error: Wav file is not in PCM format.\n");
        ok = false;
    }
    if (Little32(fmt + 4) != 44100) {
        PrintError(console, "Error: Wav file sample rate is not 44100Hz.\n");
        ok = false;
    }
    const std::uint16_t channels = Little16(fmt + 2);
    if (channels != 1 && channels != 2) {
        PrintError(console, "Error: Only mono or stereo format is supported.\n");
        ok = false;
    }
    const std::uint16_t bits = Little16(fmt + 14);
    if (bits != 1 && bits != 8 && bits != 16) {
        PrintError(console, "Error: Wav file with only 1, 8, 16 bit samples are supported.\n");
        ok = false;
    }
    return ok;
}

}  // namespace

bool WavReaderOpen(WavReader& reader, const std::string& path, const Console& console) {
    WavReaderClose(reader);
    reader.endCounter = 0;
    reader.file = std::fopen(path.c_str(), "rb");
    if (reader.file == nullptr) {
        PrintError(console, "Error: File not found %s.\n", path.c_str());
        return false;
    }
    std::array<std::uint8_t, 12> riff{};
    if (!ReadExactly(reader.file, riff.data(), riff.size()) ||
        std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
        PrintError(console, "Error: Invalid file format.\n");
        return false;
    }
    bool ok = true;
    bool formatSeen = false;
    bool dataFound = false;
    while (ok && !dataFound) {
        std::array<std::uint8_t, 8> chunk{};
        if (!ReadExactly(reader.file, chunk.data(), chunk.size())) {
            break;
        }
        const std::uint32_t size = Little32(chunk.data() + 4);
        const long bodyStart = std::ftell(reader.file);
        if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
            std::array<std::uint8_t, 16> fmt{};
            if (!ReadExactly(reader.file, fmt.data(), fmt.size())) {
                PrintError(console, "Error: Invalid file format.\n");
                ok = false;
                break;
            }
            ok = CheckFormat(fmt.data(), console);
            reader.channels = static_cast<std::uint8_t>(Little16(fmt.data() + 2));
            reader.bitsPerSample = Little16(fmt.data() + 14);
            formatSeen = true;
            std::fseek(reader.file, bodyStart + static_cast<long>(size), SEEK_SET);
        } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
            // Without a format the samples cannot be read at all.
            if (!formatSeen) {
                PrintError(console, "Error: Invalid file format.\n");
                ok = false;
                break;
            }
            reader.totalSamples =
                (static_cast<std::uint64_t>(size) * 8 / reader.bitsPerSample) / reader.channels;
            dataFound = true;
        } else {
            std::fseek(reader.file, bodyStart + static_cast<long>(size), SEEK_SET);
        }
    }
    reader.samplesRead = 0;
    reader.bitIndex = 0;
    reader.currentByte = 0;
    reader.buffer.resize(kBlockBytes);
    reader.position = 0;
    reader.end = 0;
    reader.fileEnded = false;
    const std::size_t frame = static_cast<std::size_t>(reader.bitsPerSample / 8) * reader.channels;
    reader.frameBytes = frame == 0 ? 1 : frame;  // 1-bit files hand out one byte at a time
    return ok;
}

bool WavReaderFill(WavReader& reader) {
    const std::size_t left = reader.end - reader.position;
    if (left > 0 && reader.position > 0) {
        std::memmove(reader.buffer.data(), reader.buffer.data() + reader.position, left);
    }
    reader.position = 0;
    reader.end = left;
    // A read error inside the data counts as its end.
    while (!reader.fileEnded && reader.file != nullptr && reader.end < reader.buffer.size()) {
        const std::size_t got = std::fread(reader.buffer.data() + reader.end, 1,
                                           reader.buffer.size() - reader.end, reader.file);
        reader.end += got;
        if (got == 0) {
            reader.fileEnded = true;
        }
    }
    return reader.end >= reader.frameBytes;
}

void WavReaderClose(WavReader& reader) {
    if (reader.file != nullptr) {
        std::fclose(reader.file);
        reader.file = nullptr;
    }
}

}  // namespace kasseta
