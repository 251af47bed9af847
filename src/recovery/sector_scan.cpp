// Zero crossings with hysteresis, leaders and sync cycles by their measured periods, bytes at
// any half-wave, sectors by their number, length, end marker and checksum.
#include "recovery/sector_scan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>

#include "platform/stop_signals.h"
#include "recovery/stretch_crossings.h"
#include "tape/tape_blocks.h"
#include "tape/tape_tones.h"

namespace kasseta {

namespace {

constexpr double kRate = 44100.0;
// How far from where it belongs a sector's start is looked for when its header read wrong
// there, in half-waves: 64 bit cycles either way.
constexpr std::ptrdiff_t kSectorReach = 128;
// The unknown bits of one damaged stretch that are tried in every combination: 2^6 = 64.
constexpr int kMostUnknownBits = 6;
// A cycle whose period lies further than this share from either bit's, counting how far its
// halves are from equal, is damage.
constexpr double kPlausibleCycle = 0.14;

// A block's start: where its leader began, its period, and the half-wave its first bit
// begins with.
struct BlockStart {
    std::size_t leaderBegin = 0;
    std::size_t bits = 0;
    double period = 0.0;
};

class Signal {
public:
    Signal(std::vector<double> crossings, RecoveryWork* work)
        : c_(std::move(crossings)), work_(work) {}

    std::size_t HalfWaves() const { return c_.size(); }
    double Time(std::size_t k) const { return c_[std::min(k, c_.size() - 1)]; }
    double Period(std::size_t k) const { return c_[k + 2] - c_[k]; }

    // Every leader with a sync cycle behind it, in order.
    std::vector<BlockStart> Blocks() const {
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

    // The bits, one per half-wave at which a bit could begin: 1 for a period shorter than the
    // leader's. The bits of the last three blocks taken are kept: the readers go back at most
    // two blocks (a header block looks for its data block in the two behind it), so every
    // block is read once.
    void TakeBits(double leaderPeriod, std::size_t from, std::size_t to) {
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
            now_.normal[k - now_.from] = off < kPlausibleCycle ? 1 : 0;
        }
    }
    bool Has(std::size_t k, std::size_t bits) const {
        return k >= now_.from && k + 2 * bits <= now_.to;
    }
    int Bit(std::size_t k) const { return now_.bits[k - now_.from]; }
    bool Normal(std::size_t k) const { return now_.normal[k - now_.from] != 0; }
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
    std::size_t To() const { return now_.to; }

private:
    // The sync cycle at the end of a leader that ended at half-wave j: two half-waves of the
    // 1359 Hz tone.
    std::optional<std::size_t> SyncNear(std::size_t j, double period) const {
        const double half = period * kLeaderHz / kSyncHz / 2.0;
        for (std::size_t s = j > 3 ? j - 3 : 0; s <= j + 2 && s + 2 < c_.size(); ++s) {
            const double a = c_[s + 1] - c_[s];
            const double b = c_[s + 2] - c_[s + 1];
            if (a > 0.8 * half && a < 1.25 * half && b > 0.8 * half && b < 1.25 * half) {
                return s;
            }
        }
        return std::nullopt;
    }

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

// What a sector must be: its number, length byte, payload size and end marker, and the block
// header bytes its checksum starts with (the first sector's only).
struct SectorShape {
    std::uint8_t number = 0;
    std::uint8_t lengthByte = 0;
    std::size_t payload = 0;
    std::uint8_t endMarker = 0;
    const std::uint8_t* blockHeader = nullptr;  // bytes 1 to 5 of the block header, or null

