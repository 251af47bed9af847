// Recordings that hold no readable program, or only parts of one, for the tests and the
// benchmark of the recovery's work: steady tones in and out of the tape band, square waves,
// header blocks with no data behind them, a leader followed by random bits, noise, noise with
// leaders in it, chords and silence; and a clean recording of real programs as long, to compare
// with. Any length, 16-bit mono at 44100 samples per second, the same samples for the same seed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/program_image.h"
#include "image/cas_file.h"
#include "recovery/recording_programs.h"
#include "recovery/recovery_work.h"
#include "tape/signal_generator.h"
#include "tape/tape_blocks.h"
#include "tape/tape_tones.h"

namespace kasseta::odd {

inline constexpr int kRate = 44100;
inline constexpr double kHalfScale = 16384.0;  // sox's "vol 0.5"

// The samples of a recording as they are made, tone after tone; the phase of a tone runs on
// into the next one, as on a tape.
class Signal {
public:
    explicit Signal(std::size_t reserve = 0) { samples_.reserve(reserve); }

    // `count` whole cycles of a sine (or, `square`, its sign) of `hz` at `amplitude`.
    void Cycles(double hz, std::size_t count, double amplitude = kHalfScale, bool square = false) {
        const double step = hz / kRate;
        for (std::size_t done = 0; done < count;) {
            const double s = std::sin(2.0 * kPi * phase_);
            Put(square ? (s >= 0.0 ? amplitude : -amplitude) : amplitude * s);
            phase_ += step;
            if (phase_ >= 1.0) {
                phase_ -= 1.0;
                ++done;
            }
        }
    }
    // Cycles of `hz` until the signal is `samples` long.
    void ToneUntil(std::size_t samples, double hz, double amplitude = kHalfScale,
                   bool square = false) {
        const double step = hz / kRate;
        while (samples_.size() < samples) {
            const double s = std::sin(2.0 * kPi * phase_);
            Put(square ? (s >= 0.0 ? amplitude : -amplitude) : amplitude * s);
            phase_ += step;
            phase_ -= std::floor(phase_);
        }
    }
    void Silence(std::size_t count) {
        samples_.insert(samples_.end(), count, 0);
        phase_ = 0.0;
    }
    // The byte's bits, least significant first: a cycle of 2577 Hz for a 1, of 1812 Hz for a 0.
    void Byte(std::uint8_t b) {
        for (int bit = 0; bit < 8; ++bit) {
            Cycles(((b >> bit) & 1) != 0 ? kBitOneHz : kBitZeroHz, 1);
        }
    }
    // A block as the generator lays it out: rest, leader, sync cycle, the bytes, closing tone.
    void Block(const std::vector<std::uint8_t>& bytes, unsigned gapMs, unsigned leaderMs) {
        Silence(static_cast<std::size_t>(gapMs) * kRate / 1000);
        Cycles(kLeaderHz, LeaderCycles(kLeaderHz, static_cast<std::uint16_t>(leaderMs)));
        Cycles(kSyncHz, 1);
        for (const std::uint8_t b : bytes) {
            Byte(b);
        }
        Cycles(kLeaderHz, 5);
    }
    void Put(double x) {
        samples_.push_back(
            static_cast<std::int16_t>(std::lround(std::clamp(x, -32768.0, 32767.0))));
    }
    std::size_t size() const { return samples_.size(); }
    void Resize(std::size_t n) { samples_.resize(n, 0); }
    std::vector<std::int16_t>& samples() { return samples_; }
    const std::vector<std::int16_t>& samples() const { return samples_; }

