// The kasseta program writing WAV files and KZT containers, and reading containers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/bytes.h"
#include "support/child_process.h"
#include "support/cli_text.h"
#include "support/test_support.h"
#include "tape/kzt_file.h"
#include "tape/sample_sink.h"
#include "tape/signal_generator.h"

namespace kasseta::test {
namespace {

Bytes Pattern(std::size_t size, unsigned seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * seed + (i >> 5));
    }
    return bytes;
}

// The samples the generator makes for one program, rendered in this process.
Bytes SignalOf(const std::string& name, const Bytes& program, bool autostart = false) {
    TempDir dir;
    SampleSink sink;
    const TapeSignalOptions options;
    Console console;
    EXPECT_TRUE(SampleSinkOpen(sink, SinkKind::WavFile, dir / "s.wav", options.BitsPerSample()));
    EXPECT_TRUE(
        GenerateTapeSignal(*test::NewImage(name, program, autostart), options, console, sink));
    EXPECT_TRUE(SampleSinkClose(sink));
    const Bytes file = test::ReadBytes(dir / "s.wav");
    return Bytes(file.begin() + 44, file.end());
}

// Checks the header of an 8-bit WAV file and returns its samples.
Bytes WavSamples(const std::string& path) {
    const Bytes file = test::ReadBytes(path);
    EXPECT_GE(file.size(), 44U);
    if (file.size() < 44) {
        return {};
    }
    EXPECT_EQ(Le32At(file, 4), file.size() - 8);
    EXPECT_EQ(Le32At(file, 40), file.size() - 44);
    EXPECT_EQ(file[34], 8);
    return Bytes(file.begin() + 44, file.end());
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

class TapeCli : public testing::Test {
protected:
    void SetUp() override {
        game_ = Pattern(700, 7);
        other_ = Pattern(300, 11);
        test::WriteBytes(dir_ / "game.cas", test::MakeCasBytes(game_, true));
        test::WriteBytes(dir_ / "other.cas", test::MakeCasBytes(other_));
    }
    test::RunResult Run(const std::vector<std::string>& args) {
        return RunKassetaProgram(dir_.path(), args);
    }

    TempDir dir_;
    Bytes game_;
    Bytes other_;
};

TEST_F(TapeCli, CasFileAloneMakesAWavFileBesideIt) {
    auto result = Run({"game.cas"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out,
              "Creating WAV file:game.wav\nLoading CAS file:game.cas\nSaving WAV file: game.wav\n");
    EXPECT_EQ(result.err, kBannerLine);
    const Bytes signal = SignalOf("game", game_, true);
    EXPECT_EQ(WavSamples(dir_ / "game.wav"), signal);

    // An existing file is never overwritten without -o or -f.
    result = Run({"game.cas"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out,
              "Creating WAV file:game(1).wav\nLoading CAS file:game.cas\n"
              "Saving WAV file: game(1).wav\n");
    EXPECT_EQ(WavSamples(dir_ / "game(1).wav"), signal);
}

// -f appends to an existing WAV file, -o replaces it, so that a regenerated file plays only
// the new program.
TEST_F(TapeCli, ExistingWavFileAppendedOrReplaced) {
    ASSERT_EQ(Run({"game.cas", "out.wav"}).exitCode, 0);
    const Bytes first = SignalOf("game", game_, true);
    const Bytes second = SignalOf("other", other_);
    auto result = Run({"other.cas", "out.wav", "-f"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out,
              "Appending to WAV file:out.wav\nLoading CAS file:other.cas\n"
              "Saving WAV file: out.wav\n");
    EXPECT_EQ(WavSamples(dir_ / "out.wav"), Concat({first, Bytes(44100, 0x80), second}));

    result = Run({"-o", "other.cas", "out.wav"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out,
              "Creating WAV file:out.wav\nLoading CAS file:other.cas\n"
              "Saving WAV file: out.wav\n");
    EXPECT_EQ(WavSamples(dir_ / "out.wav"), second);
    EXPECT_EQ(test::FolderEntries(dir_.path()),
              (std::vector<std::string>{"game.cas", "other.cas", "out.wav"}));
}

TEST_F(TapeCli, SingleBitWavFile) {
    const auto result = Run({"game.cas", "bits.wav", "-1"});
    EXPECT_EQ(result.exitCode, 0);
    const Bytes file = test::ReadBytes(dir_ / "bits.wav");
    const Bytes signal = SignalOf("game", game_, true);
    ASSERT_EQ(file.size(), 44 + (signal.size() + 7) / 8);
    EXPECT_EQ(file[34], 1);
    EXPECT_EQ(Le32At(file, 40), file.size() - 44);
    for (std::size_t i = 0; i < signal.size(); ++i) {
        const bool bit = (file[44 + i / 8] >> (7 - i % 8)) & 1;
        ASSERT_EQ(bit, signal[i] > 128) << i;
    }
}

// A list of inputs goes into one WAV file as one continuous signal, and into one container
// whose programs come back in order.
TEST_F(TapeCli, SeveralProgramsIntoOneOutput) {
    test::WriteText(dir_ / "list.txt", "# inputs\ngame.cas\nother.cas\n");
    auto result = Run({"-l", "list.txt", "all.wav"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out,
              "Creating WAV file:all.wav\nLoading CAS file:game.cas\nLoading CAS file:other.cas\n"
              "Total: 2 inputs, 2 programs, 2 good, 0 repaired, 0 with errors\n");
    EXPECT_EQ(WavSamples(dir_ / "all.wav"),
              Concat({SignalOf("game", game_, true), SignalOf("other", other_)}));

    result = Run({"-l", "list.txt", "all.kzt"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out,
              "Creating KZT file:all.kzt\nLoading CAS file:game.cas\nLoading CAS file:other.cas\n"
              "Total: 2 inputs, 2 programs, 2 good, 0 repaired, 0 with errors\n");
    EXPECT_EQ(result.err, kBannerLine);

    // The container holds the programs under their tape names; they come back as CAS files.
    std::filesystem::create_directory(dir_.path() / "back");
    std::filesystem::copy_file(dir_ / "all.kzt", dir_ / "back/all.kzt");
    result = RunKassetaProgram(dir_.path() / "back", {"all.kzt"});
    EXPECT_EQ(result.exitCode, 0);  // read to its end, record by record
    EXPECT_EQ(result.out, "Loading KZT file:all.kzt\n");
    EXPECT_EQ(result.err, kBannerLine + StatusLine("Saving CAS file: game.cas") +
                              StatusLine("Saving CAS file: other.cas"));
    EXPECT_EQ(test::ReadBytes(dir_ / "back/game.cas"), test::MakeCasBytes(game_, true));
    EXPECT_EQ(test::ReadBytes(dir_ / "back/other.cas"), test::MakeCasBytes(other_));
}

TEST_F(TapeCli, ContainerToOneWavFile) {
    test::WriteText(dir_ / "list.txt", "game.cas\nother.cas\n");
    ASSERT_EQ(Run({"-l", "list.txt", "all.kzt"}).exitCode, 0);
    const auto result = Run({"all.kzt", "tape.wav"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out,
              "Creating WAV file:tape.wav\nLoading KZT file:all.kzt\n"
              "Saving WAV file: tape.wav\nSaving WAV file: tape.wav\n");
    EXPECT_EQ(WavSamples(dir_ / "tape.wav"),
              Concat({SignalOf("game", game_, true), SignalOf("other", other_)}));
}

TEST_F(TapeCli, KztOutputWithForcedNameAndAppending) {
    auto result = Run({"game.cas", "one.kzt", "-n", "dir/HELLO.cas"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "Creating KZT file:one.kzt\nLoading CAS file:game.cas\n");
    EXPECT_EQ(result.err, kBannerLine + StatusLine("Saving: one.kzt"));
    result = Run({"other.cas", "one.kzt", "-f"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "Appending to KZT file:one.kzt\nLoading CAS file:other.cas\n");

    std::FILE* file = std::fopen((dir_ / "one.kzt").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    auto image = std::make_unique<ProgramImage>();
    ASSERT_EQ(ReadKztProgram(*image, file), LoadStatus::Loaded);
    EXPECT_STREQ(reinterpret_cast<const char*>(image->name.data()), "dir/HELLO.cas");
    EXPECT_TRUE(image->autostart);
    ASSERT_EQ(ReadKztProgram(*image, file), LoadStatus::Loaded);
    EXPECT_STREQ(reinterpret_cast<const char*>(image->name.data()), "other");
    EXPECT_EQ(image->length, other_.size());
    EXPECT_EQ(ReadKztProgram(*image, file), LoadStatus::Failed);
    std::fclose(file);

    // Without -f or -o a new container is made.
    result = Run({"other.cas", "one.kzt"});
    EXPECT_EQ(result.out, "Creating KZT file:one(1).kzt\nLoading CAS file:other.cas\n");

    // -o replaces the container: it holds the new program only.
    result = Run({"-o", "other.cas", "one.kzt"});
    EXPECT_EQ(result.out, "Creating KZT file:one.kzt\nLoading CAS file:other.cas\n");
    EXPECT_EQ(test::ReadBytes(dir_ / "one.kzt"), test::ReadBytes(dir_ / "one(1).kzt"));
}

// The tape names of the programs in a container, read back record by record.
std::vector<std::string> KztNames(const std::string& path) {
    std::vector<std::string> names;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    if (file == nullptr) {
        return names;
    }
    auto image = std::make_unique<ProgramImage>();
    while (ReadKztProgram(*image, file) == LoadStatus::Loaded) {
        names.push_back(test::NameOf(*image));
    }
    std::fclose(file);
    return names;
}

// -n takes the name as typed: full stops and separators stay, and a name longer than 16
// characters is cut, with one warning for the run.
TEST_F(TapeCli, ForcedNamesAreTakenAsTyped) {
    for (const std::string name : {"V1.2", "a/b", "..", "-MY GAME"}) {
        const auto result = Run({"-o", "-n", name, "game.cas", "named.kzt"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(KztNames(dir_ / "named.kzt"), std::vector<std::string>{name});
    }

    // Through a recording and back: the program comes back under that name.
    ASSERT_EQ(Run({"-n", "V1.2", "game.cas", "tape.wav"}).exitCode, 0);
    ASSERT_EQ(Run({"tape.wav", "back/*.cas"}).exitCode, 0);
    EXPECT_EQ(test::FolderEntries(dir_ / "back"), std::vector<std::string>{"V1.2.cas"});
    EXPECT_EQ(test::ReadBytes(dir_ / "back/V1.2.cas"), test::MakeCasBytes(game_, true));

    test::WriteText(dir_ / "list.txt", "game.cas\nother.cas\n");
    const auto cut = Run({"-n", "A Long Name 20 Chars", "-l", "list.txt", "long.kzt"});
    EXPECT_EQ(cut.exitCode, 0) << cut.err;
    EXPECT_EQ(KztNames(dir_ / "long.kzt"),
              (std::vector<std::string>{"A Long Name 20 C", "A Long Name 20 C"}));
    const std::string warning =
        "Warning: The tape name is longer than 16 characters and is cut to: A Long Name 20 C\n";
    const std::size_t at = cut.err.find(warning);
    EXPECT_NE(at, std::string::npos) << cut.err;
    EXPECT_EQ(cut.err.find(warning, at + 1), std::string::npos) << "said twice: " << cut.err;
}

// A container whose programs are named to harm: each gets a file of its own, named without
// control characters, beside a user's file that stays as it was, and the messages show the
// names without their control characters.
TEST_F(TapeCli, HostileTapeNamesInAContainer) {
    struct Program {
        std::string tapeName;
        std::string file;
    };
    const std::vector<Program> programs = {
        {"A\x1B[2JB\x07", "A[2JB.cas"},
        {"tab\there\r\n", "tabhere.cas"},
        {"notes.txt", "notes.txt.cas"},
        {"con", "con_.cas"},
        {"A/B", "AB.cas"},
        {"AB", "AB(1).cas"},
        {"A:B", "AB(2).cas"},
        {"\x7F\x89\x9B.", "tvcdefault.cas"},  // DEL and two C1 codes
        {"x. . ", "x.cas"},
    };
    {
        KztOutput output;
        ASSERT_TRUE(KztOutputOpen(output, dir_ / "hostile.kzt"));
        for (std::size_t i = 0; i < programs.size(); ++i) {
            ASSERT_TRUE(
                WriteKztProgram(*test::NewImage(programs[i].tapeName, Pattern(10 + i, 3)), output));
        }
        ASSERT_TRUE(KztOutputClose(output));
    }
    std::filesystem::create_directory(dir_ / "out");
    test::WriteText(dir_ / "out/notes.txt", "the user's notes");
    const auto result = RunKassetaProgram(dir_ / "out", {"../hostile.kzt", "*.cas"});
    EXPECT_EQ(result.exitCode, 0) << result.err;

    std::vector<std::string> expected = {"notes.txt"};
    for (const Program& program : programs) {
        expected.push_back(program.file);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::FolderEntries(dir_ / "out"), expected);
    for (std::size_t i = 0; i < programs.size(); ++i) {
        EXPECT_EQ(test::ReadBytes(dir_ / ("out/" + programs[i].file)),
                  test::MakeCasBytes(Pattern(10 + i, 3)))
            << programs[i].file;
    }
    EXPECT_EQ(test::ReadText(dir_ / "out/notes.txt"), "the user's notes");
    // Output to a pipe: no colour sequences, status lines end in line ends.
    for (const std::string& text : {result.out, result.err}) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            EXPECT_TRUE(c >= 0x20 || c == '\n') << "control character " << int(c) << " in " << text;
            EXPECT_NE(c, 0x7F) << text;
            const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                            static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                            static_cast<unsigned char>(text[i + 1]) <= 0x9F;
            EXPECT_FALSE(c1) << text;
        }
    }
    EXPECT_NE(result.err.find("Saving CAS file: A[2JB.cas\n"), std::string::npos) << result.err;
    if (TestingWindowsBuild()) {
        return;  // no Windows file name holds a control character
    }

    // Names the user gave are used as they are, but shown, and listed by -s, visibly.
    std::filesystem::copy_file(dir_ / "game.cas", dir_ / "evil\x1B[2J\n.cas");
    const auto named = Run({"-s", "made.txt", "evil\x1B[2J\n.cas", "out\r\n.cas"});
    EXPECT_EQ(named.exitCode, 0) << named.err;
    EXPECT_EQ(named.out, "Loading CAS file:evil\\x1B[2J\\x0A.cas\n");
    EXPECT_EQ(named.err, kBannerLine + StatusLine("Saving CAS file: out\\x0D\\x0A.cas"));
    EXPECT_EQ(test::ReadBytes(dir_ / "out\r\n.cas"), test::MakeCasBytes(game_, true));
    EXPECT_EQ(test::ReadText(dir_ / "made.txt"), "out\\x0D\\x0A.cas\n");
}

TEST_F(TapeCli, DamagedContainerInput) {
    Bytes container = test::ReadBytes(KASSETA_SOURCE_DIR "/tests/tape_cli_test.cpp");
    test::WriteBytes(dir_ / "junk.kzt", container);
    auto result = Run({"junk.kzt"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "Loading KZT file:junk.kzt\n");
    EXPECT_EQ(result.err, kBannerLine + InvalidInput("junk.kzt", "KZT"));
    result = Run({"missing.kzt"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kBannerLine + "Error: missing.kzt: No such file or directory.\n");
}

// Outputs that cannot be opened or written end the run with exit code 1 and a message,
// and never leave a file that looks complete.
TEST_F(TapeCli, OutputFailures) {
    if (!TestingWindowsBuild()) {
        // Appended to on a full disk, a container keeps its earlier records and header as they
        // were; replaced (-o) on a full disk, the old file stays whole.
        for (const char* name : {"keep.kzt", "keep.wav"}) {
            SCOPED_TRACE(name);
            ASSERT_EQ(Run({"-q", "game.cas", name}).exitCode, 0);
            const Bytes before = test::ReadBytes(dir_ / name);
            const bool wav = std::string(name) == "keep.wav";
            for (const char* mode : {"-f", "-o"}) {
                // Room for a part of the new program only.
                const std::size_t room = std::string(mode) == "-f" ? before.size() + 10 : 100;
                const auto result =
                    RunKassetaOnFullDisk(dir_.path(), {"other.cas", name, mode}, room);
                EXPECT_EQ(result.exitCode, 1) << mode;
                EXPECT_NE(result.err.find(std::string("Error: Output file can't be written: ") +
                                          name + ". File too large.\n"),
                          std::string::npos)
                    << result.err;
                const Bytes after = test::ReadBytes(dir_ / name);
                if (wav && std::string(mode) == "-f") {
                    // The old signal stays, the header tells the truth about what follows it.
                    ASSERT_GE(after.size(), before.size());
                    EXPECT_TRUE(std::equal(before.begin() + 44, before.end(), after.begin() + 44));
                    EXPECT_EQ(ReadLe32(&after[40]), after.size() - 44);
                    test::WriteBytes(dir_ / name, before);
                } else {
                    EXPECT_EQ(after, before) << mode;
                }
            }
            std::filesystem::remove(dir_ / name);
        }
        EXPECT_EQ(test::FolderEntries(dir_.path()),
                  (std::vector<std::string>{"game.cas", "other.cas"}));

        // A container is never added to through a symbolic link.
        std::filesystem::create_symlink("/dev/full", dir_.path() / "full.kzt");
        auto result = Run({"game.cas", "full.kzt", "-f"});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find("Error: Output file can't be opened: full.kzt."),
                  std::string::npos)
            << result.err;
        std::filesystem::create_symlink("/dev/full", dir_.path() / "full.wav");
        result = Run({"game.cas", "full.wav", "-f"});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "Appending to WAV file:full.wav\n");
        EXPECT_EQ(result.err, kBannerLine + "Error: Can't open file: full.wav.\n");
        EXPECT_TRUE(std::filesystem::is_symlink(dir_.path() / "full.kzt"));
        EXPECT_TRUE(std::filesystem::is_symlink(dir_.path() / "full.wav"));
    }

    for (const char* name : {"nodir/x.wav", "nodir/x.kzt"}) {
        const auto result = Run({"game.cas", name});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, kBannerLine + "Error: Output file can't be opened: " + name +
                                  ". No such file or directory.\n");
    }
}

TEST_F(TapeCli, ProgramTooLongForOneDataBlock) {
    test::WriteBytes(dir_ / "big.cas", test::MakeCasBytes(Pattern(65281, 3)));
    for (const char* output : {"big.wav", "big.kzt"}) {
        SCOPED_TRACE(output);
        const auto result = Run({"big.cas", output});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find("Error: The program is too long for a tape data block: "
                                  "65281 bytes (at most 65280).\n"),
                  std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(dir_ / output));
    }
    // Into an existing container the earlier records stay as they were.
    ASSERT_EQ(Run({"game.cas", "keep.kzt"}).exitCode, 0);
    const Bytes before = test::ReadBytes(dir_ / "keep.kzt");
    EXPECT_EQ(Run({"big.cas", "keep.kzt", "-f"}).exitCode, 1);
    EXPECT_EQ(test::ReadBytes(dir_ / "keep.kzt"), before);

    // The longest program that fits goes through.
    test::WriteBytes(dir_ / "max.cas", test::MakeCasBytes(Pattern(65280, 5)));
    EXPECT_EQ(Run({"max.cas", "max.kzt"}).exitCode, 0);
}

// Ctrl-C while the run waits for its second input: the WAV file and the container are still
// completed with what the first input gave.
TEST_F(TapeCli, InterruptedRunCompletesItsOutputs) {
    ASSERT_EQ(mkfifo((dir_ / "wait.cas").c_str(), 0600), 0);
    test::WriteText(dir_ / "list.txt", "game.cas\nwait.cas\n");
    for (const std::string output : {"all.wav", "all.kzt"}) {
        SCOPED_TRACE(output);
        ChildProgram child(dir_.path(), {"-q", "-l", "list.txt", output});
        // Wait until the first program is written and the run blocks on the FIFO: a record
        // or signal that holds the program is longer than the program.
        auto written = [&] {
            std::error_code ec;
            const auto size = std::filesystem::file_size(dir_ / output, ec);
            return !ec && size > game_.size();
        };
        ASSERT_TRUE(WaitUntil(written, std::chrono::seconds(60)));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        child.Signal(SIGINT);
        const RunResult run = child.Finish();
        ASSERT_LT(run.exitCode, 128) << "ended by the signal itself";
        EXPECT_EQ(run.exitCode, 1);
    }
    EXPECT_EQ(WavSamples(dir_ / "all.wav"), SignalOf("game", game_, true));
    std::FILE* file = std::fopen((dir_ / "all.kzt").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    auto image = std::make_unique<ProgramImage>();
    EXPECT_EQ(ReadKztProgram(*image, file), LoadStatus::Loaded);
    EXPECT_EQ(image->length, game_.size());
    EXPECT_EQ(ReadKztProgram(*image, file), LoadStatus::Failed);
    std::fclose(file);
}

TEST(TapeCliCorpus, EveryCorpusProgramThroughAContainer) {
    TempDir dir;
    std::string list;
    for (const auto& path : test::CorpusFiles()) {
        list += path.string() + "\n";
    }
    test::WriteText(dir / "list.txt", list);
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"-l", "list.txt", "all.kzt"}).exitCode, 0);
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"-l", "list.txt", "*.cas"}).exitCode, 0);
    std::filesystem::create_directory(dir.path() / "back");
    std::filesystem::copy_file(dir / "all.kzt", dir / "back/all.kzt");
    EXPECT_EQ(RunKassetaProgram(dir.path() / "back", {"all.kzt"}).exitCode, 0);
    // The tape name is the file name, so each program comes back under its own name.
    for (const auto& path : test::CorpusFiles()) {
        const std::string name = path.filename().string();
        EXPECT_EQ(test::ReadBytes(dir / ("back/" + name)), test::ReadBytes(dir / name)) << name;
    }
}

}  // namespace
}  // namespace kasseta::test
