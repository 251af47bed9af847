// The KZT container: record layout, round trips of real programs, malformed records.
#include <gtest/gtest.h>
#include <signal.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cstdio>

#include "image/cas_file.h"
#include "support/test_support.h"
#include "tape/kzt_file.h"

namespace kasseta {
namespace {

using test::Bytes;
using test::MakeImage;
using test::TempDir;

// Writes the images as records one after another and returns true when the open, each write and
// the close succeeded.
bool WriteRecords(const std::string& path, const std::vector<ProgramImage>& images) {
    KztOutput output;
    if (!KztOutputOpen(output, path)) {
        return false;
    }
    bool ok = true;
    for (const ProgramImage& image : images) {
        // The call stands before `&& ok` so that later images are still written after one has
        // failed. The close below is placed first for the same reason: it must run in any case.
        ok = WriteKztProgram(image, output) && ok;
    }
    return KztOutputClose(output) && ok;
}

// Reads every record; the statuses end with the first Failed.
std::vector<ProgramImage> ReadRecords(const std::string& path) {
    std::vector<ProgramImage> images;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr);
    auto image = std::make_unique<ProgramImage>();
    // The end of the file and a damaged record both end the loop, so callers tell them apart by
    // the number of images they get.
    while (ReadKztProgram(*image, file) == LoadStatus::Loaded) {
        images.push_back(*image);
    }
    // The image is reused for each record, so a zero here shows that the last, failed read cleared
    // the length of the program before it.
    EXPECT_EQ(image->length, 0);
    std::fclose(file);
    return images;
}

// Positions the tests below edit: 0 to 3 magic, 9 sector count and 10 sector number of the header
// block, 12 name length, 17 to 32 program header with file type at 18 and length at 19 and 20. The
// data block starts at 36 with its sector count at 41; its sector has number, length and data from
// 42 on. Each sector ends in a marker and two checksum bytes.
const Bytes kExampleRecord = {'K',  'Z',  'T',  '0',  0x00, 0x6A, 0xFF, 0x11, 0x00, 0x01,
                              0x00, 0x15, 0x04, 0x54, 0x45, 0x53, 0x54, 0x00, 0x01, 0x03,
                              0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x6A, 0x00, 0x11,
                              0x00, 0x01, 0x01, 0x03, 0x01, 0x02, 0x03, 0xFF, 0x00, 0x00};

Bytes Pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The second term makes the 256-byte sectors differ. Since 256 * 31 is a multiple of 256,
        // the first term alone would repeat in each sector, and swapped sectors would go
        // unnoticed. Byte 0 is 0, byte 256 is 1.
        bytes[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8));
    }
    return bytes;
}

TEST(Kzt, WorkedExampleRecord) {
    TempDir dir;
    ASSERT_EQ(kExampleRecord.size(), 50U);
    ASSERT_TRUE(WriteRecords(dir / "a.kzt", {MakeImage("TEST", {1, 2, 3}, true)}));
    EXPECT_EQ(test::ReadBytes(dir / "a.kzt"), kExampleRecord);

    const auto images = ReadRecords(dir / "a.kzt");
    ASSERT_EQ(images.size(), 1U);
    EXPECT_STREQ(reinterpret_cast<const char*>(images[0].name.data()), "TEST");
    EXPECT_EQ(images[0].length, 3);
    EXPECT_TRUE(images[0].autostart);
    EXPECT_EQ(images[0].fileType, 1);
}

// Programs come back in order with name, bytes, autostart and file type; lengths 0 and the
// 255-sector maximum included.
TEST(Kzt, ProgramsComeBackInOrder) {
    TempDir dir;
    // 257 bytes need a second sector for the last byte, and 65280 is 255 * 256, the most that one
    // data block holds. The names cover the empty one and the longest, 16 characters.
    std::vector<ProgramImage> written = {MakeImage("FIRST", Pattern(257), true), MakeImage("", {}),
                                         MakeImage("0123456789ABCDEF", Pattern(65280))};
    written[1].fileType = 0;
    ASSERT_TRUE(WriteRecords(dir / "a.kzt", written));
    const auto images = ReadRecords(dir / "a.kzt");
    ASSERT_EQ(images.size(), written.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(images[i].name, written[i].name) << i;
        EXPECT_EQ(images[i].length, written[i].length) << i;
        EXPECT_TRUE(std::equal(written[i].Program().begin(), written[i].Program().end(),
                               images[i].bytes.begin()))
            << i;
        EXPECT_EQ(images[i].autostart, written[i].autostart) << i;
        EXPECT_EQ(images[i].fileType, written[i].fileType) << i;
    }
    // An empty program is its header block and a six-byte data block header.
    const Bytes file = test::ReadBytes(dir / "a.kzt");
    // Offset of the second record, 310: magic 4, header block 28 and the 5 letters of FIRST, data
    // block header 6, then two sectors with 2 bytes before and 3 after their data, and 257 bytes
    // of data.
    const std::size_t second = 4 + 28 + 5 + 6 + 2 * (2 + 3) + 257;
    // With an empty name the header block is 28 bytes long, so the data block header follows at
    // 32. Its last byte, the sector count, is zero, and no sector comes after it.
    EXPECT_EQ(Bytes(file.begin() + second + 4 + 28, file.begin() + second + 4 + 34),
              (Bytes{0x00, 0x6A, 0x00, 0x11, 0x00, 0x00}));
}

