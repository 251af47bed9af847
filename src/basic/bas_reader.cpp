// Reading BAS text: encoding detection, lines in pieces, the tokeniser and the directive lines.
#include "basic/bas_reader.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/input_file.h"
#include "core/text.h"
#include "platform/stop_signals.h"

namespace kasseta {

namespace {

constexpr std::size_t kChunkSize = 1 << 16;

// The length of the front of `bytes` that does not end inside a UTF-8 sequence.
std::size_t CompleteUtf8Prefix(std::string_view bytes) {
    std::size_t i = bytes.size();
    for (int back = 0; i > 0 && back < 3 && IsUtf8Continuation(bytes[i - 1]); ++back) {
        --i;
    }
    if (i == 0) {
        return bytes.size();
    }
    const auto lead = static_cast<unsigned char>(bytes[i - 1]);
    const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return bytes.size() - (i - 1) < need ? i - 1 : bytes.size();
}

enum class ReadEnd { Done, TooLarge, Stopped };

// Whether the reading goes on: far more than the listing of any program is read, but not a
// device or a pipe without end, and not after Ctrl-C or SIGTERM.
ReadEnd CheckRead(std::size_t total) {
    if (StopRequested()) {
        return ReadEnd::Stopped;
    }
    return total > kMaxBasFileSize ? ReadEnd::TooLarge : ReadEnd::Done;
}

// True when the rest of the file is valid UTF-8 holding at least one multi-byte sequence.
// `cut` tells when the reading was cut short.
bool RestIsMultiByteUtf8(std::FILE* file, ReadEnd& cut) {
    std::string pending;
    std::string chunk(kChunkSize, '\0');
    bool multi = false;
    std::size_t total = 0;
    while (true) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file);
        total += got;
        cut = CheckRead(total);
        if (cut != ReadEnd::Done) {
            return false;
        }
        pending.append(chunk.data(), got);
        const bool end = got < chunk.size();
        const std::size_t cutAt = end ? pending.size() : CompleteUtf8Prefix(pending);
        const std::string_view piece(pending.data(), cutAt);
        // Valid UTF-8 has bytes of 0x80 and above only inside multi-byte sequences.
        const bool high = std::any_of(piece.begin(), piece.end(),
                                      [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        if (high && !IsMultiByteUtf8(piece)) {
            return false;
        }
        multi = multi || high;
        pending.erase(0, cutAt);
        if (end) {
            return multi && std::ferror(file) == 0;
        }
    }
}

// The text of a BAS file as pieces of at most 1023 UTF-16 units. CR LF, LF and a lone CR
// each end a line; a piece ends at a line end or when it is full.
class TextPieces {
public:
    TextPieces(std::FILE* file, BasEncoding encoding) : file_(file), encoding_(encoding) {}

    bool Next(std::u16string& piece) {
        piece.clear();
        const long long line = nextLine_;
        bool any = false;
        while (piece.size() < kMaxLinePiece) {
            char16_t unit = 0;
            if (!NextUnit(unit)) {
                break;
            }
            if (afterCr_) {
                afterCr_ = false;
                if (unit == u'\n') {
                    continue;
                }
            }
            any = true;
            if (unit == u'\r' || unit == u'\n') {
                afterCr_ = unit == u'\r';
                line_ = line;
                ++nextLine_;
                return true;
            }
            piece += unit;
        }
        line_ = any ? line : line_;
        return any;
    }

    // The line of the file, from 1, that the last piece came from: the pieces of a long
    // line share its number.
    long long Line() const { return line_; }
    bool ReadFailed() const { return std::ferror(file_) != 0; }
    ReadEnd Cut() const { return cut_; }

private:
    bool NextUnit(char16_t& unit) {
        if (next_ == units_.size() && !Fill()) {
            return false;
        }
        unit = units_[next_++];
        return true;
    }

