// The kasseta program run end to end on BIN, HEX and ROM files: round trips of the real
// programs, messages, exit codes and the files left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "core/program_image.h"
#include "image/cas_file.h"
#include "image/rom_cartridge.h"
#include "image/zx7.h"
#include "support/child_process.h"
#include "support/cli_text.h"
#include "support/test_support.h"

namespace kasseta::test {
namespace {

// The program bytes of a CAS file, read here from its layout: 144 header bytes, then the
// length from the program header.
Bytes CasProgram(const Bytes& cas) {
    // Files too short for the header or for the length it states give an empty result, which the
    // callers see as a failed comparison instead of a read past the end.
    if (cas.size() < 144) {
        return {};
    }
    // The length is stored low byte first, and the shift binds tighter than the or: 0x2C, 0x01
    // gives 300.
    const std::size_t length = cas[130] | cas[131] << 8;
    if (cas.size() < 144 + length) {
        return {};
    }
    // Bytes behind the program are left out, so two CAS files can be compared by their programs
    // even if they end differently.
    return Bytes(cas.begin() + 144, cas.begin() + 144 + static_cast<long>(length));
}

// Two BASIC lines, the end marker, then machine code.
const Bytes kBasicAndCode = {8,    0x0A, 0x00, 0x96, 0x20, 0x31, 0x32, 0xFF, 6,   0x14,
                             0x00, 0xFB, 0x41, 0xFF, 0x00, 0xC3, 0x00, 0x20, 0x3E};

TEST(ImageCli, CorpusRoundTripsThroughBinAndHex) {
    TempDir dir;
    for (const auto& path : test::CorpusFiles()) {
        const Bytes program = CasProgram(ReadBytes(path.string()));
        ASSERT_FALSE(program.empty()) << path;
        // Each corpus file is copied to the same short name, so the command lines below stay alike
        // whatever the file is called.
        WriteBytes(dir / "in.cas", ReadBytes(path.string()));
        for (const char* middle : {"mid.bin", "mid.hex"}) {
            // The middle files and back.cas are still there from earlier rounds, and both runs get
            // -o and must end with exit code 0.
            const auto out = RunKassetaProgram(dir.path(), {"-o", "in.cas", middle});
            ASSERT_EQ(out.exitCode, 0) << path << " " << middle << out.err;
            // A BIN file is the bare program and can be compared at once. The HEX file is text, so
            // it is checked through the CAS file made from it.
            if (std::string(middle) == "mid.bin") {
                EXPECT_EQ(ReadBytes(dir / middle), program) << path;
            }
            const auto back = RunKassetaProgram(dir.path(), {"-o", middle, "back.cas"});
            ASSERT_EQ(back.exitCode, 0) << path << " " << middle << back.err;
            const Bytes cas = ReadBytes(dir / "back.cas");
            EXPECT_EQ(CasProgram(cas), program) << path << " through " << middle;
            // Neither file keeps the autostart flag: the CAS file gets it clear.
            EXPECT_EQ(cas[132], 0x00) << path;
        }
    }
}

TEST(ImageCli, MessagesOfBinHexAndRom) {
    TempDir dir;
    WriteBytes(dir / "in.cas", MakeCasBytes(kBasicAndCode));
    // The order of the rows matters: the first two write p.bin and p.hex, which the fourth and
    // fifth then read. The loading line is expected on standard output, the status on standard
    // error.
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::string status;
    } cases[] = {
        {{"in.cas", "p.bin"}, "Loading CAS file:in.cas\n", "Saving BIN file: p.bin"},
        {{"in.cas", "p.hex"}, "Loading CAS file:in.cas\n", "Saving HEX file: p.hex"},
        {{"in.cas", "p.rom"}, "Loading CAS file:in.cas\n", "Creating ROM Cart file: p.rom"},
        {{"p.bin", "q.cas"}, "Loading BIN file:p.bin\n", "Saving CAS file: q.cas"},
        {{"p.hex", "r.cas"}, "Loading HEX file:p.hex\n", "Saving CAS file: r.cas"},
        // A name without a known extension is a BIN file.
        {{"in.cas", "image.raw"}, "Loading CAS file:in.cas\n", "Saving BIN file: image.raw"},
    };
    for (const auto& c : cases) {
        const auto run = RunKassetaProgram(dir.path(), c.args);
        EXPECT_EQ(run.exitCode, 0) << c.args[1];
        EXPECT_EQ(run.out, c.out) << c.args[1];
        // The notice about the unknown extension comes between the banner and the status line, and
        // for this one name alone.
        const std::string notice = c.args[1] == "image.raw"
                                       ? "image.raw: no known extension, written as a BIN file\n"
                                       : "";
        EXPECT_EQ(run.err, kBannerLine + notice + StatusLine(c.status)) << c.args[1];
    }
    EXPECT_EQ(ReadBytes(dir / "image.raw"), kBasicAndCode);
    // With -q both the loading line and the status line go away, but the banner stays. p.rom
    // exists already from the third row above.
    const auto quiet = RunKassetaProgram(dir.path(), {"-q", "-o", "in.cas", "p.rom"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, kBannerLine);
}

TEST(ImageCli, BinInputNamesTheProgramAfterItsFile) {
    TempDir dir;
    WriteBytes(dir / "GAME.BIN", kBasicAndCode);
    // The star in the output name is filled with the tape name, which for a BIN input is the whole
    // file name, GAME.BIN.
    const auto run = RunKassetaProgram(dir.path(), {"GAME.BIN", "*.cas"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The tape name keeps the extension; the output name ends in that of its own kind.
    EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"GAME.BIN", "GAME.BIN.cas"}));
    EXPECT_EQ(ReadBytes(dir / "GAME.BIN.cas"), MakeCasBytes(kBasicAndCode));
}

TEST(ImageCli, ExcludeBasicWritesTheBinaryPart) {
    TempDir dir;
    WriteBytes(dir / "in.cas", MakeCasBytes(kBasicAndCode));
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"-e", "in.cas", "code.bin"}).exitCode, 0);
    // The BASIC part is 8 + 6 bytes of lines and one end marker, so 4 of the 19 bytes are left.
    EXPECT_EQ(ReadBytes(dir / "code.bin"), Bytes({0xC3, 0x00, 0x20, 0x3E}));
    // -m sets the address of the first record: 16384 is 0x4000, seen as 4000 in the text below.
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"-e", "-m", "16384", "in.cas", "code.hex"}).exitCode,
              0);
    // 4 + 0x40 + 0x00 + 0xC3 + 0x20 + 0x3E = 0x165: checksum 0x9B.
    EXPECT_EQ(test::ReadText(dir / "code.hex"), ":04400000C300203E9B\r\n:00000001FF\r\n");
    ASSERT_EQ(RunKassetaProgram(dir.path(), {"in.cas", "all.hex"}).exitCode, 0);
    // Without -m the records start at 0x19EF, and without -e the BASIC lines are included, so the
    // first record is a full one of 16 bytes.
    EXPECT_EQ(test::ReadText(dir / "all.hex").substr(0, 9), ":1019EF00");
}

