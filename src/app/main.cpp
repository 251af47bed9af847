// Entry point of the kasseta program.
#include <cstdio>
#include <string>
#include <vector>

#include "app/driver.h"
#include "core/text.h"
#include "platform/stop_signals.h"
#include "platform/terminal.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifdef _WIN32
// Windows hands the arguments over as UTF-16; the program takes them as UTF-8.
int wmain(int argc, wchar_t** argv) {
    kasseta::InstallStopSignalHandlers();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(kasseta::Utf16ToUtf8(reinterpret_cast<const char16_t*>(argv[i])));
    }
#else
int main(int argc, char** argv) {
    kasseta::InstallStopSignalHandlers();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
#endif
#ifdef __GLIBC__
    // Buffers of a megabyte or more (the minutes of samples a recovery pass holds) go back to
    // the system when freed. By default glibc raises this threshold after freeing the first of
    // them and keeps the later ones in its heap, where freed space may go on counting as used.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    kasseta::PrepareConsole();
    kasseta::Console console;
    // Lines are redrawn in place only where someone watches them.
    console.errTerminal = kasseta::IsTerminal(stderr);
    console.outTerminal = kasseta::IsTerminal(stdout);
    return kasseta::RunKasseta(args, console);
}