    bool Fill() {
        units_.clear();
        next_ = 0;
        while (units_.empty() && !end_) {
            std::string chunk(kChunkSize, '\0');
            const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file_);
            total_ += got;
            cut_ = CheckRead(total_);
            if (cut_ != ReadEnd::Done) {
                end_ = true;
                return false;
            }
            end_ = got < chunk.size();
            carry_.append(chunk.data(), got);
            Decode();
        }
        return !units_.empty();
    }

    void Decode() {
        switch (encoding_) {
            case BasEncoding::Ansi:
                for (const char c : carry_) {
                    units_ += AnsiToUnicode(static_cast<std::uint8_t>(c));
                }
                carry_.clear();
                break;
            case BasEncoding::Utf16: {
                const std::u16string units = ReadUtf16Le(carry_);
                units_ += units;
                // A last odd byte is no unit; before the end it waits for its partner.
                carry_.erase(0, end_ ? carry_.size() : units.size() * 2);
                break;
            }
            default: {
                const std::size_t cut = end_ ? carry_.size() : CompleteUtf8Prefix(carry_);
                units_ += Utf8ToUtf16(std::string_view(carry_).substr(0, cut));
                carry_.erase(0, cut);
                break;
            }
        }
    }

    std::FILE* file_;
    BasEncoding encoding_;
    std::string carry_;
    std::u16string units_;
    std::size_t next_ = 0;
    bool end_ = false;
    bool afterCr_ = false;
    std::size_t total_ = 0;
    ReadEnd cut_ = ReadEnd::Done;
    long long line_ = 0;
    long long nextLine_ = 1;
};

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Letters of any script: ASCII and Latin letters, and the letters of other scripts, told
// apart from the blocks of punctuation, symbols, marks and non-characters.
bool IsLetterOrDigit(char16_t c) {
    if (c < 0x80) {
        return IsDigit(c) || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
    }
    if (c < 0x100) {
        return c == 0xAA || c == 0xB5 || c == 0xBA || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
    }
    const bool notLetter = (c >= 0x02B0 && c <= 0x036F) ||  // modifiers, combining marks
                           (c >= 0x2000 && c <= 0x2BFF) ||  // punctuation, symbols, arrows
                           (c >= 0x3000 && c <= 0x303F) ||  // CJK punctuation
                           (c >= 0xD800 && c <= 0xF8FF) ||  // surrogates, private use
                           (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
                           (c >= 0xFF00 && c <= 0xFF0F) || c >= 0xFFF0;
    return !notLetter;
}

char16_t AsciiUpper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? c - u'a' + u'A' : c;
}

bool StartsWithIgnoringCase(std::u16string_view text, std::string_view word) {
    if (text.size() < word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (AsciiUpper(text[i]) != static_cast<char16_t>(word[i])) {
            return false;
        }
    }
    return true;
}

// Appends bytes to the program, refusing a line over 255 bytes and a program over 65535.
class ProgramWriter {
public:
    ProgramWriter(ProgramImage& image, TokeniserState& state) : image_(image), state_(state) {}

    void StartLine() { lineStart_ = image_.length; }

    bool Store(std::uint8_t byte) {
        if (lineStart_ && image_.length - *lineStart_ >= kMaxStoredLine) {
            state_.error = "line longer than 255 bytes";
            return false;
        }
        if (image_.length >= kMaxProgramLength) {
            state_.programFull = true;
            return false;
        }
        image_.bytes[image_.length++] = byte;
        return true;
    }

private:
    ProgramImage& image_;
    TokeniserState& state_;
    std::optional<std::size_t> lineStart_;
};

std::size_t SkipBlanks(std::u16string_view line, std::size_t i) {
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) {
        ++i;
    }
    return i;
}

LoadStatus Fail(TokeniserState& state, const char* error) {
    state.error = error;
    return LoadStatus::Failed;
}

// "BYTESOFFSET n": the binary part starts n bytes into the program. Behind the
// end-of-program marker is where it always starts; at the marker itself it means that the
// program has none: the bytes stop being BASIC lines there.
void BinaryPartOffset(std::u16string_view rest, TokeniserState& state) {
    std::size_t i = SkipBlanks(rest, 0);
    if (i == rest.size() || !IsDigit(rest[i])) {
        return;
    }
    std::size_t offset = 0;
    while (i < rest.size() && IsDigit(rest[i]) && offset <= kMaxProgramLength) {
        offset = offset * 10 + static_cast<std::size_t>(rest[i] - u'0');
        ++i;
    }
    if (offset == state.markerAt) {
        state.markerPending = false;
    }
}

