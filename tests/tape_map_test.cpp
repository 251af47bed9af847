// The tape map of --map: a well-formed SVG document whose strips, programs and sector rects say
// what the JSON report of the same run says, and a file kept as the report's is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/tape_report.h"
#include "damaged_tape.h"
#include "image/cas_file.h"

namespace kasseta::test {
namespace {

// An element of the document: its name, attributes (entities resolved), children and text.
struct Element {
    std::string name;
    // Keys are unique here because the reader refuses an attribute given twice in one tag.
    std::map<std::string, std::string> attributes;
    std::vector<std::unique_ptr<Element>> children;
    // The runs of text before, between and after the children, joined in order. Where a child
    // stood among them is lost: <a>x<c/>y</a> has the text "xy".
    std::string text;

    // An absent attribute and an empty one both come back as an empty string. Where the difference
    // matters, as in the search for sector rects, look in attributes itself.
    std::string Attribute(const std::string& key) const {
        const auto at = attributes.find(key);
        return at == attributes.end() ? std::string() : at->second;
    }
    // Looks only at direct children and returns the first with that name, or null. The element
    // stays owned by this one, so the pointer must not outlive the tree.
    const Element* Child(const std::string& childName) const {
        for (const auto& c : children) {
            if (c->name == childName) {
                return c.get();
            }
        }
        return nullptr;
    }
};

// A reader of the XML the map is written in, strict about what it reads: a declaration, then one
// root element; every tag closed in order, every attribute quoted and given once, no '<' or a
// stray '&' in text or attributes, only the five predefined entities. Empty on anything else.
class XmlReader {
public:
    explicit XmlReader(std::string text) : s_(std::move(text)) {}

