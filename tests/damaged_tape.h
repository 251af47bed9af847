// A recording made sample by sample with damage put in by sample positions, and the state
// column of the tape report: what the recovery tests of files and of the sound input share.
#pragma once

#include <sndfile.h>

#include <cctype>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decode_signal.h"
#include "recovery/recording_programs.h"

namespace kasseta::test {

inline constexpr std::size_t kSectorStride =
    256 + 5;  // payload and its trailer behind a sector header

// A recording made sample by sample, whose damage is put in by sample positions: where each
// data sector's payload begins.
class DamagedTape {
public:
    explicit DamagedTape(double amplitude = 12000.0) : synth_(1.0, amplitude) {}

    // `flippedSector` (1 = first) gets one payload byte inverted, so its checksum fails however
    // it is read. Without `header` the header block's place holds a leader and silence.
    void Add(const ProgramImage& image, int flippedSector = 0, bool header = true) {
        if (header) {
            synth_.Block(TapeHeaderBlock(image, 0));
        } else {
            synth_.Cycles(2128.0, 700);
            synth_.Silence(8000);
        }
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

// A state without the times at which its damaged sectors began: "checksum error in sector 2"
// for "checksum error in sector 2 at 0:02.7".
inline std::string WithoutSectorTimes(std::string state) {
    const std::string sector = "sector ";
    for (std::size_t at = state.find(sector); at != std::string::npos;
         at = state.find(sector, at + 1)) {
        std::size_t i = at + sector.size();
        while (i < state.size() && std::isdigit(static_cast<unsigned char>(state[i])) != 0) {
            ++i;
        }
        auto holds = [&state](const std::string& part, std::size_t from) {
            return state.compare(from, part.size(), part) == 0;
        };
        const std::size_t time = holds(" not read", i) ? i + 9 : i;
        if (!holds(" at ", time)) {
            continue;
        }
        std::size_t end = time + 4;
        while (end < state.size() && (std::isdigit(static_cast<unsigned char>(state[end])) != 0 ||
                                      state[end] == ':' || state[end] == '.')) {
            ++end;
        }
        state.erase(time, end - time);
    }
    return state;
}

// The state column of each row of the tape report, without the times of damaged sectors.
inline std::vector<std::string> States(const std::string& out) {
    const std::string column = "dBFS  ";
    std::vector<std::string> states;
    for (std::size_t at = out.find(column); at != std::string::npos;
         at = out.find(column, at + 1)) {
        const std::size_t from = at + column.size();
        states.push_back(WithoutSectorTimes(out.substr(from, out.find('\n', from) - from)));
    }
    return states;
}

// One program's signal, samples in [-1, 1] at 44100 per second, and the sample at which each
// bit of its data block begins (one more: where the last one ends).
struct DataBlockSignal {
    std::vector<double> samples;
    std::vector<std::size_t> bits;
};

// The bits of the data block (whose bytes the image gives) in a clean signal of one program: the
// cycles after the second leader's sync cycle, each from one rising crossing to the next; with
// `block` 1, those of the header block after the first leader's.
inline std::vector<std::size_t> DataBlockBits(const std::vector<double>& s, double leaderHz,
                                              std::size_t bitCount, int block = 2) {
    std::vector<std::size_t> rising;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i - 1] < 0.0 && s[i] >= 0.0) {
            rising.push_back(i);
        }
    }
    // The sync cycles are the cycles half again as long as the leader's; the second one opens
    // the data block.
    const double sync = 44100.0 / leaderHz * 1.45;
    int syncs = 0;
    for (std::size_t k = 1; k < rising.size(); ++k) {
        const double period = static_cast<double>(rising[k] - rising[k - 1]);
        if (period > sync && period < 2.0 * sync && ++syncs == block) {
            if (k + bitCount >= rising.size()) {
                return {};
            }
            return {rising.begin() + static_cast<std::ptrdiff_t>(k),
                    rising.begin() + static_cast<std::ptrdiff_t>(k + bitCount + 1)};
        }
    }
    return {};
}

