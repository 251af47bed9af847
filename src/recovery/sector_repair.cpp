// Sector shapes and checksums, and the readings of a damaged sector tried one by one.
#include "recovery/sector_repair.h"

#include <algorithm>
#include <utility>

#include "recovery/sector_scan.h"

namespace kasseta {

namespace {

// The unknown bits of one damaged stretch that are tried in every combination: 2^6 = 64.
constexpr int kMostUnknownBits = 6;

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
                 ChecksumRule checksum)
        : signal_(signal),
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
        const auto most = std::min<std::size_t>(kMaxRepairCandidates, doubtful.size());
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
        const auto most = std::min<std::size_t>(kMaxRepairCandidates, doubtful.size());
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
        if (tried_ + static_cast<int>(combinations) > kMaxRepairCandidates) {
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
                                                ChecksumRule checksum) {
    if (!signal.Has(a, 1) || b < 2 || !signal.Has(b - 2, 1) || b <= a + 2) {
        return std::nullopt;
    }
    RepairSearch search(signal, a, b, shape, checksum);
    const std::size_t total = search.Total();
    const std::size_t forward = search.Forward();
    const std::size_t backward = search.Backward();
    // Bits that ran to the other anchor (or past the sector's length) met no damage.
    const std::size_t between = std::min(total, (b - a) / 2);
    if (forward < between || backward < between) {
        search.AroundDamage(forward, backward);
    } else if (b - a == 2 * total) {
        search.FlipDoubtful();
    } else {
        search.SpliceAtDoubtful();
    }
    return search.Result();
}

}  // namespace kasseta
