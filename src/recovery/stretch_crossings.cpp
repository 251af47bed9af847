// Zero crossings with a hysteresis that follows the signal's envelope, and the look for
// leaders along them, in passes that keep no copy of the stretch.
#include "recovery/stretch_crossings.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/sample_rate.h"

namespace kasseta {

namespace {

// The stretch smoothed, a sample at a time: a high-pass against a DC offset, then a light
// low-pass against noise. The smoothed value of a sample is known once the next one has come;
// the first and the last are only high-passed.
class Smoothing {
public:
    // Takes sample x and hands `take(i, s, inner)` the smoothed values now known, where
    // `inner` is false for the first and the last sample.
    template <typename Take>
    void Push(std::int16_t x, Take take) {
        if (count_ == 0) {
            previous_ = x;
        }
        hp_ = kHighPass * (hp_ + x - previous_);
        previous_ = x;
        const auto y = static_cast<float>(hp_);
        if (count_ == 0) {
            take(0, y, false);
        } else if (count_ >= 2) {
            take(count_ - 1, 0.25F * y2_ + 0.5F * y1_ + 0.25F * y, true);
        }
        y2_ = y1_;
        y1_ = y;
        ++count_;
    }
    template <typename Take>
    void Finish(Take take) {
        if (count_ >= 2) {
            take(count_ - 1, y1_, false);
        }
    }
    std::size_t Count() const { return count_; }

private:
    static inline const double kHighPass = std::exp(-6.283185307179586 * 100.0 / kSampleRate);
    double hp_ = 0.0;
    double previous_ = 0.0;
    float y2_ = 0.0F;
    float y1_ = 0.0F;
    std::size_t count_ = 0;
};

// The largest smoothed magnitude, the first and the last sample aside.
class SmoothedPeak {
public:
    void Push(std::int16_t x) {
        smoothing_.Push(x, [this](std::size_t, float s, bool inner) { Take(s, inner); });
    }
    float Finish() {
        smoothing_.Finish([this](std::size_t, float s, bool inner) { Take(s, inner); });
        return peak_;
    }

private:
    void Take(float s, bool inner) {
        if (inner) {
            peak_ = std::max(peak_, std::abs(s));
        }
    }
    Smoothing smoothing_;
    float peak_ = 0.0F;
};

// The times (in samples) at which the smoothed signal crossed zero on its way from one side of
// the hysteresis to the other: the hysteresis follows the signal's envelope, never below a
// floor set by the stretch's peak.
template <typename Crossed>
class HysteresisCrossings {
public:
    HysteresisCrossings(float peak, Crossed crossed) : floor_(0.02F * peak), crossed_(crossed) {}
    void Push(std::int16_t x) {
        smoothing_.Push(x, [this](std::size_t i, float s, bool) { Take(i, s); });
    }
    void Finish() {
        smoothing_.Finish([this](std::size_t i, float s, bool) { Take(i, s); });
    }

private:
    void Take(std::size_t i, float v) {
        const float u = last_;
        last_ = v;
        if (i == 0) {
            return;
        }
        envelope_ = std::max(std::abs(v), envelope_ * 0.998F);
        if ((v >= 0.0F) != (u >= 0.0F)) {
            lastZero_ = static_cast<double>(i - 1) + u / (u - v);
        }
        const float threshold = std::max(0.2F * envelope_, floor_);
        if (side_ >= 0 && v < -threshold) {
            if (side_ != 0) {
                crossed_(lastZero_);
            }
            side_ = -1;
        } else if (side_ <= 0 && v > threshold) {
            if (side_ != 0) {
                crossed_(lastZero_);
            }
            side_ = 1;
        }
    }
    Smoothing smoothing_;
    float floor_;
    Crossed crossed_;
    float last_ = 0.0F;
    float envelope_ = 0.0F;
    int side_ = 0;
    double lastZero_ = 0.0;
};

// The two passes over the stretch: its measure (the first one, unless `measured` gives it),
// then its crossings, each handed to `crossed`. `begin` is told the measure between them. False,
// with no crossings, for a stretch of fewer than three samples.
template <typename Begin, typename Crossed>
bool EachCrossing(const StretchReading& read, const StretchMeasure* measured, Begin begin,
                  Crossed crossed) {
    StretchMeasure measure;
    if (measured != nullptr) {
        measure = *measured;
    } else {
        SmoothedPeak peak;
        read([&](std::span<const std::int16_t> block) {
            for (const std::int16_t x : block) {
                peak.Push(x);
            }
            measure.samples += block.size();
        });
        measure.peak = peak.Finish();
    }
    if (measure.samples < 3) {
        return false;
    }
    begin(measure);
    HysteresisCrossings crossings(measure.peak, crossed);
    read([&](std::span<const std::int16_t> block) {
        for (const std::int16_t x : block) {
            crossings.Push(x);
        }
    });
    crossings.Finish();
    return true;
}

}  // namespace

StretchReading ReadingOf(std::span<const std::int16_t> samples) {
    return [samples](const StretchTake& take) { take(samples); };
}

std::vector<double> StretchCrossings(const StretchReading& read, const StretchMeasure* measured) {
    std::vector<double> c;
    EachCrossing(
        read, measured, [&c](const StretchMeasure& m) { c.reserve(m.samples / 8); },
        [&c](double t) { c.push_back(t); });
    return c;
}

namespace {

// The leader runs of the structure reader followed as the crossings come: the runs of periods, each
// within kLeaderSpread of the mean of the run so far, that a period out of it ends and begins
// the next. A run of kLeaderHalfWaves or more whose last 200 periods average to a leader's is
// one Blocks looks at for a sync cycle.
class LeaderRuns {
public:
    void Crossing(double t) {
        if (crossings_ >= 2) {
            Period(t - beforeLast_);
        }
        beforeLast_ = last_;
        last_ = t;
        ++crossings_;
    }
    bool Seen() {
        EndRun();
        return seen_;
    }

private:
    static constexpr std::size_t kTail = 200;

    void Period(double p) {
        if (n_ > 0 && std::abs(p - sum_ / static_cast<double>(n_)) >
                          kLeaderSpread * (sum_ / static_cast<double>(n_))) {
            EndRun();
        }
        sum_ += p;
        tail_[n_ % kTail] = p;
        ++n_;
    }
    void EndRun() {
        if (n_ >= kLeaderHalfWaves) {
            double tail = 0.0;
            for (std::size_t i = n_ - kTail; i < n_; ++i) {
                tail += tail_[i % kTail];
            }
            const double period = tail / static_cast<double>(kTail);
            seen_ = seen_ || (period >= kShortestLeader && period <= kLongestLeader);
        }
        n_ = 0;
        sum_ = 0.0;
    }

    std::array<double, kTail> tail_{};
    double sum_ = 0.0;
    std::size_t n_ = 0;
    double last_ = 0.0;
    double beforeLast_ = 0.0;
    std::size_t crossings_ = 0;
    bool seen_ = false;
};

}  // namespace

bool StretchMayHoldLeader(const StretchReading& read, StretchMeasure* measure) {
    LeaderRuns runs;
    return EachCrossing(
               read, nullptr,
               [measure](const StretchMeasure& m) {
                   if (measure != nullptr) {
                       *measure = m;
                   }
               },
               [&runs](double t) { runs.Crossing(t); }) &&
           runs.Seen();
}

}  // namespace kasseta
