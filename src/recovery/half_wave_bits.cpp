// Leaders and sync cycles by their measured periods, and a block's half-waves read as bits.
#include "recovery/half_wave_bits.h"

#include <cmath>

#include "platform/stop_signals.h"
#include "recovery/stretch_crossings.h"
#include "tape/tape_tones.h"

namespace kasseta {

namespace {

// A cycle whose period lies further than this share from either bit's, counting how far its
// halves are from equal, is damage.
constexpr double kPlausibleCycle = 0.14;

}  // namespace

// Grows a run from k while each period stays within kLeaderSpread of the mean of those before it,
// then asks SyncNear for a sync cycle at the run's end. A run that is too short, has an unlikely
// period or lacks a sync gives no block.
std::vector<BlockStart> HalfWaveBits::Blocks() const {
    std::vector<BlockStart> blocks;
    std::size_t k = 0;
    while (k + 2 < c_.size() && !StopRequested()) {
        double sum = 0.0;
        std::size_t n = 0;
        std::size_t j = k;
        while (j + 2 < c_.size()) {
            const double p = Period(j);
            const double mean = n == 0 ? p : sum / static_cast<double>(n);
            if (std::abs(p - mean) > kLeaderSpread * mean) {
                break;
            }
            sum += p;
            ++n;
            ++j;
        }
        if (n >= kLeaderHalfWaves) {
            double tail = 0.0;
            // The last 200 periods alone set the block's period, so it follows the tape speed
            // nearest the data. kLeaderHalfWaves has to be at least 200, or j - 200 could reach
            // back before the run.
            for (std::size_t i = j - 200; i < j; ++i) {
                tail += Period(i);
            }
            const double period = tail / 200.0;
            std::optional<std::size_t> sync;
            if (period >= kShortestLeader && period <= kLongestLeader) {
                sync = SyncNear(j, period);
            }
            if (sync) {
                blocks.push_back({k, *sync + 2, period});
                k = *sync + 2;
                continue;
            }
        }
        k = n > 0 ? j : k + 1;
    }
    return blocks;
}

void HalfWaveBits::TakeBits(double leaderPeriod, std::size_t from, std::size_t to) {
    // Period(k) reads c_[k + 2], so with 10 crossings `to` is at most 8 and the last read is
    // c_[9].
    to = std::min(to, c_.size() >= 2 ? c_.size() - 2 : 0);
    auto same = [&](const Taken& t) {
        return t.valid && t.from == from && t.to == to && t.period == leaderPeriod;
    };
    if (same(now_)) {
        return;
    }
    for (Taken& t : kept_) {
        if (same(t)) {
            std::swap(now_, t);
            return;
        }
    }
    if (work_ != nullptr) {
        ++work_->blockReads;
    }
    // With A in now_ and B, C in kept_, the two swaps keep A, B and leave C, the oldest, in now_
    // to be overwritten.
    std::swap(kept_[1], kept_[0]);
    std::swap(kept_[0], now_);
    now_.valid = true;
    now_.from = from;
    now_.to = to;
    now_.period = leaderPeriod;
    now_.bits.assign(to > from ? to - from : 0, 0);
    now_.normal.assign(now_.bits.size(), 0);
    now_.suspicion.assign(now_.bits.size(), 0.0F);
    const double one = leaderPeriod * kLeaderHz / kBitOneHz;
    const double zero = leaderPeriod * kLeaderHz / kBitZeroHz;
    for (std::size_t k = now_.from; k < now_.to; ++k) {
        const double p = Period(k);
        const double h = c_[k + 1] - c_[k];
        now_.bits[k - now_.from] = p < leaderPeriod ? 1 : 0;
        // How far the cycle is from either bit's: its period, and its halves from equal.
        const double off = std::min(std::abs(p - one) / one, std::abs(p - zero) / zero) +
                           std::abs(h - p / 2.0) / p;
        now_.suspicion[k - now_.from] = static_cast<float>(off);
        // A period 10% off a one's with a first half of 0.53 of the cycle gives 0.10 + 0.03 = 0.13
        // and passes; a first half of 0.55 gives 0.15 and fails.
        now_.normal[k - now_.from] = off < kPlausibleCycle ? 1 : 0;
    }
}

std::optional<std::size_t> HalfWaveBits::SyncNear(std::size_t j, double period) const {
    const double half = period * kLeaderHz / kSyncHz / 2.0;
    // The run may break a little before or after the sync, so six positions around j are tried and
    // the earliest match wins. Below j = 3 the search begins at 0, as the unsigned subtraction
    // would wrap.
    for (std::size_t s = j > 3 ? j - 3 : 0; s <= j + 2 && s + 2 < c_.size(); ++s) {
        const double a = c_[s + 1] - c_[s];
        const double b = c_[s + 2] - c_[s + 1];
        if (a > 0.8 * half && a < 1.25 * half && b > 0.8 * half && b < 1.25 * half) {
            return s;
        }
    }
    return std::nullopt;
}

}  // namespace kasseta
