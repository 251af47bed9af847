// Serial transfer over pseudo-terminal pairs: the wire format, progress, reception in pieces,
// bad headers, port errors, list runs, Escape and Ctrl-C.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "serial/serial_transfer.h"
#include "support/captured_console.h"
#include "support/child_process.h"
#include "support/cli_text.h"
#include "support/pty_pair.h"
#include "support/test_support.h"

namespace kasseta::test {
namespace {

// Bytes a line discipline that is not raw would change, drop or act on.
Bytes AwkwardProgram(std::size_t length) {
    // On a terminal in its usual settings 0x03, 0x1A and 0x1C raise signals, 0x04 ends the input,
    // 0x7F erases a character, 0x11 and 0x13 start and stop the flow, and 0x0D becomes 0x0A. A
    // transfer that brings these through unchanged had a raw line.
    const Bytes awkward{0x0A, 0x0D, 0x03, 0x04, 0x11, 0x13, 0x1A, 0x1B, 0x7F, 0xFF, 0x00, 0x1C};
    Bytes program(length);
    for (std::size_t i = 0; i < length; ++i) {
        // Past the twelve awkward bytes comes a pattern in which neighbours differ, so a lost or
        // doubled byte shows up. The cast wraps it at 256: i = 12 gives 87, i = 37 gives 262 and
        // so 6. A program shorter than twelve bytes gets just the start of the list.
        program[i] = i < awkward.size() ? awkward[i] : static_cast<std::uint8_t>(i * 7 + 3);
    }
    return program;
}

// Builds the expected wire form by hand: a 16-byte header, then the program as it is. Byte 0 and
// bytes 5 to 15 stay zero. The length has two bytes in the header, so the program must be shorter
// than 65536 bytes.
Bytes WireBytes(const Bytes& program, bool autostart, std::uint8_t fileType = 1) {
    Bytes wire(16 + program.size(), 0);
    wire[1] = fileType;
    // The length goes low byte first: 40 is 0x28, 0x00, and 300 is 0x2C, 0x01.
    wire[2] = static_cast<std::uint8_t>(program.size() & 0xFF);
    wire[3] = static_cast<std::uint8_t>(program.size() >> 8);
    wire[4] = autostart ? 0xFF : 0x00;
    for (std::size_t i = 0; i < program.size(); ++i) {
        wire[16 + i] = program[i];
    }
    return wire;
}

// Writes the pieces once the receiver has made the line raw, with a pause between pieces
// so that they arrive in separate reads.
std::thread SendInPieces(const PtyPair& pty, std::vector<Bytes> pieces) {
    // The thread owns the pieces but only refers to the pair, so the caller must keep the pair
    // alive until it has joined the thread.
    return std::thread([&pty, pieces = std::move(pieces)] {
        // Bytes written before the line is raw could be changed by the line discipline, or be
        // dropped as leftovers from before the transfer.
        pty.WaitForRawSlave();
        for (const Bytes& piece : pieces) {
            pty.WriteMaster(piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });
}

// Receives over the pseudo-terminal while another thread writes the pieces to its other end.
LoadStatus ReceiveInPieces(ProgramImage& image, std::vector<Bytes> pieces) {
    // The pair is declared before the thread that uses it. EXPECT is used because ASSERT can't
    // stand in a function that returns a value.
    PtyPair pty;
    EXPECT_TRUE(pty.ok());
    std::thread sender = SendInPieces(pty, std::move(pieces));
    const Done received = ReceiveProgram(image, SerialOptions{}, "COM:" + pty.slaveName());
    // The join has to come before the return on success and failure alike: destroying a thread
    // that is still joinable ends the whole test program.
    sender.join();
    return received ? LoadStatus::Loaded : LoadStatus::Failed;
}

// Cuts the bytes into pieces of the given sizes and adds whatever is left as a last piece. The
// sizes must not add up to more than the bytes there are. With 56 bytes and sizes 7, 9, 5 and 30
// the last piece has 5 bytes.
std::vector<Bytes> Split(const Bytes& bytes, const std::vector<std::size_t>& sizes) {
    std::vector<Bytes> pieces;
    std::size_t at = 0;
    for (std::size_t size : sizes) {
        pieces.emplace_back(bytes.begin() + at, bytes.begin() + at + size);
        at += size;
    }
    // The rest is added even when it is empty, so the result has one piece more than there are
    // sizes.
    pieces.emplace_back(bytes.begin() + at, bytes.end());
    return pieces;
}

TEST(SerialSend, HeaderThenChunksOfSixteenWithProgress) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const Bytes program = AwkwardProgram(40);
    auto image = test::NewImage("", program, true);
    // The other send test uses type 0, so between them byte 1 of the header is seen to follow the
    // image.
    image->fileType = 1;
    CapturedConsole out;
    out.console.outTerminal = true;  // the progress line is drawn for someone watching
    SerialOptions options;

    ASSERT_TRUE(SendProgram(*image, options, "COM:" + pty.slaveName(), out.console));

    // The header is written out here and not taken from WireBytes, so it also confirms the layout
    // that helper assumes: type 1, length 0x28 for 40 bytes, 0xFF for autostart.
    Bytes expected{0x00, 0x01, 0x28, 0x00, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    expected.insert(expected.end(), program.begin(), program.end());
    EXPECT_EQ(pty.ReadMaster(), expected);
    // Progress counts program bytes, not the header, and is drawn after each chunk: 16 of 40 is
    // 40%, 32 of 40 is 80%, and the last 8 bytes make 100%. Each line returns to its start with a
    // carriage return, and only the end adds a line feed.
    EXPECT_EQ(out.Out(),
              "Data sent:  40% [====      ]\r"
              "Data sent:  80% [========  ]\r"
              "Data sent: 100% [==========]\r\n");
    EXPECT_EQ(out.Err(), "");
}

TEST(SerialSend, EmptyProgramSendsOnlyTheHeader) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    auto image = std::make_unique<ProgramImage>();
    image->fileType = 0;
    CapturedConsole out;
    SerialOptions options;

    ASSERT_TRUE(SendProgram(*image, options, "COM:" + pty.slaveName(), out.console));

    // Type 0, length 0 and no autostart leave all sixteen header bytes zero, and no data follows
    // them.
    EXPECT_EQ(pty.ReadMaster(), Bytes(16, 0));
    EXPECT_EQ(out.Out(), "");
}

TEST(SerialReceive, SameProgramWhateverThePieces) {
    const Bytes program = AwkwardProgram(40);
    // The wire carries type 0 while the image below holds type 1, so a receiver that copied the
    // type would be caught.
    const Bytes wire = WireBytes(program, true, 0);
    Bytes withTrailer = wire;
    // The receiver has to stop at the length the header gives, because the line itself marks no
    // end. These three bytes stand behind that end.
    withTrailer.insert(withTrailer.end(), {0xAB, 0xCD, 0xEF});
    struct Case {
        const char* what;
        std::vector<Bytes> pieces;
    };
    // The wire form is 56 bytes long, or 59 with the trailer. Sizes 7 and 9 break the header and
    // leave data pieces of 5, 30 and 5. Sixteen single bytes leave the 40 data bytes as one piece.
    // A size of 3 leaves 56 bytes that hold the rest of the header, the data and the trailer
    // together.
    const std::vector<Case> cases{
        {"all at once, bytes behind the end", {withTrailer}},
        {"header split, data in three", Split(wire, {7, 9, 5, 30})},
        {"byte by byte through the header",
         Split(wire, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})},
        {"header and data in one piece with the trailer", Split(withTrailer, {3})},
    };
    for (const Case& c : cases) {
        auto image = std::make_unique<ProgramImage>();
        // The image starts out dirty, so the checks below tell which fields a reception sets,
        // which it clears and which it leaves alone.
        image->bytes.fill(0xEE);
        image->name[0] = 'X';
        image->crcError = true;
        image->fileType = 1;

        const LoadStatus status = ReceiveInPieces(*image, c.pieces);

        ASSERT_EQ(status, LoadStatus::Loaded) << c.what;
        EXPECT_EQ(image->length, 40) << c.what;
        EXPECT_EQ(Bytes(image->bytes.begin(), image->bytes.begin() + 40), program) << c.what;
        // The first byte behind the program keeps its filling. Where the trailer is sent, an
        // overrun by one byte would put 0xAB here.
        EXPECT_EQ(image->bytes[40], 0xEE) << c.what;
        EXPECT_TRUE(image->autostart) << c.what;
        EXPECT_EQ(image->name[0], 0) << c.what;
        EXPECT_FALSE(image->crcError) << c.what;
        EXPECT_EQ(image->fileType, 1) << "the file type does not travel: " << c.what;
    }
}

TEST(SerialReceive, EmptyProgramEndsWithTheHeaderAndBadHeadersFail) {
    struct Case {
        Bytes header;
        LoadStatus status;
    };
    // Both bad headers differ from the good empty one in a single byte, so that byte alone causes
    // the refusal. Types 0 and 1 are received in the other tests; 2 is not a program type.
    Bytes typeTwo = WireBytes({}, false);
    typeTwo[1] = 0x02;
    Bytes firstByte = WireBytes({}, false);
    firstByte[0] = 0x01;
    for (const Case& c : {Case{WireBytes({}, false), LoadStatus::Loaded},
                          Case{typeTwo, LoadStatus::Failed}, Case{firstByte, LoadStatus::Failed}}) {
        auto image = std::make_unique<ProgramImage>();
        // A length left over from earlier use has to be replaced by 0. As no data follows an empty
        // program, the reception must also end with the header and not wait for more.
        image->length = 99;
        EXPECT_EQ(ReceiveInPieces(*image, {c.header}), c.status);
        if (c.status == LoadStatus::Loaded) {
            EXPECT_EQ(image->length, 0);
        }
    }
}

TEST(SerialReceive, LineThatGoesAwayHalfWayFails) {
    // The pair is held through a pointer so that the sending thread can destroy it while the
    // receiver is still waiting.
    auto pty = std::make_unique<PtyPair>();
    ASSERT_TRUE(pty->ok());
    // The name is copied now because the pair is gone by the time the error text is checked.
    const std::string name = "COM:" + pty->slaveName();
    auto image = std::make_unique<ProgramImage>();
    SerialOptions options;
    std::thread sender([&] {
        pty->WaitForRawSlave();
        const Bytes wire = WireBytes(AwkwardProgram(40), false);
        // 30 of the 56 bytes are the whole header and 14 of the 40 program bytes, so the receiver
        // knows that more must come.
        pty->WriteMaster(Bytes(wire.begin(), wire.begin() + 30));
        // The pause gives the receiver time to take these bytes, so that the hang-up meets it in
        // the middle of the data.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pty.reset();  // both ends of the test go away: the line hangs up
    });
    const Done received = ReceiveProgram(*image, options, name);
    sender.join();
    ASSERT_FALSE(received);
    const std::string& what = received.Fault().what;
    // The message names the device without its "COM:" prefix, which substr(4) cuts off. The reason
    // behind it is left open.
    EXPECT_NE(what.find("Error: " + name.substr(4) + ": "), std::string::npos) << what;
}

TEST(SerialPort, LineSettingsOfMinusU) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    SerialOptions options;
    options.comPort = 2;
    options.baudRate = 9600;
    // Port numbers start at 1 and the Linux devices at 0, so port 2 is ttyS1. A name after the
    // prefix, which may be in either case, takes the place of the number.
    EXPECT_EQ(ComPortDevice(options, "COM:"), "/dev/ttyS1");
    EXPECT_EQ(ComPortDevice(options, "com:/dev/ttyUSB0"), "/dev/ttyUSB0");

