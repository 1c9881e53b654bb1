// The VGA core: indexed registers, attribute flip-flop, DAC, input status
// timing, CRTC protection and S3 lock keys, addressing, planar memory.
#include <gtest/gtest.h>

#include <vector>

#include "hw/machine.h"
#include "hw/shortcuts.h"
#include "hw/vga.h"

namespace {

using hw::u32;
using hw::u8;

class VgaTest : public ::testing::Test {
 protected:
  void Build(hw::BoardKind kind) {
    hw::MachineDesc d;
    auto& b = d.AddDevice(kind, "vga", 0, 2);
    b.AddFunction(0, kind == hw::BoardKind::kS3 ? 0x5333 : 0x7E57, 0x8811, 0x030000).command = 3;
    ASSERT_TRUE(hw::BuildMachine(d));
    core = hw::VgaModel(hw::M().boards.at(0).get());
    ASSERT_NE(core, nullptr);
  }
  void SetUp() override { Build(hw::BoardKind::kVga); }
  void TearDown() override { hw::ResetMachine(); }

  static void Out(u32 port, u32 v, unsigned size = 1) { hw::PortWrite(port, size, v); }
  static u32 In(u32 port, unsigned size = 1) { return hw::PortRead(port, size); }
  static void Cr(u8 i, u8 v) { Out(0x3D4, i), Out(0x3D5, v); }
  static u32 CrIn(u8 i) { return Out(0x3D4, i), In(0x3D5); }
  static void Poke(u32 offset, u8 v) { hw::PhysWrite(0xA0000 + offset, 1, v); }
  static u32 Peek(u32 offset) { return hw::PhysRead(0xA0000 + offset, 1); }

