// The KZT container: programs as their tape blocks, one record after another.
#pragma once

#include <cstdio>
#include <string>

#include "core/failure.h"
#include "core/path_checks.h"
#include "core/program_image.h"
#include "platform/output_file.h"

namespace kasseta {

inline constexpr char kKztMagic[4] = {'K', 'Z', 'T', '0'};

// An output container, opened for appending: every record lands at its end.
struct KztOutput {
    OutputFile output;
    std::FILE* file = nullptr;  // output's stream while open
    std::string path;
};

// Starts a container in `file`, new (just created, or a replacement of an older one).
void KztOutputStart(KztOutput& output, OutputFile&& file);

// Opens an existing container for appending (never through a symbolic link), or creates it
// when it is missing; with `ifExists` Replace a new container takes the old one's place when it
// is closed. Fails with the system's error number when it can't be.
Done KztOutputOpen(KztOutput& output, const std::string& path,
                   IfExists ifExists = IfExists::Append);

// Appends the image as one record: the magic, the header block and the data block, with
// every checksum written as 0. Fails with the system's error number when a write failed; the
// file is then cut back to its length before the record, so it holds only whole records.
// Programs too long for one data block are refused without a write (error number 0).
Done WriteKztProgram(const ProgramImage& image, KztOutput& output);

// Done when everything written reached the file. Harmless when nothing is open.
Done KztOutputClose(KztOutput& output);

// Closes without completing: a container this created is removed, one it replaces stays as it
// was; one appended to keeps the records added, each whole.
void KztOutputDiscard(KztOutput& output);

// Reads the next record into the image. Loaded for a whole, well-formed record; Failed at
// the end of the file and for a short or malformed record, which ends the container.
LoadStatus ReadKztProgram(ProgramImage& image, std::FILE* file);

}  // namespace kasseta
