// The WAV file writer: header, buffered sample data, appending and the size patches.
#include "audio/wav_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/file_path.h"
#include "core/path_checks.h"
#include "core/text.h"

namespace kasseta {

namespace {

constexpr std::size_t kBufferSize = 1 << 16;
// 1-bit samples fill a block eight times more slowly: a smaller one (3 seconds of signal)
// lets the header follow the file within its lag.
constexpr std::size_t kSingleBitBufferSize = 1 << 14;
constexpr long kDataOffset = static_cast<long>(kWavHeaderSize);
constexpr const char* kInvalidFormat = "Error: Invalid file format.\n";

bool WriteAll(std::FILE* file, const std::uint8_t* data, std::size_t size) {
    return std::fwrite(data, 1, size, file) == size;
}

// Unbuffered, so that a failed write is seen at once and the bytes before it are known to
// be in the file; the writer collects samples in its own buffer instead.
void PrepareWriter(WavWriter& writer, const std::string& path, int depth) {
    std::FILE* file = writer.output.Stream();
    std::setvbuf(file, nullptr, _IONBF, 0);
    writer.file = file;
    writer.path = path;
    writer.depth = static_cast<std::uint16_t>(depth);
    writer.failed = false;
    writer.error = 0;
    writer.buffer.assign(depth == 1 ? kSingleBitBufferSize : kBufferSize, 0);
    writer.fill = 0;
    writer.dataBytes = 0;
    writer.headerBytes = 0;
}

// Writes the RIFF size and the data size for a data chunk of `dataSize` bytes; only these two
// fields change, the format chunk between them stays as it is. Leaves the file position behind
// the data size field.
// The first failure stops the writing; its reason is kept for the message.
void Fail(WavWriter& writer, int reason) {
    if (!writer.failed) {
        writer.error = reason;
    }
    writer.failed = true;
}

bool WriteSizes(WavWriter& writer, std::uint64_t dataSize) {
    const std::array<std::uint8_t, kWavHeaderSize> header =
        WavHeader(writer.format, static_cast<std::uint32_t>(dataSize));
    const bool written =
        std::fseek(writer.file, 0, SEEK_SET) == 0 &&
        WriteAll(writer.file, header.data(), kWavRiffHeaderSize) &&
        std::fseek(writer.file, static_cast<long>(kWavDataChunkOffset), SEEK_SET) == 0 &&
        WriteAll(writer.file, &header[kWavDataChunkOffset], kWavChunkHeaderSize);
    if (written) {
        writer.headerBytes = dataSize;
    }
    return written;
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

void WavWriterStart(WavWriter& writer, OutputFile&& file, int depth) {
    writer.bitBuffer = 0;
    writer.bitCount = 0;
    writer.sampleCount = 0;
    writer.appended = false;
    const std::string path = file.Path();
    writer.output = std::move(file);
    PrepareWriter(writer, path, depth);
    writer.format = MonoPcmFormat(depth).Encode();
    const std::array<std::uint8_t, kWavHeaderSize> header = WavHeader(writer.format, 0);
    if (!WriteAll(writer.file, header.data(), header.size())) {
        writer.failed = true;
    }
}

Done WavWriterOpen(WavWriter& writer, const std::string& path, int depth, IfExists ifExists) {
    if (ifExists == IfExists::Append && PathExists(path)) {
        return WavWriterAppend(writer, path, depth);
    }
    OutputFile file;
    Done created =
        file.Create(path, ifExists == IfExists::Replace ? Creation::Replace : Creation::New);
    if (created) {
        WavWriterStart(writer, std::move(file), depth);
    }
    return created;
}

Done WavWriterAppend(WavWriter& writer, const std::string& path, int depth) {
    writer.bitBuffer = 0;
    writer.bitCount = 0;
    if (Done opened = writer.output.OpenExisting(path); !opened) {
        return Failure{"Error: Can't open file: " + VisibleText(path) + ".\n",
                       opened.Fault().error};
    }
    std::FILE* file = writer.output.Stream();
    std::array<std::uint8_t, kWavHeaderSize> header{};
    std::uint8_t* const formatChunk = &header[kWavRiffHeaderSize];
    std::uint8_t* const dataChunk = &header[kWavDataChunkOffset];
    const bool riff = std::fread(&header[0], 1, kWavRiffHeaderSize, file) == kWavRiffHeaderSize &&
                      IsRiffWaveHeader(&header[0]);
    if (!riff || std::fread(formatChunk, 1, kWavChunkHeaderSize, file) != kWavChunkHeaderSize ||
        !IsWavChunk(formatChunk, "fmt ") ||
        std::fread(&header[kWavFormatOffset], 1, kWavFormatSize, file) != kWavFormatSize) {
        writer.output.Discard();
        return Failure{kInvalidFormat};
    }
    std::memcpy(writer.format.data(), &header[kWavFormatOffset], writer.format.size());
    const WavFormat format = WavFormat::Decode(writer.format.data());
    const Done usable = CheckWavAppendFormat(format, depth);
    std::string faults = usable ? std::string() : usable.Fault().what;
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
        faults += kInvalidFormat;
    }
    if (!faults.empty() || bits == 0 ||
        std::fseek(file, kDataOffset + static_cast<long>(dataSize), SEEK_SET) != 0) {
        writer.output.Discard();
        return Failure{faults};
    }
    PrepareWriter(writer, path, depth);
    writer.sampleCount = static_cast<std::uint64_t>(dataSize) * 8 / bits;
    writer.dataBytes = dataSize;
    writer.headerBytes = dataSize;
    writer.appended = true;
    return {};
}

void WavWriterFlush(WavWriter& writer) {
    if (writer.file == nullptr || writer.fill == 0) {
        return;
    }
    // After a failed write nothing more is written, so the bytes in the file stay one
    // unbroken run of samples.
    // A data chunk beyond the 32-bit size field counts as a full disk.
    if (!writer.failed) {
        if (writer.dataBytes + writer.fill > kWavMaxDataBytes) {
            Fail(writer, EFBIG);
        } else if (!WriteAll(writer.file, writer.buffer.data(), writer.fill)) {
            Fail(writer, errno);
        }
    }
    const std::size_t written = writer.fill;
    writer.fill = 0;
    if (writer.failed) {
        return;  // the close describes what reached the file
    }
    writer.dataBytes += written;
    // The header is brought up to date before the next block could leave it more than the lag
    // behind, so that it never is, even between a block and its patch. The samples always end
    // the file (an appended file's pad byte is overwritten by the first block), so the end is
    // where the next block goes.
    const std::uint64_t lagBytes = kWavHeaderLagSamples * writer.depth / 8;
    if (writer.dataBytes - writer.headerBytes + writer.buffer.size() > lagBytes &&
        !(WriteSizes(writer, writer.dataBytes) && std::fseek(writer.file, 0, SEEK_END) == 0)) {
        Fail(writer, errno);
    }
}

Done WavWriterClose(WavWriter& writer) {
    if (writer.file == nullptr) {
        return {};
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
    const bool patched = WriteSizes(writer, dataSize);
    if (!patched) {
        Fail(writer, errno);
    }
    // A new file keeps the whole programs before a failed write, its header true; a
    // replacement that failed leaves the old file as it was.
    Done closed = Failure{};
    if ((writer.failed || !patched) && writer.output.Replaces()) {
        writer.output.Discard();
    } else {
        closed = writer.output.Close();
    }
    writer.file = nullptr;
    writer.buffer.clear();
    writer.buffer.shrink_to_fit();
    writer.fill = 0;
    if (writer.failed) {
        return Failure{{}, writer.error};  // the reason of the first failure
    }
    return closed;
}

void WavWriterDiscard(WavWriter& writer) {
    if (writer.file == nullptr) {
        return;
    }
    if (writer.appended) {
        WavWriterClose(writer);
        return;
    }
    writer.output.Discard();
    writer.file = nullptr;
    writer.buffer.clear();
    writer.buffer.shrink_to_fit();
    writer.fill = 0;
}

}  // namespace kasseta