    SerialPort port;
    ASSERT_TRUE(ComPortOpen(port, options, "COM:" + pty.slaveName()));
    // The settings are read while the port is still open, because they are what a transfer would
    // run with.
    const termios t = pty.SlaveSettings();
    SerialPortClose(port);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(cfgetispeed(&t), B9600);
    // The character size is a field of several bits, so it is masked out and compared as a whole.
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    // With ICANON bytes would wait for a line end, with ECHO they would go back to the sender, and
    // with ISIG a 0x03 in a program would become a signal.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    // IXON would swallow 0x11 and 0x13 from the data, and ICRNL would turn 0x0D into 0x0A.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);

    // A pseudo-terminal carries 8-bit characters only: a port that does not take the size
    // asked for is refused, not used with another one.
    options.dataBits = 7;
    // The same port object is opened a second time, which works because it was closed above.
    const Done refused = ComPortOpen(port, options, "COM:" + pty.slaveName());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.Fault().what, "Error: The serial port can't be used: " + pty.slaveName() +
                                        " refuses 7-bit characters.\n");
}

TEST(SerialPort, PortsThatCannotBeUsedAreReported) {
    TempDir dir;
    test::WriteBytes(dir / "plain", {1});
    struct Case {
        std::string name;
        int baudRate, dataBits;
        std::string message;
    };
    // The order of the checks shows in the last two cases: /dev/null is not a serial port either,
    // but an unsupported speed or character size is reported first.
    const std::vector<Case> cases{
        {"COM:" + (dir / "missing"), 1200, 8,
         "Error: The serial port can't be used: " + (dir / "missing") +
             " can't be opened (No such file or directory).\n"},
        {"COM:" + (dir / "plain"), 1200, 8,
         "Error: The serial port can't be used: " + (dir / "plain") + " is not a serial port.\n"},
        {"COM:/dev/null", 1234, 8,
         "Error: The serial port can't be used: a speed of 1234 baud is not supported.\n"},
        {"COM:/dev/null", 1200, 9,
         "Error: The serial port can't be used: a character size of 9 bits is not "
         "supported.\n"},
    };
    for (const Case& c : cases) {
        SerialOptions options;
        options.baudRate = c.baudRate;
        options.dataBits = c.dataBits;
        SerialPort port;
        const Done opened = ComPortOpen(port, options, c.name);
        ASSERT_FALSE(opened) << c.name;
        // A refused open leaves the object closed, so the caller has nothing to clean up.
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(opened.Fault().what, c.message);
    }
}

