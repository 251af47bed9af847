// Programs through BAS text and back, in every encoding: the real ones, the byte patterns that
// plain text would change, random and damaged programs, and the listings that stay as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "basic/bas_reader.h"
#include "basic/bas_writer.h"
#include "image/cas_file.h"
#include "support/test_support.h"

namespace kasseta {
namespace {

using test::Bytes;

constexpr BasEncoding kEncodings[] = {BasEncoding::Utf8, BasEncoding::Utf16, BasEncoding::Ansi};

const char* EncodingName(BasEncoding encoding) {
    switch (encoding) {
        case BasEncoding::Ansi:
            return "8-bit";
        case BasEncoding::Utf16:
            return "UTF-16";
        default:
            return "UTF-8";
    }
}

// Writes the program as a BAS file and reads it back as a user would: encoding detected.
class TextTrip {
public:
    // True when the program came back with the same bytes and autostart flag; `why` tells
    // what differed.
    bool ComesBack(const ProgramImage& original, BasEncoding encoding, std::string& why) {
        const std::string path = dir_ / "program.bas";
        if (!WriteBasFile(original, path, encoding)) {
            why = "not written";
            return false;
        }
        if (!ReadBasFile(*back_, path, BasEncoding::Default, order_)) {
            why = "not read back";
            return false;
        }
        const auto a = original.Program();
        const auto b = back_->Program();
        if (a.size() != b.size()) {
            why =
                "length " + std::to_string(a.size()) + " came back as " + std::to_string(b.size());
            return false;
        }
        const auto differ = std::mismatch(a.begin(), a.end(), b.begin());
        if (differ.first != a.end()) {
            why = "byte " + std::to_string(differ.first - a.begin()) + " differs";
            return false;
        }
        if (original.autostart != back_->autostart) {
            why = "autostart differs";
            return false;
        }
        return true;
    }

private:
    test::TempDir dir_;
    const TokenOrder order_ = BuildTokenOrder();
    std::unique_ptr<ProgramImage> back_ = std::make_unique<ProgramImage>();
};

TEST(BasRoundTrip, EveryCorpusProgramInEveryEncoding) {
    TextTrip trip;
    int programs = 0;
    for (const auto& path : test::CorpusFiles()) {
        const std::string name = path.filename().string();
        const auto original = std::make_unique<ProgramImage>();
        ASSERT_EQ(ReadCasFile(*original, path.string()), LoadStatus::Loaded) << name;
        for (const BasEncoding encoding : kEncodings) {
            std::string why;
            EXPECT_TRUE(trip.ComesBack(*original, encoding, why))
                << name << " in " << EncodingName(encoding) << ": " << why;
        }
        ++programs;
    }
    EXPECT_GE(programs, 64);
}

TEST(BasRoundTrip, PatternsPlainTextWouldChange) {
    TextTrip trip;
    const auto longLine = [] {
        Bytes line(255, 0x41);
        line[0] = 255;
        line[1] = 0x0A;
        line[2] = 0x00;
        line[254] = 0xFF;
        line.push_back(0x00);
        return line;
    };
    const struct {
        const char* what;
        Bytes program;
    } cases[] = {
        {"lowercase in program text", {0x06, 0x0A, 0x00, 0x61, 0x62, 0xFF, 0x00}},
        {"lowercase in a comment", {0x06, 0x0A, 0x00, 0xFC, 0x61, 0xFF, 0x00}},
        {"lowercase in DATA", {0x07, 0x0A, 0x00, 0xFB, 0x61, 0x62, 0xFF, 0x00}},
        {"space first in the content", {0x06, 0x0A, 0x00, 0x20, 0x41, 0xFF, 0x00}},
        {"message fragment token", {0x05, 0x0A, 0x00, 0x91, 0xFF, 0x00}},
        {"OR then the letter D", {0x06, 0x0A, 0x00, 0xBF, 0x44, 0xFF, 0x00}},
        {"< then =", {0x06, 0x0A, 0x00, 0x99, 0x9A, 0xFF, 0x00}},
        {"letters that spell a keyword", {0x06, 0x0A, 0x00, 0x54, 0x4F, 0xFF, 0x00}},
        {"plain colon in DATA", {0x07, 0x0A, 0x00, 0xFB, 0x3A, 0x41, 0xFF, 0x00}},
        {"escaped mode bytes in DATA",
         {0x0A, 0x0A, 0x00, 0xFB, 0xFC, 0x3A, 0xFD, 0x61, 0x22, 0xFF, 0x00}},
        {"open string", {0x06, 0x0A, 0x00, 0x22, 0x61, 0xFF, 0x00}},
        {"line of 255 bytes", longLine()},
        {"line of 251 long keywords",
         [] {
             Bytes line(254, 0xC8);
             line[0] = 255;
             line[1] = 0x0A;
             line[2] = 0x00;
             line.push_back(0xFF);
             line.push_back(0x00);
             return line;
         }()},
        {"line without terminator", {0x04, 0x0A, 0x00, 0x41, 0x00}},
        {"3-byte line", {0x03, 0x0A, 0x00, 0x00}},
        {"no end marker", {0x05, 0x0A, 0x00, 0x41, 0xFF}},
        {"line past the end", {0x05, 0x0A, 0x00, 0x41, 0xFF, 0x09, 0x01, 0x02}},
        {"broken program", {0x05, 0x0A, 0x00, 0x41, 0xFF, 0x02, 0x00}},
        {"machine code first", {0x01, 0xC3, 0x00, 0x40}},
        {"only the marker", {0x00}},
        {"no bytes at all", {}},
        {"marker and binary part", {0x00, 0x00, 0xFF, 0x0D, 0x0A}},
        {"lines out of order and repeated",
         {0x05, 0x14, 0x00, 0x41, 0xFF, 0x05, 0x0A, 0x00, 0x42, 0xFF, 0x05, 0x0A, 0x00, 0x42, 0xFF,
          0x00}},
        {"line numbers 0 and 65535",
         {0x05, 0x00, 0x00, 0x41, 0xFF, 0x05, 0xFF, 0xFF, 0x42, 0xFF, 0x00}},
    };
    for (const auto& c : cases) {
        ProgramImage image;
        test::SetProgram(image, c.program);
        for (const bool autostart : {false, true}) {
            image.autostart = autostart;
            for (const BasEncoding encoding : kEncodings) {
                std::string why;
                EXPECT_TRUE(trip.ComesBack(image, encoding, why))
                    << c.what << " in " << EncodingName(encoding) << ": " << why;
            }
        }
    }
}

// Random programs of every shape the bytes can take.
class ProgramMaker {
public:
    explicit ProgramMaker(unsigned seed) : random_(seed) {}

