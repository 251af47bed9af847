// Opening a WAV recording: the RIFF header, the chunk walk, the format checks.
#include "decode/wav_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "core/bytes.h"
#include "core/text.h"
#include "tape/wav_format.h"

namespace kasseta {

namespace {

// Opens a WAV recording, finds its samples and hands them out as signed values on a 16-bit scale,
// also when they are stored in 8 bits. Opening walks the chunks up to the sample data and leaves
// the file standing at its first byte. Reading then goes through one buffer of 65536 bytes:
// position and end bound the unread part, WavReaderFill tops it up, and WavReaderRead decodes
// whole frames straight from it. samplesRead counts from the start of the data, so code that
// consumes frames must advance it together with position.
constexpr std::size_t kBlockBytes = 1 << 16;

// A short read counts as a failure just like a read error, so a header cut off by the end of the
// file is never interpreted.
bool ReadExactly(std::FILE* file, std::uint8_t* data, std::size_t size) {
    return std::fread(data, 1, size, file) == size;
}

}  // namespace

WavOpening WavReaderTryOpen(WavReader& reader, const std::string& path, const Console& console) {
    WavReaderClose(reader);
    // WavReaderRead decodes in bulk and WavReaderSkipTo seeks only while endCounter is 0, so a
    // reused reader must start from 0 again.
    reader.endCounter = 0;
    reader.pick = ChannelPick::Mix;
    reader.file = OpenInputFile(path);
    if (reader.file == nullptr) {
        PrintError(console, "Error: File not found %s.\n", VisibleText(path).c_str());
        return WavOpening::NotFound;
    }
    std::array<std::uint8_t, kWavRiffHeaderSize> riff{};
    if (!ReadExactly(reader.file.get(), riff.data(), riff.size()) ||
        !IsRiffWaveHeader(riff.data())) {
        PrintError(console, "Error: Invalid file format.\n");
        return WavOpening::Refused;
    }
    bool ok = true;
    bool formatSeen = false;
    bool dataFound = false;
    while (ok && !dataFound) {
        std::array<std::uint8_t, kWavChunkHeaderSize> chunk{};
        if (!ReadExactly(reader.file.get(), chunk.data(), chunk.size())) {
            break;
        }
        const std::uint32_t size = ReadLe32(chunk.data() + 4);
        // Remembered before any of the body is read, so that the seek to the next chunk lands
        // right even when a fmt body is longer than the part decoded here.
        const long bodyStart = std::ftell(reader.file.get());
        if (IsWavChunk(chunk.data(), "fmt ")) {
            std::array<std::uint8_t, kWavFormatSize> fmt{};
            if (!ReadExactly(reader.file.get(), fmt.data(), fmt.size())) {
                PrintError(console, "Error: Invalid file format.\n");
                ok = false;
                break;
            }
            const WavFormat format = WavFormat::Decode(fmt.data());
            // A refused format ends the loop before a data chunk is reached, so the divisions by
            // bitsPerSample and channels below use only values that passed this check.
            ok = CheckWavRecordingFormat(format, console);
            reader.channels = static_cast<std::uint8_t>(format.channels);
            reader.bitsPerSample = format.bitsPerSample;
            formatSeen = true;
            std::fseek(reader.file.get(), bodyStart + static_cast<long>(size), SEEK_SET);
        } else if (IsWavChunk(chunk.data(), "data")) {
            // Without a format the samples cannot be read at all.
            if (!formatSeen) {
                PrintError(console, "Error: Invalid file format.\n");
                ok = false;
                break;
            }
            // Widened to 64 bits first, as size * 8 would overflow 32 bits from 512 MiB on. For
            // 16-bit stereo, 176400 bytes give 1411200 bits, 88200 values and 44100 samples.
            reader.totalSamples =
                (static_cast<std::uint64_t>(size) * 8 / reader.bitsPerSample) / reader.channels;
            reader.dataStart = bodyStart;
            dataFound = true;
        } else {
            std::fseek(reader.file.get(), bodyStart + static_cast<long>(size), SEEK_SET);
        }
    }
    reader.samplesRead = 0;
    reader.bitIndex = 0;
    reader.currentByte = 0;
    reader.buffer.resize(kBlockBytes);
    reader.position = 0;
    reader.end = 0;
    reader.fileEnded = false;
    // 16-bit stereo gives 2 * 2 = 4 bytes and 8-bit mono gives 1. For 1-bit files 1 / 8 is 0,
    // which must not stay, since WavReaderRead divides by frameBytes.
    const std::size_t frame = static_cast<std::size_t>(reader.bitsPerSample / 8) * reader.channels;
    reader.frameBytes = frame == 0 ? 1 : frame;  // 1-bit files hand out one byte at a time
    return ok ? WavOpening::Opened : WavOpening::Refused;
}

// Moves the unread bytes to the front and reads behind them until the buffer is full or the file
// ends. The result tells whether at least one whole frame is there; a partial frame at the end of
// the file gives false.
bool WavReaderFill(WavReader& reader) {
    const std::size_t left = reader.end - reader.position;
    // This keeps a frame that straddles two reads in one piece: with 4-byte frames, position 8 and
    // end 10, the two bytes left move to the front. The areas may overlap, hence memmove.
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
            for (std::size_t i = 0; i < frames; ++i, p += step) {
                // 8-bit samples are unsigned around 128: 0 becomes -32768, 128 becomes 0 and 255
                // becomes 32512.
                out[i] = (p[0] - 128) * 256;
            }
        } else if (pick == ChannelPick::Mix) {
            for (std::size_t i = 0; i < frames; ++i, p += step) {
                // The mean is taken before scaling and loses its half: 128 and 131 give 129, so
                // the result is 256.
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
        for (std::size_t i = 0; i < frames; ++i, p += step) {
            out[i] = static_cast<std::int16_t>(ReadLe16(p));
        }
    } else if (pick == ChannelPick::Mix) {
        for (std::size_t i = 0; i < frames; ++i, p += step) {
            // The shift rounds down, where a division by 2 would round towards zero: -1 and 0 give
            // -1, not 0.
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

// Returns how many samples were stored in out; fewer than n means that WavReaderGet had no more to
// give.
std::size_t WavReaderRead(WavReader& reader, std::int32_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        // The whole frames the buffer holds go at once; refills, 1-bit files and the padding
        // behind the data go one sample at a time.
        if (reader.endCounter == 0 && reader.bitsPerSample >= 8) {
            // With 10 unread bytes and 4-byte frames this is at most 2; the 2 bytes left over wait
            // for the next refill.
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

// Moves forward only, up to and including totalSamples. False means that the position was not
// taken over, and the buffer and the sample count stay as they were.
bool WavReaderSkipTo(WavReader& reader, std::uint64_t position) {
    // 1-bit files pack eight samples a byte; a seek inside a byte is not worth its code.
    if (reader.file == nullptr || reader.bitsPerSample < 8 || reader.endCounter != 0 ||
        position > reader.totalSamples || position < reader.samplesRead) {
        return false;
    }
    // With the data at byte 44 and 4-byte frames, sample 1000 lies at 44 + 4000 = 4044.
    const std::uint64_t offset = static_cast<std::uint64_t>(reader.dataStart) +
                                 position * static_cast<std::uint64_t>(reader.frameBytes);
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<long>::max()) ||
        std::fseek(reader.file.get(), static_cast<long>(offset), SEEK_SET) != 0) {
        return false;
    }
    // The buffered bytes belong to the old place in the file, so they are dropped and the next
    // fill reads from the new one. An end met earlier no longer holds either.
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
