// GLINT family memory sizing: local buffer by the TX, SX and XL probes,
// SGRAM of PERMEDIA-class boards with its memory configuration, and the
// memory clocks that depend on the size found.
#include "glint_fixture.h"

namespace {

using glinttest::GlintTest;

// Sizes in the board description are in bytes, while mem_size counts KB, hence the factor of 1024
// in the checks below.
constexpr u32 MB = 1u << 20;
constexpr u32 MHz = 1000000;

// ---- Local buffer --------------------------------------------------------------------

struct TxCase {
  u32 installed_mb, found_mb, mode;  // mode: final value of register 0x1008
};
class GlintTxProbe : public GlintTest, public ::testing::WithParamInterface<TxCase> {};

// Gives the board a known amount of local buffer and checks both what the probe on the rendering
// device reports and the mode it leaves in the register.
TEST_P(GlintTxProbe, FindsTheInstalledLocalBuffer) {
  hw::MachineDesc d = Desc("delta_500tx.json");
  Board(d).localbuffer_bytes = GetParam().installed_mb * MB;
  Build(d);
  ASSERT_EQ(Open(), GFX_OK);
  EXPECT_EQ(h_->rec[1]->mem_size, GetParam().found_mb * 1024);
  EXPECT_EQ(Chip(1)->Peek(0x1008, 4), GetParam().mode);
}

// The mode alone does not tell the size: 4 and 8 MB end with 0x17, 12 and 16 MB with 0x19.
INSTANTIATE_TEST_SUITE_P(Sizes, GlintTxProbe,
                         ::testing::Values(TxCase{4, 4, 0x17}, TxCase{8, 8, 0x17}, TxCase{12, 12, 0x19},
                                           TxCase{16, 16, 0x19}));

struct SxCase {
  u32 banks, installed_mb, found_mb;
  bool interleave;
};
class GlintSxProbe : public GlintTest, public ::testing::WithParamInterface<SxCase> {};

// The local buffer control register must show the layout found, the shadow must hold the same
// value, and the simulated memory must have been switched to match.
TEST_P(GlintSxProbe, FindsBanksAndInterleave) {
  hw::MachineDesc d = Desc("sx300.json");
  hw::DeviceDesc& b = Board(d);
  b.localbuffer_bytes = GetParam().installed_mb * MB;
  b.chips = {"GLINT 300SX", "93C46"};
  b.knobs.lb_banks = GetParam().banks;
  Build(d);
  ASSERT_EQ(Open(), GFX_OK);
  EXPECT_EQ(h_->rec[1]->mem_size, GetParam().found_mb * 1024);
  u32 lbc = Chip(0)->Peek(0x1000, 4);
  EXPECT_EQ((lbc & 1) != 0, GetParam().interleave);
  // This two-bit field is 2 in all three layouts; only the interleave bit below it varies.
  EXPECT_EQ((lbc >> 1) & 3, 2u);
  EXPECT_EQ(gw(h_->rec[1])->shadow[GLINT_SH_LB_MEMCTL], lbc);
  EXPECT_EQ(Model()->banked_local_buffer->interleave, GetParam().interleave);
}

// Two cases have 8 MB but differ in banks, so interleaving has to follow the bank count and not
// the size.
INSTANTIATE_TEST_SUITE_P(Layouts, GlintSxProbe,
                         ::testing::Values(SxCase{1, 4, 4, false}, SxCase{2, 8, 8, true}, SxCase{1, 8, 8, false}));

struct XlCase {
  u16 board;
  const char* file;
  u32 installed_mb, found_mb, mode;
};
class GlintXlProbe : public GlintTest, public ::testing::WithParamInterface<XlCase> {};

TEST_P(GlintXlProbe, WideLocalBuffer) {
  hw::MachineDesc d = Desc(GetParam().file);
  hw::DeviceDesc& b = Board(d);
  // Word 2 identifies the board, which turns the description from the file into one with a wide
  // local buffer.
  b.eeprom[2] = GetParam().board;
  b.localbuffer_bytes = GetParam().installed_mb * MB;
  b.knobs.lbctl = 0x05400000;  // 32 MB nominal, TX probe bit
  // The BAR must span the largest buffer tested, and its address must be a multiple of its 32 MB
  // size, as PCI requires.
  b.functions[1].bars[1].size = 32 * MB;
  b.functions[1].bars[1].value = 0xA2000000;
  Build(d);
  ASSERT_EQ(Open(), GFX_OK);
  EXPECT_EQ(h_->rec[1]->mem_size, GetParam().found_mb * 1024);
  EXPECT_EQ(Chip(1)->Peek(0x1008, 4), GetParam().mode);
  EXPECT_EQ(h_->rec[0]->mem_size, 16384u);  // frame buffer of these boards
  // The mapping of device 0 is 32 MB long, twice the frame buffer size reported above, so the two
  // must not be taken for one another.
  EXPECT_EQ(h_->membases->entry[h_->rec[0]->la_index].length, 32 * MB);
  EXPECT_TRUE(GfxOptionQuery(h_, GFX_OPT_WIDE_LB));
  if (GetParam().board == 0xA42) {
    // The memory timing of device 0's shadows is set for the wide buffer.
    const glint_words* w0 = gw(h_->rec[0]);
    // Under the masks, the local buffer field in bits 7 and 8 must be 1 and the frame buffer field
    // in bits 2 to 5 must be 9.
    EXPECT_EQ(w0->shadow[GLINT_SH_LB_MEMCTL] & 0x180, 0x080u);
    EXPECT_EQ(w0->shadow[GLINT_SH_FB_MEMCTL] & 0x3C, 0x24u);
    // The frame buffer setting is kept in device 0's shadow but must also arrive in the register
    // of device 1.
    EXPECT_EQ(Chip(1)->Peek(0x1800, 4), w0->shadow[GLINT_SH_FB_MEMCTL]);
  }
}

// The mode depends on the board and not on the size: 0xA41 ends with 0x1B for both 16 and 32 MB,
// 0xA42 with 0x1A.
INSTANTIATE_TEST_SUITE_P(Boards, GlintXlProbe,
                         ::testing::Values(XlCase{0xA41, "delta_500tx.json", 16, 16, 0x1B},
                                           XlCase{0xA41, "delta_500tx.json", 32, 32, 0x1B},
                                           XlCase{0xA42, "default.json", 32, 32, 0x1A}));

TEST_F(GlintTest, LocalBufferWithoutBarFailsTheBoard) {
  hw::MachineDesc d = Desc("delta_500tx.json");
  // No local-buffer BAR: it holds no address even after one is written, and
  // nothing is probed.
  Board(d).functions[1].bars.erase(Board(d).functions[1].bars.begin() + 1);
  Build(d);
  // Device 1 alone lacks its memory, yet Open fails for the board as a whole.
  EXPECT_EQ(Open(), GFX_ERR_OS);
}

TEST_F(GlintTest, FrameBufferSizeFromMemoryControl) {
  hw::MachineDesc d = Desc("delta_500tx.json");
  // The size code starts at bit 29, so 0x20000000 is code 1.
  Board(d).knobs.fbctl = 0x20000000;  // size code 1: 2 MB
  Build(d);
  ASSERT_EQ(Open(), GFX_OK);
  EXPECT_EQ(h_->rec[0]->mem_size, 2048u);
  // The rendering device maps what device 0 was sized to.
  EXPECT_EQ(h_->membases->entry[h_->rec[1]->la_index].length, 2 * MB);
}

// ---- SGRAM -----------------------------------------------------------------------------

struct SgramCase {
  u32 installed_mb;   // 0: nothing answers behind the BAR
  u32 bar_mb;
  u32 found_kb;
  u32 size_field;     // bits 29-30 of the memory configuration
};
class GlintSgram : public GlintTest, public ::testing::WithParamInterface<SgramCase> {};

// Checks the size found by probing, the configuration built from it, and that the registers
// disturbed on the way are restored.
TEST_P(GlintSgram, ProbeAndConfiguration) {
  hw::MachineDesc d = Desc("permedia2.json");
  hw::DeviceDesc& b = Board(d);
  b.framebuffer_bytes = GetParam().installed_mb * MB;
  b.functions[0].bars[1].size = GetParam().bar_mb * MB;
  b.chips = {"PERMEDIA 2", "24C02"};  // parameters in an I2C part: the frame buffer may be missing
  if (!GetParam().installed_mb) b.functions[0].bars[1].region = "";
  Build(d);
  // A recognisable value set before Open, so that the check at the end can tell a restored
  // register from one that was merely cleared.
  Chip(0)->sequencer[5] = 0x5A;
  ASSERT_EQ(Open(), GFX_OK);
  EXPECT_EQ(h_->rec[0]->mem_size, GetParam().found_kb);
  u32 cfg = Chip(0)->Peek(0x10C0, 4);
  EXPECT_EQ((cfg >> 29) & 3, GetParam().size_field);
  // With size bits 29 and 30 masked out, the remaining configuration must be the same for each
  // size. For 8 MB the full value is 0xE6022023.
  EXPECT_EQ(cfg & ~0x60000000u, 0x86022023u);
  EXPECT_EQ(Chip(0)->Peek(0x1080, 4), 0x20u);  // configuration bit 16 clear
  EXPECT_EQ(gw(h_->rec[0])->pm_memcfg, cfg);
  EXPECT_EQ(Chip(0)->Peek(0x1100, 4), 0xFFFFFFFFu);
  // Sequencer register 5 and the display enable are as they were.
  EXPECT_EQ(Chip(0)->sequencer[5], 0x5A);
  EXPECT_EQ(Chip(0)->Peek(0x3058, 4) & 1, 1u);
}

// The size field counts steps of 2 MB less one: 2 MB gives 0, 4 MB gives 1, 6 MB gives 2 and 8 MB
// gives 3. Field 0 also stands for no memory, so mem_size is needed to tell these apart.
INSTANTIATE_TEST_SUITE_P(Sizes, GlintSgram,
                         ::testing::Values(SgramCase{8, 16, 8192, 3}, SgramCase{4, 16, 4096, 1},
                                           SgramCase{6, 16, 6144, 2}, SgramCase{2, 16, 2048, 0},
                                           // the probe stops at the 8 MB aperture
                                           SgramCase{16, 16, 8192, 3},
                                           // nothing holds: 0 bytes, size field 0
                                           SgramCase{0, 16, 0, 0}));

struct MemconfigCase {
  u16 w20, w21;
  u32 config;  // for 8 MB
};
class GlintMemconfig : public GlintTest, public ::testing::WithParamInterface<MemconfigCase> {};

// Word 21 forms the upper half of the configuration and word 20 the lower, and the size field is
// then added. Words 0x0603 and 0x2023 give 0x06032023, and 8 MB adds 0x60000000, which makes
// 0x66032023.
TEST_P(GlintMemconfig, FromTheEepromWhenBothWordsAreSet) {
  hw::MachineDesc d = Desc("permedia2.json");
  Board(d).eeprom[20] = GetParam().w20;
  Board(d).eeprom[21] = GetParam().w21;
  Build(d);
  ASSERT_EQ(Open(), GFX_OK);
  EXPECT_EQ(Chip(0)->Peek(0x10C0, 4), GetParam().config);
  // Register 0x1080 follows bit 16 of the configuration: 0x66032023 has it set and gives 0x30, the
  // other two give 0x20.
  EXPECT_EQ(Chip(0)->Peek(0x1080, 4), (GetParam().config & 0x10000) ? 0x30u : 0x20u);
}

// A word 20 of 1 does not count as set, so the first case ends with the built-in configuration and
// ignores 0x1234.
INSTANTIATE_TEST_SUITE_P(Words, GlintMemconfig,
                         ::testing::Values(MemconfigCase{1, 0x1234, 0xE6022023u},
                                           MemconfigCase{0x2023, 0x0603, 0x66032023u},
                                           MemconfigCase{0x6032, 0x8600, 0xE6006032u}));

struct ClockCase {
  const char* file;
  u16 flags, w15;
  u32 installed_mb;
  u16 dev;
  u32 mclk;
};
class GlintMemoryClock : public GlintTest, public ::testing::WithParamInterface<ClockCase> {};

// Word 15 counts in units of 4 kHz, so 30000 gives 120 MHz. It is used only with the flag in word
// 6 set, 8 MB fitted and a value in range; otherwise another clock applies.
TEST_P(GlintMemoryClock, FromWord15WithinItsRange) {
  const ClockCase& c = GetParam();
  hw::MachineDesc d = Desc(c.file);
  hw::DeviceDesc& b = Board(d);
  b.eeprom[6] = c.flags;
  b.eeprom[15] = c.w15;
  b.framebuffer_bytes = c.installed_mb * MB;
  Build(d);
  ASSERT_EQ(Open(), GFX_OK);
  EXPECT_EQ(h_->rec[c.dev]->mclk, c.mclk);
}

// The limits are inclusive. On permedia2.json 15000 and 30000 are accepted, while 14999 and 30001
// fall back to 80 MHz. The permedia_delta.json board still takes 36250, and its fallback differs:
// 70 MHz for a value out of range, 60 MHz with 4 MB.
INSTANTIATE_TEST_SUITE_P(
    Boards, GlintMemoryClock,
    ::testing::Values(ClockCase{"permedia2.json", 1, 30000, 8, 0, 120 * MHz},
                      ClockCase{"permedia2.json", 1, 30001, 8, 0, 80 * MHz},
                      ClockCase{"permedia2.json", 1, 15000, 8, 0, 60 * MHz},
                      ClockCase{"permedia2.json", 1, 14999, 8, 0, 80 * MHz},
                      ClockCase{"permedia2.json", 1, 30000, 4, 0, 80 * MHz},   // 4 MB: word 8
                      ClockCase{"permedia2.json", 0, 30000, 8, 0, 80 * MHz},   // flag clear: word 8
                      ClockCase{"permedia_delta.json", 1, 36250, 8, 1, 145 * MHz},
                      ClockCase{"permedia_delta.json", 1, 36251, 8, 1, 70 * MHz},
                      ClockCase{"permedia_delta.json", 1, 7500, 8, 1, 30 * MHz},
                      ClockCase{"permedia_delta.json", 1, 36250, 4, 1, 60 * MHz}));

}  // namespace
