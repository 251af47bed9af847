// Sector shapes and checksums, and the readings of a damaged sector tried one by one.
#include "recovery/sector_repair.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <tuple>
#include <utility>

#include "platform/stop_signals.h"
#include "recovery/sector_scan.h"
#include "tape/tape_tones.h"

namespace kasseta {

namespace {

// The unknown bits of one damaged stretch that are tried in every combination: 2^6 = 64.
constexpr int kMostUnknownBits = 6;

// Two damages in one sector: the shortest stretch of bits between them that is taken as the
// signal between them, and how many bits next to each damage may be read wrong although their
// cycles look like bits.
constexpr std::size_t kShortestMiddle = 16;
constexpr std::size_t kMostDistrusted = 3;

// How closely the bits of a stretch a click or dropout took must fill its time, as a share of
// the difference between a zero's period and a one's: the count of zeros among them is known.
constexpr double kTimeFit = 0.35;

// The bits of a sector packed into its bytes, least significant first.
void Pack(const std::vector<std::uint8_t>& bits, std::vector<std::uint8_t>& bytes) {
    std::fill(bytes.begin(), bytes.end(), 0);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        bytes[i / 8] |= static_cast<std::uint8_t>(bits[i] << (i % 8));
    }
}

// The readings of the sector between half-waves a and b tried so far, and the first that held.
class RepairSearch {
public:
    RepairSearch(const HalfWaveBits& signal, std::size_t a, std::size_t b, const SectorShape& shape,
                 ChecksumRule checksum, int budget)
        : budget_(budget),
          signal_(signal),
          a_(a),
          b_(b),
          shape_(shape),
          checksum_(checksum),
          total_(8 * shape.Bytes()),
          bits_(total_),
          bytes_(shape.Bytes()) {}

    std::size_t Total() const { return total_; }

    // The bits read forwards from `a` (or backwards from `b`) before the first cycle that looks
    // wrong, at most the sector's.
    std::size_t Forward() const {
        std::size_t n = 0;
        while (n < total_ && signal_.Has(a_ + 2 * n, 1) && signal_.Normal(a_ + 2 * n)) {
            ++n;
        }
        return n;
    }
    std::size_t Backward() const {
        std::size_t n = 0;
        while (n < total_ && b_ >= 2 * (n + 1) + a_ && signal_.Normal(b_ - 2 * (n + 1))) {
            ++n;
        }
        return n;
    }

    // Splits that trust fewer bits next to the damage, nearest first, while the budget lasts.
    void AroundDamage(std::size_t forward, std::size_t backward) {
        const std::ptrdiff_t unknown = static_cast<std::ptrdiff_t>(total_) -
                                       static_cast<std::ptrdiff_t>(forward) -
                                       static_cast<std::ptrdiff_t>(backward);
        bool budget = true;
        for (std::ptrdiff_t d = std::max<std::ptrdiff_t>(0, -unknown);
             budget && unknown + d <= kMostUnknownBits; ++d) {
            for (std::ptrdiff_t i = 0; i <= d && budget; ++i) {
                budget = Split(static_cast<std::ptrdiff_t>(forward) - i,
                               static_cast<std::ptrdiff_t>(backward) - (d - i));
            }
        }
    }

    // No cycle looks wrong and none is missing: a bit read as the other one, the least certain
    // first.
    void FlipDoubtful() {
        std::vector<std::pair<double, std::size_t>> doubtful;
        for (std::size_t i = 0; i < total_; ++i) {
            bits_[i] = static_cast<std::uint8_t>(signal_.Bit(a_ + 2 * i));
            doubtful.emplace_back(-signal_.Suspicion(a_ + 2 * i), i);
        }
        const auto most =
            std::min<std::size_t>(static_cast<std::size_t>(std::max(budget_, 0)), doubtful.size());
        std::partial_sort(doubtful.begin(), doubtful.begin() + static_cast<std::ptrdiff_t>(most),
                          doubtful.end());
        for (std::size_t d = 0; d < most; ++d) {
            bits_[doubtful[d].second] ^= 1;
            Test();
            bits_[doubtful[d].second] ^= 1;
        }
    }

