// Stop flag set by SIGINT and SIGTERM (POSIX signals).
#include <signal.h>

#include <atomic>
#include <csignal>

#include "platform/stop_signals.h"

namespace kasseta {

namespace {

// Set by the handler and read by every thread: lock-free, so safe in a signal handler too.
std::atomic<bool> stopFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnStopSignal(int) {
    stopFlag = true;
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
    return stopFlag.load();
}

void ClearStopRequest() {
    stopFlag = false;
}

void LeaveStopSignalsToMainThread() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

}  // namespace kasseta
