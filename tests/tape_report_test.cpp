// The tape report after a recording: where each program stood, its state, speed and peak, the
// JSON of --report, and the exit code that follows from what was found.
#include "app/tape_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "decode_signal.h"
#include "support/captured_console.h"
#include "support/cli_text.h"

namespace kasseta::test {
namespace {

// One program's row of the JSON report, as numbers and texts.
struct JsonRow {
    // Both times are in seconds from the beginning of the recording, so they compare directly with
    // Recording::Start and Recording::End.
    double start = 0;
    double end = 0;
    std::string name;
    std::string state;
    bool good = false;
    // Read from the key "speedPercent": 100 is nominal speed, and a tape made at 0.9 gives about
    // 90.
    double speed = 0;
    double peak = 0;
};

// The value behind `"key": ` in one row of the report: a number, true/false or a string.
std::string Field(const std::string& row, const std::string& key) {
    // The colon is part of the label so that a value cannot pass for a key: in `"state": "good"`
    // the word is followed by a comma or brace, and only the real key "good" matches.
    const std::string label = "\"" + key + "\": ";
    const std::size_t at = row.find(label);
    if (at == std::string::npos) {
        // An absent key gives an empty text. For the numeric fields std::stod then throws in
        // JsonRows, so a renamed key fails the test instead of reading as 0.
        return {};
    }
    const std::size_t from = at + label.size();
    if (row[from] == '"') {
        // The text runs to the next quote and escapes are not decoded, so this suits only plain
        // names and states. Texts with quotes or control characters are checked through
        // StrictJson.
        return row.substr(from + 1, row.find('"', from + 1) - from - 1);
    }
    return row.substr(from, row.find_first_of(",}", from) - from);
}

// Finds rows by their literal opening `{"start": `, so it relies on "start" being the first key of
// a row and on that exact spacing.
std::vector<JsonRow> JsonRows(const std::string& json) {
    std::vector<JsonRow> rows;
    for (std::size_t at = json.find("{\"start\": "); at != std::string::npos;
         at = json.find("{\"start\": ", at + 1)) {
        // The row ends at the first closing brace, which is kept because Field needs a comma or
        // brace to end the last number. A brace inside a name or path would cut the row short.
        const std::string row = json.substr(at, json.find('}', at) - at + 1);
        rows.push_back({std::stod(Field(row, "start")), std::stod(Field(row, "end")),
                        Field(row, "name"), Field(row, "state"), Field(row, "good") == "true",
                        std::stod(Field(row, "speedPercent")), std::stod(Field(row, "peakDbfs"))});
    }
    return rows;
}

// A recording made sample by sample, which knows where each program's signal begins and where
// its last byte ends.
class Recording {
public:
    // The speed goes to the synthesizer alone. The positions noted below are sample counts of the
    // finished signal, so they follow the speed by themselves.
    explicit Recording(double speed = 1.0) : synth_(speed, kAmplitude) {}

    static constexpr double kAmplitude = 12000.0;

