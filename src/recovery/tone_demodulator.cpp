// Leader search by the spectrum, then cycle by cycle: leader, sync and bits told apart by their
// correlation with one period of each tone; the bytes go to the tape decoder's byte level.
#include "recovery/tone_demodulator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <memory>
#include <optional>

#include "core/sample_rate.h"
#include "platform/stop_signals.h"
#include "tape/tape_tones.h"

namespace kasseta {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// The leader search looks at windows of this many samples, this far apart.
constexpr std::size_t kWindow = 1024;
constexpr std::size_t kWindowStep = 512;
// Tapes from 15 % slow to 20 % fast.
constexpr double kLowestLeaderHz = kLeaderHz * 0.85;
constexpr double kHighestLeaderHz = kLeaderHz * 1.2;
constexpr double kLeaderGridHz = 16.0;
// The share of a window's power in one frequency that makes it a leader tone.
constexpr double kLeaderShare = 0.5;
// Correlations that make a cycle a leader cycle, the sync cycle, and below which a bit is no
// signal at all; bits without signal in a row that lose it.
constexpr double kLeaderCycle = 0.5;
constexpr double kSyncCycle = 0.6;
constexpr double kNoSignal = 0.3;
constexpr int kFadedBits = 24;

// The samples demodulated, and the work done on them.
struct Stretch {
    const std::vector<std::int16_t>& x;
    std::uint64_t sineFits = 0;
    std::uint64_t windows = 0;
    std::size_t size() const { return x.size(); }
};

// The fits and windows of a stretch counted into the recovery's work whichever way its search
// ends.
struct WorkCount {
    const Stretch& x;
    RecoveryWork* work;
    ~WorkCount() {
        if (work != nullptr) {
            work->sineFits += x.sineFits;
            work->leaderWindows += x.windows;
        }
    }
};

// One sine period of p samples that starts rising at position t, laid over the samples from
// t on: the sum of their products with it, and the samples' energy. Empty where the period
// runs outside the samples.
struct SineFit {
    bool inside = false;
    double product = 0.0;
    double energy = 0.0;
};

SineFit FitSine(Stretch& stretch, double t, double p) {
    ++stretch.sineFits;
    const std::vector<std::int16_t>& x = stretch.x;
    const auto begin = static_cast<std::ptrdiff_t>(std::ceil(t));
    const auto end = static_cast<std::ptrdiff_t>(std::ceil(t + p));
    SineFit fit;
    if (begin < 0 || end > static_cast<std::ptrdiff_t>(x.size()) || end <= begin) {
        return fit;
    }
    fit.inside = true;
    // The sine from one sample to the next by turning a unit vector through one sample's angle:
    // four sines and cosines a period in place of one a sample, the same values to within a
    // few units of the last place over the period's few dozen samples.
    const double first = kTwoPi * (static_cast<double>(begin) - t) / p;
    const double turnSine = std::sin(kTwoPi / p);
    const double turnCosine = std::cos(kTwoPi / p);
    double sine = std::sin(first);
    double cosine = std::cos(first);
    for (std::ptrdiff_t n = begin; n < end; ++n) {
        const double v = x[static_cast<std::size_t>(n)];
        fit.product += v * sine;
        fit.energy += v * v;
        const double turned = sine * turnCosine + cosine * turnSine;
        cosine = cosine * turnCosine - sine * turnSine;
        sine = turned;
    }
    return fit;
}

// The correlation coefficient of the samples with `sign` times the sine period of the fit: 1
// for the cycle itself, whatever its level.
double CorrelationOf(const SineFit& fit, double p, double sign) {
    if (!fit.inside || fit.energy <= 0.0) {
        return 0.0;
    }
    return sign * fit.product / std::sqrt(fit.energy * p / 2.0);
}

double Correlate(Stretch& x, double t, double p, double sign) {
    return CorrelationOf(FitSine(x, t, p), p, sign);
}

// The sum of the samples from position t on times `sign` times one sine period of p samples.
double Project(Stretch& x, double t, double p, double sign) {
    return sign * FitSine(x, t, p).product;
}

// Moves t to the peak of the correlation near it (by a parabola through three points, at most
// half a sample), and returns the correlation there. `at`, the correlation at t, is passed in
// where it is known already.
double Align(Stretch& x, double& t, double p, double sign,
             std::optional<double> at = std::nullopt) {
    const double before = Correlate(x, t - 0.5, p, sign);
    const double middle = at ? *at : Correlate(x, t, p, sign);
    const double after = Correlate(x, t + 0.5, p, sign);
    const double bend = before - 2.0 * middle + after;
    if (bend < 0.0) {
        t += std::clamp(0.25 * (before - after) / bend, -0.5, 0.5);
    }
    return std::max({before, middle, after});
}

// The Goertzel sum of n samples from `from` at frequency f.
std::complex<double> Goertzel(const std::vector<std::int16_t>& x, std::size_t from, std::size_t n,
                              double f) {
    const double w = kTwoPi * f / kSampleRate;
    const double k = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (std::size_t i = from; i < from + n; ++i) {
        const double s = x[i] + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return {s1 - s2 * std::cos(w), s2 * std::sin(w)};
}

// The frequencies the leader search tries, from the slowest tape to the fastest, with the
// constants of their Goertzel sums.
struct LeaderGrid {
    static constexpr std::size_t kMost = 48;
    std::array<double, kMost> hz{};
    std::array<double, kMost> k{};  // 2 cos w
    std::array<double, kMost> cosine{};
    std::array<double, kMost> sine{};
    std::size_t n = 0;
};

const LeaderGrid& TheLeaderGrid() {
    static const LeaderGrid grid = [] {
        LeaderGrid g;
        for (double f = kLowestLeaderHz; f <= kHighestLeaderHz && g.n < LeaderGrid::kMost;
             f += kLeaderGridHz) {
            const double w = kTwoPi * f / kSampleRate;
            g.hz[g.n] = f;
            g.k[g.n] = 2.0 * std::cos(w);
            g.cosine[g.n] = std::cos(w);
            g.sine[g.n] = std::sin(w);
            ++g.n;
        }
        return g;
    }();
    return grid;
}

// The next window from `from` on that holds a leader tone, and its frequency; false when the
// samples end first, or the run is stopped.
bool FindLeader(Stretch& stretch, std::size_t& from, double& hz) {
    const std::vector<std::int16_t>& x = stretch.x;
    const LeaderGrid& grid = TheLeaderGrid();
    for (; from + 2 * kWindow <= x.size(); from += kWindowStep) {
        ++stretch.windows;
        if (StopRequested()) {
            return false;
        }
        double energy = 0.0;
        for (std::size_t i = from; i < from + kWindow; ++i) {
            energy += static_cast<double>(x[i]) * static_cast<double>(x[i]);
        }
        if (energy <= 0.0) {
            continue;
        }
        // The Goertzel sums of every frequency of the grid side by side, sample by sample: the
        // same sums as one frequency at a time, in a loop the compiler makes wide.
        std::array<double, LeaderGrid::kMost> s1{};
        std::array<double, LeaderGrid::kMost> s2{};
        for (std::size_t i = from; i < from + kWindow; ++i) {
            const double v = x[i];
            for (std::size_t j = 0; j < LeaderGrid::kMost; ++j) {
                const double next = v + grid.k[j] * s1[j] - s2[j];
                s2[j] = s1[j];
                s1[j] = next;
            }
        }
        double best = 0.0;
        double bestHz = 0.0;
        for (std::size_t j = 0; j < grid.n; ++j) {
            const std::complex<double> sum{s1[j] - s2[j] * grid.cosine[j], s2[j] * grid.sine[j]};
            const double share = 2.0 * std::norm(sum) / (static_cast<double>(kWindow) * energy);
            if (share > best) {
                best = share;
                bestHz = grid.hz[j];
            }
        }
        if (best < kLeaderShare) {
            continue;
        }
        // The phase the tone gains from one window to the next tells its frequency closely.
        const std::complex<double> a = Goertzel(x, from, kWindow, bestHz);
        const std::complex<double> b = Goertzel(x, from + kWindow, kWindow, bestHz);
        const double expected = kTwoPi * bestHz * kWindow / kSampleRate;
        const double gained = std::arg(b) - std::arg(a);
        const double error = std::remainder(gained - expected, kTwoPi);
        hz = bestHz + error * kSampleRate / (kTwoPi * kWindow);
        return true;
    }
    return false;
}

struct Periods {
    double leader;
    double sync;
    double zero;
    double one;
};

Periods PeriodsAt(double leaderHz) {
    const double speed = leaderHz / kLeaderHz;
    return {kSampleRate / leaderHz, kSampleRate / (kSyncHz * speed),
            kSampleRate / (kBitZeroHz * speed), kSampleRate / (kBitOneHz * speed)};
}

// Follows the leader from the window at `from` cycle by cycle to its end and finds the sync
// cycle there: where the bits begin and their polarity. False when no sync follows; `followed`
// is where the leader ended either way, so that a search for the next one goes on from there
// and never follows the same tone again.
bool FindSync(Stretch& x, std::size_t from, const Periods& p, double& bits, double& sign,
              double& amplitude, double& followed) {
    double t = static_cast<double>(from);
    double best = -1.0;
    for (double s = t; s < t + p.leader; s += 0.25) {
        const double c = Correlate(x, s, p.leader, 1.0);
        if (c > best) {
            best = c;
            bits = s;
        }
    }
    t = bits;
    // The tone's level over the last cycles of the leader.
    amplitude = 0.0;
    while (t + p.leader < static_cast<double>(x.size())) {
        double next = t;
        if (Align(x, next, p.leader, 1.0) < kLeaderCycle) {
            break;
        }
        amplitude = 0.9 * amplitude + 0.1 * 2.0 * Project(x, next, p.leader, 1.0) / p.leader;
        t = next + p.leader;
    }
    followed = t;
    // The leader's last rising crossing lies at t or half a cycle away, as the recording is
    // the right way up or inverted.
    best = kSyncCycle;
    bool found = false;
    for (const double polarity : {1.0, -1.0}) {
        for (double s = t - p.leader; s <= t + p.leader / 2; s += 0.25) {
            const double c = Correlate(x, s, p.sync, polarity);
            if (c > best) {
                best = c;
                bits = s;
                sign = polarity;
                found = true;
            }
        }
    }
    if (found) {
        Align(x, bits, p.sync, sign);
        bits += p.sync;
    }
    return found;
}

// A cycle whose projection on its tone reaches less than this share of the tone's level is no
// signal: a dropout under noise, which keeps the correlation of noise alone.
constexpr double kWeakCycle = 0.5;
// The share of the tone's level and the correlation a cycle must reach where the phase is
// found again behind a dropout.
constexpr double kReturnLevel = 0.7;
constexpr double kReturnCorrelation = 0.7;

// Where a bit cycle begins again within one cycle from t on, after a stretch without signal:
// the place where either bit tone fits best, if one fits at nearly the tone's level.
std::optional<double> SignalReturn(Stretch& x, double t, const Periods& p, double sign,
                                   double amplitude) {
    std::optional<double> best;
    double bestCorrelation = kReturnCorrelation;
    for (double s = t; s < t + p.zero; s += 0.5) {
        for (const double period : {p.zero, p.one}) {
            const SineFit fit = FitSine(x, s, period);
            const double c = CorrelationOf(fit, period, sign);
            if (c > bestCorrelation &&
                2.0 * sign * fit.product / period >= kReturnLevel * amplitude) {
                bestCorrelation = c;
                best = s;
            }
        }
    }
    return best;
}

// Follows one block's cycles from its first bit at t to where its signal ends, into
// `crossings`; returns where it ended, nothing when the run is stopped.
std::optional<double> FollowBlock(Stretch& x, double t, const Periods& p, double sign,
                                  double amplitude, std::vector<double>& crossings) {
    int weak = 0;
    double drift = 0.0;
    for (std::uint32_t cycle = 1;
         t + p.zero + 1.0 < static_cast<double>(x.size()) && weak < kFadedBits; ++cycle) {
        if (cycle % 4096 == 0 && StopRequested()) {
            return std::nullopt;
        }
        if (weak > 0) {
            const std::optional<double> back = SignalReturn(x, t, p, sign, amplitude);
            if (!back) {
                t += p.zero;
                ++weak;
                continue;
            }
            t = *back;
            drift = 0.0;
        }
        const SineFit zeroSine = FitSine(x, t, p.zero);
        const SineFit oneSine = FitSine(x, t, p.one);
        const double zeroFit = 2.0 * (sign * zeroSine.product) - amplitude * p.zero / 2.0;
        const double oneFit = 2.0 * (sign * oneSine.product) - amplitude * p.one / 2.0;
        const bool bit = oneFit > zeroFit;
        const double period = bit ? p.one : p.zero;
        const double level = 2.0 * sign * (bit ? oneSine : zeroSine).product / period;
        if (level < kWeakCycle * amplitude) {
            ++weak;
            continue;
        }
        weak = 0;
        crossings.push_back(t);
        crossings.push_back(t + period / 2.0);
        double peakAt = t;
        Align(x, peakAt, period, sign, CorrelationOf(bit ? oneSine : zeroSine, period, sign));
        drift += 0.01 * (peakAt - t);
        t += 0.25 * (peakAt - t) + drift + period;
    }
    return t;
}

}  // namespace

std::vector<double> DemodulatedCrossings(const DemodulatorInput& input) {
    Stretch x{input.samples};
    std::vector<double> crossings;
    const WorkCount count{x, input.work};
    std::size_t search = 0;
    double hz = 0.0;
    while (FindLeader(x, search, hz)) {
        const Periods p = PeriodsAt(hz);
        double t = 0.0;
        double sign = 1.0;
        double amplitude = 0.0;
        double followed = 0.0;
        if (!FindSync(x, search, p, t, sign, amplitude, followed)) {
            search = std::max(static_cast<std::size_t>(followed), search + kWindowStep);
            continue;
        }
        // The leader as far as it was followed, then the sync cycle, as their clean signal
        // crosses zero.
        const double sync = t - p.sync;
        const auto leaderHalves = static_cast<std::size_t>(
            std::max(0.0, (sync - static_cast<double>(search)) / (p.leader / 2.0)));
        for (std::size_t i = leaderHalves; i > 0; --i) {
            crossings.push_back(sync - static_cast<double>(i) * p.leader / 2.0);
        }
        crossings.push_back(sync);
        crossings.push_back(sync + p.sync / 2.0);
        const std::optional<double> ended = FollowBlock(x, t, p, sign, amplitude, crossings);
        if (!ended) {
            return {};
        }
        t = *ended;
        crossings.push_back(t);
        search = static_cast<std::size_t>(std::max(t, static_cast<double>(search + kWindowStep)));
    }
    return crossings;
}

bool DemodulateProgram(const DemodulatorInput& input, std::uint64_t notBefore,
                       std::uint64_t latestStart, ChecksumRule checksum, ProgramImage& image,
                       ProgramTrace& trace) {
    Stretch x{input.samples};
    auto decoder = std::make_unique<TapeDecoder>();
    TapeDecoder& d = *decoder;
    LevelControlMode mode;
    std::int32_t peak = 0;
    for (const std::int16_t v : input.samples) {
        peak = std::max(peak, v < 0 ? -std::int32_t{v} : std::int32_t{v});
    }
    d.inputPeak = peak;
    image.length = 0;
    image.loaded = 0;
    std::size_t search = 0;
    double hz = 0.0;
    const WorkCount count{x, input.work};
    while (FindLeader(x, search, hz)) {
        const Periods p = PeriodsAt(hz);
        double t = 0.0;
        double sign = 1.0;
        double amplitude = 0.0;
        double followed = 0.0;
        if (!FindSync(x, search, p, t, sign, amplitude, followed)) {
            search = std::max(static_cast<std::size_t>(followed), search + kWindowStep);
            continue;
        }
        d.leaderStart = input.first + search;
        // The leader's period as the first decoding's ring holds it (hundredths of a sample,
        // normalised to 2194 Hz), for the speed the tape report shows.
        d.leaderPeriod = static_cast<std::uint16_t>(
            std::lround(kSampleRate * 100.0 * kLeaderHz / (hz * 2194.0)));
        d.signalState = SignalState::Bits;
        d.byteState = ByteState::BlockHeader;
        d.fieldPosition = 0;
        d.bitCount = 0;
        d.shiftByte = 0;
        LoadStatus status = LoadStatus::Pending;
        int faded = 0;
        double drift = 0.0;
        while (d.signalState == SignalState::Bits && status == LoadStatus::Pending) {
            if (d.bitCount == 0 && StopRequested()) {
                return false;
            }
            if (t + p.zero + 1.0 >= static_cast<double>(x.size()) || faded == kFadedBits) {
                d.samples = input.first + static_cast<std::uint64_t>(t);
                status = Resynchronise(d, mode);
                break;
            }
            const SineFit zeroSine = FitSine(x, t, p.zero);
            const SineFit oneSine = FitSine(x, t, p.one);
            const double zero = CorrelationOf(zeroSine, p.zero, sign);
            const double one = CorrelationOf(oneSine, p.one, sign);
            // How well each tone at the tone's own level explains the samples: the projection
            // less the energy the cycle would have.
            const double zeroFit = 2.0 * (sign * zeroSine.product) - amplitude * p.zero / 2.0;
            const double oneFit = 2.0 * (sign * oneSine.product) - amplitude * p.one / 2.0;
            const bool bit = oneFit > zeroFit;
            const double period = bit ? p.one : p.zero;
            faded = std::max(zero, one) < kNoSignal ? faded + 1 : 0;
            // The timing follows the cycles' peaks of correlation slowly, so that noise moves
            // it little, and learns a steady drift from them.
            double peakAt = t;
            Align(x, peakAt, period, sign, bit ? one : zero);
            drift += 0.01 * (peakAt - t);
            t += 0.25 * (peakAt - t) + drift + period;
            d.shiftByte = static_cast<std::uint8_t>((d.shiftByte >> 1) | (bit ? 0x80 : 0));
            if (++d.bitCount == 8) {
                d.bitCount = 0;
                d.samples = input.first + static_cast<std::uint64_t>(t);
                status = DecodeByte(d, image, mode, checksum);
            }
        }
        search = static_cast<std::size_t>(std::max(t, static_cast<double>(search + kWindowStep)));
        if (status == LoadStatus::Lost) {
            CompleteLostProgram(image);
        } else if (status != LoadStatus::Loaded) {
            continue;
        }
        if (d.trace.headerGood && d.trace.end > notBefore) {
            trace = d.trace;
            return d.trace.start <= latestStart;
        }
        image.length = 0;
        image.loaded = 0;
    }
    return false;
}

}  // namespace kasseta
