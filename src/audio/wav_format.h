// The WAV file layout Kasseta reads and writes: the RIFF header, the 16-byte "fmt " chunk and
// the format rules of the reader (recordings) and of the writer (appending to a file).
#pragma once

#include <array>
#include <cstdint>

#include "core/failure.h"
#include "core/sample_rate.h"

namespace kasseta {

inline constexpr std::uint16_t kWavPcmFormat = 1;

// "RIFF", size, "WAVE"; "fmt ", 16, the format; "data", size: 44 bytes before the samples.
inline constexpr std::size_t kWavRiffHeaderSize = 12;
inline constexpr std::size_t kWavChunkHeaderSize = 8;
inline constexpr std::size_t kWavFormatSize = 16;
inline constexpr std::size_t kWavFormatOffset = kWavRiffHeaderSize + kWavChunkHeaderSize;
inline constexpr std::size_t kWavDataChunkOffset = kWavFormatOffset + kWavFormatSize;
inline constexpr std::size_t kWavHeaderSize = kWavDataChunkOffset + kWavChunkHeaderSize;

// The fields of the "fmt " chunk.
struct WavFormat {
    std::uint16_t formatTag = kWavPcmFormat;
    std::uint16_t channels = 1;
    std::uint32_t sampleRate = kSampleRate;
    std::uint32_t byteRate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;

    static WavFormat Decode(const std::uint8_t* chunk);
    std::array<std::uint8_t, kWavFormatSize> Encode() const;
};

// Mono PCM at 44100 Hz with `depth` (1, 8 or 16) bits per sample, as the writer creates it.
WavFormat MonoPcmFormat(int depth);

// True when the 12 bytes are "RIFF", a size and "WAVE".
bool IsRiffWaveHeader(const std::uint8_t* header);

// True when the chunk header names `id` (four characters).
bool IsWavChunk(const std::uint8_t* chunkHeader, const char* id);

// The whole header of a file holding `dataSize` bytes of samples in `format`.
std::array<std::uint8_t, kWavHeaderSize> WavHeader(
    const std::array<std::uint8_t, kWavFormatSize>& format, std::uint32_t dataSize);

// Whether a recording can be decoded: PCM at 44100 Hz, mono or stereo, 1, 8 or 16 bits.
// The failure holds the message of every rule it breaks, so that one file can earn several.
Done CheckWavRecordingFormat(const WavFormat& format);

// Whether new samples of `depth` bits can be appended: PCM at 44100 Hz, mono, the same
// depth. The failure holds the message of every rule it breaks.
Done CheckWavAppendFormat(const WavFormat& format, int depth);

}  // namespace kasseta
