// Rows, table and JSON of the tape report.
#include "app/tape_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/tape_places.h"
#include "core/sample_rate.h"
#include "core/text.h"
#include "core/tvc_codes.h"

namespace kasseta {

namespace {

// The least widths of the table's columns, in characters: a column is wider only for a longer
// text.
constexpr std::size_t kTimeColumn = 8;
constexpr std::size_t kNameColumn = 16;
constexpr std::size_t kFileColumn = 16;

// The period the decoder's ring holds for a tone at nominal speed, in hundredths of a sample:
// every period is normalised to the tone midway between the two bit tones.
constexpr double kNominalPeriod = kSampleRate * 100.0 / 2194.0;

// Collects what the first decoding found wrong, in a fixed order, and says "good" only when
// nothing was added. A bad header in a program that was not written gives "checksum error in the
// header; not written". MakeTapeReportRow compares the result with the literal "good", so the word
// must stay the same in both places.
std::string StateOf(const ProgramTrace& trace, bool written) {
    std::string state;
    auto add = [&state](const std::string& part) { state += state.empty() ? part : "; " + part; };
    if (trace.headerBad) {
        add("checksum error in the header");
    }
    if (!trace.badSectors.empty()) {
        std::string sectors = trace.badSectors.size() == 1 ? "checksum error in sector "
                                                           : "checksum errors in sectors ";
        // Sectors 3 and 5 give "checksum errors in sectors 3, 5".
        for (std::size_t i = 0; i < trace.badSectors.size(); ++i) {
            sectors += (i == 0 ? "" : ", ") + std::to_string(trace.badSectors[i]);
        }
        add(sectors);
    }
    // A negative number stands for no lost signal, so sector 0 would still be reported.
    if (trace.lostInSector >= 0) {
        add("signal lost in sector " + std::to_string(trace.lostInSector));
    }
    if (trace.endedEarly) {
        add("data block ended early");
    }
    if (!written) {
        add("not written");
    }
    return state.empty() ? "good" : state;
}

std::string JoinedText(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        text += i == 0 ? "" : ", ";
        text += parts[i];
    }
    return text;
}

// The JSON puts this text between the brackets of "repairedSectors", so the separator must stay a
// comma and an empty list must give an empty text.
std::string NumberList(const std::vector<std::uint16_t>& numbers) {
    std::vector<std::string> parts;
    for (const std::uint16_t n : numbers) {
        parts.push_back(std::to_string(n));
    }
    return JoinedText(parts);
}

// A program decoded again: how it came whole, or what stayed damaged after every pass (the
// first decoding counts as one) when the passes mended some of it. Empty when they mended
// nothing: the first decoding's state says what is wrong.
std::string RecoveredState(const RecoveryResult& recovery, bool written) {
    std::string state;
    // Four passes after the first decoding are reported as "unreadable in 5 passes".
    const int decodings = recovery.passes + 1;
    // Settings are named when the program came whole under them; without any, the text tells how
    // many passes its sectors were merged from.
    if (recovery.whole && !recovery.settings.empty()) {
        state = "recovered: " + recovery.settings;
    } else if (recovery.whole) {
        state =
            "recovered sector by sector from " + std::to_string(recovery.mergedFrom) + " passes";
    } else if (recovery.mended && !recovery.unreadable.empty()) {
        state = (recovery.unreadable.size() == 1 ? "sector " : "sectors ") +
                NumberList(recovery.unreadable) + " unreadable in " + std::to_string(decodings) +
                " passes, the others recovered";
    }
    // An empty state stays empty here: the caller then falls back on StateOf, which adds "not
    // written" itself.
    if (!state.empty() && !written) {
        state += "; not written";
    }
    return state;
}

// These words reach the console and the JSON, and DamagedSectorsText compares against "not read",
// so a change of wording has to be made there too.
const char* SectorStateText(SectorState state) {
    switch (state) {
        case SectorState::Read:
            return "read";
        case SectorState::Repaired:
            return "repaired";
        case SectorState::ChecksumError:
            return "checksum error";
        case SectorState::NotRead:
            return "not read";
    }
    // Reached only by a value outside the enumerators. With no default case above, a compiler can
    // warn when a new enumerator is left out.
    return "";
}

// "checksum error in sector 3 at 0:12.3; sector 4 not read at 0:13.0".
std::string DamagedSectorsText(const std::vector<TapeReportRow::DamagedSector>& sectors) {
    std::string text;
    for (const TapeReportRow::DamagedSector& s : sectors) {
        text += text.empty() ? "" : "; ";
        const std::string place = "sector " + std::to_string(s.place);
        // "not read" goes after the sector, any other state before it. The choice is made by the
        // state's text, since the row keeps no enumerator.
        text += (s.state == "not read" ? place + " not read" : s.state + " in " + place) + " at " +
                s.time;
    }
    return text;
}

// A copy in the recording being read by its position alone, in another one with its name.
std::string PlaceText(const CopyPlace& copy, const CopyPlace& current) {
    // The recordings are compared, not the input names; the name serves only as text, as in "b.wav
    // at 1:05.0".
    if (copy.recording == current.recording) {
        return PositionText(copy.start);
    }
    std::string text = copy.input;
    text += " at ";
    text += PositionText(copy.start);
    return text;
}

// A damaged program combined with earlier copies of it: the copies it was made whole from, or
// the sectors that none of them read.
std::string CopiesState(const CopiesResult& copies, bool written) {
    std::vector<std::string> texts;
    for (const CopyPlace& place : copies.places) {
        texts.push_back(PlaceText(place, copies.at));
    }
    // Two copies, one of them in this recording, give "recovered from 2 copies (0:12.3, b.wav at
    // 1:05.0)".
    const std::string places = " (" + JoinedText(texts) + ")";
    const std::string count = std::to_string(copies.places.size()) + " copies";
    std::string state;
    if (copies.whole) {
        state = "recovered from " + count + places;
    } else {
        state = (copies.unreadable.size() == 1 ? "sector " : "sectors ") +
                NumberList(copies.unreadable) + " unreadable in " + count + places;
        // Said only when the copies mended something; otherwise the text stops at the sectors that
        // stayed unreadable.
        if (copies.mended) {
            state += ", the others recovered";
        }
    }
    if (!written) {
        state += "; not written";
    }
    return state;
}

// A JSON string of valid UTF-8 whatever the text holds: bytes that are not valid UTF-8 (a file
// name can hold any) become U+FFFD.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : ValidUtf8(text)) {
        // Where char is signed, the bytes of a multi-byte character are negative and would pass
        // the test for control characters below; as unsigned they are 0x80 or more and go out
        // unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string JsonNumber(double value, int decimals) {
    char text[32];
    // 12.3456 with 3 decimals gives "12.346". A text longer than the buffer would be cut, not
    // written past its end.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The columns a terminal gives UTF-8 text: one per character (the bytes that continue a
// character take none).
std::size_t ColumnsOf(std::string_view text) {
    std::size_t columns = 0;
    for (const char c : text) {
        // The top two bits of a continuing byte are 10. In the bytes C3 A9 of one accented letter,
        // C3 masks to C0 and counts, A9 masks to 80 and does not.
        columns += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : 1;
    }
    return columns;
}

// The text in a column of `width` characters, padded with blanks; never cut.
std::string Column(const std::string& text, std::size_t width) {
    const std::size_t columns = ColumnsOf(text);
    // The comparison has to come first: the subtraction is unsigned and would wrap for a text
    // wider than its column. The padding is done here because the widths in a printf format count
    // bytes, not characters.
    return columns >= width ? text : text + std::string(width - columns, ' ');
}

// The widths of the columns whose texts vary: each that of its longest text, at least its
// least width.
struct ColumnWidths {
    std::size_t start = kTimeColumn;
    std::size_t end = kTimeColumn;
    std::size_t name = kNameColumn;
    std::size_t file = kFileColumn;
};

// Measures the same PositionText and VisibleText forms that PrintTapeReport prints. Measuring the
// raw name or file instead could put the columns out of line.
ColumnWidths WidthsOf(const RecordingReport& report) {
    ColumnWidths widths;
    for (const TapeReportRow& row : report.rows) {
        widths.start = std::max(widths.start, ColumnsOf(PositionText(row.start)));
        widths.end = std::max(widths.end, ColumnsOf(PositionText(row.end)));
        widths.name = std::max(widths.name, ColumnsOf(VisibleText(row.name)));
        widths.file = std::max(widths.file, ColumnsOf(VisibleText(row.file)));
    }
    return widths;
}

// "3 inputs", "1 input".
std::string Counted(std::size_t n, const char* one, const char* several) {
    return std::to_string(n) + " " + (n == 1 ? one : several);
}

std::string DamagedSectorsJson(const std::vector<TapeReportRow::DamagedSector>& sectors) {
    std::string out = "[";
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        out += i == 0 ? "" : ", ";
        out += "{\"sector\": " + std::to_string(sectors[i].place) +
               ", \"state\": " + JsonString(sectors[i].state) +
               ", \"time\": " + JsonString(sectors[i].time) + "}";
    }
    return out + "]";
}

}  // namespace