// The program itself, with a pseudo-terminal as its serial line.
class SerialCli : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so the tests can rely on a
    // working line.
    void SetUp() override { ASSERT_TRUE(line.ok()); }
    std::string Port() const { return "COM:" + line.slaveName(); }
    // A raw line is the sign that the child has opened and set up the port. Tests that receive
    // must wait for it before they write.
    void WaitForRawLine() const { ASSERT_TRUE(line.WaitForRawSlave()); }

    TempDir dir;
    PtyPair line;
};

TEST_F(SerialCli, SendsACasFileWithTheLineSettingsOfMinusU) {
    const Bytes program = AwkwardProgram(40);
    test::WriteBytes(dir / "game.cas", test::MakeCasBytes(program, true));

    // The device named after "COM:" is used in place of port 2, so only the speed and the
    // character size of -u count here.
    const auto run = test::RunKassetaProgram(dir.path(), {"-u", "2,9600,8", "game.cas", Port()});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "Loading CAS file:game.cas\n"
              "Sending file over '" +
                  Port() + "'. Press <ESC> to stop.\n");
    EXPECT_EQ(line.ReadMaster(), WireBytes(program, true));
    // The settings outlast the child that made them, so they can still be read after it has ended.
    const termios t = line.SlaveSettings();
    EXPECT_EQ(cfgetospeed(&t), B9600);

    // 7-bit characters are asked of the port; a pseudo-terminal refuses them.
    const auto seven = test::RunKassetaProgram(dir.path(), {"-u", "2,9600,7", "game.cas", Port()});
    EXPECT_EQ(seven.exitCode, 1);
    // Windows sets the whole line up in one step and cannot tell which setting was refused.
    const std::string refused = TestingWindowsBuild()
                                    ? " refuses a speed of 9600 baud with 7-bit characters.\n"
                                    : " refuses 7-bit characters.\n";
    EXPECT_TRUE(
        seven.err.ends_with("Error: The serial port can't be used: " + line.slaveName() + refused))
        << seven.err;
    // The refusal comes before the first byte is sent. What the first run sent was taken off the
    // line by the read above.
    EXPECT_EQ(line.ReadMaster(), Bytes{});
}

