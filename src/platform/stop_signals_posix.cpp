// Stop flag set by SIGINT and SIGTERM (POSIX signals).
#include <signal.h>

#include <csignal>

#include "platform/stop_signals.h"

namespace kasseta {

namespace {

volatile std::sig_atomic_t stopFlag = 0;

extern "C" void OnStopSignal(int) {
    stopFlag = 1;
}

}  // namespace

void InstallStopSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocking read returns so the loop can stop
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() {
    return stopFlag != 0;
}

void ClearStopRequest() {
    stopFlag = 0;
}

}  // namespace kasseta
