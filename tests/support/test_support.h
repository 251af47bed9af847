// What several test files share: temporary folders, running the built program, file bytes,
// program images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/program_image.h"

namespace kasseta::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The program under test: the one built beside the tests, or KASSETA_TEST_PROGRAM (the
// Windows build, which KASSETA_TEST_WRAPPER runs under wine).
std::string ProgramPath();
// True when the program under test is the Windows build. The tests that rest on what only
// POSIX has (devices as files, links, names with ":" or "?", ALSA names) skip those parts
// for it, and the system's reasons are Windows' own words.
bool TestingWindowsBuild();
// The system's reason for a folder opened as a file.
std::string FolderAsFileReason();

// Runs the built kasseta program in `folder` with the arguments; standard input is empty.
RunResult RunKassetaProgram(const std::filesystem::path& folder,
                            const std::vector<std::string>& args);

Bytes ReadBytes(const std::string& path);
std::string ReadText(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);
void WriteText(const std::string& path, const std::string& text);

// The real programs shared with the project, sorted by name. Fails the test when missing.
std::vector<std::filesystem::path> CorpusFiles();

// `size` bytes running from `first` in steps of `step`, wrapping at 256.
Bytes Sequence(std::size_t size, unsigned step, unsigned first = 0);

// The little-endian 32-bit number at `at`.
std::uint32_t Le32At(const Bytes& bytes, std::size_t at);

// The text's UTF-16 code units as little-endian bytes; a byte-order mark only if the text has one.
std::string Utf16Le(std::u16string_view text);

// A CAS file's bytes for a program, built here independently of the project's writer.
Bytes MakeCasBytes(const Bytes& program, bool autostart = false, std::uint8_t fileType = 1);

// Puts `program` into the image and sets its length; every other field stays as it was.
void SetProgram(ProgramImage& image, const Bytes& program);

// An image holding `program` under the tape name `name` (TVC codes), all else at its default.
ProgramImage MakeImage(const std::string& name, const Bytes& program, bool autostart = false);

// The same on the heap, for a test that keeps one beside others or hands it on.
std::unique_ptr<ProgramImage> NewImage(const std::string& name, const Bytes& program,
                                       bool autostart = false);

// The program bytes of an image, its first `length` bytes.
Bytes ProgramBytes(const ProgramImage& image);
// The programs of a KZT file's records; a record that is not whole fails the test.
std::vector<Bytes> KztRecords(const std::string& path);

// The tape name's codes up to their end, as they are.
std::string NameOf(const ProgramImage& image);

// The names of the files in a folder, sorted.
std::vector<std::string> FolderEntries(const std::filesystem::path& folder);

}  // namespace kasseta::test
