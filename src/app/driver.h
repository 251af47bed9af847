// The conversion driver: settles input and output, loops over inputs and programs.
#pragma once

#include <span>
#include <string>

#include "app/settings.h"
#include "basic/basic_tokens.h"
#include "core/console.h"
#include "core/program_image.h"

namespace kasseta {

// The records that live for one run.
struct RunContext {
    Console console;
    Settings settings;
    ProgramImage image;
    TokenOrder tokenOrder{};  // built at start-up, before the command line is read
};

// A whole run: banner, command line, conversion, clean-up. Returns the exit code.
int RunKasseta(std::span<const std::string> args, Console console = {});

}  // namespace kasseta
