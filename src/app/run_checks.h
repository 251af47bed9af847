// The checks a run makes before it reads or writes anything, and before each input: the names
// given, the files named by options, the combination of input and output. Each says why it
// refuses.
#pragma once

#include <string>

#include "app/run_state.h"
#include "app/settings.h"
#include "core/console.h"
#include "core/failure.h"

namespace kasseta {

// An input, and an output for a list run, must be named; no output may be named so that it
// would hold a WAV file under a wrong extension. A name without an extension that is no file
// or folder is refused as the output of several inputs, or of one that `inputGivesMany`
// programs (a recording, a KZT container): each program would become a numbered BIN file,
// where a folder or a pattern was meant.
bool SettleNames(const Settings& settings, RunState& run, bool inputGivesMany,
                 const Console& console);

// Every input of the run is noted; no output named on the command line may be one of them, and
// a file named by an option that exists already is replaced only with -o (the -w file is
// appended to with -f). Without -o or -f, an output that is one of the inputs under any name
// is refused as the same file, as cp does. False without a word when Ctrl-C or SIGTERM stopped the
// pass over a long list.
bool CheckOutputsBeforeReading(const Settings& settings, RunState& run, const Console& console);

// The output named on the command line existed and was kept: `taken` was made in its place.
// Said once a run, with how to convert several files when a program file was named for the
// programs of another (`kasseta *.cas` in a folder of two).
void SayKeptName(RunState& run, const std::string& asked, const std::string& taken,
                 const Console& console);

// "Error: The input file is also an output file: <name>." Always false.
bool RefuseInputAsOutput(const Console& console, const std::string& name);

// The input and output kinds in hand go together. `wavOutput` is the WAV file the tape signal
// goes into, when one is open.
bool CheckCombination(const Settings& settings, const RunState& run, const std::string& wavOutput,
                      const Console& console);

// A file name that is empty or only an extension (".wav", "out/.bin") would make a hidden file
// that nobody asked for: refused with a message.
bool IsNameless(const std::string& name, const Console& console);

// An extension that is no kind's makes a BIN file, as it always did; a typo should not pass
// unnoticed, though: "<name>: no known extension, <how> as a BIN file".
void SayBinByDefault(const std::string& name, const char* how, const Console& console);

// An input file that is not there, or cannot be read, is told by its name and the system's
// reason: "Error: NOPE.cas: No such file or directory." Devices pass.
bool InputIsReadable(const std::string& name, const FileKind& kind, const Console& console);

// The message of a step's failure, when it has one (a stop has none). True when it was done.
bool SayFailure(const Done& done, const Console& console);

// The warnings of a step, in their order, then the message of its failure. True when it was done.
bool SayWarned(const Warned& warned, const Console& console);

// How the reading of an input's one program ended: Loaded when it was done, else Failed, its
// warnings and failure said.
LoadStatus LoadedOrSaid(const Done& read, const Console& console);
LoadStatus LoadedOrSaid(const Warned& read, const Console& console);

// An input that is there but could not be read as its kind: "Error: <name>: not a valid <KIND>
// file." For text, recordings and devices the failure of the reader says what is wrong.
void SayInvalidInput(const RunState& run, const Console& console);

// After a run of several inputs some of which could not be read: how many, and which.
void SayFailedInputs(const RunState& run, const Console& console);

// The options given that act on nothing this run does, each with a warning: what each input is
// converted to, by the output of the command line or its kind's own default one, and what the
// run does besides. A run that stops during the pass over a long list warns of nothing.
void SayOptionsUnused(const Settings& settings, const RunState& run, const Console& console);

// How far a stopped run came (`stopped`, the first sentence of what it says; empty for a sound
// input, which ends so), and how many inputs of its list it did not come to: "Stopped at 1:11
// of 2:35 of tape.wav; the rest was not read. 3 inputs were not begun." on standard error.
void SayStopped(const std::string& stopped, std::size_t notBegun, const Console& console);

// The folder of an output pattern is made when it is missing.
bool MakePatternFolder(const std::string& folder, const Console& console);

}  // namespace kasseta
