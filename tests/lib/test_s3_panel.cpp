// The DUO M5's flat panel on the simulated board 0x93B: the register set of
// each panel type, the display selection, the panel clock and the panel
// path back to VGA, each checked in the registers the program left.
#include <vector>

#include "gfxemit.h"
#include "gfxspec.h"
#include "s3_fixture.h"

namespace {

using s3test::S3Test;

constexpr u32 kWaitPolls = 200000;
constexpr u32 kRefHz = 14318180;

class S3Panel : public S3Test {
 protected:
  // The panel machine with CR37 giving the panel type.
  void LoadPanel(u8 type) {
    hw::MachineDesc d = Desc("s3_duo_m5_panel.json");
    S3Dev(d).s3->cr = {{0x37, (u8)(type << 4)}};
    Build(d);
    ASSERT_EQ(Open(), GFX_OK);
    ASSERT_EQ(_i_ks3_panel_type(H()), type);
  }
  // Creates, generates and runs a mode; the status of the first failing step.
  GFX_ERR Set(u32 flags, u32 panel_clock = 0, u32 w = 640, u32 ht = 480) {
    spec_ = mode_spec{};
    spec_.panel_pixel_clock = panel_clock;
    std::vector<u32> list = {GFX_SPEC_XRES, w, GFX_SPEC_YRES, ht, GFX_SPEC_BPP, 8, GFX_SPEC_REFRESH, 60,
                             GFX_SPEC_FLAGS, flags, GFX_SPEC_END};
    GFX_ERR st = GfxModeCreateList(H(), &spec_, list.data());
    if (st != GFX_OK && st != GFX_WARN_SPEC_MODIFIED) return st;
    return GenerateAndRun();
  }
  GFX_ERR GenerateAndRun() {
    std::vector<u32> program(16384);
    u32 size = (u32)program.size() * 4;
    GFX_ERR st = GfxInitcodeGenerate(H(), &spec_, program.data(), &size);
    if (st != GFX_OK) return st;
    u32 saved = _i_initcode_wait_limit;
    _i_initcode_wait_limit = kWaitPolls;
    st = _i_initcode_execute(H(), program.data(), size / 4);
    _i_initcode_wait_limit = saved;
    return st;
  }
  // DUO M5 PLL with the post-divider code in bits 7:6 (pixel-clock layout).
  static u32 M5Hz(u8 m, u8 n) { return (u32)((m + 2ull) * kRefHz / (((n & 0x3Fu) + 2ull) << (n >> 6))); }
  u8 Sr(u8 i) const { return Core()->seq[i]; }
  bool SrWritten(u8 i) const { return Chip()->sr_written[i]; }