    // `damage` flips the bits of one payload byte of the given data sector (1 = first).
    void Add(const ProgramImage& image, int damagedSector = 0) {
        std::vector<std::uint8_t> data = TapeDataBlock(image, 0);
        if (damagedSector > 0) {
            // Sectors lie 261 bytes apart behind the block header, so sector 2 is hit at offset 1
            // * 261 + 10 = 271. The byte is flipped after TapeDataBlock has built the block, so
            // whatever check bytes it holds still belong to the undamaged data and the program
            // reads the sector as a checksum error.
            data[kTapeBlockHeaderSize + (damagedSector - 1) * (256 + 5) + 10] ^= 0xFF;
        }
        // Must be taken before Block appends anything. 4410 samples are the 0.1 s of silence that
        // open a block, and the program counts as starting where the tone begins.
        starts_.push_back(synth_.samples().size() + 4410);  // behind the gap
        synth_.Block(TapeHeaderBlock(image, 0));
        // The data block as ToneSynth::Block makes it, noting where each sector begins.
        synth_.Silence(4410);
        synth_.Cycles(2128.0, 1500);
        synth_.Cycles(1359.0, 1);
        std::vector<std::size_t> sectors;
        for (std::size_t i = 0; i < data.size(); ++i) {
            // True at the first byte of each sector: i equal to the header size, then every 261
            // bytes on. The position is noted before the byte is synthesized, so it is the sample
            // where the sector's signal starts.
            if (i >= kTapeBlockHeaderSize && (i - kTapeBlockHeaderSize) % (256 + 5) == 0) {
                sectors.push_back(synth_.samples().size());
            }
            synth_.Byte(data[i]);
        }
        synth_.Cycles(2128.0, 5);
        sectorStarts_.push_back(sectors);
        // The last byte ends five closing cycles before the block's end.
        ends_.push_back(synth_.samples().size() - 5 * 44100 / 2128);
        // With the 4410 samples that open the next header block, two programs are 0.15 s apart.
        synth_.Silence(2205);
    }
    // The sample at which data sector `sector` (1 = first) of program `i` begins.
    std::size_t SectorStart(std::size_t i, int sector) const {
        return sectorStarts_[i][static_cast<std::size_t>(sector - 1)];
    }
    void Write(const std::string& path) { WriteBytes(path, Mono16Wav(synth_.samples())); }
    double Start(std::size_t i) const { return starts_[i] / 44100.0; }
    double End(std::size_t i) const { return ends_[i] / 44100.0; }

private:
    ToneSynth synth_;
    // Sample positions, not seconds. The three vectors run in parallel: each Add appends one entry
    // to each, and index i means the same program in all of them.
    std::vector<std::size_t> starts_;
    std::vector<std::size_t> ends_;
    std::vector<std::vector<std::size_t>> sectorStarts_;
};

// A strict reader of JSON text (RFC 8259, UTF-8 only): false for anything a strict parser
// refuses. The strings it read, decoded, go to `strings` in order.
class StrictJson {
public:
    explicit StrictJson(std::string_view text) : text_(text) {}