    Bytes Make() {
        Bytes program;
        const unsigned lines = Below(40);
        for (unsigned i = 0; i < lines && program.size() < 60000; ++i) {
            AppendLine(program);
        }
        switch (Below(10)) {
            case 0:  // lines up to the end, no marker
                break;
            case 1:  // a length that breaks the program, then anything
                program.push_back(static_cast<std::uint8_t>(1 + Below(3)));
                AppendNoise(program, Below(50));
                break;
            case 2:  // a line without terminator, then more lines
                AppendLine(program);
                program.back() = static_cast<std::uint8_t>(Below(255));
                AppendLine(program);
                program.push_back(0x00);
                break;
            case 3:  // a line whose length reaches past the end
                program.push_back(static_cast<std::uint8_t>(50 + Below(200)));
                AppendNoise(program, Below(40));
                break;
            default:  // the marker, and machine code behind it
                program.push_back(0x00);
                AppendNoise(program, Below(4) == 0 ? 0 : Below(400));
                break;
        }
        if (program.empty() || program.size() > 65535) {
            program.resize(std::clamp<std::size_t>(program.size(), 1, 65535));
        }
        return program;
    }

    // A real program with bytes changed, cut short or both.
    Bytes Damage(Bytes program) {
        const unsigned changes = 1 + Below(8);
        for (unsigned i = 0; i < changes; ++i) {
            program[Below(static_cast<unsigned>(program.size()))] =
                static_cast<std::uint8_t>(Below(256));
        }
        if (Below(3) == 0) {
            program.resize(1 + Below(static_cast<unsigned>(program.size())));
        }
        return program;
    }

    unsigned Below(unsigned n) { return static_cast<unsigned>(random_() % n); }

private:
    // Lines of BASIC, of text typed in comments and DATA, of machine code or mixed; up to the
    // longest a length byte can count.
    void AppendLine(Bytes& program) {
        const unsigned kind = Below(5);
        const unsigned size = Below(6) == 0 ? 251 : Below(kind == 2 ? 252 : 60);
        program.push_back(static_cast<std::uint8_t>(size + 4));
        program.push_back(static_cast<std::uint8_t>(Below(256)));
        program.push_back(static_cast<std::uint8_t>(Below(256)));
        for (unsigned i = 0; i < size; ++i) {
            program.push_back(LineByte(kind));
        }
        program.push_back(0xFF);
    }

    std::uint8_t LineByte(unsigned kind) {
        static constexpr std::uint8_t kBasic[] = {
            0x20, 0x22, 0x22, 0x3A, 0xFB, 0xFC, 0xFD, 0xFD, 0xFE, 0x41, 0x44, 0x4F, 0x52,
            0x54, 0x45, 0x4E, 0x61, 0x6F, 0x72, 0x74, 0x31, 0x30, 0x2C, 0x3B, 0x24, 0x5C,
            0x00, 0x05, 0x15, 0x18, 0x99, 0x9A, 0x9C, 0x90, 0x94, 0xBF, 0xB0, 0xDD, 0xFF,
        };
        switch (kind) {
            case 0:  // tokens and the characters that meet them
                return kBasic[Below(sizeof kBasic)];
            case 1:  // printable text and the letters of the computer
                return static_cast<std::uint8_t>(Below(4) == 0 ? Below(0x19) : 0x20 + Below(0x5F));
            case 2:  // machine code
                return static_cast<std::uint8_t>(Below(256));
            default:  // any of these
                return Below(2) == 0 ? kBasic[Below(sizeof kBasic)]
                                     : static_cast<std::uint8_t>(Below(256));
        }
    }

