// The tape map: every recording of a run drawn as a strip along its time, with each program's
// leaders, blocks and data sectors by their state, as an SVG document.
#pragma once

#include <string>
#include <vector>

#include "app/tape_report.h"

namespace kasseta {

// The state a data sector is drawn in, as the report tells it: "good", "repaired", "failed"
// (a checksum error) or "missing" (never read). `sector` counts from 1.
const char* SectorMapState(const TapeReportRow& row, std::size_t sector);

// The whole SVG document, one strip a recording in the run's order.
std::string TapeMapSvg(const std::vector<RecordingReport>& recordings);

}  // namespace kasseta
