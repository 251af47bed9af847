// The -w file: the filtered input signal of every recording of the run, written as 16-bit
// samples into one WAV file.
#pragma once

#include "app/run_state.h"
#include "app/settings.h"
#include "audio/wav_writer.h"
#include "core/console.h"

namespace kasseta {

// Opened with the first input; the later inputs of a list run go on writing into it. -f appends
// to an existing file, -o replaces it whole at the end; without either an existing file was
// refused before anything was read. True when there is no -w file or it is open.
bool OpenFilteredSignalOutput(WavWriter& writer, const Settings& settings, RunState& run,
                              const Console& console);

// At the end of the run: a file appended to is always completed; a new one or a replacement as
// the run's other named files are (see RunState::KeepsNamedFile). Fails the run when it
// could not be written whole.
void CloseFilteredSignalOutput(WavWriter& writer, RunState& run);

}  // namespace kasseta
