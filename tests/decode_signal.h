// What the decode tests share: WAV files built byte by byte, a tape signal synthesiser with a
// free choice of speed and block bytes, and in-process decoding of a whole recording.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/program_image.h"
#include "decode/signal_input.h"
#include "support/test_support.h"
#include "tape/sample_sink.h"
#include "tape/signal_generator.h"
#include "tape/tape_blocks.h"

namespace kasseta::test {

inline void Put16(Bytes& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
inline void Put32(Bytes& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
inline void PutId(Bytes& out, const char* id) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(id[i]));
    }
}

inline Bytes FmtBody(unsigned tag, unsigned channels, std::uint32_t rate, unsigned bits) {
    Bytes body;
    Put16(body, tag);
    Put16(body, channels);
    Put32(body, rate);
    Put32(body, rate * channels * bits / 8);
    Put16(body, channels * bits / 8);
    Put16(body, bits);
    return body;
}

inline void PutChunk(Bytes& out, const char* id, const Bytes& body) {
    PutId(out, id);
    Put32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

// "RIFF" size "WAVE" and the given chunks; the RIFF size is not read by the reader.
inline Bytes RiffFile(const std::vector<std::pair<const char*, Bytes>>& chunks) {
    Bytes out;
    PutId(out, "RIFF");
    Put32(out, 0);
    PutId(out, "WAVE");
    for (const auto& [id, body] : chunks) {
        PutChunk(out, id, body);
    }
    return out;
}

inline Bytes PcmWav(unsigned channels, unsigned bits, const Bytes& data) {
    return RiffFile({{"fmt ", FmtBody(1, channels, 44100, bits)}, {"data", data}});
}

inline Bytes Mono16Wav(const std::vector<std::int16_t>& samples) {
    Bytes data;
    for (const std::int16_t s : samples) {
        Put16(data, static_cast<std::uint16_t>(s));
    }
    return PcmWav(1, 16, data);
}

// The tape signal as the computer records it, built from block bytes, at any speed: one sine
// cycle per bit, the phase running on from cycle to cycle. speed 0.8 gives every frequency 20 %
// below nominal.
class ToneSynth {
public:
    explicit ToneSynth(double speed = 1.0, double amplitude = 12000.0)
        : speed_(speed), amplitude_(amplitude) {}

    void Cycles(double hz, int count) {
        const double step = hz * speed_ / 44100.0;
        for (int done = 0; done < count;) {
            samples_.push_back(static_cast<std::int16_t>(
                std::lround(amplitude_ * std::sin(2.0 * 3.14159265358979323846 * phase_))));
            phase_ += step;
            if (phase_ >= 1.0) {
                phase_ -= 1.0;
                ++done;
            }
        }
    }
    void Silence(int count) {
        samples_.insert(samples_.end(), static_cast<std::size_t>(count), 0);
        phase_ = 0.0;
    }
    void Byte(std::uint8_t b) {
        for (int bit = 0; bit < 8; ++bit) {
            Cycles(((b >> bit) & 1) != 0 ? 2577.0 : 1812.0, 1);
        }
    }
    // Gap, leader, sync cycle, the bytes, closing tone.
    void Block(const std::vector<std::uint8_t>& bytes, int leaderCycles = 1500) {
        Silence(4410);
        Cycles(2128.0, leaderCycles);
        Cycles(1359.0, 1);
        for (const std::uint8_t b : bytes) {
            Byte(b);
        }
        Cycles(2128.0, 5);
    }
    void Program(const ProgramImage& image, std::uint16_t crcStart = 0) {
        Block(TapeHeaderBlock(image, crcStart));
        Block(TapeDataBlock(image, crcStart));
        Silence(2205);
    }
    std::vector<std::int16_t>& samples() { return samples_; }

private:
    double speed_;
    double amplitude_;
    double phase_ = 0.0;
    std::vector<std::int16_t> samples_;
};

// Writes the programs' tape signal with the project's generator into a new WAV file.
inline bool GenerateWav(const std::string& path, const std::vector<ProgramImage>& images,
                        const TapeSignalOptions& options) {
    Console quiet;
    quiet.quiet = true;
    SampleSink sink;
    if (!SampleSinkOpen(sink, SinkKind::WavFile, path, options.BitsPerSample())) {
        return false;
    }
    bool ok = true;
    for (const ProgramImage& image : images) {
        ok = GenerateTapeSignal(image, options, quiet, sink) && ok;
    }
    return SampleSinkClose(sink) && ok;
}

struct Decoded {
    std::string name;  // the tape name's codes, as they are
    Bytes program;
    bool autostart = false;
    bool crcError = false;
};

// Every program the recording yields, decoded in-process as the driver does it.
inline std::vector<Decoded> DecodeWav(const std::string& path, const DecoderOptions& options,
                                      bool* opened = nullptr) {
    Console quiet;
    quiet.quiet = true;
    auto input = std::make_unique<SignalInput>();
    auto image = std::make_unique<ProgramImage>();
    std::vector<Decoded> out;
    const bool ok = static_cast<bool>(SignalInputOpen(*input, SourceKind::WavFile, path, quiet));
    if (opened != nullptr) {
        *opened = ok;
    }
    if (ok) {
        while (LoadNextProgram(*input, *image, options, quiet) == LoadStatus::Loaded) {
            out.push_back(
                {NameOf(*image), ProgramBytes(*image), image->autostart, image->crcError});
        }
    }
    SignalInputClose(*input);
    return out;
}

inline DecoderOptions DecodeOptions(int filterType = 2, unsigned levelControl = 1) {
    DecoderOptions options;
    options.filter = static_cast<FilterType>(filterType);
    options.levelControl = levelControl;
    return options;
}

}  // namespace kasseta::test