    std::unique_ptr<Element> Document() {
        // With position 0, rfind tests only the start of the text, so the declaration must come
        // first and be spelled exactly like this.
        if (s_.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0) != 0) {
            return nullptr;
        }
        i_ = s_.find("?>") + 2;
        Space();
        auto root = ElementAt();
        Space();
        // After the root only white space may be left. For <a/><b/> the place stops at the second
        // '<', short of the end, and the document is refused. The move is needed because a
        // unique_ptr can't be copied into the result.
        return ok_ && root != nullptr && i_ == s_.size() ? std::move(root) : nullptr;
    }

private:
    void Space() {
        // The cast matters for bytes above 127: as a negative char they would be outside what
        // isspace accepts.
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_])) != 0) {
            ++i_;
        }
    }
    // Gives an empty string, without moving on, when no name starts here. The callers treat that
    // as an error, which is also how "<!" and "<?" inside the document come to be refused.
    std::string Name() {
        const std::size_t from = i_;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) != 0 ||
                                  s_[i_] == '-' || s_[i_] == '_' || s_[i_] == ':')) {
            ++i_;
        }
        return s_.substr(from, i_ - from);
    }
    // Text up to `end`, its entities resolved.
    std::string Text(char end) {
        // The place is left on the end character, which the caller must step over. Running out of
        // input does not clear ok_ here, so the callers also compare the place with the length.
        std::string out;
        while (i_ < s_.size() && s_[i_] != end) {
            if (s_[i_] == '<') {  // in an attribute: text stops before one
                ok_ = false;
                return out;
            }
            if (s_[i_] == '&') {
                // For "x & y" there is either no semicolon, giving an empty entity, or one further
                // on, giving a long piece of text. Neither is in the table, so both fail in the
                // same lookup.
                const std::size_t semicolon = s_.find(';', i_);
                const std::string entity =
                    semicolon == std::string::npos ? "" : s_.substr(i_, semicolon - i_ + 1);
                static const std::map<std::string, char> kEntities = {{"&amp;", '&'},
                                                                      {"&lt;", '<'},
                                                                      {"&gt;", '>'},
                                                                      {"&quot;", '"'},
                                                                      {"&apos;", '\''}};
                const auto e = kEntities.find(entity);
                if (e == kEntities.end()) {
                    ok_ = false;
                    return out;
                }
                // The resolved character goes straight to the output and is not read again, so
                // "&amp;lt;" becomes the text "&lt;" and not a '<'.
                out += e->second;
                i_ = semicolon + 1;
                continue;
            }
            out += s_[i_++];
        }
        return out;
    }
    // Reads one element, calling itself for the children. It must be called with the place on the
    // '<'. On success the place is just past the element; a null result means that ok_ has been
    // cleared.
    std::unique_ptr<Element> ElementAt() {
        if (i_ >= s_.size() || s_[i_] != '<') {
            ok_ = false;
            return nullptr;
        }
        ++i_;
        auto e = std::make_unique<Element>();
        e->name = Name();
        if (e->name.empty()) {
            ok_ = false;
            return nullptr;
        }
        for (;;) {
            Space();
            // The place never passes the length, so compare is valid even at the end of the input,
            // where it simply finds no match.
            if (s_.compare(i_, 2, "/>") == 0) {
                i_ += 2;
                return e;
            }
            if (i_ < s_.size() && s_[i_] == '>') {
                ++i_;
                break;
            }
            const std::string key = Name();
            // A tag cut off by the end of the input ends here too, since Name then finds nothing.
            // Duplicates have to be caught before the assignment below, which would overwrite the
            // first value.
            if (key.empty() || s_.compare(i_, 2, "=\"") != 0 || e->attributes.count(key) != 0) {
                ok_ = false;
                return nullptr;
            }
            i_ += 2;
            e->attributes[key] = Text('"');
            // Reaching the end of the input means the closing quote never came.
            if (!ok_ || i_ >= s_.size()) {
                ok_ = false;
                return nullptr;
            }
            ++i_;
        }
        for (;;) {
            // Text stops at the '<' of a child or of the closing tag. If it meets the end of the
            // input instead, the element was never closed, as with a lone <a>.
            e->text += Text('<');
            if (!ok_ || i_ >= s_.size()) {
                ok_ = false;
                return nullptr;
            }
            if (s_.compare(i_, 2, "</") == 0) {
                i_ += 2;
                // Name moves the place on to where the '>' must be, so it has to be called before
                // the other two tests. In <a><b></a></b> the element b meets the closing name a
                // and fails here.
                if (Name() != e->name || i_ >= s_.size() || s_[i_] != '>') {
                    ok_ = false;
                    return nullptr;
                }
                ++i_;
                return e;
            }
            auto child = ElementAt();
            if (child == nullptr) {
                // ok_ needs no change, as the call that failed has already cleared it.
                return nullptr;
            }
            e->children.push_back(std::move(child));
        }
    }

    std::string s_;
    std::size_t i_ = 0;
    // Once false it is never set back, so a reader serves for one document only.
    bool ok_ = true;
};

// A program of the JSON report, as the map must show it.
struct JsonProgram {
    std::string name;
    double start = 0;  // seconds
    double end = 0;
    std::string state;
    std::size_t sectors = 0;
    // Sector numbers count from 1, here and in damaged, as data-sector does on the map.
    std::vector<int> repaired;
    std::map<int, std::pair<std::string, std::string>> damaged;  // sector: state, time
};

// Picks one value out of a line of JSON without parsing it: the first match of the key at or after
// from, written with one space after the colon. Strings lose their quotes and lists their
// brackets; numbers run up to the next comma or brace. An absent key gives an empty string.
// Escapes are not undone, so it suits plain names only.
std::string After(const std::string& line, const std::string& key, std::size_t from = 0) {
    // The closing quote belongs to the label, so looking for "sector" does not stop at "sectors".
    const std::string label = "\"" + key + "\": ";
    const std::size_t at = line.find(label, from);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t v = at + label.size();
    if (line[v] == '"') {
        return line.substr(v + 1, line.find('"', v + 1) - v - 1);
    }
    if (line[v] == '[') {
        return line.substr(v + 1, line.find(']', v) - v - 1);
    }
    return line.substr(v, line.find_first_of(",}", v) - v);
}