    void AppendNoise(Bytes& program, unsigned size) {
        for (unsigned i = 0; i < size; ++i) {
            program.push_back(static_cast<std::uint8_t>(Below(256)));
        }
    }

    std::mt19937 random_;
};

// The stored lines up to the marker or to the first that no text line can stand for: a
// length byte from 4 up that fits the program, and the terminator last.
std::size_t TextLinesOf(const Bytes& program) {
    std::size_t lines = 0;
    for (std::size_t p = 0; p < program.size();) {
        const std::size_t n = program[p];
        if (n < 4 || p + n > program.size() || program[p + n - 1] != 0xFF) {
            break;
        }
        ++lines;
        p += n;
    }
    return lines;
}

// The numbered lines of a UTF-8 listing.
std::size_t ListedLines(const std::string& listing) {
    std::size_t lines = 0;
    for (std::size_t p = 0; p < listing.size();) {
        const std::size_t end = std::min(listing.find('\n', p), listing.size());
        const std::size_t first = listing.find_first_not_of(" \xEF\xBB\xBF", p);
        lines += first < end && listing[first] >= '0' && listing[first] <= '9' ? 1 : 0;
        p = end + 1;
    }
    return lines;
}

TEST(BasRoundTrip, RandomProgramsComeBackInEveryEncoding) {
    TextTrip trip;
    ProgramMaker maker(2024);
    const auto image = std::make_unique<ProgramImage>();
    for (int i = 0; i < 300; ++i) {
        const Bytes program = maker.Make();
        test::SetProgram(*image, program);
        image->autostart = maker.Below(2) == 0;
        for (const BasEncoding encoding : kEncodings) {
            std::string why;
            ASSERT_TRUE(trip.ComesBack(*image, encoding, why))
                << "program " << i << " in " << EncodingName(encoding) << ": " << why;
        }
        // Every line that text can stand for is listed as text, however odd its bytes.
        EXPECT_EQ(ListedLines(ListBasProgram(*image, BasEncoding::Utf8)), TextLinesOf(program))
            << "program " << i;
    }
}

TEST(BasRoundTrip, DamagedCorpusProgramsComeBack) {
    TextTrip trip;
    ProgramMaker maker(77);
    const auto image = std::make_unique<ProgramImage>();
    const auto corpus = test::CorpusFiles();
    for (int i = 0; i < 200; ++i) {
        const auto& path = corpus[maker.Below(static_cast<unsigned>(corpus.size()))];
        ASSERT_EQ(ReadCasFile(*image, path.string()), LoadStatus::Loaded);
        test::SetProgram(*image, maker.Damage(test::ProgramBytes(*image)));
        const BasEncoding encoding = kEncodings[i % 3];
        std::string why;
        ASSERT_TRUE(trip.ComesBack(*image, encoding, why))
            << "damaged " << path.filename().string() << " (" << i << ") in "
            << EncodingName(encoding) << ": " << why;
    }
}

// Listings of real programs as they were written before the round trip was guaranteed: a
// program whose text already read back must keep its listing, byte for byte.
TEST(BasRoundTrip, ExactListingsStayAsTheyWere) {
    const struct {
        const char* program;
        const char* listing;
        BasEncoding encoding;
    } cases[] = {
        {"RELATIV.cas", "RELATIV.utf8.bas", BasEncoding::Utf8},
        {"RELATIV.cas", "RELATIV.utf16.bas", BasEncoding::Utf16},
        {"RELATIV.cas", "RELATIV.ansi.bas", BasEncoding::Ansi},
        {"VIDEOTON.cas", "VIDEOTON.utf8.bas", BasEncoding::Utf8},
        {"EUROPA_2.cas", "EUROPA_2.utf8.bas", BasEncoding::Utf8},
        {"MATRIX.cas", "MATRIX.utf8.bas", BasEncoding::Utf8},
        {"EGERFOGO.cas", "EGERFOGO.ansi.bas", BasEncoding::Ansi},
    };
    const auto corpus = test::CorpusFiles();
    for (const auto& c : cases) {
        const auto path = std::find_if(corpus.begin(), corpus.end(), [&](const auto& file) {
            return file.filename() == c.program;
        });
        ASSERT_NE(path, corpus.end()) << c.program;
        const auto image = std::make_unique<ProgramImage>();
        ASSERT_EQ(ReadCasFile(*image, path->string()), LoadStatus::Loaded) << c.program;
        const std::string expected =
            test::ReadText(std::string(KASSETA_SOURCE_DIR "/tests/listings/") + c.listing);
        ASSERT_FALSE(expected.empty()) << c.listing;
        EXPECT_EQ(ListBasProgram(*image, c.encoding), expected) << c.listing;
    }
}

}  // namespace
}  // namespace kasseta
