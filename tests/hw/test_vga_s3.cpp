// The S3 engine's registers and busy bit, and the ICD2061A decoder on its
// own and behind CR42 of an S3 board.
#include <gtest/gtest.h>

#include <vector>

#include "hw/icd2061.h"
#include "hw/machine.h"
#include "hw/s3board.h"
#include "hw/s3engine.h"
#include "hw/vga.h"

namespace {

using hw::u32;
using hw::u8;

// Builds a machine with one S3 board and an ICD2061A clock chip for each test, so the tests drive
// the models through bus accesses and then look inside them. The three pointers are borrowed from
// that machine and must not be used after TearDown resets it.
class S3BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hw::MachineDesc d;
    auto& b = d.AddDevice(hw::BoardKind::kS3, "s3", 0, 3);
    b.clock = "ICD2061A";
    b.AddFunction(0, 0x5333, 0x8811, 0x030000).command = 3;
    ASSERT_TRUE(hw::BuildMachine(d));
    board = hw::M().boards.at(0).get();
    engine = hw::S3EngineModel(board);
    icd = hw::Icd2061aModel(board);
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(icd, nullptr);
    // The core must hold this same decoder, or the CR42 test would inspect an object that its
    // writes never reach.
    ASSERT_EQ(hw::VgaModel(board)->clock, icd);
  }
  void TearDown() override { hw::ResetMachine(); }

  hw::Board* board = nullptr;
  hw::S3Engine* engine = nullptr;
  hw::Icd2061a* icd = nullptr;
};

TEST_F(S3BoardTest, CommandLogsRegistersAndStaysBusyForAWhile) {
  // The 32-bit foreground goes through a 16-bit port, high half first: 1 then 2 give 0x00010002.
  hw::PortWrite(0xA6E8, 2, 0x0001);
  hw::PortWrite(0xA6E8, 2, 0x0002);
  hw::PortWrite(0x86E8, 2, 5);
  hw::PortWrite(0x82E8, 2, 7);
  hw::PortWrite(0x96E8, 2, 639);
  // The top four bits of the word pick the register: 479 is 0x01DF, so register 0 takes the minor
  // length, while 0xA000 puts 0 in register 0xA.
  hw::PortWrite(0xBEE8, 2, 479);
  hw::PortWrite(0xBEE8, 2, 0xA000);
  EXPECT_EQ(hw::PortRead(0x9AE8, 2) & 0x200, 0u);
  // Port 0x9AE8 is the command when written and the status when read. The write logs the values
  // set so far, so they must come first.
  hw::PortWrite(0x9AE8, 2, 0x40B3);
  ASSERT_EQ(engine->commands.size(), 1u);
  const auto& c = engine->commands[0];
  EXPECT_EQ(c.command, 0x40B3);
  EXPECT_EQ(c.cur_x, 5);
  EXPECT_EQ(c.cur_y, 7);
  EXPECT_EQ(c.major, 639);
  EXPECT_EQ(c.minor, 479);
  EXPECT_EQ(c.foreground, 0x00010002u);
  EXPECT_EQ(engine->multifunction[0xA], 0u);
  EXPECT_EQ(hw::PortRead(0x9AE8, 2) & 0x200, 0x200u);
  hw::Advance(engine->busy_ns);
  EXPECT_EQ(hw::PortRead(0x9AE8, 2) & 0x200, 0u);
  // Other engine ports read back.
  EXPECT_EQ(hw::PortRead(0x96E8, 2), 639u);
}

TEST_F(S3BoardTest, ResetKeepsTheEngineBusyUntilDone) {
  hw::PortWrite(0x42E8, 2, 0x800F);
  EXPECT_EQ(engine->resets, 1u);
  u32 polls = 0;
  while (hw::PortRead(0x9AE8, 2) & 0x200) hw::Advance(30), polls++;
  EXPECT_GT(polls, 0u);
  EXPECT_LT(polls, 1000u);
}