bool StorePendingMarker(TokeniserState& state, ProgramWriter& writer) {
    if (!state.markerPending) {
        return true;
    }
    state.markerPending = false;
    return writer.Store(kEndOfProgram);
}

constexpr std::string_view kAutostart = "AUTOSTART";

LoadStatus Directive(std::u16string_view text, TokeniserState& state, ProgramWriter& writer) {
    constexpr std::string_view kOffset = "BYTESOFFSET";
    if (StartsWithIgnoringCase(text, kOffset)) {
        state.linesMayResume = false;
        BinaryPartOffset(text.substr(kOffset.size()), state);
        return LoadStatus::Loaded;
    }
    state.linesMayResume = false;
    if (!StartsWithIgnoringCase(text, "BYTES")) {
        return Fail(state, "neither a numbered line nor BYTES, BYTESOFFSET or AUTOSTART");
    }
    std::size_t i = SkipBlanks(text, 5);
    while (i < text.size()) {
        if (text[i] != u'\\' || i + 1 >= text.size() || AsciiUpper(text[i + 1]) != u'X') {
            return Fail(state, "BYTES takes only \\x escapes");
        }
        const std::optional<std::uint8_t> byte = ParseHexEscape(text, i + 2);
        if (!byte) {
            return Fail(state, "\\x without two hexadecimal digits");
        }
        if (!StorePendingMarker(state, writer) || !writer.Store(*byte)) {
            return LoadStatus::Failed;
        }
        i += 4;
    }
    return LoadStatus::Loaded;
}

std::u16string_view WithoutLineEnd(std::u16string_view line) {
    const std::size_t lineEnd = line.find_first_of(u"\r\n");
    return lineEnd != std::u16string_view::npos ? line.substr(0, lineEnd) : line;
}

// A line starts at its first letter or digit: blanks and stray marks ahead of it count for
// nothing.
std::size_t SkipToLetterOrDigit(std::u16string_view line, std::size_t i) {
    while (i < line.size() && !IsLetterOrDigit(line[i])) {
        ++i;
    }
    return i;
}

// The first line without a line number ends the program text: the end-of-program marker is
// due, and this line and every later one is a directive.
void EndProgramText(TokeniserState& state, const ProgramImage& image) {
    state.markerAt = image.length;
    state.markerPending = true;
    state.lineMode = kLineModeDirective;
    state.linesMayResume = true;
}

// A numbered line after AUTOSTART lines only goes on with the program lines: the marker was
// not stored yet, and nothing else came behind them.
bool ResumeProgramText(TokeniserState& state) {
    if (!state.linesMayResume) {
        return false;
    }
    state.markerPending = false;
    state.lineMode = 0;
    return true;
}

// The decimal line number at `i`, or nothing when it is above 65535; `i` moves past it.
std::optional<unsigned> ReadLineNumber(std::u16string_view line, std::size_t& i) {
    unsigned number = 0;
    bool tooLarge = false;
    while (i < line.size() && IsDigit(line[i])) {
        number = number * 10 + (line[i] - u'0');
        tooLarge = tooLarge || number > kMaxLineNumber;
        number = tooLarge ? 0 : number;
        ++i;
    }
    return tooLarge ? std::nullopt : std::optional<unsigned>(number);
}

// The line's length byte (filled in by FinishLine) and its number, low byte first.
bool StoreLineStart(unsigned number, ProgramWriter& writer) {
    return writer.Store(0) && writer.Store(static_cast<std::uint8_t>(number & 0xFF)) &&
           writer.Store(static_cast<std::uint8_t>(number >> 8));
}

