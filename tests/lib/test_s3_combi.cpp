// The S3+GLINT combination board end to end on the simulated board: the S3
// half's identification and EEPROM, the GLINT half behind the S3 chip's
// configuration routing, a mode set on both, and the board given back as
// it was found.
#include <vector>

#include "g_glint.h"
#include "gfxemit.h"
#include "gfxspec.h"
#include "hw/icd2061.h"
#include "libos.h"
#include "s3_fixture.h"

namespace {

using s3test::S3Test;

constexpr u32 kWaitPolls = 200000;
constexpr u32 kS3Linear = 0xE0000000, kGlintControl = 0xE8000000;
constexpr u16 kCombiBoard = 0x980;

class S3Combi : public S3Test {
 protected:
  hw::GlintChip* Glint() const {
    hw::GlintBoardModel* m = Chip()->glint_board ? hw::GlintModel(Chip()->glint_board.get()) : nullptr;
    return m && !m->chips.empty() ? m->chips[0] : nullptr;
  }
  u32 GlintConfig(u32 offset, unsigned size) const { return Chip()->glint_function->Peek(offset, size); }
  u32 S3Config(u32 offset, unsigned size) const { return Board()->functions.front()->Peek(offset, size); }
};

TEST_F(S3Combi, BothHalvesAreIdentified) {
  Load("s3_glint_combi.json");
  ASSERT_EQ(Open(), GFX_OK);
  const hdw_record* s3 = R();
  EXPECT_EQ(s3->family, GFX_FAMILY_S3);
  EXPECT_EQ(s3->chip_code, S3_V964);
  EXPECT_EQ(s3->board_code, kCombiBoard);
  EXPECT_EQ(s3->dac_code, S3_DAC_TI3026);
  EXPECT_EQ(s3->mem_size, 4096u);
  EXPECT_TRUE(GfxOptionQuery(H(), GFX_OPT_MAKE_DEV1));
  EXPECT_TRUE(GfxOptionQuery(H(), GFX_OPT_DEV1_PRESENT));
  // The GLINT half: its own chip, the board's identity, the memory clock from
  // the S3 EEPROM's word 14, its local buffer sized.
  const hdw_record* g = H()->rec[1];
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->family, GFX_FAMILY_3D);
  EXPECT_EQ(g->chip_code, GLINT_CHIP_500TX);
  EXPECT_EQ(g->chip_rev, 1);
  EXPECT_EQ(g->board_code, kCombiBoard);
  EXPECT_EQ(g->dac_code, GLINT_DAC_NONE);
  EXPECT_EQ(g->clock_code, GLINT_CLOCK_ICD2061A);
  EXPECT_EQ(g->mclk, 12500u * 4000u);
  EXPECT_EQ(g->mem_size, 4096u);
  EXPECT_EQ(g->irq_line, 11);
  EXPECT_EQ(s3->irq_line, 11);
  EXPECT_TRUE(GfxOptionQuery(H(), GFX_OPT_500TX));
  EXPECT_FALSE(GfxOptionQuery(H(), GFX_OPT_GLINT_BOARD));
  // The GLINT was switched on through its own configuration space and given
  // the S3 function's interrupt line; routing is off again.
  EXPECT_EQ(GlintConfig(0x04, 2) & 6, 6u);
  EXPECT_EQ(GlintConfig(0x3C, 1), 11u);
  EXPECT_EQ(Core()->crtc[0x42] & 0x08, 0);
  EXPECT_EQ(S3Config(0x10, 4) & ~0xFu, kS3Linear);
  // Its control registers, reached through the mapped aperture.
  const MEMBASES* mb = H()->membases;
  ASSERT_LT(g->ra_index, (u16)mb->count);
  EXPECT_EQ(mb->entry[g->ra_index].kind, GFX_AP_GLINT_CTRL);
  EXPECT_EQ(mb->entry[g->ra_index].phys, kGlintControl);
  hw::GlintChip* chip = Glint();
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->Peek(GLINT_FB_MEMORY_CTL, 4) & 0x3F, 0x10u);  // MCLK of at least 41 MHz
  EXPECT_EQ(chip->Peek(GLINT_FB_MODE_SEL, 4) & 0xC08, 0x408u);
  EXPECT_EQ(chip->Peek(GLINT_FIFO_DISCONNECT, 4), 1u);
}

