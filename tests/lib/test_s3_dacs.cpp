// S3 boards with programmable RAMDACs (RGB528, TVP3020, TVP3026, TVP3030)
// and the ATT20C409: mode programs run on the simulated board and the RAMDAC
// model's decoded pixel format and clocks match the mode; the clock
// searches' worked examples; the TVP loop clock; double scan; the RAMDAC
// models' identification and lock behaviour.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "gfxemit.h"
#include "gfxspec.h"
#include "hw/icd2061.h"
#include "s3_fixture.h"
#include "s_dac.h"

namespace {

using s3test::S3Test;

constexpr u32 kWaitPolls = 200000;

class S3Dac : public S3Test {
 protected:
  // One S3 board with the given RAMDAC, board code and board option word.
  void BuildBoard(const char* file, const char* ramdac, u16 board, u16 options, bool icd) {
    hw::MachineDesc d = Desc(file);
    S3Dev(d).ramdac = ramdac;
    S3Dev(d).clock = icd ? "ICD2061A" : "";
    SetWord(S3Dev(d), S3_EEROM_WORD_BOARD, board);
    SetWord(S3Dev(d), S3_EEROM_WORD_OPTIONS, options);
    Build(d);
  }
  GFX_ERR Create(u32 w, u32 ht, u32 bpp, u32 cm, u32 refresh = 60) {
    spec_ = mode_spec{};
    std::vector<u32> list = {GFX_SPEC_XRES, w, GFX_SPEC_YRES, ht, GFX_SPEC_BPP, bpp, GFX_SPEC_REFRESH, refresh};
    if (cm) list.insert(list.end(), {GFX_SPEC_COLORMODE, cm});
    list.push_back(GFX_SPEC_END);
    return GfxModeCreateList(H(), &spec_, list.data());
  }
  GFX_ERR Generate() {
    program_.assign(16384, 0);
    u32 size = (u32)program_.size() * 4;
    GFX_ERR st = GfxInitcodeGenerate(H(), &spec_, program_.data(), &size);
    words_ = size / 4;
    return st;
  }
  GFX_ERR Run() {
    u32 saved = _i_initcode_wait_limit;
    _i_initcode_wait_limit = kWaitPolls;
    GFX_ERR st = _i_initcode_execute(H(), program_.data(), words_);
    _i_initcode_wait_limit = saved;
    return st;
  }
  // The clocks the board makes, as its RAMDAC model and ICD2061A decode them.
  void Clocks(u32* pixel, u32* memory) {
    const hw::Icd2061a* icd = hw::Icd2061aModel(Board());
    hw::S3Ramdac::ClockInputs in;
    in.ext_pixel_hz = icd ? icd->Frequency(2) : 0;
    in.ext_memory_hz = icd ? icd->Frequency(3) : 0;
    in.clock_select = (u8)((Core()->misc >> 2) & 3);
    *pixel = in.ext_pixel_hz;
    *memory = in.ext_memory_hz;
    Chip()->ramdac->Clocks(in, pixel, memory);
  }
  // Runs what emit wrote into a fresh program of its own, ended by the end word.
  template <class F>
  GFX_ERR RunFragment(F emit, u32* words = nullptr) {
    std::vector<u32> buf(4096, 0);
    emit_state es;
    _i_emit_init(&es, buf.data(), (u32)(buf.size() - 1) * 4);
    emit(&es);
    if (words) *words = es.count;
    if (_i_emit_overflow(&es)) return GFX_ERR_INITCODE_OVERFLOW;
    buf[es.cur] = IC_FIRST(OPC_END, 1);
    u32 saved = _i_initcode_wait_limit;
    _i_initcode_wait_limit = kWaitPolls;
    GFX_ERR st = _i_initcode_execute(H(), buf.data(), es.cur + 1);
    _i_initcode_wait_limit = saved;
    return st;
  }
  hw::Tvp3026Model* Tvp() { return dynamic_cast<hw::Tvp3026Model*>(Chip()->ramdac); }
  hw::Rgb528Model* Rgb() { return dynamic_cast<hw::Rgb528Model*>(Chip()->ramdac); }
  hw::Tvp3020Model* Tvp3020() { return dynamic_cast<hw::Tvp3020Model*>(Chip()->ramdac); }
  // A mode spec for a setter on its own: colour mode, depth, pixel clock.
  static mode_spec Spec(u32 cm, u32 bpp, u32 hz, u32 flags = 0) {
    mode_spec m{};
    m.colormode = (u16)cm;
    m.bpp = (u16)bpp;
    m.timing.pixel_clock = hz;
    m.clock = hz;
    m.flags = flags;
    return m;
  }
  static u32 HTotal(const hw::VgaCore* c) { return c->crtc[0] | (c->crtc[0x5D] & 1) << 8; }
  static u32 VField(const hw::VgaCore* c, u8 low, int b8, int b9, int b10, u8 b9reg = 7) {
    return c->crtc[low] | ((c->crtc[7] >> b8) & 1) << 8 | ((c->crtc[b9reg] >> b9) & 1) << 9 |
           ((c->crtc[0x5E] >> b10) & 1) << 10;
  }
  static u32 VTotal(const hw::VgaCore* c) { return VField(c, 0x06, 0, 5, 0); }
  static u32 VDisplayEnd(const hw::VgaCore* c) { return VField(c, 0x12, 1, 6, 1); }
  static u32 VBlankStart(const hw::VgaCore* c) { return VField(c, 0x15, 3, 5, 2, 9); }
  static u32 VSyncStart(const hw::VgaCore* c) { return VField(c, 0x10, 2, 7, 4); }