// The signal Kasseta's generator writes for the program (a WAV file in `dir`), scaled to a peak
// of `peak`; with `square` hard-edged at full scale, as the machine's own SAVE writes it.
inline DataBlockSignal GeneratedSignal(const ProgramImage& image, const TapeSignalOptions& options,
                                       const std::string& dir, double peak, bool square) {
    DataBlockSignal out;
    const std::string path = dir + "/generated.wav";
    if (!GenerateWav(path, {image}, options)) {
        return out;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        return out;
    }
    out.samples.resize(static_cast<std::size_t>(info.frames));
    sf_readf_double(file, out.samples.data(), info.frames);
    sf_close(file);
    double top = 0.0;
    for (const double x : out.samples) {
        top = std::max(top, std::abs(x));
    }
    for (double& x : out.samples) {
        x = square ? (x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0)) : x * peak / top;
    }
    const double leaderHz = OffsetFrequency(2128, options.frequencyOffset);
    out.bits = DataBlockBits(out.samples, leaderHz, 8 * TapeDataBlock(image, 0).size());
    return out;
}

enum class DamageKind { Dropout, Click, Cut, Repeat };

inline const char* DamageName(DamageKind kind) {
    switch (kind) {
        case DamageKind::Dropout:
            return "dropout";
        case DamageKind::Click:
            return "click";
        case DamageKind::Cut:
            return "cut";
        case DamageKind::Repeat:
            return "repeat";
    }
    return "";
}

// `ms` of damage at sample `at`: the signal gone to silence, a full-scale burst, a stretch cut
// out, or the stretch before `at` played twice.
inline void PutDamage(std::vector<double>& s, DamageKind kind, double ms, std::size_t at,
                      std::mt19937& random) {
    const auto n = static_cast<std::size_t>(std::lround(ms * 44.1));
    at = std::min(at, s.size());
    const auto where = s.begin() + static_cast<std::ptrdiff_t>(at);
    switch (kind) {
        case DamageKind::Dropout:
            std::fill(where, where + static_cast<std::ptrdiff_t>(std::min(n, s.size() - at)), 0.0);
            break;
        case DamageKind::Click:
            for (std::size_t i = at; i < std::min(at + n, s.size()); ++i) {
                s[i] = (random() & 1U) != 0 ? 1.0 : -1.0;
            }
            break;
        case DamageKind::Cut:
            s.erase(where, where + static_cast<std::ptrdiff_t>(std::min(n, s.size() - at)));
            break;
        case DamageKind::Repeat: {
            const std::vector<double> again(where - static_cast<std::ptrdiff_t>(std::min(n, at)),
                                            where);
            s.insert(where, again.begin(), again.end());
            break;
        }
    }
}

// White Gaussian noise `snrDb` below the mean power of the tones (silence not counted).
inline void AddNoise(std::vector<double>& s, double snrDb, std::mt19937& random) {
    double power = 0.0;
    std::size_t count = 0;
    for (const double x : s) {
        if (x != 0.0) {
            power += x * x;
            ++count;
        }
    }
    const double sigma = std::sqrt(power / static_cast<double>(std::max<std::size_t>(count, 1))) *
                         std::pow(10.0, -snrDb / 20.0);
    std::normal_distribution<double> gauss(0.0, sigma);
    for (double& x : s) {
        x += gauss(random);
    }
}

// The signal as a 16-bit mono WAV file at 44100 samples per second.
inline void WriteSignal(const std::vector<double>& s, const std::string& path) {
    std::vector<std::int16_t> samples(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        samples[i] =
            static_cast<std::int16_t>(std::lround(std::clamp(s[i] * 32767.0, -32768.0, 32767.0)));
    }
    WriteBytes(path, Mono16Wav(samples));
}

// A program as Kasseta's recovery gives it, and what became of it.
struct RecoveredProgram {
    std::unique_ptr<ProgramImage> image;
    RecoveryResult recovery;
};

// Every program of the recording file, decoded as Kasseta decodes it (recovery on).
inline std::vector<RecoveredProgram> RecoverRecording(const std::string& path) {
    Console quiet;
    quiet.quiet = true;
    RecordingPrograms programs;
    std::vector<RecoveredProgram> out;
    if (!programs.Open(SourceKind::WavFile, path, DecoderOptions{}, quiet)) {
        return out;
    }
    for (RecordingStep step = programs.Next(); step.IsProgram(); step = programs.Next()) {
        out.push_back({std::move(step.image), step.recovery});
    }
    programs.Close();
    return out;
}

}  // namespace kasseta::test