  hw::VgaCore* core = nullptr;
};

TEST_F(VgaTest, BootsInTextMode3) {
  EXPECT_EQ(In(0x3CC), 0x67u);
  EXPECT_EQ(CrIn(0x11), 0x8Eu);
  EXPECT_EQ(core->gc[6], 0x0E);
  EXPECT_TRUE(core->SyncOn());
}

TEST_F(VgaTest, IndexedRegistersTakeByteAndWordWrites) {
  struct {
    u32 index_port;
    u8 index, value;
  } regs[] = {{0x3C4, 0x02, 0x0F}, {0x3CE, 0x05, 0x40}, {0x3D4, 0x13, 0x50}};
  for (auto& r : regs) {
    SCOPED_TRACE(r.index_port);
    Out(r.index_port, r.index), Out(r.index_port + 1, r.value);
    Out(r.index_port, 0);
    Out(r.index_port, r.index);
    EXPECT_EQ(In(r.index_port + 1), r.value);
    // A word write: index in the low byte, data in the high byte.
    Out(r.index_port, (u32)(r.value ^ 0x11) << 8 | r.index, 2);
    EXPECT_EQ(In(r.index_port), r.index);
    EXPECT_EQ(In(r.index_port + 1), (u32)(r.value ^ 0x11));
  }
  EXPECT_EQ(core->seq[2], 0x1E);
}

TEST_F(VgaTest, AttributeControllerFlipFlop) {
  In(0x3DA);  // flip-flop to index
  Out(0x3C0, 0x10);
  Out(0x3C0, 0x41);
  Out(0x3C0, 0x33);  // index again (palette address source on)
  Out(0x3C0, 0x0F);
  EXPECT_EQ(core->attr[0x10], 0x41);
  EXPECT_EQ(core->attr[0x13], 0x0F);
  EXPECT_TRUE(core->attr_pas);
  EXPECT_EQ(In(0x3C1), 0x0Fu);
  Out(0x3C0, 0x12);  // index; a read of input status 1 then resets the flip-flop
  In(0x3DA);
  Out(0x3C0, 0x14);
  Out(0x3C0, 0x05);
  EXPECT_EQ(core->attr[0x14], 0x05);
  EXPECT_EQ(core->attr[0x12], 0x0F) << "unchanged from boot";
}

TEST_F(VgaTest, DacAutoIncrementsPerColourAndKeepsSixBits) {
  Out(0x3C8, 0xFE);
  for (u32 v : {1, 2, 3, 0x44, 0x85, 0xFF, 7}) Out(0x3C9, v);
  EXPECT_EQ(core->dac[0xFE], (std::array<u8, 3>{1, 2, 3}));
  EXPECT_EQ(core->dac[0xFF], (std::array<u8, 3>{0x04, 0x05, 0x3F}));
  EXPECT_EQ(core->dac[0x00][0], 7) << "the index wraps";
  EXPECT_EQ(In(0x3C8), 0x00u);
  EXPECT_EQ(core->dac_data_writes, 7u);
  Out(0x3C7, 0xFF);
  EXPECT_EQ(In(0x3C7), 3u);
  EXPECT_EQ(In(0x3C9), 0x04u);
  EXPECT_EQ(In(0x3C9), 0x05u);
  EXPECT_EQ(In(0x3C9), 0x3Fu);
  EXPECT_EQ(In(0x3C9), 7u);
  core->dac_bits = 8;
  Out(0x3C8, 9);
  Out(0x3C9, 0xA0);
  EXPECT_EQ(core->dac[9][0], 0xA0);
  Out(0x3C6, 0x0F);
  EXPECT_EQ(In(0x3C6), 0x0Fu);
}

TEST_F(VgaTest, InputStatusFollowsVirtualTime) {
  bool saw_retrace = false, saw_display = false, saw_blank = false;
  // Sample two frames in 10 us steps: retrace comes and goes.
  for (int i = 0; i < 3000; i++) {
    u32 v = In(0x3DA);
    saw_retrace |= (v & 8) != 0;
    saw_display |= (v & 1) == 0;
    saw_blank |= (v & 9) == 1;
    hw::Advance(10000);
  }
  EXPECT_TRUE(saw_retrace);
  EXPECT_TRUE(saw_display);
  EXPECT_TRUE(saw_blank);
  // A wait for the retrace to start ends within a frame.
  u32 polls = 0;
  while (!(In(0x3DA) & 8) && polls < 20000) hw::Advance(1000), polls++;
  EXPECT_LT(polls, 15000u);
}

TEST_F(VgaTest, CrtcProtectionKeepsRegisters0To7) {
  Cr(0x11, 0x8E);
  Cr(0x00, 0x12);
  Cr(0x07, 0x00);  // only bit 4 may change
  EXPECT_EQ(CrIn(0x00), 0x5Fu);
  EXPECT_EQ(CrIn(0x07), 0x0Fu);
  Cr(0x08, 0x05);  // not protected
  EXPECT_EQ(CrIn(0x08), 0x05u);
  Cr(0x11, 0x0E);
  Cr(0x00, 0x12);
  EXPECT_EQ(CrIn(0x00), 0x12u);
}

TEST_F(VgaTest, PlainCoreHasNoExtendedRegisters) {
  Cr(0x38, 0x48);
  Cr(0x40, 0x01);
  EXPECT_EQ(CrIn(0x38), 0xFFu);
  EXPECT_EQ(CrIn(0x40), 0xFFu);
}

TEST_F(VgaTest, S3LockKeys) {
  Build(hw::BoardKind::kS3);
  Cr(0x31, 0x8D);
  Cr(0x40, 0x01);
  EXPECT_EQ(CrIn(0x31), 0x00u) << "locked";
  EXPECT_EQ(CrIn(0x40), 0x00u) << "locked";
  Cr(0x38, 0x48);
  Cr(0x31, 0x8D);
  Cr(0x40, 0x01);
  EXPECT_EQ(CrIn(0x31), 0x8Du);
  EXPECT_EQ(CrIn(0x40), 0x00u) << "needs the second key";
  Cr(0x39, 0xA0);
  Cr(0x40, 0x01);
  Cr(0x6A, 0x22);
  EXPECT_EQ(CrIn(0x40), 0x01u);
  EXPECT_EQ(CrIn(0x6A), 0x22u);
  Cr(0x38, 0x00);
  Cr(0x39, 0x00);
  Cr(0x31, 0x00);
  Cr(0x40, 0x00);
  EXPECT_EQ(CrIn(0x31), 0x8Du);
  EXPECT_EQ(CrIn(0x40), 0x01u);
}

TEST_F(VgaTest, MiscOutputSelectsColourOrMonoPorts) {
  Out(0x3C2, 0x66);
  EXPECT_EQ(In(0x3CC), 0x66u);
  Out(0x3D4, 0x0C);
  EXPECT_EQ(In(0x3D4), 0xFFu);
  Out(0x3B4, 0x0C), Out(0x3B5, 0x12);
  EXPECT_EQ(core->crtc[0x0C], 0x12);
  EXPECT_NE(In(0x3BA), 0xFFu);
  Out(0x3C2, 0x67);
  EXPECT_EQ(In(0x3B4), 0xFFu);
  EXPECT_EQ(CrIn(0x0C), 0x12u);
}

TEST_F(VgaTest, TextModeAddressingIsOddEven) {
  // Mode 3 as booted: window at 0xB8000, characters in plane 0, attributes
  // in plane 1 at the same plane address.
  Poke(0x18000 + 0, 'A');
  Poke(0x18000 + 1, 0x1E);
  Poke(0x18000 + 2 * 81, 'z');
  EXPECT_EQ(core->TextChar(0), 'A');
  EXPECT_EQ(core->TextAttr(0), 0x1E);
  EXPECT_EQ(core->TextChar(81), 'z');
  EXPECT_EQ(core->planes[2][0], 0) << "the font plane is not written";
  EXPECT_EQ(Peek(0x18000 + 1), 0x1Eu);
  EXPECT_EQ(Peek(0), 0xFFu) << "0xA0000 is outside the text window";
}

TEST_F(VgaTest, SequentialWritesFollowTheMapMask) {
  core->gc[6] = 0x04;  // 0xA0000, 64 KB
  core->seq[4] = 0x06; // sequential
  core->gc[5] = 0x00;
  core->seq[2] = 0x04;
  Poke(0x20, 0x7E);
  core->seq[2] = 0x03;
  Poke(0x20, 0x11);
  EXPECT_EQ(core->Glyph(1, 0), 0x7E);
  EXPECT_EQ(core->planes[0][0x20], 0x11);
  EXPECT_EQ(core->planes[1][0x20], 0x11);
  EXPECT_EQ(core->planes[3][0x20], 0x00);
  core->gc[4] = 2;  // read map 2
  EXPECT_EQ(Peek(0x20), 0x7Eu);
  EXPECT_EQ(Peek(0x10000), 0xFFu) << "outside the 64 KB window";
}

TEST_F(VgaTest, WriteModesUseSetResetBitMaskAndLatches) {
  core->gc[6] = 0x05;
  core->seq[4] = 0x06;
  core->seq[2] = 0x0F;
  core->gc[5] = 0x00;
  Poke(0, 0xFF);  // all planes 0xFF
  core->gc[1] = 0x05, core->gc[0] = 0x01;  // planes 0 and 2 from set/reset: 1 and 0
  core->gc[8] = 0xF0;
  Peek(0);  // load the latches
  Poke(0, 0x00);
  EXPECT_EQ(core->planes[0][0], 0xFF);
  EXPECT_EQ(core->planes[1][0], 0x0F);
  EXPECT_EQ(core->planes[2][0], 0x0F);
  EXPECT_EQ(core->planes[3][0], 0x0F);
  // Write mode 1 copies the latches.
  Peek(0);
  core->gc[5] = 0x01;
  Poke(100, 0x00);
  EXPECT_EQ(core->planes[1][100], 0x0F);
  // Write mode 2: each plane takes the colour bit, through the bit mask.
  core->gc[5] = 0x02, core->gc[8] = 0xFF;
  Poke(200, 0x09);
  EXPECT_EQ(core->planes[0][200], 0xFF);
  EXPECT_EQ(core->planes[1][200], 0x00);
  EXPECT_EQ(core->planes[3][200], 0xFF);
  // Read mode 1: colour compare against GR2 over the planes of GR7.
  core->gc[5] = 0x08, core->gc[2] = 0x09, core->gc[7] = 0x0F;
  EXPECT_EQ(Peek(200), 0xFFu);
  core->gc[2] = 0x01;
  EXPECT_EQ(Peek(200), 0x00u);
}

TEST_F(VgaTest, ChainFourSpreadsBytesOverPlanes) {
  core->gc[6] = 0x05;
  core->seq[4] = 0x0E;
  core->seq[2] = 0x0F;
  core->gc[5] = 0x40;
  for (u32 i = 0; i < 8; i++) Poke(i, (u8)(0x10 + i));
  EXPECT_EQ(core->planes[0][0], 0x10);
  EXPECT_EQ(core->planes[3][0], 0x13);
  EXPECT_EQ(core->planes[1][1], 0x15);
  EXPECT_EQ(Peek(6), 0x16u);
}

}  // namespace

