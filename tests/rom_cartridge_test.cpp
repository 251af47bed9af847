// ROM cartridges: the loader images against their listings, the layout of the image, and the
// loaders' own copy and unpack code run on a small Z80 interpreter over real programs.
#include "image/rom_cartridge.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "image/cas_file.h"
#include "image/zx7.h"
#include "support/test_support.h"

namespace kasseta {
namespace {

using test::Bytes;
using test::NewImage;

// The loader listings, sixteen bytes a row.
const char* const kLoaderListings[] = {
    // loader 0
    "4D 4F 50 53 3E 30 32 03 00 D3 02 21 EA FF 19 22 "
    "80 08 21 4D C0 11 82 08 01 48 00 ED B0 CD 82 08 "
    "21 97 C0 11 EF 19 ED 4B 95 C0 ED B0 AF D3 00 21 "
    "EF 19 22 20 17 22 22 17 3A BB 08 FE 02 C2 BC 08 "
    "3E 0F 32 B6 0E 2A 80 08 3E 20 D3 02 E9 3E 70 32 "
    "03 00 D3 02 3A 0C DA FE 5B 20 23 3E 01 32 BB 08 "
    "21 00 17 E5 DD E1 01 EF 02 11 01 17 36 00 ED B0 "
    "21 5B FB 11 08 00 01 27 00 ED B0 CD 10 DE 3E 30 "
    "32 03 00 D3 02 C9 02 3E 70 32 03 00 D3 02 FB 2A "
    "22 17 C3 23 DE ",
    // loader 1
    "4D 4F 50 53 3E 30 32 03 00 D3 02 21 EA FF 19 22 "
    "80 08 21 55 C0 11 82 08 01 48 00 ED B0 CD 82 08 "
    "21 9F C0 11 EF 19 ED 4B 9D C0 7E ED A0 D3 00 78 "
    "B1 C2 2A C0 AF D3 00 21 EF 19 22 20 17 22 22 17 "
    "3A BB 08 FE 02 C2 BC 08 3E 0F 32 B6 0E 2A 80 08 "
    "3E 20 D3 02 E9 3E 70 32 03 00 D3 02 3A 0C DA FE "
    "5B 20 23 3E 01 32 BB 08 21 00 17 E5 DD E1 01 EF "
    "02 11 01 17 36 00 ED B0 21 5B FB 11 08 00 01 27 "
    "00 ED B0 CD 10 DE 3E 30 32 03 00 D3 02 C9 02 3E "
    "70 32 03 00 D3 02 FB 2A 22 17 C3 23 DE ",
    // loader 2
    "4D 4F 50 53 3E 30 32 03 00 D3 02 21 EA FF 19 22 "
    "80 08 21 47 C0 11 82 08 01 48 00 ED B0 CD 82 08 "
    "21 D7 C0 11 EF 19 CD 8F C0 21 EF 19 22 20 17 22 "
    "22 17 3A BB 08 FE 02 C2 BC 08 3E 0F 32 B6 0E 2A "
    "80 08 3E 20 D3 02 E9 3E 70 32 03 00 D3 02 3A 0C "
    "DA FE 5B 20 23 3E 01 32 BB 08 21 00 17 E5 DD E1 "
    "01 EF 02 11 01 17 36 00 ED B0 21 5B FB 11 08 00 "
    "01 27 00 ED B0 CD 10 DE 3E 30 32 03 00 D3 02 C9 "
    "02 3E 70 32 03 00 D3 02 FB 2A 22 17 C3 23 DE 3E "
    "80 ED A0 CD CF C0 30 F9 D5 01 00 00 50 14 CD CF "
    "C0 30 FA D4 CF C0 CB 11 CB 10 38 20 15 20 F4 03 "
    "5E 23 37 CB 13 30 0C 16 10 CD CF C0 CB 12 30 F9 "
    "14 CB 3A CB 1B E3 E5 ED 52 D1 ED B0 E1 30 C4 87 "
    "C0 7E 23 17 C9 ",
    // loader 3
    "4D 4F 50 53 3E 30 32 03 00 D3 02 21 EA FF 19 22 "
    "80 08 21 4A C0 11 82 08 01 48 00 ED B0 CD 82 08 "
    "21 DC C0 11 EF 19 CD 92 C0 AF D3 00 21 EF 19 22 "
    "20 17 22 22 17 3A BB 08 FE 02 C2 BC 08 3E 0F 32 "
    "B6 0E 2A 80 08 3E 20 D3 02 E9 3E 70 32 03 00 D3 "
    "02 3A 0C DA FE 5B 20 23 3E 01 32 BB 08 21 00 17 "
    "E5 DD E1 01 EF 02 11 01 17 36 00 ED B0 21 5B FB "
    "11 08 00 01 27 00 ED B0 CD 10 DE 3E 30 32 03 00 "
    "D3 02 C9 02 3E 70 32 03 00 D3 02 FB 2A 22 17 C3 "
    "23 DE 3E 80 ED A0 CD D2 C0 30 F9 D5 01 00 00 50 "
    "14 CD D2 C0 30 FA D4 D2 C0 CB 11 CB 10 38 20 15 "
    "20 F4 03 5E 23 37 CB 13 30 0C 16 10 CD D2 C0 CB "
    "12 30 F9 14 CB 3A CB 1B E3 E5 ED 52 D1 ED B0 E1 "
    "30 C4 87 C0 7E D3 00 23 17 C9 ",
};

// Each row of a listing has to end in a space, because adjacent literals are joined: without it
// "22 " and "80" would become the one item 2280, which the cast cuts to 0x80, and a byte would be
// lost. An item that is not hexadecimal makes std::stoul throw, which fails the test.
Bytes ParseListing(const char* listing) {
    std::istringstream in(listing);
    Bytes bytes;
    std::string item;
    while (in >> item) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(item, nullptr, 16)));
    }
    return bytes;
}

