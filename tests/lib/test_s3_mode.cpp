// S3 mode set on the simulated boards: the generated program runs on the
// models and the decoded state (CRTC values, pixel path, PLL frequencies)
// matches the mode; frame fit, colour modes without a driver, and the
// return to VGA.
#include <vector>

#include "g_gen.h"
#include "gfxemit.h"
#include "gfxspec.h"
#include "hw/icd2061.h"
#include "s3_fixture.h"

namespace {

using s3test::S3Test;

constexpr u32 kWaitPolls = 200000;

class S3Mode : public S3Test {
 protected:
  GFX_ERR Create(HDL* h, u32 w, u32 ht, u32 bpp, u32 refresh) {
    spec_ = mode_spec{};
    std::vector<u32> list = {GFX_SPEC_XRES, w, GFX_SPEC_YRES, ht, GFX_SPEC_BPP, bpp, GFX_SPEC_REFRESH, refresh,
                             GFX_SPEC_END};
    return GfxModeCreateList(h, &spec_, list.data());
  }
  GFX_ERR Generate(HDL* h) {
    program_.assign(16384, 0);
    u32 size = (u32)program_.size() * 4;
    GFX_ERR st = GfxInitcodeGenerate(h, &spec_, program_.data(), &size);
    words_ = size / 4;
    return st;
  }
  GFX_ERR Run(HDL* h) {
    u32 saved = _i_initcode_wait_limit;
    _i_initcode_wait_limit = kWaitPolls;
    GFX_ERR st = _i_initcode_execute(h, program_.data(), words_);
    _i_initcode_wait_limit = saved;
    return st;
  }
  // CRTC value of register i with its overflow bits as the chip combines them.
  static u32 HTotal(const hw::VgaCore* c) { return c->crtc[0] | (c->crtc[0x5D] & 1) << 8; }
  static u32 VTotal(const hw::VgaCore* c) {
    return c->crtc[6] | (c->crtc[7] & 1) << 8 | ((c->crtc[7] >> 5) & 1) << 9 | (c->crtc[0x5E] & 1) << 10;
  }
  static u32 VDisplayEnd(const hw::VgaCore* c) {
    return c->crtc[0x12] | ((c->crtc[7] >> 1) & 1) << 8 | ((c->crtc[7] >> 6) & 1) << 9 |
           ((c->crtc[0x5E] >> 1) & 1) << 10;
  }

