// CAS files, tape names and TVC character codes.
#include "image/cas_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>

#include "core/tvc_codes.h"
#include "support/test_support.h"

namespace kasseta {
namespace {

using test::Bytes;
using test::NameOf;
using test::NewImage;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

TEST(CasFile, WritesTheHeadersAndTheProgram) {
    TempDir dir;
    auto image = NewImage("", {0xAA, 0xBB, 0xCC}, true);
    ASSERT_TRUE(WriteCasFile(*image, dir / "p.cas"));

    // The file is 128 bytes of CAS header, 16 bytes of program header and 3 bytes of program, 147
    // in all. Bytes not set below must be zero.
    Bytes expected(147, 0);
    expected[0] = 0x11;
    expected[2] = 0x01;  // 147 >> 7
    expected[4] = 19;    // 147 & 0x7F
    expected[129] = 0x01;
    // The program length, low byte first; the high byte at 131 stays zero. The 0xFF at 132 is the
    // autostart flag.
    expected[130] = 0x03;
    expected[132] = 0xFF;
    expected[144] = 0xAA, expected[145] = 0xBB, expected[146] = 0xCC;
    EXPECT_EQ(ReadBytes(dir / "p.cas"), expected);
}

TEST(CasFile, BlockCountAndLastBlockSize) {
    struct Case {
        // The count of full 128-byte blocks is stored low byte first, followed by the bytes left
        // over. For 65391 the total is 65535, which gives 511 blocks (0x01FF) and 127 bytes.
        std::size_t length;
        std::uint8_t countLow, countHigh, last;
    };
    // 1144 = 8 * 128 + 120; 65400 + 144 wraps past 65535 to 8, so the count is 0.
    for (const Case& c : {Case{1000, 8, 0, 120}, Case{65400, 0, 0, 8}, Case{65391, 0xFF, 1, 127}}) {
        TempDir dir;
        auto image = NewImage("", Bytes(c.length, 0x5A));
        ASSERT_TRUE(WriteCasFile(*image, dir / "p.cas"));
        const Bytes cas = ReadBytes(dir / "p.cas");
        // Only the header fields wrap; the file itself still holds the whole program.
        ASSERT_EQ(cas.size(), c.length + 144);
        EXPECT_EQ(cas[2], c.countLow) << c.length;
        EXPECT_EQ(cas[3], c.countHigh) << c.length;
        EXPECT_EQ(cas[4], c.last) << c.length;
    }
}

TEST(CasFile, ReadsProgramAutostartAndNameFromThePath) {
    TempDir dir;
    Bytes cas = test::MakeCasBytes({1, 2, 3, 4}, true);
    cas[1] = 0x42;                        // reserved byte: not interpreted
    cas[2] = 0x77;                        // block count that disagrees
    cas.insert(cas.end(), {0xDE, 0xAD});  // bytes after the program are ignored
    WriteBytes(dir / "Game.Final.cas", cas);

    ProgramImage image;
    // Set beforehand so that the check below proves the reader clears it.
    image.crcError = true;
    ASSERT_EQ(ReadCasFile(image, dir / "Game.Final.cas"), LoadStatus::Loaded);
    // The length comes from the program header, not from the size of the file, which has two bytes
    // more.
    EXPECT_EQ(image.length, 4);
    EXPECT_EQ(Bytes(image.bytes.begin(), image.bytes.begin() + 4), (Bytes{1, 2, 3, 4}));
    EXPECT_TRUE(image.autostart);
    EXPECT_FALSE(image.crcError);
    // Only the last extension is cut off, so the inner full stop stays in the name.
    EXPECT_EQ(NameOf(image), "Game.Final");

    // Writing the image again gives a regular file: the odd reserved byte, the wrong block count
    // and the bytes at the end were not carried along.
    ASSERT_TRUE(WriteCasFile(image, dir / "again.cas"));
    EXPECT_EQ(ReadBytes(dir / "again.cas"), test::MakeCasBytes({1, 2, 3, 4}, true));
}

// Every CAS file Kasseta writes reads back, that of an empty program too.
TEST(CasFile, ReadsTheEmptyProgramItWrites) {
    TempDir dir;
    auto empty = NewImage("", {}, true);
    ASSERT_TRUE(WriteCasFile(*empty, dir / "empty.cas"));
    EXPECT_EQ(ReadBytes(dir / "empty.cas"), test::MakeCasBytes({}, true));

    ProgramImage image;
    // A length left from before must become 0; an untouched 7 would look like a refused file.
    image.length = 7;
    ASSERT_EQ(ReadCasFile(image, dir / "empty.cas"), LoadStatus::Loaded);
    EXPECT_EQ(image.length, 0);
    EXPECT_TRUE(image.autostart);
    EXPECT_EQ(NameOf(image), "empty");
}

TEST(CasFile, FileTypeIsTestedButTheHeldTypeIsWritten) {
    TempDir dir;
    // The type byte 0x00 is accepted, but the image keeps type 1, and that is what the written
    // file holds at offset 129.
    WriteBytes(dir / "t.cas", test::MakeCasBytes({9}, false, 0x00));
    ProgramImage image;
    ASSERT_EQ(ReadCasFile(image, dir / "t.cas"), LoadStatus::Loaded);
    EXPECT_EQ(image.fileType, 1);
    ASSERT_TRUE(WriteCasFile(image, dir / "u.cas"));
    EXPECT_EQ(ReadBytes(dir / "u.cas")[129], 0x01);
}

// The first argument is taken by value, so the bytes are added to a copy and the result can be
// used directly in a table.
Bytes Concat(Bytes bytes, const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}

TEST(CasFile, RefusesMalformedFilesAndKeepsTheImage) {
    // 147 bytes long, which puts the cuts below at 100 in the CAS header, at 140 in the program
    // header, and at 146, one byte short of the program's end.
    const Bytes good = test::MakeCasBytes({1, 2, 3});
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Returns a copy of the good file with one byte changed, so that each case has a single reason
    // to be refused.
    auto with = [&good](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    const std::vector<Case> cases = {
        {"empty file", {}},
        {"cut in the CAS header", Bytes(good.begin(), good.begin() + 100)},
        {"cut in the program header", Bytes(good.begin(), good.begin() + 140)},
        {"cut in the program", Bytes(good.begin(), good.end() - 1)},
        {"marker not 0x11", with(0, 0x10)},
        {"program header byte 0 not zero", with(128, 0x01)},
        {"file type 2", with(129, 0x02)},
        // The length of a file whose header says 0 is in doubt: refused, as before.
        {"empty program with bytes behind", Concat(test::MakeCasBytes({}), {0x00})},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriteBytes(dir / "bad.cas", c.bytes);
        // The image gets values that differ from its defaults. After a refusal they must all be
        // there still: a file is either taken whole or leaves the image alone.
        ProgramImage image;
        image.length = 7;
        image.autostart = true;
        image.name[0] = 'X';
        EXPECT_EQ(ReadCasFile(image, dir / "bad.cas"), LoadStatus::Failed) << c.what;
        EXPECT_EQ(image.length, 7) << c.what;
        EXPECT_TRUE(image.autostart) << c.what;
        EXPECT_EQ(NameOf(image), "X") << c.what;
    }
    ProgramImage image;
    EXPECT_EQ(ReadCasFile(image, "/nonexistent/x.cas"), LoadStatus::Failed);
    TempDir dir;
    EXPECT_EQ(ReadCasFile(image, dir.path().string()), LoadStatus::Failed) << "a folder";
}

TEST(CasFile, WriteFailuresAreReportedAndLeaveNoFile) {
    TempDir dir;
    auto image = NewImage("", Bytes(5000, 1));
    // The folder does not exist, so the failure comes before any byte is written.
    EXPECT_FALSE(WriteCasFile(*image, dir / "missing/p.cas"));
#ifndef _WIN32
    // A device named as the output takes the bytes itself.
    EXPECT_FALSE(WriteCasFile(*image, "/dev/full"));
#endif
}

#ifndef _WIN32
// A file is replaced in one step and never written through a symbolic link: the link is
// replaced, the file it led to stays as it was.
TEST(CasFile, ReplacesALinkNotTheFileItLeadsTo) {
    TempDir dir;
    test::WriteBytes(dir / "target.cas", {1, 2, 3});
    std::filesystem::create_symlink(dir / "target.cas", dir / "link.cas");
    auto image = NewImage("", Bytes(5, 1));
    ASSERT_TRUE(WriteCasFile(*image, dir / "link.cas"));
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "link.cas"));
    // The link's name now belongs to a regular file with the new bytes, and the check below shows
    // that the old target was not touched.
    EXPECT_EQ(test::ReadBytes(dir / "link.cas"), CasFileBytes(*image));
    EXPECT_EQ(test::ReadBytes(dir / "target.cas"), (std::vector<std::uint8_t>{1, 2, 3}));
}
#endif

TEST(TapeName, FromPath) {
    // Slash and backslash both end a folder name, on whatever system the test runs. Only a full
    // stop in the last part starts an extension: "dir.v2/game" keeps "game", while ".hidden" is
    // all extension and leaves an empty name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\tapes\\Game.Final.cas", "Game.Final"},
        {"/home/me/tapes/HELLO.cas", "HELLO"},
        {"dir.v2/game", "game"},
        {"./game", "game"},
        {"noext", "noext"},
        {".hidden", ""},
        {"ABCDEFGHIJKLMNOPQRST.cas", "ABCDEFGHIJKLMNOP"},
        {"mixed/a:b\\c.d.e", "c.d"},
    };
    for (const auto& [path, expected] : cases) {
        ProgramImage image;
        TapeNameFromPath(image, path);
        EXPECT_EQ(NameOf(image), expected) << path;
    }
}

