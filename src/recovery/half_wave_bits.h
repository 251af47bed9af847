// The structure reader's view of a stretch: its zero crossings as half-waves, the leaders with
// a sync cycle behind them that begin blocks, and a block's half-waves read as bits, at any
// half-wave a bit could begin with.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "recovery/recovery_work.h"

namespace kasseta {

// A block's start: where its leader began, its period, and the half-wave its first bit
// begins with.
struct BlockStart {
    std::size_t leaderBegin = 0;
    std::size_t bits = 0;
    double period = 0.0;
};

class HalfWaveBits {
public:
    // `crossings`: the times of the stretch's zero crossings, in samples from its first.
    HalfWaveBits(std::vector<double> crossings, RecoveryWork* work)
        : c_(std::move(crossings)), work_(work) {}

    std::size_t HalfWaves() const { return c_.size(); }
    double Time(std::size_t k) const { return c_[std::min(k, c_.size() - 1)]; }
    double Period(std::size_t k) const { return c_[k + 2] - c_[k]; }

    // Every leader with a sync cycle behind it, in order.
    std::vector<BlockStart> Blocks() const;

    // The bits, one per half-wave at which a bit could begin: 1 for a period shorter than the
    // leader's. The bits of the last three blocks taken are kept: the readers go back at most
    // two blocks (a header block looks for its data block in the two behind it), so every
    // block is read once; each block read is counted.
    void TakeBits(double leaderPeriod, std::size_t from, std::size_t to);

    // The bits taken hold `bits` bits from half-wave k on.
    bool Has(std::size_t k, std::size_t bits) const {
        return k >= now_.from && k + 2 * bits <= now_.to;
    }
    int Bit(std::size_t k) const { return now_.bits[k - now_.from]; }
    // The cycle from half-wave k on looks like a bit.
    bool Normal(std::size_t k) const { return now_.normal[k - now_.from] != 0; }
    // How far the cycle from half-wave k on is from either bit's.
    float Suspicion(std::size_t k) const { return now_.suspicion[k - now_.from]; }
    // The `bits` cycles from half-wave k on all look like bits: a header read half a cycle
    // out of step does not.
    bool Clean(std::size_t k, std::size_t bits) const {
        for (std::size_t i = 0; i < bits; ++i) {
            if (!Normal(k + 2 * i)) {
                return false;
            }
        }
        return true;
    }
    // The byte whose first bit begins at half-wave k, least significant bit first.
    std::uint8_t Byte(std::size_t k) const {
        unsigned b = 0;
        for (unsigned i = 0; i < 8; ++i) {
            b |= static_cast<unsigned>(now_.bits[k - now_.from + 2 * i]) << i;
        }
        return static_cast<std::uint8_t>(b);
    }
    void Bytes(std::size_t k, std::size_t n, std::uint8_t* out) const {
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = Byte(k + 16 * i);
        }
    }
    // The half-wave behind the last one whose bit was taken.
    std::size_t To() const { return now_.to; }
    // The leader period, in samples, the bits taken were told apart by.
    double LeaderPeriod() const { return now_.period; }

private:
    // The sync cycle at the end of a leader that ended at half-wave j: two half-waves of the
    // 1359 Hz tone.
    std::optional<std::size_t> SyncNear(std::size_t j, double period) const;

    std::vector<double> c_;
    // The bits of one block.
    struct Taken {
        bool valid = false;
        std::size_t from = 0;
        std::size_t to = 0;
        double period = 0.0;
        std::vector<std::uint8_t> bits;
        std::vector<std::uint8_t> normal;
        std::vector<float> suspicion;
    };
    Taken now_;
    std::array<Taken, 2> kept_;
    RecoveryWork* work_;
};

}  // namespace kasseta