  mode_spec spec_{};
  std::vector<u32> program_;
  u32 words_ = 0;
};

struct ModeCase {
  const char* file;
  u32 w, h, bpp;
  u8 cr67;        // pixel path of the internal DAC (0xFF: not checked)
};

class S3ModeSet : public S3Mode, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(S3ModeSet, ProgramRunsAndProgramsTheMode) {
  const ModeCase& p = GetParam();
  Load(p.file);
  ASSERT_EQ(Open(), GFX_OK);
  GFX_ERR created = Create(H(), p.w, p.h, p.bpp, 60);
  ASSERT_TRUE(created == GFX_OK || created == GFX_WARN_SPEC_MODIFIED) << std::hex << created;
  ASSERT_EQ(Generate(H()), GFX_OK);
  ASSERT_EQ(Run(H()), GFX_OK);
  const hw::VgaCore* c = Core();
  const s3_words* w = s3w(R());
  // The CRTC holds the timing that was written back into the mode spec.
  EXPECT_EQ((HTotal(c) + 5) * w->char_width / w->char_mult, spec_.timing.htotal);
  EXPECT_EQ(VTotal(c) + 2, spec_.timing.vtotal);
  EXPECT_EQ(VDisplayEnd(c) + 1, p.h);
  EXPECT_EQ(c->crtc[0x13] | ((c->crtc[0x51] >> 4) & 3) << 8, spec_.frame_width * p.bpp / 64u);
  EXPECT_TRUE(c->SyncOn());
  EXPECT_FALSE(c->ScreenOff());
  if (p.cr67 != 0xFF) {
    EXPECT_EQ(c->crtc[0x67] & 0xF0, p.cr67);
    // The chip's PLL gives the pixel clock the mode reports, and the memory
    // clock the record holds.
    EXPECT_EQ(Chip()->PixelClockHz(), spec_.timing.pixel_clock);
    EXPECT_EQ(Chip()->MemoryClockHz(), R()->mclk);
  }
  // Within 1 % of the requested 60 Hz.
  uint64_t refresh_mhz =
      (uint64_t)spec_.timing.pixel_clock * 1000 / ((uint64_t)spec_.timing.htotal * spec_.timing.vtotal);
  EXPECT_NEAR((double)refresh_mhz, 60000.0, 600.0);
}

INSTANTIATE_TEST_SUITE_P(Boards, S3ModeSet,
                         ::testing::Values(ModeCase{"s3_trio64.json", 1024, 768, 8, 0x00},
                                           ModeCase{"s3_trio64.json", 800, 600, 16, 0x50},
                                           ModeCase{"s3_trio64.json", 640, 480, 32, 0xD0},
                                           ModeCase{"s3_virge.json", 1024, 768, 8, 0x00},
                                           ModeCase{"s3_virge.json", 800, 600, 16, 0x50},
                                           ModeCase{"s3_virge_vx.json", 1024, 768, 8, 0x00},
                                           // 25 MHz: the VX's post divider of 16 (code 4).
                                           ModeCase{"s3_virge_vx.json", 640, 480, 8, 0x00},
                                           ModeCase{"s3_duo_m5_panel.json", 1024, 768, 8, 0xFF},
                                           ModeCase{"s3_sdac.json", 1024, 768, 8, 0xFF},
                                           ModeCase{"s3_928_bt485.json", 1024, 768, 8, 0xFF}));

// Board 0x942 at 1600x1200 with a 2048 pitch takes the SSRT fix: the porches
// are trimmed to fit 2048 and the total is rounded to characters, and the
// pixel clock follows the total so that the line rate stays the 75 kHz of
// the 1600x1200@60 timing the slot was given.
TEST_F(S3Mode, SsrtFixKeepsTheLineRateOfTheRequestedTiming) {
  Load("s3_vision968_rgb528.json");
  ASSERT_EQ(Open(), GFX_OK);
  ASSERT_EQ(R()->board_code, 0x942);
  GFX_ERR created = Create(H(), 1600, 1200, 8, 60);
  ASSERT_TRUE(created == GFX_OK || created == GFX_WARN_SPEC_MODIFIED) << std::hex << created;
  ASSERT_EQ(spec_.frame_width, 2048);
  const uint64_t line_hz = spec_.timing.pixel_clock / spec_.timing.htotal;
  ASSERT_EQ(Generate(H()), GFX_OK);
  EXPECT_NE(R()->state_flags & (1u << 16), 0u);  // the fix is active
  EXPECT_EQ(spec_.xres, 1600);
  // The programmed clock is within the search's step of the rescaled one.
  EXPECT_NEAR((double)spec_.timing.pixel_clock / spec_.timing.htotal, (double)line_hz, line_hz * 0.002);
  EXPECT_NEAR((double)line_hz, 75000.0, 100.0);
}

TEST_F(S3Mode, IcdBoardGetsItsClocksFromTheSerialSynthesizer) {
  Load("s3_928_bt485.json");
  ASSERT_EQ(Open(), GFX_OK);
  ASSERT_EQ(Create(H(), 1024, 768, 8, 60), GFX_OK);
  ASSERT_EQ(Generate(H()), GFX_OK);
  ASSERT_EQ(Run(H()), GFX_OK);
  const hw::Icd2061a* icd = hw::Icd2061aModel(Board());
  ASSERT_NE(icd, nullptr);
  EXPECT_EQ(icd->Frequency(3), R()->mclk);
  EXPECT_EQ(icd->Frequency(2), spec_.timing.pixel_clock);
}

TEST_F(S3Mode, SdacPllHoldsThePixelAndMemoryClocks) {
  Load("s3_sdac.json");
  ASSERT_EQ(Open(), GFX_OK);
  ASSERT_EQ(Create(H(), 800, 600, 16, 60), GFX_OK);
  ASSERT_EQ(Generate(H()), GFX_OK);
  ASSERT_EQ(Run(H()), GFX_OK);
  auto* dac = dynamic_cast<hw::HiddenDacModel*>(Chip()->ramdac);
  ASSERT_NE(dac, nullptr);
  EXPECT_EQ(dac->SdacPllHz(10), R()->mclk);
  // 16 bits per pixel at 40 MHz (at most 44 MHz): the SDAC runs at twice the pixel clock.
  EXPECT_NEAR(dac->SdacPllHz(2), 2.0 * spec_.timing.pixel_clock, 2.0);
  EXPECT_EQ(dac->command, 0x60);  // 5:6:5, two clocks a pixel
}

// 24 bits per pixel is an option of boards 0x936, 0x937 and 0x942 whatever
// RAMDAC their probe finds; a RAMDAC without a 24-bit pixel format refuses
// the mode when it is created, one with it sets the mode.
struct DepthCase {
  const char* file;
  u16 board;
  const char* ramdac;
  u16 dac_code;
  bool has_24;
};

class S3Depth : public S3Mode, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(S3Depth, TwentyFourBitsOnlyWhereTheRamdacHasThem) {
  const DepthCase& p = GetParam();
  hw::MachineDesc d = Desc(p.file);
  S3Dev(d).ramdac = p.ramdac;
  SetWord(S3Dev(d), 2, p.board);
  Build(d);
  ASSERT_EQ(Open(), GFX_OK);
  ASSERT_EQ(R()->dac_code, p.dac_code);
  ASSERT_TRUE(GfxOptionQuery(H(), GFX_OPT_CM8));
  GFX_ERR created = Create(H(), 640, 480, 24, 60);
  if (!p.has_24) {
    EXPECT_EQ(created, GFX_ERR_BAD_COLORMODE);
    return;
  }
  ASSERT_TRUE(created == GFX_OK || created == GFX_WARN_SPEC_MODIFIED) << std::hex << created;
  EXPECT_EQ(spec_.colormode, GFX_CM_24_888);
  EXPECT_EQ(Generate(H()), GFX_OK);
}

INSTANTIATE_TEST_SUITE_P(Boards, S3Depth,
                         ::testing::Values(DepthCase{"s3_sdac.json", 0x936, "ATT20C498", S3_DAC_ATT20C498, false},
                                           DepthCase{"s3_sdac.json", 0x937, "STG1700", S3_DAC_STG1700, false},
                                           DepthCase{"s3_sdac.json", 0x937, "ATT20C409", S3_DAC_ATT20C409, true},
                                           DepthCase{"s3_sdac.json", 0x937, "SDAC", S3_DAC_SDAC, true},
                                           DepthCase{"s3_vision968_rgb528.json", 0x942, "RGB528", S3_DAC_RGB528, false},
                                           DepthCase{"s3_vision968_rgb528.json", 0x942, "TVP3020", S3_DAC_TI3020, false},
                                           DepthCase{"s3_vision968_rgb528.json", 0x942, "TVP3026", S3_DAC_TI3026, true}));

// What mode creation accepts is what the RAMDAC drivers can set: for every
// driver and colour mode, the setter runs exactly where creation lets the
// mode through.
TEST_F(S3Mode, CreationAcceptsTheColourModesTheSettersHave) {
  Load("s3_vision968_rgb528.json");
  ASSERT_EQ(Open(), GFX_OK);
  const u16 saved = R()->dac_code;
  for (const plt_table_entry* row = plt_table; row->code; row++) {
    R()->dac_code = row->code;
    for (u16 cm = GFX_CM_4_6; cm <= GFX_CM_32_888; cm++) {
      mode_spec m{};
      m.colormode = cm;
      m.bpp = cm <= GFX_CM_4_8 ? 4 : cm <= GFX_CM_8_8 ? 8 : cm <= GFX_CM_16_565 ? 16 : cm == GFX_CM_24_888 ? 24 : 32;
      m.xres = m.frame_width = 640;
      m.yres = 480;
      m.timing.pixel_clock = m.clock = 25175000;
      emit_state s;
      _i_emit_init(&s, nullptr, 0);
      EXPECT_EQ(row->set(H(), 0, &s, &m) == GFX_OK, _i_ks3_plt_has_colormode(H(), cm))
          << "DAC " << row->code << ", colour mode " << cm;
    }
  }
  R()->dac_code = saved;
}

TEST_F(S3Mode, ReturnToVgaRestoresTheTrioTables) {
  Load("s3_trio64.json");
  ASSERT_EQ(Open(), GFX_OK);
  ASSERT_EQ(Create(H(), 1024, 768, 8, 60), GFX_OK);
  ASSERT_EQ(Generate(H()), GFX_OK);
  ASSERT_EQ(Run(H()), GFX_OK);
  spec_ = mode_spec{};
  spec_.vga_mode = 3;
  spec_.flags = GFX_MODE_VGA | GFX_MODE_TEXT;
  ASSERT_EQ(Generate(H()), GFX_OK);
  ASSERT_EQ(Run(H()), GFX_OK);
  const hw::VgaCore* c = Core();
  EXPECT_EQ(c->crtc[0x31], 0x85);
  EXPECT_EQ(c->crtc[0x67], 0);
  EXPECT_EQ(c->crtc[0x40], 0x00);
  EXPECT_EQ(c->crtc[0x58] & 0x13, 0x00);  // linear addressing off again
  EXPECT_TRUE(c->SyncOn());
}

struct FrameCase {
  const char* file;
  u16 w, h, bpp, pages, want_pitch;
  GFX_ERR status;
};

class S3Frame : public S3Mode, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(S3Frame, SpecFrameChoosesAPitch) {
  const FrameCase& p = GetParam();
  Load(p.file);
  ASSERT_EQ(Open(), GFX_OK);
  mode_spec m{};
  m.xres = p.w;
  m.yres = p.h;
  m.bpp = p.bpp;
  m.pages = p.pages;
  m.frame_width = p.want_pitch ? p.want_pitch : 0;
  GFX_ERR st = _i_ks3_spec_frame(H(), 0, &m);
  EXPECT_EQ(st, p.status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, S3Frame,
    ::testing::Values(
        // No frame width on a Trio64: 1024 is tried first.
        FrameCase{"s3_trio64.json", 800, 600, 8, 1, 0, GFX_OK},
        // A pitch of 1100 is rounded to 1152: the mode record was changed.
        FrameCase{"s3_trio64.json", 1000, 700, 8, 1, 1100, GFX_WARN_SPEC_MODIFIED},
        // Two pages of 1024x768x16 do not fit 2 MB: retried with one page.
        FrameCase{"s3_trio64.json", 1024, 768, 16, 2, 0, GFX_WARN_SPEC_MODIFIED},
        FrameCase{"s3_trio64.json", 1600, 1200, 16, 1, 0, GFX_ERR_BAD_FRAME},
        // A ViRGE/VX on board 0x960 counts its lines from 16 Mbit.
        FrameCase{"s3_virge_vx.json", 1024, 768, 8, 1, 0, GFX_OK}));

TEST_F(S3Mode, GenFrameRefusesAPitchWithoutAWidthCode) {
  Load("s3_trio64.json");
  ASSERT_EQ(Open(), GFX_OK);
  mode_spec m{};
  m.frame_width = 1920;
  m.bpp = 8;
  std::vector<u32> buf(256);
  emit_state s;
  _i_emit_init(&s, buf.data(), (u32)buf.size() * 4);
  EXPECT_EQ(_i_ks3_gen_frame(H(), 0, &s, &m), GFX_ERR_BAD_FRAME);
  EXPECT_GT(s.count, 0u);
}

}  // namespace