// The programs of each recording of the report: one line a program, as it is written.
std::vector<std::vector<JsonProgram>> JsonRecordings(const std::string& json) {
    std::vector<std::vector<JsonProgram>> recordings;
    std::size_t from = 0;
    for (std::size_t end = json.find('\n'); end != std::string::npos;
         from = end + 1, end = json.find('\n', from)) {
        const std::string line = json.substr(from, end - from);
        // A line with an input opens a new recording, and the program lines after it belong to
        // that one until the next input.
        if (line.find("\"input\": ") != std::string::npos) {
            recordings.emplace_back();
        }
        if (line.find("{\"start\": ") == std::string::npos || recordings.empty()) {
            continue;
        }
        JsonProgram p;
        p.name = After(line, "name");
        // stod throws on an empty string, so a program line without this key fails the test
        // instead of passing as zero.
        p.start = std::stod(After(line, "start"));
        p.end = std::stod(After(line, "end"));
        // This takes the first state on the line, so the program's own must come before those of
        // its damaged sectors.
        p.state = After(line, "state");
        p.sectors = std::stoul(After(line, "sectors"));
        const std::string repaired = After(line, "repairedSectors");
        for (std::size_t at = 0; at < repaired.size();) {
            std::size_t used = 0;
            p.repaired.push_back(std::stoi(repaired.substr(at), &used));
            // Steps over the number and the ", " behind it. In "3, 7" the 3 uses one character, so
            // the next read starts at 3 and finds the 7; the step after that passes the end and
            // stops the loop.
            at += used + 2;
        }
        const std::size_t damaged = line.find("\"damagedSectors\": ");
        // Without a list of damaged sectors, damaged is npos, a search from there finds nothing,
        // and the loop does not run.
        for (std::size_t at = line.find("{\"sector\": ", damaged); at != std::string::npos;
             at = line.find("{\"sector\": ", at + 1)) {
            // Searching from at makes the keys come from this entry and not from the program's own
            // values earlier on the line.
            p.damaged[std::stoi(After(line, "sector", at))] = {After(line, "state", at),
                                                               After(line, "time", at)};
        }
        recordings.back().push_back(p);
    }
    return recordings;
}

// Compares the whole class attribute and looks at direct children only, in document order. The
// pointers belong to the parent's tree, which must outlive the result.
std::vector<const Element*> WithClass(const Element& parent, const std::string& cls) {
    std::vector<const Element*> found;
    for (const auto& c : parent.children) {
        if (c->Attribute("class") == cls) {
            found.push_back(c.get());
        }
    }
    return found;
}

