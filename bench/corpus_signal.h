// What the decoding benchmarks share: the tape signal of every corpus program in one 8-bit WAV
// file, as the generator writes it.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image/cas_file.h"
#include "tape/sample_sink.h"
#include "tape/signal_generator.h"

namespace kasseta {

// The programs written one after the other into `path`; 0 when the file can't be made.
inline std::size_t WriteCorpusSignal(const std::string& path) {
    const TapeSignalOptions options;
    Console quiet;
    quiet.quiet = true;
    SampleSink sink;
    if (!SampleSinkOpen(sink, SinkKind::WavFile, path, options.BitsPerSample(), quiet)) {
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