    // Bits lost or repeated at a splice that left no cycle of impossible length: tried at the
    // least likely cycles, with as many bits as the half-waves tell.
    void SpliceAtDoubtful() {
        const auto whole = static_cast<std::ptrdiff_t>(total_);
        const std::ptrdiff_t read = static_cast<std::ptrdiff_t>((b_ - a_) / 2);
        const std::ptrdiff_t missing = whole - read;
        std::vector<std::pair<float, std::ptrdiff_t>> doubtful;
        for (std::ptrdiff_t i = 0; i < read; ++i) {
            doubtful.emplace_back(-signal_.Suspicion(a_ + 2 * static_cast<std::size_t>(i)), i);
        }
        const auto most =
            std::min<std::size_t>(static_cast<std::size_t>(std::max(budget_, 0)), doubtful.size());
        std::partial_sort(doubtful.begin(), doubtful.begin() + static_cast<std::ptrdiff_t>(most),
                          doubtful.end());
        bool budget = true;
        for (std::size_t d = 0; d < most && budget; ++d) {
            for (const std::ptrdiff_t shift : {0, 1, -1}) {
                const std::ptrdiff_t at = doubtful[d].second + shift;
                if (missing >= 0) {
                    budget = budget && Split(at, whole - at - missing);
                } else {
                    budget = budget && Split(at, whole - at);
                }
            }
        }
    }

    // Two damages: the bits read forwards stop at the first, those read backwards at the
    // second, and the longest run of cycles that look like bits between them is the signal
    // between the two. Next to each damage a few bits are distrusted, and the bits it took
    // are tried: for a damage that kept the time (a click, a dropout) only the readings whose
    // bits fill that time, for a splice every reading of as many bits as the sector lacks.
    // The cheapest hypotheses first, while the budget lasts.
    void TwoDamages(std::size_t forward, std::size_t backward) {
        FindMiddle(forward, backward);
        if (middleLength_ < kShortestMiddle) {
            return;
        }
        const double leader = signal_.LeaderPeriod();
        one_ = leader * kLeaderHz / kBitOneHz;
        zero_ = leader * kLeaderHz / kBitZeroHz;
        std::vector<Hypothesis> hypotheses;
        const std::size_t most = std::min(kMostDistrusted, middleLength_ / 4);
        for (std::size_t dropF = 0; dropF <= std::min(most, forward); ++dropF) {
            for (std::size_t dropB = 0; dropB <= std::min(most, backward); ++dropB) {
                for (std::size_t dropM = 0; dropM <= most; ++dropM) {
                    for (std::size_t dropN = 0; dropN <= most; ++dropN) {
                        Consider({forward - dropF, dropM, middleLength_ - dropN, backward - dropB},
                                 dropF + dropB + dropM + dropN, hypotheses);
                    }
                }
            }
        }
        std::stable_sort(
            hypotheses.begin(), hypotheses.end(), [](const Hypothesis& x, const Hypothesis& y) {
                return std::tie(x.drops, x.splices, x.cost) < std::tie(y.drops, y.splices, y.cost);
            });
        for (const Hypothesis& h : hypotheses) {
            if (StopRequested()) {
                return;
            }
            if (tried_ + h.cost <= budget_) {
                TryBoth(h);
            }
        }
    }

    int Tried() const { return tried_; }

    std::optional<std::vector<std::uint8_t>> Result() const {
        if (ambiguous_ || !held_) {
            return std::nullopt;
        }
        return holding_;
    }

private:
    // The reading in `bits_`: the first that holds is kept, another one that holds makes the
    // search ambiguous.
    void Test() {
        ++tried_;
        Pack(bits_, bytes_);
        if (!Holds(bytes_.data(), shape_, checksum_)) {
            return;
        }
        if (!held_) {
            holding_ = bytes_;
            held_ = true;
            return;
        }
        ambiguous_ = ambiguous_ || bytes_ != holding_;
    }

    // The first `keepForward` bits as read from `a`, the last `keepBackward` as read back from
    // `b`, every combination of the ones between; false when the budget does not reach.
    bool Split(std::ptrdiff_t keepForward, std::ptrdiff_t keepBackward) {
        const std::ptrdiff_t open =
            static_cast<std::ptrdiff_t>(total_) - keepForward - keepBackward;
        if (keepForward < 0 || keepBackward < 0 || open < 0 || open > kMostUnknownBits ||
            !signal_.Has(a_, static_cast<std::size_t>(keepForward)) ||
            b_ < a_ + 2 * static_cast<std::size_t>(keepBackward)) {
            return true;
        }
        const std::size_t combinations = std::size_t{1} << open;
        if (tried_ + static_cast<int>(combinations) > budget_) {
            return false;
        }
        for (std::ptrdiff_t k = 0; k < keepForward; ++k) {
            bits_[k] = static_cast<std::uint8_t>(signal_.Bit(a_ + 2 * k));
        }
        for (std::ptrdiff_t k = 0; k < keepBackward; ++k) {
            bits_[total_ - 1 - k] = static_cast<std::uint8_t>(signal_.Bit(b_ - 2 * (k + 1)));
        }
        for (std::size_t m = 0; m < combinations; ++m) {
            for (std::ptrdiff_t k = 0; k < open; ++k) {
                bits_[keepForward + k] = static_cast<std::uint8_t>((m >> k) & 1U);
            }
            Test();
        }
        return true;
    }