TEST_F(SerialCli, ReceivesIntoACasFile) {
    const Bytes program = AwkwardProgram(300);
    // Bytes that wait on the line before the transfer began are not part of it.
    line.WriteMaster({0x00, 0x01, 0x05});
    // Had the three waiting bytes been kept, they and the first zero of the real header would read
    // as the start of a header with a length of 5.
    ChildProgram child(dir.path(), {Port()});
    WaitForRawLine();
    line.WriteMaster(WireBytes(program, true));
    const auto run = child.Finish();

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Processing COM input from '" + Port() + "'. Press <ESC> to stop.\n");
    // The wire form carries no name, so the program is saved under the default one.
    EXPECT_NE(run.err.find("Saving CAS file: tvcdefault.cas"), std::string::npos);
    EXPECT_EQ(ReadBytes(dir / "tvcdefault.cas"), test::MakeCasBytes(program, true));
}

TEST_F(SerialCli, WrongTypeByteGivesTheDriversMessage) {
    Bytes wire = WireBytes(AwkwardProgram(8), false);
    wire[1] = 0x02;
    ChildProgram child(dir.path(), {Port()});
    WaitForRawLine();
    line.WriteMaster(wire);
    const auto run = child.Finish();

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, kBannerLine +
                           "Error: What arrived is not a program: its header is not a program "
                           "header.\n");
    EXPECT_EQ(test::FolderEntries(dir.path()), std::vector<std::string>{});
}

