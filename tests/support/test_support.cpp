// Temporary folders, running the built program, and file helpers for the tests.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>

#include "core/input_file.h"
#include "tape/kzt_file.h"

#ifndef _WIN32
#include "support/child_process.h"
#endif

namespace kasseta::test {

// Gives tests a folder of their own, settles which build of the program they run, and makes and
// takes apart the files and program images they compare. ProgramPath picks the executable, and the
// reasons expected from the system follow from that choice. SetProgram fills an image for
// MakeImage and NewImage; ProgramBytes is its inverse, with which KztRecords turns records back
// into bytes. What goes wrong in making an image or reading the corpus or KZT records is reported
// as a gtest failure and the helper still returns, while a temporary folder that can't be made
// throws.
TempDir::TempDir() {
#ifdef _WIN32
    // A new folder of a random name; create_directory is false when the name was taken.
    static std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        const std::filesystem::path candidate =
            std::filesystem::temp_directory_path() / ("kasseta-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
        }
    }
    if (path_.empty()) {
        throw std::runtime_error("no temporary folder could be made");
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "kasseta-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so path_ can be taken from pattern
    // only after the call.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
#endif
}

TempDir::~TempDir() {
    std::error_code ec;
    // Owner rights come back first, since a test may have taken them from the folder and its
    // entries could then not be removed. The error code keeps a failure here from throwing out of
    // the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string ProgramPath() {
    const char* program = std::getenv("KASSETA_TEST_PROGRAM");
    // A variable set to an empty string counts as not set.
    return program != nullptr && *program != '\0' ? program : KASSETA_PROGRAM;
}

bool TestingWindowsBuild() {
    // Decided by the path's ending alone, not by the system the tests run on.
    return ProgramPath().ends_with(".exe");
}

std::string FolderAsFileReason() {
    return TestingWindowsBuild() ? "Permission denied" : "Is a directory";
}

#ifndef _WIN32
RunResult RunKassetaProgram(const std::filesystem::path& folder,
                            const std::vector<std::string>& args) {
    // Never cut short here: ctest's own time limit for a test is the only one.
    return ChildProgram(folder, args).Finish(std::chrono::minutes(10));
}
#endif

Bytes ReadBytes(const std::string& path) {
    // A file that can't be opened gives no bytes, just as an empty one does.
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::vector<std::filesystem::path> CorpusFiles() {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // With the error code, a missing folder gives an empty list and fails the expectation below
    // instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(KASSETA_CORPUS_DIR, ec)) {
        if (entry.path().extension() == ".cas") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    EXPECT_FALSE(files.empty()) << "no CAS files in " << KASSETA_CORPUS_DIR;
    return files;
}

Bytes Sequence(std::size_t size, unsigned step, unsigned first) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The cast keeps the low eight bits: steps of 100 from 0 give 0, 100, 200, 44.
        bytes[i] = static_cast<std::uint8_t>(i * step + first);
    }
    return bytes;
}

std::uint32_t Le32At(const Bytes& bytes, std::size_t at) {
    // The caller makes sure that four bytes exist from `at`. The top byte is widened to unsigned
    // before its shift, as a value from 0x80 up would otherwise reach the sign bit of an int.
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
           (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

std::string Utf16Le(std::u16string_view text) {
    std::string bytes;
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

Bytes MakeCasBytes(const Bytes& program, bool autostart, std::uint8_t fileType) {
    Bytes cas(144 + program.size(), 0);
    // The total counts the 144 header bytes and is kept to 16 bits, then stored as whole 128-byte
    // blocks and a remainder. For 40000 program bytes it is 40144, that is 313 blocks and 80
    // bytes: cas[2] gets 57, cas[3] the ninth bit, 1, and cas[4] 80.
    const unsigned total = (program.size() + 144) & 0xFFFF;
    cas[0] = 0x11;
    cas[2] = static_cast<std::uint8_t>((total >> 7) & 0xFF);
    cas[3] = static_cast<std::uint8_t>((total >> 15) & 0x01);
    cas[4] = static_cast<std::uint8_t>(total & 0x7F);
    cas[129] = fileType;
    cas[130] = static_cast<std::uint8_t>(program.size() & 0xFF);
    cas[131] = static_cast<std::uint8_t>(program.size() >> 8);
    cas[132] = autostart ? 0xFF : 0x00;
    std::copy(program.begin(), program.end(), cas.begin() + 144);
    return cas;
}

void SetProgram(ProgramImage& image, const Bytes& program) {
    // The program must fit in the image; bytes past its end keep their old values.
    std::copy(program.begin(), program.end(), image.bytes.begin());
    image.length = static_cast<std::uint16_t>(program.size());
}

ProgramImage MakeImage(const std::string& name, const Bytes& program, bool autostart) {
    ProgramImage image;
    EXPECT_LT(name.size(), image.name.size()) << "the tape name must leave room for its end";
    // The expectation above doesn't stop the function, so the copy is cut to leave the last place
    // of the array untouched.
    std::memcpy(image.name.data(), name.data(), std::min(name.size(), image.name.size() - 1));
    SetProgram(image, program);
    image.autostart = autostart;
    return image;
}

std::unique_ptr<ProgramImage> NewImage(const std::string& name, const Bytes& program,
                                       bool autostart) {
    return std::make_unique<ProgramImage>(MakeImage(name, program, autostart));
}

Bytes ProgramBytes(const ProgramImage& image) {
    return Bytes(image.bytes.begin(), image.bytes.begin() + image.length);
}

std::vector<Bytes> KztRecords(const std::string& path) {
    std::vector<Bytes> records;
    Result<InputFile> opened = InputFileOpen(path);
    if (!opened) {
        ADD_FAILURE() << "cannot open " << path;
        return records;
    }
    const InputFile file = std::move(*opened);
    auto image = std::make_unique<ProgramImage>();
    while (ReadKztProgram(*image, file.get()) == LoadStatus::Loaded) {
        records.push_back(ProgramBytes(*image));
    }
    // The loop ends on whatever status isn't Loaded, so a byte still unread is what tells a broken
    // record from the end of the file.
    EXPECT_EQ(std::fgetc(file.get()), EOF) << "a record that is not whole ends " << path;
    return records;
}

std::string NameOf(const ProgramImage& image) {
    // The name is read up to its first zero code, which must lie within the array.
    return std::string(reinterpret_cast<const char*>(image.name.data()));
}

std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting lets a test compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kasseta::test