// The text after the line number, step by step. Kept out of line: inlined into
// TokeniseLine, g++ 12 made the per-character loop about 15% slower (bench/basic_bench).
[[gnu::noinline]] bool StoreLineBody(std::u16string_view line, std::size_t i, TokeniserState& state,
                                     const TokenOrder& order, ProgramWriter& writer) {
    while (i < line.size()) {
        const TokenStep step = TokeniseStep(line, i, state.lineMode, order);
        if (step.code == TokenStep::kBadEscape) {
            state.error = "\\x without two hexadecimal digits";
            return false;
        }
        if (step.code >= 0 && !writer.Store(static_cast<std::uint8_t>(step.code))) {
            return false;
        }
        i += step.consumed;
    }
    return true;
}

// Closes the line with its terminator and fills in its length byte. A string may stay open
// at the line end, as the computer's BASIC allows.
LoadStatus FinishLine(std::size_t start, int& mode, ProgramImage& image, ProgramWriter& writer) {
    if (!writer.Store(kLineTerminator)) {
        return LoadStatus::Failed;
    }
    image.bytes[start] = static_cast<std::uint8_t>(image.length - start);
    mode = 0;
    return LoadStatus::Loaded;
}

// Fails when the reading was cut short: a stopped run ends without a message of its own.
Done CutFailure(ReadEnd cut) {
    if (cut == ReadEnd::TooLarge) {
        return Failure{"BAS file larger than 32 MB\n"};
    }
    return cut == ReadEnd::Done ? Done() : Failure{};
}

std::string TooLong(long long line) {
    return "Program too long at line: " + std::to_string(line);
}

// The errors of one file, each as compilers write them, "FILE:LINE: message", so that an
// editor can go to the line. The first ones are listed, the rest counted.
class ErrorList {
public:
    static constexpr long long kListed = 20;

    explicit ErrorList(const std::string& path) : file_(VisibleText(path)) {}

    void Add(long long line, const std::string& message) {
        if (++count_ <= kListed) {
            listed_ += file_ + ":" + std::to_string(line) + ": " + message + "\n";
        }
    }

    bool Empty() const { return count_ == 0; }

    Failure Fault() const {
        std::string what = listed_;
        if (count_ > kListed) {
            const long long more = count_ - kListed;
            what += file_ + ": " + std::to_string(more) +
                    (more == 1 ? " more error" : " more errors") + " not listed\n";
        }
        return Failure{what};
    }

private:
    std::string file_;
    std::string listed_;
    long long count_ = 0;
};

// AUTOSTART sets the flag. Text behind it on its line is a program line (a line appended to
// a listing that ended without a line end) or a syntax error, never dropped.
LoadStatus Autostart(std::u16string_view rest, TokeniserState& state, ProgramImage& image,
                     const TokenOrder& order) {
    image.autostart = true;
    if (rest.empty()) {
        return LoadStatus::Loaded;
    }
    if (!IsDigit(rest[0])) {
        return Fail(state, "text after AUTOSTART that is no numbered line");
    }
    return TokeniseLine(rest, state, image, order);
}

}  // namespace

LoadStatus TokeniseLine(std::u16string_view line, TokeniserState& state, ProgramImage& image,
                        const TokenOrder& order) {
    state.lineNumber = -1;
    state.error = nullptr;
    line = WithoutLineEnd(line);
    std::size_t i = SkipToLetterOrDigit(line, 0);
    if (i == line.size()) {
        return LoadStatus::Loaded;
    }
    ProgramWriter writer(image, state);
    if (state.lineMode != kLineModeDirective && !IsDigit(line[i])) {
        EndProgramText(state, image);
    }
    if (state.lineMode == kLineModeDirective && IsDigit(line[i]) && !ResumeProgramText(state)) {
        return Fail(state, "numbered line after the end of the program lines");
    }
    if (state.lineMode == kLineModeDirective) {
        if (StartsWithIgnoringCase(line.substr(i), kAutostart)) {
            return Autostart(line.substr(SkipBlanks(line, i + kAutostart.size())), state, image,
                             order);
        }
        return Directive(line.substr(i), state, writer);
    }

    const std::size_t start = image.length;
    const std::optional<unsigned> number = ReadLineNumber(line, i);
    if (!number) {
        return Fail(state, "line number above 65535");
    }
    i = SkipBlanks(line, i);
    writer.StartLine();
    if (!StoreLineStart(*number, writer) || !StoreLineBody(line, i, state, order, writer)) {
        return LoadStatus::Failed;
    }
    const LoadStatus status = FinishLine(start, state.lineMode, image, writer);
    if (status == LoadStatus::Loaded) {
        state.lineNumber = static_cast<int>(*number);
    }
    return status;
}