  mode_spec spec_{};
};

struct PanelCase {
  u8 type;
  u8 sr60, sr6c, sr32;   // distinguishing values of the type's set (sr60 0: no set)
  u32 default_hz;
};

class S3PanelTypes : public S3Panel, public ::testing::WithParamInterface<PanelCase> {};

TEST_P(S3PanelTypes, PanelModeLoadsTheTypesSetAndItsClock) {
  const PanelCase& p = GetParam();
  LoadPanel(p.type);
  ASSERT_EQ(Set(GFX_MODE_FLAT_PANEL), GFX_OK);
  if (p.sr60) {
    EXPECT_EQ(Sr(0x60), p.sr60);
    EXPECT_EQ(Sr(0x6C), p.sr6c);
    EXPECT_EQ(Sr(0x32), p.sr32);
    EXPECT_EQ(spec_.panel_pixel_clock, p.default_hz);
  } else {
    EXPECT_FALSE(SrWritten(0x60));
    EXPECT_FALSE(SrWritten(0x32));
  }
  // The setter routes the picture to the panel whatever the set.
  EXPECT_EQ(Sr(0x30), 0x19);
  EXPECT_EQ(Sr(0x31), 0x14);
  EXPECT_EQ(Sr(0x1E), 0x04);
  EXPECT_EQ(Sr(0x54), 0x10);
  EXPECT_EQ(Sr(0x56), 0x10);
  EXPECT_EQ(Core()->crtc[0x7B], 0x20);
  EXPECT_EQ(Core()->crtc[0x7C], 0x0B);
  EXPECT_EQ(Core()->crtc[0x86], 0x18);
  // The panel clock the registers give is the one recorded; without a set
  // the default is 60 MHz.
  u32 want = p.sr60 ? p.default_hz : 60000000u;
  u32 got = M5Hz(Sr(0x0F), Sr(0x0E));
  EXPECT_EQ(got, GfxHwQueryPanelPixelclock(H()));
  EXPECT_NEAR((double)got, (double)want, want * 0.007);
}

INSTANTIATE_TEST_SUITE_P(
    Types, S3PanelTypes,
    ::testing::Values(PanelCase{1, 0x5F, 0xE9, 0x06, 25180000}, PanelCase{3, 0x7F, 0x5C, 0x06, 25180000},
                      PanelCase{5, 0xA3, 0x00, 0x06, 60000000}, PanelCase{7, 0xCE, 0x00, 0xC6, 25180000},
                      PanelCase{9, 0, 0, 0, 0}, PanelCase{11, 0x7F, 0x58, 0x06, 25180000},
                      PanelCase{13, 0xA3, 0x02, 0x06, 25180000}, PanelCase{15, 0xA3, 0x00, 0x06, 25180000},
                      // The even types take type 5's set and clock.
                      PanelCase{0, 0xA3, 0x00, 0x06, 60000000}, PanelCase{6, 0xA3, 0x00, 0x06, 60000000}));

TEST_F(S3Panel, TheModesPanelClockIsUsedOnlyStrictlyInsideTheRange) {
  LoadPanel(1);
  struct {
    u32 asked, want;
  } cases[] = {{65000000, 65000000}, {20000000, 60000000}, {100000000, 60000000}, {20000001, 20000001}};
  for (const auto& c : cases) {
    ASSERT_EQ(Set(GFX_MODE_FLAT_PANEL, c.asked), GFX_OK) << c.asked;
    // A set never replaces a clock the mode gave.
    EXPECT_EQ(spec_.panel_pixel_clock, c.asked);
    u32 got = M5Hz(Sr(0x0F), Sr(0x0E));
    // Near 20 MHz too: the post divider must fit the register's two bits.
    EXPECT_NEAR((double)got, (double)c.want, c.want * 0.007) << c.asked;
  }
}

TEST_F(S3Panel, CrtModeHasNoPanelRegistersAndTheFirstSelection) {
  LoadPanel(5);
  ASSERT_EQ(Set(0), GFX_OK);
  EXPECT_FALSE(SrWritten(0x60));
  EXPECT_FALSE(SrWritten(0x0E));
  EXPECT_FALSE(SrWritten(0x0F));
  EXPECT_EQ(Sr(0x30), 0x01);
  EXPECT_EQ(Sr(0x31), 0x00);
  EXPECT_EQ(Sr(0x1E), 0x04);
  EXPECT_EQ(GfxHwQueryPanelPixelclock(H()), 0u);
}

TEST_F(S3Panel, BothDisplaysKeepTheSettersSr1e) {
  LoadPanel(5);
  ASSERT_EQ(Set(GFX_MODE_FLAT_PANEL | GFX_MODE_DISPLAY_SELECT), GFX_OK);
  EXPECT_EQ(Sr(0x30), 0x19);
  EXPECT_EQ(Sr(0x1E), 0x00);
}

struct VgaCase {
  u8 type;
  u32 flags;
  u8 sr31;
  u32 panel_hz;   // clock of SR12/SR13 (0: the VGA return's 28 MHz stays)
};

class S3PanelVga : public S3Panel, public ::testing::WithParamInterface<VgaCase> {};

TEST_P(S3PanelVga, ReturnToVgaSwitchesThePanelPathBack) {
  const VgaCase& p = GetParam();
  LoadPanel(p.type);
  ASSERT_EQ(Set(GFX_MODE_FLAT_PANEL), GFX_OK);
  size_t stores = Chip()->mmio->stores.size();
  spec_ = mode_spec{};
  spec_.vga_mode = 3;
  spec_.flags = GFX_MODE_VGA | GFX_MODE_TEXT | p.flags;
  ASSERT_EQ(GenerateAndRun(), GFX_OK);
  EXPECT_EQ(Sr(0x30), 0x01);
  EXPECT_EQ(Sr(0x31), p.sr31);
  EXPECT_EQ(Core()->crtc[0x67], 0);
  // The engine is stopped through the register window before the switch.
  bool stopped = false;
  for (size_t i = stores; i < Chip()->mmio->stores.size(); i++)
    stopped |= Chip()->mmio->stores[i].offset == 0xA500 && Chip()->mmio->stores[i].value == 0x78000000u;
  EXPECT_TRUE(stopped);
  u32 want = p.panel_hz ? p.panel_hz : 28000000u;
  EXPECT_NEAR((double)M5Hz(Sr(0x13), Sr(0x12)), (double)want, want * 0.007);
  if (p.flags) {
    EXPECT_EQ(Sr(0x54), 0x1F);
    EXPECT_EQ(Sr(0x56), 0x1F);
  }
}

INSTANTIATE_TEST_SUITE_P(Types, S3PanelVga,
                         ::testing::Values(VgaCase{1, GFX_MODE_FLAT_PANEL, 0x10, 25180000},
                                           VgaCase{5, GFX_MODE_FLAT_PANEL, 0x10, 60000000},
                                           VgaCase{3, GFX_MODE_FLAT_PANEL, 0x10, 40000000},
                                           VgaCase{5, 0, 0x00, 0}));

}  // namespace
