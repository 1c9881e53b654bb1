// The S3 family's display-control record against a DDC monitor on the
// simulated board: the power state the monitor takes from each DPMS state,
// the DDC1 stream clocked by the forced vertical sync, and the DDC2 set
// that reaches the serial port through the register window.
#include <optional>
#include <vector>

#include "gfxspec.h"

#include "ddc_master.h"
#include "hw/ddc_monitor.h"
#include "s3_fixture.h"

namespace {

using s3test::S3Test;
using Power = hw::DdcMonitor::Power;

struct DpmsCase {
  const char* file;
  u32 state;          // asked for
  u32 reported;       // what the record says afterwards
  Power power;        // what the monitor sees
};

class S3Dpms : public S3Test, public ::testing::WithParamInterface<DpmsCase> {};

TEST_P(S3Dpms, MonitorTakesThePowerStateOfTheSyncs) {
  const DpmsCase& p = GetParam();
  Load(p.file);
  ASSERT_EQ(Open(), GFX_OK);
  ASSERT_EQ(Chip()->MonitorPower(), Power::kOn);
  ASSERT_EQ(GfxDisplayControlInit(H()), GFX_OK);
  dc_ext* dc = _i_dc_ext(H());
  u32 st = p.state;
  EXPECT_EQ(dc->dpms_set(H(), &st), GFX_OK);
  EXPECT_EQ(dc->dpms_state, p.reported);
  EXPECT_EQ(Chip()->MonitorPower(), p.power);
  EXPECT_TRUE(Core()->ScreenOff());
  // Back on: the syncs and the screen return.
  st = 1;
  dc->dpms_set(H(), &st);
  EXPECT_EQ(Chip()->MonitorPower(), Power::kOn);
  EXPECT_FALSE(Core()->ScreenOff());
}

// The Trio64 holds the syncs in SR0D; the 928 stops vertical sync through
// the vertical total (standby is answered with suspend) or both through CR17.
INSTANTIATE_TEST_SUITE_P(
    States, S3Dpms,
    ::testing::Values(DpmsCase{"s3_trio64.json", 2, 2, Power::kStandby},
                      DpmsCase{"s3_trio64.json", 4, 4, Power::kSuspend},
                      DpmsCase{"s3_trio64.json", 8, 8, Power::kOff},
                      DpmsCase{"s3_928_bt485.json", 2, 4, Power::kSuspend},
                      DpmsCase{"s3_928_bt485.json", 8, 8, Power::kOff}));

// Reads the DDC1 stream: a rising vertical sync for every bit; returns the
// EDID found after its header in 9-bit packets (a byte and a 1).
std::optional<std::vector<u8>> ReadDdc1(HDL* h, dc_ext* dc, size_t bytes) {
  std::vector<u8> bits;
  dc->ddc1_prepare(h, 0);
  for (size_t i = 0; i < 2 * bytes * 9; i++) {
    dc->ddc1_set_vsync(h, 0);
    EXPECT_EQ(dc->ddc1_get_vsync(h), 0u);
    dc->ddc1_set_vsync(h, 1);
    EXPECT_EQ(dc->ddc1_get_vsync(h), 8u);
    bits.push_back((u8)dc->ddc1_read(h));
  }
  dc->ddc1_finish(h, 0);
  auto byte_at = [&](size_t at, u8* out) {
    u8 v = 0;
    for (size_t k = 0; k < 8; k++) v = (u8)(v << 1 | bits[at + k]);
    *out = v;
    return bits[at + 8] == 1;
  };
  static const u8 kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  for (size_t start = 0; start + bytes * 9 <= bits.size(); start++) {
    std::vector<u8> out(bytes);
    bool ok = true;
    for (size_t i = 0; i < bytes && ok; i++) ok = byte_at(start + 9 * i, &out[i]) && (i >= 8 || out[i] == kHeader[i]);
    if (ok) return out;
  }
  return std::nullopt;
}

TEST_F(S3Test, Ddc1SenseSetReadsTheEdidClockedByVerticalSync) {
  const std::vector<u8> edid = hw::MakeEdid("TROVA DDC1");
  hw::MachineDesc d = Desc("s3_sdac.json");  // board 0x937: DDC1 on the sense line
  S3Dev(d).monitor = hw::Monitor{true, "TROVA DDC1", edid};
  Build(d);
  ASSERT_EQ(Open(), GFX_OK);
  ASSERT_EQ(GfxDisplayControlInit(H()), GFX_OK);
  dc_ext* dc = _i_dc_ext(H());
  ASSERT_EQ(dc->ddc_level, 1u);
  u8 c5c = Core()->crtc[0x5C], sr0d = Core()->seq[0x0D], sr1 = Core()->seq[1], c38 = Core()->crtc[0x38];
  std::optional<std::vector<u8>> got = ReadDdc1(H(), dc, edid.size());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, edid);
  EXPECT_TRUE(hw::EdidValid(*got));
  EXPECT_GE(Chip()->ddc->vsync_edges, 2 * edid.size() * 9);
  // finish gives back what prepare changed.
  EXPECT_EQ(Core()->crtc[0x5C], c5c);
  EXPECT_EQ(Core()->seq[0x0D], sr0d);
  EXPECT_EQ(Core()->seq[1], sr1);
  EXPECT_EQ(Core()->crtc[0x38], c38);
}

