// The terminal in the web build: there is none. The page shows the console's text itself, so
// no stream is a terminal (no colour sequences), and no key reaches the program: only the stop
// flag ends a device loop.
#include "platform/stop_signals.h"
#include "platform/terminal.h"

namespace kasseta {

struct EscapeKey::Saved {};

EscapeKey::EscapeKey() = default;

EscapeKey::~EscapeKey() = default;

void EscapeKey::Watch() {}

void EscapeKey::Release() {}

bool EscapeKey::Pressed() {
    return StopRequested();
}

bool IsTerminal(std::FILE*) {
    return false;
}

void PrepareConsole() {}

}  // namespace kasseta
