// The outputs that collect every program of the run in one place: a WAV file, a KZT container or
// the sound device. A program goes behind the ones before it; at the end of the run a file is
// completed or discarded so that nothing is lost.
#pragma once

#include <string>

#include "app/run_state.h"
#include "app/settings.h"
#include "core/console.h"
#include "tape/kzt_file.h"
#include "tape/sample_sink.h"

namespace kasseta {

class ContainerOutput {
public:
    ContainerOutput(const Console& console, const Settings& settings, RunState& run)
        : console_(console), settings_(settings), run_(run) {}

    // The openers of the WAV, KZT and sound device records, called once with the output named
    // on the command line: -f appends to an existing file; otherwise the file is created, under
    // a numbered name when the name is taken, or with -o as a replacement of the old file that
    // takes its place at the end.
    bool OpenWavFile();
    bool OpenKzt();
    bool OpenSoundDevice();

    SampleSink& Sink() { return sink_; }
    KztOutput& Kzt() { return kzt_; }
    // The WAV file the signal goes into, while one is open; empty otherwise.
    std::string WavPath() const;

    // Notes whether a program went in whole; returns `added`.
    bool Added(bool added);
    bool Written() const { return written_; }

    // At the end of the run: interrupted and failed runs complete their WAV and KZT files too, so
    // that their headers and records stay valid; a file this run created that took no program
    // whole is removed at the end of a failed run, and a replacement takes the old file's place
    // only when it holds every program whole. Fails the run when one is not completed. Returns the
    // container closed whole, for -s; empty when there is none.
    std::string Close();

private:
    template <typename Append, typename Start>
    bool OpenFile(const char* kindName, Append append, Start start);
    bool Keeps(const OutputFile& file) const;
    void SayLeftAsItWas(const std::string& path);

    const Console& console_;
    const Settings& settings_;
    RunState& run_;
    SampleSink sink_;
    KztOutput kzt_;
    bool written_ = false;  // a program went into the WAV or KZT output
    bool failed_ = false;   // a program could not be added to it whole
};

}  // namespace kasseta