// Every program of the map against its row of the JSON report, recording by recording.
void ExpectMapMatchesReport(const Element& svg, const std::string& json,
                            const std::vector<std::string>& inputs) {
    // The inputs must be given in the order of the command line, as strips and recordings are
    // paired by position. A failed ASSERT leaves only this function; the calling test goes on.
    const std::vector<std::vector<JsonProgram>> recordings = JsonRecordings(json);
    const std::vector<const Element*> strips = WithClass(svg, "recording");
    ASSERT_EQ(strips.size(), inputs.size());
    ASSERT_EQ(recordings.size(), inputs.size()) << json;
    for (std::size_t r = 0; r < strips.size(); ++r) {
        SCOPED_TRACE(inputs[r]);
        EXPECT_EQ(strips[r]->Attribute("data-input"), inputs[r]);
        const std::vector<const Element*> programs = WithClass(*strips[r], "program");
        ASSERT_EQ(programs.size(), recordings[r].size());
        for (std::size_t i = 0; i < programs.size(); ++i) {
            const JsonProgram& p = recordings[r][i];
            const Element& g = *programs[i];
            SCOPED_TRACE(p.name);
            EXPECT_EQ(g.Attribute("data-index"), std::to_string(i + 1));
            // The map's name has its entities resolved by the reader, so it can be compared with
            // the report's text directly.
            EXPECT_EQ(g.Attribute("data-name"), p.name);
            ASSERT_GT(p.sectors, 0U);
            std::vector<const Element*> sectors;
            for (const auto& c : g.children) {
                // The sector rects are found by their number, because their class holds the state,
                // which is what is under test.
                if (c->name == "rect" && c->attributes.count("data-sector") != 0) {
                    sectors.push_back(c.get());
                }
            }
            ASSERT_EQ(sectors.size(), p.sectors);
            const std::vector<const Element*> data = WithClass(g, "data");
            ASSERT_EQ(data.size(), 1U);
            // Starting from the beginning of the data block holds the first sector to the same
            // rule as the later ones: none may begin before the previous place ended.
            double before = std::stod(data[0]->Attribute("data-from"));
            for (std::size_t k = 1; k <= sectors.size(); ++k) {
                const Element& rect = *sectors[k - 1];
                SCOPED_TRACE("sector " + std::to_string(k));
                EXPECT_EQ(rect.Attribute("data-sector"), std::to_string(k));
                const double from = std::stod(rect.Attribute("data-from"));
                const double to = std::stod(rect.Attribute("data-to"));
                EXPECT_GE(from, before) << "in order, not overlapping, inside the data block";
                EXPECT_LT(from, to);
                before = to;
                std::string state = "good";
                std::string time;
                if (std::find(p.repaired.begin(), p.repaired.end(), static_cast<int>(k)) !=
                    p.repaired.end()) {
                    state = "repaired";
                } else if (const auto d = p.damaged.find(static_cast<int>(k));
                           d != p.damaged.end()) {
                    // The report has more words for damage than the map: "not read" is drawn as
                    // missing, and other damage, such as a checksum error, as failed.
                    state = d->second.first == "not read" ? "missing" : "failed";
                    time = d->second.second;
                }
                EXPECT_EQ(rect.Attribute("class"), state);
                if (time.empty()) {
                    // The report gives a time only for damaged sectors. For good and repaired ones
                    // it is worked out from the rect's own start, in samples at 44100 a second:
                    // 1.5 s is sample 66150. Rounding keeps a product just under a whole sample
                    // from falling to the one before.
                    time = PositionText(static_cast<std::uint64_t>(std::llround(from * 44100)));
                }
                const Element* title = rect.Child("title");
                ASSERT_NE(title, nullptr);
                EXPECT_EQ(title->text,
                          p.name + " sector " + std::to_string(k) + ": " + state + " at " + time);
            }
            EXPECT_LE(before, std::stod(data[0]->Attribute("data-to")));
            // The blocks in tape order: each leader, then the header block, then the data block.
            double last = 0;
            for (const auto& c : g.children) {
                const std::string cls = c->Attribute("class");
                if (cls == "leader" || cls == "header" || cls == "data") {
                    EXPECT_GE(std::stod(c->Attribute("data-from")), last) << cls;
                    last = std::stod(c->Attribute("data-to"));
                }
            }
        }
    }
}

class TapeMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto image = std::make_unique<ProgramImage>();
        ASSERT_EQ(ReadCasFile(*image, std::string(KASSETA_CORPUS_DIR) + "/MATRIX.cas"),
                  LoadStatus::Loaded);
        // The damage below needs sectors 3 and 6 to exist, with more sectors after the sixth for
        // the lost signal to leave unread.
        ASSERT_GE(TapeDataSectorCount(image->length), 8U);
        // Sector 3 fails its checksum however it is read; a long dropout in sector 6 loses the
        // signal there.
        DamagedTape damaged;
        damaged.Add(*image, 3);
        damaged.Dropout(0, 6, 400, 0.0);
        // The name holds characters that XML must escape, so the map is readable only if it writes
        // them as entities.
        damaged.Add(MakeImage("CLEAN & <OK>", Sequence(600, 5), false));
        damaged.Write(dir_ / "damaged.wav");
        DamagedTape clean;
        clean.Add(MakeImage("SECOND", Sequence(300, 7), false));
        clean.Write(dir_ / "clean.wav");
        // A folder apart from the tapes and reports, so that a test can tell from its being empty
        // that no program was written.
        std::filesystem::create_directory(dir_ / "out");
    }
    RunResult Run(const std::vector<std::string>& args) {
        return RunKassetaProgram(dir_.path(), args);
    }
    // Reads the file afresh on each call and gives null if it is not well-formed. The run before
    // it must have been told to write m.svg.
    std::unique_ptr<Element> Map() { return XmlReader(ReadText(dir_ / "m.svg")).Document(); }
    TempDir dir_;
};