    // The bits kept around two damages: the first `forward` read from `a`, the middle run's
    // bits from `from` to before `to`, the last `backward` read back from `b`.
    struct Kept {
        std::size_t forward;
        std::size_t from;
        std::size_t to;
        std::size_t backward;
    };
    // The bits one damage took: how many, and which counts of zeros among them fit its time
    // (bit z set: z zeros), or any for a splice.
    struct Gap {
        std::size_t bits = 0;
        std::uint32_t zeros = 0;
        bool splice = false;
    };
    struct Hypothesis {
        Kept kept;
        Gap first;
        Gap second;
        std::size_t drops = 0;
        int splices = 0;
        int cost = 0;
    };

    // The longest run of cycles that look like bits after the first damage and before the
    // second. The crossings go up and down in turn, so a bit begins, behind any damage, at a
    // half-wave of the sector's first one's parity: the cycles from the others look like bits
    // too along a run of equal bits, one half-wave out of step.
    void FindMiddle(std::size_t forward, std::size_t backward) {
        const std::size_t to = b_ - 2 * backward;
        std::size_t start = 0;
        std::size_t length = 0;
        for (std::size_t k = a_ + 2 * forward + 2; k + 2 <= to && signal_.Has(k, 1); k += 2) {
            if (!signal_.Normal(k)) {
                length = 0;
                continue;
            }
            if (length++ == 0) {
                start = k;
            }
            if (length > middleLength_) {
                middleLength_ = length;
                middle_ = start;
            }
        }
    }

    // The `bits` a click or a dropout took between half-waves `before` and `after`: the
    // readings whose count of zeros fills that time; false when the time fits no count.
    bool Timed(std::size_t bits, std::size_t before, std::size_t after, Gap& gap) const {
        const double time = signal_.Time(after) - signal_.Time(before);
        gap.bits = bits;
        for (std::size_t z = 0; z <= bits; ++z) {
            const double expected =
                static_cast<double>(z) * zero_ + static_cast<double>(bits - z) * one_;
            if (std::abs(expected - time) <= kTimeFit * (zero_ - one_)) {
                gap.zeros |= std::uint32_t{1} << z;
            }
        }
        return gap.zeros != 0;
    }

    // How many readings of the gap are tried: every one for a splice, else those with a count
    // of zeros that fits (as many as ways to place that many zeros among its bits).
    static int Readings(const Gap& gap) {
        if (gap.splice) {
            return 1 << gap.bits;
        }
        int n = 0;
        int ways = 1;  // bits choose z
        for (std::size_t z = 0; z <= gap.bits; ++z) {
            n += ((gap.zeros >> z) & 1U) != 0 ? ways : 0;
            ways = ways * static_cast<int>(gap.bits - z) / static_cast<int>(z + 1);
        }
        return n;
    }
    static bool Fits(const Gap& gap, std::uint32_t ones) {
        return gap.splice ||
               ((gap.zeros >> (gap.bits - static_cast<std::size_t>(std::popcount(ones)))) & 1U) !=
                   0;
    }

    // Every split of the bits the kept ones leave open between the two damages whose readings
    // fit the budget, one damage at least keeping its time.
    void Consider(const Kept& kept, std::size_t drops, std::vector<Hypothesis>& out) const {
        const std::size_t held = kept.forward + (kept.to - kept.from) + kept.backward;
        if (held > total_ || total_ - held > 2 * kMostUnknownBits) {
            return;
        }
        const std::size_t open = total_ - held;
        const std::size_t firstEnd = a_ + 2 * kept.forward;
        const std::size_t middleBegin = middle_ + 2 * kept.from;
        const std::size_t middleEnd = middle_ + 2 * kept.to;
        const std::size_t lastBegin = b_ - 2 * kept.backward;
        for (std::size_t g = 0; g <= open; ++g) {
            if (g > kMostUnknownBits || open - g > kMostUnknownBits) {
                continue;
            }
            Gap timedFirst;
            Gap timedSecond;
            const bool first = Timed(g, firstEnd, middleBegin, timedFirst);
            const bool second = Timed(open - g, middleEnd, lastBegin, timedSecond);
            const Gap spliceFirst{g, 0, true};
            const Gap spliceSecond{open - g, 0, true};
            auto add = [&](const Gap& x, const Gap& y) {
                Hypothesis h{kept, x, y, drops, (x.splice ? 1 : 0) + (y.splice ? 1 : 0), 0};
                h.cost = Readings(x) * Readings(y);
                if (h.cost > 0 && h.cost <= budget_) {
                    out.push_back(h);
                }
            };
            if (first && second) {
                add(timedFirst, timedSecond);
            }
            if (first) {
                add(timedFirst, spliceSecond);
            }
            if (second) {
                add(spliceFirst, timedSecond);
            }
        }
    }