// No row falls under two of the three counts: the first two need an undamaged row and part on
// repaired sectors, the third needs a damaged one. The sum therefore reaches the number of rows
// only when each row is in one of them. An undamaged program that was not written is in none, so
// it makes this false, as does a report without rows.
bool RecordingReport::AllGood() const {
    return !rows.empty() && Good() + Repaired() + WholeInAnotherCopy() == rows.size();
}

std::size_t RecordingReport::Good() const {
    std::size_t good = 0;
    for (const TapeReportRow& row : rows) {
        // The whole condition before the question mark decides the 1 or 0. TapeReportJson repeats
        // it for a program's "good" field, so the two must change together.
        good += !row.damaged && row.written && !row.Repaired() ? 1 : 0;
    }
    return good;
}

std::size_t RecordingReport::Repaired() const {
    std::size_t repaired = 0;
    for (const TapeReportRow& row : rows) {
        repaired += row.Repaired() ? 1 : 0;
    }
    return repaired;
}

std::size_t RecordingReport::WholeInAnotherCopy() const {
    std::size_t whole = 0;
    for (const TapeReportRow& row : rows) {
        whole += row.damaged && !row.wholeIn.empty() ? 1 : 0;
    }
    return whole;
}

// The state comes from the first source that has something to say: the copies, then the recovery,
// then a lost header with every sector recovered, and last the first decoding. Each step runs only
// while the state is empty, so their order is their precedence. The later steps put "header lost"
// before it, replace a "good" that the image contradicts, or add the other copy's file. The places
// come last, because the end of the row depends on them.
TapeReportRow MakeTapeReportRow(const ProgramTrace& trace, const ProgramImage& image,
                                const std::string& file, bool written,
                                const RecoveryResult& recovery, const CopiesResult& copies) {
    TapeReportRow row;
    row.start = trace.start;
    row.end = trace.end;
    std::u16string name;
    // The name ends at its first zero character, or at the end of the array when it has none.
    for (std::size_t i = 0; i < image.name.size() && image.name[i] != 0; ++i) {
        name += TvcToUnicode(image.name[i]);
    }
    row.name = Utf16ToUtf8(name);
    row.length = image.length;
    row.file = file;
    row.written = written;
    // The image decides, not the trace: the trace keeps the first decoding's faults even for a
    // program that a later pass made whole.
    row.damaged = image.crcError;
    row.state = copies.combined ? CopiesState(copies, written) : "";
    // Repaired() leaves out damaged rows by itself, but the JSON prints this list directly, so a
    // program that stayed damaged must not fill it.
    if (!image.crcError) {
        row.repaired = recovery.repaired;
    }
    for (const RecoveryResult::Damaged& d : recovery.damaged) {
        row.damagedSectors.push_back({d.place, SectorStateText(d.state), PositionText(d.at)});
    }
    if (row.state.empty() && recovery.attempted) {
        // Repaired() reads `written`, `damaged` and `repaired`, so all three have to be set by
        // now.
        if (row.Repaired()) {
            row.state = (row.repaired.size() == 1 ? "repaired: sector " : "repaired: sectors ") +
                        NumberList(row.repaired) + " mended by the checksum";
        } else if (image.crcError && !row.damagedSectors.empty()) {
            // Preferred to RecoveredState for a damaged program, as it gives each sector's own
            // fault and time.
            row.state = DamagedSectorsText(row.damagedSectors);
            if (recovery.mended) {
                row.state += "; the others recovered";
            }
            if (!written) {
                row.state += "; not written";
            }
        } else {
            row.state = RecoveredState(recovery, written);
        }
    }
    // Without its header block a program stays damaged, even when every sector was recovered.
    if (row.state.empty() && trace.headerLost && recovery.mended && recovery.unreadable.empty()) {
        row.state = written ? "every sector recovered" : "every sector recovered; not written";
    }
    // Also reached after an attempted recovery that mended nothing, for which RecoveredState gives
    // an empty text.
    if (row.state.empty()) {
        row.state = StateOf(trace, written);
    }
    // No pass read its header block either.
    row.headerLost = trace.headerLost && image.crcError;
    // "checksum error in sector 3" becomes "header lost; checksum error in sector 3", while a
    // "good" is replaced, since it cannot stand beside a lost header.
    if (row.headerLost) {
        row.state = row.state == "good" ? "header lost" : "header lost; " + row.state;
    }
    // Catches an image marked as damaged whose trace shows no fault. It follows the header step,
    // after which a row with a lost header no longer reads "good".
    if (image.crcError && row.state == "good") {
        row.state = "checksum error";
    }
    // This appends to the state, so it has to wait until the state is settled: a text put there
    // earlier would make the steps above skip their own.
    if (!copies.wholeIn.empty()) {
        MarkWholeIn(row, copies.wholeIn);
    }
    // A longer period means a slower tape: a leader period 5% above the nominal one gives 100 /
    // 1.05, or 95.2%. A period of zero gives 0, the mark of an unknown speed, and avoids a
    // division by zero.
    row.speedPercent = trace.leaderPeriod == 0 ? 0 : kNominalPeriod * 100.0 / trace.leaderPeriod;
    // The recovery's speed is a ratio and replaces the leader's figure: 1.03 becomes 103%.
    if (recovery.speed > 0) {
        row.speedPercent = recovery.speed * 100.0;
    }
    // Full scale is 32768, so a peak of 16384 gives about -6.0 dBFS and a peak of 1 about -90.3.
    // Silence gets -120 because the logarithm of zero is minus infinity, which JSON has no number
    // for.
    row.peakDbfs = trace.peak <= 0 ? -120.0 : 20.0 * std::log10(trace.peak / 32768.0);
    // Has to run before the end is set, which reads the data block filled in here. A block left at
    // its default ends at 0 and cannot win the maximum below.
    PlaceSectors(row, trace, recovery, image.length);
    // The program ends where its data block did: where a reading saw the block end (after the
    // place where the first decoding lost its signal, when a recovery read on), or, for sectors
    // no reading reached, where they would have ended.
    row.end = std::max({row.end, recovery.end, row.dataBlock.to});
    // Only now: the state above says what it said before the places were known.
    if (image.crcError && row.damagedSectors.empty()) {
        AddUnplacedDamage(row, trace, recovery);
    }
    return row;
}