TEST(Kzt, EveryCorpusProgramRoundTrips) {
    TempDir dir;
    const auto corpus = test::CorpusFiles();
    ASSERT_FALSE(corpus.empty());
    std::vector<ProgramImage> written;
    for (const auto& path : corpus) {
        auto image = std::make_unique<ProgramImage>();
        ASSERT_EQ(ReadCasFile(*image, path.string()), LoadStatus::Loaded) << path;
        written.push_back(*image);
    }
    ASSERT_TRUE(WriteRecords(dir / "all.kzt", written));
    const auto images = ReadRecords(dir / "all.kzt");
    ASSERT_EQ(images.size(), corpus.size());
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        SCOPED_TRACE(corpus[i].string());
        const std::string direct = dir / "direct.cas";
        const std::string viaKzt = dir / "kzt.cas";
        // Writing the image to a CAS file with and without the detour through KZT lets the whole
        // files be compared, header included.
        ASSERT_TRUE(WriteCasFile(written[i], direct));
        ASSERT_TRUE(WriteCasFile(images[i], viaKzt));
        EXPECT_EQ(test::ReadBytes(viaKzt), test::ReadBytes(direct));
        EXPECT_EQ(images[i].name, written[i].name);
        // The program bytes are those of the original file.
        const Bytes original = test::ReadBytes(corpus[i].string());
        const Bytes back = test::ReadBytes(viaKzt);
        // std::equal below reads as many bytes from the original as `back` has, so the original
        // must not be the shorter one.
        ASSERT_LE(back.size(), original.size());
        // Compared from 144 on, behind the CAS header.
        EXPECT_TRUE(std::equal(back.begin() + 144, back.end(), original.begin() + 144));
    }
}

