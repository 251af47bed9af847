// Listing and tokenising BASIC: every corpus program to BAS text, and the texts read back.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "basic/bas_reader.h"
#include "basic/bas_writer.h"
#include "image/cas_file.h"

namespace kasseta {
namespace {

// Both benchmarks load the sorted corpus before their timed loops, so reading the CAS files is not
// measured. One times the listing of each image as UTF-8 text in memory; the other first writes
// those texts to a temporary folder, keeps the paths that read back successfully, and times
// reading them again. Throughput counts bytes of program image, not of text.
std::vector<ProgramImage> CorpusPrograms() {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(KASSETA_CORPUS_DIR)) {
        if (entry.path().extension() == ".cas") {
            paths.push_back(entry.path());
        }
    }
    // Directory iteration has no specified order; sorting gives index i the same program on every
    // run over the same corpus.
    std::sort(paths.begin(), paths.end());
    std::vector<ProgramImage> programs(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        ReadCasFile(programs[i], paths[i].string());
    }
    return programs;
}

void BM_ListCorpus(benchmark::State& state) {
    const std::vector<ProgramImage> programs = CorpusPrograms();
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const ProgramImage& program : programs) {
            const std::string text = ListBasProgram(program, BasEncoding::Utf8);
            benchmark::DoNotOptimize(text.data());
            // Summed over all iterations, since SetBytesProcessed takes the run's total: 3 passes
            // over 10,000 bytes give 30,000.
            bytes += program.length;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ListCorpus)->Unit(benchmark::kMillisecond);

// Reads the BAS files of the programs that come back whole, as the program does: from disk,
// with the encoding detected.
void BM_ReadCorpusText(benchmark::State& state) {
    const std::vector<ProgramImage> programs = CorpusPrograms();
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "kasseta-basic-bench";
    std::filesystem::create_directories(folder);
    // Built once, outside the timed loop, and shared by every read.
    const TokenOrder order = BuildTokenOrder();
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        // Named by index, such as 0.bas and 1.bas, so no two programs share a file.
        const std::string path = (folder / (std::to_string(i) + ".bas")).string();
        WriteBasFile(programs[i], path, BasEncoding::Utf8);
        ProgramImage check;
        if (ReadBasFile(check, path, BasEncoding::Default, order)) {
            paths.push_back(path);
        }
    }
    std::size_t bytes = 0;
    ProgramImage image;
    for (auto _ : state) {
        for (const std::string& path : paths) {
            ReadBasFile(image, path, BasEncoding::Default, order);
            bytes += image.length;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ReadCorpusText)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kasseta

BENCHMARK_MAIN();