  mode_spec spec_{};
  std::vector<u32> program_;
  u32 words_ = 0;
};

// ---- Mode sets on the models --------------------------------------------------------------------

struct DacMode {
  const char* ramdac;
  u16 board, options;
  bool icd;
  u32 w, h, bpp, cm;
  const char* pixel_mode;
  double tolerance;     // relative, of the RAMDAC's pixel clock
};

class S3DacModeSet : public S3Dac, public ::testing::WithParamInterface<DacMode> {};

TEST_P(S3DacModeSet, RamdacRunsThePixelFormatAndClocksOfTheMode) {
  const DacMode& p = GetParam();
  std::string dac = p.ramdac;
  const char* file = dac.rfind("RGB528", 0) == 0 ? "s3_vision968_rgb528.json"
                     : dac == "ATT20C409"         ? "s3_sdac.json"
                                                  : "s3_vision964_tvp3026.json";
  BuildBoard(file, p.ramdac, p.board, p.options, p.icd);
  ASSERT_EQ(Open(), GFX_OK);
  GFX_ERR created = Create(p.w, p.h, p.bpp, p.cm);
  ASSERT_TRUE(created == GFX_OK || created == GFX_WARN_SPEC_MODIFIED) << std::hex << created;
  ASSERT_EQ(Generate(), GFX_OK);
  ASSERT_EQ(Run(), GFX_OK);
  const hw::VgaCore* c = Core();
  const s3_words* w = s3w(R());
  EXPECT_EQ(Chip()->ramdac->PixelMode(), p.pixel_mode);
  // The CRTC holds the timing written back into the mode spec.
  ASSERT_GT(w->char_width, 0);
  ASSERT_GT(w->char_mult, 0);
  EXPECT_EQ((HTotal(c) + 5) * w->char_width / w->char_mult, spec_.timing.htotal);
  EXPECT_EQ(VTotal(c) + 2, spec_.timing.vtotal);
  EXPECT_EQ(VDisplayEnd(c) + 1, p.h);
  // The RAMDAC's pixel clock is the mode's, scaled by the setter's ratio;
  // the memory clock is the one the record holds.
  u32 pixel = 0, memory = 0;
  Clocks(&pixel, &memory);
  double want = (double)spec_.timing.pixel_clock * w->dac_clock_mul / w->dac_clock_div;
  EXPECT_NEAR(pixel, want, want * p.tolerance);
  EXPECT_NEAR(memory, (double)R()->mclk, R()->mclk * 0.003);
  uint64_t refresh_mhz =
      (uint64_t)spec_.timing.pixel_clock * 1000 / ((uint64_t)spec_.timing.htotal * spec_.timing.vtotal);
  EXPECT_NEAR((double)refresh_mhz, 60000.0, 600.0);
  EXPECT_TRUE(c->SyncOn());
}

constexpr double kPll = 2e-4, kIcdRef = 3e-3;

INSTANTIATE_TEST_SUITE_P(
    Dacs, S3DacModeSet,
    ::testing::Values(
        // TVP3026 on its own PLLs, and with the pixel clock from the ICD2061A.
        DacMode{"TVP3026", 0x940, 0, false, 1024, 768, 8, 0, "8 bpp palette", kPll},
        DacMode{"TVP3026", 0x940, 0, false, 800, 600, 16, GFX_CM_16_555, "16 bpp 5:5:5", kPll},
        DacMode{"TVP3026", 0x940, 0, false, 640, 480, 32, 0, "32 bpp", kPll},
        DacMode{"TVP3026", 0x942, 0, false, 640, 480, 24, 0, "24 bpp", kPll},
        DacMode{"TVP3026", 0x940, 0, false, 1024, 768, 8, GFX_CM_8_6, "8 bpp palette", kPll},
        DacMode{"TVP3026", 0x940, 0, false, 800, 600, 16, GFX_CM_16_444, "16 bpp 4:4:4", kPll},
        DacMode{"TVP3026", 0x940, 0, false, 1280, 1024, 16, GFX_CM_16_565, "16 bpp 5:6:5", kPll},
        DacMode{"TVP3026-3", 0x940, S3_BOPT_TI3026_ICD, true, 1024, 768, 8, 0, "8 bpp palette", kPll},
        DacMode{"TVP3026-3", 0x940, S3_BOPT_TI3026_ICD, true, 1024, 768, 16, GFX_CM_16_565, "16 bpp 5:6:5", kPll},
        DacMode{"TVP3026-3", 0x940, S3_BOPT_TI3026_ICD, true, 800, 600, 32, 0, "32 bpp", kPll},
        // Four pixels a load; on the ICD clock above 120 MHz the RAMDAC runs at half the pixel clock.
        DacMode{"TVP3026", 0x940, 0, false, 1600, 1200, 8, 0, "8 bpp palette", kPll},
        DacMode{"TVP3026-3", 0x940, S3_BOPT_TI3026_ICD, true, 1600, 1200, 8, 0, "8 bpp palette", kPll},
        // TVP3030 on its own PLLs, and on the ICD2061A with its multiplier.
        DacMode{"TVP3030", 0x941, 0, false, 1024, 768, 8, 0, "8 bpp palette", kPll},
        DacMode{"TVP3030", 0x941, 0, false, 1280, 1024, 16, GFX_CM_16_565, "16 bpp 5:6:5", kPll},
        DacMode{"TVP3030", 0x941, S3_BOPT_TI3030_ICD, true, 1024, 768, 8, 0, "8 bpp palette", kPll},
        DacMode{"TVP3030", 0x941, S3_BOPT_TI3030_ICD, true, 640, 480, 32, 0, "32 bpp", kPll},
        DacMode{"TVP3030", 0x941, S3_BOPT_TI3030_ICD, true, 1280, 1024, 8, 0, "8 bpp palette", kPll},
        DacMode{"TVP3030", 0x941, 0, false, 800, 600, 32, 0, "32 bpp", kPll},
        DacMode{"TVP3030", 0x941, 0, false, 1600, 1200, 8, 0, "8 bpp palette", kPll},
        // TVP3020 behind the ICD2061A, at 1:2 above 60 MHz.
        DacMode{"TVP3020", 0x948, 0, true, 1024, 768, 8, 0, "8 bpp palette", kPll},
        DacMode{"TVP3020", 0x948, 0, true, 800, 600, 16, GFX_CM_16_565, "16 bpp 5:6:5", kPll},
        DacMode{"TVP3020", 0x948, 0, true, 640, 480, 16, GFX_CM_16_555, "16 bpp 5:5:5", kPll},
        DacMode{"TVP3020", 0x948, 0, true, 640, 480, 32, 0, "32 bpp", kPll},
        // RGB528 from the ICD2061A's reference, both revisions.
        DacMode{"RGB528", 0x942, 0, true, 1024, 768, 8, 0, "8 bpp palette", kIcdRef},
        DacMode{"RGB528", 0x942, 0, true, 800, 600, 16, GFX_CM_16_565, "16 bpp 5:6:5", kIcdRef},
        DacMode{"RGB528", 0x942, 0, true, 1280, 1024, 16, GFX_CM_16_555, "16 bpp 5:5:5", kIcdRef},
        DacMode{"RGB528-F0", 0x942, 0, true, 1280, 1024, 8, GFX_CM_8_6, "8 bpp palette", kIcdRef},
        DacMode{"RGB528-F0", 0x942, 0, true, 640, 480, 32, 0, "32 bpp", kIcdRef},
        // ATT20C409 with its own PLLs, found by the hidden-register probe.
        DacMode{"ATT20C409", 0x936, 0, false, 1024, 768, 8, 0, "8 bpp palette", kPll},
        DacMode{"ATT20C409", 0x936, 0, false, 800, 600, 16, GFX_CM_16_555, "16 bpp 5:5:5", kPll},
        DacMode{"ATT20C409", 0x936, 0, false, 640, 480, 24, 0, "24 bpp", kPll},
        DacMode{"ATT20C409", 0x936, 0, false, 640, 480, 32, 0, "32 bpp", kPll}));

// ---- TVP loop clock ----------------------------------------------------------------------------

struct LoopCase {
  const char* ramdac;
  u16 board;
  u32 khz, bpp, bus, mux;
  std::array<u8, 3> bytes;   // loop PLL: (0x41 - N) | 0x80, 0x41 - M', P | 0xF0 (0xF8 at 24 bpp)
  u16 g, m;
  u32 q, cr66;
};

class S3LoopClock : public S3Dac, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(S3LoopClock, LoopPllAndScalingWordsFollowTheBusAndDepth) {
  const LoopCase& p = GetParam();
  BuildBoard("s3_vision964_tvp3026.json", p.ramdac, p.board, 0, false);
  ASSERT_EQ(Open(), GFX_OK);
  u32 q = 99;
  ASSERT_EQ(RunFragment([&](emit_state* es) { q = _i_ks3_set_loop_clock_ti30xx(H(), es, p.khz, p.bpp, p.bus, p.mux); }),
            GFX_OK);
  EXPECT_EQ(q, p.q);
  EXPECT_EQ(Tvp()->pll[2], p.bytes);
  EXPECT_EQ(Tvp()->regs[TI_MCLK_LOOP_CTL] & 7, p.q);
  EXPECT_EQ(s3w(R())->char_width, p.g);
  EXPECT_EQ(s3w(R())->char_mult, p.m);
  EXPECT_EQ(s3w(R())->hbp_adjust, 0);
  EXPECT_EQ(Core()->crtc[0x66] & 7, p.cr66);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, S3LoopClock,
    ::testing::Values(
        // 64-bit bus, 8 bpp, two pixels a load: r = 4, N = 32, F = 8 x 110e6 / (65000 x 4) = 3384: P = 1.
        LoopCase{"TVP3026", 0x940, 65000, 8, 64, 2, {0xA1, 0x3D, 0xF1}, 16, 1, 0, 2},
        // r = 8, F = 4369: P = 2; G = 256 / (4 x 8) = 8.
        LoopCase{"TVP3026", 0x940, 25175, 8, 64, 1, {0xA1, 0x3D, 0xF2}, 8, 1, 0, 3},
        // 24 bpp: N = 8, M' = 3, r = 2, F = 8 x 87.5e6 / (50000 x 2 x 3) = 2333: P = 1; G = 64 / 2, M = 3.
        LoopCase{"TVP3026", 0x940, 50000, 24, 64, 1, {0xB9, 0x3E, 0xF9}, 32, 3, 0, 1},
        // 128-bit bus: N = 64, r = 8 (halved to 4 for CR66), F = 1629: P = 0; G, M doubled at 8 bpp.
        LoopCase{"TVP3030", 0x941, 135000, 8, 128, 2, {0x81, 0x3D, 0xF0}, 32, 2, 0, 2},
        // A slow clock: F = 22000 > 16000 gives P = 3 and the loop divider Q = 1.
        LoopCase{"TVP3026", 0x940, 5000, 8, 64, 1, {0xA1, 0x3D, 0xF3}, 8, 1, 1, 3}));

// ---- Setters on their own -------------------------------------------------------------------------

TEST_F(S3Dac, Rgb528SetterScalesTheCrtcByItsClockDivider) {
  struct Case {
    const char* ramdac;
    u32 cm, bpp, hz;
    u8 misc_clock, format;
    u16 g, m;
    u8 cr66, cr67_bit0, cr42_bits;
  };
  const Case cases[] = {
      // k = 1, j = 0 at 8 bpp: G 8 doubled, M 2, s = 4; revision 0xE0: CR67 = 1 at 8 bpp.
      {"RGB528", GFX_CM_8_8, 8, 65000000, 1, 3, 16, 2, 0x63, 1, 0x00},
      // Above 220 MHz at 16 bpp: k = 5, j = 2, G = 32, s = 1.
      {"RGB528", GFX_CM_16_565, 16, 230000000, 5, 4, 32, 1, 0x60, 0, 0x00},
      // Colour mode 9 takes k = 3 at any clock above 110 MHz; revision 0xF0: CR67 bit 0 from s - 1 = 0.
      {"RGB528-F0", GFX_CM_32_888, 32, 230000000, 3, 6, 16, 1, 0x60, 0, 0x08},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    BuildBoard("s3_vision968_rgb528.json", c.ramdac, 0x942, 0, true);
    ASSERT_EQ(Open(), GFX_OK);
    mode_spec m = Spec(c.cm, c.bpp, c.hz);
    ASSERT_EQ(RunFragment([&](emit_state* es) { EXPECT_EQ(_i_ks3_plt_rgb528_set(H(), es, &m), GFX_OK); }), GFX_OK);
    EXPECT_EQ(Rgb()->Reg(RGB_MISC_CLOCK), c.misc_clock);
    EXPECT_EQ(Rgb()->Reg(RGB_PIXEL_FORMAT), c.format);
    EXPECT_EQ(s3w(R())->char_width, c.g);
    EXPECT_EQ(s3w(R())->char_mult, c.m);
    EXPECT_EQ(Core()->crtc[0x66] & 0x7F, c.cr66);
    EXPECT_EQ(Core()->crtc[0x67] & 1, c.cr67_bit0);
    EXPECT_EQ(Core()->crtc[0x42] & 0x0C, c.cr42_bits);
    EXPECT_EQ(Core()->crtc[0x55] & 1, 1) << "CR55 bit 0 stays set for gen_palette to clear";
    CloseAll();
  }
}

TEST_F(S3Dac, Tvp3020SetterPicksTheMultiplexByClock) {
  struct Case {
    u32 cm, bpp, hz;
    u8 pixel_mux, clock_sel, cr66;
    u16 g, c, div;
  };
  const Case cases[] = {
      // 0x43 | 8 above 60 MHz: u = 9, G = 16, CR66 = (0x4B - 9) & 7 = 2; clock halved.
      {GFX_CM_8_8, 8, 65000000, 0x4B, 0x10, 2, 16, 46, 2},
      // At most 60 MHz: no OR, u = 8, G = 8, CR66 = 3, 1:1.
      {GFX_CM_8_8, 8, 60000000, 0x43, 0x00, 3, 8, 46, 1},
      // Above 120 MHz in 16 bpp: OR 0x10, u = 0x0A, G = 32.
      {GFX_CM_16_565, 16, 135000000, 0x52, 0x10, 0, 32, 30, 2},
      // Colour mode 9 keeps OR 8 above 120 MHz.
      {GFX_CM_32_888, 32, 135000000, 0x49, 0x10, 0, 16, 26, 2},
  };
  BuildBoard("s3_vision964_tvp3026.json", "TVP3020", 0x948, 0, true);
  ASSERT_EQ(Open(), GFX_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    mode_spec m = Spec(c.cm, c.bpp, c.hz);
    ASSERT_EQ(RunFragment([&](emit_state* es) { EXPECT_EQ(_i_ks3_plt_ti3020_set(H(), es, &m), GFX_OK); }), GFX_OK);
    EXPECT_EQ(Tvp3020()->regs[TI3020_PIXEL_MUX], c.pixel_mux);
    EXPECT_EQ(Tvp3020()->regs[TI3020_CLOCK_SEL], c.clock_sel);
    EXPECT_EQ(Core()->crtc[0x66] & 7, c.cr66);
    EXPECT_EQ(s3w(R())->char_width, c.g);
    EXPECT_EQ(s3w(R())->hbp_adjust, c.c);
    EXPECT_EQ(s3w(R())->dac_clock_div, c.div);
  }
}

TEST_F(S3Dac, Tvp3026ClockSelectAndRatioByClockSource) {
  struct Case {
    u16 options;
    u32 hz;
    u8 clock_sel;
    u16 div;
  };
  const Case cases[] = {
      {0, 175000000, 5, 1}, {0, 175000001, 8, 2},                                        // own PLL: 1:2 above 175 MHz
      {S3_BOPT_TI3026_ICD, 120000000, 0, 1}, {S3_BOPT_TI3026_ICD, 120000001, 8, 2},      // ICD clock: above 120 MHz
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    BuildBoard("s3_vision964_tvp3026.json", "TVP3026", 0x940, c.options, true);
    ASSERT_EQ(Open(), GFX_OK);
    mode_spec m = Spec(GFX_CM_8_8, 8, c.hz);
    ASSERT_EQ(RunFragment([&](emit_state* es) { EXPECT_EQ(_i_ks3_plt_ti3026_set(H(), es, &m), GFX_OK); }), GFX_OK);
    EXPECT_EQ(Tvp()->regs[TI_CLOCK_SEL], c.clock_sel);
    EXPECT_EQ(s3w(R())->dac_clock_mul, 1);
    EXPECT_EQ(s3w(R())->dac_clock_div, c.div);
    CloseAll();
  }
}

TEST_F(S3Dac, Tvp3030RamdacInterfaceWidthByClockSource) {
  struct Case {
    u16 options;
    u32 cm, bpp, hz;
    u8 cr67, cr6d;
  };
  const Case cases[] = {
      {0, GFX_CM_16_565, 16, 230000000, 1, 0},
      {0, GFX_CM_32_888, 32, 100000000, 0, 1},
      {S3_BOPT_TI3030_ICD, GFX_CM_32_888, 32, 100000000, 1, 0},
      // 24 bpp is not among the ICD clock's wide cases.
      {S3_BOPT_TI3030_ICD, GFX_CM_24_888, 24, 100000000, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bpp);
    BuildBoard("s3_vision964_tvp3026.json", "TVP3030", 0x941, c.options, true);
    ASSERT_EQ(Open(), GFX_OK);
    mode_spec m = Spec(c.cm, c.bpp, c.hz);
    ASSERT_EQ(RunFragment([&](emit_state* es) { EXPECT_EQ(_i_ks3_plt_ti3030_set(H(), es, &m), GFX_OK); }), GFX_OK);
    EXPECT_EQ(Core()->crtc[0x67], c.cr67);
    EXPECT_EQ(Core()->crtc[0x6D], c.cr6d);
    EXPECT_EQ(Core()->crtc[0x42], 6);
    CloseAll();
  }
}

// A colour mode without a row is refused before anything is emitted, so no
// scaling words of an earlier mode can reach the timing.
TEST_F(S3Dac, ColourModesWithoutARowAreRefusedWithNothingEmitted) {
  BuildBoard("s3_vision964_tvp3026.json", "TVP3026", 0x940, 0, false);
  ASSERT_EQ(Open(), GFX_OK);
  struct Case {
    GFX_ERR (*set)(HDL*, emit_state*, mode_spec*);
    u32 cm, bpp;
  };
  const Case cases[] = {{_i_ks3_plt_rgb528_set, GFX_CM_24_888, 24}, {_i_ks3_plt_rgb528_set, GFX_CM_16_444, 16},
                        {_i_ks3_plt_ti3020_set, GFX_CM_24_888, 24}, {_i_ks3_plt_ti3026_set, GFX_CM_4_8, 4},
                        {_i_ks3_plt_ti3030_set, GFX_CM_4_6, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cm);
    mode_spec m = Spec(c.cm, c.bpp, 50000000);
    std::vector<u32> buf(256);
    emit_state es;
    _i_emit_init(&es, buf.data(), (u32)buf.size() * 4);
    EXPECT_EQ(c.set(H(), &es, &m), GFX_ERR_BAD_MODE);
    EXPECT_EQ(es.count, 0u);
  }
}

// ---- Clock searches ----------------------------------------------------------------------------------

// The TVP3026 and ATT20C409 searches weigh a small N against the error
// (each per mille of error costs a tenth of the base), so they may stay
// about a per cent off; the TVP3030 and RGB528 searches take the closest pair.
TEST_F(S3Dac, RamdacPllSearchesReachTheTargetAndTheirBytesDecodeToIt) {
  constexpr double kSmallN = 0.015, kExact = 0.003;
  BuildBoard("s3_vision964_tvp3026.json", "TVP3026", 0x940, 0, false);
  ASSERT_EQ(Open(), GFX_OK);
  for (u32 target : {25175000u, 31500000u, 65000000u, 108000000u, 135000000u, 200000000u}) {
    SCOPED_TRACE(target);
    for (bool is3030 : {false, true}) {
      u32 hz = target;
      u8 b[3];
      if (is3030) _i_ks3_pll_ti3030_calc(H(), S3_CLOCK_PIXEL, &hz, b);
      else _i_ks3_pll_ti3026_calc(H(), S3_CLOCK_PIXEL, &hz, b);
      EXPECT_NEAR(hz, target, target * (is3030 ? kExact : kSmallN));
      u32 n = 65 - (b[0] & 0x3F), m = 65 - (b[1] & 0x3F), p = 1u << (b[2] & 3);
      EXPECT_EQ(b[0] & 0x80, 0x80);
      EXPECT_EQ(b[2] & 0xF0, 0xF0);
      EXPECT_NEAR(114545440.0 * m / (n * p), hz, 100.0);
      EXPECT_GT(114545440.0 * m / n / 1000, 87500.0) << "VCO below its range";
    }
    u32 hz = target;
    s3_att409_pll a;
    _i_ks3_pll_att20c409_calc(H(), S3_CLOCK_PIXEL, &hz, &a);
    EXPECT_NEAR(hz, target, target * kSmallN);
    EXPECT_NEAR(14318180.0 * (a.m + 2) / ((a.n + 2) << a.pcode), hz, 300.0);
    EXPECT_EQ(a.filter, 0x8B);
    hz = target;
    u8 first = 0, second = 0;
    _i_ks3_pll_rgb_calc(H(), S3_CLOCK_PIXEL, &hz, &first, &second);
    EXPECT_NEAR(hz, target, target * kExact);
    u32 range = first & 0xC0, p = range == 0 ? 4 : range == 0x40 ? 2 : 1, d = p == 1 ? 1 : 2;
    EXPECT_NEAR(28322000.0 / d * ((first & 0x3F) + 65) / (p * second), hz, 100.0);
  }
  u32 hz = 50000000;
  s3_att409_pll a;
  _i_ks3_pll_att20c409_calc(H(), S3_CLOCK_MEMORY, &hz, &a);
  EXPECT_EQ(a.filter, 0xA6) << "the memory PLL's filter";
}

TEST(S3DacCalc, Tvp3030MultiplierBehindTheIcd) {
  struct Case {
    u32 hz, x, code;
  };
  const Case cases[] = {{120000001, 8, 0}, {120000000, 4, 1}, {60000001, 4, 1}, {60000000, 2, 2},
                        {30000001, 2, 2},  {30000000, 1, 3}};
  for (const Case& c : cases) {
    u32 x = 0;
    EXPECT_EQ(_i_ks3_pll_ti3030_calc_mult(c.hz, &x), c.code) << c.hz;
    EXPECT_EQ(x, c.x) << c.hz;
  }
}

TEST_F(S3Dac, Tvp3026OnTheIcdProgramsNoMemoryClockOfItsOwn) {
  BuildBoard("s3_vision964_tvp3026.json", "TVP3026", 0x940, S3_BOPT_TI3026_ICD, true);
  ASSERT_EQ(Open(), GFX_OK);
  std::vector<u32> buf(64);
  emit_state es;
  _i_emit_init(&es, buf.data(), (u32)buf.size() * 4);
  u32 hz = 60000000;
  EXPECT_EQ(_i_ks3_pll_ti3026_ics_set(H(), &es, S3_CLOCK_MEMORY, &hz), GFX_OK);
  EXPECT_EQ(es.count, 0u);
  EXPECT_EQ(hz, 60000000u);
}

// Timing only with the running pixel clock: nothing to program, except on
// the RGB528, whose pixel PLL is always reloaded.
TEST_F(S3Dac, TimingOnlyWithTheRunningClockProgramsOnlyTheRgb528) {
  struct Case {
    const char* file;
    const char* ramdac;
    u16 board;
    bool programs;
  };
  const Case cases[] = {{"s3_vision964_tvp3026.json", "TVP3026", 0x940, false},
                        {"s3_vision968_rgb528.json", "RGB528", 0x942, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ramdac);
    BuildBoard(c.file, c.ramdac, c.board, 0, true);
    ASSERT_EQ(Open(), GFX_OK);
    ASSERT_NE(H()->crt, nullptr);
    mode_spec m = Spec(GFX_CM_8_8, 8, 65000000, GFX_MODE_TIMING_ONLY);
    H()->crt->pixel_clock = 65000000;
    s3w(R())->dac_clock_mul = s3w(R())->dac_clock_div = 1;
    std::vector<u32> buf(512);
    emit_state es;
    _i_emit_init(&es, buf.data(), (u32)buf.size() * 4);
    EXPECT_EQ(_i_ks3_set_clock(H(), &es, &m), GFX_OK);
    EXPECT_EQ(es.count > 0, c.programs);
    CloseAll();
  }
}

// The RGB528's pixel clock ends with a step that only runs while the
// monitor-sense line (input status 0 bit 4) reads 0: on revision 0xF0 it
// sets index 2 bit 4, on the others it sets CR42 bit 3 again.
TEST_F(S3Dac, Rgb528SenseLineDecidesTheLastPixelClockStep) {
  struct Case {
    const char* ramdac;
    bool sense;
    u8 misc_clock_bit4, cr42_bit3;
  };
  const Case cases[] = {{"RGB528-F0", false, 0x10, 0x00}, {"RGB528-F0", true, 0x00, 0x00},
                        {"RGB528", false, 0x00, 0x08},    {"RGB528", true, 0x00, 0x00}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ramdac);
    SCOPED_TRACE(c.sense);
    BuildBoard("s3_vision968_rgb528.json", c.ramdac, 0x942, 0, true);
    ASSERT_EQ(Open(), GFX_OK);
    Chip()->microwire.reset();  // the line then is the monitor's sense alone
    Chip()->sense = c.sense;
    u32 hz = 65000000;
    ASSERT_EQ(RunFragment([&](emit_state* es) { EXPECT_EQ(_i_ks3_pll_rgb528_set(H(), es, S3_CLOCK_PIXEL, &hz), GFX_OK); }),
              GFX_OK);
    EXPECT_EQ(Rgb()->Reg(RGB_MISC_CLOCK) & 0x10, c.misc_clock_bit4);
    EXPECT_EQ(Core()->crtc[0x42] & 0x08, c.cr42_bit3);
    EXPECT_EQ(Core()->crtc[0x5C] & 0xA0, 0) << "the sense lines are released";
    EXPECT_EQ(Core()->crtc[0x55] & 1, 0);
    const hw::Icd2061a* icd = hw::Icd2061aModel(Board());
    ASSERT_NE(icd, nullptr);
    EXPECT_NEAR(icd->Frequency(2), 28322000.0, 28322000 * 0.003) << "the reference of the RAMDAC's PLL";
    CloseAll();
  }
}

