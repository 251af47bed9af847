// Entry point of the kasseta program.
#include <cstdio>
#include <string>
#include <vector>

#include "app/driver.h"
#include "platform/stop_signals.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
    kasseta::InstallStopSignalHandlers();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    kasseta::Console console;
    // Lines are redrawn in place only where someone watches them.
    console.errTerminal = kasseta::IsTerminal(stderr);
    console.outTerminal = kasseta::IsTerminal(stdout);
    return kasseta::RunKasseta(args, console);
}