// Hands out a copy, so a test can patch the bytes. An index outside 0 to 3 gives an empty one.
Bytes Loader(int loader) {
    const auto code = CartridgeLoader(loader);
    return Bytes(code.begin(), code.end());
}

Bytes Counting(std::size_t n) {
    return test::Sequence(n, 13, 5);
}

TEST(RomCartridgeTest, LoaderImagesMatchTheirListings) {
    // The sizes are written out so that a listing and an image that lost the same bytes do not
    // pass as equal. Loader 0, for example, has nine rows of 16 bytes and one of 5, which makes
    // 149.
    const std::size_t sizes[] = {149, 157, 213, 218};
    for (int loader = 0; loader < 4; ++loader) {
        const Bytes expected = ParseListing(kLoaderListings[loader]);
        EXPECT_EQ(expected.size(), sizes[loader]);
        EXPECT_EQ(Loader(loader), expected) << "loader " << loader;
    }
    EXPECT_TRUE(CartridgeLoader(-1).empty());
    EXPECT_TRUE(CartridgeLoader(4).empty());
}

// Loader 1 is loader 0 with the block copy (ED B0 at 0x2A) replaced by a byte loop that shows
// every byte on the border, and the addresses behind it moved by the 8 bytes it adds: the
// resident routine (0x13), the program (0x21) and the length field (0x28).
TEST(RomCartridgeTest, BorderCopyLoaderDiffersOnlyInItsCopyLoop) {
    Bytes expected = Loader(0);
    // LD A,(HL); LDI; OUT (0),A; LD A,B; OR C; JP NZ,0xC02A. The jump goes back to the loop's own
    // first byte, which is at offset 0x2A of an image that sits at 0xC000. B and C are joined with
    // OR because LDI does not set the zero flag when BC reaches zero.
    const Bytes loop = {0x7E, 0xED, 0xA0, 0xD3, 0x00, 0x78, 0xB1, 0xC2, 0x2A, 0xC0};
    ASSERT_EQ(expected[0x2A], 0xED);
    ASSERT_EQ(expected[0x2B], 0xB0);
    expected.erase(expected.begin() + 0x2A, expected.begin() + 0x2C);
    expected.insert(expected.begin() + 0x2A, loop.begin(), loop.end());
    // The three patched offsets lie before 0x2A, so the insertion has not moved them. Adding 8 to
    // the low byte is enough, as none of them carries: 0x4D becomes 0x55, 0x97 becomes 0x9F and
    // 0x95 becomes 0x9D.
    expected[0x13] += 8;
    expected[0x21] += 8;
    expected[0x28] += 8;
    EXPECT_EQ(Loader(1), expected);
}