    // Every reading of the hypothesis: the kept bits, the two gaps in every combination that
    // fits.
    void TryBoth(const Hypothesis& h) {
        const Kept& k = h.kept;
        for (std::size_t i = 0; i < k.forward; ++i) {
            bits_[i] = static_cast<std::uint8_t>(signal_.Bit(a_ + 2 * i));
        }
        const std::size_t middleAt = k.forward + h.first.bits;
        for (std::size_t i = k.from; i < k.to; ++i) {
            bits_[middleAt + i - k.from] = static_cast<std::uint8_t>(signal_.Bit(middle_ + 2 * i));
        }
        for (std::size_t i = 0; i < k.backward; ++i) {
            bits_[total_ - 1 - i] = static_cast<std::uint8_t>(signal_.Bit(b_ - 2 * (i + 1)));
        }
        const std::size_t secondAt = middleAt + (k.to - k.from);
        for (std::uint32_t x = 0; x < (std::uint32_t{1} << h.first.bits); ++x) {
            if (!Fits(h.first, x)) {
                continue;
            }
            for (std::size_t i = 0; i < h.first.bits; ++i) {
                bits_[k.forward + i] = static_cast<std::uint8_t>((x >> i) & 1U);
            }
            for (std::uint32_t y = 0; y < (std::uint32_t{1} << h.second.bits); ++y) {
                if (!Fits(h.second, y)) {
                    continue;
                }
                for (std::size_t i = 0; i < h.second.bits; ++i) {
                    bits_[secondAt + i] = static_cast<std::uint8_t>((y >> i) & 1U);
                }
                Test();
            }
        }
    }

    int budget_;  // the readings it may try
    const HalfWaveBits& signal_;
    std::size_t a_;
    std::size_t b_;
    const SectorShape& shape_;
    ChecksumRule checksum_;
    std::size_t total_;
    std::vector<std::uint8_t> bits_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint8_t> holding_;
    bool held_ = false;
    bool ambiguous_ = false;
    int tried_ = 0;
    // Between two damages: the middle run's first half-wave and its bits, and the periods of
    // a one and a zero.
    std::size_t middle_ = 0;
    std::size_t middleLength_ = 0;
    double one_ = 0.0;
    double zero_ = 0.0;
};

}  // namespace

SectorShape DataSector(std::size_t n, std::size_t count, std::uint16_t length,
                       const std::uint8_t* blockHeader) {
    SectorShape s;
    s.number = static_cast<std::uint8_t>(n);
    s.payload = n < count ? kTapeSectorSize : length - (count - 1) * kTapeSectorSize;
    s.lengthByte = static_cast<std::uint8_t>(s.payload & 0xFF);
    s.endMarker = n == count ? kLastSectorMarker : 0x00;
    s.blockHeader = n == 1 ? blockHeader : nullptr;
    return s;
}

bool Holds(const std::uint8_t* bytes, const SectorShape& shape, ChecksumRule checksum) {
    if (bytes[0] != shape.number || bytes[1] != shape.lengthByte ||
        bytes[2 + shape.payload] != shape.endMarker) {
        return false;
    }
    TapeCrc crc;
    crc.Reset(checksum.start);
    if (shape.blockHeader != nullptr) {
        crc.Add(shape.blockHeader, kTapeBlockHeaderSize - 1);
    }
    crc.Add(bytes, kTapeSectorHeaderSize + shape.payload + 1);
    return crc.Value() == ReadLe16(bytes + 3 + shape.payload);
}

std::optional<std::vector<std::uint8_t>> Repair(const HalfWaveBits& signal, std::size_t a,
                                                std::size_t b, const SectorShape& shape,
                                                ChecksumRule checksum, int& budget) {
    if (!signal.Has(a, 1) || b < 2 || !signal.Has(b - 2, 1) || b <= a + 2 || budget <= 0) {
        return std::nullopt;
    }
    RepairSearch search(signal, a, b, shape, checksum, budget);
    const std::size_t total = search.Total();
    const std::size_t forward = search.Forward();
    const std::size_t backward = search.Backward();
    // Bits that ran to the other anchor (or past the sector's length) met no damage.
    const std::size_t between = std::min(total, (b - a) / 2);
    if (forward < between || backward < between) {
        // More bits lost between the two readings than one damage takes: a second damage
        // stopped the backward one.
        if (forward + backward + kMostUnknownBits < total) {
            search.TwoDamages(forward, backward);
        } else {
            search.AroundDamage(forward, backward);
        }
    } else if (b - a == 2 * total) {
        search.FlipDoubtful();
    } else {
        search.SpliceAtDoubtful();
    }
    budget -= search.Tried();
    return search.Result();
}

}  // namespace kasseta