// Line states of a whole frame as the programming opcodes send it.
std::vector<u8> Frame(u32 word, unsigned bits) {
  // In each state bit 0 is the clock and bit 1 the data. This part unlocks with seven rising clock
  // edges while data is high.
  std::vector<u8> s = {0};
  for (int i = 0; i < 7; i++) s.insert(s.end(), {2, 3});
  // The start: two rising edges with data low, leaving the clock high for the first bit's falling
  // edge.
  s.insert(s.end(), {2, 0, 1, 0, 1});
  for (unsigned i = 0; i < bits; i++) {
    // Bits go lowest first, with the inverse on the data line at the falling edge and the bit
    // itself at the rising one. The test against 32 keeps the shift within the word's width.
    if (i < 32 && (word >> i) & 1) s.insert(s.end(), {1, 0, 2, 3});
    else s.insert(s.end(), {3, 2, 0, 1});
  }
  // The stop has data high at both edges, which no bit has.
  s.insert(s.end(), {3, 2, 3, 2, 0});
  return s;
}

TEST(Icd2061a, DecodesWordsAndTheirRegisters) {
  hw::Icd2061a icd;
  // The top field selects register 3. The PLL fields are offset: 57 + 3 = 60 multiplies, 19 + 2 =
  // 21 divides.
  const u32 word = (3u << 21) | (5u << 17) | (57u << 10) | (1u << 7) | 19u;  // memory clock
  for (u8 v : Frame(word, 24)) icd.Lines(v);
  // The mask clears bit 21, giving 0x0ABCDE, so the select field is 0.
  for (u8 v : Frame(0x2ABCDE & 0x1FFFFF, 24)) icd.Lines(v);  // register 0
  ASSERT_EQ(icd.words.size(), 2u);
  EXPECT_EQ(icd.words[0], word);
  EXPECT_TRUE(icd.programmed[3]);
  EXPECT_EQ(icd.regs[0], 0x2ABCDEu & 0x1FFFFF);
  // 2 * 14.31818 MHz * 60 / 21 / 2.
  EXPECT_EQ(icd.Frequency(3), 40909085u);
  EXPECT_EQ(icd.Frequency(1), 0u);
  EXPECT_EQ(icd.aborted, 0u);
}

TEST(Icd2061a, BrokenFramesAreNotTaken) {
  hw::Icd2061a icd;
  for (u8 v : Frame(0x123456, 0)) icd.Lines(v);   // stop right after start
  for (u8 v : Frame(0x123456, 23)) icd.Lines(v);  // one bit short
  for (u8 v : Frame(0x123456, 25)) icd.Lines(v);  // one bit too many
  EXPECT_TRUE(icd.words.empty());
  // Each frame started properly but stopped after 0, 23 or 25 bits instead of 24.
  EXPECT_EQ(icd.aborted, 3u);
  // Without the unlock nothing starts.
  std::vector<u8> f = Frame(0x123456, 24);
  f.erase(f.begin() + 1, f.begin() + 11);  // two pulses left
  for (u8 v : f) icd.Lines(v);
  EXPECT_TRUE(icd.words.empty());
}

TEST_F(S3BoardTest, Cr42DrivesTheClockLinesOnlyWithClockSelect3) {
  auto cr42 = [](u8 lines) {
    hw::PortWrite(0x3D4, 1, 0x42);
    hw::PortWrite(0x3D5, 1, 0x04 | lines);
  };
  hw::PortWrite(0x3D4, 2, 0x4838);
  hw::PortWrite(0x3D4, 2, 0xA039);
  for (u8 v : Frame(0x654321 & 0x1FFFFF, 24)) cr42(v);
  EXPECT_TRUE(icd->words.empty()) << "clock select 1";
  // 0x6F sets bits 2 and 3 of the misc output, which is clock select 3.
  hw::PortWrite(0x3C2, 1, 0x6F);
  for (u8 v : Frame(0x654321 & 0x1FFFFF, 24)) cr42(v);
  ASSERT_EQ(icd->words.size(), 1u);
  EXPECT_EQ(icd->words[0], 0x654321u & 0x1FFFFF);
}