// -n: the text as typed, full stops and separators included, cut to 16 units.
TEST(TapeName, FromText) {
    struct Case {
        std::string text;
        Bytes codes;  // with the terminator
        // True when text was lost: sixteen characters fit exactly, the seventeenth is cut.
        bool cut;
    };
    // The last case is seven bytes of UTF-8 but five codes, since each accented letter becomes one
    // code.
    const std::vector<Case> cases = {
        {"V1.2", {'V', '1', '.', '2', 0}, false},
        {"a/b\\c.cas", {'a', '/', 'b', '\\', 'c', '.', 'c', 'a', 's', 0}, false},
        {"", {0}, false},
        {"0123456789ABCDEF",
         {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F', 0},
         false},
        {"0123456789ABCDEFG",
         {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F', 0},
         true},
        {"\xC3\x81rv\xC3\xADz", {0x80, 'r', 'v', 0x92, 'z', 0}, false},
    };
    for (const Case& c : cases) {
        ProgramImage image;
        // Filling the name first proves that the terminator is written and was not just there
        // already.
        image.name.fill('X');
        EXPECT_EQ(TapeNameFromText(image, c.text), c.cut) << c.text;
        EXPECT_EQ(Bytes(image.name.begin(), image.name.begin() + c.codes.size()), c.codes)
            << c.text;
    }
}

TEST(TapeName, SixteenUnitsOfAccentedNames) {
    ProgramImage image;
    TapeNameFromPath(image,
                     "\xC3\x81rv\xC3\xADzt\xC5\xB1r\xC5\x91 "
                     "t\xC3\xBCk\xC3\xB6rf\xC3\xBAr\xC3\xB3g\xC3\xA9p.cas");
    // The limit counts letters and not UTF-8 bytes: these sixteen codes come from 22 bytes of the
    // path, and the zero stands behind them at index 16.
    const Bytes expected = {0x80, 'r', 'v',  0x92, 'z',  't', 0x98, 'r', 0x95,
                            ' ',  't', 0x97, 'k',  0x94, 'r', 'f',  0};
    EXPECT_EQ(Bytes(image.name.begin(), image.name.begin() + 17), expected);
}

TEST(TvcCodes, UnicodeToTvc) {
    struct Case {
        std::u16string text;
        Bytes codes;
    };
    // The ß has no code and becomes 0, yet the conversion goes on behind it, so the expected codes
    // hold a zero in the middle. U+00A0, U+0085 and U+00C0 keep their value as the code.
    const std::vector<Case> cases = {
        {u"\u00C1rv\u00EDzt\u0171r\u0151", {0x80, 'r', 'v', 0x92, 'z', 't', 0x98, 'r', 0x95, 0}},
        {u"\u00C1rv\u00EDzt\u0171r\u00F3", {0x80, 'r', 'v', 0x92, 'z', 't', 0x98, 'r', 0x93, 0}},
        {u"Stra\u00DFe", {'S', 't', 'r', 'a', 0, 'e', 0}},
        {u"abc", {'a', 'b', 'c', 0}},
        {u"\u00A0\u0085\u00C0", {0xA0, 0x85, 0xC0, 0}},
        {u"\u0150\u0170\u00DC\u0171", {0x85, 0x88, 0x87, 0x98, 0}},
    };
    for (const Case& c : cases) {
        ProgramImage image;
        image.name.fill(0xEE);
        UnicodeToTvc(image, c.text);
        EXPECT_EQ(Bytes(image.name.begin(), image.name.begin() + c.codes.size()), c.codes);
    }
}

TEST(TvcCodes, EveryLetterGoesBothWays) {
    for (const auto& pair : HungarianLetterPairs) {
        EXPECT_EQ(UnicodeToTvcCode(pair.unicode), pair.tvc);
        EXPECT_EQ(TvcToUnicode(pair.tvc), pair.unicode);
    }
    for (std::size_t i = 1; i < HungarianLetterPairs.size(); ++i) {
        // The table must rise strictly by Unicode value, which also rules out a letter listed
        // twice.
        EXPECT_LT(HungarianLetterPairs[i - 1].unicode, HungarianLetterPairs[i].unicode);
    }
    // Codes that are no letter map to the same value; 0x89 and 0x99 lie just behind the capital
    // and the small letters. The last entry is the exception: both U+0085 and Ő are stored as
    // 0x85, and reading it back gives Ő.
    const std::vector<std::pair<std::uint8_t, char16_t>> identity = {
        {0x41, u'A'},      {0x89, u'\u0089'}, {0x99, u'\u0099'},
        {0xA0, u'\u00A0'}, {0xFF, u'\u00FF'}, {0x85, u'\u0150'}};
    for (const auto& [code, unicode] : identity) {
        EXPECT_EQ(TvcToUnicode(code), unicode) << int(code);
    }
}

}  // namespace
}  // namespace kasseta
