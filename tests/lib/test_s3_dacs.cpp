// S3 boards with programmable RAMDACs (RGB528, TVP3020, TVP3026, TVP3030)
// and the ATT20C409: mode programs run on the simulated board and the RAMDAC
// model's decoded pixel format and clocks match the mode; the clock
// searches' worked examples; the TVP loop clock; double scan; the RAMDAC
// models' identification and lock behaviour.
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
  // The engine's memory-mapped status is not part of these tests: the
  // engine is set up through its ports.
  GfxOptionClear(H(), GFX_OPT_S3_MMIO);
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
        DacMode{"TVP3026-3", 0x940, S3_BOPT_TI3026_ICD, true, 1024, 768, 8, 0, "8 bpp palette", kPll},
        // TVP3030 on its own PLLs, and on the ICD2061A with its multiplier.
        DacMode{"TVP3030", 0x941, 0, false, 1024, 768, 8, 0, "8 bpp palette", kPll},
        DacMode{"TVP3030", 0x941, 0, false, 1280, 1024, 16, GFX_CM_16_565, "16 bpp 5:6:5", kPll},
        DacMode{"TVP3030", 0x941, S3_BOPT_TI3030_ICD, true, 1024, 768, 8, 0, "8 bpp palette", kPll},
        DacMode{"TVP3030", 0x941, S3_BOPT_TI3030_ICD, true, 640, 480, 32, 0, "32 bpp", kPll},
        // TVP3020 behind the ICD2061A, at 1:2 above 60 MHz.
        DacMode{"TVP3020", 0x948, 0, true, 1024, 768, 8, 0, "8 bpp palette", kPll},
        DacMode{"TVP3020", 0x948, 0, true, 800, 600, 16, GFX_CM_16_565, "16 bpp 5:6:5", kPll},
        // RGB528 from the ICD2061A's reference, both revisions.
        DacMode{"RGB528", 0x942, 0, true, 1024, 768, 8, 0, "8 bpp palette", kIcdRef},
        DacMode{"RGB528", 0x942, 0, true, 800, 600, 16, GFX_CM_16_565, "16 bpp 5:6:5", kIcdRef},
        DacMode{"RGB528-F0", 0x942, 0, true, 640, 480, 32, 0, "32 bpp", kIcdRef},
        // ATT20C409 with its own PLLs, found by the hidden-register probe.
        DacMode{"ATT20C409", 0x936, 0, false, 1024, 768, 8, 0, "8 bpp palette", kPll},
        DacMode{"ATT20C409", 0x936, 0, false, 800, 600, 16, GFX_CM_16_555, "16 bpp 5:5:5", kPll},
        DacMode{"ATT20C409", 0x936, 0, false, 640, 480, 24, 0, "24 bpp", kPll},
        DacMode{"ATT20C409", 0x936, 0, false, 640, 480, 32, 0, "32 bpp", kPll}));

}  // namespace