// The register windows of the S3 model: the new-style one 16 MB above the
// linear base, the old-style one in 0xA8000-0xAFFFF, each switched by its
// CR53 bit, both the same registers.
class S3MmioTest : public ::testing::Test {
 protected:
  // kOld is the base of VGA memory, so one offset serves both windows: 0x8180 is 0xE1008180 or
  // 0xA8180.
  static constexpr u32 kLinear = 0xE0000000, kNew = kLinear + 0x1000000, kOld = 0xA0000;
  void SetUp() override {
    hw::MachineDesc d;
    auto& b = d.AddDevice(hw::BoardKind::kS3, "s3", 0, 3);
    b.framebuffer_bytes = 2u << 20;
    b.monitor = hw::Monitor{true, "MMIO", {}};
    auto& f = b.AddFunction(0, 0x5333, 0x7711, 0x030000);
    f.command = 3;
    f.AddBar(0, 0x04000000, kLinear, "framebuffer");
    ASSERT_TRUE(hw::BuildMachine(d));
    board = hw::M().boards.at(0).get();
    chip = hw::S3ChipModel(board);
    ASSERT_NE(chip, nullptr);
    hw::PortWrite(0x3D4, 2, 0x4838);
    hw::PortWrite(0x3D4, 2, 0xA039);
  }
  void TearDown() override { hw::ResetMachine(); }
  // Replaces the whole register, so opening one window closes the other unless both bits are
  // given.
  void Cr53(u8 v) { hw::PortWrite(0x3D4, 2, u32(v) << 8 | 0x53); }

  hw::Board* board = nullptr;
  hw::S3Chip* chip = nullptr;
};

TEST_F(S3MmioTest, EachWindowAnswersOnlyWhileItsCr53BitIsSet) {
  hw::PhysWrite(kNew + 0x8180, 4, 0x06000000);
  hw::PhysWrite(kOld + 0x8180, 4, 0x06000000);
  EXPECT_TRUE(chip->mmio->stores.empty());
  EXPECT_EQ(hw::PhysRead(kNew + 0x8504, 4), 0xFFFFFFFFu);  // nothing decodes there
  Cr53(0x08);
  hw::PhysWrite(kNew + 0x8180, 4, 0x06000000);
  // Only this write counts; the two made while the windows were closed left no store.
  ASSERT_EQ(chip->mmio->stores.size(), 1u);
  EXPECT_EQ(chip->mmio->Stored(0x8180, 4), 0x06000000u);
  EXPECT_EQ(hw::PhysRead(kNew + 0x8180, 4), 0x06000000u);
  EXPECT_EQ(hw::PhysRead(kNew + 0x8504, 4) & 0x2000, 0x2000u);  // engine idle
  EXPECT_EQ(hw::PhysRead(kOld + 0x8180, 4), hw::PhysRead(kOld + 0x8180, 4)) << "plain VGA memory";
  EXPECT_NE(hw::PhysRead(kOld + 0x8180, 4), 0x06000000u);
  Cr53(0x10);
  // The value written through the new window shows up here, so the registers are shared.
  EXPECT_EQ(hw::PhysRead(kOld + 0x8180, 4), 0x06000000u);
  EXPECT_EQ(hw::PhysRead(kNew + 0x8180, 4), 0xFFFFFFFFu);
  // The frame buffer below stays memory.
  hw::PhysWrite(kLinear + 0x100, 4, 0x12345678);
  EXPECT_EQ(hw::PhysRead(kLinear + 0x100, 4), 0x12345678u);
}

TEST_F(S3MmioTest, EnginePortsAndTheSerialPortAreTheChipsOwn) {
  Cr53(0x08);
  hw::S3Engine* engine = chip->engine;
  ASSERT_NE(engine, nullptr);
  hw::PhysWrite(kNew + 0x42E8, 2, 0x800F);
  EXPECT_EQ(engine->resets, 1u);
  EXPECT_EQ(hw::PhysRead(kNew + 0x9AE8, 2) & 0x200, 0x200u);
  hw::Advance(engine->busy_ns);
  EXPECT_EQ(hw::PhysRead(kNew + 0x9AE8, 2) & 0x200, 0u);
  // 0xFF20 and port 0xE2 are one serial port.
  hw::PhysWrite(kNew + 0xFF20, 2, 0x12);
  EXPECT_EQ(hw::PortRead(0xE2, 1) & 0x13, 0x12u);
  // Bits 2 and 3 read back the SCL and SDA levels that bits 0 and 1 drive: SDA alone high gives
  // 0x02 + 0x08.
  EXPECT_EQ(hw::PhysRead(kNew + 0xFF20, 2) & 0x0F, 0x0Au);  // SCL low; SDA high, read back
  hw::PortWrite(0xE2, 1, 0x13);
  EXPECT_EQ(hw::PhysRead(kNew + 0xFF20, 2) & 0x1F, 0x1Fu);
}

}  // namespace
