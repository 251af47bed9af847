// The names of a run's outputs before they are made unique: the name the user gave, an output
// pattern (out/*.cas) with its folder, the input's own name with another extension, or the
// program's tape name.
#pragma once

#include <string>

#include "app/file_kind.h"
#include "core/program_image.h"

namespace kasseta {

// The folder of an output pattern, with its separator: "out/" of "out/*.cas", "" of "*.cas".
std::string PatternFolder(const std::string& pattern);

// The input name without the extension of its last component: "dir.v2/game" of
// "dir.v2/game.cas".
std::string StemOf(const std::string& input);

// The input's file name without its folder and extension: "game" of "in/game.cas".
std::string BaseStemOf(const std::string& input);

// The output named after the input with the kind's extension: beside the input, or in
// `folder` when the output is a folder.
std::string InputNamedOutput(const std::string& input, const FileKind& kind, bool intoFolder,
                             const std::string& folder);

// The file of a program written one file a program: the name the user gave (a path, kept as
// typed, with "!" behind it after a checksum error and the kind's extension when it has none),
// or, without one, the program's tape name made into a file name in the pattern's folder; a
// program without a tape name is named `stem` there when one is given.
std::string ProgramFileName(const ProgramImage& image, const FileKind& kind,
                            const std::string& userName, const std::string& patternFolder,
                            const std::string& stem = {});

}  // namespace kasseta