TEST_F(SerialCli, TwoComInputsOfAListAreReceivedOneAfterTheOther) {
    if (TestingWindowsBuild()) {
        GTEST_SKIP() << "wine opens a port without taking it exclusively, so the second "
                        "reception cannot be seen to begin";
    }
    const Bytes first = AwkwardProgram(40);
    const Bytes second{0x10, 0x20, 0x30};
    // The port stands twice in the list with a comment between, which must not count as an input.
    test::WriteText(dir / "list.txt", Port() + "\n# comment\n" + Port() + "\n");
    ChildProgram child(dir.path(), {"-l", "list.txt", "*.cas"});
    WaitForRawLine();
    line.WriteMaster(WireBytes(first, false));
    // The file shows that the first reception is over. The line can't show it, since it stays raw
    // from then on.
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(dir / "tvcdefault.cas"); }));
    // The second reception has opened the port when it holds it exclusively again.
    ASSERT_TRUE(WaitUntil([&] { return line.HeldExclusively(); }));
    line.WriteMaster(WireBytes(second, true));
    const auto run = child.Finish();

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadBytes(dir / "tvcdefault.cas"), test::MakeCasBytes(first, false));
    // Both programs have the same default name, so the second gets a number and the first file
    // stays as it was. The different autostart flags would also betray a mix-up.
    EXPECT_EQ(ReadBytes(dir / "tvcdefault(1).cas"), test::MakeCasBytes(second, true));
}

