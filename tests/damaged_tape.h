// A recording made sample by sample with damage put in by sample positions, and the state
// column of the tape report: what the recovery tests of files and of the sound input share.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "decode_signal.h"

namespace kasseta::test {

inline constexpr std::size_t kSectorStride =
    256 + 5;  // payload and its trailer behind a sector header

// A recording made sample by sample, whose damage is put in by sample positions: where each
// data sector's payload begins.
class DamagedTape {
public:
    explicit DamagedTape(double amplitude = 12000.0) : synth_(1.0, amplitude) {}

    // `flippedSector` (1 = first) gets one payload byte inverted, so its checksum fails however
    // it is read.
    void Add(const ProgramImage& image, int flippedSector = 0) {
        synth_.Block(TapeHeaderBlock(image, 0));
        std::vector<std::uint8_t> data = TapeDataBlock(image, 0);
        if (flippedSector > 0) {
            data[kTapeBlockHeaderSize + (flippedSector - 1) * kSectorStride + 10] ^= 0xFF;
        }
        synth_.Silence(4410);
        synth_.Cycles(2128.0, 1500);
        synth_.Cycles(1359.0, 1);
        std::vector<std::size_t> sectors;
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (i >= kTapeBlockHeaderSize && (i - kTapeBlockHeaderSize) % kSectorStride == 0) {
                sectors.push_back(synth_.samples().size());
            }
            synth_.Byte(data[i]);
        }
        synth_.Cycles(2128.0, 5);
        synth_.Silence(2205);
        sectorStarts_.push_back(sectors);
    }
    // The signal at `level` (0.03 = 3 %) for `ms` milliseconds, 100 payload bytes into a
    // sector of a program.
    void Dropout(std::size_t program, int sector, int ms, double level) {
        const std::size_t from = sectorStarts_[program][sector - 1] + 100 * 8 * 20;
        std::vector<std::int16_t>& s = synth_.samples();
        for (std::size_t i = from; i < from + static_cast<std::size_t>(ms) * 441 / 10; ++i) {
            s[i] = static_cast<std::int16_t>(std::lround(s[i] * level));
        }
    }
    void Write(const std::string& path) { WriteBytes(path, Mono16Wav(synth_.samples())); }
    const std::vector<std::int16_t>& samples() { return synth_.samples(); }

private:
    ToneSynth synth_;
    std::vector<std::vector<std::size_t>> sectorStarts_;
};

// The state column of each row of the tape report.
inline std::vector<std::string> States(const std::string& out) {
    const std::string column = "dBFS  ";
    std::vector<std::string> states;
    for (std::size_t at = out.find(column); at != std::string::npos;
         at = out.find(column, at + 1)) {
        const std::size_t from = at + column.size();
        states.push_back(out.substr(from, out.find('\n', from) - from));
    }
    return states;
}

}  // namespace kasseta::test
