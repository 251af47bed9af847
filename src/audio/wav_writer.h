// Writing mono PCM WAV files at 44100 samples per second: 1, 8 or 16 bits per sample,
// created new or appended to an existing file.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/wav_format.h"
#include "core/bytes.h"
#include "core/failure.h"
#include "core/path_checks.h"
#include "core/sample_rate.h"
#include "platform/output_file.h"

namespace kasseta {

struct WavWriter {
    OutputFile output;
    std::FILE* file = nullptr;  // output's stream while open
    std::string path;
    std::uint16_t depth = 8;        // bits per sample: 1, 8 or 16
    std::uint64_t sampleCount = 0;  // including those already in an appended file
    std::uint8_t bitBuffer = 0;     // 1-bit samples waiting for a whole byte, first bit highest
    std::uint8_t bitCount = 0;
    std::array<std::uint8_t, kWavFormatSize> format{};  // the "fmt " chunk contents
    bool appended = false;  // the file existed and the new samples follow the old ones
    bool failed = false;    // a write did not reach the file
    int error = 0;          // why, as errno gave it
    // Samples are collected here and written in large blocks.
    std::vector<std::uint8_t> buffer;
    std::size_t fill = 0;
    std::uint64_t dataBytes = 0;    // bytes of the data chunk in the file so far
    std::uint64_t headerBytes = 0;  // the data size the header in the file gives
};

// The RIFF size field must hold 36 + the data size.
inline constexpr std::uint64_t kWavMaxDataBytes = 0xFFFFFFFFULL - 36;

// How far the header's sizes may lag behind the samples in the file while it is written: a run
// killed on the way leaves a file that reads as all but its last seconds.
inline constexpr std::uint64_t kWavHeaderLagSamples = 10 * std::uint64_t{kSampleRate};

// Starts a new WAV file in `file`, just created, with its 44-byte header.
void WavWriterStart(WavWriter& writer, OutputFile&& file, int depth);

// Creates the file with a 44-byte header. When anything of that name exists it is appended to
// (see WavWriterAppend), unless `ifExists` asks to replace it: the new file then takes the old
// one's place when it is closed. A file that cannot be created fails with the system's error
// number and no message.
Done WavWriterOpen(WavWriter& writer, const std::string& path, int depth,
                   IfExists ifExists = IfExists::Append);

// Opens an existing file (never through a symbolic link) for appending after checking that it is
// mono PCM at 44100 Hz with `depth` bits and a data chunk right after a 16-byte format chunk that
// ends the file. Every refusal fails with its messages and leaves the file unchanged. The second of
// rest level that separates the old signal from the new one is added by the tape signal output.
Done WavWriterAppend(WavWriter& writer, const std::string& path, int depth);

// Writes the collected samples to the file, and brings the header's sizes up to date whenever
// the next block could leave them more than kWavHeaderLagSamples behind.
void WavWriterFlush(WavWriter& writer);

// One sample: the low byte (8 bits), the low 16 bits (16 bits), or value > 128 (1 bit).
inline void WavWriterPut(WavWriter& writer, std::int32_t value) {
    if (writer.file == nullptr) {
        return;
    }
    switch (writer.depth) {
        case 8:
            writer.buffer[writer.fill++] = static_cast<std::uint8_t>(value);
            break;
        case 16:
            WriteLe16(&writer.buffer[writer.fill], static_cast<std::uint16_t>(value));
            writer.fill += 2;
            break;
        default:
            writer.bitBuffer =
                static_cast<std::uint8_t>((writer.bitBuffer << 1) | (value > 128 ? 1 : 0));
            if (++writer.bitCount == 8) {
                writer.buffer[writer.fill++] = writer.bitBuffer;
                writer.bitBuffer = 0;
                writer.bitCount = 0;
            }
            break;
    }
    ++writer.sampleCount;
    if (writer.fill + 2 > writer.buffer.size()) {
        WavWriterFlush(writer);
    }
}

// n samples, next() giving each: as n calls of WavWriterPut, in a tight loop for 8 bits.
template <typename Next>
inline void WavWriterPutRun(WavWriter& writer, std::uint64_t n, Next next) {
    if (writer.file == nullptr || writer.depth != 8) {
        for (std::uint64_t i = 0; i < n; ++i) {
            WavWriterPut(writer, next());
        }
        return;
    }
    while (n > 0) {
        // WavWriterPut flushes once fill + 2 passes the buffer's size.
        const std::uint64_t room = writer.buffer.size() - 1 - writer.fill;
        const auto run = static_cast<std::size_t>(n < room ? n : room);
        std::uint8_t* out = writer.buffer.data() + writer.fill;
        for (std::size_t i = 0; i < run; ++i) {
            out[i] = static_cast<std::uint8_t>(next());
        }
        writer.fill += run;
        writer.sampleCount += run;
        n -= run;
        if (writer.fill + 2 > writer.buffer.size()) {
            WavWriterFlush(writer);
        }
    }
}

// Writes what is pending, patches the RIFF and data sizes and closes the file. Done when
// every byte reached the file, otherwise the system's error number of the first failure. After a
// failed write the header describes the samples that did reach it, so the file stays a valid WAV
// file. Harmless when nothing is open.
Done WavWriterClose(WavWriter& writer);

// Ends the writing without completing a file the writer created: it is removed, and a file it
// replaces stays as it was. A file appended to is completed as by WavWriterClose, so the
// programs in it stay readable and its header true.
void WavWriterDiscard(WavWriter& writer);

}  // namespace kasseta