// Every loader copies the same 72-byte resident routine, from the address in its LD HL at 0x12.
TEST(RomCartridgeTest, EveryLoaderCarriesTheSameResidentRoutine) {
    Bytes first;
    for (int loader = 0; loader < 4; ++loader) {
        const Bytes code = Loader(loader);
        ASSERT_EQ(code[0x12], 0x21);
        // The high byte 0xC0 puts the address in the first page of the slot, so the low byte at
        // 0x13 serves directly as an offset into the image below.
        ASSERT_EQ(code[0x14], 0xC0);
        ASSERT_EQ(code[0x18], 0x01);  // LD BC, 0x0048
        ASSERT_EQ(code[0x19], 0x48);
        const Bytes routine(code.begin() + code[0x13], code.begin() + code[0x13] + 0x48);
        if (loader == 0) {
            first = routine;
            // In loader 0 the routine is the last part: 0x4D + 0x48 = 0x95 = 149, the size of the
            // loader. In loaders 2 and 3 the unpacker follows it.
            EXPECT_EQ(code[0x13] + 0x48, static_cast<int>(code.size()));
        }
        EXPECT_EQ(routine, first) << "loader " << loader;
    }
}

TEST(RomCartridgeTest, ImageLayout) {
    const Bytes program = Counting(100);
    const auto image = NewImage("", program);
    for (int loader = 0; loader < 4; ++loader) {
        const Bytes cartridge = *BuildRomCartridge(*image, loader);
        const std::size_t size = Loader(loader).size();
        ASSERT_GT(cartridge.size(), size + 2);
        EXPECT_EQ(std::string(cartridge.begin(), cartridge.begin() + 4), "MOPS");
        EXPECT_TRUE(
            std::equal(cartridge.begin(), cartridge.begin() + size, Loader(loader).begin()));
        // The length field holds the size of the program as it will lie in memory, low byte first.
        // It is 100 for the compressing loaders too, although their payload has another size.
        EXPECT_EQ(cartridge[size], 100);
        EXPECT_EQ(cartridge[size + 1], 0);
        const Bytes payload(cartridge.begin() + size + 2, cartridge.end());
        if (IsCompressingLoader(loader)) {
            EXPECT_EQ(payload, *Zx7Pack(program)) << loader;
        } else {
            EXPECT_EQ(payload, program) << loader;
        }
    }
    // 149 bytes of loader, 2 of length and 100 of program.
    EXPECT_EQ(BuildRomCartridge(*image, 0)->size(), 251u);
    EXPECT_EQ(BuildRomCartridge(*image, 2)->size(), 213u + 2 + Zx7Pack(program)->size());
    // A length with two different bytes, neither of them zero, shows that the high byte is really
    // stored. Loader 3 is 218 bytes long, so the field lies at 218 and 219.
    const auto large = NewImage("", Counting(0x1234));
    const Bytes cartridge = *BuildRomCartridge(*large, 3);
    EXPECT_EQ(cartridge[218], 0x34);
    EXPECT_EQ(cartridge[219], 0x12);
}

TEST(RomCartridgeTest, RefusalsCreateNoFile) {
    test::TempDir dir;
    const auto program = NewImage("", Counting(10));
    const auto empty = NewImage("", {});
    const struct {
        const ProgramImage* image;
        int loader;
    } cases[] = {{program.get(), 4}, {program.get(), -1}, {empty.get(), 0},
                 {empty.get(), 1},   {empty.get(), 2},    {empty.get(), 3}};
    for (const auto& c : cases) {
        // A refused image comes back with no bytes at all, both for a loader number out of range
        // and for an empty program.
        EXPECT_TRUE(BuildRomCartridge(*c.image, c.loader)->empty()) << c.loader;
        EXPECT_FALSE(WriteRomCartridge(*c.image, dir / "out.rom", c.loader)) << c.loader;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.rom")) << c.loader;
    }
    // One byte more than the slot holds behind the 149-byte loader and the length.
    const auto tooLarge = NewImage("", Counting(16384 - 151 + 1));
    // 149 + 2 + 16234 = 16385. Building does not apply the limit of the slot; the write does, so a
    // caller that uses the built image directly has to check its size.
    EXPECT_EQ(BuildRomCartridge(*tooLarge, 0)->size(), kCartridgeSlotBytes + 1);
    EXPECT_FALSE(WriteRomCartridge(*tooLarge, dir / "out.rom", 0));
    EXPECT_FALSE(std::filesystem::exists(dir / "out.rom"));
    const auto fits = NewImage("", Counting(16384 - 151));
    EXPECT_TRUE(WriteRomCartridge(*fits, dir / "fits.rom", 0));
    EXPECT_FALSE(WriteRomCartridge(*program, dir / "missing/out.rom", 0));
    // This write comes last because the checks above need the name out.rom to be still unused.
    ASSERT_TRUE(WriteRomCartridge(*program, dir / "out.rom", 1));
    EXPECT_EQ(test::ReadBytes(dir / "out.rom"), *BuildRomCartridge(*program, 1));
}

