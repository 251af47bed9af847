// Listing a stored BASIC program as BAS text in UTF-8, UTF-16LE or code page 1250.
#include "basic/bas_writer.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "basic/bas_reader.h"
#include "basic/basic_tokens.h"
#include "basic/line_mode.h"
#include "basic/tokeniser.h"
#include "core/bytes.h"
#include "core/text.h"
#include "platform/output_file.h"

namespace kasseta {

namespace {

// Collects the text in the form its encoding needs: wide for the UTF modes, bytes for 8-bit.
class BasText {
public:
    explicit BasText(BasEncoding encoding) : encoding_(encoding) {}

    void Code(std::uint8_t byte) {
        if (encoding_ == BasEncoding::Ansi) {
            narrow_ += BasicCodeTextAnsi(byte);
        } else {
            wide_ += BasicCodeText(byte);
        }
    }

    // ASCII text; every "\n" becomes CR LF.
    void Ascii(std::string_view text) {
        for (const char c : text) {
            if (c == '\n') {
                Put('\r');
            }
            Put(c);
        }
    }

    void Escape(std::uint8_t byte) {
        constexpr char kHex[] = "0123456789abcdef";
        const char text[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
        Ascii(std::string_view(text, sizeof text));
    }

    std::string Finish() const {
        switch (encoding_) {
            case BasEncoding::Ansi:
                return narrow_;
            case BasEncoding::Utf16: {
                std::string bytes = "\xFF\xFE";
                AppendUtf16Le(bytes, wide_);
                return bytes;
            }
            default:
                return "\xEF\xBB\xBF" + Utf16ToUtf8(wide_);
        }
    }

private:
    void Put(char c) {
        if (encoding_ == BasEncoding::Ansi) {
            narrow_ += c;
        } else {
            wide_ += static_cast<char16_t>(c);
        }
    }

    BasEncoding encoding_;
    std::string narrow_;
    std::u16string wide_;
};

// How each content byte of a line is written: set, as an escape; clear, as its listing text.
using Spelling = std::bitset<256>;

void AppendEscape(std::u16string& text, std::uint8_t byte) {
    constexpr char16_t kHex[] = u"0123456789abcdef";
    text += u"\\x";
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0F];
}

// The plain listing: keywords in program text, escapes for bytes from 0x80 up inside
// strings, DATA and comments, where the reader takes no keywords.
Spelling PlainSpelling(std::span<const std::uint8_t> content) {
    Spelling escaped;
    int mode = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        const std::uint8_t c = content[i];
        // The reader leaves DATA at a plain colon, so the colon is spelled out.
        const bool spelled = mode == 0 || (mode == kLineModeData && c == kTokenColon) || c < 0x80;
        escaped[i] = !spelled;
        UpdateLineMode(mode, c);
    }
    return escaped;
}

// The text of the line as the reader sees it, whatever the file's encoding: the 8-bit
// listing texts read back as the same characters as the wide ones.
std::u16string LineText(std::uint16_t number, std::span<const std::uint8_t> content,
                        const Spelling& escaped) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%4u ", number);
    std::u16string text(digits, digits + std::strlen(digits));
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (escaped[i]) {
            AppendEscape(text, content[i]);
        } else {
            text += BasicCodeText(content[i]);
        }
    }
    return text;
}

// Spells a line so that the tokeniser gives back every byte, changing as little of the plain
// listing as it can: each byte is written as its listing text where the tokeniser's steps
// over the text written so far give exactly the bytes, and as an escape where they would
// not (a letter that would change case, a keyword whose letters are no keyword, text that
// would join the next into a longer keyword, a space the reader skips after the number, a
// colon that would end DATA). An escape always reads back as its byte, changes no mode and
// joins no keyword, so the text before it stays as it was checked. With `longestText` 4, no
// byte takes more characters than its escape, which keeps the longest line within what the
// reader takes as one line.
class Speller {
public:
    Speller(std::span<const std::uint8_t> content, const TokenOrder& order, std::size_t longestText)
        : content_(content),
          order_(order),
          longestToken_(static_cast<std::size_t>(order[0].length)),
          longestText_(longestText) {}

    Spelling Spell() {
        Spelling escaped;
        int mode = 0;
        for (std::size_t k = 0; k < content_.size(); ++k) {
            const std::uint8_t c = content_[k];
            start_[k] = body_.size();
            modeBefore_[k] = mode;
            const bool keywordsRead = mode == 0 || (mode == kLineModeData && c == kTokenColon);
            if ((keywordsRead || c < 0x80) && BasicCodeText(c).size() <= longestText_) {
                body_ += BasicCodeText(c);
                if (const std::optional<int> after = ReadsBackUpTo(k)) {
                    mode = *after;
                    continue;
                }
                body_.resize(start_[k]);
            }
            escaped[k] = true;
            AppendEscape(body_, c);
        }
        return escaped;
    }

private:
    // The mode after byte k when the steps over the text give bytes 0 to k exactly, each from
    // its own piece of text. Only the pieces within a keyword's length of piece k can have
    // changed by its text.
    std::optional<int> ReadsBackUpTo(std::size_t k) {
        if (start_[k] == 0 && (body_[0] == u' ' || body_[0] == u'\t')) {
            return std::nullopt;  // skipped with the blanks after the line number
        }
        std::size_t j = k;
        while (j > 0 && start_[j - 1] + longestToken_ > start_[k]) {
            --j;
        }
        int mode = modeBefore_[j];
        std::size_t position = start_[j];
        for (std::size_t p = j; p <= k; ++p) {
            const std::size_t end = p < k ? start_[p + 1] : body_.size();
            const TokenStep step = TokeniseStep(body_, position, mode, order_);
            if (position + step.consumed != end || step.code != content_[p]) {
                return std::nullopt;
            }
            position = end;
        }
        return mode;
    }

