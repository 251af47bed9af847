// Real programs through BAS text and back, in every encoding, and the byte patterns that the
// text form cannot carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "basic/bas_reader.h"
#include "basic/bas_writer.h"
#include "image/cas_file.h"
#include "support/test_support.h"

namespace kasseta {
namespace {

using test::Bytes;

// Why a program's bytes cannot come back from its text, found by walking its lines.
enum class Loss {
    Lowercase,      // ASCII a-z outside strings (REM text, DATA, code kept in lines): read as A-Z
    LeadingSpace,   // a space first in a line's content: skipped after the line number
    FragmentToken,  // 0x90-0x94 outside strings: their texts read back as letters
    ColonInData,    // a plain colon inside DATA: read back as the statement separator
    LongLine,       // a line over 252 bytes: rejected
    OpenString,     // a string left open at a line end outside a comment: rejected
    NoTerminator,   // a line whose last byte is not 0xFF: the reader adds one
    NoEndMarker,    // the lines run to the program end: the reader adds the 0x00 marker
    Broken,         // a line length of 1 or 2: rejected
    PastEnd,        // a line reaching past the program: its length byte becomes the marker
};

std::set<Loss> LossesOf(const Bytes& program) {
    std::set<Loss> losses;
    std::size_t p = 0;
    while (true) {
        if (p >= program.size()) {
            losses.insert(Loss::NoEndMarker);
            break;
        }
        const std::size_t n = program[p];
        if (n == 0) {
            break;
        }
        if (n <= 2) {
            losses.insert(Loss::Broken);
            break;
        }
        if (p + n > program.size()) {
            losses.insert(Loss::PastEnd);
            break;
        }
        if (n > 252) {
            losses.insert(Loss::LongLine);
        }
        std::size_t end = p + n;
        if (end == p + 3 || program[end - 1] != 0xFF) {
            losses.insert(Loss::NoTerminator);
        } else {
            --end;
        }
        if (end > p + 3 && program[p + 3] == ' ') {
            losses.insert(Loss::LeadingSpace);
        }
        bool string = false;
        bool data = false;
        bool comment = false;
        for (std::size_t i = p + 3; i < end; ++i) {
            const std::uint8_t c = program[i];
            if (!string && c >= 'a' && c <= 'z') {
                losses.insert(Loss::Lowercase);
            }
            if (!string && !data && !comment && c >= 0x90 && c <= 0x94) {
                losses.insert(Loss::FragmentToken);
            }
            if (!string && data && !comment && c == ':') {
                losses.insert(Loss::ColonInData);
            }
            if (c == '"') {
                string = !string;
            } else if (!string) {
                data = (data || c == 0xFB) && c != 0xFD;
                comment = comment || c == 0xFC || c == 0xFE;
            }
        }
        if (string && !comment) {
            losses.insert(Loss::OpenString);
        }
        p += n;
    }
    return losses;
}

// The corpus programs that do not come back, with what their bytes show.
const std::map<std::string, std::pair<Loss, const char*>> kDoNotComeBack = {
    {"AB5.cas", {Loss::Lowercase, "lowercase DATA text"}},
    {"BEKAJATE.cas", {Loss::Lowercase, "lowercase REM text"}},
    {"BEKAV2.cas", {Loss::Lowercase, "lowercase REM text"}},
    {"BERYGOLF.cas", {Loss::LongLine, "lines of 253-255 bytes carrying machine code"}},
    {"BI2.cas", {Loss::PastEnd, "machine code, not BASIC"}},
    {"BNH.cas", {Loss::Lowercase, "lowercase comment text"}},
    {"BOTTOM.cas", {Loss::NoTerminator, "line 17409 holds data without a terminator"}},
    {"CITADELL.cas", {Loss::Lowercase, "lowercase comment text"}},
    {"CODE.cas", {Loss::LongLine, "machine code, not BASIC"}},
    {"CWORLD.cas", {Loss::OpenString, "a string left open at a line end"}},
    {"CYRUS2.cas", {Loss::Broken, "machine code behind a loader line"}},
    {"DIGIPOK.cas", {Loss::Lowercase, "lowercase comment text"}},
    {"DISCMOND.cas", {Loss::Lowercase, "lowercase comment text"}},
    {"ED.cas", {Loss::Broken, "machine code, first byte 0x01"}},
    {"EROD.cas", {Loss::OpenString, "a string left open at a line end"}},
    {"FARAO.cas", {Loss::Lowercase, "machine code kept in a line"}},
    {"JUPITER.cas", {Loss::Lowercase, "lowercase comment text"}},
    {"LIBA.cas", {Loss::Lowercase, "lowercase REM text"}},
    {"MARIO.cas", {Loss::Lowercase, "machine code kept in a line"}},
    {"MASOLO.cas", {Loss::NoTerminator, "line 2640 ends in 0xF7"}},
    {"MEMORY.cas", {Loss::Lowercase, "lowercase text outside strings"}},
    {"MINEDOUT.cas", {Loss::Lowercase, "lowercase REM text"}},
    {"MSDENG1.cas", {Loss::OpenString, "a string left open at a line end"}},
    {"NINJA_V2.cas", {Loss::LongLine, "line 72 of 253 bytes"}},
    {"PICTURES.cas", {Loss::PastEnd, "a loader line without terminator, then code"}},
    {"PIKTOR.cas", {Loss::OpenString, "a string left open at a line end"}},
    {"PIPEMANI.cas", {Loss::OpenString, "LOAD\"pipe without the closing quote"}},
    {"POTTOM.cas", {Loss::Lowercase, "lowercase comment text"}},
    {"SEXD.cas", {Loss::LongLine, "graphics data, not BASIC"}},
    {"SINUS.cas", {Loss::Lowercase, "lowercase comment text"}},
    {"STATUS.cas", {Loss::Lowercase, "lowercase comment text"}},
    {"TOLI.cas", {Loss::Lowercase, "lowercase comment text"}},
    {"UBULBALL.cas", {Loss::Lowercase, "lowercase comment text"}},
    {"WINDOWD.cas", {Loss::Lowercase, "lowercase comment text"}},
};

struct ReadBack {
    LoadStatus status;
    ProgramImage image;
};

// Writes the program as a BAS file and reads it back as a user would: encoding detected.
ReadBack ThroughText(const ProgramImage& image, BasEncoding encoding, const test::TempDir& dir,
                     const TokenOrder& order) {
    const Console quiet{true};
    const std::string path = dir / "program.bas";
    EXPECT_TRUE(WriteBasFile(image, path, encoding, quiet));
    ReadBack back{LoadStatus::Failed, {}};
    back.status = ReadBasFile(back.image, path, BasEncoding::Default, order, quiet);
    return back;
}

bool SameProgram(const ProgramImage& a, const ProgramImage& b) {
    return a.length == b.length && a.autostart == b.autostart &&
           std::equal(a.bytes.begin(), a.bytes.begin() + a.length, b.bytes.begin());
}

TEST(BasRoundTrip, CorpusInEveryEncoding) {
    const TokenOrder order = BuildTokenOrder();
    test::TempDir dir;
    std::set<std::string> seen;
    int cameBack = 0;
    for (const auto& path : test::CorpusFiles()) {
        const std::string name = path.filename().string();
        ProgramImage original;
        ASSERT_EQ(ReadCasFile(original, path.string()), LoadStatus::Loaded) << name;
        const Bytes bytes = test::ProgramBytes(original);
        const std::set<Loss> losses = LossesOf(bytes);
        const auto listed = kDoNotComeBack.find(name);
        if (listed != kDoNotComeBack.end()) {
            seen.insert(name);
            EXPECT_TRUE(losses.contains(listed->second.first))
                << name << ": " << listed->second.second;
        } else {
            EXPECT_TRUE(losses.empty()) << name << " holds a pattern the text cannot carry";
        }
        for (const BasEncoding encoding :
             {BasEncoding::Utf8, BasEncoding::Utf16, BasEncoding::Ansi}) {
            const ReadBack back = ThroughText(original, encoding, dir, order);
            const bool same =
                back.status == LoadStatus::Loaded && SameProgram(original, back.image);
            EXPECT_EQ(same, listed == kDoNotComeBack.end())
                << name << " in encoding " << static_cast<int>(encoding);
            cameBack += same ? 1 : 0;
        }
    }
    EXPECT_EQ(seen.size(), kDoNotComeBack.size());
    EXPECT_EQ(cameBack, 3 * 30);
}

TEST(BasRoundTrip, PatternsTheTextCannotCarry) {
    const TokenOrder order = BuildTokenOrder();
    test::TempDir dir;
    const struct {
        const char* what;
        Bytes program;
        Bytes back;
    } cases[] = {
        {"lowercase outside strings",
         {0x06, 0x0A, 0x00, 0xFC, 0x61, 0xFF, 0x00},
         {0x06, 0x0A, 0x00, 0xFC, 0x41, 0xFF, 0x00}},
        {"space first in the content",
         {0x06, 0x0A, 0x00, 0x20, 0x41, 0xFF, 0x00},
         {0x05, 0x0A, 0x00, 0x41, 0xFF, 0x00}},
        {"message fragment token",
         {0x05, 0x0A, 0x00, 0x91, 0xFF, 0x00},
         {0x07, 0x0A, 0x00, 0x4E, 0x4F, 0x20, 0xFF, 0x00}},
        {"OR then the letter D",
         {0x06, 0x0A, 0x00, 0xBF, 0x44, 0xFF, 0x00},
         {0x05, 0x0A, 0x00, 0xC0, 0xFF, 0x00}},
        {"< then =",
         {0x06, 0x0A, 0x00, 0x99, 0x9A, 0xFF, 0x00},
         {0x05, 0x0A, 0x00, 0x9B, 0xFF, 0x00}},
        {"letters that spell a keyword",
         {0x06, 0x0A, 0x00, 0x54, 0x4F, 0xFF, 0x00},
         {0x05, 0x0A, 0x00, 0xB4, 0xFF, 0x00}},
        {"plain colon in DATA",
         {0x07, 0x0A, 0x00, 0xFB, 0x3A, 0x41, 0xFF, 0x00},
         {0x07, 0x0A, 0x00, 0xFB, 0xFD, 0x41, 0xFF, 0x00}},
        {"line without terminator",
         {0x04, 0x0A, 0x00, 0x41, 0x00},
         {0x05, 0x0A, 0x00, 0x41, 0xFF, 0x00}},
        {"no end marker", {0x05, 0x0A, 0x00, 0x41, 0xFF}, {0x05, 0x0A, 0x00, 0x41, 0xFF, 0x00}},
        {"line past the end",
         {0x05, 0x0A, 0x00, 0x41, 0xFF, 0x09, 0x01, 0x02},
         {0x05, 0x0A, 0x00, 0x41, 0xFF, 0x00, 0x01, 0x02}},
    };
    for (const auto& c : cases) {
        ProgramImage image;
        test::SetProgram(image, c.program);
        const ReadBack back = ThroughText(image, BasEncoding::Utf8, dir, order);
        ASSERT_EQ(back.status, LoadStatus::Loaded) << c.what;
        EXPECT_EQ(test::ProgramBytes(back.image), c.back) << c.what;
    }
    // What the reader rejects.
    const struct {
        const char* what;
        Bytes program;
    } rejected[] = {
        {"open string", {0x06, 0x0A, 0x00, 0x22, 0x41, 0xFF, 0x00}},
        {"broken program", {0x05, 0x0A, 0x00, 0x41, 0xFF, 0x02, 0x00}},
        {"line over 252 bytes",
         [] {
             Bytes line(253, 0x41);
             line[0] = 253;
             line[1] = 0x0A;
             line[2] = 0x00;
             line[252] = 0xFF;
             line.push_back(0x00);
             return line;
         }()},
    };
    for (const auto& c : rejected) {
        ProgramImage image;
        test::SetProgram(image, c.program);
        EXPECT_EQ(ThroughText(image, BasEncoding::Utf8, dir, order).status, LoadStatus::Failed)
            << c.what;
    }
}

}  // namespace
}  // namespace kasseta