// Just enough of the Z80 to run the loaders' copy loops and their ZX7 unpacker: the carry and
// zero flags, the instructions they use, port writes recorded.
class Z80 {
public:
    // Starts as all zeros, which the check for stray writes in ExpectLoaderDelivers relies on.
    // With 65536 bytes any 16-bit address is a valid index.
    std::array<std::uint8_t, 65536> memory{};
    // The values written to port 0, in order; writes to other ports are dropped.
    std::vector<std::uint8_t> port0;
    std::string fault;

    // Runs from `start` until the program counter reaches `stop`.
    bool Run(std::uint16_t start, std::uint16_t stop, long limit = 200'000'000) {
        // Sets the program counter and the stack pointer but leaves registers, flags, memory and
        // port0 as they are, so a second run on the same object would start from what the first
        // one left.
        pc_ = start;
        sp_ = 0x0100;
        // The stop address is compared before each instruction, so the instruction there is not
        // executed. It must be the first byte of an instruction, or the run goes past it.
        for (long steps = 0; pc_ != stop; ++steps) {
            if (steps == limit) {
                fault = "step limit";
                return false;
            }
            if (!Step()) {
                return false;
            }
        }
        return true;
    }

private:
    std::uint8_t Fetch() { return memory[pc_++]; }
    std::uint16_t FetchWord() {
        // The low byte is read in a statement of its own, since C++ does not fix which operand of
        // | is evaluated first.
        const std::uint8_t low = Fetch();
        return static_cast<std::uint16_t>(low | Fetch() << 8);
    }
    // The high byte goes to the higher address. With the stack pointer at 0x0100, pushing 0xC029
    // puts 0xC0 at 0x00FF and 0x29 at 0x00FE, and Pop reads them back in the opposite order.
    void Push(std::uint16_t value) {
        memory[--sp_] = static_cast<std::uint8_t>(value >> 8);
        memory[--sp_] = static_cast<std::uint8_t>(value);
    }
    std::uint16_t Pop() {
        const std::uint8_t low = memory[sp_++];
        return static_cast<std::uint16_t>(low | memory[sp_++] << 8);
    }
    std::uint16_t Pair(std::uint8_t h, std::uint8_t l) const {
        return static_cast<std::uint16_t>(h << 8 | l);
    }
    // Takes a wider value and keeps its low 16 bits, so that counting a pair down from 0 gives
    // 0xFFFF and up from 0xFFFF gives 0.
    void SetPair(std::uint8_t& h, std::uint8_t& l, unsigned value) {
        h = static_cast<std::uint8_t>(value >> 8);
        l = static_cast<std::uint8_t>(value);
    }
    // The offset counts from the byte after the instruction. The caller fetches it as an argument,
    // so the program counter has passed it whether or not the jump is taken. In loader 2 the JR NC
    // at 0xC096 has offset 0xF9, or -7: 0xC098 - 7 = 0xC091, the LDI that copies a literal.
    void Jump(bool taken, std::int8_t e) {
        if (taken) {
            pc_ = static_cast<std::uint16_t>(pc_ + e);
        }
    }
    // Rotates through the carry: the old carry enters at bit 0 and bit 7 becomes the new carry.
    // 0x80 with the carry set gives 0x01, and the carry stays set.
    std::uint8_t RotateLeft(std::uint8_t v) {
        const bool out = (v & 0x80) != 0;
        v = static_cast<std::uint8_t>(v << 1 | (carry_ ? 1 : 0));
        carry_ = out;
        zero_ = v == 0;
        return v;
    }
    // Leaves carry and zero alone. The unpacker needs that: the JR NC after its LDIR still tests
    // the carry of the SBC HL,DE made before the copy.
    void Ldi() {
        memory[Pair(d_, e_)] = memory[Pair(h_, l_)];
        SetPair(h_, l_, Pair(h_, l_) + 1u);
        SetPair(d_, e_, Pair(d_, e_) + 1u);
        SetPair(b_, c_, Pair(b_, c_) - 1u);
    }

    bool Step();