// Records written elsewhere: each case edits the worked example record.
TEST(Kzt, MalformedAndUnusualRecords) {
    // `edit` changes a copy of the example record; `loaded` and `length` are what reading it must
    // give. A refused record must leave the length at 0.
    struct Case {
        const char* what;
        void (*edit)(Bytes&);
        bool loaded;
        std::size_t length;
    };
    const Case cases[] = {
        {"checksums with real values",
         [](Bytes& r) {
             // The checksum places, which the writer fills with zeros. The reader accepts other
             // values there.
             r[34] = 0x86;
             r[35] = 0x3F;
             r[48] = 1;
         },
         true, 3},
        {"end markers and reserved bytes not looked at",
         [](Bytes& r) {
             // Both end markers, a reserved byte and the sector count of the data block. The count
             // can be wrong here because the program length, 3, already tells how many sectors
             // follow.
             r[33] = 0x55;
             r[47] = 0x00;
             r[8] = 9;
             r[41] = 9;
         },
         true, 3},
        {"wrong magic", [](Bytes& r) { r[3] = '1'; }, false, 0},
        {"header block with two sectors", [](Bytes& r) { r[9] = 2; }, false, 0},
        {"header sector number 1", [](Bytes& r) { r[10] = 1; }, false, 0},
        {"name length 17", [](Bytes& r) { r[12] = 17; }, false, 0},
        {"file type 2", [](Bytes& r) { r[18] = 2; }, false, 0},
        {"program header byte 0 set", [](Bytes& r) { r[17] = 1; }, false, 0},
        {"data block with a bad sync byte", [](Bytes& r) { r[37] = 0x6B; }, false, 0},
        {"data block of an unknown type", [](Bytes& r) { r[38] = 0x05; }, false, 0},
        {"program length no data block can hold",
         [](Bytes& r) {
             // 65535 is more than the 65280 bytes of 255 full sectors.
             r[19] = 0xFF;
             r[20] = 0xFF;
         },
         false, 0},
        {"sector number 2 first", [](Bytes& r) { r[42] = 2; }, false, 0},
        {"sector length larger than the program header says",
         [](Bytes& r) {
             // The sector now says 2 bytes where the program header says 3, and one data byte is
             // taken out so that the marker and checksum still follow directly. The sector's own
             // length wins.
             r[43] = 2;
             r.erase(r.begin() + 46);
         },
         true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Bytes record = kExampleRecord;
        c.edit(record);
        test::WriteBytes(dir / "a.kzt", record);
        std::FILE* file = std::fopen((dir / "a.kzt").c_str(), "rb");
        auto image = std::make_unique<ProgramImage>();
        // A value no case expects, so the reader has to set the length itself on success and on
        // failure.
        image->length = 99;
        const LoadStatus status = ReadKztProgram(*image, file);
        std::fclose(file);
        EXPECT_EQ(status, c.loaded ? LoadStatus::Loaded : LoadStatus::Failed);
        EXPECT_EQ(image->length, c.length);
    }
}

TEST(Kzt, SectorCountComesFromTheDataBlockWhenTheLengthIsZero) {
    TempDir dir;
    // The name length is 0, so the header sector is 0x11 = 17 bytes: that length byte and 16 bytes
    // of program header, made up of the 5 and 11 added next.
    Bytes record = {'K', 'Z', 'T', '0', 0x00, 0x6A, 0xFF, 0x11, 0x00, 0x01, 0x00, 0x11, 0x00};
    record.insert(record.end(), {0x00, 0x01, 0x00, 0x00, 0x00});  // program header, length 0
    record.insert(record.end(), 11, 0x00);
    record.insert(record.end(), {0x00, 0x00, 0x00});
    // The last byte announces two sectors, the only place in this record that tells how many there
    // are.
    record.insert(record.end(), {0x00, 0x6A, 0x00, 0x11, 0x00, 0x02});
    // Sector 1 with length byte 0, which stands for 256 bytes.
    record.insert(record.end(), {0x01, 0x00});
    const Bytes first = Pattern(256);
    record.insert(record.end(), first.begin(), first.end());
    record.insert(record.end(), {0x00, 0x00, 0x00, 0x02, 0x02, 0xAA, 0xBB, 0xFF, 0x00, 0x00});
    test::WriteBytes(dir / "a.kzt", record);
    const auto images = ReadRecords(dir / "a.kzt");
    ASSERT_EQ(images.size(), 1U);
    // A full sector and the two bytes of the second one: 256 + 2.
    EXPECT_EQ(images[0].length, 258);
    EXPECT_EQ(images[0].bytes[255], first[255]);
    EXPECT_EQ(images[0].bytes[257], 0xBB);
    EXPECT_EQ(images[0].name[0], 0);
}

TEST(Kzt, CutRecordsEndTheContainer) {
    TempDir dir;
    const ProgramImage second = MakeImage("NEXT", Pattern(300));
    ASSERT_TRUE(WriteRecords(dir / "two.kzt", {MakeImage("TEST", {1, 2, 3}, true), second}));
    const Bytes whole = test::ReadBytes(dir / "two.kzt");
    // Cut anywhere inside the second record: the first one still loads, the second never.
    for (std::size_t size = 50; size < whole.size(); ++size) {
        test::WriteBytes(dir / "cut.kzt", Bytes(whole.begin(), whole.begin() + size));
        ASSERT_EQ(ReadRecords(dir / "cut.kzt").size(), 1U) << size;
    }
    // A damaged record hides the good records behind it.
    Bytes damaged = whole;
    // Puts a second copy of the first record between the two and spoils its sector number, at 42
    // within the record. The record NEXT behind it is intact but must not be reached.
    damaged.insert(damaged.begin() + 50, whole.begin(), whole.begin() + 50);
    damaged[50 + 42] = 7;
    test::WriteBytes(dir / "damaged.kzt", damaged);
    EXPECT_EQ(ReadRecords(dir / "damaged.kzt").size(), 1U);
}

TEST(Kzt, WriteFailures) {
    TempDir dir;
    KztOutput output;
#ifndef _WIN32  // a device that is always full
    // The device opens normally and refuses data, so the error has to be noticed by the write.
    ASSERT_TRUE(KztOutputOpen(output, "/dev/full", IfExists::Replace));
    EXPECT_FALSE(WriteKztProgram(MakeImage("A", Pattern(5000)), output));
    // Closed although the write failed, because `output` is opened again below.
    KztOutputClose(output);
#endif
    EXPECT_FALSE(KztOutputOpen(output, dir / "missing/a.kzt"));

    // Too long for one data block: nothing is written.
    ProgramImage tooLong = MakeImage("BIG", {});
    // One byte more than 255 sectors of 256 hold. The length is set by hand, as the refusal has to
    // come from the length alone.
    tooLong.length = 65281;
    ASSERT_TRUE(KztOutputOpen(output, dir / "a.kzt"));
    EXPECT_FALSE(WriteKztProgram(tooLong, output));
    EXPECT_TRUE(KztOutputClose(output));
    // Opening creates the file, and it must stay empty: not even the magic of the refused record
    // may be in it.
    EXPECT_TRUE(test::ReadBytes(dir / "a.kzt").empty());
}

// A record that does not reach the disk whole is taken back, so the container keeps only
// whole records.
#ifndef _WIN32  // a file size limit is a POSIX resource limit
TEST(Kzt, FailedRecordIsTakenBack) {
    TempDir dir;
    const std::string path = dir / "a.kzt";
    ASSERT_TRUE(WriteRecords(path, {MakeImage("TEST", {1, 2, 3}, true)}));
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going past the size limit raises this signal, which by default ends the process. When it is
    // ignored, the write returns an error instead, and that is what the test needs.
    auto* previous = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // Room for the first record of 50 bytes and a part of the second, which is over 5000. Just the
    // soft limit is lowered, so the process may raise it again.
    limited.rlim_cur = 3000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool written = WriteRecords(path, {MakeImage("LONG", Pattern(5000))});
    // The limit holds for the whole test process, so it is put back before anything is checked.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    // The file was opened a second time and partly written, yet it must hold exactly the first
    // record again.
    EXPECT_EQ(test::ReadBytes(path), kExampleRecord);
}
#endif

}  // namespace
}  // namespace kasseta