TEST_F(TapeMapTest, EveryRecordingAStripEverySectorAsTheReportSaysIt) {
    const RunResult r =
        Run({"--report", "r.json", "--map", "m.svg", "damaged.wav", "clean.wav", "out/"});
    // The damaged sectors make the run end with 1, yet the map and the report must both have been
    // written. A run over the clean tape alone ends with 0.
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const std::unique_ptr<Element> svg = Map();
    ASSERT_NE(svg, nullptr) << ReadText(dir_ / "m.svg");
    EXPECT_EQ(svg->name, "svg");
    EXPECT_EQ(svg->Attribute("xmlns"), "http://www.w3.org/2000/svg");
    const std::string json = ReadText(dir_ / "r.json");
    ExpectMapMatchesReport(*svg, json, {"damaged.wav", "clean.wav"});
    // The damage is there to be seen: sector 3 failed, and something at sector 6.
    const std::vector<std::vector<JsonProgram>> recordings = JsonRecordings(json);
    ASSERT_FALSE(recordings.empty());
    ASSERT_EQ(recordings[0].size(), 2U) << json;
    EXPECT_EQ(recordings[0][0].damaged.count(3), 1U) << json;
    EXPECT_EQ(recordings[0][1].name, "CLEAN & <OK>");
    // A legend with a label for every state.
    const Element* legend = svg->Child("g");
    ASSERT_NE(legend, nullptr);
    std::string labels;
    for (const auto& item : legend->children) {
        // The bar keeps the end of one label and the start of the next from forming a state's name
        // together.
        labels += item->Child("text") != nullptr ? item->Child("text")->text + "|" : "";
    }
    for (const char* state : {"good", "repaired", "failed", "missing"}) {
        EXPECT_NE(labels.find(state), std::string::npos) << state << " in " << labels;
    }
}