    std::size_t Bytes() const { return kTapeSectorHeaderSize + payload + kTapeSectorTrailerSize; }
};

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

// The sector's bytes (header, payload, trailer) fit the shape and its checksum holds.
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

// The bits of a sector packed into its bytes, least significant first.
void Pack(const std::vector<std::uint8_t>& bits, std::vector<std::uint8_t>& bytes) {
    std::fill(bytes.begin(), bytes.end(), 0);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        bytes[i / 8] |= static_cast<std::uint8_t>(bits[i] << (i % 8));
    }
}

// A sector whose checksum failed between two whose places are known: it began at half-wave
// `a`, the next one begins at `b`. Its bits are read forwards from `a` and backwards from `b`
// up to the first cycle of impossible length; the bits between are tried in every
// combination. Where no cycle looks wrong, the splice is looked for at the least likely cycles
// (bits lost or repeated there, as the count of half-waves tells), and else the least certain
// bits are flipped one at a time. The one reading whose checksum holds, if exactly one does.
std::optional<std::vector<std::uint8_t>> Repair(const Signal& signal, std::size_t a, std::size_t b,
                                                const SectorShape& shape, ChecksumRule checksum) {
    const std::size_t total = 8 * shape.Bytes();
    if (!signal.Has(a, 1) || b < 2 || !signal.Has(b - 2, 1) || b <= a + 2) {
        return std::nullopt;
    }
    std::size_t forward = 0;
    while (forward < total && signal.Has(a + 2 * forward, 1) && signal.Normal(a + 2 * forward)) {
        ++forward;
    }
    std::size_t backward = 0;
    while (backward < total && b >= 2 * (backward + 1) + a &&
           signal.Normal(b - 2 * (backward + 1))) {
        ++backward;
    }
    std::vector<std::uint8_t> bits(total);
    std::vector<std::uint8_t> bytes(shape.Bytes());
    // The first reading that holds, and whether another, different one held too.
    std::optional<std::vector<std::uint8_t>> holding;
    bool ambiguous = false;
    int tried = 0;
    auto test = [&]() {
        ++tried;
        Pack(bits, bytes);
        if (!Holds(bytes.data(), shape, checksum)) {
            return;
        }
        if (!holding) {
            holding = bytes;
            return;
        }
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            ambiguous = ambiguous || bytes[i] != (*holding)[i];
        }
    };
    // The first `keepForward` bits as read from `a`, the last `keepBackward` as read back from
    // `b`, every combination of the ones between; false when the budget does not reach.
    auto split = [&](std::ptrdiff_t keepForward, std::ptrdiff_t keepBackward) {
        const std::ptrdiff_t open = static_cast<std::ptrdiff_t>(total) - keepForward - keepBackward;
        if (keepForward < 0 || keepBackward < 0 || open < 0 || open > kMostUnknownBits ||
            !signal.Has(a, static_cast<std::size_t>(keepForward)) ||
            b < a + 2 * static_cast<std::size_t>(keepBackward)) {
            return true;
        }
        const std::size_t combinations = std::size_t{1} << open;
        if (tried + static_cast<int>(combinations) > kMaxRepairCandidates) {
            return false;
        }
        for (std::ptrdiff_t k = 0; k < keepForward; ++k) {
            bits[k] = static_cast<std::uint8_t>(signal.Bit(a + 2 * k));
        }
        for (std::ptrdiff_t k = 0; k < keepBackward; ++k) {
            bits[total - 1 - k] = static_cast<std::uint8_t>(signal.Bit(b - 2 * (k + 1)));
        }
        for (std::size_t m = 0; m < combinations; ++m) {
            for (std::ptrdiff_t k = 0; k < open; ++k) {
                bits[keepForward + k] = static_cast<std::uint8_t>((m >> k) & 1U);
            }
            test();
        }
        return true;
    };
    const auto whole = static_cast<std::ptrdiff_t>(total);
    // Bits that ran to the other anchor (or past the sector's length) met no damage.
    const std::size_t between = std::min(total, (b - a) / 2);
    if (forward < between || backward < between) {
        // Splits that trust fewer bits next to the damage, nearest first, while the budget
        // lasts.
        const std::ptrdiff_t unknown =
            whole - static_cast<std::ptrdiff_t>(forward) - static_cast<std::ptrdiff_t>(backward);
        bool budget = true;
        for (std::ptrdiff_t d = std::max<std::ptrdiff_t>(0, -unknown);
             budget && unknown + d <= kMostUnknownBits; ++d) {
            for (std::ptrdiff_t i = 0; i <= d && budget; ++i) {
                budget = split(static_cast<std::ptrdiff_t>(forward) - i,
                               static_cast<std::ptrdiff_t>(backward) - (d - i));
            }
        }
    } else if (b - a == 2 * total) {
        // No cycle looks wrong and none is missing: a bit read as the other one.
        std::vector<std::pair<double, std::size_t>> doubtful;
        for (std::size_t i = 0; i < total; ++i) {
            bits[i] = static_cast<std::uint8_t>(signal.Bit(a + 2 * i));
            doubtful.emplace_back(-signal.Suspicion(a + 2 * i), i);
        }
        const auto most = std::min<std::size_t>(kMaxRepairCandidates, doubtful.size());
        std::partial_sort(doubtful.begin(), doubtful.begin() + static_cast<std::ptrdiff_t>(most),
                          doubtful.end());
        for (std::size_t d = 0; d < most; ++d) {
            bits[doubtful[d].second] ^= 1;
            test();
            bits[doubtful[d].second] ^= 1;
        }
    } else {
        // Bits lost or repeated at a splice that left no cycle of impossible length: tried at
        // the least likely cycles, with as many bits as the half-waves tell.
        const std::ptrdiff_t read = static_cast<std::ptrdiff_t>((b - a) / 2);
        const std::ptrdiff_t missing = whole - read;
        std::vector<std::pair<float, std::ptrdiff_t>> doubtful;
        for (std::ptrdiff_t i = 0; i < read; ++i) {
            doubtful.emplace_back(-signal.Suspicion(a + 2 * static_cast<std::size_t>(i)), i);
        }
        const auto most = std::min<std::size_t>(kMaxRepairCandidates, doubtful.size());
        std::partial_sort(doubtful.begin(), doubtful.begin() + static_cast<std::ptrdiff_t>(most),
                          doubtful.end());
        bool budget = true;
        for (std::size_t d = 0; d < most && budget; ++d) {
            for (const std::ptrdiff_t shift : {0, 1, -1}) {
                const std::ptrdiff_t at = doubtful[d].second + shift;
                if (missing >= 0) {
                    budget = budget && split(at, whole - at - missing);
                } else {
                    budget = budget && split(at, whole - at);
                }
            }
        }
    }
    if (ambiguous) {
        return std::nullopt;
    }
    return holding;
}

// Where the closing tone begins behind the block's last sector, which began at half-wave `a`:
// the first of three cycles of the leader's period near where the sector should end; 0 when
// there is none.
std::size_t ClosingTone(const Signal& signal, std::size_t a, const SectorShape& shape,
                        double leaderPeriod) {
    const std::size_t expected = a + 16 * shape.Bytes();
    auto leaderLike = [&](std::size_t k) {
        return signal.Has(k, 1) && std::abs(signal.Period(k) - leaderPeriod) < 0.05 * leaderPeriod;
    };
    for (std::ptrdiff_t d = 0; d <= kSectorReach; ++d) {
        for (const std::ptrdiff_t sign : {1, -1}) {
            const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(expected) + sign * d;
            if (k < static_cast<std::ptrdiff_t>(a) + 2) {
                continue;
            }
            const auto j = static_cast<std::size_t>(k);
            if (leaderLike(j) && leaderLike(j + 2) && leaderLike(j + 4) && !leaderLike(j - 1) &&
                !leaderLike(j - 2)) {
                return j;
            }
        }
    }
    return 0;
}

struct Located {
    std::size_t at = 0;
    bool found = false;
};

// The data block that begins at `block`, read sector by sector into `image`.
BlockScan ReadDataBlock(Signal& signal, const BlockStart& block, std::size_t blockEnd,
                        std::uint64_t first, ChecksumRule checksum, ProgramImage& image) {
    BlockScan scan;
    const std::uint16_t length = image.length;
    const std::size_t count = TapeDataSectorCount(length);
    scan.found = true;
    scan.leaderPeriod = block.period;
    scan.start = first + static_cast<std::uint64_t>(signal.Time(block.leaderBegin));
    scan.sectors.assign(count, {});
    signal.TakeBits(block.period, block.bits, blockEnd);
    std::array<std::uint8_t, kTapeBlockHeaderSize> header{};
    if (signal.Has(block.bits, 8 * kTapeBlockHeaderSize)) {
        signal.Bytes(block.bits, kTapeBlockHeaderSize, header.data());
    }
    const std::array<std::uint8_t, kTapeBlockHeaderSize> canonical =
        TapeBlockHeader::Make(kDataBlockType, static_cast<std::uint8_t>(count)).bytes;
    const std::size_t sectorsFrom = block.bits + 16 * kTapeBlockHeaderSize;
    std::vector<std::uint8_t> bytes(kTapeSectorHeaderSize + kTapeSectorSize +
                                    kTapeSectorTrailerSize);

    // Every place where a sector of the program holds, the first one of each number.
    std::vector<Located> place(count + 1);
    auto holdsAt = [&](std::size_t k, const SectorShape& shape) {
        if (!signal.Has(k, 8 * shape.Bytes())) {
            return false;
        }
        signal.Bytes(k, shape.Bytes(), bytes.data());
        return Holds(bytes.data(), shape, checksum);
    };
    auto shapeOf = [&](std::size_t n, const std::uint8_t* blockHeader) {
        return DataSector(n, count, length, blockHeader);
    };
    std::size_t after = sectorsFrom;
    for (std::size_t k = sectorsFrom; k + 32 <= signal.To() && count > 0; ++k) {
        const std::uint8_t n = signal.Byte(k);
        if (n == 0 || n > count || place[n].found || k < after) {
            continue;
        }
        SectorShape shape = shapeOf(n, header.data() + 1);
        if (signal.Byte(k + 16) != shape.lengthByte) {
            continue;
        }
        bool holds = holdsAt(k, shape);
        if (!holds && n == 1) {
            shape.blockHeader = canonical.data() + 1;
            holds = holdsAt(k, shape);
        }
        if (holds) {
            place[n] = {k, true};
            after = k + 16 * shape.Bytes();
        }
    }
    // The sectors in order: where each one that failed began, by its neighbours or by its
    // header near where it belongs.
    std::vector<std::optional<std::size_t>> begin(count + 2);
    for (std::size_t n = 1; n <= count; ++n) {
        if (place[n].found) {
            begin[n] = place[n].at;
        }
    }
    for (std::size_t n = 1; n <= count; ++n) {
        if (begin[n]) {
            continue;
        }
        const SectorShape shape = shapeOf(n, nullptr);
        std::optional<std::size_t> expected;
        if (n == 1) {
            expected = sectorsFrom;
        } else if (begin[n - 1]) {
            expected = *begin[n - 1] + 16 * shapeOf(n - 1, nullptr).Bytes();
        } else if (n < count && place[n + 1].found && place[n + 1].at >= 16 * shape.Bytes()) {
            expected = place[n + 1].at - 16 * shape.Bytes();
        }
        if (!expected) {
            continue;
        }
        // Right behind a sector that was read, or at the block's first, it begins where it
        // must, even when damage took its header.
        if (n == 1 || place[n - 1].found) {
            begin[n] = *expected;
            continue;
        }
        for (std::ptrdiff_t d = 0; d <= kSectorReach; ++d) {
            for (const std::ptrdiff_t sign : {1, -1}) {
                const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(*expected) + sign * d;
                if (!begin[n] && k >= 0 && signal.Has(static_cast<std::size_t>(k), 16) &&
                    signal.Byte(static_cast<std::size_t>(k)) == shape.number &&
                    signal.Byte(static_cast<std::size_t>(k) + 16) == shape.lengthByte &&
                    signal.Clean(static_cast<std::size_t>(k), 16)) {
                    begin[n] = static_cast<std::size_t>(k);
                }
            }
        }
    }
    // Into the image, with repairs where both ends of a failed sector are known.
    std::fill(image.bytes.begin(), image.bytes.begin() + length, 0);
    double lastTime = signal.Time(sectorsFrom);
    for (std::size_t n = 1; n <= count; ++n) {
        SectorReading& reading = scan.sectors[n - 1];
        SectorShape shape = shapeOf(n, header.data() + 1);
        std::uint8_t* target = image.bytes.data() + (n - 1) * kTapeSectorSize;
        if (begin[n]) {
            lastTime = signal.Time(*begin[n]);
        }
        reading.at = first + static_cast<std::uint64_t>(lastTime);
        lastTime += 8.0 * static_cast<double>(shape.Bytes()) * block.period;
        if (place[n].found) {
            signal.Bytes(place[n].at, shape.Bytes(), bytes.data());
            std::copy_n(bytes.begin() + 2, shape.payload, target);
            reading.state = SectorState::Read;
            scan.end =
                first + static_cast<std::uint64_t>(signal.Time(place[n].at + 16 * shape.Bytes()));
            continue;
        }
        if (!begin[n] || !signal.Has(*begin[n], 8 * shape.Bytes())) {
            continue;
        }
        // Where the next sector begins: found whole, or by its header near where it belongs.
        const std::size_t next = n < count ? begin[n + 1].value_or(0)
                                           : ClosingTone(signal, *begin[n], shape, block.period);
        if (next != 0) {
            std::optional<std::vector<std::uint8_t>> mended =
                Repair(signal, *begin[n], next, shape, checksum);
            if (!mended && n == 1) {
                shape.blockHeader = canonical.data() + 1;
                mended = Repair(signal, *begin[n], next, shape, checksum);
            }
            if (mended) {
                std::copy_n(mended->begin() + 2, shape.payload, target);
                reading.state = SectorState::Repaired;
                continue;
            }
        }
        signal.Bytes(*begin[n], shape.Bytes(), bytes.data());
        std::copy_n(bytes.begin() + 2, shape.payload, target);
        reading.state = SectorState::ChecksumError;
    }
    if (scan.end == 0) {
        scan.end = first + static_cast<std::uint64_t>(lastTime);
    }
    image.loaded = length;
    image.crcError = !scan.Whole();
    return scan;
}

// The header block that begins at `block`: its name, length and autostart into `image` when
// its checksum holds.
bool ReadHeaderBlock(Signal& signal, const BlockStart& block, std::size_t blockEnd,
                     ChecksumRule checksum, ProgramImage& image) {
    signal.TakeBits(block.period, block.bits, blockEnd);
    // Block header, sector header, name length, at most 16 name bytes, the program header,
    // the trailer.
    constexpr std::size_t kLongest = kTapeBlockHeaderSize + kTapeSectorHeaderSize + 1 +
                                     kMaxTapeNameLength + TapeProgramHeader::kSize +
                                     kTapeSectorTrailerSize;
    std::array<std::uint8_t, kLongest> b{};
    if (!signal.Has(block.bits, 8 * (kTapeBlockHeaderSize + kTapeSectorHeaderSize + 1))) {
        return false;
    }
    signal.Bytes(block.bits, kTapeBlockHeaderSize + kTapeSectorHeaderSize + 1, b.data());
    const std::size_t nameLength = b[kTapeBlockHeaderSize + kTapeSectorHeaderSize];
    TapeBlockHeader blockHeader;
    std::copy_n(b.begin(), kTapeBlockHeaderSize, blockHeader.bytes.begin());
    if (!blockHeader.IsHeaderBlock() || !IsAcceptableTapeBlockHeader(blockHeader) ||
        nameLength > kMaxTapeNameLength) {
        return false;
    }
    const std::size_t payload = 1 + nameLength + TapeProgramHeader::kSize;
    const std::size_t total =
        kTapeBlockHeaderSize + kTapeSectorHeaderSize + payload + kTapeSectorTrailerSize;
    if (!signal.Has(block.bits, 8 * total)) {
        return false;
    }
    signal.Bytes(block.bits, total, b.data());
    SectorShape shape;
    shape.number = 0;
    shape.payload = payload;
    shape.lengthByte = static_cast<std::uint8_t>(payload);
    shape.endMarker = 0x00;
    shape.blockHeader = b.data() + 1;
    if (!Holds(b.data() + kTapeBlockHeaderSize, shape, checksum)) {
        return false;
    }
    const std::uint8_t* name = b.data() + kTapeBlockHeaderSize + kTapeSectorHeaderSize + 1;
    image.name.fill(0);
    for (std::size_t i = 0; i < nameLength; ++i) {
        image.name[i] = name[i] != 0 ? name[i] : 0x20;
    }
    std::array<std::uint8_t, TapeProgramHeader::kSize> raw{};
    std::copy_n(name + nameLength, raw.size(), raw.begin());
    const TapeProgramHeader programHeader = TapeProgramHeader::Read(raw);
    image.length = programHeader.length;
    image.autostart = programHeader.autostart;
    return true;
}

std::size_t EndOf(const std::vector<BlockStart>& blocks, std::size_t i, const Signal& signal) {
    return i + 1 < blocks.size() ? blocks[i + 1].leaderBegin : signal.HalfWaves();
}

// The first data block of the program (by its sector count) among the blocks [i, last] whose
// leader begins at or after `notBefore`.
BlockScan ScanFrom(Signal& signal, const std::vector<BlockStart>& blocks, std::size_t i,
                   std::size_t last, std::uint64_t first, std::uint64_t notBefore,
                   ChecksumRule checksum, ProgramImage& image, std::size_t* used = nullptr) {
    const std::size_t count = TapeDataSectorCount(image.length);
    for (; i < blocks.size() && i <= last && !StopRequested(); ++i) {
        if (first + static_cast<std::uint64_t>(signal.Time(blocks[i].leaderBegin)) < notBefore) {
            continue;
        }
        const std::size_t end = EndOf(blocks, i, signal);
        signal.TakeBits(blocks[i].period, blocks[i].bits, end);
        if (!signal.Has(blocks[i].bits, 8 * kTapeBlockHeaderSize)) {
            continue;
        }
        std::array<std::uint8_t, kTapeBlockHeaderSize> header{};
        signal.Bytes(blocks[i].bits, kTapeBlockHeaderSize, header.data());
        // The sync byte and the block type may have suffered; the count must fit.
        if (header[2] == kHeaderBlockType || header[5] != count) {
            continue;
        }
        if (used != nullptr) {
            *used = i;
        }
        return ReadDataBlock(signal, blocks[i], end, first, checksum, image);
    }
    return {};
}

}  // namespace