// The first file given stays: a second call changes nothing, nor does a call for an undamaged row.
// `file` must not be empty, since an empty wholeIn means that there is no such copy.
void MarkWholeIn(TapeReportRow& row, const std::string& file) {
    if (row.damaged && row.wholeIn.empty()) {
        row.wholeIn = file;
        row.state += "; whole in another copy: " + file;
    }
}

std::string PositionText(std::uint64_t samples) {
    // Multiplying before the division keeps the tenths. They are cut, not rounded: 75.39 seconds
    // are 753 tenths, which give 753 / 600 = 1 minute, 75 % 60 = 15 seconds and 3 tenths,
    // "1:15.3". Minutes run on past 59, as there is no field for hours.
    const std::uint64_t tenths = samples * 10 / kSampleRate;
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu.%llu",
                  static_cast<unsigned long long>(tenths / 600),
                  static_cast<unsigned long long>(tenths / 10 % 60),
                  static_cast<unsigned long long>(tenths % 10));
    return text;
}

std::string MinutesText(std::uint64_t samples) {
    // 119.9 seconds are cut to 119 and give "1:59".
    const std::uint64_t seconds = samples / kSampleRate;
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
    return text;
}

void PrintTapeReport(const Console& console, const RecordingReport& report) {
    PrintInfo(console, "Tape report: %s\n", VisibleText(report.input).c_str());
    const ColumnWidths widths = WidthsOf(report);
    // The headings are printed only above rows; a recording without programs goes straight to its
    // totals line.
    if (!report.rows.empty()) {
        // The fixed widths match the row format below: "%6.1f%%" fills the 7 characters of
        // "speed", and "%5.1f dBFS" the 10 of "peak". A change to one format needs the same change
        // in the other.
        PrintInfo(console, "  #  %s %s %s %6s  %s %7s %10s  %s\n",
                  Column("start", widths.start).c_str(), Column("end", widths.end).c_str(),
                  Column("name", widths.name).c_str(), "length",
                  Column("file", widths.file).c_str(), "speed", "peak", "state");
    }
    for (std::size_t i = 0; i < report.rows.size(); ++i) {
        const TapeReportRow& row = report.rows[i];
        // Programs are numbered from 1. The state comes last and is not padded, so its length
        // moves no other column.
        PrintInfo(console, "%3zu  %s %s %s %6u  %s %6.1f%% %5.1f dBFS  %s\n", i + 1,
                  Column(PositionText(row.start), widths.start).c_str(),
                  Column(PositionText(row.end), widths.end).c_str(),
                  Column(VisibleText(row.name), widths.name).c_str(),
                  static_cast<unsigned>(row.length),
                  Column(VisibleText(row.file), widths.file).c_str(), row.speedPercent,
                  row.peakDbfs, VisibleText(row.state).c_str());
    }
    const std::size_t good = report.Good();
    const std::size_t repaired = report.Repaired();
    const std::size_t wholeElsewhere = report.WholeInAnotherCopy();
    PrintInfo(console, "Programs found: %zu, good: %zu", report.rows.size(), good);
    if (repaired > 0) {
        PrintInfo(console, ", repaired: %zu", repaired);
    }
    // What the three counts leave over. They share no row, so the unsigned subtraction cannot
    // wrap: 10 programs with 7 good, 1 repaired and 1 whole elsewhere leave 1. A program without
    // damage that could not be written is counted here too.
    PrintInfo(console, ", with errors: %zu", report.rows.size() - good - repaired - wholeElsewhere);
    if (wholeElsewhere > 0) {
        PrintInfo(console, ", whole in another copy: %zu", wholeElsewhere);
    }
    PrintInfo(console, "\n");
}

