// The web page's entry point: one run of the program for the page's worker, with the arguments
// as a command line gives them and the files in the module's memory. The console's text goes to
// the page as it is written, as a terminal would get it: status and progress lines end with a
// carriage return, and the page shows them as progress.
#include <emscripten.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/driver.h"
#include "core/console.h"
#include "platform/stop_signals.h"

// Hands the bytes to the page's Module.onConsoleText(stream, bytes): 1 standard output, 2
// standard error.
EM_JS(void, kasseta_console_text, (int stream, const char* text, int length), {
    if (Module.onConsoleText) {
        Module.onConsoleText(stream, HEAPU8.slice(text, text + length));
    }
});

namespace {

void WriteToPage(std::FILE* stream, std::string_view text) {
    kasseta_console_text(stream == stderr ? 2 : 1, text.data(), static_cast<int>(text.size()));
}

}  // namespace

// 1 when the build reads every WAV file (and FLAC, Ogg, ...) through libsndfile, 0 when it reads
// only the WAV files its WAV reader takes: the page then decodes the others itself.
extern "C" EMSCRIPTEN_KEEPALIVE int kasseta_reads_any_wav() {
    return KASSETA_HAVE_SNDFILE;
}

// `arguments` holds `length` bytes: the arguments in UTF-8, each ended by a zero byte. Returns
// the exit code.
extern "C" EMSCRIPTEN_KEEPALIVE int kasseta_run(const char* arguments, int length) {
    std::vector<std::string> args;
    std::string current;
    for (int i = 0; i < length; ++i) {
        if (arguments[i] == '\0') {
            args.push_back(current);
            current.clear();
        } else {
            current += arguments[i];
        }
    }
    kasseta::SetConsoleWriter(WriteToPage);
    kasseta::ClearStopRequest();
    kasseta::Console console;
    console.errTerminal = true;
    console.outTerminal = true;
    return kasseta::RunKasseta(args, console);
}
