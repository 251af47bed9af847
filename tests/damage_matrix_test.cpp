// Damaged recordings of corpus programs: noise, speed, wow and flutter, filtering, clipping,
// inversion, DC, hum, other sample rates, dropouts, a low level, out-of-phase stereo and pairs
// of them, each put in by this test on the generator's signal. Whatever program any setting of
// the decoder (-p f,l with recovery off) reads whole, Kasseta reads whole with recovery on, and
// in the rows of damage a real computer shrugs off (dropouts, a quiet tape, channels out of
// phase) it reads every program.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "app/tape_report.h"
#include "damaged_tape.h"
#include "decode_signal.h"
#include "image/cas_file.h"

namespace kasseta::test {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 44100.0;

// Short corpus programs of one, two and five sectors.
const std::vector<std::string> kPrograms = {"EGERFOGO", "NYUSZI6", "BI2"};

// A recording as the damage sees it: samples in [-1, 1], one or two channels.
struct Recording {
    int rate = 44100;
    std::vector<double> left;
    std::vector<double> right;  // empty for a mono recording
};

using Damage = std::function<void(Recording&)>;

void ForEachChannel(Recording& r, const std::function<void(std::vector<double>&)>& f) {
    f(r.left);
    if (!r.right.empty()) {
        f(r.right);
    }
}

double Peak(const std::vector<double>& s) {
    double peak = 0.0;
    for (const double x : s) {
        peak = std::max(peak, std::abs(x));
    }
    return peak;
}

// White Gaussian noise at `snrDb` below the mean power of the tones (silence not counted), from a
// fixed seed.
Damage Noise(double snrDb, unsigned seed = 1) {
    return [=](Recording& r) {
        double power = 0.0;
        std::size_t count = 0;
        for (const double x : r.left) {
            if (x != 0.0) {
                power += x * x;
                ++count;
            }
        }
        const double sigma =
            std::sqrt(power / static_cast<double>(count)) * std::pow(10.0, -snrDb / 20.0);
        std::mt19937 random(seed);
        auto uniform = [&random] { return (static_cast<double>(random()) + 0.5) / 4294967296.0; };
        ForEachChannel(r, [&](std::vector<double>& s) {
            for (double& x : s) {
                x +=
                    sigma * std::sqrt(-2.0 * std::log(uniform())) * std::cos(2.0 * kPi * uniform());
            }
        });
    };
}

// Read at a varying position: output sample n takes the input at the position that `step`
// moved it to, Catmull-Rom interpolated. step(t) 1.1 plays 10 % fast.
void Resample(std::vector<double>& s, const std::function<double(double)>& step) {
    std::vector<double> out;
    out.reserve(s.size() * 5 / 4);
    auto at = [&s](std::ptrdiff_t i) {
        return i < 0 || i >= static_cast<std::ptrdiff_t>(s.size()) ? 0.0
                                                                   : s[static_cast<std::size_t>(i)];
    };
    for (double position = 0.0; position + 2.0 < static_cast<double>(s.size());) {
        const auto i = static_cast<std::ptrdiff_t>(position);
        const double t = position - static_cast<double>(i);
        const double p0 = at(i - 1);
        const double p1 = at(i);
        const double p2 = at(i + 1);
        const double p3 = at(i + 2);
        out.push_back(
            p1 + 0.5 * t *
                     (p2 - p0 +
                      t * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + t * (3.0 * (p1 - p2) + p3 - p0))));
        position += step(static_cast<double>(out.size()) / kRate);
    }
    s = std::move(out);
}

Damage Speed(double factor) {
    return [=](Recording& r) {
        ForEachChannel(
            r, [&](std::vector<double>& s) { Resample(s, [=](double) { return factor; }); });
    };
}

// 1.5 % wow at 0.8 Hz and 0.4 % flutter at 9 Hz.
Damage WowAndFlutter() {
    return [](Recording& r) {
        ForEachChannel(r, [](std::vector<double>& s) {
            Resample(s, [](double t) {
                return 1.0 + 0.015 * std::sin(2.0 * kPi * 0.8 * t) +
                       0.004 * std::sin(2.0 * kPi * 9.0 * t);
            });
        });
    };
}

// Two cascaded second-order sections (Q 0.707) of the usual audio cookbook, low- or high-pass.
Damage Biquads(double hz, bool high) {
    return [=](Recording& r) {
        const double w = 2.0 * kPi * hz / r.rate;
        const double alpha = std::sin(w) / (2.0 * std::sqrt(0.5));
        const double c = std::cos(w);
        const double a0 = 1.0 + alpha;
        const double b1 = (high ? -(1.0 + c) : 1.0 - c) / a0;
        const double b0 = (high ? (1.0 + c) / 2.0 : (1.0 - c) / 2.0) / a0;
        const double a1 = -2.0 * c / a0;
        const double a2 = (1.0 - alpha) / a0;
        ForEachChannel(r, [&](std::vector<double>& s) {
            for (int pass = 0; pass < 2; ++pass) {
                double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
                for (double& x : s) {
                    const double y = b0 * x + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
                    x2 = x1;
                    x1 = x;
                    y2 = y1;
                    y1 = y;
                    x = y;
                }
            }
        });
    };
}

Damage LowPass(double hz) {
    return Biquads(hz, false);
}
Damage HighPass(double hz) {
    return Biquads(hz, true);
}

// Overdriven: six times louder, cut at 90 % of full range.
Damage Clipping() {
    return [](Recording& r) {
        ForEachChannel(r, [](std::vector<double>& s) {
            for (double& x : s) {
                x = std::clamp(6.0 * x, -0.9, 0.9);
            }
        });
    };
}

Damage Inversion() {
    return [](Recording& r) {
        ForEachChannel(r, [](std::vector<double>& s) {
            for (double& x : s) {
                x = -x;
            }
        });
    };
}

Damage Dc(double offset) {
    return [=](Recording& r) {
        ForEachChannel(r, [=](std::vector<double>& s) {
            for (double& x : s) {
                x += offset;
            }
        });
    };
}

// Mains hum: 50 Hz at `level` of full range, with a third harmonic a quarter as strong.
Damage Hum(double level) {
    return [=](Recording& r) {
        ForEachChannel(r, [&](std::vector<double>& s) {
            for (std::size_t i = 0; i < s.size(); ++i) {
                const double t = static_cast<double>(i) / r.rate;
                s[i] += level *
                        (std::sin(2.0 * kPi * 50.0 * t) + 0.25 * std::sin(2.0 * kPi * 150.0 * t));
            }
        });
    };
}