TEST_F(S3Test, Ddc1WithoutAMonitorReadsNoEdid) {
  Load("s3_sdac.json");
  ASSERT_EQ(Open(), GFX_OK);
  ASSERT_EQ(GfxDisplayControlInit(H()), GFX_OK);
  dc_ext* dc = _i_dc_ext(H());
  ASSERT_EQ(dc->ddc_level, 1u);
  EXPECT_FALSE(ReadDdc1(H(), dc, 128).has_value());
}

TEST_F(S3Test, Ddc2SerialPortSetReadsTheEdidThroughTheRegisterWindow) {
  const std::vector<u8> edid = hw::MakeEdid("TROVA T64V");
  hw::MachineDesc d = Desc("s3_trio64vplus.json");  // board 1: 0x933 from its BIOS, new-style MMIO
  S3Dev(d, 1).monitor = hw::Monitor{true, "TROVA T64V", edid};
  Build(d);
  ASSERT_EQ(Open(1), GFX_OK);
  ASSERT_EQ(R(1)->board_code, 0x933);
  ASSERT_EQ(GfxDisplayControlInit(H(1)), GFX_OK);
  dc_ext* dc = _i_dc_ext(H(1));
  ASSERT_EQ(dc->ddc_level, 2u);
  u8 c53 = Core(1)->crtc[0x53], c5c = Core(1)->crtc[0x5C];
  DdcMaster m(H(1), dc);
  EXPECT_EQ(m.ReadEdid(0, 128), edid);
  EXPECT_EQ(Chip(1)->ddc->acked, 2u);
  EXPECT_EQ(Core(1)->crtc[0x53], c53);
  EXPECT_EQ(Core(1)->crtc[0x5C], c5c);
}

// A chip that reaches its engine through the register window: the mode
// set's engine reset and its wait go through the new-style window to the
// engine (all ones there would keep the wait for the busy bit going).
TEST_F(S3Test, MmioChipResetsItsEngineThroughTheRegisterWindow) {
  Load("s3_trio64vplus.json");
  ASSERT_EQ(Open(1), GFX_OK);
  ASSERT_TRUE(GfxOptionQuery(H(1), GFX_OPT_S3_MMIO));
  mode_spec spec{};
  std::vector<u32> list = {GFX_SPEC_XRES, 800, GFX_SPEC_YRES, 600, GFX_SPEC_BPP, 8, GFX_SPEC_REFRESH, 60, GFX_SPEC_END};
  GFX_ERR created = GfxModeCreateList(H(1), &spec, list.data());
  ASSERT_TRUE(created == GFX_OK || created == GFX_WARN_SPEC_MODIFIED) << std::hex << created;
  std::vector<u32> program(16384);
  u32 size = (u32)program.size() * 4;
  ASSERT_EQ(GfxInitcodeGenerate(H(1), &spec, program.data(), &size), GFX_OK);
  hw::S3Engine* engine = Chip(1)->engine;
  unsigned resets = engine->resets, status_reads = engine->status_reads;
  u32 saved = _i_initcode_wait_limit;
  _i_initcode_wait_limit = 200000;
  GFX_ERR run = _i_initcode_execute(H(1), program.data(), size / 4);
  _i_initcode_wait_limit = saved;
  ASSERT_EQ(run, GFX_OK);
  EXPECT_GT(engine->resets, resets);
  EXPECT_GT(engine->status_reads, status_reads);
  // The engine set-up's registers arrived at the engine.
  EXPECT_EQ(engine->Reg(0xBAE8), 0x27);
  EXPECT_EQ(engine->Reg(0xAAE8), 0xFFFF);
  EXPECT_TRUE(Core(1)->SyncOn());
}

}  // namespace