    std::span<const std::uint8_t> content_;
    const TokenOrder& order_;
    std::size_t longestToken_;
    std::size_t longestText_;
    std::u16string body_;
    std::array<std::size_t, 256> start_{};
    std::array<int, 256> modeBefore_{};
};

// Proves a line's text by tokenising it as the reader does, into a program of its own.
class LineCheck {
public:
    LineCheck() : order_(BuildTokenOrder()), scratch_(std::make_unique<ProgramImage>()) {}

    const TokenOrder& Order() const { return order_; }

    bool ReadsBack(std::u16string_view text, std::span<const std::uint8_t> line) {
        if (text.size() > kMaxLinePiece) {
            return false;  // the reader would take it as two lines
        }
        scratch_->length = 0;
        TokeniserState state;
        return TokeniseLine(text, state, *scratch_, order_) == LoadStatus::Loaded &&
               std::equal(line.begin(), line.end(), scratch_->bytes.begin(),
                          scratch_->bytes.begin() + scratch_->length);
    }

private:
    TokenOrder order_;
    std::unique_ptr<ProgramImage> scratch_;
};

// A stored line that a text line can stand for: a length that fits the program and leaves
// room for the terminator, and the terminator 0xFF last.
bool IsTextLine(std::span<const std::uint8_t> program, std::size_t p) {
    const std::size_t n = program[p];
    return n >= 4 && p + n <= program.size() && program[p + n - 1] == kLineTerminator;
}

// The spelling of the line at `line` whose text reads back as the same bytes: the plain
// listing when it does, else the least escaped one, else one short enough for the reader's
// line, else escapes only. Nothing when no text does.
std::optional<Spelling> SpellLine(std::span<const std::uint8_t> line, LineCheck& check) {
    const std::uint16_t number = ReadLe16(&line[1]);
    const std::span<const std::uint8_t> content = line.subspan(3, line.size() - 4);
    constexpr std::size_t kAnyLength = 255;
    constexpr std::size_t kEscapeLength = 4;
    for (int attempt = 0; attempt < 4; ++attempt) {
        Spelling spelling;
        switch (attempt) {
            case 0:
                spelling = PlainSpelling(content);
                break;
            case 1:
                spelling = Speller(content, check.Order(), kAnyLength).Spell();
                break;
            case 2:
                spelling = Speller(content, check.Order(), kEscapeLength).Spell();
                break;
            default:
                spelling.set();
                break;
        }
        if (check.ReadsBack(LineText(number, content, spelling), line)) {
            return spelling;
        }
    }
    return std::nullopt;
}

void ListLineContent(std::span<const std::uint8_t> content, const Spelling& escaped,
                     BasText& text) {
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (escaped[i]) {
            text.Escape(content[i]);
        } else {
            text.Code(content[i]);
        }
    }
}

}  // namespace

std::string ListBasProgram(const ProgramImage& image, BasEncoding encoding) {
    BasText text(encoding);
    LineCheck check;
    const std::span<const std::uint8_t> program = image.Program();
    const std::size_t length = program.size();
    std::size_t p = 0;
    // Where the binary part starts: behind the end-of-program marker, or where the bytes stop
    // being lines that read back from text (then there is no marker).
    std::optional<std::size_t> marker;
    while (p < length) {
        if (program[p] == kEndOfProgram) {
            marker = p;
            break;
        }
        if (!IsTextLine(program, p)) {
            break;
        }
        const std::span<const std::uint8_t> line = program.subspan(p, program[p]);
        const std::optional<Spelling> spelling = SpellLine(line, check);
        if (!spelling) {
            break;
        }
        char number[16];
        std::snprintf(number, sizeof number, "%4u ", ReadLe16(&line[1]));
        text.Ascii(number);
        ListLineContent(line.subspan(3, line.size() - 4), *spelling, text);
        text.Ascii("\n");
        p += line.size();
    }
    const std::size_t binary = marker ? *marker + 1 : p;
    // Behind a marker the reader puts the binary part by itself; an offset where the marker
    // would stand tells it that the program has none; so does an empty program's "BYTESOFFSET 0".
    if (binary < length || !marker) {
        char offset[32];
        std::snprintf(offset, sizeof offset, "BYTESOFFSET %zu\n", binary);
        text.Ascii(offset);
        constexpr std::size_t kBytesPerLine = 17;
        for (std::size_t i = binary; i < length; i += kBytesPerLine) {
            text.Ascii("BYTES ");
            for (std::size_t k = i; k < length && k < i + kBytesPerLine; ++k) {
                text.Escape(program[k]);
            }
            text.Ascii("\n");
        }
    }
    if (image.autostart) {
        text.Ascii("AUTOSTART\n");
    }
    return text.Finish();
}

Done WriteBasFile(const ProgramImage& image, const std::string& path, BasEncoding encoding) {
    const std::string bytes = ListBasProgram(image, encoding);
    OutputFile file;
    if (const Done created = file.Create(path, Creation::Replace); !created) {
        return Failure{"Can't create BAS file\n", created.Fault().error};
    }
    file.Write(bytes);
    if (const Done closed = file.Close(); !closed) {
        return Failure{"Error: Output file can't be written: " + VisibleText(path) + ".\n",
                       closed.Fault().error};
    }
    return {};
}

}  // namespace kasseta