// Word 14 is taken from 30 MHz to 65 MHz inclusive, else 40 MHz.
class S3CombiMclk : public S3Combi, public ::testing::WithParamInterface<std::pair<u16, u32>> {};

TEST_P(S3CombiMclk, GlintMemoryClockFromWord14) {
  hw::MachineDesc d = Desc("s3_glint_combi.json");
  SetWord(S3Dev(d), 14, GetParam().first);
  Build(d);
  ASSERT_EQ(Open(), GFX_OK);
  EXPECT_EQ(H()->rec[1]->mclk, GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Words, S3CombiMclk,
                         ::testing::Values(std::pair<u16, u32>{16250, 65000000}, std::pair<u16, u32>{16251, 40000000},
                                           std::pair<u16, u32>{7500, 30000000}, std::pair<u16, u32>{7499, 40000000}));

TEST_F(S3Combi, AGlintThatDoesNotAnswerRefusesTheBoardAndUndoesTheRouting) {
  hw::MachineDesc d = Desc("s3_glint_combi.json");
  S3Dev(d).s3->glint.reset();
  Build(d);
  EXPECT_EQ(Open(), GLINT_ERR_COMBI_CONFIG);
  EXPECT_EQ(Core()->crtc[0x42] & 0x08, 0);
  EXPECT_EQ(S3Config(0x10, 4) & ~0xFu, kS3Linear);
}

// The GLINT's BAR 0 is put back into the GLINT's own configuration space at
// destruction, never into the S3 function's (which answers when routing is
// off).
TEST_F(S3Combi, DestructionGivesEachFunctionItsOwnBars) {
  hw::MachineDesc d = Desc("s3_glint_combi.json");
  S3Dev(d).s3->glint->control = 0;  // unassigned: the library places it
  Build(d);
  ASSERT_EQ(Open(), GFX_OK);
  u32 placed = GlintConfig(0x10, 4);
  EXPECT_NE(placed, 0u);
  CloseAll();
  EXPECT_EQ(S3Config(0x10, 4) & ~0xFu, kS3Linear);
  EXPECT_EQ(GlintConfig(0x10, 4) & ~0xFu, 0u);
  EXPECT_EQ(Core()->crtc[0x42] & 0x08, 0);
}

TEST_F(S3Combi, ModeSetProgramsBothHalves) {
  Load("s3_glint_combi.json");
  ASSERT_EQ(Open(), GFX_OK);
  mode_spec spec{};
  std::vector<u32> list = {GFX_SPEC_XRES, 1024, GFX_SPEC_YRES, 768, GFX_SPEC_BPP, 8, GFX_SPEC_REFRESH, 60, GFX_SPEC_END};
  GFX_ERR created = GfxModeCreateList(H(), &spec, list.data());
  ASSERT_TRUE(created == GFX_OK || created == GFX_WARN_SPEC_MODIFIED) << std::hex << created;
  std::vector<u32> program(16384);
  u32 size = (u32)program.size() * 4;
  ASSERT_EQ(GfxInitcodeGenerate(H(), &spec, program.data(), &size), GFX_OK);
  u32 saved = _i_initcode_wait_limit;
  _i_initcode_wait_limit = kWaitPolls;
  GFX_ERR run = _i_initcode_execute(H(), program.data(), size / 4);
  _i_initcode_wait_limit = saved;
  ASSERT_EQ(run, GFX_OK);
  // The S3 half shows the mode through its TVP3026, whose PLL gives the
  // pixel clock (the search rounds its division once more than the PLL).
  const auto* tvp = dynamic_cast<const hw::Tvp3026Model*>(Chip()->ramdac);
  ASSERT_NE(tvp, nullptr);
  EXPECT_NEAR((double)tvp->PllHz(0), (double)spec.timing.pixel_clock, 2.0);
  EXPECT_TRUE(Core()->SyncOn());
  // The GLINT half took its memory set-up and its memory clock, through the
  // clock synthesizer on its own control register.
  hw::GlintChip* chip = Glint();
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->Peek(GLINT_FB_MODE_SEL, 4) & 0xC00, 0x400u);
  const hw::Icd2061a* icd = hw::Icd2061aModel(Chip()->glint_board.get());
  ASSERT_NE(icd, nullptr);
  ASSERT_TRUE(icd->programmed[3]);
  EXPECT_EQ(icd->Frequency(3), H()->rec[1]->mclk);
}

}  // namespace