// With the recovery off, the sectors that failed as they came and those the lost signal never
// reached are in the JSON and on the map alike; the table's state is what it always said.
TEST_F(TapeMapTest, RecoveryOffListsTheDamageTheDecodingSaw) {
    const RunResult r =
        Run({"-p", "2,1,0", "--report", "r.json", "--map", "m.svg", "damaged.wav", "out/"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("  checksum error in sector 3; signal lost in sector 6\n"),
              std::string::npos)
        << r.out;
    const std::unique_ptr<Element> svg = Map();
    ASSERT_NE(svg, nullptr);
    const std::string json = ReadText(dir_ / "r.json");
    ExpectMapMatchesReport(*svg, json, {"damaged.wav"});
    const std::vector<std::vector<JsonProgram>> recordings = JsonRecordings(json);
    ASSERT_EQ(recordings.size(), 1U);
    ASSERT_FALSE(recordings[0].empty());
    const JsonProgram& matrix = recordings[0][0];
    ASSERT_EQ(matrix.damaged.count(3), 1U) << json;
    EXPECT_EQ(matrix.damaged.at(3).first, "checksum error");
    // The signal is lost in sector 6 and not taken up again, so that sector and all after it count
    // as not read.
    for (std::size_t k = 6; k <= matrix.sectors; ++k) {
        ASSERT_EQ(matrix.damaged.count(static_cast<int>(k)), 1U) << k << json;
        EXPECT_EQ(matrix.damaged.at(static_cast<int>(k)).first, "not read");
    }
    // Sector 3 and those from 6 to the last, and no others: with 8 sectors that is 3, 6, 7 and 8,
    // or 1 + 8 - 5 = 4.
    EXPECT_EQ(matrix.damaged.size(), 1 + matrix.sectors - 5);
}

// An existing map is kept without -o, before anything is decoded, and replaced whole with it.
TEST_F(TapeMapTest, AnExistingMapIsReplacedOnlyWithMinusO) {
    WriteText(dir_ / "m.svg", "old");
    const RunResult refused = Run({"--map", "m.svg", "clean.wav", "out/"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("Error: The tape map exists already: m.svg. -o replaces it.\n"),
              std::string::npos)
        << refused.err;
    // Besides the message, the old content and the empty output folder show that the refusal came
    // before any writing.
    EXPECT_EQ(ReadText(dir_ / "m.svg"), "old");
    EXPECT_TRUE(FolderEntries(dir_ / "out").empty());

    const RunResult replaced = Run({"-o", "--map", "m.svg", "clean.wav", "out/"});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
    const std::unique_ptr<Element> svg = Map();
    // Any rest of the old text, before or after the new document, would make the reader refuse it,
    // so a tree here means the file was replaced whole.
    ASSERT_NE(svg, nullptr) << ReadText(dir_ / "m.svg");
    EXPECT_EQ(WithClass(*svg, "recording").size(), 1U);
}

// The reader refuses what is not well-formed, so that the map's passing means something.
// A program whose first decoding lost its signal in a sector, and which a reading of its data
// block's structure then read whole, ends in the report (and on the map) where its data block
// ends, as on the same tape undamaged; not where the first decoding stopped.
TEST_F(TapeMapTest, AProgramReadOnAfterALostSignalEndsWhereItsDataBlockEnds) {
    auto image = std::make_unique<ProgramImage>();
    ASSERT_EQ(ReadCasFile(*image, std::string(KASSETA_CORPUS_DIR) + "/MATRIX.cas"),
              LoadStatus::Loaded);
    DamagedTape clean;
    clean.Add(*image);
    clean.Write(dir_ / "whole.wav");
    // The same program as on the whole tape, with only the dropout in sector 4 added, so that the
    // times of the two can be compared directly.
    DamagedTape hit;
    hit.Add(*image);
    hit.Dropout(0, 4, 5, 0.0);
    hit.Write(dir_ / "hit.wav");
    const RunResult r =
        Run({"--report", "r.json", "--map", "m.svg", "whole.wav", "hit.wav", "out/"});
    const std::vector<std::vector<JsonProgram>> recordings =
        JsonRecordings(ReadText(dir_ / "r.json"));
    ASSERT_EQ(recordings.size(), 2U) << r.out << r.err;
    ASSERT_EQ(recordings[0].size(), 1U) << r.out;
    ASSERT_EQ(recordings[1].size(), 1U) << r.out;
    const JsonProgram& whole = recordings[0][0];
    const JsonProgram& mended = recordings[1][0];
    EXPECT_EQ(whole.state, "good");
    EXPECT_NE(mended.state.find("recovered"), std::string::npos) << mended.state;
    EXPECT_NEAR(mended.start, whole.start, 0.01);
    // An end taken from where the first decoding stopped would lie back in sector 4, well before
    // the end of the data block.
    EXPECT_NEAR(mended.end, whole.end, 0.05) << r.out;
    const std::unique_ptr<Element> svg = Map();
    ASSERT_NE(svg, nullptr);
    ExpectMapMatchesReport(*svg, ReadText(dir_ / "r.json"), {"whole.wav", "hit.wav"});
}

TEST(TapeMapXml, ReaderRefusesWhatIsNotWellFormed) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // A well-formed document must pass first, or a reader that refused everything would pass the
    // checks below. It also covers an empty element, an entity, text after a child and a final
    // line break.
    EXPECT_NE(XmlReader(head + "<a b=\"1\"><c/>x &amp; y</a>\n").Document(), nullptr);
    // Each text breaks one rule: crossed tags, an unquoted value, a bare '&', a repeated
    // attribute, an entity outside the five, a second root, a missing closing tag, and a '<'
    // inside a value.
    for (const char* bad : {"<a><b></a></b>", "<a b=1/>", "<a>x & y</a>", "<a b=\"1\" b=\"2\"/>",
                            "<a>&nbsp;</a>", "<a/><b/>", "<a>", "<a b=\"<\"/>"}) {
        EXPECT_EQ(XmlReader(head + bad).Document(), nullptr) << bad;
    }
    EXPECT_EQ(XmlReader("<a/>").Document(), nullptr) << "no declaration";
}

}  // namespace
}  // namespace kasseta::test
