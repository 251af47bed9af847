// The WAV header layout and the format rules shared by the WAV reader and the WAV writer.
#include "audio/wav_format.h"

#include <cstring>
#include <string>
#include <utility>

#include "core/bytes.h"

namespace kasseta {

namespace {

// The two rules every WAV file of Kasseta follows, whichever way it goes: the message of each
// one broken.
std::string PcmAt44100Faults(const WavFormat& format) {
    std::string faults;
    if (format.formatTag != kWavPcmFormat) {
        faults += "Error: Wav file is not in PCM format.\n";
    }
    if (format.sampleRate != kSampleRate) {
        faults += "Error: Wav file sample rate is not 44100Hz.\n";
    }
    return faults;
}

// An empty string means that no rule was broken, so the checks need no separate flag.
Done FaultsOrDone(std::string faults) {
    if (faults.empty()) {
        return {};
    }
    return Failure{std::move(faults)};
}

}  // namespace

// Reads each little-endian field at its fixed offset, so neither struct padding nor host byte
// order matters. `chunk` must hold 16 bytes; the values are not checked here.
WavFormat WavFormat::Decode(const std::uint8_t* chunk) {
    WavFormat format;
    format.formatTag = ReadLe16(chunk);
    format.channels = ReadLe16(chunk + 2);
    format.sampleRate = ReadLe32(chunk + 4);
    format.byteRate = ReadLe32(chunk + 8);
    format.blockAlign = ReadLe16(chunk + 12);
    format.bitsPerSample = ReadLe16(chunk + 14);
    return format;
}

// The inverse of Decode: both must use the same offsets.
std::array<std::uint8_t, kWavFormatSize> WavFormat::Encode() const {
    std::array<std::uint8_t, kWavFormatSize> chunk{};
    WriteLe16(&chunk[0], formatTag);
    WriteLe16(&chunk[2], channels);
    WriteLe32(&chunk[4], sampleRate);
    WriteLe32(&chunk[8], byteRate);
    WriteLe16(&chunk[12], blockAlign);
    WriteLe16(&chunk[14], bitsPerSample);
    return chunk;
}

// Tag, channel count and sample rate come from the defaults of WavFormat.
WavFormat MonoPcmFormat(int depth) {
    WavFormat format;
    // Multiplying before dividing keeps 1-bit files right: 16 bits give 88200 bytes per second, 8
    // bits 44100, and 1 bit 5512, rounded down from 5512.5.
    format.byteRate = static_cast<std::uint32_t>(depth) * kSampleRate / 8;
    // A 1-bit sample still takes a whole byte by this count.
    format.blockAlign = depth == 16 ? 2 : 1;
    format.bitsPerSample = static_cast<std::uint16_t>(depth);
    return format;
}

// Bytes 4 to 7, the size, are skipped, so a wrong size does not make the header fail.
bool IsRiffWaveHeader(const std::uint8_t* header) {
    return std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "WAVE", 4) == 0;
}

// All four characters count, including the trailing space of "fmt ".
bool IsWavChunk(const std::uint8_t* chunkHeader, const char* id) {
    return std::memcmp(chunkHeader, id, 4) == 0;
}

std::array<std::uint8_t, kWavHeaderSize> WavHeader(
    const std::array<std::uint8_t, kWavFormatSize>& format, std::uint32_t dataSize) {
    std::array<std::uint8_t, kWavHeaderSize> header{};
    std::memcpy(&header[0], "RIFF", 4);
    // The RIFF size leaves out the identifier and the size field itself: 1000 bytes of samples
    // give 1036.
    WriteLe32(&header[4], static_cast<std::uint32_t>(kWavHeaderSize - 8 + dataSize));
    // One copy fills both the form type at 8 and the chunk identifier at 12.
    std::memcpy(&header[8], "WAVEfmt ", 8);
    WriteLe32(&header[16], kWavFormatSize);
    std::memcpy(&header[kWavFormatOffset], format.data(), format.size());
    std::memcpy(&header[kWavDataChunkOffset], "data", 4);
    WriteLe32(&header[kWavDataChunkOffset + 4], dataSize);
    return header;
}

// Faults add up in the order checked: a 48000 Hz file with three channels earns the sample rate
// message, then the channel message.
Done CheckWavRecordingFormat(const WavFormat& format) {
    std::string faults = PcmAt44100Faults(format);
    if (format.channels != 1 && format.channels != 2) {
        faults += "Error: Only mono or stereo format is supported.\n";
    }
    const std::uint16_t bits = format.bitsPerSample;
    if (bits != 1 && bits != 8 && bits != 16) {
        faults += "Error: Wav file with only 1, 8, 16 bit samples are supported.\n";
    }
    return FaultsOrDone(std::move(faults));
}

// Stricter than the recording check, as the new samples must match those already there: stereo is
// refused, and so is an 8-bit file when `depth` is 16. The byte rate and block alignment are not
// compared.
Done CheckWavAppendFormat(const WavFormat& format, int depth) {
    std::string faults = PcmAt44100Faults(format);
    if (format.channels != 1) {
        faults += "Error: Only mono format is supported.\n";
    }
    if (format.bitsPerSample != depth) {
        faults += "Error: Different sample bit depth specified.\n";
    }
    return FaultsOrDone(std::move(faults));
}

}  // namespace kasseta
