// The readers of the input table for the inputs that hold one program (CAS, BAS, HEX, BIN,
// the serial line; a ROM is refused): each announces its input, reads the program into the
// image in hand and says its failure. The counterpart of the program writers.
#pragma once

#include "app/run_state.h"
#include "app/settings.h"
#include "basic/basic_tokens.h"
#include "core/console.h"
#include "core/failure.h"
#include "core/program_image.h"

namespace kasseta {

class ProgramReaders {
public:
    ProgramReaders(const Console& console, const Settings& settings, ProgramImage& image,
                   const RunState& run, const TokenOrder& tokenOrder)
        : console_(console),
          settings_(settings),
          image_(image),
          run_(run),
          tokenOrder_(tokenOrder) {}

    bool LoadCas();
    bool LoadBas();
    bool LoadHex();
    bool LoadBin();
    bool ReceiveFromSerialLine();
    bool RefuseRom();

    // How the last reading ended: its input's one program.
    LoadStatus Status() const { return status_; }

private:
    bool Loaded(LoadStatus status);
    bool Loaded(const Done& read);
    bool Loaded(const Warned& read);

    const Console& console_;
    const Settings& settings_;
    ProgramImage& image_;
    const RunState& run_;
    const TokenOrder& tokenOrder_;
    LoadStatus status_ = LoadStatus::Loaded;
};

}  // namespace kasseta
