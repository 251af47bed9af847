// The SVG of the tape map, written element by element: one element a line, indented, colours
// told apart by colour-blind eyes and by pattern.
#include "app/tape_map.h"

#include <algorithm>
#include <cstdio>

#include "core/sample_rate.h"
#include "core/text.h"

namespace kasseta {

namespace {

// The drawing's measures, in pixels.
constexpr double kWidth = 1000;
constexpr double kMargin = 16;
constexpr double kPlotWidth = kWidth - 2 * kMargin;
constexpr double kStripsTop = 76;     // below the title and the legend
constexpr double kStripHeight = 112;  // a recording's name, its programs, its axis
constexpr double kBarTop = 22;        // within a strip
constexpr double kBarHeight = 36;
constexpr double kSectorInset = 5;  // a sector inside its data block, above and below
constexpr double kNameLine = 72;
constexpr double kAxisLine = 82;

const char* const kStyle[] = {
    "text { font-family: sans-serif; font-size: 11px; fill: #000000; }",
    ".map-title { font-size: 14px; font-weight: bold; }",
    ".recording-name { font-size: 12px; font-weight: bold; }",
    ".axis line { stroke: #000000; stroke-width: 1; }",
    ".leader { fill: #c8c8c8; }",
    ".header { fill: #5a5a5a; }",
    ".data { fill: #e6e6e6; stroke: #5a5a5a; stroke-width: 1; }",
    ".good { fill: #0072b2; stroke: #ffffff; stroke-width: 0.5; }",
    ".repaired { fill: url(#repaired-hatch); stroke: #ffffff; stroke-width: 0.5; }",
    ".failed { fill: url(#failed-cross-hatch); stroke: #000000; stroke-width: 0.5; }",
    // In parentheses: clang takes two literals in a row in a list for a missing comma.
    (".missing { fill: url(#missing-dots); stroke: #000000; stroke-width: 1; "
     "stroke-dasharray: 2 1.5; }"),
};

// Text for XML, as valid UTF-8 (bytes that are not become U+FFFD, as do the control
// characters XML cannot hold), with its markup characters escaped.
std::string Xml(const std::string& text) {
    std::string out;
    for (const char c : ValidUtf8(text)) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"') {
            out += "&quot;";
        } else if (u < 0x20) {
            out += "\xEF\xBF\xBD";
        } else {
            out += c;
        }
    }
    // U+FFFE and U+FFFF are not XML characters either.
    for (const char* bad : {"\xEF\xBF\xBE", "\xEF\xBF\xBF"}) {
        for (std::size_t at = out.find(bad); at != std::string::npos; at = out.find(bad, at)) {
            out.replace(at, 3, "\xEF\xBF\xBD");
        }
    }
    return out;
}