    static constexpr double kPi = 3.14159265358979323846;

private:
    double phase_ = 0.0;
    std::vector<std::int16_t> samples_;
};

// A whole program as the generator lays it out with the default timing: the header block, then
// the data block after half the gap and half the leader, and the final rest.
inline void AddProgram(Signal& s, const ProgramImage& image) {
    s.Block(TapeHeaderBlock(image, 0), kDefaultGapMs, kDefaultLeaderMs);
    s.Block(TapeDataBlock(image, 0), kDefaultGapMs / 2, kDefaultLeaderMs / 2);
    s.Silence(2205);
}

// A program of `length` random bytes named `name`.
inline std::unique_ptr<ProgramImage> RandomProgram(const std::string& name, std::size_t length,
                                                   std::mt19937& random) {
    auto image = std::make_unique<ProgramImage>();
    TapeNameFromPath(*image, name);
    image->length = static_cast<std::uint16_t>(length);
    for (std::size_t i = 0; i < length; ++i) {
        image->bytes[i] = static_cast<std::uint8_t>(random());
    }
    return image;
}

// The makers: each fills `s` (empty) to `samples` samples.
using Maker = void (*)(Signal& s, std::size_t samples, std::mt19937& random);

template <int Hz>
void SteadySine(Signal& s, std::size_t samples, std::mt19937&) {
    s.ToneUntil(samples, Hz);
}

template <int Hz>
void SteadySquare(Signal& s, std::size_t samples, std::mt19937&) {
    s.ToneUntil(samples, Hz, kHalfScale, true);
}

// Real header blocks, each with its gap and leader (of random lengths, from short to the
// default), each naming a program of random length, and no data block behind any of them.
inline void HeaderBlocksOnly(Signal& s, std::size_t samples, std::mt19937& random) {
    std::uniform_int_distribution<unsigned> gapMs(100, kDefaultGapMs);
    std::uniform_int_distribution<unsigned> leaderMs(500, kDefaultLeaderMs);
    std::uniform_int_distribution<std::size_t> length(1, kMaxTapeProgramLength);
    for (int n = 0; s.size() < samples; ++n) {
        const auto image = RandomProgram("HEADER" + std::to_string(n), 0, random);
        image->length = static_cast<std::uint16_t>(length(random));
        s.Block(TapeHeaderBlock(*image, 0), gapMs(random), leaderMs(random));
    }
}

// A leader and its sync cycle, then cycles of the two bit tones at random to the end.
inline void LeaderThenRandomBits(Signal& s, std::size_t samples, std::mt19937& random) {
    s.Silence(kRate / 2);
    s.Cycles(kLeaderHz, LeaderCycles(kLeaderHz, kDefaultLeaderMs));
    s.Cycles(kSyncHz, 1);
    while (s.size() < samples) {
        s.Cycles((random() & 1U) != 0 ? kBitOneHz : kBitZeroHz, 1);
    }
}

// Uniform white noise at half of full scale.
inline void WhiteNoise(Signal& s, std::size_t samples, std::mt19937& random) {
    std::uniform_real_distribution<double> noise(-kHalfScale, kHalfScale);
    while (s.size() < samples) {
        s.Put(noise(random));
    }
}

// White noise at a quarter of full scale with a leader in it every 20 seconds (from 2 s on): a
// leader of the default length on top of the noise, its sync cycle, and noise again.
inline void NoiseWithLeaders(Signal& s, std::size_t samples, std::mt19937& random) {
    std::uniform_real_distribution<double> noise(-kHalfScale / 2, kHalfScale / 2);
    while (s.size() < samples) {
        s.Silence(0);  // each leader from the phase of 0
        const std::size_t from = s.size();
        const std::size_t leader = from + 2 * kRate;
        while (s.size() < leader) {
            s.Put(noise(random));
        }
        s.Cycles(kLeaderHz, LeaderCycles(kLeaderHz, kDefaultLeaderMs));
        s.Cycles(kSyncHz, 1);
        for (std::size_t i = leader; i < s.size(); ++i) {
            s.samples()[i] = static_cast<std::int16_t>(
                std::clamp(s.samples()[i] + noise(random), -32768.0, 32767.0));
        }
        while (s.size() < from + 20 * kRate) {
            s.Put(noise(random));
        }
    }
}

// Chords of three notes, each held a random while, gliding to the next note, and rising and
// falling in level: music as far as the tones go, with the band of the tape tones in its range.
inline void MusicLike(Signal& s, std::size_t samples, std::mt19937& random) {
    std::uniform_int_distribution<int> semitone(-12, 24);  // around A4
    std::uniform_int_distribution<std::size_t> held(kRate / 8, kRate);
    std::uniform_real_distribution<double> level(0.1, 0.3);  // of full scale, per voice
    const int chord[3] = {0, 4, 7};
    double phase[3] = {0.0, 0.0, 0.0};
    double hz[3] = {440.0, 440.0, 440.0};
    while (s.size() < samples) {
        const int root = semitone(random);
        const std::size_t length = held(random);
        const double peak = level(random) * 32767.0;
        double target[3];
        for (int v = 0; v < 3; ++v) {
            target[v] = 440.0 * std::pow(2.0, (root + chord[v]) / 12.0);
        }
        for (std::size_t i = 0; i < length && s.size() < samples; ++i) {
            // Attack over the first tenth, then a slow fall; the pitch glides over 20 ms.
            const double t = static_cast<double>(i) / static_cast<double>(length);
            const double envelope = t < 0.1 ? t / 0.1 : 1.0 - 0.7 * (t - 0.1) / 0.9;
            double x = 0.0;
            for (int v = 0; v < 3; ++v) {
                hz[v] += (target[v] - hz[v]) * (1.0 / (0.02 * kRate));
                phase[v] += hz[v] / kRate;
                phase[v] -= std::floor(phase[v]);
                x += std::sin(2.0 * Signal::kPi * phase[v]);
            }
            s.Put(peak * envelope * x);
        }
    }
}

inline void Silent(Signal& s, std::size_t samples, std::mt19937&) {
    s.Silence(samples);
}

// Samples the program's signal takes, counted as AddProgram lays it out.
inline std::size_t ProgramSamples(const ProgramImage& image) {
    double seconds =
        (kDefaultGapMs * 1.5 + kDefaultLeaderMs * 1.5) / 1000.0 + 2.0 * 6.0 / 2128.0 + 2.0 / 1359.0;
    for (const auto& block : {TapeHeaderBlock(image, 0), TapeDataBlock(image, 0)}) {
        for (const std::uint8_t b : block) {
            for (int bit = 0; bit < 8; ++bit) {
                seconds += 1.0 / (((b >> bit) & 1) != 0 ? kBitOneHz : kBitZeroHz);
            }
        }
    }
    return static_cast<std::size_t>(seconds * kRate) + 2205 + 16;  // 16: rounding of cycles
}

// The real programs (the CAS files in KASSETA_CORPUS_DIR, by name) one after another, each that
// still fits, over and over until none does; silence makes up the rest.
inline void CleanPrograms(Signal& s, std::size_t samples, std::mt19937&) {
    std::vector<std::filesystem::path> corpus;
    for (const auto& entry : std::filesystem::directory_iterator(KASSETA_CORPUS_DIR)) {
        corpus.push_back(entry.path());
    }
    std::sort(corpus.begin(), corpus.end());
    std::vector<std::unique_ptr<ProgramImage>> images;
    for (const auto& cas : corpus) {
        auto image = std::make_unique<ProgramImage>();
        if (ReadCasFile(*image, cas.string()) == LoadStatus::Loaded && FitsInTapeBlock(*image)) {
            images.push_back(std::move(image));
        }
    }
    for (bool added = true; added;) {
        added = false;
        for (const auto& image : images) {
            if (s.size() + ProgramSamples(*image) <= samples) {
                AddProgram(s, *image);
                added = true;
            }
        }
    }
    s.Resize(samples);
}

struct Kind {
    const char* name;
    Maker make;
    bool readable;  // holds programs that decode whole
};

// Every kind, the clean recording last.
inline const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = {
        {"sine_leader_2128", SteadySine<2128>, false},
        {"sine_sync_1359", SteadySine<1359>, false},
        {"sine_zero_1812", SteadySine<1812>, false},
        {"sine_one_2577", SteadySine<2577>, false},
        {"sine_low_300", SteadySine<300>, false},
        {"sine_high_6000", SteadySine<6000>, false},
        {"square_leader_2128", SteadySquare<2128>, false},
        {"square_zero_1812", SteadySquare<1812>, false},
        {"header_blocks_only", HeaderBlocksOnly, false},
        {"leader_random_bits", LeaderThenRandomBits, false},
        {"white_noise", WhiteNoise, false},
        {"noise_with_leaders", NoiseWithLeaders, false},
        {"music_chords", MusicLike, false},
        {"silence", Silent, false},
        {"clean_programs", CleanPrograms, true},
    };
    return kinds;
}