// ---- Return to VGA ----------------------------------------------------------------------------------

class S3DacVga : public S3Dac {
 protected:
  void ModeThenVga() {
    GFX_ERR created = Create(1024, 768, 8, 0);
    ASSERT_TRUE(created == GFX_OK || created == GFX_WARN_SPEC_MODIFIED);
    ASSERT_EQ(Generate(), GFX_OK);
    ASSERT_EQ(Run(), GFX_OK);
    spec_ = mode_spec{};
    spec_.vga_mode = 3;
    spec_.flags = GFX_MODE_VGA | GFX_MODE_TEXT;
    ASSERT_EQ(Generate(), GFX_OK);
    ASSERT_EQ(Run(), GFX_OK);
  }
};

TEST_F(S3DacVga, TvpReturnsToVgaOnTheClockItsOwnIcdBitNames) {
  struct Case {
    const char* ramdac;
    u16 board, options;
    u8 clock_sel, mclk_loop;
  };
  const Case cases[] = {
      {"TVP3026", 0x940, 0, 5, 0x18},
      {"TVP3026", 0x940, S3_BOPT_TI3026_ICD, 0, 0x38},
      // The TVP3030's ICD bit is bit 0: a board with only that bit returns
      // on the external clock too.
      {"TVP3030", 0x941, S3_BOPT_TI3030_ICD, 0, 0x38},
      {"TVP3030", 0x941, 0, 5, 0x18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ramdac);
    SCOPED_TRACE(c.options);
    BuildBoard("s3_vision964_tvp3026.json", c.ramdac, c.board, c.options, true);
    ASSERT_EQ(Open(), GFX_OK);
    ModeThenVga();
    EXPECT_EQ(Tvp()->regs[TI_CLOCK_SEL], c.clock_sel);
    EXPECT_EQ(Tvp()->regs[TI_MCLK_LOOP_CTL], c.mclk_loop);
    EXPECT_EQ(Tvp()->regs[TI_TRUE_COLOR_CTL], 0x80);
    EXPECT_EQ(Tvp()->regs[TI_MUX_CTL], 0x98);
    if (Tvp()->Is3030()) {
      EXPECT_EQ(Tvp()->regs[TI3030_PALETTE_PAGE], 0xE4);
    }
    CloseAll();
  }
}

