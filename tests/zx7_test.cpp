// The ZX7 compressor: known streams, a decompressor written from the format, and the fast parse
// checked step by step against a plain transcription of the parse.
#include "image/zx7.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "core/program_image.h"
#include "image/cas_file.h"
#include "support/test_support.h"

namespace kasseta {
namespace {

using test::Bytes;

// The parse as it reads, without any shortcut: per position, the pair list walk, every length
// from 2 up, the run memory per offset.
std::vector<Zx7Step> PlainOptimize(const Bytes& in) {
    const long n = static_cast<long>(in.size());
    std::vector<Zx7Step> steps(in.size());
    std::vector<long> heads(65536, -1);
    std::vector<long> next(in.size(), -1);
    std::vector<unsigned> runStart(2177, 0);
    std::vector<unsigned> runEnd(2177, 0);
    auto gamma = [](long v) {
        long bits = 1;
        while (v > 1) {
            bits += 2;
            v >>= 1;
        }
        return bits;
    };
    steps[0].bits = 8;
    for (long i = 1; i < n; ++i) {
        steps[i] = {steps[i - 1].bits + 9, 0, 0};
        const int pair = in[i - 1] * 256 + in[i];
        long best = 1;
        long* link = &heads[pair];
        while (*link != -1 && best < 65536) {
            const long node = *link;
            const long d = i - node;
            if (d > 2176) {
                *link = -1;
                break;
            }
            long length = 2;
            for (; length <= 65536; ++length) {
                if (length > best) {
                    best = length;
                    const auto cost = static_cast<std::uint32_t>(
                        steps[i - length].bits + 1 + (d > 128 ? 12 : 8) + gamma(length - 1));
                    if (steps[i].bits > cost) {
                        steps[i] = {cost, static_cast<std::int32_t>(d),
                                    static_cast<std::int32_t>(length)};
                    }
                } else if (runEnd[d] != 0 && i + 1 == static_cast<long>(runEnd[d]) + length) {
                    length = i - static_cast<long>(runStart[d]);
                    if (length > best) {
                        length = best;
                    }
                }
                if (i < d + length || in[i - length] != in[i - length - d]) {
                    break;
                }
            }
            runStart[d] = static_cast<unsigned>(i + 1 - length);
            runEnd[d] = static_cast<unsigned>(i);
            link = &next[node];
        }
        next[i] = heads[pair];
        heads[pair] = i;
    }
    return steps;
}

// A ZX7 decompressor from the format: first byte plain; flag 0 a literal; flag 1 a gamma code
// of length - 1 and the offset field, or sixteen zeros and a 1: the end. nullopt when the
// stream is malformed or reads out of bounds.
std::optional<Bytes> Unpack(const Bytes& packed) {
    Bytes out;
    std::size_t pos = 0;
    int mask = 0;
    std::uint8_t flags = 0;
    bool bad = false;
    auto byte = [&]() -> std::uint8_t {
        if (pos >= packed.size()) {
            bad = true;
            return 0;
        }
        return packed[pos++];
    };
    auto bit = [&]() -> int {
        if (mask == 0) {
            flags = byte();
            mask = 128;
        }
        const int value = (flags & mask) != 0;
        mask >>= 1;
        return value;
    };
    out.push_back(byte());
    while (!bad) {
        if (bit() == 0) {
            out.push_back(byte());
            continue;
        }
        // The gamma code's zeros, then its leading 1; sixteen zeros are the end marker.
        int zeros = 0;
        while (!bad && bit() == 0) {
            ++zeros;
        }
        if (zeros >= 16) {
            break;
        }
        long value = 1;
        for (int i = 0; i < zeros; ++i) {
            value = value << 1 | bit();
        }
        const long length = value + 1;
        long offset = byte();
        if (offset & 128) {
            offset &= 127;
            for (int i = 0; i < 4; ++i) {
                offset |= static_cast<long>(bit()) << (10 - i);
            }
            offset += 128;
        }
        offset += 1;
        if (offset > static_cast<long>(out.size())) {
            return std::nullopt;
        }
        for (long i = 0; i < length; ++i) {
            out.push_back(out[out.size() - static_cast<std::size_t>(offset)]);
        }
    }
    if (bad || pos != packed.size()) {
        return std::nullopt;
    }
    return out;
}

Bytes Pack(const Bytes& in) {
    return *Zx7Pack(in);
}

Bytes CorpusProgram(const std::filesystem::path& path) {
    ProgramImage image;
    EXPECT_EQ(ReadCasFile(image, path.string()), LoadStatus::Loaded) << path;
    const auto program = image.Program();
    return Bytes(program.begin(), program.end());
}

Bytes RandomBytes(std::mt19937& rng, std::size_t n, int alphabet) {
    std::uniform_int_distribution<int> pick(0, alphabet - 1);
    Bytes bytes(n);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(pick(rng));
    }
    return bytes;
}

// Random blocks of runs, repeats at assorted distances and noise, like real memory images.
Bytes MixedBytes(std::mt19937& rng, std::size_t n) {
    Bytes bytes;
    std::uniform_int_distribution<int> kind(0, 3);
    std::uniform_int_distribution<int> any(0, 255);
    while (bytes.size() < n) {
        const int k = kind(rng);
        const std::size_t span = std::uniform_int_distribution<std::size_t>(1, 3000)(rng);
        if (k == 0) {
            bytes.insert(bytes.end(), span, static_cast<std::uint8_t>(any(rng) & 3));
        } else if (k == 1 && !bytes.empty()) {
            const std::size_t back = std::uniform_int_distribution<std::size_t>(
                1, std::min<std::size_t>(bytes.size(), 2400))(rng);
            for (std::size_t i = 0; i < span; ++i) {
                bytes.push_back(bytes[bytes.size() - back]);
            }
        } else if (k == 2) {
            const std::size_t period = std::uniform_int_distribution<std::size_t>(2, 7)(rng);
            Bytes unit(period);
            for (auto& b : unit) {
                b = static_cast<std::uint8_t>(any(rng));
            }
            for (std::size_t i = 0; i < span; ++i) {
                bytes.push_back(unit[i % period]);
            }
        } else {
            for (std::size_t i = 0; i < span; ++i) {
                bytes.push_back(static_cast<std::uint8_t>(any(rng)));
            }
        }
    }
    bytes.resize(n);
    return bytes;
}

void ExpectSameParse(const Bytes& in, const std::string& what) {
    const std::vector<Zx7Step> fast = *Zx7Optimize(in);
    const std::vector<Zx7Step> plain = PlainOptimize(in);
    ASSERT_EQ(fast.size(), plain.size()) << what;
    for (std::size_t i = 0; i < in.size(); ++i) {
        ASSERT_TRUE(fast[i].bits == plain[i].bits && fast[i].offset == plain[i].offset &&
                    fast[i].length == plain[i].length)
            << what << " differs at position " << i << ": " << fast[i].bits << "/" << fast[i].offset
            << "/" << fast[i].length << " against " << plain[i].bits << "/" << plain[i].offset
            << "/" << plain[i].length;
    }
}

void ExpectRoundTrip(const Bytes& in, const std::string& what) {
    std::vector<Zx7Step> steps = *Zx7Optimize(in);
    const std::size_t expectedSize = (steps.back().bits + 18 + 7) / 8;
    const Bytes packed = *Zx7Compress(steps, in);
    EXPECT_EQ(packed.size(), expectedSize) << what;
    const std::optional<Bytes> unpacked = Unpack(packed);
    ASSERT_TRUE(unpacked.has_value()) << what;
    EXPECT_TRUE(*unpacked == in) << what;
}

TEST(Zx7Test, KnownStreams) {
    const struct {
        Bytes in;
        Bytes out;
    } cases[] = {
        {{0x41}, {0x41, 0x80, 0x00, 0x40}},
        {Bytes(8, 0x41), {0x41, 0x9A, 0x00, 0x00, 0x01}},
        {{0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41, 0x42},
         {0x41, 0x4B, 0x42, 0x01, 0x00, 0x00, 0x80}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Pack(c.in), c.out);
    }
}

// A block of distinct bytes, repeated `distance` bytes later: the parse must use that repeat
// through the offset field of its size, or not at all beyond 2176.
Bytes RepeatAt(std::size_t distance, std::size_t block) {
    std::mt19937 rng(static_cast<unsigned>(distance));
    Bytes in = RandomBytes(rng, distance, 256);
    for (std::size_t i = 0; i < block; ++i) {
        in.push_back(in[i]);
    }
    return in;
}

TEST(Zx7Test, OffsetFieldsAtTheirLimits) {
    const struct {
        std::size_t distance;
        bool used;
    } cases[] = {{128, true}, {129, true}, {2176, true}, {2177, false}};
    for (const auto& c : cases) {
        const Bytes in = RepeatAt(c.distance, 40);
        std::vector<Zx7Step> steps = *Zx7Optimize(in);
        const Zx7Step last = steps.back();
        if (c.used) {
            EXPECT_EQ(last.offset, static_cast<std::int32_t>(c.distance)) << c.distance;
            EXPECT_EQ(last.length, 40) << c.distance;
        } else {
            EXPECT_TRUE(last.offset == 0 || last.offset <= 2176) << c.distance;
            EXPECT_LT(last.length, 10) << c.distance;
        }
        ExpectRoundTrip(in, "repeat at " + std::to_string(c.distance));
    }
}

// Distinct bytes 0, 1, ... then the first two again: literals, then one match of length 2.
// 128 back: 127 literals leave one bit in the 16th flag byte (index 136) for the match flag;
// gamma 1 opens a flag byte (144), the offset byte 0x7F follows, then the end marker.
// 129 back: the match opens flag byte 145: match flag, gamma 1, offset byte 0x80 at 146, the
// four high offset bits 0000, and the end marker's first bit.
TEST(Zx7Test, ShortAndLongOffsetFieldBytes) {
    const struct {
        std::size_t distance;
        std::size_t size;
        std::vector<std::pair<std::size_t, std::uint8_t>> bytes;
    } cases[] = {
        {128, 148, {{136, 0x01}, {144, 0xC0}, {145, 0x7F}, {146, 0x00}, {147, 0x20}}},
        {129, 149, {{145, 0xC2}, {146, 0x80}, {147, 0x00}, {148, 0x01}}},
    };
    for (const auto& c : cases) {
        Bytes in;
        for (std::size_t i = 0; i < c.distance; ++i) {
            in.push_back(static_cast<std::uint8_t>(i));
        }
        in.push_back(0x00);
        in.push_back(0x01);
        const Bytes packed = Pack(in);
        ASSERT_EQ(packed.size(), c.size) << c.distance;
        for (const auto& [index, value] : c.bytes) {
            EXPECT_EQ(packed[index], value) << c.distance << " at " << index;
        }
        EXPECT_EQ(Unpack(packed), in) << c.distance;
    }
}

TEST(Zx7Test, CostsOfLengthsAndOffsets) {
    EXPECT_EQ(Zx7GammaBits(1), 1);
    EXPECT_EQ(Zx7GammaBits(2), 3);
    EXPECT_EQ(Zx7GammaBits(3), 3);
    EXPECT_EQ(Zx7GammaBits(4), 5);
    EXPECT_EQ(Zx7GammaBits(65535), 31);
    EXPECT_EQ(Zx7MatchBits(128, 2), 10);
    EXPECT_EQ(Zx7MatchBits(129, 2), 14);
}

TEST(Zx7Test, CorpusProgramsUnpackToThemselves) {
    for (const auto& path : test::CorpusFiles()) {
        const Bytes program = CorpusProgram(path);
        ExpectRoundTrip(program, path.filename().string());
    }
}

TEST(Zx7Test, RandomDataAndLongRunsUnpackToThemselves) {
    std::mt19937 rng(7);
    ExpectRoundTrip(RandomBytes(rng, 65535, 256), "random 64 KB");
    ExpectRoundTrip(RandomBytes(rng, 65535, 2), "random bits 64 KB");
    ExpectRoundTrip(Bytes(65535, 0x00), "64 KB of zeros");
    ExpectRoundTrip(Bytes(65535, 0xE5), "64 KB of one byte");
    Bytes periodic;
    for (int i = 0; i < 65535; ++i) {
        periodic.push_back(static_cast<std::uint8_t>("ABC"[i % 3]));
    }
    ExpectRoundTrip(periodic, "ABC repeated");
    ExpectRoundTrip(MixedBytes(rng, 65535), "mixed 64 KB");
    ExpectRoundTrip({0x00, 0x00}, "two bytes");
}

TEST(Zx7Test, FastParseEqualsPlainParseOnCorpus) {
    for (const auto& path : test::CorpusFiles()) {
        ExpectSameParse(CorpusProgram(path), path.filename().string());
    }
}

TEST(Zx7Test, FastParseEqualsPlainParseOnGeneratedData) {
    std::mt19937 rng(2026);
    for (int round = 0; round < 60; ++round) {
        const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 9000)(rng);
        ExpectSameParse(MixedBytes(rng, n), "mixed #" + std::to_string(round));
        ExpectSameParse(RandomBytes(rng, n, 1 + round % 4),
                        "small alphabet #" + std::to_string(round));
    }
    // Runs longer than the offset window, at the start, in the middle, back to back.
    Bytes runs(3000, 0);
    runs.insert(runs.end(), 5000, 1);
    runs.insert(runs.end(), 100, 0);
    runs.insert(runs.end(), 2300, 0xFF);
    runs.insert(runs.end(), 2300, 0xFE);
    runs.insert(runs.end(), 3000, 0);
    ExpectSameParse(runs, "long runs");
    ExpectSameParse(Bytes(6000, 0x42), "one byte");
    Bytes periodic;
    for (int i = 0; i < 12000; ++i) {
        periodic.push_back(static_cast<std::uint8_t>(i % 7 == 0 ? 1 : 0));
    }
    ExpectSameParse(periodic, "period 7");
    std::mt19937 big(11);
    ExpectSameParse(MixedBytes(big, 65535), "mixed 64 KB");
}

#ifndef _WIN32  // an address-space limit is a POSIX resource limit
// Lowers the address-space limit of the death test's child to what it already uses.
void LimitAddressSpaceToCurrentUse() {
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * 4096 + 64 * 1024;
    const rlimit value{limit, limit};
    setrlimit(RLIMIT_AS, &value);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Out of memory the compressor returns its failure, with the message the app prints; it does
// not end the process itself. The child tells which it got by its exit code.
TEST(Zx7DeathTest, InsufficientMemoryIsReturnedAsAFailure) {
    if (kSanitized) {
        GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
    }
    GTEST_FLAG_SET(death_test_style, "fast");
    const Bytes input(65535, 0x11);
    EXPECT_EXIT(
        {
            LimitAddressSpaceToCurrentUse();
            const Result<std::vector<Zx7Step>> steps = Zx7Optimize(input);
            if (!steps) {
                std::fputs(steps.Fault().what.c_str(), stderr);
            }
            std::_Exit(steps ? 0 : 3);
        },
        ::testing::ExitedWithCode(3), "^Error: Insufficient memory\n$");
}
#endif

}  // namespace
}  // namespace kasseta
