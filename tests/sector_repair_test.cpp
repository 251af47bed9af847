// The mending of a damaged sector: the one reading its checksum proves, and never more
// readings tried than the sector's bound allows.
#include "recovery/sector_repair.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/bytes.h"
#include "core/sample_rate.h"
#include "recovery/half_wave_bits.h"
#include "recovery/sector_scan.h"
#include "tape/tape_blocks.h"
#include "tape/tape_tones.h"

namespace kasseta {
namespace {

// The second of three full sectors, as its bytes go on tape: number, length byte, payload, end
// marker and checksum.
std::vector<std::uint8_t> SectorBytes(const SectorShape& shape, ChecksumRule checksum) {
    std::vector<std::uint8_t> bytes = {shape.number, shape.lengthByte};
    for (std::size_t i = 0; i < shape.payload; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    }
    bytes.push_back(shape.endMarker);
    TapeCrc crc;
    crc.Reset(checksum.start);
    const std::uint16_t sum = crc.Add(bytes.data(), bytes.size());
    bytes.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(sum >> 8));
    return bytes;
}

// The zero crossings of the bytes' bits (least significant first, one cycle each), then of a
// few zeros where the next sector begins; the bits from `lost` to `lost + count` are one long
// half-wave, as a dropout leaves them. `next` gets the half-wave the next sector begins with.
std::vector<double> Crossings(const std::vector<std::uint8_t>& bytes, std::size_t lost,
                              std::size_t count, std::size_t& next) {
    std::vector<double> at = {0.0};
    auto cycle = [&](int bit) {
        const double half = kSampleRate / (bit != 0 ? kBitOneHz : kBitZeroHz) / 2.0;
        at.push_back(at.back() + half);
        at.push_back(at.back() + half);
    };
    std::size_t bit = 0;
    for (const std::uint8_t b : bytes) {
        for (int i = 0; i < 8; ++i, ++bit) {
            if (bit >= lost && bit < lost + count) {
                if (bit == lost) {
                    at.push_back(at.back());  // the gap's crossings come at its end
                }
                const double whole = kSampleRate / (((b >> i) & 1) != 0 ? kBitOneHz : kBitZeroHz);
                at.back() += whole;
                continue;
            }
            cycle((b >> i) & 1);
        }
    }
    next = at.size() - 1;
    for (int i = 0; i < 32; ++i) {
        cycle(0);
    }
    return at;
}

TEST(SectorRepair, MendsADropoutWithinTheBudgetAndTakesWhatItTriedOffIt) {
    const ChecksumRule checksum;
    const SectorShape shape = DataSector(2, 3, 3 * kTapeSectorSize, nullptr);
    const std::vector<std::uint8_t> bytes = SectorBytes(shape, checksum);
    std::size_t next = 0;
    HalfWaveBits signal(Crossings(bytes, 1000, 3, next), nullptr);
    const double leader = kSampleRate / kLeaderHz;
    signal.TakeBits(leader, 0, next + 40);

    int budget = kMaxRepairCandidates;
    const std::optional<std::vector<std::uint8_t>> mended =
        Repair(signal, 0, next, shape, checksum, budget);
    ASSERT_TRUE(mended.has_value());
    EXPECT_EQ(*mended, bytes);
    EXPECT_LT(budget, kMaxRepairCandidates) << "the readings tried are taken off";
    EXPECT_GE(budget, 0);

    // The rest of a bound that is spent, or too small for the readings the damage needs:
    // nothing is mended, and no reading beyond it is tried.
    for (const int given : {0, 1}) {
        int left = given;
        EXPECT_FALSE(Repair(signal, 0, next, shape, checksum, left).has_value()) << given;
        EXPECT_GE(left, 0) << given;
    }
}

}  // namespace
}  // namespace kasseta
