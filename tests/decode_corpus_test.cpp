// Every corpus program, turned into a tape signal by the generator, decodes back to the same
// program: name, bytes, length and autostart, with no checksum error. The variants (filters,
// level control, leader lengths, frequency offset, a slow tape, 1-bit files, checksum start
// values) are spread over the corpus, each program decoded at the defaults and in one variant.
#include <gtest/gtest.h>

#include "decode_signal.h"
#include "image/cas_file.h"

namespace kasseta::test {
namespace {

struct Variant {
    const char* what;
    int filter = 2;
    unsigned level = 1;
    std::uint16_t offset = 0;
    std::uint16_t gapMs = 1000;
    std::uint16_t leaderMs = 4812;
    bool slow = false;  // every frequency 20 % below nominal
    bool oneBit = false;
    std::uint16_t checksumStart = 0;
};

const std::vector<Variant>& Variants() {
    static const std::vector<Variant> variants = {
        {.what = "strong filter, level control on"},
        {.what = "strong filter, level control off", .level = 0},
        {.what = "fast filter, level control on", .filter = 1},
        {.what = "fast filter, level control off", .filter = 1, .level = 0},
        {.what = "no filter, level control on", .filter = 0},
        {.what = "no filter, level control off", .filter = 0, .level = 0},
        {.what = "gap 200, leader 600", .gapMs = 200, .leaderMs = 600},
        {.what = "frequency offset 10, fast filter", .filter = 1, .offset = 10},
        {.what = "frequency offset 10, no filter, level off",
         .filter = 0,
         .level = 0,
         .offset = 10},
        {.what = "20 % slow, strong filter", .slow = true},
        {.what = "20 % slow, fast filter, level off", .filter = 1, .level = 0, .slow = true},
        {.what = "1-bit file, strong filter", .oneBit = true},
        {.what = "1-bit file, no filter", .filter = 0, .oneBit = true},
        {.what = "checksum start 4660", .checksumStart = 4660},
        {.what = "checksum start 65535, fast filter", .filter = 1, .checksumStart = 65535},
    };
    return variants;
}

// The recording played 20 % slower: stretched in time by 1.25, linearly interpolated, as a
// 16-bit file.
void SlowDown(const std::string& path) {
    const Bytes file = ReadBytes(path);
    const std::vector<std::uint8_t> in(file.begin() + 44, file.end());
    std::vector<std::int16_t> out;
    out.reserve(in.size() * 5 / 4 + 1);
    for (std::size_t n = 0;; ++n) {
        const std::size_t at4 = n * 4;  // position times 5, in quarters of an input sample
        const std::size_t i = at4 / 5;
        if (i + 1 >= in.size()) {
            break;
        }
        const int frac = static_cast<int>(at4 % 5);
        const int a = (in[i] - 128) * 256;
        const int b = (in[i + 1] - 128) * 256;
        out.push_back(static_cast<std::int16_t>(a + (b - a) * frac / 5));
    }
    WriteBytes(path, Mono16Wav(out));
}

void CheckRoundTrip(const std::filesystem::path& cas, const Variant& v, const TempDir& dir) {
    SCOPED_TRACE(cas.filename().string() + ": " + v.what);
    auto image = std::make_unique<ProgramImage>();
    ASSERT_EQ(ReadCasFile(*image, cas.string()), LoadStatus::Loaded);
    TapeSignalOptions generate;
    generate.frequencyOffset = v.offset;
    generate.gapMs = v.gapMs;
    generate.leaderMs = v.leaderMs;
    generate.singleBit = v.oneBit;
    generate.checksumStart = v.checksumStart;
    const std::string wav = dir / "tape.wav";
    std::filesystem::remove(wav);
    ASSERT_TRUE(GenerateWav(wav, {*image}, generate));
    if (v.slow) {
        SlowDown(wav);
    }
    DecoderOptions decode = DecodeOptions(v.filter, v.level);
    decode.checksum.start = v.checksumStart;
    const std::vector<Decoded> got = DecodeWav(wav, decode);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].name, NameOf(*image));
    EXPECT_EQ(got[0].program, ProgramBytes(*image));
    EXPECT_EQ(got[0].autostart, image->autostart);
    EXPECT_FALSE(got[0].crcError);
}

TEST(DecodeCorpusTest, EveryProgramDecodesAtTheDefaultsAndInOneVariant) {
    const std::vector<std::filesystem::path> corpus = CorpusFiles();
    ASSERT_FALSE(corpus.empty());
    const std::vector<Variant>& variants = Variants();
    TempDir dir;
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        CheckRoundTrip(corpus[i], variants[0], dir);
        CheckRoundTrip(corpus[i], variants[1 + i % (variants.size() - 1)], dir);
    }
}

}  // namespace
}  // namespace kasseta::test
