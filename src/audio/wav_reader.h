// Reading a PCM WAV recording one signed 16-bit sample at a time, from large file blocks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/failure.h"
#include "core/input_file.h"

namespace kasseta {

// What a stereo recording's sample is made of: the mean of its channels, one channel alone, or
// half their difference, which brings back a signal whose channels are out of phase.
enum class ChannelPick : std::uint8_t { Mix, Left, Right, Difference };

// The sample of a stereo frame as the pick asks; `left` and `right` in one range.
inline std::int32_t PickChannel(ChannelPick pick, std::int32_t left, std::int32_t right) {
    switch (pick) {
        case ChannelPick::Left:
            return left;
        case ChannelPick::Right:
            return right;
        case ChannelPick::Difference:
            return (left - right) >> 1;
        default:
            return (left + right) >> 1;  // the mean, rounded toward minus infinity
    }
}

struct WavReader {
    InputFile file;
    // These three keep their values from one file to the next.
    std::uint16_t bitsPerSample = 0;
    std::uint8_t channels = 0;
    // Per channel, for progress: as far as the reader reads, to the end of the file, or as the
    // data chunk declares when that is further.
    std::uint64_t totalSamples = 0;
    ChannelPick pick = ChannelPick::Mix;  // set anew by every opening

    // Every sample taken from the file, plus the first of the silent samples behind the data.
    std::uint64_t samplesRead = 0;
    std::uint16_t endCounter = 0;  // 0 while the file has data, then counts the padding
    std::uint8_t bitIndex = 0;     // 1-bit files: next bit of currentByte, highest first
    std::uint8_t currentByte = 0;

    // File bytes not yet handed out: buffer[position, end).
    std::vector<std::uint8_t> buffer;
    std::size_t position = 0;
    std::size_t end = 0;
    std::size_t frameBytes = 1;  // bytes of one sample of all channels
    bool fileEnded = false;
    long dataStart = 0;  // file offset of the first sample
    // The data chunk's size as declared and the bytes the file holds from its first sample on;
    // `sizeMended` when the declared size (0, or beyond the end) was replaced by the file's.
    std::uint64_t declaredDataBytes = 0;
    std::uint64_t heldDataBytes = 0;
    bool sizeMended = false;
};

// Silent samples handed out behind the last sample of the file.
inline constexpr std::uint16_t kWavPaddingSamples = 32;

// Opens and checks the file, leaving it at the first sample. A file that can't be opened fails
// with the system's error number ("Error: File not found <path>."); one the reader does not take
// (no RIFF WAVE header, or a format or chunks it cannot read) fails without one, so that a caller
// can try another reader.
// A data chunk whose size is 0 or runs past the end of the file (a recording cut short, or one
// whose writer never came to patch its header) is read to the end of the file, with a warning.
// A chunk of odd size is followed by a pad byte, except where a writer left it out and the
// next chunk's header follows directly.
Warned WavReaderOpen(WavReader& reader, const std::string& path);

// Moves the unread bytes to the front of the buffer and reads behind them. False when not even
// one whole frame is left.
bool WavReaderFill(WavReader& reader);

void WavReaderClose(WavReader& reader);

// Moves an opened reader on to sample `position` (counted from the first), as if the samples
// before it had been read. False when the file cannot seek there; the reader is then unchanged.
bool WavReaderSkipTo(WavReader& reader, std::uint64_t position);

// One sample in the signed 16-bit range; false once the data and its padding are exhausted.
// Up to n samples, as n calls of WavReaderGet give them; fewer only where those would end.
std::size_t WavReaderRead(WavReader& reader, std::int32_t* out, std::size_t n);

inline bool WavReaderGet(WavReader& reader, std::int32_t& sample) {
    if (reader.endCounter != 0) {
        if (reader.endCounter >= kWavPaddingSamples) {
            return false;
        }
        ++reader.endCounter;
        sample = 0;
        return true;
    }
    const bool needsByte = reader.bitsPerSample != 1 || reader.bitIndex == 0;
    if (needsByte && reader.end - reader.position < reader.frameBytes && !WavReaderFill(reader)) {
        ++reader.samplesRead;
        reader.endCounter = 1;
        sample = 0;
        return true;
    }
    const std::uint8_t* p = reader.buffer.data() + reader.position;
    switch (reader.bitsPerSample) {
        case 1:
            if (reader.bitIndex == 0) {
                reader.currentByte = p[0];
                ++reader.position;
            }
            sample = ((reader.currentByte >> (7 - reader.bitIndex)) & 1) != 0 ? 32767 : -32768;
            reader.bitIndex = static_cast<std::uint8_t>((reader.bitIndex + 1) & 7);
            break;
        case 8:
            if (reader.channels == 2) {
                sample = reader.pick == ChannelPick::Mix
                             ? (((p[0] + p[1]) >> 1) - 128) * 256
                             : PickChannel(reader.pick, p[0] - 128, p[1] - 128) * 256;
            } else {
                sample = (p[0] - 128) * 256;
            }
            reader.position += reader.frameBytes;
            break;
        default: {
            const std::int32_t left = static_cast<std::int16_t>(ReadLe16(p));
            if (reader.channels == 2) {
                const std::int32_t right = static_cast<std::int16_t>(ReadLe16(p + 2));
                sample = reader.pick == ChannelPick::Mix ? (left + right) >> 1
                                                         : PickChannel(reader.pick, left, right);
            } else {
                sample = left;
            }
            reader.position += reader.frameBytes;
            break;
        }
    }
    ++reader.samplesRead;
    return true;
}

}  // namespace kasseta
