// File names made from tape names, numbered names, and the visible and valid forms of text for
// the console and the JSON report.
#include "core/file_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"

namespace kasseta {
namespace {

TEST(FileNameOfTapeName, HostileTapeNames) {
    struct Case {
        std::u16string tapeName;
        const char* extension;
        bool crcError;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // What names have always given.
        {u"HELLO", ".cas", false, "HELLO.cas"},
        {u"HELLO", ".cas", true, "HELLO!.cas"},
        {u"", ".cas", false, "tvcdefault.cas"},
        {u"", ".cas", true, "tvcdefault!.cas"},
        {u"A:B|C?", ".cas", false, "ABC.cas"},
        {u"?*:<>\"/\\", ".cas", false, "tvcdefault.cas"},
        {u"..A", ".cas", false, "A.cas"},
        {u"   ", ".cas", false, "tvcdefault.cas"},
        {u"\u00C1RV\u00CDZ", ".bas", false, "\u00C1RV\u00CDZ.bas"},
        // Control characters, C0, DEL and C1, go like the characters above.
        {u"A\tB\nC\rD", ".cas", false, "ABCD.cas"},
        {u"\x1B[31mRED\x1B[0m", ".cas", false, "[31mRED[0m.cas"},
        {u"DEL\x7F", ".cas", false, "DEL.cas"},
        {u"C1\u0085\u009B\u0080\u009F", ".cas", false, "C1.cas"},
        {u"\u00A0NBSP", ".cas", false, "\u00A0NBSP.cas"},  // the first character after C1 stays
        {u"\x01\x02\x1F", ".cas", false, "tvcdefault.cas"},
        {u"A\xD800", ".cas", false, "A.cas"},  // a lone surrogate would be no valid UTF-8
        // Trailing full stops and blanks go, so do leading full stops.
        {u"a.", ".cas", false, "a.cas"},
        {u"...", ".cas", false, "tvcdefault.cas"},
        {u"A. . ", ".cas", false, "A.cas"},
        {u" A ", ".cas", false, " A.cas"},
        {u".\t.X", ".cas", false, "X.cas"},
        // Every name ends in the kind's extension; one it already ends in stays as written.
        {u"notes.txt", ".cas", false, "notes.txt.cas"},
        {u"game.wav", ".cas", false, "game.wav.cas"},
        {u"V1.2", ".cas", true, "V1.2!.cas"},
        {u"GAME.CAS", ".cas", false, "GAME.CAS"},
        {u"GAME.CAS", ".cas", true, "GAME!.CAS"},
        {u"prog.Bas", ".bas", false, "prog.Bas"},
        {u"x..cas", ".cas", false, "x.cas"},
        {u".cas", ".cas", false, "cas.cas"},
        {u" .CAS", ".cas", false, "tvcdefault.cas"},
        {u"V1.2", nullptr, false, "V1.2"},
        {u"a. ", nullptr, true, "a!"},
        // Windows device names, any case, with or without an extension.
        {u"CON", ".cas", false, "CON_.cas"},
        {u"con.txt", ".cas", false, "con_.txt.cas"},
        {u"CON.cas", ".cas", true, "CON_!.cas"},
        {u"lpt1.x", ".cas", false, "lpt1_.x.cas"},
        {u"Aux", ".bin", false, "Aux_.bin"},
        {u"nul .x", ".cas", false, "nul _.x.cas"},
        {u"COM9", ".cas", false, "COM9_.cas"},
        {u"COM\u00B9", ".cas", false, "COM\u00B9_.cas"},
        {u"CONOUT$", ".cas", false, "CONOUT$_.cas"},
        {u"C:ON", ".cas", false, "CON_.cas"},  // a device once the colon is gone
        {u"COM0", ".cas", false, "COM0.cas"},
        {u"LPT10", ".cas", false, "LPT10.cas"},
        {u"CONSOLE", ".cas", false, "CONSOLE.cas"},
        {u"X.CON", ".cas", false, "X.CON.cas"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileNameOfTapeName(c.tapeName, c.extension, c.crcError), c.expected)
            << VisibleText(Utf16ToUtf8(c.tapeName)) << (c.crcError ? " with error" : "");
    }
}

TEST(FileNameOfTapeName, WindowsDeviceNames) {
    for (const char* device : {"CON", "prn", "aUx", "NUL", "COM1", "lpt9", "CON.txt", "NUL.a.b",
                               "CON  .txt", "COM\xC2\xB2", "conin$"}) {
        EXPECT_TRUE(IsWindowsDeviceName(device)) << device;
    }
    for (const char* name :
         {"", "CONS", "XCON", "COM", "COM0", "LPT10", "CON_.txt", "A.CON", " CON", "COM\xC2\xB4"}) {
        EXPECT_FALSE(IsWindowsDeviceName(name)) << name;
    }
}

TEST(VisibleText, ControlCharactersAndBrokenBytesAreShownAsEscapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain name.cas", "plain name.cas"},
        {"a\nb", "a\\x0Ab"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1B[31mred\r\t", "\\x1B[31mred\\x0D\\x09"},
        {"del\x7F", "del\\x7F"},
        {"c1\xC2\x85\xC2\x9B", "c1\\u0085\\u009B"},
        {"\xC2\xA0\xC3\xA1\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC2\xA0\xC3\xA1\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"bad\xFF", "bad\\xFF"},
        {"cut\xC3", "cut\\xC3"},
        {"\xC0\xAF", "\\xC0\\xAF"},           // an overlong "/"
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // an encoded surrogate
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(VisibleText(text), expected) << expected;
    }
}

// The number goes before the extension of the last component; a name that would be too long
// loses the end of its stem, whole characters only, and keeps number and extension.
TEST(NumberedName, NumbersAndCutsOnlyTheStem) {
    const std::string euro = "\u20AC";  // three bytes
    struct Case {
        std::string path;
        unsigned number;
        std::size_t limit;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"game.cas", 0, 8, "game.cas"},
        {"game.cas", 1, 255, "game(1).cas"},
        {"game", 12, 255, "game(12)"},
        {"dir.v2/game", 2, 255, "dir.v2/game(2)"},
        {"a.b.cas", 3, 255, "a.b(3).cas"},
        // At the limit: the folder does not count, the stem's end goes.
        {"folder/abcdefgh.cas", 1, 12, "folder/abcde(1).cas"},
        {"abcdefgh.cas", 10, 12, "abcd(10).cas"},
        {"abcde.cas", 1, 12, "abcde(1).cas"},
        // A three-byte character is kept whole or left out, never cut.
        {"x" + euro + euro + euro + ".c", 1, 13, "x" + euro + euro + "(1).c"},
        {"x" + euro + euro + euro + ".c", 1, 11, "x" + euro + "(1).c"},
        {euro + euro + ".c", 1, 7, euro + euro + "(1).c"},  // no stem left to cut: kept whole
        // No room for even one byte of the stem: the name stays whole, for the system to refuse.
        {"ab.longextension", 1, 10, "ab(1).longextension"},
    };
    for (const Case& c : cases) {
        const std::string name = NumberedName(c.path, c.number, c.limit);
        EXPECT_EQ(name, c.expected) << c.path << " " << c.number << " " << c.limit;
        EXPECT_EQ(ValidUtf8(name), name) << c.path;
    }
}

TEST(ValidUtf8, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    const std::string replacement = "\xEF\xBF\xBD";
    EXPECT_EQ(ValidUtf8("ok \xC3\xA1 \x1B"), "ok \xC3\xA1 \x1B");
    EXPECT_EQ(ValidUtf8("a\xFF"
                        "b\xC3"),
              "a" + replacement + "b" + replacement);
    EXPECT_EQ(ValidUtf8("\xED\xA0\x80"), replacement + replacement + replacement);
}

}  // namespace
}  // namespace kasseta
