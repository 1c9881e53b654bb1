// Display control on the simulated GLINT-family boards: the record the set-up
// leaves, the DPMS states on each chip group's registers, and the DDC2 line
// functions reading a monitor's EDID over the lines each chip uses.
#include <vector>

#include "d_control.h"
#include "ddc_master.h"
#include "glint_fixture.h"
#include "hw/ddc_monitor.h"
#include "hw/ramdac.h"

namespace {

using glinttest::GlintTest;

// Drives display control through the function pointers of the dc_ext record and compares the
// simulated registers with what each state should leave. Start is the usual path: describe the
// machine, build it, open board 0, run GfxDisplayControlInit and keep the record in dc_, which Set
// and the DDC tests then use. Tests that alter options or the board code do so between Open and
// the set-up, because the set-up chooses the functions. For DDC, DdcMaster clocks the lines
// through the same record.
class DisplayControl : public GlintTest {
 protected:
  void TearDown() override {
    // Display control ends before the base class tears down the rest. The test only asks for a
    // handle, so the exit call also runs after a set-up that failed.
    if (h_) GfxDisplayControlExit(h_);
    GlintTest::TearDown();
  }
  // Loads a machine (with a monitor on its GLINT board when edid is given),
  // opens board 0 and sets up display control.
  void Start(const std::string& file, const std::vector<u8>* edid = nullptr) {
    hw::MachineDesc d = Desc(file);
    // The monitor has to be in the description before Build makes the machine from it. The EDID is
    // copied, so the caller's vector need not stay alive.
    if (edid) {
      hw::Monitor m;
      m.present = true;
      m.name = "test monitor";
      m.edid = *edid;
      Board(d).monitor = m;
    }
    Build(d);
    ASSERT_EQ(Open(), GFX_OK);
    ASSERT_EQ(GfxDisplayControlInit(h_), GFX_OK);
    dc_ = _i_dc_ext(h_);
    ASSERT_TRUE(dc_);
  }
  u32 Reg(u32 reg) { return _i_glint_rd(h_, 0, reg); }
  hw::Ramdac* Dac() { return Model()->ramdac.get(); }
  // dpms_set takes the state through a pointer. Returning the local copy afterwards lets a test
  // see whether the call changed the caller's word.
  u32 Set(u32 state) {
    dc_->dpms_set(h_, &state);
    return state;
  }