TEST(ImageCli, RomCartridgesByLoader) {
    TempDir dir;
    Bytes program(100);
    for (std::size_t i = 0; i < program.size(); ++i) {
        program[i] = static_cast<std::uint8_t>(i);
    }
    WriteBytes(dir / "in.cas", MakeCasBytes(program));
    // A cartridge file is the loader code, the program length in two bytes, low byte first, then
    // the program. Loaders 2 and 3 carry it packed.
    for (int loader = 0; loader < 4; ++loader) {
        const std::string name = std::string("l") + static_cast<char>('0' + loader) + ".rom";
        const auto run =
            RunKassetaProgram(dir.path(), {"-r", std::to_string(loader), "in.cas", name});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Bytes rom = ReadBytes(dir / name);
        const auto code = CartridgeLoader(loader);
        Bytes expected(code.begin(), code.end());
        // The length is that of the unpacked program, 100, for the packing loaders as well.
        expected.push_back(100);
        expected.push_back(0);
        const Bytes payload = loader >= 2 ? *Zx7Pack(program) : program;
        expected.insert(expected.end(), payload.begin(), payload.end());
        EXPECT_EQ(rom, expected) << loader;
    }
    // 149 bytes of loader, 2 of length and 100 of program. The loop takes the loader code from
    // CartridgeLoader() itself, so this fixed number is what pins the size of loader 0.
    EXPECT_EQ(ReadBytes(dir / "l0.rom").size(), 251u);
}

