// Entry point of the kasseta program.
#include <string>
#include <vector>

#include "app/driver.h"
#include "platform/stop_signals.h"

int main(int argc, char** argv) {
    kasseta::InstallStopSignalHandlers();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return kasseta::RunKasseta(args);
}