// `ms` long at `level` of the signal, every `everyMs`, the first 0.7 s in.
Damage Dropouts(int ms, double level, int everyMs) {
    return [=](Recording& r) {
        ForEachChannel(r, [&](std::vector<double>& s) {
            const auto length = static_cast<std::size_t>(r.rate * ms / 1000);
            const auto every = static_cast<std::size_t>(r.rate * everyMs / 1000);
            for (std::size_t from = static_cast<std::size_t>(r.rate * 0.7); from < s.size();
                 from += every) {
                for (std::size_t i = from; i < std::min(from + length, s.size()); ++i) {
                    s[i] *= level;
                }
            }
        });
    };
}

// The whole recording scaled so that its peak lies at `dbfs`.
Damage PeakAt(double dbfs) {
    return [=](Recording& r) {
        const double scale = std::pow(10.0, dbfs / 20.0) / Peak(r.left);
        ForEachChannel(r, [=](std::vector<double>& s) {
            for (double& x : s) {
                x *= scale;
            }
        });
    };
}

// Stored at another sample rate, through libsoxr.
Damage RateOf(int rate) {
    return [=](Recording& r) {
        ForEachChannel(r, [&](std::vector<double>& s) {
            std::vector<double> out(
                s.size() * static_cast<std::size_t>(rate) / static_cast<std::size_t>(r.rate) + 16);
            std::size_t done = 0;
            const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
            const soxr_error_t error =
                soxr_oneshot(r.rate, rate, 1, s.data(), s.size(), nullptr, out.data(), out.size(),
                             &done, &io, nullptr, nullptr);
            ASSERT_EQ(error, nullptr) << error;
            out.resize(done);
            s = std::move(out);
        });
        r.rate = rate;
    };
}

// A stereo recording whose right channel is the left one inverted, a little weaker.
Damage OutOfPhase() {
    return [](Recording& r) {
        r.right = r.left;
        for (double& x : r.right) {
            x *= -0.9;
        }
    };
}

struct Row {
    const char* name;
    std::vector<Damage> damage;
    // Every program must come out whole, as from a real computer.
    bool everyProgram = false;
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << row.name;
}

const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {"clean", {}, true},
        {"noise 20 dB", {Noise(20)}},
        {"noise 12 dB", {Noise(12)}},
        {"noise 6 dB", {Noise(6)}},
        {"speed 0.90", {Speed(0.90)}},
        {"speed 1.10", {Speed(1.10)}},
        {"wow and flutter", {WowAndFlutter()}},
        {"low-pass 3 kHz", {LowPass(3000)}},
        {"low-pass 2 kHz", {LowPass(2000)}},
        {"high-pass 600 Hz", {HighPass(600)}},
        {"clipping", {Clipping()}},
        {"inversion", {Inversion()}},
        {"DC offset", {Dc(0.3)}},
        {"50 Hz hum", {Hum(0.3)}},
        {"22050 Hz", {RateOf(22050)}},
        {"48000 Hz", {RateOf(48000)}},
        {"5 ms dropouts", {Dropouts(5, 0.03, 450)}, true},
        {"10 ms dropouts", {Dropouts(10, 0.05, 700)}, true},
        {"-40 dB", {PeakAt(-40)}, true},
        {"out-of-phase stereo", {OutOfPhase()}, true},
        {"noise 20 dB, speed 0.92", {Noise(20), Speed(0.92)}},
        {"noise 20 dB, low-pass 3 kHz", {LowPass(3000), Noise(20)}},
        {"noise 20 dB, 50 Hz hum", {Noise(20), Hum(0.3)}},
        {"wow and flutter, low-pass 3 kHz", {WowAndFlutter(), LowPass(3000)}},
        {"high-pass 600 Hz, clipping", {HighPass(600), Clipping()}},
        {"DC offset, inversion", {Inversion(), Dc(0.3)}},
        {"speed 1.05, 22050 Hz", {Speed(1.05), RateOf(22050)}},
        {"noise 20 dB, 5 ms dropouts", {Noise(20), Dropouts(5, 0.03, 450)}},
        {"noise 12 dB, 5 ms dropouts", {Noise(12), Dropouts(5, 0.03, 450)}},
        {"-40 dB, speed 1.08", {Speed(1.08), PeakAt(-40)}, true},
        {"out-of-phase stereo, 50 Hz hum", {OutOfPhase(), Hum(0.3)}, true},
        {"out-of-phase stereo, noise 20 dB", {Noise(20), OutOfPhase()}},
        {"noise 12 dB, speed 1.10", {Noise(12), Speed(1.10)}},
        {"noise 12 dB, low-pass 2 kHz", {LowPass(2000), Noise(12)}},
        {"10 ms dropouts at 1 %", {Dropouts(10, 0.01, 300)}, true},
        {"5 ms dropouts, low-pass 2 kHz", {LowPass(2000), Dropouts(5, 0.03, 300)}, true},
        {"5 ms dropouts, speed 1.10", {Speed(1.10), Dropouts(5, 0.03, 300)}, true},
        {"-40 dB, noise 20 dB", {Noise(20), PeakAt(-40)}, true},
        {"-40 dB, 5 ms dropouts", {Dropouts(5, 0.03, 300), PeakAt(-40)}, true},
        {"out-of-phase stereo, -40 dB", {OutOfPhase(), PeakAt(-40)}, true},
        {"out-of-phase stereo, 5 ms dropouts", {Dropouts(5, 0.03, 300), OutOfPhase()}, true},
    };
    return rows;
}

struct CorpusProgram {
    std::string file;
    std::unique_ptr<ProgramImage> image;
    // The CAS file Kasseta writes for the program. A corpus file's header may hold bytes that
    // the tape does not carry, so this, not the corpus file itself, is what a decoding gives.
    Bytes cas;
};

const std::vector<CorpusProgram>& Programs() {
    static const std::vector<CorpusProgram> programs = [] {
        std::vector<CorpusProgram> out;
        for (const std::string& name : kPrograms) {
            const std::string path = std::string(KASSETA_CORPUS_DIR) + "/" + name + ".cas";
            CorpusProgram p{name, std::make_unique<ProgramImage>(), {}};
            TempDir dir;
            if (ReadCasFile(*p.image, path) != LoadStatus::Loaded ||
                !WriteCasFile(*p.image, dir / "program.cas")) {
                ADD_FAILURE() << path;
            }
            p.cas = ReadBytes(dir / "program.cas");
            out.push_back(std::move(p));
        }
        return out;
    }();
    return programs;
}

