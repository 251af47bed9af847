// Where a program's blocks and sectors lay in the recording: the places of a tape report's row,
// which the tape map draws.
#pragma once

#include <cstddef>

#include "app/tape_report.h"
#include "decode/tape_decoder.h"
#include "recovery/recovery.h"

namespace kasseta {

// The row's places: its blocks as the trace saw them, its `length` bytes' sectors where the
// readings saw them begin (a damaged one where the recovery found it), those no reading placed
// spread between them, and the data block widened to hold them all.
void PlaceSectors(TapeReportRow& row, const ProgramTrace& trace, const RecoveryResult& recovery,
                  std::size_t length);

// A damaged program whose sectors no reading of its structure placed (recovery off, or no pass
// that found the data block) gets its damaged sectors from what was seen.
void AddUnplacedDamage(TapeReportRow& row, const ProgramTrace& trace,
                       const RecoveryResult& recovery);

}  // namespace kasseta