  dc_ext* dc_ = nullptr;
};

struct GroupCase {
  const char* file;
  dc_dpms_reinit_fn reinit;
  dc_dpms_set_fn set;
  dc_ddc_get_fn get_data;
};
// The first two boards use the same three functions. The PERMEDIA boards share their DPMS
// functions and differ in how the data line is read: _p1 for permedia_delta.json, _p2 for the
// other two.
const GroupCase kGroups[] = {
    {"default.json", _i_glint_dpms_reinit, _i_glint_dpms_set, _i_glint_ddc2_get_data},
    {"sx300.json", _i_glint_dpms_reinit, _i_glint_dpms_set, _i_glint_ddc2_get_data},
    {"permedia_delta.json", _i_glint_dpms_reinit_permedia, _i_glint_dpms_set_permedia, _i_glint_ddc2_get_data_p1},
    {"permedia2.json", _i_glint_dpms_reinit_permedia, _i_glint_dpms_set_permedia, _i_glint_ddc2_get_data_p2},
    {"permedia2v.json", _i_glint_dpms_reinit_permedia, _i_glint_dpms_set_permedia, _i_glint_ddc2_get_data_p2},
};

class DisplayControlGroups : public DisplayControl, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(DisplayControlGroups, SetUpFillsTheRecordByBoardGroup) {
  const GroupCase& c = GetParam();
  Start(c.file);
  // No header of its own: the export sees an empty record.
  EXPECT_EQ(dc_->zero_hdr.magic, 0u);
  EXPECT_EQ(dc_->zero_hdr.size, 0u);
  EXPECT_EQ(dc_->copy_create, _i_dc_ext_copy_create);
  EXPECT_EQ(dc_->copy_destroy, _i_dc_ext_copy_destroy);
  EXPECT_EQ(dc_->setup, _i_glint_dc_init);
  EXPECT_EQ(dc_->mark, DC_EXT_MARK);
  EXPECT_EQ(dc_->dpms_mask, DC_DPMS_ALL);
  EXPECT_EQ(dc_->dpms_reinit, c.reinit);
  EXPECT_EQ(dc_->dpms_set, c.set);
  EXPECT_EQ(dc_->dpms_state, DC_DPMS_ON);  // the reinit ran
  // The DDC slots depend on this option, so it is made certain before they are compared.
  ASSERT_TRUE(GfxOptionQuery(h_, GFX_OPT_DDC2));
  EXPECT_EQ(dc_->ddc_level, DC_DDC2);
  EXPECT_EQ(dc_->ddc2_get_data, c.get_data);
  EXPECT_TRUE(dc_->ddc2_prepare && dc_->ddc2_finish && dc_->ddc2_get_clock && dc_->ddc2_set_data &&
              dc_->ddc2_set_clock);
  EXPECT_FALSE(dc_->ddc1_prepare);
}

INSTANTIATE_TEST_SUITE_P(Boards, DisplayControlGroups, ::testing::ValuesIn(kGroups));

TEST_F(DisplayControl, DdcSlotsOnlyWithTheDdc2Option) {
  Load("default.json");
  ASSERT_EQ(Open(), GFX_OK);
  // Cleared between Open and the set-up, since the slots are chosen there. DPMS does not depend on
  // the option, so dpms_set is still filled.
  GfxOptionClear(h_, GFX_OPT_DDC2);
  ASSERT_EQ(GfxDisplayControlInit(h_), GFX_OK);
  dc_ext* dc = _i_dc_ext(h_);
  EXPECT_EQ(dc->ddc_level, DC_DDC_NONE);
  EXPECT_FALSE(dc->ddc2_prepare || dc->ddc2_get_data || dc->ddc2_set_clock);
  EXPECT_TRUE(dc->dpms_set);
}

TEST_F(DisplayControl, BoardWithoutDisplayControlKeepsAnEmptyRecord) {
  Load("default.json");
  ASSERT_EQ(Open(), GFX_OK);
  // Changed only after opening, so that the board opens normally and just the display control
  // set-up sees 0xA50. The set-up still returns GFX_OK with a marked record, so users of the
  // record have to test a slot before calling it.
  h_->hdw[0]->board_code = 0xA50;
  ASSERT_EQ(GfxDisplayControlInit(h_), GFX_OK);
  dc_ext* dc = _i_dc_ext(h_);
  EXPECT_EQ(dc->dpms_mask, 0u);
  EXPECT_FALSE(dc->dpms_reinit || dc->dpms_set || dc->ddc2_prepare);
  EXPECT_EQ(dc->mark, DC_EXT_MARK);
}

TEST_F(DisplayControl, AllocationFailureLeavesTheSlotAlone) {
  Load("default.json");
  ASSERT_EQ(Open(), GFX_OK);
  void* before = h_->ext[2];
  // The next allocation is the record itself. When it fails, ext[2] must keep whatever it held
  // before.
  alloc.FailAt(alloc.Calls() + 1);
  EXPECT_EQ(GfxDisplayControlInit(h_), GFX_ERR_ALLOC_DC_EXT);
  EXPECT_EQ(h_->ext[2], before);
}

TEST_F(DisplayControl, CopyHooksCountReferencesAndNeverZeroTheRecord) {
  Start("default.json");
  HDL* other = Bare();
  // The slot of other gets the same record, not a duplicate. Two handles now use it while the
  // count is 1, because the handle that made it is not counted. A count of 0 therefore does not
  // mean that the record is unused.
  dc_->copy_create(h_, other);
  EXPECT_EQ(other->ext[2], dc_);
  EXPECT_EQ(dc_->zero_hdr.refcount, 1);
  dc_->copy_destroy(other);
  EXPECT_EQ(other->ext[2], nullptr);
  EXPECT_EQ(dc_->zero_hdr.refcount, 0);
  EXPECT_EQ(dc_->dpms_set, _i_glint_dpms_set);  // body kept: the size word is 0
  GfxHandleDestroy(other);
}

// ---- DPMS ---------------------------------------------------------------------------

TEST_F(DisplayControl, GlintPolarityPerState) {
  Start("default.json");
  // Written before dpms_reinit, which takes the current register as the saved value. Without that
  // second call the value saved during set-up would come back at the end.
  _i_glint_wr(h_, 0, 0x3060, 0x0005);
  ASSERT_EQ(dc_->dpms_reinit(h_), GFX_OK);
  // The states replace the register and do not mix with the saved 0x0005. Even DC_DPMS_ON ends at
  // 0x00; the saved value returns only for an unknown state.
  struct {
    u32 state, polarity;
  } const kStates[] = {{DC_DPMS_STANDBY, 0x46}, {DC_DPMS_SUSPEND, 0x49}, {DC_DPMS_OFF, 0x4A}, {DC_DPMS_ON, 0x00}};
  for (const auto& s : kStates) {
    SCOPED_TRACE(s.state);
    EXPECT_EQ(Set(s.state), s.state);
    EXPECT_EQ(Reg(0x3060), s.polarity);
    EXPECT_EQ(dc_->dpms_state, s.state);
  }
  // Not a state: the saved value goes back and the caller's word stays.
  EXPECT_EQ(Set(3), 3u);
  EXPECT_EQ(Reg(0x3060), 0x0005u);
  EXPECT_EQ(dc_->dpms_state, DC_DPMS_ON);
}

TEST_F(DisplayControl, Permedia2ControlAndDacOutput) {
  Start("permedia2.json");
  hw::Ramdac* dac = Dac();
  _i_glint_wr(h_, 0, 0x3058, 0x0101);
  // Pairs of DAC index and value. Each register gets a different value, so a mix-up in restoring
  // them would show. They are in place before dpms_reinit and are what DC_DPMS_ON has to bring
  // back.
  const u8 saved[4][2] = {{0x18, 0x11}, {0x1E, 0x22}, {0x06, 0x33}, {0x40, 0x44}};
  for (const auto& s : saved) dac->WriteIndexed(s[0], s[1]);
  _i_glint_wrb(h_, 0, 0x4010, 0x7F);  // pixel mask
  ASSERT_EQ(dc_->dpms_reinit(h_), GFX_OK);

  EXPECT_EQ(Set(DC_DPMS_OFF), DC_DPMS_OFF);
  // Bits of the saved value are flipped: 0x0101 ^ 0x78 = 0x0179. Standby gives 0x0119 and suspend
  // 0x0161. Each state starts from the saved 0x0101 and not from the current register; otherwise
  // standby after off would give 0x0161.
  EXPECT_EQ(Reg(0x3058), 0x0101u ^ 0x78);
  EXPECT_EQ(dac->ReadIndexed(0x18), 0x30);
  EXPECT_EQ(dac->ReadIndexed(0x1E), 0x02);
  EXPECT_EQ(dac->ReadIndexed(0x06), 0x00);
  EXPECT_EQ(dac->ReadIndexed(0x40), 0x00);
  EXPECT_EQ(dac->pixel_mask(), 0x00);
  EXPECT_EQ(Set(DC_DPMS_STANDBY), DC_DPMS_STANDBY);
  EXPECT_EQ(Reg(0x3058), 0x0101u ^ 0x18);
  EXPECT_EQ(Set(DC_DPMS_SUSPEND), DC_DPMS_SUSPEND);
  EXPECT_EQ(Reg(0x3058), 0x0101u ^ 0x60);

  EXPECT_EQ(Set(DC_DPMS_ON), DC_DPMS_ON);
  // Switching on sets bits instead of flipping them, 0x0101 | 0x28 = 0x0129, so this register does
  // not return to its bare saved value. The DAC registers and the pixel mask do.
  EXPECT_EQ(Reg(0x3058), 0x0101u | 0x28);
  for (const auto& s : saved) EXPECT_EQ(dac->ReadIndexed(s[0]), s[1]) << std::hex << int(s[0]);
  EXPECT_EQ(dac->pixel_mask(), 0x7F);
}

TEST_F(DisplayControl, Permedia2vSyncFields) {
  Start("permedia2v.json");
  hw::Ramdac* dac = Dac();
  dac->WriteIndexed(1, 0x09);  // hsync 1, vsync 1
  ASSERT_EQ(dc_->dpms_reinit(h_), GFX_OK);
  EXPECT_EQ(Set(DC_DPMS_STANDBY), DC_DPMS_STANDBY);
  // Hsync is in bits 0-2 and vsync in bits 3-5. 0x0C is hsync 4 with vsync 1, and 0x24 below is 4
  // in both. Suspend follows off and still shows hsync 1, so the fields are built from the saved
  // value each time.
  EXPECT_EQ(dac->ReadIndexed(1), 0x0C);
  EXPECT_EQ(dac->ReadIndexed(2), 0x70);
  EXPECT_EQ(Set(DC_DPMS_OFF), DC_DPMS_OFF);
  EXPECT_EQ(dac->ReadIndexed(1), 0x24);
  EXPECT_EQ(Set(DC_DPMS_SUSPEND), DC_DPMS_SUSPEND);
  EXPECT_EQ(dac->ReadIndexed(1), 0x21);  // hsync 1 stays, vsync 1 -> 4
  EXPECT_EQ(Set(DC_DPMS_ON), DC_DPMS_ON);
  EXPECT_EQ(dac->ReadIndexed(1), 0x09);
  EXPECT_EQ(dac->ReadIndexed(2), 0x00);
  // Not a state: only the saved sync fields are written back.
  dac->WriteIndexed(1, 0xFF);
  EXPECT_EQ(Set(5), 5u);
  EXPECT_EQ(dac->ReadIndexed(1), 0x09);
}

TEST_F(DisplayControl, PermediaRgb526dbPowersTheDacDown) {
  Start("permedia_delta.json");
  hw::Ramdac* dac = Dac();
  // Start has already run dpms_reinit, so this is also the value the record saved. The checks then
  // hold for whatever value the register starts with.
  const u32 saved = Reg(0x3058);
  EXPECT_EQ(Set(DC_DPMS_SUSPEND), DC_DPMS_SUSPEND);
  EXPECT_EQ(Reg(0x3058), saved ^ 0x60);
  EXPECT_EQ(dac->ReadIndexed(5) & 1, 1);
  EXPECT_EQ(Set(DC_DPMS_ON), DC_DPMS_ON);
  EXPECT_EQ(Reg(0x3058), saved | 0x28);
  EXPECT_EQ(dac->ReadIndexed(5) & 1, 0);
}

TEST_F(DisplayControl, PermediaWithAnotherDacHasSlotsThatDoNothing) {
  hw::MachineDesc d = Desc("permedia_delta.json");
  // The DAC is replaced in the description, so the board keeps its group while detection reports
  // another dac_code. The group's functions are still installed, but for this DAC they change
  // neither the register nor dpms_state.
  Board(d).ramdac = "RGB624DB";
  Build(d);
  ASSERT_EQ(Open(), GFX_OK);
  ASSERT_EQ(h_->hdw[0]->dac_code, 10624);
  ASSERT_EQ(GfxDisplayControlInit(h_), GFX_OK);
  dc_ = _i_dc_ext(h_);
  ASSERT_EQ(dc_->dpms_set, _i_glint_dpms_set_permedia);
  const u32 control = Reg(0x3058);
  EXPECT_EQ(Set(DC_DPMS_OFF), DC_DPMS_OFF);
  EXPECT_EQ(Reg(0x3058), control);
  EXPECT_EQ(dc_->dpms_state, DC_DPMS_ON);
}

// ---- DDC2 --------------------------------------------------------------------------------

// An I2C master over the record's line functions.
class DdcBoards : public DisplayControl, public ::testing::WithParamInterface<const char*> {};

TEST_P(DdcBoards, ReadsTheMonitorsEdidOverTheChipsLines) {
  const std::vector<u8> edid = hw::MakeEdid("TROVA 21");
  // Checks the reference data first, so that a malformed EDID is not mistaken for a fault of the
  // line functions.
  ASSERT_TRUE(hw::EdidValid(edid));
  Start(GetParam(), &edid);
  DdcMaster m(h_, dc_);
  EXPECT_EQ(m.ReadEdid(0, 128), edid);
  // A second read from an offset continues where it is told.
  EXPECT_EQ(m.ReadEdid(8, 4), std::vector<u8>(edid.begin() + 8, edid.begin() + 12));
  hw::DdcMonitor* mon = Model()->ddc.get();
  ASSERT_TRUE(mon);
  EXPECT_EQ(mon->acked, 4u);
}

INSTANTIATE_TEST_SUITE_P(Chips, DdcBoards,
                         ::testing::Values("default.json", "dual_500tx.json", "permedia_delta.json", "permedia2.json"));

TEST_F(DisplayControl, NoMonitorNoAcknowledge) {
  Start("default.json");
  DdcMaster m(h_, dc_);
  // Nothing pulls the data line low in the acknowledge bit, so the master gets no answer and
  // returns no bytes.
  EXPECT_TRUE(m.ReadEdid(0, 1).empty());
  // The lines read back what the board drives.
  dc_->ddc2_set_data(h_, 0);
  EXPECT_EQ(dc_->ddc2_get_data(h_), 0u);
  dc_->ddc2_set_data(h_, 1);
  EXPECT_EQ(dc_->ddc2_get_data(h_), 1u);
}

TEST_F(DisplayControl, PrepareAndFinishKeepOtherBits) {
  Start("default.json");
  _i_glint_wr(h_, 0, 0x4800, 0x100);
  dc_->ddc2_prepare(h_, 0);
  // The mask covers bit 8, which the test set itself, and bits 7, 1 and 0. After the prepare call
  // all four are set; the finish call clears bit 7 alone, 0x183 to 0x103, so bit 8 survives both.
  EXPECT_EQ(Reg(0x4800) & 0x183, 0x183u);
  dc_->ddc2_finish(h_, 0);
  EXPECT_EQ(Reg(0x4800) & 0x183, 0x103u);
}

TEST(DdcMonitorModel, EdidBeyondItsEndReadsAllOnesAndOffsetsWrap) {
  // Three bytes put offset 0xFF well past the end, and the first byte, 1, cannot be confused with
  // an all-ones read.
  hw::DdcMonitor mon({1, 2, 3});
  // Bit-bang a read of 2 bytes at offset 0xFF directly on the lines.
  bool scl = true, sda = true;
  // Hands the model both levels at once, so an edge is the difference between two calls.
  auto lines = [&](bool c, bool d) {
    scl = c, sda = d;
    mon.Lines(scl, sda);
  };
  auto bit = [&](bool d) {
    // Data changes only while the clock is low. On I2C a change with the clock high would be a
    // start or stop condition.
    lines(false, d);
    lines(true, d);
    lines(false, d);
  };
  auto byte = [&](u8 b) {
    // The highest bit goes first. The data line is then released for a ninth clock, in which the
    // monitor acknowledges by pulling it low, so it is sampled while the clock is high.
    for (int i = 7; i >= 0; --i) bit((b >> i) & 1);
    lines(false, true);
    lines(true, true);
    bool ack = !mon.SdaOut();
    lines(false, true);
    return ack;
  };
  auto read = [&](bool ack) {
    u8 v = 0;
    for (int i = 0; i < 8; ++i) {
      // The data line stays released so that the monitor can drive it.
      lines(false, true);
      lines(true, true);
      v = static_cast<u8>(v << 1 | (mon.SdaOut() ? 1 : 0));
    }
    // The ninth bit now belongs to the master: low asks for another byte, high ends the read.
    lines(false, !ack);
    lines(true, !ack);
    lines(false, !ack);
    return v;
  };
  lines(true, false);  // start
  // 0xA0 is the DDC address with the write bit, followed by the offset; 0xA1 further down is the
  // same address with the read bit.
  ASSERT_TRUE(byte(0xA0));
  ASSERT_TRUE(byte(0xFF));
  // The data line is raised while the clock is low, since raising it with the clock high would be
  // a stop. It then falls with the clock high, which makes the new start.
  lines(false, true);
  lines(true, true);
  lines(true, false);  // repeated start
  ASSERT_TRUE(byte(0xA1));
  EXPECT_EQ(read(true), 0xFF);   // offset 0xFF is past the EDID
  EXPECT_EQ(read(false), 0x01);  // the offset wraps to 0
}

}  // namespace
