// Stop flag set by the console's control events: Ctrl-C, Ctrl-Break and closing the window.
#include <windows.h>

#include <atomic>

#include "platform/stop_signals.h"

namespace kasseta {

namespace {

std::atomic<bool> stopFlag{false};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            // Handled: the run ends by itself and completes the files it was writing.
            stopFlag = true;
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void InstallStopSignalHandlers() {
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool StopRequested() {
    return stopFlag.load();
}

void ClearStopRequest() {
    stopFlag = false;
}

// The console's control events come on a thread of their own anyway.
void LeaveStopSignalsToMainThread() {}

}  // namespace kasseta
