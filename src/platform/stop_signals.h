// Ctrl-C and SIGTERM: a flag that the driver and the device loops look at.
#pragma once

namespace kasseta {

// SIGINT and SIGTERM set the stop flag instead of ending the process, so that open WAV
// files and containers are completed before the run ends with exit code 1.
void InstallStopSignalHandlers();
bool StopRequested();
void ClearStopRequest();

// Called by a thread that works beside the main one: Ctrl-C and SIGTERM go to the main thread,
// where they end a wait as they would without that thread.
void LeaveStopSignalsToMainThread();

}  // namespace kasseta