bool FinishProgram(TokeniserState& state, ProgramImage& image) {
    if (state.lineMode != kLineModeDirective) {
        EndProgramText(state, image);
    }
    ProgramWriter writer(image, state);
    return StorePendingMarker(state, writer);
}

Warned ReadBasFile(ProgramImage& image, const std::string& path, BasEncoding encoding,
                   const TokenOrder& order) {
    const Failure cantOpen{"Can't open BAS file\n"};
    Warned read;
    Result<InputFile> opened = InputFileOpen(path);
    if (!opened) {
        read.done = cantOpen;
        return read;
    }
    const InputFile file = std::move(*opened);
    unsigned char head[3] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file.get());
    long bom = 0;
    BasEncoding chosen = encoding;
    if (encoding != BasEncoding::Ansi) {
        if (got >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
            chosen = BasEncoding::Utf8;
            bom = 3;
        } else if (got >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
            chosen = BasEncoding::Utf16;
            bom = 2;
        } else if (encoding == BasEncoding::Default) {
            std::rewind(file.get());
            ReadEnd cut = ReadEnd::Done;
            chosen = RestIsMultiByteUtf8(file.get(), cut) ? BasEncoding::Utf8 : BasEncoding::Ansi;
            read.done = CutFailure(cut);
            if (!read) {
                return read;
            }
        }
    }
    if (std::ferror(file.get()) != 0 || std::fseek(file.get(), bom, SEEK_SET) != 0) {
        read.done = cantOpen;
        return read;
    }

    image.length = 0;
    image.loaded = 0;
    image.autostart = false;
    image.crcError = false;
    image.fileType = 1;
    image.name.fill(0);

    TextPieces pieces(file.get(), chosen);
    TokeniserState state;
    ErrorList errors(path);
    long long counter = 0;
    int previousNumber = -1;
    std::u16string piece;
    while (pieces.Next(piece)) {
        ++counter;
        const TokeniserState before = state;
        const std::size_t lengthBefore = image.length;
        const bool autostartBefore = image.autostart;
        if (TokeniseLine(piece, state, image, order) == LoadStatus::Failed) {
            if (state.programFull) {
                // Every later line would find no room either.
                errors.Add(pieces.Line(), TooLong(counter));
                break;
            }
            errors.Add(pieces.Line(), "Syntax error at line: " + std::to_string(counter) + ": " +
                                          (state.error != nullptr ? state.error : "not readable"));
            // The line that failed counts for nothing, so that the lines after it are read as
            // they would be without it and give no errors of its making.
            state = before;
            image.length = lengthBefore;
            image.autostart = autostartBefore;
            continue;
        }
        if (state.lineNumber >= 0) {
            // Stored as written: programs can rely on the order they were saved in.
            if (state.lineNumber <= previousNumber) {
                read.warnings.push_back(
                    "Warning: line number " + std::to_string(state.lineNumber) +
                    (state.lineNumber == previousNumber ? " repeated" : " out of order") +
                    " at line: " + std::to_string(counter) + "\n");
            }
            previousNumber = state.lineNumber;
        }
    }
    read.done = CutFailure(pieces.Cut());
    if (!read) {
        return read;
    }
    if (pieces.ReadFailed()) {
        read.done = cantOpen;
        return read;
    }
    if (errors.Empty() && !FinishProgram(state, image)) {
        errors.Add(pieces.Line(), TooLong(counter));
    }
    if (!errors.Empty()) {
        read.done = errors.Fault();
    }
    return read;
}

}  // namespace kasseta
