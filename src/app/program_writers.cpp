// What the writers of the file kinds write through.
#include "app/program_writers.h"

#include "core/text.h"
#include "core/tvc_codes.h"
#include "image/cas_file.h"
#include "tape/tape_blocks.h"

namespace kasseta {

void ProgramWriters::CreateProgramFile(std::string& name) {
    // A failure is only kept here; HasProgramFile says it once a writer asks for the file.
    programFileCreated_ = run_.outputs.Create(programFile_, name);
}

bool ProgramWriters::HasProgramFile(const std::string& name) {
    // With no file open, a creation that succeeded must still count as a failure: passing it on as
    // done would make Written return true with nothing to write to.
    return programFile_.IsOpen() ||
           run_.outputErrors.Written(programFileCreated_ ? Failure{} : programFileCreated_, name);
}

bool ProgramWriters::SaveProgramFile(const std::string& name, std::span<const std::uint8_t> bytes) {
    if (!HasProgramFile(name)) {
        return false;
    }
    programFile_.Write(bytes);
    return run_.outputErrors.Written(programFile_.Close(), name);
}

bool ProgramWriters::Written(const Done& done, const std::string& name) {
    return run_.outputErrors.Written(done, name);
}

bool ProgramWriters::PrepareTapeProgram(ProgramImage& image) {
    // Checked before the name is touched, so a refused program keeps the tape name it was loaded
    // with.
    if (!FitsInTapeBlock(image)) {
        PrintError(
            console,
            "Error: The program is too long for a tape data block: %u bytes (at most %zu).\n",
            static_cast<unsigned>(image.length), kMaxTapeProgramLength);
        return false;
    }
    // The flag is tested last because TapeNameFromText also sets the name: tested first, it would
    // leave every program after the first warning under its loaded name.
    if (settings.forceName && TapeNameFromText(image, settings.forcedName) && !forcedNameCutSaid_) {
        forcedNameCutSaid_ = true;
        PrintError(console,
                   "Warning: The tape name is longer than 16 characters and is cut to: %s\n",
                   VisibleText(Utf16ToUtf8(TapeNameUnicode(image))).c_str());
    }
    return true;
}

}  // namespace kasseta
