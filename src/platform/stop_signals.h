// Ctrl-C and SIGTERM: a flag that the driver and the device loops look at.
#pragma once

namespace kasseta {

// SIGINT and SIGTERM set the stop flag instead of ending the process, so that open WAV
// files and containers are completed before the run ends with exit code 1.
void InstallStopSignalHandlers();
bool StopRequested();
void ClearStopRequest();

}  // namespace kasseta