    std::uint16_t pc_ = 0;
    std::uint16_t sp_ = 0;
    std::uint8_t a_ = 0, b_ = 0, c_ = 0, d_ = 0, e_ = 0, h_ = 0, l_ = 0;
    bool carry_ = false;
    bool zero_ = false;
};

// Executes one instruction and returns true, or sets the fault text and returns false. Operands
// must be fetched even when a condition fails, or the next step would take them for an opcode.
bool Z80::Step() {
    const std::uint16_t at = pc_;
    const std::uint8_t op = Fetch();
    switch (op) {
        case 0x01:
            SetPair(b_, c_, FetchWord());
            return true;
        case 0x03:
            SetPair(b_, c_, Pair(b_, c_) + 1u);
            return true;
        case 0x11:
            SetPair(d_, e_, FetchWord());
            return true;
        case 0x14:
            // INC D and DEC D set zero but must not touch the carry. After DEC D the unpacker
            // jumps back to a CALL NC, which reads the next bit because the carry is still clear
            // from RL B.
            zero_ = ++d_ == 0;
            return true;
        case 0x15:
            zero_ = --d_ == 0;
            return true;
        case 0x16:
            d_ = Fetch();
            return true;
        case 0x17: {  // RLA leaves the zero flag alone
            const bool z = zero_;
            a_ = RotateLeft(a_);
            zero_ = z;
            return true;
        }
        case 0x20:
            Jump(!zero_, static_cast<std::int8_t>(Fetch()));
            return true;
        case 0x21:
            SetPair(h_, l_, FetchWord());
            return true;
        case 0x23:
            SetPair(h_, l_, Pair(h_, l_) + 1u);
            return true;
        case 0x30:
            Jump(!carry_, static_cast<std::int8_t>(Fetch()));
            return true;
        case 0x37:
            // The unpacker sets the carry just before RL E, which puts a 1 into bit 0 of the
            // offset byte. RR E later moves that 1 back into the carry, where SBC HL,DE uses it.
            carry_ = true;
            return true;
        case 0x38:
            Jump(carry_, static_cast<std::int8_t>(Fetch()));
            return true;
        case 0x3E:
            a_ = Fetch();
            return true;
        case 0x50:
            d_ = b_;
            return true;
        case 0x5E:
            e_ = memory[Pair(h_, l_)];
            return true;
        case 0x78:
            a_ = b_;
            return true;
        case 0x7E:
            a_ = memory[Pair(h_, l_)];
            return true;
        case 0x87:
            // The unpacker takes its bits from A this way, with a marker bit below them. A starts
            // as 0x80, so the first doubling gives 0 with the carry set, and the next byte is
            // loaded. RLA then brings that carry in as the new marker: 0xA5 becomes 0x4B with its
            // top bit in the carry. Seven more doublings deliver the other bits, and the next one
            // gives zero again.
            carry_ = (a_ & 0x80) != 0;
            a_ = static_cast<std::uint8_t>(a_ << 1);
            zero_ = a_ == 0;
            return true;
        case 0xAF:
            a_ = 0;
            carry_ = false;
            zero_ = true;
            return true;
        case 0xB1:
            a_ |= c_;
            carry_ = false;
            zero_ = a_ == 0;
            return true;
        case 0xC0:
            if (!zero_) {
                pc_ = Pop();
            }
            return true;
        case 0xC2: {
            const std::uint16_t target = FetchWord();
            if (!zero_) {
                pc_ = target;
            }
            return true;
        }
        case 0xC9:
            pc_ = Pop();
            return true;
        case 0xCD: {
            const std::uint16_t target = FetchWord();
            // The target has been fetched by now, so the pushed address is that of the instruction
            // after the call.
            Push(pc_);
            pc_ = target;
            return true;
        }
        case 0xD1:
            SetPair(d_, e_, Pop());
            return true;
        case 0xD3:
            // The port number is fetched for any port, but the value is recorded for port 0 alone.
            Fetch() == 0 ? port0.push_back(a_) : void();
            return true;
        case 0xD4: {
            const std::uint16_t target = FetchWord();
            if (!carry_) {
                Push(pc_);
                pc_ = target;
            }
            return true;
        }
        case 0xD5:
            Push(Pair(d_, e_));
            return true;
        case 0xE1:
            SetPair(h_, l_, Pop());
            return true;
        case 0xE3: {
            // EX (SP),HL as a pop and a push: the depth of the stack stays the same.
            const std::uint16_t top = Pop();
            Push(Pair(h_, l_));
            SetPair(h_, l_, top);
            return true;
        }
        case 0xE5:
            Push(Pair(h_, l_));
            return true;
        case 0xCB: {
            const std::uint8_t sub = Fetch();
            // RL for B, C, D and E (0x10 to 0x13), RR E (0x1B) and SRL D (0x3A). Any other second
            // byte leaves the pointer null and ends in the fault below.
            std::uint8_t* reg = sub == 0x10   ? &b_
                                : sub == 0x11 ? &c_
                                : sub == 0x12 ? &d_
                                : sub == 0x13 ? &e_
                                : sub == 0x1B ? &e_
                                : sub == 0x3A ? &d_
                                              : nullptr;
            if (reg == nullptr) {
                break;
            }
            if (sub <= 0x13) {
                *reg = RotateLeft(*reg);
            } else if (sub == 0x1B) {
                // The bit that drops out is saved first, because the old carry is still needed for
                // bit 7.
                const bool out = (*reg & 1) != 0;
                *reg = static_cast<std::uint8_t>(*reg >> 1 | (carry_ ? 0x80 : 0));
                carry_ = out;
                zero_ = *reg == 0;
            } else {
                carry_ = (*reg & 1) != 0;
                *reg = static_cast<std::uint8_t>(*reg >> 1);
                zero_ = *reg == 0;
            }
            return true;
        }
        case 0xED: {
            const std::uint8_t sub = Fetch();
            if (sub == 0xA0) {
                Ldi();
                return true;
            }
            if (sub == 0xB0) {
                // The whole copy counts as one step against the limit of Run. It goes byte by byte
                // upwards, so a source that overlaps the target repeats what was just written; a
                // match one byte back fills a run this way. BC is tested after the copy, so a
                // count of 0 moves 65536 bytes.
                do {
                    Ldi();
                } while (Pair(b_, c_) != 0);
                return true;
            }
            if (sub == 0x4B) {
                const std::uint16_t address = FetchWord();
                c_ = memory[address];
                b_ = memory[static_cast<std::uint16_t>(address + 1)];
                return true;
            }
            if (sub == 0x52) {
                // Computed as int so that a borrow shows as a negative result. The incoming carry
                // matters: with HL = 0x19F0, a stored offset of 0 in DE and the carry set, the
                // result is 0x19EF, one byte back.
                const int result = Pair(h_, l_) - Pair(d_, e_) - (carry_ ? 1 : 0);
                carry_ = result < 0;
                SetPair(h_, l_, static_cast<unsigned>(result) & 0xFFFF);
                zero_ = Pair(h_, l_) == 0;
                return true;
            }
            break;
        }
        default:
            break;
    }
    // Reached by each case that breaks out. Both numbers are in hexadecimal, as std::hex stays in
    // force. For a prefixed instruction the text names the prefix, 0xCB or 0xED, and its address,
    // not the second byte.
    std::ostringstream text;
    text << "unsupported opcode " << std::hex << int(op) << " at " << at;
    fault = text.str();
    return false;
}