// The programs one after another as the generator writes them (1 s leaders), at -6 dBFS.
const std::vector<double>& CleanSignal() {
    static const std::vector<double> signal = [] {
        TempDir dir;
        TapeSignalOptions options;
        options.gapMs = 500;
        options.leaderMs = 1000;
        std::vector<ProgramImage> images;
        for (const CorpusProgram& p : Programs()) {
            images.push_back(*p.image);
        }
        EXPECT_TRUE(GenerateWav(dir / "clean.wav", images, options));
        SF_INFO info{};
        SNDFILE* file = sf_open((dir / "clean.wav").c_str(), SFM_READ, &info);
        EXPECT_NE(file, nullptr);
        std::vector<double> s(static_cast<std::size_t>(info.frames));
        if (file != nullptr) {
            EXPECT_EQ(sf_readf_double(file, s.data(), info.frames), info.frames);
            sf_close(file);
        }
        const double scale = 0.5 / Peak(s);
        for (double& x : s) {
            x *= scale;
        }
        return s;
    }();
    return signal;
}

// As a 16-bit WAV file at the recording's rate.
void WriteRecording(const Recording& r, const std::string& path) {
    const int channels = r.right.empty() ? 1 : 2;
    SF_INFO info{};
    info.samplerate = r.rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    std::vector<short> frames;
    for (std::size_t i = 0; i < r.left.size(); ++i) {
        for (int c = 0; c < channels; ++c) {
            const double x = c == 0 ? r.left[i] : r.right[i];
            frames.push_back(
                static_cast<short>(std::lround(std::clamp(x * 32768.0, -32768.0, 32767.0))));
        }
    }
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const auto count = static_cast<sf_count_t>(r.left.size());
    EXPECT_EQ(sf_writef_short(file, frames.data(), count), count);
    ASSERT_EQ(sf_close(file), 0);
}

std::string Names(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& n : names) {
        text += text.empty() ? n : ", " + n;
    }
    return text.empty() ? "none" : text;
}

class DamageMatrixTest : public ::testing::TestWithParam<Row> {
protected:
    // The corpus programs that some decoder setting, recovery off, reads whole; those that the
    // default one (-p 2,1,0) reads into `first`.
    std::set<std::string> ReadBySpecifiedDecoder(const std::string& path,
                                                 std::set<std::string>& first) {
        std::set<std::string> read;
        for (const int filter : {2, 1, 0}) {
            for (const unsigned level : {1U, 0U}) {
                for (const Decoded& d : DecodeWav(path, DecodeOptions(filter, level))) {
                    for (const CorpusProgram& p : Programs()) {
                        if (!d.crcError && d.name == NameOf(*p.image) &&
                            d.program == ProgramBytes(*p.image) &&
                            d.autostart == p.image->autostart) {
                            read.insert(p.file);
                            if (filter == 2 && level == 1) {
                                first.insert(p.file);
                            }
                        }
                    }
                }
            }
        }
        return read;
    }
    TempDir dir_;
};