    bool Valid(std::vector<std::string>& strings) {
        strings_ = &strings;
        // Only blanks may follow the one top-level value; other text behind it makes the result
        // false. After a failure `strings` may already hold what was read up to that point.
        return Value() && (Blank(), at_ == text_.size());
    }

private:
    void Blank() {
        while (at_ < text_.size() && std::string_view(" \t\r\n").find(text_[at_]) != npos) {
            ++at_;
        }
    }
    // Skips blanks first and moves past them even when the character does not match, which is
    // harmless because blanks between tokens mean nothing.
    bool Take(char c) {
        Blank();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool Value() {
        Blank();
        if (Take('{')) {
            if (Take('}')) {
                return true;
            }
            // The comma is consumed by the loop condition, so another member must follow it and a
            // trailing comma is refused. Keys are read by String() like values, which is why they
            // appear in the collected strings too.
            do {
                Blank();
                if (!String() || !Take(':') || !Value()) {
                    return false;
                }
            } while (Take(','));
            return Take('}');
        }
        if (Take('[')) {
            if (Take(']')) {
                return true;
            }
            do {
                if (!Value()) {
                    return false;
                }
            } while (Take(','));
            return Take(']');
        }
        // Only looks at the quote, because String() consumes it itself.
        if (at_ < text_.size() && text_[at_] == '"') {
            return String();
        }
        for (const std::string_view word : {"true", "false", "null"}) {
            if (text_.substr(at_, word.size()) == word) {
                at_ += word.size();
                return true;
            }
        }
        const std::size_t from = at_;
        while (at_ < text_.size() && std::string_view("+-.0123456789eE").find(text_[at_]) != npos) {
            ++at_;
        }
        // At least one character must have been taken. This is what refuses "[1,]": after the
        // comma the cursor stands on the closing bracket, nothing is consumed and the array fails.
        return at_ > from;
    }
    // One UTF-8 character, checked strictly: no overlong forms, no surrogates.
    bool Utf8(std::string& out) {
        const auto b0 = static_cast<unsigned char>(text_[at_]);
        // The length comes from the first byte. 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1
        // could only begin overlong forms, and above 0xF4 the character would lie beyond U+10FFFF;
        // all of these give 0.
        const std::size_t len = b0 < 0x80                  ? 1
                                : b0 >= 0xC2 && b0 <= 0xDF ? 2
                                : b0 >= 0xE0 && b0 <= 0xEF ? 3
                                : b0 >= 0xF0 && b0 <= 0xF4 ? 4
                                                           : 0;
        if (len == 0 || at_ + len > text_.size()) {
            return false;
        }
        // The mask keeps the payload bits of the first byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. E2 82 AC gives 2, then 0x82, then 0x20AC, the euro sign.
        char32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(text_[at_ + k]);
            if ((b & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        // The smallest code point that needs each length, indexed by length; index 0 is never
        // reached. E0 80 80 decodes to 0, below 0x800, and is refused as overlong, while ED A0 80
        // decodes to 0xD800 and falls to the surrogate test.
        const char32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        out.append(text_.substr(at_, len));
        at_ += len;
        return true;
    }
    bool String() {
        if (!Take('"')) {
            return false;
        }
        std::string out;
        while (at_ < text_.size() && text_[at_] != '"') {
            const auto c = static_cast<unsigned char>(text_[at_]);
            // JSON allows these characters only as escapes, so a raw one means the writer failed
            // to escape it. 0x7F is not among them and may stand as it is.
            if (c < 0x20) {
                return false;
            }
            if (c != '\\') {
                if (!Utf8(out)) {
                    return false;
                }
                // Utf8 has already moved the cursor past the whole character.
                continue;
            }
            // Steps from the backslash to the character behind it; a text that ends in a backslash
            // is refused here.
            if (++at_ >= text_.size()) {
                return false;
            }
            const char e = text_[at_++];
            // The two texts match index for index: 'n' is at position 5 in the first, and position
            // 5 in the second is the line feed. A change to one needs the same change in the
            // other.
            const std::string_view simple = "\"\\/bfnrt";
            const std::string_view meant = "\"\\/\b\f\n\r\t";
            if (simple.find(e) != npos) {
                out += meant[simple.find(e)];
            } else if (e == 'u' && at_ + 4 <= text_.size() &&
                       text_.substr(at_, 4).find_first_not_of("0123456789abcdefABCDEF") == npos) {
                // The four characters were checked to be hex digits before this, since std::stoul
                // would also accept a sign or leading blanks and throws when it finds no digits.
                const unsigned unit = std::stoul(std::string(text_.substr(at_, 4)), nullptr, 16);
                at_ += 4;
                if (unit >= 0x80) {
                    return false;  // the report escapes only control characters
                }
                out += static_cast<char>(unit);
            } else {
                return false;
            }
        }
        // The loop stops only at a quote or at the end of the text, so this fails just for an
        // unterminated string, and Take has no blanks to skip here.
        if (!Take('"')) {
            return false;
        }
        strings_->push_back(out);
        return true;
    }

    static constexpr std::size_t npos = std::string_view::npos;
    std::string_view text_;
    std::size_t at_ = 0;
    std::vector<std::string>* strings_ = nullptr;
};

// Whatever the paths and names hold, the report is valid UTF-8 JSON: bytes that are not UTF-8
// become U+FFFD, every control character comes back as it was.
TEST(TapeReport, JsonIsValidWhateverTheNamesHold) {
    // Built one character at a time because the first is NUL, at which a string made from a
    // literal would end.
    std::string controls;
    for (int c = 0; c < 0x20; ++c) {
        controls += static_cast<char>(c);
    }
    controls += "\x7F\"\\";
    const std::string fffd = "\xEF\xBF\xBD";
    RecordingReport recording;
    // Two separate faults: 0xFF can never occur in UTF-8, and 0xC3 announces a second byte but is
    // followed by a dot. Each becomes one U+FFFD, and the dot must survive.
    recording.input = "tape\xFF\xC3.wav";
    TapeReportRow row;
    row.name = "n" + controls;
    // An overlong slash (C0 AF) and an encoded surrogate (ED A0 80). Replacement goes byte by
    // byte, so five replacement characters are expected, not two.
    row.file = "f\xC0\xAF\xED\xA0\x80" + controls;
    row.state = "good";
    // Valid characters of three and four bytes, which must come through untouched.
    row.wholeIn = "\xE2\x82\xAC\xF0\x9F\x98\x80";
    recording.rows.push_back(row);

    const std::string json = TapeReportJson({recording});
    std::vector<std::string> strings;
    ASSERT_TRUE(StrictJson(json).Valid(strings)) << json;
    // Keys and text values in the order written; numbers and true/false leave no entry, which is
    // why "start" and "end" stand side by side. A key added, renamed or moved in the report has to
    // be changed here as well.
    const std::vector<std::string> expected = {"recordings",
                                               "input",
                                               "tape" + fffd + fffd + ".wav",
                                               "programs",
                                               "start",
                                               "end",
                                               "name",
                                               row.name,
                                               "length",
                                               "file",
                                               "f" + fffd + fffd + fffd + fffd + fffd + controls,
                                               "written",
                                               "good",
                                               "state",
                                               "good",
                                               "wholeIn",
                                               row.wholeIn,
                                               "speedPercent",
                                               "peakDbfs",
                                               "sectors",
                                               "repairedSectors",
                                               "damagedSectors",
                                               "found",
                                               "good",
                                               "withErrors",
                                               "wholeInAnotherCopy",
                                               "repaired",
                                               "total",
                                               "inputs",
                                               "programs",
                                               "good",
                                               "repaired",
                                               "withErrors",
                                               "wholeInAnotherCopy"};
    EXPECT_EQ(strings, expected);
    // The validator itself refuses what it should.
    for (const std::string bad :
         {"\"a\xFF\"", "\"a\x01\"", "\"\\u00e9\"", "[1,]", "\"\xC0\xAF\""}) {
        // In turn: a byte that is not UTF-8, a raw control character, an escape above 0x7F, a
        // trailing comma and an overlong form. The escape is legal JSON in general and is refused
        // only because the report does not write such escapes.
        std::vector<std::string> ignored;
        EXPECT_FALSE(StrictJson(bad).Valid(ignored)) << bad;
    }
}

// Each test gets its own instance and so its own directory. The tests write their inputs into it
// and name them to the program by relative paths.
class TapeReportTest : public ::testing::Test {
protected:
    RunResult Run(const std::vector<std::string>& args) {
        return RunKassetaProgram(dir_.path(), args);
    }
    TempDir dir_;
};

TEST_F(TapeReportTest, RowsTellWhereEachProgramStoodAndWhatCameOfIt) {
    Recording tape;
    tape.Add(MakeImage("FIRST", Sequence(300, 7), false));
    // The damage is in the middle program, so the good one behind it shows that reading goes on
    // after an error.
    tape.Add(MakeImage("SECOND", Sequence(600, 11), false), 2);
    tape.Add(MakeImage("THIRD", Sequence(20, 5), true));
    tape.Write(dir_ / "tape.wav");

    const RunResult r = Run({"--report", "report.json", "tape.wav"});
    EXPECT_EQ(r.exitCode, 1) << "a damaged program fails the recording";
    EXPECT_NE(r.out.find("Tape report: tape.wav\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("Programs found: 3, good: 2, with errors: 1\n")) << r.out;

    const std::string json = ReadText(dir_ / "report.json");
    EXPECT_NE(json.find("\"input\": \"tape.wav\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"found\": 3, \"good\": 2, \"withErrors\": 1"), std::string::npos);
    const std::vector<JsonRow> rows = JsonRows(json);
    ASSERT_EQ(rows.size(), 3U) << json;
    const std::vector<std::string> names{"FIRST", "SECOND", "THIRD"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(rows[i].name, names[i]);
        // Within 10 ms: the filter and the level control hold the signal back a little.
        EXPECT_NEAR(rows[i].start, tape.Start(i), 0.01);
        EXPECT_NEAR(rows[i].end, tape.End(i), 0.01);
        EXPECT_NEAR(rows[i].speed, 100.0, 0.3);
        // 12000 of 32768 is about -8.7 dBFS.
        EXPECT_NEAR(rows[i].peak, 20 * std::log10(Recording::kAmplitude / 32768), 0.2);
    }
    EXPECT_EQ(rows[0].state, "good");
    EXPECT_TRUE(rows[0].good);
    // Sector 2 by its place and the time at which it began.
    EXPECT_EQ(rows[1].state,
              "checksum error in sector 2 at " + PositionText(tape.SectorStart(1, 2)))
        << json;
    EXPECT_FALSE(rows[1].good);
    EXPECT_EQ(rows[2].state, "good");
}

// The columns after the name and the file start where a terminal shows them in every row:
// accented names count by their characters, a long path widens its column and is shown whole.
TEST(TapeReport, TableColumnsStayAlignedForAnyNameOrPath) {
    RecordingReport report;
    report.input = "tape.wav";
    const struct {
        const char* name;
        const char* file;
        const char* fileShown;
    } rows[] = {
        // Padded to the longest path.
        {"GAME", "game.cas", "game.cas                     "},
        {"\xC3\x81RV\xC3\x8DZT\xC5\x90R\xC5\x90", "\xC3\xA1rv\xC3\xADzt\xC5\x91r\xC5\x91.cas",
         "\xC3\xA1rv\xC3\xADzt\xC5\x91r\xC5\x91.cas                "},
        {"LONG", "archive/tapes/side-a/LONG.cas", "archive/tapes/side-a/LONG.cas"},
    };
    for (const auto& row : rows) {
        TapeReportRow reportRow;
        reportRow.name = row.name;
        reportRow.length = 100;
        reportRow.file = row.file;
        reportRow.written = true;
        reportRow.state = "good";
        reportRow.speedPercent = 100;
        report.rows.push_back(reportRow);
    }
    CapturedConsole captured;
    PrintTapeReport(captured.console, report);
    std::vector<std::string> lines;
    std::istringstream text(captured.Out());
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    // The title, the header, three rows and the totals; the rows therefore begin at index 2.
    ASSERT_EQ(lines.size(), 6U) << captured.Out();
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string& line = lines[i + 2];
        // Everything from the speed on lines up under the header's "speed".
        const std::size_t speedColumn = lines[1].find("speed") - 3;
        const std::size_t fileAt = line.find(rows[i].fileShown);
        ASSERT_NE(fileAt, std::string::npos) << line;
        std::size_t columns = 0;
        for (std::size_t b = 0; b < fileAt + std::string(rows[i].fileShown).size(); ++b) {
            // Bytes of the form 10xxxxxx continue a character and take no column. The accented
            // name has 13 bytes but 9 characters, so padding by bytes would leave its row four
            // columns short.
            columns += (static_cast<unsigned char>(line[b]) & 0xC0) == 0x80 ? 0 : 1;
        }
        EXPECT_EQ(columns, speedColumn) << line;
    }
}

// Where every text fits the least widths the table is as it always was; a longer name, file or
// time widens only its own column, in the header too, and is never cut.
TEST(TapeReport, ColumnsAreAsWideAsTheirLongestText) {
    struct Row {
        std::uint64_t start;
        const char* name;
        const char* file;
    };
    struct Case {
        const char* what;
        std::vector<Row> rows;
        const char* table;  // the lines after "Tape report: tape.wav"
    };
    // 2,646,000 samples. The type is 64 bits wide because 1000 minutes, 2,646,000,000 samples, do
    // not fit a signed 32-bit int.
    constexpr std::uint64_t kMinute = 44100 * 60;
    // The first case fills the least widths of name and file exactly, 16 characters each, and the
    // second exceeds both. Times have 8 columns: "999:00.0" still fits, "1000:00.0" needs a ninth
    // and moves everything behind it, header included.
    const std::vector<Case> cases{
        {"fits",
         {{44100, "GAME", "out/GAME.cas"}, {kMinute, "SIXTEEN_CHARS_AB", "sixteen_chars.ab"}},
         "  #  start    end      name             length  file               speed       peak  "
         "state\n"
         "  1  0:01.0   0:02.0   GAME                100  out/GAME.cas      100.0%  -6.0 dBFS  "
         "good\n"
         "  2  1:00.0   1:01.0   SIXTEEN_CHARS_AB    100  sixteen_chars.ab  100.0%  -6.0 dBFS  "
         "good\n"},
        {"long name and file",
         {{44100, "SEVENTEEN_CHARS_A", "out/GAME.cas"},
          {kMinute, "GAME", "flac/side-a/RELATIV.cas"}},
         "  #  start    end      name              length  file                      speed      "
         " peak  state\n"
         "  1  0:01.0   0:02.0   SEVENTEEN_CHARS_A    100  out/GAME.cas             100.0%  -6.0 "
         "dBFS  good\n"
         "  2  1:00.0   1:01.0   GAME                 100  flac/side-a/RELATIV.cas  100.0%  -6.0 "
         "dBFS  good\n"},
        {"a time past 999 minutes",
         {{1000 * kMinute, "GAME", "out/GAME.cas"}},
         "  #  start     end       name             length  file               speed       peak  "
         "state\n"
         "  1  1000:00.0 1000:01.0 GAME                100  out/GAME.cas      100.0%  -6.0 dBFS  "
         "good\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingReport report;
        report.input = "tape.wav";
        for (const Row& row : c.rows) {
            TapeReportRow reportRow;
            reportRow.start = row.start;
            // One second long, so a start of 0:01.0 shows an end of 0:02.0.
            reportRow.end = row.start + 44100;
            reportRow.name = row.name;
            reportRow.length = 100;
            reportRow.file = row.file;
            reportRow.written = true;
            reportRow.state = "good";
            reportRow.speedPercent = 100;
            reportRow.peakDbfs = -6;
            report.rows.push_back(reportRow);
        }
        CapturedConsole captured;
        PrintTapeReport(captured.console, report);
        const std::string n = std::to_string(c.rows.size());
        // The whole output is compared, so a single blank too many or too few fails the case.
        EXPECT_EQ(captured.Out(), std::string("Tape report: tape.wav\n") + c.table +
                                      "Programs found: " + n + ", good: " + n +
                                      ", with errors: 0\n");
    }
}

TEST(TapeReport, PositionsAsMinutesSecondsAndTenths) {
    struct Case {
        std::uint64_t samples;
        const char* text;
    };
    // Tenths are cut, not rounded: 4409 samples are just under 0.1 s and still show 0:00.0.
    // Minutes run on past 59 with no hours, so 3600 s is 60:00.0.
    for (const Case& c : {Case{0, "0:00.0"}, Case{4409, "0:00.0"}, Case{4410, "0:00.1"},
                          Case{44100 * 61 + 22050, "1:01.5"}, Case{44100ULL * 3600, "60:00.0"}}) {
        EXPECT_EQ(PositionText(c.samples), c.text) << c.samples;
    }
}

TEST_F(TapeReportTest, SpeedFollowsTheTape) {
    for (const double speed : {0.9, 1.06}) {
        Recording tape(speed);
        tape.Add(MakeImage("P", Sequence(40, 3), false));
        tape.Write(dir_ / "tape.wav");
        // Also covers the spelling --report=FILE. Both speeds share dir_, so the second pass meets
        // the files of the first under the same names.
        const RunResult r = Run({"-o", "--report=report.json", "tape.wav"});
        EXPECT_EQ(r.exitCode, 0);
        const std::vector<JsonRow> rows = JsonRows(ReadText(dir_ / "report.json"));
        ASSERT_EQ(rows.size(), 1U);
        EXPECT_NEAR(rows[0].speed, speed * 100, 0.5);
    }
}

// 0 only when programs were found and every one of them came whole.
TEST_F(TapeReportTest, ExitCodeOfARecording) {
    struct Case {
        const char* what;
        std::vector<int> damagedSectors;  // one entry a program; 0 = undamaged
        std::vector<std::string> options;
        int exitCode;
        const char* totals;
    };
    // With -1 only the first program counts: the damaged second one neither appears in the totals
    // nor spoils the exit code. A recording without programs fails although nothing in it is
    // damaged.
    const std::vector<Case> cases{
        {"good", {0, 0}, {}, 0, "Programs found: 2, good: 2, with errors: 0\n"},
        {"empty", {}, {}, 1, "Programs found: 0, good: 0, with errors: 0\n"},
        {"damaged last", {0, 1}, {}, 1, "Programs found: 2, good: 1, with errors: 1\n"},
        {"-1 stops after a good one",
         {0, 1},
         {"-1"},
         0,
         "Programs found: 1, good: 1, with errors: 0\n"},
        {"-1 stops after a damaged one",
         {1, 0},
         {"-1"},
         1,
         "Programs found: 1, good: 0, with errors: 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A directory for each case instead of dir_, so that no case meets files left by the one
        // before.
        TempDir dir;
        Recording tape;
        for (std::size_t i = 0; i < c.damagedSectors.size(); ++i) {
            tape.Add(MakeImage(std::string(1, static_cast<char>('A' + i)), Sequence(300, 3), false),
                     c.damagedSectors[i]);
        }
        if (c.damagedSectors.empty()) {
            // One second of silence: a valid WAV file in which there is nothing to find.
            WriteBytes(dir / "tape.wav", Mono16Wav(std::vector<std::int16_t>(44100, 0)));
        } else {
            tape.Write(dir / "tape.wav");
        }
        std::vector<std::string> args = c.options;
        args.push_back("tape.wav");
        const RunResult r = RunKassetaProgram(dir.path(), args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_TRUE(r.out.ends_with(c.totals)) << r.out;
    }
}

// A run of several inputs ends with one line of what they gave together, recordings and other
// inputs alike; --report holds the same figures. A run of one input has only its own report.
TEST_F(TapeReportTest, SeveralInputsEndWithTheirTotal) {
    Recording tape;
    tape.Add(MakeImage("FIRST", Sequence(300, 7), false));
    tape.Add(MakeImage("SECOND", Sequence(600, 11), false), 2);
    tape.Write(dir_ / "tape.wav");
    Recording clean;
    clean.Add(MakeImage("THIRD", Sequence(200, 5), false));
    clean.Write(dir_ / "clean.wav");
    WriteBytes(dir_ / "a.cas", MakeCasBytes(Sequence(40, 3)));
    WriteBytes(dir_ / "b.cas", MakeCasBytes(Sequence(50, 9)));
    // missing.cas is deliberately never written. It counts as an input but neither as a program
    // nor as "with errors", so in the -l case only the exit code of 1 tells of it.
    WriteText(dir_ / "list.txt", "a.cas\nmissing.cas\nb.cas\n");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* total;  // the last line of standard output; empty: no total
        const char* json;   // the total of the report
    };
    const std::vector<Case> cases{
        {{"a.cas", "b.cas", "clean.wav", "out/"},
         0,
         "Total: 3 inputs, 3 programs, 3 good, 0 repaired, 0 with errors\n",
         "\"total\": {\"inputs\": 3, \"programs\": 3, \"good\": 3, \"repaired\": 0, "
         "\"withErrors\": 0, \"wholeInAnotherCopy\": 0}"},
        {{"tape.wav", "a.cas", "out/"},
         1,
         "Total: 2 inputs, 3 programs, 2 good, 0 repaired, 1 with errors\n",
         "\"total\": {\"inputs\": 2, \"programs\": 3, \"good\": 2, \"repaired\": 0, "
         "\"withErrors\": 1, \"wholeInAnotherCopy\": 0}"},
        {{"-l", "list.txt", "out/"},
         1,
         "Total: 3 inputs, 2 programs, 2 good, 0 repaired, 0 with errors\n",
         "\"total\": {\"inputs\": 3, \"programs\": 2, \"good\": 2, \"repaired\": 0, "
         "\"withErrors\": 0, \"wholeInAnotherCopy\": 0}"},
        {{"tape.wav", "out/"},
         1,
         "",
         "\"total\": {\"inputs\": 1, \"programs\": 2, \"good\": 1, \"repaired\": 0, "
         "\"withErrors\": 1, \"wholeInAnotherCopy\": 0}"},
    };
    for (const Case& c : cases) {
        // Reads the second argument, so each case needs at least two.
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        // Output folder and report are cleared before each run, so that a leftover from the
        // previous case cannot satisfy the checks.
        std::filesystem::remove_all(dir_.path() / "out");
        std::filesystem::create_directory(dir_.path() / "out");
        std::filesystem::remove(dir_.path() / "report.json");
        std::vector<std::string> args{"--report", "report.json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = Run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (*c.total != 0) {
            EXPECT_TRUE(r.out.ends_with(c.total)) << r.out;
        }
        // First and last occurrence being the same means the total is printed exactly once; for a
        // single input it must not occur at all.
        EXPECT_EQ(r.out.find("Total:"), *c.total != 0 ? r.out.rfind("Total:") : std::string::npos)
            << r.out;
        const std::string json = ReadText(dir_ / "report.json");
        EXPECT_NE(json.find(c.json), std::string::npos) << json;
        std::vector<std::string> strings;
        // Here the reader checks the file that the program really wrote, not just rows made up in
        // a test.
        EXPECT_TRUE(StrictJson(json).Valid(strings)) << json;
    }
}

TEST_F(TapeReportTest, QuietRunPrintsNoReportButStillWritesTheFile) {
    Recording tape;
    tape.Add(MakeImage("Q", Sequence(10, 1), false));
    tape.Write(dir_ / "tape.wav");
    const RunResult r = Run({"-q", "--report", "r.json", "tape.wav"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    // The report file must still hold its one row although standard output stayed empty.
    EXPECT_EQ(JsonRows(ReadText(dir_ / "r.json")).size(), 1U);

    // As the last argument --report has no file name behind it. The run must fail with an error on
    // standard error even though the input before it is good.
    const RunResult missing = Run({"tape.wav", "--report"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("Error: Invalid flag: --report\n"), std::string::npos);
}

}  // namespace
}  // namespace kasseta::test