// Where each loader's copy or unpack part starts (LD HL, payload) and where it has finished.
struct CopyPart {
    std::uint16_t start;
    std::uint16_t stop;
};
// Indexed by loader. The runs begin at offset 0x20 because the code before it uses instructions
// such as LD (nn),A that Step does not handle. For loaders 0, 1 and 3 the stop lies behind the XOR
// A and OUT (0),A that follow the copy; loader 2 has no such pair and stops right after its CALL.
// A loader that changes in length needs new addresses here.
constexpr CopyPart kCopyParts[] = {
    {0xC020, 0xC02F}, {0xC020, 0xC037}, {0xC020, 0xC029}, {0xC020, 0xC02C}};

// Runs the cartridge's copy part and checks that exactly the program arrived at 0x19EF.
void ExpectLoaderDelivers(const Bytes& program, int loader, const std::string& what) {
    const auto image = NewImage("", program);
    const Bytes cartridge = *BuildRomCartridge(*image, loader);
    ASSERT_LE(cartridge.size(), 0x4000u) << what << ": does not fit the cartridge slot";
    // The program must end below the cartridge at 0xC000, which leaves room for 0xC000 - 0x19EF =
    // 42513 bytes.
    ASSERT_LE(0x19EF + program.size(), 0xC000u) << what;
    // A new machine for each run, with cleared memory and no port writes; it is made on the heap
    // since it holds the full 64 KB.
    auto cpu = std::make_unique<Z80>();
    std::copy(cartridge.begin(), cartridge.end(), cpu->memory.begin() + 0xC000);
    ASSERT_TRUE(cpu->Run(kCopyParts[loader].start, kCopyParts[loader].stop))
        << what << " loader " << loader << ": " << cpu->fault;
    EXPECT_TRUE(std::equal(program.begin(), program.end(), cpu->memory.begin() + 0x19EF))
        << what << " loader " << loader;
    // Nothing else in RAM was touched (the stack lies below 0x0100).
    const auto& m = cpu->memory;
    EXPECT_TRUE(std::all_of(m.begin() + 0x0100, m.begin() + 0x19EF, [](auto b) { return b == 0; }))
        << what << " loader " << loader;
    EXPECT_TRUE(std::all_of(m.begin() + 0x19EF + static_cast<long>(program.size()),
                            m.begin() + 0xC000, [](auto b) { return b == 0; }))
        << what << " loader " << loader;
    EXPECT_TRUE(std::equal(cartridge.begin(), cartridge.end(), m.begin() + 0xC000))
        << what << " loader " << loader;
    switch (loader) {
        // The byte loop writes each program byte after copying it, and the loader then clears the
        // port, which adds the 0 at the end.
        case 1: {
            Bytes border = program;
            border.push_back(0);
            EXPECT_EQ(cpu->port0, border) << what;
            break;
        }
        case 2:
            EXPECT_TRUE(cpu->port0.empty()) << what;
            break;
        default:
            // Loader 0 writes just the closing 0, while loader 3 also writes the bytes its
            // unpacker draws bits from, so the last value is what they share. The check for empty
            // must stop here, as back() on an empty vector is undefined.
            ASSERT_FALSE(cpu->port0.empty()) << what;
            EXPECT_EQ(cpu->port0.back(), 0) << what;
    }
}