// The kind's samples for `seconds` of recording, from the seed.
inline Signal Make(const Kind& kind, double seconds, unsigned seed = 2128) {
    const auto samples = static_cast<std::size_t>(std::lround(seconds * kRate));
    Signal s(samples + kRate);
    std::mt19937 random(seed);
    kind.make(s, samples, random);
    s.Resize(samples);
    return s;
}

// The samples as a 16-bit mono WAV file at 44100 per second; false when it can't be written.
inline bool WriteWav(const std::vector<std::int16_t>& samples, const std::string& path) {
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> out(44);
    const auto put = [&out](std::size_t at, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    const auto id = [&out](std::size_t at, const char* text) {
        std::copy(text, text + 4, out.begin() + static_cast<std::ptrdiff_t>(at));
    };
    id(0, "RIFF");
    put(4, 36 + dataBytes, 4);
    id(8, "WAVE");
    id(12, "fmt ");
    put(16, 16, 4);
    put(20, 1, 2);  // PCM
    put(22, 1, 2);  // mono
    put(24, kRate, 4);
    put(28, kRate * 2, 4);
    put(32, 2, 2);
    put(34, 16, 2);
    id(36, "data");
    put(40, dataBytes, 4);
    out.reserve(44 + dataBytes);
    for (const std::int16_t x : samples) {
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(x) & 0xFF));
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(x) >> 8));
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
}

// Makes the kind's recording of `seconds` at `path`.
inline bool WriteRecording(const Kind& kind, double seconds, const std::string& path,
                           unsigned seed = 2128) {
    return WriteWav(Make(kind, seconds, seed).samples(), path);
}

// What decoding a recording gave and what its recovery did.
struct Decoding {
    bool opened = false;
    std::size_t programs = 0;
    std::size_t good = 0;  // of them, without a checksum error
    RecoveryWork work;
};

// The recording decoded as `kasseta rec.wav folder/` decodes it: every program, and when there
// was none, the retry of the whole recording and every program it gives. The retry opens the
// recording again without RecordingPrograms::Open, so the work it does adds to the count.
inline Decoding DecodeRecording(const std::string& path) {
    Console quiet;
    quiet.quiet = true;
    RecordingPrograms programs;
    Decoding out;
    out.opened =
        static_cast<bool>(programs.Open(SourceKind::WavFile, path, DecoderOptions{}, quiet));
    if (!out.opened) {
        return out;
    }
    for (RecordingStep step = programs.Next(); step.IsProgram(); step = programs.Next()) {
        ++out.programs;
        out.good += step.image->crcError ? 0 : 1;
    }
    out.work = programs.Work();
    programs.Close();
    return out;
}

}  // namespace kasseta::odd
