// Mode sets on the simulated GLINT-family boards of machines/*.json:
// GfxModeCreate, GfxInitcodeGenerate (asking once more when 4 KB is short)
// and GfxInitcodeExecute over the library-level OS layer, then the chips' state: the
// timing generator holds the completed timing, the RAMDAC is in the colour
// mode's pixel format with its palette or ramp, the pixel and memory clocks
// run at the frequencies the searches reported, and the frame fits memory.
#include <cstdlib>
#include <vector>

#include "g_gen.h"
#include "glint_fixture.h"
#include "hw/glint_modes.h"
#include "hw/icd2061.h"

namespace {

using glinttest::GlintTest;
using hw::u64;

struct ModeSet {
  GFX_ERR create = 0, generate = 0, execute = 0;
  u32 first_size = 0, needed = 0;
  mode_spec spec{};
  std::vector<u32> program;
};

ModeSet SetMode(HDL* h, u32 w, u32 ht, u32 bpp, u32 hz, u32 flags = 0) {
  ModeSet m;
  std::vector<u32> list = {GFX_SPEC_XRES, w, GFX_SPEC_YRES, ht, GFX_SPEC_BPP, bpp, GFX_SPEC_REFRESH, hz};
  if (flags) list.insert(list.end(), {GFX_SPEC_FLAGS, flags});
  list.push_back(GFX_SPEC_END);
  m.create = GfxModeCreateList(h, &m.spec, list.data());
  if (m.create != GFX_OK && m.create != GFX_WARN_SPEC_MODIFIED) return m;
  m.program.assign(1024, 0);
  u32 size = 4096;
  m.generate = GfxInitcodeGenerate(h, &m.spec, m.program.data(), &size);
  m.first_size = size;
  if (m.generate == GFX_ERR_INITCODE_OVERFLOW) {
    m.needed = size;
    m.program.assign(size / 4, 0);
    m.generate = GfxInitcodeGenerate(h, &m.spec, m.program.data(), &size);
  }
  if (m.generate != GFX_OK) return m;
  m.program.resize(size / 4);
  m.execute = _i_initcode_execute(h, m.program.data(), (u32)m.program.size());
  return m;
}

bool WithinPercentTenths(u32 a, u32 b, u32 tenths) {
  return (u64)std::llabs((long long)a - (long long)b) * 1000 <= (u64)b * tenths;
}

// The timing generator holds the completed timing of the mode spec.
void ExpectTiming(HDL* h, const mode_spec& s, const hw::GlintTimingState& t) {
  const hdw_record* r0 = h->rec[0];
  const bool p2 = glint_is_p2(r0->chip_code);
  const bool permedia_layout = p2 || GfxOptionQuery(h, GFX_OPT_PERMEDIA);
  const u32 D = r0->h_div, M = r0->h_mul;
  ASSERT_GT(D, 0u);
  ASSERT_GT(M, 0u);
  EXPECT_EQ(t.permedia, permedia_layout);
  const CRT& c = s.timing;
  EXPECT_EQ(t.htotal * D / M, c.htotal);
  EXPECT_EQ(t.hsync_start * D / M, c.hfp);
  EXPECT_EQ(t.hsync_end * D / M, (u32)c.hfp + c.hsync);
  EXPECT_EQ(t.hblank_end * D / M, (u32)c.hfp + c.hsync + c.hbp);
  EXPECT_EQ(t.vtotal, c.vtotal);
  if (permedia_layout) {
    EXPECT_EQ(t.vsync_start, c.vfp);
    EXPECT_EQ(t.vsync_end, (u32)c.vfp + c.vsync);
    EXPECT_EQ(t.pitch_words, (u32)s.frame_width * s.bpp / 64);
  } else {
    EXPECT_EQ(t.vsync_start, c.vfp + 1u);
    EXPECT_EQ(t.vsync_end, (u32)c.vfp + c.vsync + 1);
    // Polarity 0x9x, then the loop-through switch to this board (bits 4-5).
    const u32 pol = 0x90 | (c.sync_flags & GFX_SYNC_HPOS ? 0 : 2) | (c.sync_flags & GFX_SYNC_VPOS ? 0 : 8);
    EXPECT_EQ(t.polarity, pol | 0x30);
  }
  EXPECT_EQ(t.vblank_end, (u32)c.vfp + c.vsync + c.vbp);
  EXPECT_EQ(t.screen_size, (u32)std::min<u32>(s.frame_height, p2 ? 2047 : 0xFFFF) << 16 |
                               std::min<u32>(s.frame_width, p2 ? 2047 : 0xFFFF));
}

struct Mode {
  u16 w, h, bpp, hz;
  u16 colormode;
  const char* format;  // the RAMDAC's pixel format
  u16 dac_bpp;
};

struct BoardModes {
  const char* file;
  u16 board;
  std::vector<Mode> modes;
};

const BoardModes kBoards[] = {
    {"default.json",  // Gamma + MX, RGB526DB
     0xA40,
     {{640, 480, 8, 60, 4, "CI8", 8}, {800, 600, 16, 75, 6, "RGB555", 16}, {1024, 768, 32, 75, 9, "XRGB8888", 32},
      {1280, 1024, 8, 75, 4, "CI8", 8}}},
    {"delta_500tx.json",  // Delta + 500TX, RGB624DB, 4 MB
     0xA40,
     {{640, 480, 8, 60, 4, "CI8", 8}, {1024, 768, 16, 70, 6, "RGB555", 16}, {1024, 768, 32, 60, 9, "XRGB8888", 32}}},
    {"sx300.json",  // 300SX, RGB526DB
     0xA10,
     {{640, 480, 8, 60, 4, "CI8", 8}, {800, 600, 32, 60, 9, "XRGB8888", 32}}},
    {"dual_500tx.json",  // Delta + two 500TX, RGB640 and an ICD2061A
     0xA30,
     {{640, 480, 32, 60, 9, "XRGB8888", 32}, {1024, 768, 32, 75, 9, "XRGB8888", 32}}},
    {"permedia_delta.json",  // Delta + PERMEDIA, RGB526DB on a 32-bit port
     0xA14,
     {{640, 480, 8, 60, 4, "CI8", 8}, {1024, 768, 16, 75, 6, "RGB555", 16}, {800, 600, 32, 60, 9, "XRGB8888", 32}}},
    {"permedia2.json",
     0xA31,
     {{640, 480, 8, 60, 4, "CI8", 8}, {800, 600, 16, 75, 7, "RGB565", 16}, {1024, 768, 24, 60, 8, "RGB888", 24},
      {1152, 864, 32, 75, 9, "XRGB8888", 32}}},
    {"permedia2v.json",
     0xA34,
     {{640, 480, 8, 60, 4, "CI8", 8}, {1024, 768, 16, 75, 7, "RGB565", 16}, {1280, 1024, 32, 60, 9, "XRGB8888", 32}}},
};

class GlintMode : public GlintTest, public ::testing::WithParamInterface<BoardModes> {
 protected:
  void SetUp() override {
    GlintTest::SetUp();
    _i_initcode_wait_limit = 1000000;  // a wait that never ends fails instead of hanging
  }
  void TearDown() override {
    _i_initcode_wait_limit = 0;
    GlintTest::TearDown();
  }
};

TEST_P(GlintMode, BoardShowsEveryMode) {
  const BoardModes& b = GetParam();
  Load(b.file);
  ASSERT_EQ(Open(), GFX_OK);
  ASSERT_EQ(GfxHwQueryBoardCode(h_), b.board);
  const bool p2 = glint_is_p2(h_->rec[0]->chip_code);

  for (const Mode& m : b.modes) {
    SCOPED_TRACE(testing::Message() << m.w << "x" << m.h << "x" << m.bpp << "@" << m.hz);
    const u32 icd_words_before = hw::Icd2061aModel(hw::M().Glint()) ? (u32)hw::Icd2061aModel(hw::M().Glint())->words.size() : 0;
    ModeSet r = SetMode(h_, m.w, m.h, m.bpp, m.hz);
    ASSERT_TRUE(r.create == GFX_OK || r.create == GFX_WARN_SPEC_MODIFIED) << std::hex << r.create;
    ASSERT_EQ(r.generate, GFX_OK);
    ASSERT_EQ(r.execute, GFX_OK);
    const mode_spec& s = r.spec;
    EXPECT_EQ(s.colormode, m.colormode);
    EXPECT_EQ(s.bpp, m.bpp);

    const hw::GlintModeState st = hw::DescribeGlintMode(hw::M().Glint());
    ASSERT_TRUE(st.valid);

    ExpectTiming(h_, s, st.timing);
    const CRT& c = s.timing;
    // The RAMDAC: pixel format, pixel mask, sync polarity where it drives it.
    const hw::RamdacMode& d = st.ramdac;
    EXPECT_EQ(d.format, m.format);
    EXPECT_EQ(d.bpp, m.dac_bpp);
    EXPECT_EQ(d.pixel_mask, 0xFF);
    if (d.hsync_high >= 0) {
      EXPECT_EQ(d.hsync_high, (c.sync_flags & GFX_SYNC_HPOS) ? 1 : 0);
      EXPECT_EQ(d.vsync_high, (c.sync_flags & GFX_SYNC_VPOS) ? 1 : 0);
    }

    // Clocks: the pixel PLL runs at what the search reported (the RGB parts
    // from the ICD2061A's reference, which is itself a search result).
    ASSERT_TRUE(d.pixel.on);
    if (p2) {
      EXPECT_EQ(d.pixel_clock_hz, c.pixel_clock);
    } else {
      EXPECT_TRUE(WithinPercentTenths(d.pixel_clock_hz, c.pixel_clock, 5)) << d.pixel_clock_hz << " " << c.pixel_clock;
    }
    EXPECT_EQ(s.clock, c.pixel_clock);
    EXPECT_EQ(h_->crt->pixel_clock, c.pixel_clock);
    const hdw_record* r0 = h_->rec[0];
    const u32 lib_mclk = p2 ? r0->mclk : h_->rec[1]->mclk;
    if (d.memory.on && !p2) {
      EXPECT_TRUE(WithinPercentTenths(d.memory_clock_hz, lib_mclk, 5)) << d.memory_clock_hz;
    } else {
      EXPECT_EQ(d.memory_clock_hz, lib_mclk);
    }
    if (!p2) {
      ASSERT_TRUE(st.has_icd);
      EXPECT_GT(st.icd_words, icd_words_before);
      EXPECT_GT(st.icd_hz[2], 0u);  // the DAC's reference
    }

    // Palette for colour-index modes, a ramp otherwise.
    const hw::Ramdac& dac = *Model()->ramdac;
    if (s.colormode <= 4) {
      EXPECT_EQ(dac.palette[15], (std::array<u8, 3>{255, 255, 255}));
      EXPECT_EQ(dac.palette[31], dac.palette[15]);
      EXPECT_EQ(dac.palette[16], (std::array<u8, 3>{0, 0, 0}));
    } else {
      EXPECT_EQ(dac.palette[255], (std::array<u8, 3>{255, 255, 255}));
      EXPECT_EQ(dac.palette[0], (std::array<u8, 3>{0, 0, 0}));
    }

    // The frame fits the board's memory and covers the screen.
    EXPECT_GE(s.frame_width, s.xres);
    EXPECT_GE(s.frame_height, s.yres);
    EXPECT_LE((u64)s.frame_width * s.frame_height * s.pages * s.bpp / 8, (u64)r0->mem_size * 1024);
    EXPECT_EQ(h_->ghw->screen_width, m.w);
    EXPECT_EQ(h_->ghw->frame_width, s.frame_width);
    EXPECT_EQ(h_->ghw->pitch, s.frame_width * s.bpp / 8);
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, GlintMode, ::testing::ValuesIn(kBoards),
                         [](const ::testing::TestParamInfo<BoardModes>& i) {
                           std::string n = i.param.file;
                           return n.substr(0, n.find('.'));
                         });

class GlintModeOnBoard : public GlintMode {};

TEST_F(GlintModeOnBoard, Rgb640TablesThroughTheDeltaBroadcast) {
  Load("dual_500tx.json");
  ASSERT_EQ(Open(), GFX_OK);
  ModeSet r = SetMode(h_, 1024, 768, 32, 75);
  EXPECT_EQ(r.create, GFX_OK);
  EXPECT_EQ(r.generate, GFX_OK);
  EXPECT_EQ(r.execute, GFX_OK);
  // Window attributes and serializer reached the part once each (the
  // Delta broadcasts to both chips) through its index auto-increment.
  const hw::Ramdac& dac = *Model()->ramdac;
  EXPECT_EQ(dac.indexed[0x02], 0x30);
  EXPECT_EQ(dac.indexed[0x08], 0x01);
  EXPECT_EQ(dac.indexed[0x0A], 0xC6);
  EXPECT_EQ(dac.indexed[0x100], 0x08);
  EXPECT_EQ(dac.indexed[0x13F], 0x00);
  EXPECT_EQ(dac.indexed[0x203], 0x44);
  EXPECT_EQ(dac.indexed[0x23F], 0x44);
  // Both rendering chips of the dual board got the set-up through the Delta.
  EXPECT_EQ(Chip(1)->Peek(0x80A0, 4), 1u << 17);
  EXPECT_EQ(Chip(2)->Peek(0x80A0, 4), 1u << 17);
}

TEST_F(GlintModeOnBoard, TimingOnlyProgramLeavesTheMemoryClock) {
  Load("default.json");
  ASSERT_EQ(Open(), GFX_OK);
  ASSERT_EQ(SetMode(h_, 1024, 768, 8, 60).execute, GFX_OK);
  const hw::Icd2061a* icd = hw::Icd2061aModel(hw::M().Glint());
  ASSERT_TRUE(icd);
  const u32 mclk = icd->Frequency(3);
  const size_t words = icd->words.size();
  ModeSet r = SetMode(h_, 1024, 768, 8, 75, GFX_MODE_TIMING_ONLY);
  ASSERT_EQ(r.execute, GFX_OK);
  EXPECT_NE(IC_OPCODE(r.program[0]), (u32)OPC_HEADER);
  EXPECT_EQ(icd->Frequency(3), mclk);
  // Only the reference word of the pixel clock went out.
  ASSERT_EQ(icd->words.size(), words + 1);
  EXPECT_EQ((icd->words.back() >> 21) & 7, 2u);
  const hw::GlintModeState st = hw::DescribeGlintMode(hw::M().Glint());
  EXPECT_TRUE(WithinPercentTenths(st.ramdac.pixel_clock_hz, r.spec.timing.pixel_clock, 5));
}

TEST_F(GlintModeOnBoard, Permedia2PaletteCheckRecoversAFaultyReadBack) {
  Load("permedia2.json");
  ASSERT_EQ(Open(), GFX_OK);
  Model()->ramdac->palette_read_fault = 1;
  ModeSet r = SetMode(h_, 640, 480, 8, 60);
  EXPECT_EQ(r.execute, GFX_OK);
  const hw::GlintModeState st = hw::DescribeGlintMode(hw::M().Glint());
  EXPECT_EQ(st.ramdac.format, "CI8");
  EXPECT_EQ(st.ramdac.pixel_clock_hz, r.spec.timing.pixel_clock);
  EXPECT_EQ(Model()->ramdac->palette[15], (std::array<u8, 3>{255, 255, 255}));
}

TEST_F(GlintModeOnBoard, Permedia2ReturnsToVga) {
  Load("permedia2.json");
  ASSERT_EQ(Open(), GFX_OK);
  ASSERT_EQ(SetMode(h_, 800, 600, 16, 60).execute, GFX_OK);
  mode_spec spec{};
  spec.vga_mode = 3;
  spec.flags = GFX_MODE_VGA | GFX_MODE_TEXT;
  std::vector<u32> program(1024);
  u32 size = 4096;
  ASSERT_EQ(GfxInitcodeGenerate(h_, &spec, program.data(), &size), GFX_OK);
  ASSERT_EQ(_i_initcode_execute(h_, program.data(), size / 4), GFX_OK);
  hw::GlintChip* chip = Chip(0);
  EXPECT_EQ(chip->sequencer[5], 0x4B);
  // No pixel format (the VGA passes through), the pixel PLL at the VGA's
  // 28.322 MHz dot clock of 720-pixel text.
  const hw::RamdacMode dac = hw::DescribeGlintMode(hw::M().Glint()).ramdac;
  EXPECT_EQ(dac.bpp, 0u);
  EXPECT_EQ(dac.format, "");
  ASSERT_TRUE(dac.pixel.on);
  EXPECT_TRUE(WithinPercentTenths(dac.pixel_clock_hz, 28322000, 5)) << dac.pixel_clock_hz;
}

TEST_F(GlintModeOnBoard, TimingFromTheEepromRecordAndFromTheFormula) {
  Load("permedia2.json");
  ASSERT_EQ(Open(), GFX_OK);
  // The board's own record for 640 x 480 at 60 Hz.
  ModeSet rec = SetMode(h_, 640, 480, 8, 60);
  ASSERT_EQ(rec.execute, GFX_OK);
  EXPECT_TRUE(rec.spec.flags & GFX_MODE_TRUSTED_TIMING);
  ExpectTiming(h_, rec.spec, hw::DescribeGlintMode(hw::M().Glint()).timing);
  // No table: the formula's timing.
  ModeSet f = SetMode(h_, 1024, 768, 16, 72, GFX_MODE_FORMULA_ONLY);
  ASSERT_EQ(f.execute, GFX_OK);
  EXPECT_FALSE(f.spec.flags & GFX_MODE_TRUSTED_TIMING);
  const hw::GlintModeState st = hw::DescribeGlintMode(hw::M().Glint());
  ExpectTiming(h_, f.spec, st.timing);
  EXPECT_EQ(st.ramdac.pixel_clock_hz, f.spec.timing.pixel_clock);
  EXPECT_EQ(st.ramdac.format, "RGB565");
}

TEST_F(GlintModeOnBoard, GlintBoardHandsTheScreenToTheVga) {
  Load("delta_500tx.json");
  ASSERT_EQ(Open(), GFX_OK);
  ASSERT_EQ(SetMode(h_, 640, 480, 8, 60).execute, GFX_OK);
  EXPECT_EQ((Chip(1)->Peek(0x3060, 4) >> 4) & 3, 3u);  // graphics through this board
  Model()->board_control |= 0x40;
  mode_spec spec{};
  spec.vga_mode = 3;
  spec.flags = GFX_MODE_VGA | GFX_MODE_TEXT;
  std::vector<u32> program(1024);
  u32 size = 4096;
  ASSERT_EQ(GfxInitcodeGenerate(h_, &spec, program.data(), &size), GFX_OK);
  ASSERT_EQ(_i_initcode_execute(h_, program.data(), size / 4), GFX_OK);
  EXPECT_EQ((Chip(1)->Peek(0x3060, 4) >> 4) & 3, 1u);  // the VGA loops through
  EXPECT_EQ(Model()->board_control & 0x40, 0u);
}

TEST_F(GlintModeOnBoard, BoardRefusesWhatItCannotShow) {
  Load("dual_500tx.json");
  ASSERT_EQ(Open(), GFX_OK);
  // No 8-bit colour mode on this board.
  EXPECT_EQ(SetMode(h_, 640, 480, 8, 60).create, GFX_ERR_BAD_COLORMODE);
  // Half the lines per rendering chip: 1280 x 1024 x 32 does not fit 8 MB.
  EXPECT_EQ(SetMode(h_, 1280, 1024, 32, 60).create, GFX_ERR_BAD_FRAME);
}

TEST_F(GlintModeOnBoard, MxMemoryClockSwitch) {
  Load("default.json");  // Gamma + MX
  ASSERT_EQ(Open(), GFX_OK);
  const hw::Icd2061a* icd = hw::Icd2061aModel(hw::M().Glint());
  ASSERT_TRUE(icd);
  ASSERT_EQ(GfxMxMCLKAdapt(h_, 1), GFX_OK);
  EXPECT_TRUE(WithinPercentTenths(icd->Frequency(3), 66000000, 5)) << icd->Frequency(3);
  hw::GlintChip* mx = Chip(1);
  EXPECT_EQ(mx->Peek(0x1008, 4) & 1, 1u);
  EXPECT_EQ((mx->Peek(0x1800, 4) >> 4) & 3, 1u);
  EXPECT_EQ((mx->Peek(0x1800, 4) >> 2) & 3, 0u);
  EXPECT_EQ((mx->Peek(0x1000, 4) >> 7) & 3, 0u);
  ASSERT_EQ(GfxMxMCLKAdapt(h_, 0), GFX_OK);
  EXPECT_TRUE(WithinPercentTenths(icd->Frequency(3), h_->rec[1]->mclk, 5)) << icd->Frequency(3);
  EXPECT_EQ(mx->Peek(0x1008, 4) & 1, 0u);
  EXPECT_EQ((mx->Peek(0x1800, 4) >> 4) & 3, 2u);
  EXPECT_EQ((mx->Peek(0x1800, 4) >> 2) & 3, 1u);
  EXPECT_EQ((mx->Peek(0x1000, 4) >> 7) & 3, 1u);
}

TEST_F(GlintModeOnBoard, MxMemoryClockSwitchLeavesOtherBoardsAlone) {
  Load("permedia2.json");
  ASSERT_EQ(Open(), GFX_OK);
  const u32 before = Chip(0)->Peek(0x40, 4);
  EXPECT_EQ(GfxMxMCLKAdapt(h_, 1), GFX_ERR_UNSUPPORTED_BOARD);
  EXPECT_EQ(Chip(0)->Peek(0x40, 4), before);
}

}  // namespace