TEST(RomCartridgeTest, LoadersDeliverCorpusPrograms) {
    int tried = 0;
    for (const auto& path : test::CorpusFiles()) {
        auto image = std::make_unique<ProgramImage>();
        ASSERT_EQ(ReadCasFile(*image, path.string()), LoadStatus::Loaded);
        const Bytes program = test::ProgramBytes(*image);
        for (int loader = 0; loader < 4; ++loader) {
            // A program too large for one loader may still fit with another that packs it, so the
            // size is tested per loader and not per file.
            if (BuildRomCartridge(*image, loader)->size() <= 0x4000) {
                ExpectLoaderDelivers(program, loader, path.filename().string());
                ++tried;
            }
        }
    }
    // Keeps the test from passing when few or no corpus files are found. A file counts once for
    // each loader it fits, so up to four times.
    EXPECT_GT(tried, 100);
}

TEST(RomCartridgeTest, LoadersDeliverGeneratedPrograms) {
    // The seed is fixed and the standard defines the output of mt19937, so the same bytes come out
    // on each run.
    std::mt19937 rng(3);
    Bytes random(3000);
    for (auto& b : random) {
        b = static_cast<std::uint8_t>(rng());
    }
    Bytes farRepeats = random;  // matches beyond 128 and up to 2176 bytes back
    // These 400 bytes land at 3000 and come from 500, so they repeat what lies 2500 bytes back;
    // the next 200 land at 3400 and come from 2800, 600 bytes back. Both are copied from random,
    // because inserting a vector's own range into itself is not allowed.
    farRepeats.insert(farRepeats.end(), random.begin() + 500, random.begin() + 900);
    farRepeats.insert(farRepeats.end(), random.begin() + 2800, random.end());
    // A single byte, a long run, bytes with little to pack, distant repeats and a regular
    // sequence. The 40000 zeros exceed the slot with loaders 0 and 1 (149 + 2 + 40000 bytes), so
    // the size check below leaves them to the compressing loaders.
    const Bytes cases[] = {{0x41}, Bytes(40000, 0x00), random, farRepeats, Counting(5000)};
    for (const auto& program : cases) {
        for (int loader = 0; loader < 4; ++loader) {
            if (BuildRomCartridge(*NewImage("", program), loader)->size() <= 0x4000) {
                ExpectLoaderDelivers(program, loader, std::to_string(program.size()) + " bytes");
            }
        }
    }
}

}  // namespace
}  // namespace kasseta