// The early answer of the ports that only read a byte of the core
// (hw/shortcuts.h) against the plain way: every port of the legacy window,
// in colour and mono addressing, on a plain core and an S3 one (whose
// extension answers first), after the same writes to every index and data
// port, reads the same with the shortcuts on and off (the reads with
// behaviour, the DAC's data and input status, in the same order both ways).
TEST_F(VgaTest, PortsReadWhatThePlainWayReads) {
  auto reads = [&](hw::BoardKind kind, bool shortcuts) {
    const bool was = hw::SetShortcuts(shortcuts);
    hw::ResetMachine();
    Build(kind);
    std::vector<u32> got;
    for (const u8 misc : {u8(0x67), u8(0x66)}) {
      Out(0x3C2, misc);
      u8 v = 0x5A;
      for (u32 port : {0x3C4u, 0x3C6u, 0x3C7u, 0x3C8u, 0x3CEu, 0x3D4u, 0x3B4u, 0x3DAu, 0x3BAu}) Out(port, v++);
      for (u32 port = 0x3B0; port < 0x3E0; ++port) got.push_back(In(port));
      for (u32 port = 0x3B0; port < 0x3E0; port += 2) got.push_back(In(port, 2));
    }
    hw::SetShortcuts(was);
    return got;
  };
  for (const hw::BoardKind kind : {hw::BoardKind::kVga, hw::BoardKind::kS3}) {
    SCOPED_TRACE(kind == hw::BoardKind::kS3 ? "S3" : "VGA");
    const std::vector<u32> plain = reads(kind, false), fast = reads(kind, true);
    ASSERT_EQ(fast.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(fast[i], plain[i]) << "read " << i;
    EXPECT_EQ(plain[0x3CC - 0x3B0], 0x67u);  // the misc output, as written
  }
}