std::string Number(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Seconds(std::uint64_t samples) {
    return Number(static_cast<double>(samples) / kSampleRate, 3);
}

// The document as it is written: one element a line, indented by its depth.
class SvgLines {
public:
    void Line(const std::string& element) { out_ += std::string(2 * depth_, ' ') + element + "\n"; }
    void Open(const std::string& element) {
        Line(element);
        ++depth_;
    }
    void Close(const std::string& element) {
        --depth_;
        Line(element);
    }
    std::string Text() const { return out_; }

private:
    std::string out_;
    std::size_t depth_ = 0;
};

// A strip's x scale: the recording's time across the plot.
struct Scale {
    double samples = 1;
    double top = 0;  // of the strip
    double X(std::uint64_t at) const {
        return kMargin + kPlotWidth * std::min(static_cast<double>(at) / samples, 1.0);
    }
};

// A rect over the span at the strip's height, with its title: `inset` pixels in from the top and
// the bottom of the bar, at least half a pixel wide so that the shortest stays visible.
void SpanRect(SvgLines& svg, const Scale& scale, const std::string& attributes, TapeSpan span,
              double inset, const std::string& title) {
    const double x = scale.X(span.from);
    const double width = std::max(scale.X(span.to) - x, 0.5);
    svg.Open("<rect " + attributes + " data-from=\"" + Seconds(span.from) + "\" data-to=\"" +
             Seconds(span.to) + "\" x=\"" + Number(x, 2) + "\" y=\"" +
             Number(scale.top + kBarTop + inset, 2) + "\" width=\"" + Number(width, 2) +
             "\" height=\"" + Number(kBarHeight - 2 * inset, 2) + "\">");
    svg.Line("<title>" + Xml(title) + "</title>");
    svg.Close("</rect>");
}

std::string Between(TapeSpan span) {
    return PositionText(span.from) + " to " + PositionText(span.to);
}

// The patterns that tell the damaged states apart without their colours.
void Patterns(SvgLines& svg) {
    svg.Open(
        "<pattern id=\"repaired-hatch\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
        "patternTransform=\"rotate(45)\">");
    svg.Line("<rect width=\"6\" height=\"6\" fill=\"#56b4e9\"/>");
    svg.Line("<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"#000000\" stroke-width=\"2\"/>");
    svg.Close("</pattern>");
    svg.Open(
        "<pattern id=\"failed-cross-hatch\" width=\"6\" height=\"6\" "
        "patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(45)\">");
    svg.Line("<rect width=\"6\" height=\"6\" fill=\"#d55e00\"/>");
    svg.Line("<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"#000000\" stroke-width=\"1.5\"/>");
    svg.Line("<line x1=\"0\" y1=\"0\" x2=\"6\" y2=\"0\" stroke=\"#000000\" stroke-width=\"1.5\"/>");
    svg.Close("</pattern>");
    svg.Open(
        "<pattern id=\"missing-dots\" width=\"5\" height=\"5\" patternUnits=\"userSpaceOnUse\">");
    svg.Line("<rect width=\"5\" height=\"5\" fill=\"#ffffff\"/>");
    svg.Line("<circle cx=\"2.5\" cy=\"2.5\" r=\"1\" fill=\"#707070\"/>");
    svg.Close("</pattern>");
}

// A swatch and a label for every class the strips use.
void Legend(SvgLines& svg) {
    const struct {
        const char* kind;
        const char* label;
    } items[] = {
        {"leader", "leader"},
        {"header", "header block"},
        {"data", "data block"},
        {"good", "good sector"},
        {"repaired", "repaired (mended by its checksum)"},
        {"failed", "failed (checksum error)"},
        {"missing", "missing (not read)"},
    };
    svg.Open("<g class=\"legend\">");
    double x = kMargin;
    for (const auto& item : items) {
        svg.Open(std::string("<g class=\"legend-item\" data-kind=\"") + item.kind + "\">");
        svg.Line(std::string("<rect class=\"") + item.kind + "\" x=\"" + Number(x, 2) +
                 "\" y=\"40\" width=\"14\" height=\"14\"/>");
        svg.Line("<text x=\"" + Number(x + 18, 2) + "\" y=\"51\">" + item.label + "</text>");
        svg.Close("</g>");
        x += 26 + 6.2 * static_cast<double>(std::string(item.label).size());
    }
    svg.Close("</g>");
}

// Ticks at a round number of seconds, about ten across the strip, labelled "m:ss".
void Axis(SvgLines& svg, const Scale& scale) {
    const double y = scale.top + kAxisLine;
    svg.Open("<g class=\"axis\">");
    svg.Line("<line x1=\"" + Number(kMargin, 2) + "\" y1=\"" + Number(y, 2) + "\" x2=\"" +
             Number(kMargin + kPlotWidth, 2) + "\" y2=\"" + Number(y, 2) + "\"/>");
    const double seconds = scale.samples / kSampleRate;
    std::uint64_t step = 3600;
    for (const std::uint64_t s : {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800}) {
        if (seconds / static_cast<double>(s) <= 10) {
            step = s;
            break;
        }
    }
    for (std::uint64_t s = 0; static_cast<double>(s) <= seconds; s += step) {
        const std::uint64_t at = s * kSampleRate;
        const std::string x = Number(scale.X(at), 2);
        svg.Open("<g class=\"tick\" data-at=\"" + Seconds(at) + "\">");
        svg.Line("<line x1=\"" + x + "\" y1=\"" + Number(y, 2) + "\" x2=\"" + x + "\" y2=\"" +
                 Number(y + 4, 2) + "\"/>");
        svg.Line("<text x=\"" + x + "\" y=\"" + Number(y + 16, 2) + "\" text-anchor=\"middle\">" +
                 MinutesText(at) + "</text>");
        svg.Close("</g>");
    }
    svg.Close("</g>");
}

void Program(SvgLines& svg, const Scale& scale, const TapeReportRow& row, std::size_t index) {
    const std::string name = row.name;
    svg.Open("<g class=\"program\" data-index=\"" + std::to_string(index) + "\" data-name=\"" +
             Xml(name) + "\">");
    if (row.headerLeader.Seen()) {
        SpanRect(svg, scale, "class=\"leader\"", row.headerLeader, 0,
                 name + " leader of the header block: " + Between(row.headerLeader));
    }
    if (row.headerBlock.Seen()) {
        SpanRect(svg, scale, "class=\"header\"", row.headerBlock, 0,
                 name + " header block: " + Between(row.headerBlock));
    }
    if (row.dataLeader.Seen()) {
        SpanRect(svg, scale, "class=\"leader\"", row.dataLeader, 0,
                 name + " leader of the data block: " + Between(row.dataLeader));
    }
    if (row.dataBlock.Seen()) {
        SpanRect(svg, scale, "class=\"data\"", row.dataBlock, 0,
                 name + " data block: " + Between(row.dataBlock) + ", " +
                     std::to_string(row.sectors.size()) + " sectors");
    }
    for (std::size_t k = 1; k <= row.sectors.size(); ++k) {
        const TapeSpan sector = row.sectors[k - 1];
        const std::string state = SectorMapState(row, k);
        SpanRect(svg, scale, "class=\"" + state + "\" data-sector=\"" + std::to_string(k) + "\"",
                 sector, kSectorInset,
                 name + " sector " + std::to_string(k) + ": " + state + " at " +
                     PositionText(sector.from));
    }
    const std::uint64_t start = row.headerLeader.Seen() ? row.headerLeader.from : row.start;
    svg.Line("<text class=\"program-name\" x=\"" + Number(scale.X(start), 2) + "\" y=\"" +
             Number(scale.top + kNameLine, 2) + "\">" + Xml(name) + "</text>");
    svg.Close("</g>");
}

// The recording's length as far as anything of it is drawn: its samples, or the end of its
// last program's last place if that lies further.
double StripSamples(const RecordingReport& recording) {
    std::uint64_t end = recording.samples;
    for (const TapeReportRow& row : recording.rows) {
        end = std::max({end, row.end, row.dataBlock.to, row.headerBlock.to});
        if (!row.sectors.empty()) {
            end = std::max(end, row.sectors.back().to);
        }
    }
    return static_cast<double>(std::max<std::uint64_t>(end, 1));
}

}  // namespace

const char* SectorMapState(const TapeReportRow& row, std::size_t sector) {
    if (std::find(row.repaired.begin(), row.repaired.end(), sector) != row.repaired.end()) {
        return "repaired";
    }
    for (const TapeReportRow::DamagedSector& d : row.damagedSectors) {
        if (d.place == sector) {
            return d.state == "not read" ? "missing" : "failed";
        }
    }
    return "good";
}

std::string TapeMapSvg(const std::vector<RecordingReport>& recordings) {
    const double height = kStripsTop + kStripHeight * static_cast<double>(recordings.size());
    SvgLines svg;
    svg.Line("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    svg.Open("<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" viewBox=\"0 0 " +
             Number(kWidth, 0) + " " + Number(height, 0) + "\" width=\"" + Number(kWidth, 0) +
             "\" height=\"" + Number(height, 0) + "\" role=\"img\">");
    svg.Line("<title>Tape map</title>");
    svg.Line(
        "<desc>Each recording as a strip along its time: every program's leaders, header block "
        "and data block, and each data sector by its state: good, repaired (mended by its "
        "checksum), failed (checksum error) or missing (not read).</desc>");
    svg.Open("<defs>");
    Patterns(svg);
    svg.Open("<style>");
    for (const char* rule : kStyle) {
        svg.Line(rule);
    }
    svg.Close("</style>");
    svg.Close("</defs>");
    svg.Line("<rect x=\"0\" y=\"0\" width=\"" + Number(kWidth, 0) + "\" height=\"" +
             Number(height, 0) + "\" fill=\"#ffffff\"/>");
    svg.Line("<text class=\"map-title\" x=\"" + Number(kMargin, 0) + "\" y=\"22\">Tape map</text>");
    Legend(svg);
    for (std::size_t r = 0; r < recordings.size(); ++r) {
        const RecordingReport& recording = recordings[r];
        const Scale scale{StripSamples(recording),
                          kStripsTop + kStripHeight * static_cast<double>(r)};
        svg.Open("<g class=\"recording\" data-input=\"" + Xml(recording.input) + "\">");
        svg.Line("<text class=\"recording-name\" x=\"" + Number(kMargin, 0) + "\" y=\"" +
                 Number(scale.top + 14, 2) + "\">" + Xml(recording.input) + "</text>");
        Axis(svg, scale);
        for (std::size_t i = 0; i < recording.rows.size(); ++i) {
            Program(svg, scale, recording.rows[i], i + 1);
        }
        svg.Close("</g>");
    }
    svg.Close("</svg>");
    return svg.Text();
}

}  // namespace kasseta
