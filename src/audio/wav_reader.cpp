// Opening a WAV recording: the RIFF header, the chunk walk, the format checks.
#include "audio/wav_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "audio/wav_format.h"
#include "core/bytes.h"
#include "core/text.h"

namespace kasseta {

namespace {

constexpr std::size_t kBlockBytes = 1 << 16;

bool ReadExactly(std::FILE* file, std::uint8_t* data, std::size_t size) {
    return std::fread(data, 1, size, file) == size;
}

// A chunk header that can stand at `offset`: an identifier of printable characters and a body
// that fits in the file.
bool LooksLikeChunkHeader(const std::uint8_t* header, std::uint64_t offset,
                          std::uint64_t fileBytes) {
    const bool printable =
        std::all_of(header, header + 4, [](std::uint8_t c) { return c >= 0x20 && c <= 0x7E; });
    return printable && offset + kWavChunkHeaderSize + ReadLe32(header + 4) <= fileBytes;
}

// Where the chunk behind a body of `size` bytes at `bodyStart` begins. A body of odd size is
// followed by a pad byte. Some writers leave it out: the next chunk header then shows at the
// end of the body, where one byte further no chunk header can stand.
long NextChunkOffset(std::FILE* file, long bodyStart, std::uint32_t size, std::uint64_t fileBytes) {
    const long end = bodyStart + static_cast<long>(size);
    if ((size & 1U) == 0) {
        return end;
    }
    std::array<std::uint8_t, kWavChunkHeaderSize + 1> next{};
    const auto at = static_cast<std::uint64_t>(end);
    if (std::fseek(file, end, SEEK_SET) == 0 && ReadExactly(file, next.data(), next.size()) &&
        !LooksLikeChunkHeader(&next[1], at + 1, fileBytes) &&
        LooksLikeChunkHeader(&next[0], at, fileBytes)) {
        return end;
    }
    return end + 1;
}

// The bytes from `from` to the end of the file, leaving the file at `from`; nothing when the
// file cannot tell its length.
std::optional<std::uint64_t> BytesFrom(std::FILE* file, long from) {
    if (std::fseek(file, 0, SEEK_END) != 0) {
        return std::nullopt;
    }
    const long end = std::ftell(file);
    if (std::fseek(file, from, SEEK_SET) != 0 || end < from) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(end - from);
}

}  // namespace

Warned WavReaderOpen(WavReader& reader, const std::string& path) {
    const Failure refused{"Error: Invalid file format.\n"};
    Warned opened;
    WavReaderClose(reader);
    reader.endCounter = 0;
    reader.pick = ChannelPick::Mix;
    reader.declaredDataBytes = 0;
    reader.heldDataBytes = 0;
    reader.sizeMended = false;
    Result<InputFile> file = InputFileOpen(path);
    if (!file) {
        const int error = file.Fault().error;
        opened.done = Failure{"Error: File not found " + VisibleText(path) + ".\n",
                              error != 0 ? error : ENOENT};
        return opened;
    }
    reader.file = std::move(*file);
    std::array<std::uint8_t, kWavRiffHeaderSize> riff{};
    if (!ReadExactly(reader.file.get(), riff.data(), riff.size()) ||
        !IsRiffWaveHeader(riff.data())) {
        opened.done = refused;
        return opened;
    }
    // The file's length; a file that cannot tell it has room for every chunk.
    constexpr auto kAfterRiff = static_cast<long>(kWavRiffHeaderSize);
    const std::optional<std::uint64_t> chunkBytes = BytesFrom(reader.file.get(), kAfterRiff);
    const std::uint64_t fileBytes =
        chunkBytes ? kAfterRiff + *chunkBytes : std::numeric_limits<std::uint64_t>::max() / 2;
    bool formatSeen = false;
    bool dataFound = false;
    while (opened && !dataFound) {
        std::array<std::uint8_t, kWavChunkHeaderSize> chunk{};
        if (!ReadExactly(reader.file.get(), chunk.data(), chunk.size())) {
            break;
        }
        const std::uint32_t size = ReadLe32(chunk.data() + 4);
        const long bodyStart = std::ftell(reader.file.get());
        if (IsWavChunk(chunk.data(), "fmt ")) {
            std::array<std::uint8_t, kWavFormatSize> fmt{};
            if (!ReadExactly(reader.file.get(), fmt.data(), fmt.size())) {
                opened.done = refused;
                break;
            }
            const WavFormat format = WavFormat::Decode(fmt.data());
            opened.done = CheckWavRecordingFormat(format);
            reader.channels = static_cast<std::uint8_t>(format.channels);
            reader.bitsPerSample = format.bitsPerSample;
            formatSeen = true;
            std::fseek(reader.file.get(),
                       NextChunkOffset(reader.file.get(), bodyStart, size, fileBytes), SEEK_SET);
        } else if (IsWavChunk(chunk.data(), "data")) {
            // Without a format the samples cannot be read at all.
            if (!formatSeen) {
                opened.done = refused;
                break;
            }
            // The samples are read to the end of the file, whatever the size says; a size of 0
            // or one beyond the end is what a writer leaves that never came to its last patch,
            // or a file cut short.
            const std::optional<std::uint64_t> held = BytesFrom(reader.file.get(), bodyStart);
            reader.declaredDataBytes = size;
            reader.heldDataBytes = held.value_or(size);
            reader.sizeMended = held && ((size == 0 && *held > 0) || size > *held);
            const std::uint64_t bytes = std::max<std::uint64_t>(size, reader.heldDataBytes);
            reader.totalSamples = (bytes * 8 / reader.bitsPerSample) / reader.channels;
            reader.dataStart = bodyStart;
            dataFound = true;
        } else {
            std::fseek(reader.file.get(),
                       NextChunkOffset(reader.file.get(), bodyStart, size, fileBytes), SEEK_SET);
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
    if (opened && reader.sizeMended) {
        opened.warnings.push_back(
            "Warning: " + path + ": the WAV header gives " +
            std::to_string(reader.declaredDataBytes) + " bytes of data, the file holds " +
            std::to_string(reader.heldDataBytes) + "; reading to the end of the file.\n");
    }
    return opened;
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
                                           reader.buffer.size() - reader.end, reader.file.get());
        reader.end += got;
        if (got == 0) {
            reader.fileEnded = true;
        }
    }
    return reader.end >= reader.frameBytes;
}

namespace {

// Frames of 8 or 16 bits from the buffer, as WavReaderGet reads them one by one.
void DecodeFrames(const WavReader& reader, const std::uint8_t* p, std::int32_t* out,
                  std::size_t frames) {
    const std::size_t step = reader.frameBytes;
    const bool stereo = reader.channels == 2;
    const ChannelPick pick = reader.pick;
    if (reader.bitsPerSample == 8) {
        if (!stereo) {
            // Indexed, not stepped: a mono frame is one byte, and the loop vectorises.
            for (std::size_t i = 0; i < frames; ++i) {
                out[i] = (p[i] - 128) * 256;
            }
        } else if (pick == ChannelPick::Mix) {
            for (std::size_t i = 0; i < frames; ++i, p += step) {
                out[i] = (((p[0] + p[1]) >> 1) - 128) * 256;
            }
        } else {
            for (std::size_t i = 0; i < frames; ++i, p += step) {
                out[i] = PickChannel(pick, p[0] - 128, p[1] - 128) * 256;
            }
        }
        return;
    }
    if (!stereo) {
        // Indexed, not stepped: a mono frame is two bytes, and the loop vectorises.
        for (std::size_t i = 0; i < frames; ++i) {
            out[i] = static_cast<std::int16_t>(ReadLe16(p + 2 * i));
        }
    } else if (pick == ChannelPick::Mix) {
        for (std::size_t i = 0; i < frames; ++i, p += step) {
            out[i] = (static_cast<std::int16_t>(ReadLe16(p)) +
                      static_cast<std::int16_t>(ReadLe16(p + 2))) >>
                     1;
        }
    } else {
        for (std::size_t i = 0; i < frames; ++i, p += step) {
            out[i] = PickChannel(pick, static_cast<std::int16_t>(ReadLe16(p)),
                                 static_cast<std::int16_t>(ReadLe16(p + 2)));
        }
    }
}

}  // namespace

std::size_t WavReaderRead(WavReader& reader, std::int32_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        // The whole frames the buffer holds go at once; refills, 1-bit files and the padding
        // behind the data go one sample at a time.
        if (reader.endCounter == 0 && reader.bitsPerSample >= 8) {
            const std::size_t frames =
                std::min(n - done, (reader.end - reader.position) / reader.frameBytes);
            if (frames > 0) {
                DecodeFrames(reader, reader.buffer.data() + reader.position, out + done, frames);
                reader.position += frames * reader.frameBytes;
                reader.samplesRead += frames;
                done += frames;
                continue;
            }
        }
        if (!WavReaderGet(reader, out[done])) {
            break;
        }
        ++done;
    }
    return done;
}

bool WavReaderSkipTo(WavReader& reader, std::uint64_t position) {
    // 1-bit files pack eight samples a byte; a seek inside a byte is not worth its code.
    if (reader.file == nullptr || reader.bitsPerSample < 8 || reader.endCounter != 0 ||
        position > reader.totalSamples || position < reader.samplesRead) {
        return false;
    }
    const std::uint64_t offset = static_cast<std::uint64_t>(reader.dataStart) +
                                 position * static_cast<std::uint64_t>(reader.frameBytes);
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<long>::max()) ||
        std::fseek(reader.file.get(), static_cast<long>(offset), SEEK_SET) != 0) {
        return false;
    }
    reader.position = 0;
    reader.end = 0;
    reader.fileEnded = false;
    reader.samplesRead = position;
    return true;
}

void WavReaderClose(WavReader& reader) {
    reader.file.reset();
}

}  // namespace kasseta
