// The files of one run: what it reads, which it never writes, and what it creates, named so that
// nothing is ever replaced that must not be.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/file_system.h"
#include "platform/output_file.h"

namespace kasseta {

class RunOutputs {
public:
    void SetOverwrite(bool overwrite) { overwrite_ = overwrite; }

    // A file the run reads (when it exists): never written, never replaced.
    void AddInput(const std::string& path);
    bool IsInput(const std::string& path) const;
    // A file this run created, under any of its names.
    bool IsOwnOutput(const std::string& path) const;

    // Creates the output file for `path`, which becomes the name taken. Without -o the first of
    // game.cas, game(1).cas, game(2).cas ... that no entry holds yet is created; the next free
    // number of each name is remembered, so the ten-thousandth file costs what the first did.
    // With -o the named file is replaced whole when `file` is closed, unless this run wrote it
    // or reads it: that name is numbered too. A numbered name longer than the folder allows has
    // its stem cut, number and extension kept. Fails with the system's error number when no file
    // can be made, with EINTR when Ctrl-C or SIGTERM stopped the search for a free number.
    Done Create(OutputFile& file, std::string& path);

    // A file created by other means (a container, a list) that belongs to the run.
    void AddOwnOutput(const OutputFile& file);
    // A name the run writes besides its programs (the -s list, the tape report, the -w file),
    // perhaps only at its end: no program or container is written under it, so that neither
    // takes the other's place.
    void AddNamedOutput(const std::string& path);

private:
    // Whether the folder of `path` still holds what killed runs left: read once a run.
    Leftovers LeftoversOf(const std::string& path);

    bool overwrite_ = false;
    std::unordered_set<FileIdentity, FileIdentityHash> inputs_;
    std::unordered_set<FileIdentity, FileIdentityHash> outputs_;
    std::unordered_set<std::string> outputNames_;
    std::unordered_map<std::string, unsigned> nextNumber_;  // by name, of the next numbered one
    std::unordered_set<std::string> sweptFolders_;          // of leftover temporaries
};

}  // namespace kasseta