bool BlockScan::Whole() const {
    return found && std::all_of(sectors.begin(), sectors.end(), [](const SectorReading& s) {
               return s.state == SectorState::Read || s.state == SectorState::Repaired;
           });
}

std::vector<std::uint16_t> BlockScan::Places(SectorState state) const {
    std::vector<std::uint16_t> places;
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        if (sectors[i].state == state) {
            places.push_back(static_cast<std::uint16_t>(i + 1));
        }
    }
    return places;
}

std::vector<std::uint64_t> BlockScan::Starts() const {
    std::vector<std::uint64_t> starts;
    for (const SectorReading& sector : sectors) {
        starts.push_back(sector.at);
    }
    return starts;
}

double SpeedOfLeader(double leaderPeriod) {
    return leaderPeriod <= 0.0 ? 0.0 : kRate / kLeaderHz / leaderPeriod;
}

BlockScan ScanDataBlock(const StretchReading& read, std::uint64_t first, std::uint64_t notBefore,
                        ChecksumRule checksum, ProgramImage& image, RecoveryWork* work) {
    if (checksum.off || image.length == 0) {
        return {};
    }
    Signal signal(StretchCrossings(read), work);
    const std::vector<BlockStart> blocks = signal.Blocks();
    // The program's data block is the first block from `notBefore` on, or the one after its
    // header block or a block that is no part of it: the blocks further on are other programs'.
    std::size_t i = 0;
    while (i < blocks.size() &&
           first + static_cast<std::uint64_t>(signal.Time(blocks[i].leaderBegin)) < notBefore) {
        ++i;
    }
    return ScanFrom(signal, blocks, i, i + 2, first, notBefore, checksum, image);
}

std::vector<ScannedProgram> ScanPrograms(const StretchReading& read, std::uint64_t first,
                                         ChecksumRule checksum, RecoveryWork* work,
                                         const StretchMeasure* measured) {
    std::vector<ScannedProgram> programs;
    if (checksum.off) {
        return programs;
    }
    Signal signal(StretchCrossings(read, measured), work);
    const std::vector<BlockStart> blocks = signal.Blocks();
    for (std::size_t i = 0; i < blocks.size() && !StopRequested(); ++i) {
        auto image = std::make_unique<ProgramImage>();
        if (!ReadHeaderBlock(signal, blocks[i], EndOf(blocks, i, signal), checksum, *image) ||
            image->length == 0) {
            continue;
        }
        std::size_t used = i;
        // Its data block comes next, or after a block that is no part of it; a header block
        // with none behind it costs the reading of those two blocks alone.
        BlockScan scan = ScanFrom(signal, blocks, i + 1, i + 2, first, 0, checksum, *image, &used);
        if (!scan.found) {
            continue;
        }
        scan.start = first + static_cast<std::uint64_t>(signal.Time(blocks[i].leaderBegin));
        programs.push_back({std::move(image), scan});
        i = used;
    }
    return programs;
}

}  // namespace kasseta
