// Listing a stored BASIC program as BAS text in UTF-8, UTF-16LE or code page 1250.
#include "basic/bas_writer.h"

#include <cstdio>

#include "basic/basic_tokens.h"
#include "basic/line_mode.h"
#include "core/bytes.h"
#include "core/output_file.h"
#include "core/text.h"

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
        char text[8];
        std::snprintf(text, sizeof text, "\\x%02x", byte);
        Ascii(text);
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

void ListLineContent(std::span<const std::uint8_t> content, BasText& text) {
    int mode = 0;
    for (const std::uint8_t c : content) {
        if (mode == 0) {
            text.Code(c);
        } else if (mode == kLineModeData && c == kTokenColon) {
            // The reader leaves DATA at a plain colon, so the colon is spelled out.
            text.Code(c);
        } else if (c < 0x80) {
            text.Code(c);
        } else {
            text.Escape(c);
        }
        UpdateLineMode(mode, c);
    }
}

}  // namespace

std::string ListBasProgram(const ProgramImage& image, BasEncoding encoding) {
    BasText text(encoding);
    const std::span<const std::uint8_t> program = image.Program();
    const std::size_t length = program.size();
    std::size_t p = 0;
    while (p < length) {
        const std::size_t n = program[p];
        if (n == kEndOfProgram) {
            break;
        }
        if (n == 1 || n == 2) {
            text.Ascii("*** Broken BASIC program\n");
            break;
        }
        const std::size_t end = p + n;
        if (end > length) {
            // A line that reaches past the program is no BASIC line: the bytes from here on
            // are listed as the binary part, so nothing beyond the program is read.
            break;
        }
        char number[16];
        std::snprintf(number, sizeof number, "%4u ", ReadLe16(&program[p + 1]));
        text.Ascii(number);
        std::span<const std::uint8_t> content = program.subspan(p + 3, n - 3);
        if (!content.empty() && content.back() == kLineTerminator) {
            content = content.first(content.size() - 1);
        }
        ListLineContent(content, text);
        text.Ascii("\n");
        p = end;
    }
    const std::size_t binary = p + 1;
    if (binary < length) {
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
        text.Ascii("AUTOSTART");
    }
    return text.Finish();
}

bool WriteBasFile(const ProgramImage& image, const std::string& path, BasEncoding encoding,
                  const Console& console) {
    const std::string bytes = ListBasProgram(image, encoding);
    OutputFile file;
    if (!file.Create(path)) {
        PrintError(console, "Can't create BAS file\n");
        return false;
    }
    file.Write(bytes);
    if (!file.Close()) {
        PrintError(console, "Error: Output file can't be written: %s.\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace kasseta
