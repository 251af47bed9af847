// What the decoding benchmarks share: the tape signal of every corpus program in one 8-bit WAV
// file, as the generator writes it, a temporary file name, and the peak memory figure.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "image/cas_file.h"
#include "tape/sample_sink.h"
#include "tape/signal_generator.h"

namespace kasseta {

// A file in the temporary folder, unique to this benchmark program and process.
inline std::string BenchTempPath(const std::string& bench, const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("kasseta_" + bench + "_" + std::to_string(getpid()) + "_" + name))
        .string();
}

// Peak resident memory of the process so far, in KiB.
inline long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// The programs written one after the other into `path`; 0 when the file can't be made.
inline std::size_t WriteCorpusSignal(const std::string& path) {
    const TapeSignalOptions options;
    Console quiet;
    quiet.quiet = true;
    SampleSink sink;
    if (!SampleSinkOpen(sink, SinkKind::WavFile, path, options.BitsPerSample())) {
        return 0;
    }
    std::vector<std::filesystem::path> corpus;
    for (const auto& entry : std::filesystem::directory_iterator(KASSETA_CORPUS_DIR)) {
        corpus.push_back(entry.path());
    }
    std::sort(corpus.begin(), corpus.end());
    auto image = std::make_unique<ProgramImage>();
    std::size_t programs = 0;
    for (const auto& cas : corpus) {
        if (ReadCasFile(*image, cas.string()) == LoadStatus::Loaded &&
            GenerateTapeSignal(*image, options, quiet, sink)) {
            ++programs;
        }
    }
    return SampleSinkClose(sink) ? programs : 0;
}

}  // namespace kasseta