TEST_F(S3DacVga, Rgb528ReturnsWithTheThreeVgaClocks) {
  BuildBoard("s3_vision968_rgb528.json", "RGB528", 0x942, 0, true);
  ASSERT_EQ(Open(), GFX_OK);
  ModeThenVga();
  const hw::Rgb528Model* r = Rgb();
  EXPECT_EQ(r->Reg(RGB_PLL_CTL1), 1);
  EXPECT_EQ(r->Reg(RGB_MISC2), 2);
  EXPECT_EQ(r->Reg(RGB_MISC_CLOCK), 1);
  u32 i = 0;
  for (u32 want : {25175000u, 28322000u, 40000000u}) {
    u8 m = (u8)(RGB_F0 + 2 * i++);
    EXPECT_NEAR(r->PairHz(m, (u8)(m + 1), 28322000), want, want * 0.003);
  }
}

// ---- Double scan ----------------------------------------------------------------------------------

// A double-scanned 200-line mode: the CRTC counts 400 scan lines, and
// blanking and sync sit between the display end and the total.
TEST_F(S3Dac, DoubleScanCountsScanLinesThroughBlankAndSync) {
  Load("s3_trio64.json");
  ASSERT_EQ(Open(), GFX_OK);
  ASSERT_TRUE(GfxOptionQuery(H(), GFX_OPT_DOUBLE_SCAN));
  GFX_ERR created = Create(320, 200, 8, 0, 70);
  ASSERT_TRUE(created == GFX_OK || created == GFX_WARN_SPEC_MODIFIED);
  ASSERT_EQ(spec_.scan & 1, 1);
  for (u32 vtotal : {0u, 449u}) {
    SCOPED_TRACE(vtotal);
    if (vtotal) {  // a VGA-like total: 400 lines, 12 front porch, 2 sync, 35 back porch
      spec_.timing.vtotal = 449, spec_.timing.vfp = 12, spec_.timing.vsync = 2, spec_.timing.vbp = 35;
    }
    ASSERT_EQ(Generate(), GFX_OK);
    ASSERT_EQ(Run(), GFX_OK);
    const hw::VgaCore* c = Core();
    EXPECT_EQ(c->crtc[0x09] & 0x80, 0x80);
    EXPECT_EQ(VDisplayEnd(c), 399u);
    EXPECT_EQ(VBlankStart(c), 399u);
    EXPECT_GE(VSyncStart(c), VBlankStart(c));
    EXPECT_LT(VSyncStart(c), VTotal(c));
    EXPECT_EQ(VTotal(c) + 2, spec_.timing.vtotal);
    EXPECT_EQ(spec_.timing.vfp + spec_.timing.vsync + spec_.timing.vbp + 400u, spec_.timing.vtotal);
  }
  EXPECT_EQ(VSyncStart(Core()), 449u - 35u - 2u);
}

}  // namespace