TEST_F(SerialCli, CtrlCEndsAReceptionHalfWayAndSavesNothing) {
    const Bytes wire = WireBytes(AwkwardProgram(40), false);
    ChildProgram child(dir.path(), {Port()});
    WaitForRawLine();
    // 20 of 56 bytes are the header and 4 bytes of the program, so the child is still waiting for
    // 36 more when the signal comes.
    line.WriteMaster(Bytes(wire.begin(), wire.begin() + 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(child.Running());
    child.Signal(SIGINT);
    // The limit of five seconds makes a child that ignores the signal fail the test.
    const auto run = child.Finish(std::chrono::seconds(5));

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, kBannerLine);  // stopped by the user: no error of its own
    EXPECT_EQ(test::FolderEntries(dir.path()), std::vector<std::string>{});
}

TEST_F(SerialCli, MissingPortEndsWithAClearError) {
    const auto run = test::RunKassetaProgram(dir.path(), {"COM:" + (dir / "nothing")});
    EXPECT_EQ(run.exitCode, 1);
    // The system's words for a missing file differ; Windows' own end the line.
    const std::string opened =
        "Error: The serial port can't be used: " + (dir / "nothing") + " can't be opened (";
    if (TestingWindowsBuild()) {
        EXPECT_NE(run.err.find(opened), std::string::npos) << run.err;
        EXPECT_TRUE(run.err.ends_with(").\n")) << run.err;
    } else {
        EXPECT_TRUE(run.err.ends_with(opened + "No such file or directory).\n")) << run.err;
    }
}

// On Windows COM5: is the port \\.\COM5; wine maps it to a Unix device through a link in its
// prefix, here to the test's pseudo-terminal.
TEST_F(SerialCli, ComPortNumberOfMinusUOnWindows) {
    if (!TestingWindowsBuild()) {
        GTEST_SKIP() << "the Windows build under wine only";
    }
    const char* prefix = std::getenv("WINEPREFIX");
    const char* home = std::getenv("HOME");
    // Without WINEPREFIX the prefix is the .wine folder in the home folder.
    const std::filesystem::path devices =
        std::filesystem::path(prefix != nullptr ? prefix : std::string(home) + "/.wine") /
        "dosdevices";
    ASSERT_TRUE(std::filesystem::is_directory(devices)) << devices;
    const std::filesystem::path com5 = devices / "com5";
    // A link left from before would make create_symlink fail. Removing one that doesn't exist is
    // no error.
    std::filesystem::remove(com5);
    std::filesystem::create_symlink(line.slaveName(), com5);

    const Bytes program = AwkwardProgram(200);
    test::WriteBytes(dir / "game.cas", test::MakeCasBytes(program, true));
    // Nothing follows "COM:" here, so the port number of -u decides, and the output below names it
    // as COM5.
    const auto run = test::RunKassetaProgram(dir.path(), {"-u", "5,9600,8", "game.cas", "COM:"});
    // The link goes before anything is checked, so that it doesn't outlast the test's pair.
    std::filesystem::remove(com5);

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "Loading CAS file:game.cas\n"
              "Sending file over 'COM5:'. Press <ESC> to stop.\n");
    EXPECT_EQ(line.ReadMaster(), WireBytes(program, true));
    const termios settings = line.SlaveSettings();
    EXPECT_EQ(cfgetospeed(&settings), B9600);
}

// The keyboard: a pseudo-terminal as standard input and controlling terminal.
class EscapeKeyCli : public SerialCli {
protected:
    void SetUp() override {
        if (TestingWindowsBuild()) {
            GTEST_SKIP() << "the Windows build reads Escape from the console's input events, "
                            "not from the terminal these tests drive";
        }
        SerialCli::SetUp();
        ASSERT_TRUE(keyboard.ok());
        // Taken before a child starts, so this is the state that the child has to bring back.
        before = keyboard.SlaveSettings();
        // KeyboardWatched takes a cleared ICANON as its sign, so the bit has to be set at the
        // beginning.
        ASSERT_NE(before.c_lflag & ICANON, 0u);
    }
    // The child turns line mode off on its terminal when it starts to listen for keys. Until then
    // a key would sit in the line buffer, so the tests wait for this before they press one.
    bool KeyboardWatched() const { return (keyboard.SlaveSettings().c_lflag & ICANON) == 0; }
    void ExpectKeyboardRestored() const {
        const termios after = keyboard.SlaveSettings();
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
        EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
    }

    PtyPair keyboard;
    termios before{};
};

