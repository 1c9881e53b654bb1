// The GLINT generators' instructions without a machine: basic set-up and
// its shadows, initial / final / VGA code, auxiliary registers, the RAMDAC
// setters and dispatch, and the order of the clock programming.
#include "glint_mode_fixture.h"

namespace {

using glintgen::GenTest;
using glintgen::Program;
using glintgen::Store;

// Runs the GLINT generators into Program buffers and checks what they leave behind: emitted
// instructions, shadow words and clocks in the device records, options in h and fields of spec. A
// test typically describes its devices and options, fills spec through Mode, generates, then
// queries the Program by register offset, opcode or DAC index. Mode makes the frame as large as
// the visible picture and sets both clocks to 65 MHz, so another frame size or clock must be
// assigned after the call. Records, options and spec carry over between calls within one test, so
// later steps start from what earlier ones left.
void Mode(mode_spec* s, u16 w, u16 h, u16 bpp, u16 colormode) {
  s->xres = s->frame_width = w;
  s->yres = s->frame_height = h;
  s->bpp = bpp;
  s->colormode = colormode;
  s->timing.pixel_clock = s->clock = 65000000;
}

// ---- Basic set-up ---------------------------------------------------------------

TEST_F(GenTest, PureSetUpWritesThePartialProductsAndMirrorsDeviceOne) {
  Device(0, 0xA40, GLINT_CHIP_DELTA, 10624, 10624, 0, 4096);
  Device(1, 0xA40, GLINT_CHIP_500TX);
  Mode(&spec, 1280, 1024, 8, 4);
  Program p;
  ASSERT_EQ(_i_glint_gen_basic(h, 0, &p, &spec), GFX_OK);
  ASSERT_EQ(_i_glint_gen_basic(h, 1, &p, &spec), GFX_OK);
  const u32* s0 = gw(h->rec[0])->shadow;
  // The low nine bits hold three 3-bit codes whose sizes add up to the frame width: 6 stands for
  // 1024, 5 for 512, 4 for 256 and 0 for nothing. 1280 therefore gives 6 | 4 << 3 = 0x26.
  EXPECT_EQ(s0[1] & 0x1FF, 6u | 4u << 3);  // 1024 + 256
  EXPECT_EQ(s0[1] & 0x600, 0x600u);
  // Last gives -1 when the program has no store to the offset. The shadow is widened to a signed
  // 64-bit value so that no 32-bit word can pass for a missing store.
  EXPECT_EQ(p.Last(0x8880), (long long)s0[1]);
  EXPECT_EQ((s0[4] >> 1) & 3, 2u);        // 8 bpp
  EXPECT_EQ((s0[4] >> 8) & 3, 1u);        // 4096 KB
  // The code 14 appears in two shadows at different positions: from bit 2 here, giving 0x439, and
  // from bit 8 in the next, giving 0x3E00.
  EXPECT_EQ(s0[8], 0x401u | 14u << 2);    // colour mode 4
  EXPECT_EQ(s0[9], 14u << 8 | 1u << 13 | 1u << 12);
  EXPECT_EQ(s0[22], 0x8842u);
  // Device 1 mirrors device 0 after its set-up.
  EXPECT_EQ(std::memcmp(gw(h->rec[1])->shadow, s0, sizeof(u32) * GLINT_SHADOWS), 0);
  // The 500TX (device 1) gets its own depth and rasteriser words.
  bool dev1_depth = false;
  // Each matching store overwrites the result, so the last store to 0x80C0 through aperture 1
  // decides, and a program without one leaves it false.
  for (const Store& st : p.Stores())
    if (st.aperture == 1 && st.offset == 0x80C0) dev1_depth = st.a == 2;
  EXPECT_TRUE(dev1_depth);
}

// An empty program has two meanings, told apart by the status: device 0 of board 0x980 has nothing
// to do and returns GFX_OK, while the board code 0xA50 is refused with GFX_ERR_BAD_BOARDCODE
// before a word is emitted. Both calls share one Program, so the second count of 0 covers both.
TEST_F(GenTest, SetUpBoardDispatch) {
  Mode(&spec, 640, 480, 8, 4);
  Device(0, 0x980, GLINT_CHIP_500TX);
  Program p;
  EXPECT_EQ(_i_glint_gen_basic(h, 0, &p, &spec), GFX_OK);
  EXPECT_EQ(p.s.count, 0u);  // device 0 of a combination board: nothing
  Device(0, 0xA50, GLINT_CHIP_500TX);
  EXPECT_EQ(_i_glint_gen_basic(h, 0, &p, &spec), GFX_ERR_BAD_BOARDCODE);
  EXPECT_EQ(p.s.count, 0u);
}

// Set-up of device 1 must also write the clock that was really reached back into its record,
// because a PLL word can hit the requested 40 MHz only approximately.
TEST_F(GenTest, CombinationBoardProgramsItsMemoryClock) {
  Device(0, 0x981, 0x88F0, 3030, 3030);
  Device(1, 0x981, GLINT_CHIP_500TX, 0, GLINT_CLOCK_ICD2061A, 40000000);
  Mode(&spec, 1024, 768, 32, 9);
  Program p;
  ASSERT_EQ(_i_glint_gen_basic(h, 1, &p, &spec), GFX_OK);
  EXPECT_EQ(p.Count(OPC_GLINT_CLOCK), 1u);
  // The expected word comes from the PLL calculator itself. The variable goes in as the requested
  // frequency and comes back as the one the word produces; 3 selects the ICD register that holds
  // the memory clock.
  u32 reached = 40000000, word = 0;
  _i_ks3_pll_icd_calc(h, 3, &reached, &word);
  EXPECT_EQ(h->rec[1]->mclk, reached);  // the clock the word gives
  // Stepping by each instruction's own length keeps operand words from being mistaken for opcodes.
  // The clock word is the one right after the first word.
  for (u32 pos = 0; pos < p.s.count; pos += IC_LENGTH(p.words[pos])) {
    if (IC_OPCODE(p.words[pos]) == OPC_GLINT_CLOCK) {
      EXPECT_EQ(p.words[pos + 1], word);
    }
  }
  const u32* s1 = gw(h->rec[1])->shadow;
  EXPECT_EQ((s1[4] >> 8) & 3, 1u);  // DAC code 3030 on device 0
  EXPECT_EQ(s1[6] & 7, 1u | 1u << 1);
  EXPECT_EQ(s1[21], 1u << 4);
}

TEST_F(GenTest, Permedia2SetUpHasTheVideoStreamBlockAndNoGlintOnlyRegisters) {
  Device(0, 0xA31, GLINT_CHIP_P2, 22, 22);
  SingleDevice();
  Mode(&spec, 2048, 1536, 8, 4);
  // Mode has set the frame height to 1536, which would fit its field. Raising it to 4096 makes the
  // height, like the width of 2048, exceed the limit of 2047 checked below.
  spec.frame_height = 4096;
  Program p;
  ASSERT_EQ(_i_glint_gen_basic(h, 0, &p, &spec), GFX_OK);
  // These four offsets must have no store at all, which Last reports as -1; a store of 0 would
  // fail here.
  EXPECT_EQ(p.Last(0x8808), -1);
  EXPECT_EQ(p.Last(0x8800), -1);
  EXPECT_EQ(p.Last(0x81A8), -1);
  EXPECT_EQ(p.Last(0x88C0), -1);
  EXPECT_EQ(p.Last(0x8198), 2047 << 16 | 2047);  // both clamped
  // The width is not clamped in this register: 2048 is 0x800 and still fits the 12-bit mask.
  EXPECT_EQ(p.Last(0x8150), 2048 & 0xFFF);
  EXPECT_EQ(p.Last(0x5940), 320);
  EXPECT_EQ(p.Last(0x5AB8), 0x1010);
  u32 stream = 0;
  // Each comparison adds 0 or 1, so this counts the stores with offsets from 0x5900 up to, but not
  // including, 0x5B00.
  for (const Store& st : p.Stores()) stream += st.offset >= 0x5900 && st.offset < 0x5B00;
  EXPECT_EQ(stream, 48u);
  // All three width codes are in use: 6 | 5 << 3 | 5 << 6 = 0x16E.
  EXPECT_EQ(gw(h->rec[0])->shadow[1] & 0x1FF, 6u | 5u << 3 | 5u << 6);  // 2048 = 1024 + 512 + 512
  EXPECT_EQ(gw(h->rec[0])->shadow[22], 2u);
}

// ---- Initial and final code ---------------------------------------------------------

TEST_F(GenTest, InitialCodeByBoardKind) {
  Device(0, 0xA40, GLINT_CHIP_GAMMA);
  Options({GFX_OPT_GAMMA, GFX_OPT_NO_VGA});
  Program g;
  _i_glint_gen_initial(h, 0, &g, &spec);
  EXPECT_EQ(g.Count(OPC_FIND_ADDR), 0u);
  EXPECT_EQ(g.Last(0x94A8), 0x03FFFC00);
  EXPECT_EQ(g.Last(0x3060), 0xD5);
  Program none;
  // One Program collects both the initial and the final code of device 1, so a single count of 0
  // proves that neither generator emitted anything.
  _i_glint_gen_initial(h, 1, &none, &spec);
  _i_glint_gen_final(h, 1, &none, &spec);
  EXPECT_EQ(none.s.count, 0u);  // device 1: nothing

  // Options stay in h until they are cleared. Device 0 keeps its record from above, so the change
  // of options alone leads to the Permedia 2 sequence.
  GfxOptionClear(h, GFX_OPT_GAMMA);
  GfxOptionClear(h, GFX_OPT_NO_VGA);
  GfxOptionSet(h, GFX_OPT_PERMEDIA2);
  Program p2;
  _i_glint_gen_initial(h, 0, &p2, &spec);
  // The whole opcode list is compared, which fixes the order as well: the address search comes
  // before the stores.
  EXPECT_EQ(p2.Opcodes(), (std::vector<u32>{OPC_FIND_ADDR, OPC_ST_LONG, OPC_ST_LONG, OPC_ST_WORD}));
  EXPECT_EQ(p2.Last(0x40), 0x3FE);
  EXPECT_EQ(p2.Last(0x63C4), 0x0005);
}

struct CheckCase {
  u16 chip;
  bool agp;
  u32 clock, flags;
  bool check;
};

class PaletteCheck : public GenTest, public ::testing::WithParamInterface<CheckCase> {};

// The palette check is emitted from 16.5 MHz upwards, the limit itself included: 16500000 has it
// and 16499999 has not. With the AGP option the limit is higher, so 25.175 MHz gets no check but
// 33 MHz does. The P2V goes without it even at 65 MHz, and GFX_MODE_NO_P2_PLT_CHECK suppresses it
// on a P2 at that clock.
TEST_P(PaletteCheck, OnlyPermedia2AboveItsClock) {
  const CheckCase& c = GetParam();
  Device(0, 0xA31, c.chip, c.chip == GLINT_CHIP_P2V ? 23 : 22, 0);
  SingleDevice();
  Options({GFX_OPT_PERMEDIA2});
  if (c.agp) Options({GFX_OPT_AGP});
  Mode(&spec, 640, 480, 8, 4);
  // Only spec.clock changes here; timing.pixel_clock keeps the 65 MHz from Mode. The cases below
  // the limit therefore also show that the decision rests on spec.clock.
  spec.clock = c.clock;
  spec.flags = c.flags;
  Program p;
  _i_glint_gen_final(h, 0, &p, &spec);
  EXPECT_EQ(p.Count(OPC_CHECK_PLT), c.check ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(All, PaletteCheck,
                         ::testing::Values(CheckCase{GLINT_CHIP_P2, false, 25175000, 0, true},
                                           CheckCase{GLINT_CHIP_P2, true, 25175000, 0, false},
                                           CheckCase{GLINT_CHIP_P2, true, 33000000, 0, true},
                                           CheckCase{GLINT_CHIP_P2A, false, 16500000, 0, true},
                                           CheckCase{GLINT_CHIP_P2, false, 16499999, 0, false},
                                           CheckCase{GLINT_CHIP_P2, false, 65000000, GFX_MODE_NO_P2_PLT_CHECK, false},
                                           CheckCase{GLINT_CHIP_P2V, false, 65000000, 0, false}));

TEST_F(GenTest, FinalCodeKeepsTheFrameAndPaletteWhenAsked) {
  Device(0, 0xA40, GLINT_CHIP_DELTA, 10526, 10526);
  Device(1, 0xA40, GLINT_CHIP_500TX);
  Mode(&spec, 640, 480, 8, 4);
  spec.flags = GFX_MODE_NO_CLEAR | GFX_MODE_NO_PALETTE;
  Program p;
  _i_glint_gen_final(h, 0, &p, &spec);
  // Comparing the complete list proves that neither a palette load nor any drawing for a clear
  // slipped in. What remains is emitted whatever these two flags say.
  EXPECT_EQ(p.Opcodes(), (std::vector<u32>{OPC_DELAY, OPC_ST_LONG, OPC_MOD_LONG}));
  spec.flags = 0;
  // A fresh Program is needed because Count and Last look at everything a Program has collected.
  Program q;
  _i_glint_gen_final(h, 0, &q, &spec);
  EXPECT_EQ(q.Count(OPC_WAIT_MEM_LONG), 1u);  // the Sync handshake
  EXPECT_EQ(q.Count(OPC_LD_LONG), 2u);
  EXPECT_EQ(q.Count(OPC_LOAD_PLT), 1u);
  // The clear covers the visible picture: the line count is stored as it is, the width in the
  // upper half of its word, 640 << 16 = 0x02800000.
  EXPECT_EQ(q.Last(0x8030), 480);
  EXPECT_EQ(q.Last(0x8010), 640 << 16);
}

TEST_F(GenTest, FinalCodeOfTheRgb640MasksFifteenBitModes) {
  Device(0, 0xA41, GLINT_CHIP_GAMMA, 640, 640);
  Device(1, 0xA41, GLINT_CHIP_MX);
  Options({GFX_OPT_DAC_RAMP});
  Mode(&spec, 1024, 768, 16, 6);
  // Double buffering makes the clear run twice. The second buffer's offset is counted in pixels:
  // 0x1000000 bytes at 16 bits each are 0x800000 pixels. The 0 stored last takes the offset back
  // to the first buffer.
  spec.flags = GFX_MODE_DOUBLE_BUFFER;
  Program p;
  _i_glint_gen_final(h, 0, &p, &spec);
  // One 32-bit word covers two 16-bit pixels, so the mask 0x7FFF appears twice and leaves out the
  // top bit of each pixel.
  EXPECT_EQ(p.Last(0x8AC0), 0x7FFF7FFF);
  EXPECT_EQ(p.Last(0x1830), 0x7FFF7FFF);
  EXPECT_EQ(p.Count(OPC_LOAD_RAMP), 1u);
  // The second buffer, 16 MB further, is cleared too.
  EXPECT_EQ(p.Values(0x8A90), (std::vector<u32>{0x1000000u / 16 * 8, 0}));
  EXPECT_EQ(p.Values(0x6000), (std::vector<u32>{1, 0}));
}

// 1200 lines are split into a band of 1024 and a rest of 176. The second band starts 1024 lines
// down, at pixel 1280 << 10 = 1310720. Values keeps the stores in program order, so a count and an
// offset at the same position belong to the same band.
TEST_F(GenTest, PermediaClearInBandsOfAtMost1024Lines) {
  Device(0, 0xA14, GLINT_CHIP_DELTA, 10526, 10526);
  Device(1, 0xA14, GLINT_CHIP_PERMEDIA);
  Mode(&spec, 1280, 1200, 8, 4);
  Program p;
  _i_glint_permedia_gen_clear_screen(h, 0, &p, &spec);
  EXPECT_EQ(p.Values(0x8030), (std::vector<u32>{1024, 176}));
  EXPECT_EQ(p.Values(0x8A90), (std::vector<u32>{0, 1280u << 10}));
  EXPECT_EQ(p.Values(0x80B8), (std::vector<u32>{0, 0, 0x48}));
}

TEST_F(GenTest, VgaReturnCode) {
  Device(0, 0xA40, GLINT_CHIP_DELTA, 10526, 10526);
  Device(1, 0xA40, GLINT_CHIP_500TX);
  Program p;
  _i_glint_gen_vga(h, 0, &p, &spec);
  _i_glint_gen_vga(h, 1, &p, &spec);
  // Both devices' code is in one Program, and Last would show just one of the two switches, so
  // they are counted. The mask 0xFFFFFFCF drops bits 4 and 5 and 0x10 sets bit 4 again, which
  // leaves the other bits of the register alone.
  u32 switches = 0;
  for (const Store& st : p.Stores())
    if (st.opcode == OPC_MOD_LONG && st.offset == 0x3060) switches += st.a == 0xFFFFFFCF && st.b == 0x10;
  EXPECT_EQ(switches, 2u);  // every device of a GLINT board
  Program fix;
  _i_glint_gen_vga_fixup(h, 0, &fix, &spec);
  EXPECT_EQ(fix.s.count, 0u);

  Device(0, 0xA31, GLINT_CHIP_P2, 22, 22);
  SingleDevice();
  Options({GFX_OPT_PERMEDIA2, GFX_OPT_AGP});
  Program p2;
  _i_glint_gen_vga(h, 0, &p2, &spec);
  // The initial code stores 0x0005 to this same offset; the way back to VGA needs 0x4B05.
  EXPECT_EQ(p2.Last(0x63C4), 0x4B05);
  EXPECT_EQ(p2.Dac(true)[0x28], 0x0Au);  // AGP
  Program fix2;
  _i_glint_gen_vga_fixup(h, 0, &fix2, &spec);
  // The fix-up is empty for the GLINT board above but not for a Permedia 2, where the palette
  // check has to be the last instruction.
  EXPECT_EQ(fix2.Opcodes(), (std::vector<u32>{OPC_RMW_BYTE, OPC_DELAY, OPC_OUT_BYTE, OPC_RMW_BYTE, OPC_DELAY,
                                              OPC_CHECK_PLT}));
}

// ---- Auxiliary registers ------------------------------------------------------------------

TEST_F(GenTest, AuxiliaryRegistersAndTheDoubleBufferOption) {
  Device(0, 0xA20, GLINT_CHIP_DELTA, 0, 0, 0, 8192);
  Device(1, 0xA20, GLINT_CHIP_500TX);
  Program p;
  // Without double buffering 0x3080 gets 0x44; with it bit 6 is gone and 4 remains. The generator
  // also sets the double-buffer option in h, so it changes state that outlives the emitted
  // program.
  _i_glint_set_aux_regs(h, 1, &p, &spec);
  EXPECT_EQ(p.Last(0x3080), 0x44);
  EXPECT_EQ(p.Last(0x3078), 5);
  EXPECT_FALSE(GfxOptionQuery(h, GFX_OPT_DOUBLE_BUFFER));
  spec.flags = GFX_MODE_DOUBLE_BUFFER;
  Program q;
  _i_glint_set_aux_regs(h, 1, &q, &spec);
  EXPECT_EQ(q.Last(0x3080), 4);
  EXPECT_TRUE(GfxOptionQuery(h, GFX_OPT_DOUBLE_BUFFER));
  // Device 0 is described anew as a 300SX with 2048 KB, which changes the value for 0x3078 from 5
  // to 1.
  Device(0, 0xA10, GLINT_CHIP_300SX, 0, 0, 0, 2048);
  Program sx;
  _i_glint_set_aux_regs(h, 0, &sx, &spec);
  EXPECT_EQ(sx.Last(0x3078), 1);
}

// ---- RAMDACs ---------------------------------------------------------------------------------

TEST_F(GenTest, Rgb526OnAPermediaPort) {
  Device(0, 0xA14, GLINT_CHIP_DELTA, 10526, 10526);
  Device(1, 0xA14, GLINT_CHIP_PERMEDIA);
  Options({GFX_OPT_PERMEDIA});
  Mode(&spec, 640, 480, 32, 9);
  Program p;
  ASSERT_EQ(_i_glint_gen_palette(h, 0, &p, &spec), GFX_OK);
  auto dac = p.Dac(false);
  EXPECT_EQ(dac[0x02], 0x97u);
  EXPECT_EQ(dac[0x71], 0x07u);
  EXPECT_EQ(dac[0x70], 0x30u);
  EXPECT_EQ(dac[0x0A], 6u);
  EXPECT_EQ(dac[0x30], 0u);
  // h_div is the number of pixels that pass the port at once.
  EXPECT_EQ(h->rec[0]->h_div, 1);  // 32-bit port, 32 bpp
  // Timing only: the cursor stays as it is.
  spec.flags = GFX_MODE_TIMING_ONLY;
  Program t;
  _i_glint_gen_palette(h, 0, &t, &spec);
  // The full set-up expects 0 at index 0x30, so comparing values could not show that the index was
  // skipped. Counting entries tells whether it was written at all.
  EXPECT_EQ(t.Dac(false).count(0x30), 0u);
}

TEST_F(GenTest, Rgb640ColourModes) {
  Device(0, 0xA41, GLINT_CHIP_GAMMA, 640, 640);
  Device(1, 0xA41, GLINT_CHIP_MX);
  Mode(&spec, 1024, 768, 16, 7);
  Program p;
  EXPECT_EQ(_i_glint_plt_rgb640_set(h, 0, &p, &spec), GFX_OK);
  EXPECT_TRUE(GfxOptionQuery(h, GFX_OPT_RAMP_555));
  // The RGB640 has indexes above 0xFF, such as 0x100 and 0x203 below, and its stores are collected
  // with the second argument set.
  auto dac = p.Dac(false, true);
  EXPECT_EQ(dac[0x02], 0x10u);
  EXPECT_EQ(dac[0x08], 0x02u);
  EXPECT_EQ(dac[0x0A], 0xC0u);
  EXPECT_EQ(dac[0x100], 0x04u);
  EXPECT_EQ(dac[0x203], 0x44u);
  // The port is 128 bits wide, so eight 16-bit pixels pass at once.
  EXPECT_EQ(h->rec[0]->h_div, 128 / 16);
  // The option set by the 16-bit mode would still be there, so it is cleared by hand. The check
  // after the 32-bit mode then shows that this mode does not set it.
  GfxOptionClear(h, GFX_OPT_RAMP_555);
  Mode(&spec, 1024, 768, 32, 9);
  Program q;
  EXPECT_EQ(_i_glint_plt_rgb640_set(h, 0, &q, &spec), GFX_OK);
  EXPECT_FALSE(GfxOptionQuery(h, GFX_OPT_RAMP_555));
  // An unsupported mode is reported through the status but does not stop the generator. The
  // program holds instructions even after an error, so a caller has to look at the status and not
  // at the word count.
  Mode(&spec, 640, 480, 8, 3);
  Program r;
  EXPECT_EQ(_i_glint_plt_rgb640_set(h, 0, &r, &spec), GLINT_ERR_DAC_MODE);
  EXPECT_EQ(r.Last(0x4010), 0xFF);  // the remaining steps still ran
}

TEST_F(GenTest, Rgb640WindowAttributeTables) {
  const rgb640_tables& wid = _i_glint_rgb640_modes[RGB640_32_WID4];
  // Rows are addressed in pairs, 2 * n and 2 * n + 1 for value n, and the second index picks one
  // byte of the row.
  EXPECT_EQ(wid.wat[2 * 3][2], 0x01);  // 0x100 bank value 3: 0E 04 01 00
  EXPECT_EQ(wid.wat[2 * 3 + 1][3], 0x48);
  EXPECT_EQ(wid.wat[2 * 4 + 1][3], 0x44);
  const rgb640_tables& db = _i_glint_rgb640_modes[RGB640_32_555DB];
  EXPECT_EQ(db.wat[2 * 6][0], 0x0E);
  EXPECT_EQ(db.wat[2 * 7][0], 0x0F);
  EXPECT_EQ(db.serializer[7], 0xC5);
}

struct P2DacCase {
  u16 bpp, colormode;
  u32 sync;
  // The two form a ratio that turns pixels into transfer units. At 24 bpp, 800 pixels are 2400
  // bytes, or 300 units of 64 bits, which is 800 * 3 / 8; a divisor alone could not express that.
  u16 divisor, multiplier;
  u32 format, misc, index40;
};

class Permedia2Dac : public GenTest, public ::testing::WithParamInterface<P2DacCase> {};

TEST_P(Permedia2Dac, FormatSyncAndTimingWords) {
  const P2DacCase& c = GetParam();
  Device(0, 0xA31, GLINT_CHIP_P2, 22, 22);
  SingleDevice();
  Mode(&spec, 800, 600, c.bpp, c.colormode);
  spec.timing.sync_flags = c.sync;
  Program p;
  ASSERT_EQ(_i_glint_gen_palette(h, 0, &p, &spec), GFX_OK);
  auto dac = p.Dac(true);
  EXPECT_EQ(dac[0x18], c.format);
  // The sync bits work inversely: GFX_SYNC_HPOS takes away 4 and GFX_SYNC_VPOS takes away 8.
  // Without flags the word is 0x1E and with HPOS alone 0x1A. Colour mode 3 also lacks bit 1, so
  // with both flags it ends at 0x10.
  EXPECT_EQ(dac[0x1E], c.misc);
  EXPECT_EQ(dac[0x40], c.index40);
  EXPECT_EQ(h->rec[0]->h_div, c.divisor);
  EXPECT_EQ(h->rec[0]->h_mul, c.multiplier);
}

INSTANTIATE_TEST_SUITE_P(All, Permedia2Dac,
                         ::testing::Values(P2DacCase{8, 4, 0, 4, 1, 0x30, 0x12 | 4 | 8, 0},
                                           P2DacCase{8, 3, GFX_SYNC_HPOS | GFX_SYNC_VPOS, 4, 1, 0x30, 0x10, 0},
                                           P2DacCase{16, 7, GFX_SYNC_HPOS, 4, 1, 0xB6, 0x12 | 8, 0x10},
                                           P2DacCase{16, 6, 0, 4, 1, 0xB4, 0x1E, 0x10},
                                           P2DacCase{24, 8, 0, 8, 3, 0xB9, 0x1E, 0x10},
                                           P2DacCase{32, 9, 0, 2, 1, 0xB8, 0x1E, 0x10}));

TEST_F(GenTest, Permedia2vSyncFieldsFollowEachFlag) {
  Device(0, 0xA34, GLINT_CHIP_P2V, 23, 23);
  SingleDevice();
  // On this DAC a positive sync sets its bit instead of clearing it: bit 3 for vertical and bit 0
  // for horizontal. Bit 0 of f stands for the vertical flag and bit 1 for the horizontal one,
  // hence the order of the table.
  const u32 expect[4] = {0x00, 0x08, 0x01, 0x09};  // none, V, H, both
  for (u32 f = 0; f < 4; f++) {
    Mode(&spec, 640, 350, 8, 4);
    spec.timing.sync_flags = (f & 1 ? GFX_SYNC_VPOS : 0) | (f & 2 ? GFX_SYNC_HPOS : 0);
    Program p;
    ASSERT_EQ(_i_glint_gen_palette(h, 0, &p, &spec), GFX_OK);
    EXPECT_EQ(p.Dac(false)[1], expect[f]) << f;
  }
  EXPECT_EQ(h->rec[0]->h_div, 64 / 8);
}

TEST_F(GenTest, UnknownDacUsesTheFirstRow) {
  Device(0, 0xA10, GLINT_CHIP_300SX, 0, 0);
  // The lookup returns a pointer into the table, so comparing addresses proves that this very row
  // was chosen. Both 0 and an unlisted code such as 7777 fall back to it, and the lookup does not
  // return null for them.
  EXPECT_EQ(_i_glint_plt_switch(h, 0), &_i_glint_plt_table[0]);
  Device(0, 0xA10, GLINT_CHIP_300SX, 7777, 0);
  EXPECT_EQ(_i_glint_plt_switch(h, 0), &_i_glint_plt_table[0]);
  Device(0, 0xA34, GLINT_CHIP_P2V, 23, 23);
  EXPECT_EQ(_i_glint_plt_switch(h, 0)->code, 23);
  // A board without the GLINT board option gets no DAC programming.
  GfxOptionClear(h, GFX_OPT_GLINT_BOARD);
  Program p;
  EXPECT_EQ(_i_glint_gen_palette(h, 0, &p, &spec), GFX_OK);
  EXPECT_EQ(p.s.count, 0u);
}

// ---- Clock order -----------------------------------------------------------------------------

struct ClockCase {
  u16 board, chip, dac;
  u32 flags;
  u32 glint_clocks;     // glint_clock instructions
  u32 last_register;    // ICD register of the last one
};

class ClockOrder : public GenTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ClockOrder, MemoryClockThenPixelClock) {
  const ClockCase& c = GetParam();
  Device(0, c.board, GLINT_CHIP_GAMMA, c.dac, c.dac, 100000000);
  Device(1, c.board, c.chip, 0, GLINT_CLOCK_ICD2061A, 60000000);
  // Factors of 1 leave the 65 MHz pixel clock unscaled.
  gw(h->rec[0])->pclk_mul = gw(h->rec[0])->pclk_div = 1;
  Mode(&spec, 1024, 768, 8, 4);
  spec.flags = c.flags;
  Program p;
  _i_glint_set_clock(h, 0, &p, &spec);
  std::vector<u32> words;
  // The walk also stops at a length of 0, since the position would never advance from there.
  for (u32 pos = 0; pos < p.s.count && IC_LENGTH(p.words[pos]); pos += IC_LENGTH(p.words[pos]))
    if (IC_OPCODE(p.words[pos]) == OPC_GLINT_CLOCK) words.push_back(p.words[pos + 1]);
  // This has to be an ASSERT: front and back below must not be called on an empty vector, and each
  // case expects at least one word.
  ASSERT_EQ(words.size(), c.glint_clocks);
  // Bits 21 to 23 of a clock word select the ICD register: 3 is the memory clock, and the last
  // word of each case goes to register 2.
  EXPECT_EQ((words.back() >> 21) & 7, c.last_register);
  if (!(c.flags & GFX_MODE_TIMING_ONLY)) {
    EXPECT_EQ((words.front() >> 21) & 7, 3u);  // the memory clock first
    // The PLL does not hit 60 MHz exactly, so a changed value shows that the reached clock
    // replaced the requested one. With timing only, the memory clock is neither programmed nor
    // touched in the record.
    EXPECT_NE(h->rec[1]->mclk, 60000000u);    // written back as reached
  } else {
    EXPECT_EQ(h->rec[1]->mclk, 60000000u);
  }
  EXPECT_EQ(spec.clock, spec.timing.pixel_clock);
}

INSTANTIATE_TEST_SUITE_P(
    All, ClockOrder,
    ::testing::Values(ClockCase{0xA40, GLINT_CHIP_500TX, 10526, 0, 2, 2},             // ICD memory, reference
                      ClockCase{0xA40, GLINT_CHIP_MX, 10526, 0, 3, 2},                // MX: a second memory word
                      ClockCase{0xA40, GLINT_CHIP_500TX, 10526, GFX_MODE_TIMING_ONLY, 1, 2},
                      ClockCase{0xA30, GLINT_CHIP_500TX, 640, 0, 2, 2},
                      // 0xA42: the second clock from device 0's MCLK, no reference
                      // before the pixel clock.
                      ClockCase{0xA42, GLINT_CHIP_MX, 640, 0, 2, 2}));

}  // namespace