TEST_P(DamageMatrixTest, KassetaReadsWhatAnyDecoderSettingReads) {
    const Row& row = GetParam();
    Recording recording;
    recording.left = CleanSignal();
    for (const Damage& damage : row.damage) {
        damage(recording);
    }
    const std::string wav = dir_ / "tape.wav";
    WriteRecording(recording, wav);
    std::set<std::string> first;
    const std::set<std::string> specified = ReadBySpecifiedDecoder(wav, first);

    const RunResult run = RunKassetaProgram(dir_.path(), {"tape.wav"});
    std::set<std::string> kasseta;
    for (const std::string& entry : FolderEntries(dir_.path())) {
        if (!entry.ends_with(".cas")) {
            continue;
        }
        const Bytes bytes = ReadBytes(dir_ / entry);
        const bool damaged = entry.ends_with("!.cas");
        bool known = false;
        for (const CorpusProgram& p : Programs()) {
            if (bytes == p.cas) {
                known = true;
                if (!damaged) {
                    kasseta.insert(p.file);
                }
            }
        }
        EXPECT_TRUE(damaged || known) << entry << " comes out good with bytes no program has\n"
                                      << run.out;
    }
    std::cout << "[ " << row.name << " ] -p 2,1,0: " << Names(first)
              << "; any -p setting: " << Names(specified) << "; Kasseta: " << Names(kasseta)
              << "\n";

    for (const std::string& p : specified) {
        EXPECT_TRUE(kasseta.contains(p)) << p << " is read by a decoder setting, not by Kasseta\n"
                                         << run.out;
    }
    // The tape report lists them in their order on the tape, those the recovery found too.
    const std::size_t report = run.out.find("Tape report:");
    std::size_t last = report;
    for (const CorpusProgram& p : Programs()) {
        if (kasseta.contains(p.file) && report != std::string::npos) {
            const std::size_t at = run.out.find(" " + p.file + " ", report);
            EXPECT_GT(at, last) << p.file << " out of order\n" << run.out;
            last = at;
        }
    }
    if (row.everyProgram) {
        EXPECT_EQ(kasseta.size(), Programs().size()) << run.out;
    }
    if (row.damage.empty()) {
        // The clean recording: every program by the first decoding, as it always was.
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_EQ(run.out.find("recovered"), std::string::npos) << run.out;
        EXPECT_EQ(specified.size(), Programs().size());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DamageMatrixTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != 0; ++c) {
                                 name +=
                                     std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace kasseta::test

// The damage table: short damage inside the data block of real programs (dropouts to silence,
// full-scale clicks, splices that cut or repeat a moment), at one place or three, on Kasseta's
// own signal and on hard-edged square waves, with and without noise. Every program that comes
// out good or repaired must have the right bytes; the table counts the 256-byte pieces kept and
// the programs read whole.
namespace kasseta::test {
namespace {

struct TableCase {
    DamageKind kind;
    double ms;
    int places;
    bool square;
    bool noisy;
    double snrDb = 20.0;  // the noise's level below the tones, when noisy
};

struct Tally {
    int programs = 0;
    int whole = 0;
    int repaired = 0;
    int falseGood = 0;
    int pieces = 0;
    int kept = 0;
    std::string failures;

    void Add(const Tally& t) {
        programs += t.programs;
        whole += t.whole;
        repaired += t.repaired;
        falseGood += t.falseGood;
        pieces += t.pieces;
        kept += t.kept;
        failures += t.failures;
    }
};

std::string CaseName(const TableCase& c) {
    char text[96];
    char noise[32] = "";
    if (c.noisy) {
        std::snprintf(noise, sizeof noise, ", noise %.0f dB", c.snrDb);
    }
    std::snprintf(text, sizeof text, "%s %.1f ms x%d%s%s", DamageName(c.kind), c.ms, c.places,
                  c.square ? ", square" : "", noise);
    return text;
}

const ProgramImage& TableProgram(const std::string& name) {
    static std::map<std::string, std::unique_ptr<ProgramImage>> programs;
    auto& image = programs[name];
    if (image == nullptr) {
        image = std::make_unique<ProgramImage>();
        EXPECT_EQ(ReadCasFile(*image, std::string(KASSETA_CORPUS_DIR) + "/" + name + ".cas"),
                  LoadStatus::Loaded);
    }
    return *image;
}

const DataBlockSignal& TableSignal(const std::string& name, bool square,
                                   const TapeSignalOptions& options = {}) {
    static std::map<std::tuple<std::string, bool, int>, DataBlockSignal> signals;
    DataBlockSignal& s = signals[{name, square, options.frequencyOffset}];
    if (s.samples.empty()) {
        TempDir dir;
        s = GeneratedSignal(TableProgram(name), options, dir.path(), 0.5, square);
        EXPECT_FALSE(s.bits.empty()) << name;
    }
    return s;
}

// What Kasseta made of a damaged recording of the program: the pieces whose bytes are right,
// whether it came out whole, and a program given as good or repaired with wrong bytes.
Tally Judge(const ProgramImage& original, const std::vector<RecoveredProgram>& decoded,
            const std::string& what) {
    Tally t;
    t.programs = 1;
    const std::size_t sectors = TapeDataSectorCount(original.length);
    t.pieces = static_cast<int>(sectors);
    for (const RecoveredProgram& p : decoded) {
        if (NameOf(*p.image) != NameOf(original)) {
            continue;
        }
        const bool right =
            p.image->length == original.length &&
            std::equal(original.bytes.begin(), original.bytes.begin() + original.length,
                       p.image->bytes.begin());
        if (!p.image->crcError) {
            if (!right) {
                ++t.falseGood;
                t.failures += what + ": given as good with wrong bytes\n";
            }
            t.whole += right ? 1 : 0;
            t.repaired += p.recovery.repaired.empty() ? 0 : 1;
        }
        if (p.image->length == original.length) {
            for (std::size_t s = 0; s < sectors; ++s) {
                const std::size_t from = s * 256;
                const std::size_t to = std::min<std::size_t>(from + 256, original.length);
                t.kept += std::equal(original.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                     original.bytes.begin() + static_cast<std::ptrdiff_t>(to),
                                     p.image->bytes.begin() + static_cast<std::ptrdiff_t>(from))
                              ? 1
                              : 0;
            }
        }
        break;
    }
    return t;
}

// The program's signal with the case's damage at random places of its data block (payload
// bits, from the seed), decoded by Kasseta in `dir`.
Tally RunCase(const TableCase& c, const std::string& program, unsigned seed,
              const std::string& dir) {
    const DataBlockSignal& clean = TableSignal(program, c.square);
    std::mt19937 random(seed);
    std::vector<std::size_t> at;
    const std::size_t firstPayloadBit = 8 * (kTapeBlockHeaderSize + kTapeSectorHeaderSize);
    for (int i = 0; i < c.places; ++i) {
        const std::size_t bit =
            firstPayloadBit + random() % (clean.bits.size() - 1 - firstPayloadBit);
        at.push_back(clean.bits[bit] + random() % 20);
    }
    std::sort(at.rbegin(), at.rend());
    std::vector<double> s = clean.samples;
    for (const std::size_t p : at) {
        PutDamage(s, c.kind, c.ms, p, random);
    }
    if (c.noisy) {
        AddNoise(s, c.snrDb, random);
    }
    const std::string wav = dir + "/tape.wav";
    WriteSignal(s, wav);
    return Judge(TableProgram(program), RecoverRecording(wav),
                 CaseName(c) + ", " + program + ", seed " + std::to_string(seed));
}

Tally RunCases(const TableCase& c, const std::vector<std::string>& programs, unsigned seeds) {
    TempDir dir;
    Tally total;
    for (const std::string& program : programs) {
        for (unsigned seed = 1; seed <= seeds; ++seed) {
            total.Add(
                RunCase(c, program, seed * 7919U + static_cast<unsigned>(c.ms * 10), dir.path()));
        }
    }
    return total;
}

std::string TallyText(const std::string& name, const Tally& t) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "%-36s programs %3d  whole %3d (%5.1f %%)  repaired %3d  pieces kept %5.1f %%  "
                  "false good %d\n",
                  name.c_str(), t.programs, t.whole, 100.0 * t.whole / std::max(t.programs, 1),
                  t.repaired, 100.0 * t.kept / std::max(t.pieces, 1), t.falseGood);
    return text;
}

const std::vector<std::string> kTablePrograms = {"GLOBUS2", "MATRIX", "AB5", "MEMORY"};

// A few rows of the table: one short damage in a data block costs at most the sector it
// touched, and mostly nothing; three cost at most their sectors.
TEST(DamageTable, ShortDamageCostsAtMostTheSectorsItTouches) {
    const std::vector<TableCase> one = {
        {DamageKind::Click, 1.0, 1, false, false}, {DamageKind::Cut, 1.0, 1, false, false},
        {DamageKind::Repeat, 1.0, 1, true, false}, {DamageKind::Dropout, 2.0, 1, false, true},
        {DamageKind::Click, 1.0, 1, true, true},   {DamageKind::Dropout, 10.0, 1, true, false},
    };
    const std::vector<std::string> programs = {"GLOBUS2", "MATRIX"};
    Tally single;
    for (const TableCase& c : one) {
        const Tally t = RunCases(c, programs, 2);
        std::cout << TallyText(CaseName(c), t);
        EXPECT_EQ(t.falseGood, 0) << t.failures;
        // Every piece but the damaged sector's.
        EXPECT_GE(t.kept, t.pieces - t.programs) << CaseName(c);
        single.Add(t);
    }
    // The short ones (all but the 10 ms dropout) are mended.
    EXPECT_GE(single.whole, single.programs - 4 - 1) << TallyText("one damage", single);
    const Tally three = RunCases({DamageKind::Click, 1.0, 3, false, false}, programs, 2);
    std::cout << TallyText("click 1.0 ms x3", three);
    EXPECT_EQ(three.falseGood, 0) << three.failures;
    EXPECT_GE(three.kept, three.pieces - 3 * three.programs);
}

// A 5 ms dropout under heavy noise, which hides its edges, costs the sector it falls in and
// little more, as on a clean signal: at 6 dB below the tones at most one and a half sectors a
// program, at 12 dB at most one.
TEST(DamageTable, DropoutUnderHeavyNoiseCostsTheSectorItHits) {
    const struct {
        double snrDb;
        double lostPerProgram;
    } rows[] = {{6.0, 1.5}, {12.0, 1.0}};
    for (const auto& row : rows) {
        const TableCase c{DamageKind::Dropout, 5.0, 1, false, true, row.snrDb};
        const Tally t = RunCases(c, kTablePrograms, 2);
        std::cout << TallyText(CaseName(c), t) << "  pieces kept " << t.kept << " of " << t.pieces
                  << "\n";
        EXPECT_EQ(t.falseGood, 0) << t.failures;
        EXPECT_GE(t.kept, t.pieces - static_cast<int>(row.lostPerProgram * t.programs))
            << CaseName(c);
    }
}

// Two damages a tenth of a second apart inside one sector of a program: two clicks, or a click
// and a splice (a moment cut out or played twice) before or behind it, at a place from the
// seed: the sector is mended from both stretches together, and never with wrong bytes.
struct TwoInOneSector {
    const char* program;
    DamageKind first;
    DamageKind second;
    unsigned seed;
    bool square = false;
    bool noisy = false;
};

// `sector`: the damaged one; `repaired`: the sectors the recovery says it mended.
Tally RunTwoInOneSector(const TwoInOneSector& c, const std::string& dir, int& sector,
                        std::vector<std::uint16_t>& repaired) {
    const DataBlockSignal& clean = TableSignal(c.program, c.square);
    const std::size_t sectors = TapeDataSectorCount(TableProgram(c.program).length);
    std::mt19937 random(c.seed);
    // A whole sector (not the last, which may be short), the first damage in its payload far
    // enough from its end that the second one, 0.1 s later, stays in the payload too.
    sector = static_cast<int>(1 + random() % std::max<std::size_t>(sectors - 1, 1));
    const std::size_t payloadBit = 8 * (kTapeBlockHeaderSize + kTapeSectorHeaderSize) +
                                   static_cast<std::size_t>(sector - 1) * 8 * kSectorStride;
    const std::size_t lastBit = payloadBit + 8 * 256;
    const std::size_t tenth = 4410;
    std::size_t bit = payloadBit + random() % (8 * 256);
    while (clean.bits[bit] + tenth + 60 >= clean.bits[lastBit]) {
        bit = payloadBit + random() % (8 * 256);
    }
    const std::size_t at = clean.bits[bit] + random() % 20;
    std::vector<double> s = clean.samples;
    PutDamage(s, c.second, 1.0, at + tenth, random);
    PutDamage(s, c.first, 1.0, at, random);
    if (c.noisy) {
        AddNoise(s, 20.0, random);
    }
    const std::string wav = dir + "/tape.wav";
    WriteSignal(s, wav);
    const std::vector<RecoveredProgram> decoded = RecoverRecording(wav);
    repaired.clear();
    for (const RecoveredProgram& p : decoded) {
        if (NameOf(*p.image) == NameOf(TableProgram(c.program))) {
            repaired = p.recovery.repaired;
        }
    }
    return Judge(TableProgram(c.program), decoded,
                 std::string(DamageName(c.first)) + " and " + DamageName(c.second) + ", " +
                     c.program + ", seed " + std::to_string(c.seed));
}

// Twelve such cases on four programs: at least ten come back whole, each with its damaged
// sector named as repaired, and the others keep every other sector.
TEST(DamageTable, TwoDamagesInOneSectorAreMended) {
    using K = DamageKind;
    const std::vector<TwoInOneSector> cases = {
        {"GLOBUS2", K::Click, K::Click, 1},  {"MATRIX", K::Click, K::Click, 2},
        {"AB5", K::Click, K::Click, 3},      {"MEMORY", K::Click, K::Click, 4},
        {"GLOBUS2", K::Click, K::Cut, 5},    {"MATRIX", K::Click, K::Cut, 6},
        {"AB5", K::Cut, K::Click, 7},        {"MEMORY", K::Click, K::Repeat, 8},
        {"GLOBUS2", K::Repeat, K::Click, 9}, {"MATRIX", K::Click, K::Repeat, 10},
        {"AB5", K::Click, K::Click, 11},     {"MEMORY", K::Cut, K::Click, 12},
    };
    TempDir dir;
    Tally clicks;
    Tally splices;
    for (const TwoInOneSector& c : cases) {
        int sector = 0;
        std::vector<std::uint16_t> repaired;
        const Tally t = RunTwoInOneSector(c, dir.path(), sector, repaired);
        if (t.whole == 1) {
            EXPECT_EQ(repaired, std::vector<std::uint16_t>{static_cast<std::uint16_t>(sector)})
                << c.program << ", seed " << c.seed;
        }
        std::cout << DamageName(c.first) << " and " << DamageName(c.second) << ", " << c.program
                  << " sector " << sector << ", seed " << c.seed << ": "
                  << (t.whole == 1 && t.repaired == 1 ? "mended" : "not mended") << "\n";
        EXPECT_EQ(t.falseGood, 0) << t.failures;
        // The rest of the program is read whatever becomes of the damaged sector.
        EXPECT_GE(t.kept, t.pieces - 1) << c.program << ", seed " << c.seed;
        (c.first == K::Click && c.second == K::Click ? clicks : splices).Add(t);
    }
    std::cout << TallyText("two clicks in one sector", clicks)
              << TallyText("a click and a splice in one sector", splices);
    Tally all = clicks;
    all.Add(splices);
    EXPECT_GE(all.whole, 10) << TallyText("all", all);
    EXPECT_EQ(all.repaired, all.whole) << TallyText("all", all);
}

// Two damages in one sector over the table's programs, on both kinds of signal, with and
// without noise: run with --gtest_also_run_disabled_tests; KASSETA_TABLE_SEEDS (5) per row.
TEST(DamageTable, DISABLED_TwoInOneSectorSweep) {
    using K = DamageKind;
    const char* seedsText = std::getenv("KASSETA_TABLE_SEEDS");
    const unsigned seeds = seedsText != nullptr ? static_cast<unsigned>(std::atoi(seedsText)) : 5;
    const std::vector<std::pair<K, K>> kinds = {{K::Click, K::Click},
                                                {K::Click, K::Cut},
                                                {K::Cut, K::Click},
                                                {K::Click, K::Repeat},
                                                {K::Repeat, K::Click}};
    TempDir dir;
    for (const bool square : {false, true}) {
        for (const bool noisy : {false, true}) {
            for (const auto& [first, second] : kinds) {
                Tally row;
                for (const std::string& program : kTablePrograms) {
                    for (unsigned seed = 1; seed <= seeds; ++seed) {
                        int sector = 0;
                        std::vector<std::uint16_t> repaired;
                        row.Add(RunTwoInOneSector(
                            {program.c_str(), first, second, 100 + seed, square, noisy}, dir.path(),
                            sector, repaired));
                    }
                }
                std::cout << TallyText(std::string(DamageName(first)) + " and " +
                                           DamageName(second) + (square ? ", square" : "") +
                                           (noisy ? ", noise 20 dB" : ""),
                                       row)
                          << std::flush;
                EXPECT_EQ(row.falseGood, 0) << row.failures;
            }
        }
    }
}

// Two copies of a program on one tape, each with a dropout too long to mend in another sector:
// together they give the whole program.
TEST(DamageTable, TwoCopiesDamagedInDifferentSectorsGiveTheWholeProgram) {
    const std::string program = "MATRIX";
    const DataBlockSignal& clean = TableSignal(program, false);
    const std::size_t sectorBits = 8 * kSectorStride;
    std::vector<double> tape;
    for (const std::size_t sector : {2U, 7U}) {
        std::vector<double> copy = clean.samples;
        std::mt19937 random(sector);
        const std::size_t bit = 8 * (kTapeBlockHeaderSize + kTapeSectorHeaderSize) +
                                (sector - 1) * sectorBits + 100 * 8;
        PutDamage(copy, DamageKind::Dropout, 10.0, clean.bits[bit], random);
        tape.insert(tape.end(), copy.begin(), copy.end());
    }
    TempDir dir;
    WriteSignal(tape, dir / "tape.wav");
    const RunResult r = RunKassetaProgram(dir.path(), {"tape.wav"});
    Bytes cas;
    ASSERT_TRUE(WriteCasFile(TableProgram(program), dir / "expected.cas"));
    EXPECT_EQ(ReadBytes(dir / "MATRIX.cas"), ReadBytes(dir / "expected.cas")) << r.out;
    EXPECT_EQ(ReadBytes(dir / "MATRIX!.cas").size(), ReadBytes(dir / "expected.cas").size())
        << r.out;
    EXPECT_NE(r.out.find("recovered from 2 copies"), std::string::npos) << r.out;
}

// A dropout over the end of sector 2 and the start of sector 3: sector 2 keeps its bytes as
// read (its payload was untouched, only its checksum lost), sector 3, never found, is zeros,
// every other sector is read, and the report names both by place and time.
TEST(DamageTable, DamagedFileKeepsWhatWasReadAndZerosForWhatWasNot) {
    const std::string program = "MATRIX";
    const ProgramImage& image = TableProgram(program);
    const DataBlockSignal& clean = TableSignal(program, false);
    std::vector<double> tape = clean.samples;
    std::mt19937 random(1);
    const std::size_t third = 8 * (kTapeBlockHeaderSize + 2 * kSectorStride);
    PutDamage(tape, DamageKind::Dropout, 10.0, clean.bits[third] - 4 * 44, random);
    TempDir dir;
    WriteSignal(tape, dir / "tape.wav");
    const RunResult r = RunKassetaProgram(dir.path(), {"tape.wav"});
    auto saved = std::make_unique<ProgramImage>();
    ASSERT_EQ(ReadCasFile(*saved, dir / "MATRIX!.cas"), LoadStatus::Loaded) << r.out;
    ASSERT_EQ(saved->length, image.length);
    for (std::size_t s = 1; s <= TapeDataSectorCount(image.length); ++s) {
        const auto from = static_cast<std::ptrdiff_t>((s - 1) * 256);
        const auto to = static_cast<std::ptrdiff_t>(std::min<std::size_t>(s * 256, image.length));
        if (s == 3) {
            EXPECT_TRUE(std::all_of(saved->bytes.begin() + from, saved->bytes.begin() + to,
                                    [](std::uint8_t b) { return b == 0; }));
        } else {
            EXPECT_TRUE(std::equal(image.bytes.begin() + from, image.bytes.begin() + to,
                                   saved->bytes.begin() + from))
                << "sector " << s;
        }
    }
    const std::vector<std::string> states = States(r.out);
    ASSERT_EQ(states.size(), 1U) << r.out;
    EXPECT_EQ(states[0], "checksum error in sector 2; sector 3 not read; the others recovered")
        << r.out;
    // The times are those of the sectors' starts.
    EXPECT_NE(r.out.find("sector 2 at " + PositionText(clean.bits[third - 8 * kSectorStride])),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("sector 3 not read at "), std::string::npos) << r.out;
}

// Twenty pairs of copies, each copy with a 10 ms dropout (too long to mend) in a sector of its
// own, at random: run with --gtest_also_run_disabled_tests.
TEST(DamageTable, DISABLED_CopiesSweep) {
    int whole = 0;
    int cases = 0;
    for (const std::string program : {"MATRIX", "AB5"}) {
        const DataBlockSignal& clean = TableSignal(program, false);
        const std::size_t sectors = TapeDataSectorCount(TableProgram(program).length);
        for (unsigned seed = 1; seed <= 10; ++seed) {
            std::mt19937 random(seed);
            const std::size_t first = 1 + random() % sectors;
            std::size_t second = 1 + random() % sectors;
            while (second == first) {
                second = 1 + random() % sectors;
            }
            std::vector<double> tape;
            for (const std::size_t sector : {first, second}) {
                std::vector<double> copy = clean.samples;
                const std::size_t payload =
                    sector < sectors ? 256 : TableProgram(program).length % 256;
                const std::size_t bit = 8 * (kTapeBlockHeaderSize + kTapeSectorHeaderSize) +
                                        (sector - 1) * 8 * kSectorStride +
                                        random() % (8 * std::max<std::size_t>(payload, 1));
                PutDamage(copy, DamageKind::Dropout, 10.0, clean.bits[bit], random);
                tape.insert(tape.end(), copy.begin(), copy.end());
            }
            TempDir dir;
            WriteSignal(tape, dir / "tape.wav");
            const RunResult r = RunKassetaProgram(dir.path(), {"tape.wav"});
            ASSERT_TRUE(WriteCasFile(TableProgram(program), dir / "expected.cas"));
            const Bytes expected = ReadBytes(dir / "expected.cas");
            bool read = false;
            for (const std::string& entry : FolderEntries(dir.path())) {
                if (entry.ends_with(".cas") && entry != "expected.cas" &&
                    !entry.ends_with("!.cas")) {
                    EXPECT_EQ(ReadBytes(dir / entry), expected) << entry << " is wrong\n" << r.out;
                    read = read || ReadBytes(dir / entry) == expected;
                }
            }
            whole += read ? 1 : 0;
            ++cases;
        }
    }
    std::cout << "two copies, each damaged in another sector: whole in " << whole << " of " << cases
              << "\n";
}

enum class HeaderDamage { Dropout, Crease, Sync };

// A program whose header block is destroyed (a long dropout over it, a crease's noise over it, a
// dropout over its sync cycle) comes back whole from its data block: never as good, without a
// name, with the length its sectors give; with a click in its data block too, by the structure
// reader. A program given as good must have the right bytes.
TEST(DamageTable, ProgramWithoutItsHeaderBlockComesBackFromItsDataBlock) {
    struct Case {
        HeaderDamage damage;
        const char* program;
        bool click = false;  // a 1 ms click in the data block's first sector too
    };
    const std::vector<Case> cases = {
        {HeaderDamage::Dropout, "EGERFOGO"},    {HeaderDamage::Dropout, "NYUSZI6"},
        {HeaderDamage::Dropout, "BI2"},         {HeaderDamage::Crease, "EUROPA_2"},
        {HeaderDamage::Crease, "PIPEMANI"},     {HeaderDamage::Crease, "SPRITE"},
        {HeaderDamage::Sync, "PICTURES"},       {HeaderDamage::Sync, "RELATIV"},
        {HeaderDamage::Sync, "VIDEOTON"},       {HeaderDamage::Dropout, "GLOBUS2", true},
        {HeaderDamage::Crease, "MATRIX", true}, {HeaderDamage::Sync, "AB5", true},
    };
    TempDir dir;
    int whole = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const ProgramImage& original = TableProgram(c.program);
        const DataBlockSignal& clean = TableSignal(c.program, false);
        std::vector<double> s = clean.samples;
        const std::vector<std::size_t> header =
            DataBlockBits(s, 2128.0, 8 * TapeHeaderBlock(original, 0).size(), 1);
        ASSERT_FALSE(header.empty());
        std::mt19937 random(static_cast<unsigned>(header.front()));
        const std::size_t from = header.front();
        const std::size_t to = header.back();
        switch (c.damage) {
            case HeaderDamage::Dropout:
                PutDamage(s, DamageKind::Dropout, static_cast<double>(to - from + 4410) / 44.1,
                          from - 4410, random);
                break;
            case HeaderDamage::Crease: {
                std::normal_distribution<double> gauss(0.0, 0.3);
                for (std::size_t i = from; i < to; ++i) {
                    s[i] = gauss(random);
                }
                break;
            }
            case HeaderDamage::Sync:
                PutDamage(s, DamageKind::Dropout, 1.5, from - 50, random);
                break;
        }
        if (c.click) {
            PutDamage(s, DamageKind::Click, 1.0, clean.bits[8 * 100], random);
        }
        WriteSignal(s, dir / "tape.wav");
        const std::vector<RecoveredProgram> decoded = RecoverRecording(dir / "tape.wav");
        bool back = false;
        bool good = false;
        for (const RecoveredProgram& p : decoded) {
            const ProgramImage& image = *p.image;
            const bool right =
                image.length == original.length &&
                std::equal(original.bytes.begin(), original.bytes.begin() + original.length,
                           image.bytes.begin());
            if (!image.crcError) {
                EXPECT_TRUE(right && NameOf(image) == NameOf(original))
                    << NameOf(image) << " given as good with wrong bytes";
            } else if (right) {
                EXPECT_EQ(NameOf(image), "");
                EXPECT_EQ(image.fileType, 1);
                EXPECT_TRUE(image.autostart);
            }
            back = back || right;
            good = good || (right && !image.crcError && NameOf(image) == NameOf(original));
        }
        whole += back ? 1 : 0;
        std::cout << c.program << ": "
                  << (good ? "whole, its header block recovered"
                           : (back ? "whole from its data block" : "not whole"))
                  << "\n";
    }
    EXPECT_GE(whole, static_cast<int>(cases.size()) - 1);
}

// Tapes played far from their speed and signals Kasseta writes with raised tones (-g) read
// back without options, the speed column showing the speed.
TEST(DamageTable, FastAndSlowTapesReadBack) {
    struct Case {
        std::uint16_t offset;
        std::uint16_t gapMs;
        std::uint16_t leaderMs;
        double speed;  // played this many times as fast
        const char* column;
    };
    const std::vector<Case> cases = {
        {40, 200, 600, 1.0, "140.0%"},
        {100, kDefaultGapMs, kDefaultLeaderMs, 1.0, "200.0%"},
        {150, kDefaultGapMs, kDefaultLeaderMs, 1.0, "250.0%"},
        {0, kDefaultGapMs, kDefaultLeaderMs, 0.6, "60.0%"},
        {0, kDefaultGapMs, kDefaultLeaderMs, 2.5, "250.0%"},
    };
    const ProgramImage& image = TableProgram("GLOBUS2");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " %, speed " + std::to_string(c.speed));
        TempDir dir;
        TapeSignalOptions options;
        options.frequencyOffset = c.offset;
        options.gapMs = c.gapMs;
        options.leaderMs = c.leaderMs;
        DataBlockSignal s = GeneratedSignal(image, options, dir.path(), 0.5, false);
        if (c.speed != 1.0) {
            Recording r;
            r.rate = static_cast<int>(std::lround(44100 * c.speed));
            r.left = s.samples;
            RateOf(44100)(r);
            s.samples = r.left;
        }
        WriteSignal(s.samples, dir / "tape.wav");
        const RunResult r = RunKassetaProgram(dir.path(), {"tape.wav"});
        ASSERT_TRUE(WriteCasFile(image, dir / "expected.cas"));
        EXPECT_EQ(ReadBytes(dir / "GLOBUS2.cas"), ReadBytes(dir / "expected.cas")) << r.out;
        EXPECT_NE(r.out.find(std::string(" ") + c.column + " "), std::string::npos) << r.out;
        EXPECT_EQ(r.exitCode, 0) << r.out;
    }
}