// Escape gives the program up as an input that cannot be read, whether nothing or part of it
// has arrived; nothing is saved.
TEST_F(EscapeKeyCli, EscapeStopsAWaitingReceptionAndTheTerminalIsRestored) {
    const Bytes wire = WireBytes(AwkwardProgram(40), false);
    // The first round stops a reception that has received nothing, the second one that has the
    // header and 4 of the 40 program bytes.
    for (const std::size_t arrived : {std::size_t{0}, std::size_t{20}}) {
        SCOPED_TRACE(arrived);
        ChildProgram child(dir.path(), {Port()}, ChildOptions{{}, keyboard.slaveName()});
        WaitForRawLine();
        // Both waits are needed: the first shows that the port is ready, the second that keys are
        // being read.
        ASSERT_TRUE(WaitUntil([&] { return KeyboardWatched(); }));
        line.WriteMaster(Bytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(arrived)));
        keyboard.WriteMaster({0x1B});
        const auto run = child.Finish(std::chrono::seconds(5));

        EXPECT_EQ(run.exitCode, 1);
        // Unlike Ctrl-C, which leaves only the banner, Escape counts as an input that failed and
        // gives an error line.
        EXPECT_EQ(run.err,
                  kBannerLine + "Error: Input file can't be opened or its format is invalid.\n");
        EXPECT_EQ(test::FolderEntries(dir.path()), std::vector<std::string>{});
        ExpectKeyboardRestored();
        // The next run waits for the line to be made raw again.
        termios cooked = line.SlaveSettings();
        // The first round leaves the line raw, so without this WaitForRawLine would return at once
        // in the second and the bytes could be written before the new child has the port.
        cooked.c_lflag |= ICANON | ECHO;
        tcsetattr(line.slave(), TCSANOW, &cooked);
    }
}

TEST_F(EscapeKeyCli, KeysWithEscapeSequencesDoNotStopIt) {
    const Bytes program{1, 2, 3, 4, 5};
    ChildProgram child(dir.path(), {Port()}, ChildOptions{{}, keyboard.slaveName()});
    WaitForRawLine();
    ASSERT_TRUE(WaitUntil([&] { return KeyboardWatched(); }));
    keyboard.WriteMaster({0x1B, '[', 'A', 'x', 0x1B, 'O', 'P'});  // up arrow, x, F1
    // The sequences are written in one go, so each 0x1B has its next byte close behind. The pause
    // gives the child time to act on them, and the check after it shows that it did not stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(child.Running());
    line.WriteMaster(WireBytes(program, false));
    const auto run = child.Finish();

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadBytes(dir / "tvcdefault.cas"), test::MakeCasBytes(program, false));
    ExpectKeyboardRestored();
}

TEST_F(EscapeKeyCli, EscapeStopsASendThatTheLineHoldsUp) {
    // Nobody reads the line, so its buffer fills and the sender waits for room.
    const Bytes program = AwkwardProgram(60000);
    test::WriteBytes(dir / "big.cas", test::MakeCasBytes(program, false));
    ChildProgram child(dir.path(), {"big.cas", Port()}, ChildOptions{{}, keyboard.slaveName()});
    // Nothing is written to the line in this test, so only the keyboard has to be ready.
    ASSERT_TRUE(WaitUntil([&] { return KeyboardWatched(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Still running after the pause, the child is stuck in the middle of the send.
    ASSERT_TRUE(child.Running());
    keyboard.WriteMaster({0x1B});
    const auto run = child.Finish(std::chrono::seconds(5));

    EXPECT_EQ(run.exitCode, 1);
    // A send that is stopped ends with code 1 but without an error line, where a stopped reception
    // gives one.
    EXPECT_EQ(run.err.find("Error"), std::string::npos) << run.err;
    // Even with the header counted, fewer bytes arrived than the program has, so the send really
    // was cut short.
    EXPECT_LT(line.ReadMaster().size(), program.size());
    ExpectKeyboardRestored();
}

}  // namespace
}  // namespace kasseta::test