TEST(ImageCli, RefusedCartridgesLeaveNoFile) {
    TempDir dir;
    WriteBytes(dir / "in.cas", MakeCasBytes(kBasicAndCode));
    WriteBytes(dir / "empty.bin", {});
    // 19000 bytes that compress well, and 17000 that do not compress at all.
    const Bytes repetitive(19000, 0x11);
    WriteBytes(dir / "big.bin", repetitive);
    Bytes noise(17000);
    // A fixed seed makes the same noise on every run, so the sizes in the messages are repeatable.
    std::uint32_t seed = 12345;
    for (std::uint8_t& b : noise) {
        seed = seed * 1103515245U + 12345U;
        // Bits 16 to 23 are taken because the low bits of such a generator repeat after a short
        // period: bit 0 merely alternates. Bytes cut from there would be easy to compress.
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    WriteBytes(dir / "noise.bin", noise);
    const std::string tooLarge = "Error: The ROM cartridge would be ";
    // The size to be named in the hint: 213 bytes of loader 2, 2 of length and the packed program.
    const std::string packed = std::to_string(213 + 2 + Zx7Pack(repetitive)->size());
    // A bad -r value is refused before the status line, a bad program after it. The sizes are
    // loader + 2 + program: 149 + 2 + 19000 = 19151 and 157 + 2 + 17000 = 17159. The hint at -r 2
    // is expected where packing makes the program fit, so the noise rows have none.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-r", "-1", "in.cas", "out.rom"}, "Error: Invalid value for -r: -1 (expected 0-3).\n"},
        {{"-r", "4", "in.cas", "out.rom"}, "Error: Invalid value for -r: 4 (expected 0-3).\n"},
        {{"-r", "2", "empty.bin", "out.rom"},
         StatusLine("Creating ROM Cart file: out.rom") +
             "Error: An empty program can't be put on a ROM cartridge.\n"},
        {{"empty.bin", "out.rom"},
         StatusLine("Creating ROM Cart file: out.rom") +
             "Error: An empty program can't be put on a ROM cartridge.\n"},
        // The plain loaders take the program as it is: 149 or 157 bytes of loader, 2 of length.
        {{"-r", "0", "big.bin", "out.rom"},
         StatusLine("Creating ROM Cart file: out.rom") + tooLarge +
             "19151 bytes, more than its slot of 16384 bytes.\nWith -r 2 the program is "
             "compressed to " +
             packed + " bytes, which fits.\n"},
        {{"-r", "1", "noise.bin", "out.rom"},
         StatusLine("Creating ROM Cart file: out.rom") + tooLarge +
             "17159 bytes, more than its slot of 16384 bytes.\n"},
        {{"-r", "3", "noise.bin", "out.rom"},
         StatusLine("Creating ROM Cart file: out.rom") + tooLarge +
             std::to_string(218 + 2 + Zx7Pack(noise)->size()) +
             " bytes, more than its slot of 16384 bytes.\n"},
    };
    for (const auto& c : cases) {
        const auto run = RunKassetaProgram(dir.path(), c.args);
        EXPECT_EQ(run.exitCode, 1) << ::testing::PrintToString(c.args);
        EXPECT_EQ(run.err, kBannerLine + c.err) << ::testing::PrintToString(c.args);
        // The folder must hold just the four inputs after each refusal, so an out.rom left behind,
        // even an empty one, fails the test.
        EXPECT_EQ(FolderEntries(dir.path()),
                  (std::vector<std::string>{"big.bin", "empty.bin", "in.cas", "noise.bin"}));
    }
}