// A program at a speed: its signal with the tones raised `offset` per cent (-g), played `speed`
// times as fast, and half a second of silence behind it.
struct SpeedPart {
    const char* program;
    std::uint16_t offset;
    double speed;
    const char* column;  // the report's speed column for it
};

std::vector<double> SpeedSignal(const SpeedPart& part) {
    TempDir dir;
    TapeSignalOptions options;
    options.frequencyOffset = part.offset;
    std::vector<double> s =
        GeneratedSignal(TableProgram(part.program), options, dir.path(), 0.5, false).samples;
    if (part.speed != 1.0) {
        Recording r;
        r.rate = static_cast<int>(std::lround(44100 * part.speed));
        r.left = std::move(s);
        RateOf(44100)(r);
        s = std::move(r.left);
    }
    s.resize(s.size() + 22050, 0.0);
    return s;
}

// The run over a tape of the parts: every part's program read right with its own speed in its
// row, and no file saved as good with other bytes than its program's.
void ExpectPartsRead(const TempDir& dir, const std::vector<SpeedPart>& parts) {
    const RunResult r = RunKassetaProgram(dir.path(), {"tape.wav"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::set<std::string> names;
    for (const SpeedPart& part : parts) {
        SCOPED_TRACE(std::string(part.program) + " at " + part.column);
        ASSERT_TRUE(WriteCasFile(TableProgram(part.program), dir / "expected.cas"));
        EXPECT_EQ(ReadBytes(dir / (std::string(part.program) + ".cas")),
                  ReadBytes(dir / "expected.cas"))
            << r.out;
        const std::size_t row = r.out.find(std::string(part.program) + ".cas ");
        ASSERT_NE(row, std::string::npos) << r.out;
        const std::string line = r.out.substr(row, r.out.find('\n', row) - row);
        EXPECT_NE(line.find(std::string(" ") + part.column + " "), std::string::npos) << line;
        names.insert(std::string(part.program) + ".cas");
    }
    for (const std::string& entry : FolderEntries(dir.path())) {
        if (entry.ends_with(".cas") && entry != "expected.cas") {
            EXPECT_TRUE(names.contains(entry)) << entry << " saved\n" << r.out;
        }
    }
}

// Programs of different speeds one after another on one tape, in several orders: each is read
// at its own speed, whatever the speed of those around it.
TEST(DamageTable, MixedSpeedTapesReadEveryProgram) {
    const SpeedPart slow{"EGERFOGO", 0, 0.8, "80.0%"};
    const SpeedPart normal{"NYUSZI6", 0, 1.0, "100.0%"};
    const SpeedPart raised{"BI2", 40, 1.0, "140.0%"};
    const SpeedPart fast{"GLOBUS2", 0, 2.0, "200.0%"};
    const SpeedPart fastTones{"GLOBUS2", 100, 1.0, "200.0%"};
    const std::vector<std::vector<SpeedPart>> tapes = {
        {normal, fast, slow, raised},
        {fast, raised, normal, slow},
        {slow, normal, fast, raised},
        {raised, slow, fastTones, normal},
        {normal, fast},
        {fastTones, normal},
    };
    for (const std::vector<SpeedPart>& parts : tapes) {
        std::string order;
        for (const SpeedPart& part : parts) {
            order += std::string(" ") + part.column;
        }
        SCOPED_TRACE("speeds" + order);
        TempDir dir;
        std::vector<double> tape;
        for (const SpeedPart& part : parts) {
            const std::vector<double> s = SpeedSignal(part);
            tape.insert(tape.end(), s.begin(), s.end());
        }
        WriteSignal(tape, dir / "tape.wav");
        ExpectPartsRead(dir, parts);
    }
}

// A fast program and slow ones after ten minutes of normal ones (long corpus programs), and a
// normal one behind them: all read, also far past the first six minutes, and also the slow
// program that the first six minutes of the stretch at other speeds cut off.
TEST(DamageTable, ProgramsAtOtherSpeedsAfterTenMinutesReadBack) {
    const std::vector<SpeedPart> parts = {
        {"ANTIRIAD", 0, 1.0, "100.0%"}, {"KALANDFI", 0, 1.0, "100.0%"},
        {"TVBALLV2", 0, 1.0, "100.0%"}, {"TOLI", 0, 1.0, "100.0%"},
        {"MARIO", 0, 1.0, "100.0%"},    {"GLOBUS2", 0, 2.0, "200.0%"},
        {"BI2", 0, 0.6, "60.0%"},       {"PIKTOR", 0, 0.6, "60.0%"},
        {"CWORLD", 0, 0.6, "60.0%"},    {"NYUSZI6", 0, 1.0, "100.0%"},
    };
    TempDir dir;
    std::vector<std::int16_t> tape;
    for (const SpeedPart& part : parts) {
        for (const double x : SpeedSignal(part)) {
            tape.push_back(static_cast<std::int16_t>(std::lround(x * 32767.0)));
        }
    }
    ASSERT_GT(tape.size(), 600U * 44100U);
    WriteBytes(dir / "tape.wav", Mono16Wav(tape));
    ExpectPartsRead(dir, parts);
}

// The whole table (tens of minutes): run with --gtest_also_run_disabled_tests; the environment
// may set KASSETA_TABLE_SEEDS (3) and KASSETA_TABLE_ROWS.
TEST(DamageTable, DISABLED_Sweep) {
    std::vector<TableCase> cases;
    for (const bool square : {false, true}) {
        for (const bool noisy : {false, true}) {
            for (const int places : {1, 3}) {
                for (const double ms : {1.0, 2.0, 5.0, 10.0}) {
                    cases.push_back({DamageKind::Dropout, ms, places, square, noisy});
                }
                for (const double ms : {0.5, 1.0, 2.0, 4.0}) {
                    cases.push_back({DamageKind::Click, ms, places, square, noisy});
                }
                for (const double ms : {0.5, 1.0, 2.0}) {
                    cases.push_back({DamageKind::Cut, ms, places, square, noisy});
                    cases.push_back({DamageKind::Repeat, ms, places, square, noisy});
                }
            }
        }
    }
    const char* seedsText = std::getenv("KASSETA_TABLE_SEEDS");
    const unsigned seeds = seedsText != nullptr ? static_cast<unsigned>(std::atoi(seedsText)) : 3;
    Tally one;
    Tally three;
    // KASSETA_TABLE_ROWS: only the rows whose names hold this text.
    const char* rows = std::getenv("KASSETA_TABLE_ROWS");
    for (const TableCase& c : cases) {
        if (rows != nullptr && CaseName(c).find(rows) == std::string::npos) {
            continue;
        }
        const Tally t = RunCases(c, kTablePrograms, seeds);
        std::cout << TallyText(CaseName(c), t) << std::flush;
        (c.places == 1 ? one : three).Add(t);
        EXPECT_EQ(t.falseGood, 0) << t.failures;
    }
    std::cout << TallyText("all, one damage", one) << TallyText("all, three damages", three);
}

}  // namespace
}  // namespace kasseta::test
