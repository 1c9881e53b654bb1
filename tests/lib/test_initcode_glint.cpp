// Palette opcodes through the GLINT control region's RAMDAC, the PERMEDIA 2
// palette check with its recovery and the program restart.
#include "i_initcode.h"
#include "initcode_fixture.h"

namespace ictest {
namespace {

// Loads palettes and clock words through the GLINT board's control region and checks them in the
// RAMDAC and synthesizer models. The palette check reads the palette back; on a mismatch it resets
// the chip and returns a status that makes the run loop start the program again, up to a limit.
// Setting palette_read_fault after Open() and before Run() forces such mismatches. Restarts are
// counted by the clock words in glint_icd and recoveries by the chip's syncs.
class GlintOpcodes : public InitcodeTest {
 protected:
  using Rgb = std::array<u8, 3>;
  // Refers straight into the model's live palette, so looking at an entry uses up no read fault,
  // and the contents change with the next load.
  const Rgb& Entry(u32 i) const { return glint->ramdac->palette[i]; }
  hw::GlintChip* Chip() const { return glint->chips.at(0); }
  static std::vector<u32> Op(u8 opcode) { return {IC_FIRST(opcode, 1), IC_END}; }
  // Each run of these programs sends one clock word, so the decoder's word
  // count is the number of times the program ran.
  std::vector<u32> CheckedProgram(HDL* h, bool header) {
    Program p;
    // The header is optional because a restart has to find the first instruction both with and
    // without one.
    if (header) _i_emit(&p, IC_HEADER);
    _i_emitcode(h, &p, IC_FIRST(OPC_MODE_INFO, 5), {emit_word(640), emit_word(480), emit_word(3), emit_word(0)});
    _i_emitcode(h, &p, IC_FIRST(OPC_GLINT_CLOCK, 2), {emit_lo(0), emit_hi(24), emit_word(0x65A813)});
    _i_emitcode(h, &p, IC_FIRST(OPC_LOAD_PLT, 1), {});
    _i_emitcode(h, &p, IC_FIRST(OPC_CHECK_PLT, 1), {});
    return p.Done();
  }
};

TEST_F(GlintOpcodes, StartupPalette) {
  HDL* h = Open(kGlint);
  ASSERT_EQ(Run(h, Op(OPC_LOAD_PLT)), GFX_OK);
  // The 16 start-up colours are repeated through all 256 entries, so every block of 16 must look
  // the same.
  for (u32 block = 0; block < 256; block += 16) {
    SCOPED_TRACE(block);
    EXPECT_EQ(Entry(block + 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(Entry(block + 2), (Rgb{0, 160, 0}));
    EXPECT_EQ(Entry(block + 4), (Rgb{160, 0, 0}));
    EXPECT_EQ(Entry(block + 9), (Rgb{0, 0, 255}));
    EXPECT_EQ(Entry(block + 14), (Rgb{255, 255, 0}));
    EXPECT_EQ(Entry(block + 15), (Rgb{255, 255, 255}));
  }
  // Only 64 entries are loaded, with their 6-bit values unscaled. Entry 0x40 therefore still holds
  // what the first load put there, which makes the order of the two runs matter.
  ASSERT_EQ(Run(h, Op(OPC_LOAD_PLT_VGA)), GFX_OK);
  EXPECT_EQ(Entry(0x3F), (Rgb{63, 63, 63}));
  EXPECT_EQ(Entry(0x40), (Rgb{0, 0, 0})) << "the start-up palette's block 4 entry 0";
}

TEST_F(GlintOpcodes, Ramps) {
  HDL* h = Open(kGlint);
  struct Case {
    bool ramp_555;
    u16 color_mode;
    u32 widths[3];
  } cases[] = {{false, 7, {8, 8, 8}}, {true, 7, {5, 6, 5}}, {true, 6, {5, 5, 5}}, {true, 9, {5, 5, 5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ramp_555 << " mode " << c.color_mode);
    if (c.ramp_555) GfxOptionSet(h, GFX_OPT_RAMP_555);
    else GfxOptionClear(h, GFX_OPT_RAMP_555);
    // Set directly instead of through OPC_MODE_INFO, since the ramp takes its gun widths from this
    // field when the option is on. With the option off, mode 7 still gets the full 8-bit ramp.
    h->ghw->color_mode = c.color_mode;
    ASSERT_EQ(Run(h, Op(OPC_LOAD_RAMP)), GFX_OK);
    for (u32 gun = 0; gun < 3; gun++) {
      // The last step of a ramp of width w: 31 for 5 bits, 63 for 6 and 255 for 8. Step 1 is then
      // 8, 4 or 1.
      u32 w = c.widths[gun], top = (1u << w) - 1;
      EXPECT_EQ(Entry(0)[gun], 0) << gun;
      EXPECT_EQ(Entry(top)[gun], 0xFF) << gun;
      EXPECT_EQ(Entry(1)[gun], w == 8 ? 1u : 1u << (8 - w)) << gun;
    }
  }
  // 5-6-5: green ends at 63, red and blue at 31, and wrap after it.
  EXPECT_EQ(Entry(63)[1], 0xFF);
  EXPECT_EQ(Entry(31)[0], 0xFF);
  // Past the top, the value does not restart at 0: (32 << 3) | (32 >> 2) cut to a byte is 0x08.
  EXPECT_EQ(Entry(32)[0], 0x08);
}

TEST_F(GlintOpcodes, PaletteCheckPassesOnAGoodPalette) {
  HDL* h = Open(kGlint);
  ASSERT_EQ(Run(h, {IC_HEADER, IC_FIRST(OPC_LOAD_PLT, 1), IC_FIRST(OPC_CHECK_PLT, 1), IC_END}), GFX_OK);
  EXPECT_EQ(Chip()->syncs, 0u) << "no recovery";
  EXPECT_EQ(Entry(15), (Rgb{255, 255, 255}));
}

TEST_F(GlintOpcodes, PaletteCheckIsOnlyForPermedia2) {
  for (u16 chip : {0x0006, 0x0009}) {  // GLINT MX, PERMEDIA 2V
    HDL* h = Open(kGlint, chip);
    u64 t0 = hw::Now();
    // No palette is loaded beforehand, and the time bound below allows no reading back of 256
    // entries.
    ASSERT_EQ(Run(h, Op(OPC_CHECK_PLT)), GFX_OK);
    EXPECT_LT(hw::Now() - t0, 1000u) << "returns at once";
  }
}

TEST_F(GlintOpcodes, PaletteCheckRecoversTheChipAndRestartsTheProgram) {
  HDL* h = Open(kGlint);
  // One fault spoils the first check only. It is used up by then, so the check in the second run
  // passes and the program ends normally.
  glint->ramdac->palette_read_fault = 1;
  ASSERT_EQ(Run(h, CheckedProgram(h, true)), GFX_OK);
  EXPECT_EQ(glint_icd->words.size(), 2u) << "ran twice";
  EXPECT_EQ(Chip()->syncs, 1u) << "one recovery";
  EXPECT_EQ(glint->ramdac->palette_read_fault, 0u);
  // The recovery's register writes.
  EXPECT_EQ(Chip()->Peek(0x70, 4) & 0x20, 0x20u);
  EXPECT_EQ(Chip()->Peek(0x68, 4), 1u);
  EXPECT_EQ(Chip()->Peek(0x8C00, 4), 0u);
  EXPECT_EQ(Chip()->Peek(0x1040, 4), 0u);
  // The memory settings lost in the reset have to come back from the values kept in the board's
  // record.
  EXPECT_EQ(Chip()->Peek(0x1080, 4), gw(h->rec[0])->pm_memctl);
  EXPECT_EQ(Chip()->Peek(0x10C0, 4), gw(h->rec[0])->pm_memcfg);
  const std::vector<u8>& dac = glint->ramdac->indexed;
  EXPECT_EQ(dac[0x20], 0x1C);
  EXPECT_EQ(dac[0x21], 0x02);
  EXPECT_EQ(dac[0x22], 0x0B);
  EXPECT_EQ(dac[0x23], 0xAE);
  EXPECT_EQ(dac[0x24], 0x0B);
  EXPECT_EQ(dac[0x25], 0x0B);
  EXPECT_EQ(Entry(15), (Rgb{255, 255, 255})) << "the palette loaded again after the reset";
}

// The first run and five restarts make six, with a recovery before each restart. The sixth
// mismatch is given up on without another recovery, and the program still reports success.
TEST_F(GlintOpcodes, PaletteThatNeverVerifiesRunsTheProgramSixTimes) {
  HDL* h = Open(kGlint);
  glint->ramdac->palette_read_fault = 1000;
  EXPECT_EQ(Run(h, CheckedProgram(h, true)), GFX_OK);
  EXPECT_EQ(glint_icd->words.size(), 6u);
  EXPECT_EQ(Chip()->syncs, 5u);
}

TEST_F(GlintOpcodes, RestartOfAProgramWithoutHeader) {
  HDL* h = Open(kGlint);
  glint->ramdac->palette_read_fault = 1;
  // Had the restart stepped over the first word as if it were a header, it would have read 640, or
  // 0x280, as an instruction of length 0 and failed with GFX_ERR_BAD_OPCODE.
  ASSERT_EQ(Run(h, CheckedProgram(h, false)), GFX_OK);
  EXPECT_EQ(glint_icd->words.size(), 2u);
  EXPECT_EQ(h->ghw->screen_width, 640) << "the restart ran the info instruction from its first word";
  EXPECT_EQ(h->ghw->color_mode, 3);
}

TEST_F(GlintOpcodes, PaletteCheckReportsTheMismatchAfterTheRecovery) {
  HDL* h = Open(kGlint);
  glint->ramdac->palette_read_fault = 1;
  // Called without the run loop, the opcode shows its own status; the loop turns the same status
  // into a restart, so Run() does not return it in the cases above.
  EXPECT_EQ(_i_exe_check_plt(h, nullptr), GFX_ERR_PALETTE_CHECK);
  EXPECT_EQ(Chip()->syncs, 1u);
}

TEST_F(GlintOpcodes, GlintClockProgramsTheSynthesizer) {
  HDL* h = Open(kGlint);
  // Fields of 3, 4, 7, 3 and 7 bits fill the 24 bits sent. The top field is 2 and picks the
  // register that Frequency(2) reads below.
  const u32 word = (2u << 21) | (4u << 17) | (80u << 10) | (2u << 7) | 30u;
  Program p;
  _i_emitcode(h, &p, IC_FIRST(OPC_GLINT_CLOCK, 2), {emit_lo(0), emit_hi(24), emit_word(word)});
  ASSERT_EQ(Run(h, p.Done()), GFX_OK);
  ASSERT_EQ(glint_icd->words.size(), 1u);
  EXPECT_EQ(glint_icd->words[0], word);
  EXPECT_EQ(glint_icd->Frequency(2), hw::Icd2061a::FrequencyOf(word));
  EXPECT_EQ(glint_icd->aborted, 0u);
  // Bits past the word's 32 are sent as 0, so a 40-bit frame is no word;
  // a frame without bits neither.
  ASSERT_EQ(Run(h, {IC_FIRST(OPC_GLINT_CLOCK, 2) | 0x2800, word, IC_FIRST(OPC_GLINT_CLOCK, 2), word, IC_END}), GFX_OK);
  // The low half of the first word holds the aperture in its low byte and the bit count in its
  // high byte, so 0x2800 asks for 40 bits and a bare first word for none. Each of the two frames
  // adds one to aborted and nothing to words.
  EXPECT_EQ(glint_icd->words.size(), 1u);
  EXPECT_EQ(glint_icd->aborted, 2u);
}

TEST_F(GlintOpcodes, GlintClockTiming) {
  HDL* h = Open(kGlint);
  // Starting from a nonzero value proves that the 0 found at the end was written by the opcode.
  Chip()->Poke(0x40, 4, 0x3FE);
  u64 t0 = hw::Now();
  Program p;
  _i_emitcode(h, &p, IC_FIRST(OPC_GLINT_CLOCK, 2), {emit_lo(0), emit_hi(24), emit_word(0x65A813)});
  ASSERT_EQ(Run(h, p.Done()), GFX_OK);
  // 24 bits at 100 microseconds each and a final 10 ms make 12.4 ms.
  EXPECT_GE(hw::Now() - t0, 24 * 100000u + 10000000u);
  EXPECT_EQ(Chip()->Peek(0x40, 4), 0u) << "the lines end low";
  // 0x1801 again means 24 bits, but through aperture 1, which this board does not have.
  EXPECT_EQ(Run(h, {IC_FIRST(OPC_GLINT_CLOCK, 2) | 0x1801, 0x65A813, IC_END}), GFX_ERR_BAD_MEMADDR);
}

}  // namespace
}  // namespace ictest