TEST(ImageCli, InputsThatAreRefused) {
    TempDir dir;
    WriteBytes(dir / "game.rom", {0x4D, 0x4F, 0x50, 0x53});
    WriteBytes(dir / "prog.hex", {});
    WriteBytes(dir / "prog.bin", {1, 2, 3});
    // One byte more than the longest program, 65535.
    WriteBytes(dir / "big.bin", Bytes(65536, 0x55));
    // The bytes 01 and 01 sum to 2, so the right checksum would be FE.
    test::WriteText(dir / "bad.hex", ":0100000001FF\r\n");
    // Reading goes on after the end record, so the word behind it is an error and not ignored
    // text.
    test::WriteText(dir / "junk.hex", ":00000001FF\r\nhello\r\n");
    // A correct empty record followed by zeros up to 10,000 characters: the length of the line is
    // all that is wrong with it.
    test::WriteText(dir / "long.hex", ":0000000000" + std::string(9989, '0') + "\r\n");
    // The empty standard output tells where a run stopped: a wrong kind of file, a missing output
    // name or a missing input is refused before the loading line, bad contents after it. In the
    // latter case the reader's own message comes first and the general one follows.
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    } cases[] = {
        {{"game.rom", "out.cas"},
         "",
         "Error: Invalid input file type: game.rom.\nHint: ROM cartridges are written, not read: "
         "convert the program it was made from, e.g. kasseta GAME.cas GAME.rom\n"},
        {{"prog.hex"}, "", "Error: A HEX input needs an output file name.\n"},
        {{"prog.bin"}, "", "Error: A BIN input needs an output file name.\n"},
        {{"big.bin", "out.cas"},
         "Loading BIN file:big.bin\n",
         "Error: The BIN file is longer than 65535 bytes: big.bin.\n" +
             InvalidInput("big.bin", "BIN")},
        {{"bad.hex", "out.cas"},
         "Loading HEX file:bad.hex\n",
         "Bad checksum at line: 1\n" + InvalidInput("bad.hex", "HEX")},
        {{"junk.hex", "out.cas"},
         "Loading HEX file:junk.hex\n",
         "Illegal format at line 2\n" + InvalidInput("junk.hex", "HEX")},
        {{"long.hex", "out.cas"},
         "Loading HEX file:long.hex\n",
         "Line too long at line: 1\n" + InvalidInput("long.hex", "HEX")},
        {{"missing.hex", "out.cas"}, "", "Error: missing.hex: No such file or directory.\n"},
        {{"missing.bin", "out.cas"}, "", "Error: missing.bin: No such file or directory.\n"},
    };
    // The inputs are all in place by now, so any difference after a run is a file that a refused
    // conversion left behind.
    const auto before = FolderEntries(dir.path());
    for (const auto& c : cases) {
        const auto run = RunKassetaProgram(dir.path(), c.args);
        EXPECT_EQ(run.exitCode, 1) << c.args[0];
        EXPECT_EQ(run.out, c.out) << c.args[0];
        EXPECT_EQ(run.err, kBannerLine + c.err) << c.args[0];
        EXPECT_EQ(FolderEntries(dir.path()), before) << c.args[0];
    }
}

TEST(ImageCli, UnwritableOutputsFail) {
    TempDir dir;
    WriteBytes(dir / "in.cas", MakeCasBytes(kBasicAndCode));
    for (const char* name : {"nowhere/out.bin", "nowhere/out.hex", "nowhere/out.rom"}) {
        const auto run = RunKassetaProgram(dir.path(), {"in.cas", name});
        EXPECT_EQ(run.exitCode, 1) << name;
        // The message is searched for in the output, so the test does not depend on what else is
        // printed before it.
        EXPECT_NE(run.err.find("Error: Output file can't be written: " + std::string(name) +
                               ". No such file or directory.\n"),
                  std::string::npos)
            << run.err;
    }
    // A full disk: nothing may be reported as written, and no part of a file is left.
    if (!TestingWindowsBuild()) {
        // A folder of its own, so that the list of files in the first one can still be checked at
        // the end.
        TempDir full;
        // 5000 bytes of program are well over the limit of 2000 given to the runs below, and as
        // HEX text they take more than twice the room.
        WriteBytes(full / "big.cas", MakeCasBytes(Bytes(5000, 0x3C)));
        for (const char* name : {"full.bin", "full.hex", "full.rom"}) {
            const auto run = RunKassetaOnFullDisk(full.path(), {"-o", "big.cas", name}, 2000);
            EXPECT_EQ(run.exitCode, 1) << name;
            EXPECT_NE(run.err.find("Error: Output file can't be written: " + std::string(name) +
                                   ". File too large.\n"),
                      std::string::npos)
                << run.err;
        }
        // The part written before the limit was reached must be removed again, for each of the
        // three kinds.
        EXPECT_EQ(FolderEntries(full.path()), std::vector<std::string>{"big.cas"});
    }
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"in.cas"});
}

}  // namespace
}  // namespace kasseta::test