// Leaves `inputs` alone, which the caller has to count. Adding the same recording twice counts its
// programs twice.
void RunTotal::Add(const RecordingReport& recording) {
    const std::size_t rowsGood = recording.Good();
    const std::size_t rowsRepaired = recording.Repaired();
    const std::size_t rowsWhole = recording.WholeInAnotherCopy();
    programs += recording.rows.size();
    good += rowsGood;
    repaired += rowsRepaired;
    wholeInAnotherCopy += rowsWhole;
    // Reckoned as in PrintTapeReport, so that the run's total agrees with the recordings' own
    // lines.
    withErrors += recording.rows.size() - rowsGood - rowsRepaired - rowsWhole;
}

std::string TotalText(const RunTotal& total) {
    std::string text = "Total: " + Counted(total.inputs, "input", "inputs") + ", " +
                       Counted(total.programs, "program", "programs") + ", " +
                       std::to_string(total.good) + " good, " + std::to_string(total.repaired) +
                       " repaired, " + std::to_string(total.withErrors) + " with errors";
    if (total.wholeInAnotherCopy > 0) {
        text += ", " + std::to_string(total.wholeInAnotherCopy) + " whole in another copy";
    }
    return text + "\n";
}

// The document is put together by hand: text from outside goes through JsonString, and each
// separator is written before an element, not after it, so that no comma is left before a closing
// bracket.
std::string TapeReportJson(const std::vector<RecordingReport>& recordings, const RunTotal& total) {
    std::string out = "{\n  \"recordings\": [";
    for (std::size_t r = 0; r < recordings.size(); ++r) {
        const RecordingReport& recording = recordings[r];
        out += r == 0 ? "\n" : ",\n";
        out += "    {\n      \"input\": " + JsonString(recording.input) + ",\n";
        out += "      \"programs\": [";
        for (std::size_t i = 0; i < recording.rows.size(); ++i) {
            const TapeReportRow& row = recording.rows[i];
            out += i == 0 ? "\n" : ",\n";
            // Dividing by a double keeps the fraction, and three decimals give milliseconds.
            // "headerLost" is written only when true, so a reader has to take its absence as
            // false, whereas "wholeIn" is always there and empty when no other copy is known.
            out += "        {\"start\": " + JsonNumber(row.start / double{kSampleRate}, 3) +
                   ", \"end\": " + JsonNumber(row.end / double{kSampleRate}, 3) +
                   ", \"name\": " + JsonString(row.name) +
                   ", \"length\": " + std::to_string(row.length) +
                   ", \"file\": " + JsonString(row.file) +
                   ", \"written\": " + (row.written ? "true" : "false") + ", \"good\": " +
                   (!row.damaged && row.written && !row.Repaired() ? "true" : "false") +

                   ", \"state\": " + JsonString(row.state) +
                   (row.headerLost ? ", \"headerLost\": true" : "") +
                   ", \"wholeIn\": " + JsonString(row.wholeIn) +
                   ", \"speedPercent\": " + JsonNumber(row.speedPercent, 1) +
                   ", \"peakDbfs\": " + JsonNumber(row.peakDbfs, 1) +
                   ", \"sectors\": " + std::to_string(row.sectors.size()) +
                   ", \"repairedSectors\": [" + NumberList(row.repaired) + "]" +
                   ", \"damagedSectors\": " + DamagedSectorsJson(row.damagedSectors) + "}";
        }
        // An empty list closes on its own line as "[]"; otherwise the bracket goes on a new line
        // after the last program.
        out += recording.rows.empty() ? "],\n" : "\n      ],\n";
        const std::size_t good = recording.Good();
        const std::size_t repaired = recording.Repaired();
        const std::size_t wholeElsewhere = recording.WholeInAnotherCopy();
        // "withErrors" is the same remainder that PrintTapeReport and RunTotal::Add take; the
        // three have to change together.
        out += "      \"found\": " + std::to_string(recording.rows.size()) +
               ", \"good\": " + std::to_string(good) + ", \"withErrors\": " +
               std::to_string(recording.rows.size() - good - repaired - wholeElsewhere) +
               ", \"wholeInAnotherCopy\": " + std::to_string(wholeElsewhere) +
               ", \"repaired\": " + std::to_string(repaired) + "\n    }";
    }
    out += recordings.empty() ? "],\n" : "\n  ],\n";
    // Printed as it was given, not summed from `recordings`, because a run's total also counts
    // programs from inputs that are not recordings. Left at its default, it prints zeros.
    out += "  \"total\": {\"inputs\": " + std::to_string(total.inputs) +
           ", \"programs\": " + std::to_string(total.programs) +
           ", \"good\": " + std::to_string(total.good) +
           ", \"repaired\": " + std::to_string(total.repaired) +
           ", \"withErrors\": " + std::to_string(total.withErrors) +
           ", \"wholeInAnotherCopy\": " + std::to_string(total.wholeInAnotherCopy) + "}\n}\n";
    return out;
}

}  // namespace kasseta
