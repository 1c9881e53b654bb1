// Board detection and selection, device records, the memory clock and the
// ROM string search. The detection tests run on simulated machines built in
// code, with the fake "3D" backend in the family table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fake_family.h"
#include "gfxfamily.h"
#include "gfxlib.h"
#include "hw/machine.h"
#include "libos.h"

namespace {

// ---- Machines ------------------------------------------------------------------

struct GlintBoardDesc {
  // PCI device number on bus 0. ControlBase, FrameBase and LocalBase derive the board's addresses
  // from it, so boards in one machine need different numbers, and 0 is taken by the host bridge.
  u8 device;
  u16 chip;
  // Initial PCI command register. Bit 0 enables I/O decoding and bit 1 memory decoding, so the
  // default 2 is a board that decodes memory only; tests pass 3 to have both.
  u16 command = 2;
  bool pm_capability = false;
};

// Each device gets its own window, so a physical address in the map log tells which board and
// which BAR was mapped. Device 5 has its control BAR at 0xC4500000, its framebuffer at 0xD5000000
// and its local buffer at 0xE0500000. The steps between devices are at least as large as the BARs,
// so neighbours don't overlap.
u32 ControlBase(u8 device) { return 0xC4000000u + device * 0x100000u; }
u32 FrameBase(u8 device) { return 0xD0000000u + device * 0x1000000u; }
u32 LocalBase(u8 device) { return 0xE0000000u + device * 0x100000u; }

// Boards are added in the order of the list. The tests mostly list them by rising device number,
// which is also the order in which they expect the library to number them.
hw::MachineDesc MachineWith(const std::vector<GlintBoardDesc>& boards) {
  hw::MachineDesc desc;
  desc.name = "library test";
  desc.AddDevice(hw::BoardKind::kGeneric, "host bridge", 0, 0).AddFunction(0, 0x7E57, 1, 0x060000).command = 6;
  for (const GlintBoardDesc& b : boards) {
    hw::DeviceDesc& d = desc.AddDevice(hw::BoardKind::kGlint, "glint " + std::to_string(b.device), 0, b.device);
    d.framebuffer_bytes = 4u << 20;
    d.localbuffer_bytes = 1u << 20;
    hw::FunctionDesc& f = d.AddFunction(0, 0x3D3D, b.chip, 0x038000, 1);
    f.command = b.command;
    f.interrupt_line = 11;
    f.AddBar(0, 0x20000, ControlBase(b.device), "control");
    f.AddBar(1, 0x400000, FrameBase(b.device), "framebuffer", true);
    f.AddBar(2, 0x100000, LocalBase(b.device), "localbuffer", true);
    // Capability ID 1 is PCI power management. It is the source of the GFX_OPT_PCI_PM option that
    // the first test queries.
    if (b.pm_capability) f.AddCap(0x40, 1).data = {2, 0, 0, 0};
  }
  return desc;
}

// Reads configuration space directly from the simulated device, without going through the library
// under test. The device must exist, because the result of Find is used unchecked. Offsets 0x10,
// 0x14 and 0x18 are BARs 0 to 2.
u32 Config(u8 device, u32 offset, unsigned size) { return hw::M().pci.Find(0, device, 0)->Peek(offset, size); }

// The simulated machine and the libos state are global to the process, so both are reset before
// and after each test. A test normally calls Build, sets the fields of family, calls Create and
// then opens boards; the hooks read the family settings during the open, so they have to be in
// place by then.
class DetectTest : public fake::LibTest {
 protected:
  void SetUp() override {
    LibTest::SetUp();
    hw::ResetMachine();
    libos::Reset();
  }
  // The library side is torn down first, while the simulated machine still exists.
  void TearDown() override {
    LibTest::TearDown();
    hw::ResetMachine();
    libos::Reset();
  }
  // Replaces the machine and clears the map log, so counts from Maps and Unmaps start at this
  // point. A failing ASSERT in here only leaves this helper; the calling test carries on.
  void Build(const std::vector<GlintBoardDesc>& boards) {
    std::string error;
    ASSERT_TRUE(hw::BuildMachine(MachineWith(boards), &error)) << error;
    libos::Reset();
    // The empty-slot table belongs to the loaded driver; a new machine is a
    // new load.
    std::memset(_i_pci_slot_void, 0, sizeof(_i_pci_slot_void));
  }
  // The usual two-step open. A failed allocation is returned as it is and no initialisation is
  // tried. GfxHandleInit takes the address of the pointer because it clears it on failure, which
  // the failure tests check.
  GFX_ERR Open(u16 board, HDL** h) {
    GFX_ERR status = GfxHandleAllocate(h);
    return status ? status : GfxHandleInit(board, h);
  }
  // MapLog holds map and unmap events in one sequence, and the flag adds 1 for each mapping. Equal
  // Maps and Unmaps is how the tests state that nothing stays mapped; the order and the addresses
  // are checked separately where they matter.
  static u32 Maps() {
    u32 n = 0;
    for (const libos::MapEvent& e : libos::MapLog()) n += e.map;
    return n;
  }
  static u32 Unmaps() { return (u32)libos::MapLog().size() - Maps(); }

  fake::Family3D family;
};

// ---- Handle initialisation over detection ---------------------------------------

using HandleDetect = DetectTest;

TEST_F(HandleDetect, OpensTheDetectedBoardAndClosesItAgain) {
  Build({{5, 8, 2, true}});
  // An aperture is given as BAR index, kind, size and a new base address. With 0 as the last value
  // the BAR stays where it is, which is why the mapping is expected at ControlBase(5) below.
  family.apertures = {{0, 3, 0x20000, 0}};
  lib_context* ctx = Create();
  HDL* h = nullptr;
  ASSERT_EQ(Open(0, &h), GFX_OK);

  const MBS& mbs = ctx->mbs;
  EXPECT_EQ(ctx->handles, h);
  EXPECT_EQ(mbs.board_count, 1);
  // A PCI address keeps the device number above three function bits, so device 5, function 0 is
  // 0x28.
  EXPECT_EQ(mbs.entry[0].address, 5 << 3);
  EXPECT_EQ(mbs.entry[0].family, GFX_FAMILY_3D);
  EXPECT_EQ(mbs.result[0], GFX_OK);
  EXPECT_EQ(mbs.selected, 0);
  EXPECT_EQ(family.board_found_calls, 1u);
  EXPECT_EQ(family.boardinfo_calls, 1u);
  EXPECT_EQ(h->opt, &ctx->opt[0]);
  // The option record belongs to the context and is shared by reference count. The destroy below
  // must bring the count back to 0 and clear the option bits with it.
  EXPECT_EQ(h->opt->hdr.refcount, 1);
  EXPECT_EQ(h->rec[0]->chip_code, 8);
  EXPECT_EQ(h->hdw[0]->chip_code, 8);
  EXPECT_EQ(h->hdw[0]->board_code, 0xA40);
  EXPECT_EQ(GfxOptionQuery(h, GFX_OPT_PCI_PM), 1);  // the capability probe ran for this board
  ASSERT_EQ(libos::MapLog().size(), 1u);
  EXPECT_EQ(libos::MapLog()[0].phys, ControlBase(5));

  EXPECT_EQ(GfxHandleDestroy(h), GFX_OK);
  EXPECT_EQ(family.destroy_calls, 1u);
  EXPECT_EQ(ctx->handles, nullptr);
  EXPECT_EQ(Unmaps(), 1u);
  EXPECT_EQ(ctx->opt[0].hdr.refcount, 0);
  EXPECT_EQ(ctx->opt[0].bits[0], 0u);
}

TEST_F(HandleDetect, HandlesAreListedNewestFirstAndUnlinkedFromAnywhere) {
  Build({{3, 6}, {4, 9}, {6, 2}});
  lib_context* ctx = Create();
  HDL* h[3];
  // Boards are opened in rising order, so each open has the earlier detections in place. New
  // handles go to the head of the list, which gives 2, 1, 0.
  for (u16 b = 0; b < 3; b++) ASSERT_EQ(Open(b, &h[b]), GFX_OK) << b;
  EXPECT_EQ(ctx->handles, h[2]);
  EXPECT_EQ(h[2]->next, h[1]);
  EXPECT_EQ(h[1]->next, h[0]);
  EXPECT_EQ(h[1]->rec[0]->board_num, 1);
  EXPECT_EQ(h[1]->hdw[0]->chip_code, 9);
  EXPECT_EQ(ctx->mbs.selected, 2);

  // Unlinks from the middle first and then from the tail. The head, h[2], is left open on purpose:
  // GfxContextDestroy has to release it too, or the live count would not reach 0.
  EXPECT_EQ(GfxHandleDestroy(h[1]), GFX_OK);
  EXPECT_EQ(ctx->handles, h[2]);
  EXPECT_EQ(h[2]->next, h[0]);
  EXPECT_EQ(GfxHandleDestroy(h[0]), GFX_OK);
  EXPECT_EQ(h[2]->next, nullptr);
  EXPECT_EQ(GfxContextDestroy(ctx), GFX_OK);
  EXPECT_EQ(alloc.Live(), 0u);
}

TEST_F(HandleDetect, DestroyUnmapsLastFirstKeepsKind7AndRestoresMovedBars) {
  Build({{5, 8}});
  // The raw register values are kept, flag bits included, so that the comparison at the end shows
  // a complete restore. The checks after the open mask the low four bits, which hold the BAR's
  // type flags and not its address.
  const u32 bar0 = Config(5, 0x10, 4), bar1 = Config(5, 0x14, 4), bar2 = Config(5, 0x18, 4);
  // BARs 0 and 1 are moved and BAR 2 stays in place. The middle aperture has kind 7, the kind that
  // is not unmapped on destroy.
  family.apertures = {{0, 3, 0x20000, 0xC8000000}, {1, 7, 0x400000, 0xD8000000}, {2, 2, 0x100000, 0}};
  lib_context* ctx = Create();
  HDL* h = nullptr;
  ASSERT_EQ(Open(0, &h), GFX_OK);
  EXPECT_EQ(Config(5, 0x10, 4) & ~0xFu, 0xC8000000u);
  EXPECT_EQ(Config(5, 0x14, 4) & ~0xFu, 0xD8000000u);
  ASSERT_EQ(Maps(), 3u);

  EXPECT_EQ(GfxHandleDestroy(h), GFX_OK);
  const auto& log = libos::MapLog();
  // Three mappings and two unmappings: the kind 7 aperture adds no event of its own.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_FALSE(log[3].map);
  EXPECT_EQ(log[3].phys, LocalBase(5));  // the last aperture first
  EXPECT_FALSE(log[4].map);
  EXPECT_EQ(log[4].phys, 0xC8000000u);  // kind 7 in between stays mapped
  // Both moved BARs are back, the one beside the kept aperture too.
  EXPECT_EQ(Config(5, 0x10, 4), bar0);
  EXPECT_EQ(Config(5, 0x14, 4), bar1);
  EXPECT_EQ(Config(5, 0x18, 4), bar2);
  EXPECT_EQ(ctx->membases[0].count, 0);
}

// Each case stops the open at a different stage, from finding no board to reading the board
// information. Whatever the stage, the handle pointer is cleared, board 0 is selected, BARs and
// mappings are restored, and all reference counts are back at 0.
TEST_F(HandleDetect, FailuresLeaveNoHandleAndNoMappingBehind) {
  struct Case {
    const char* what;
    bool board;
    u16 chip;
    u16 board_code;
    GFX_ERR board_found;
    u16 found_family;
    GFX_ERR boardinfo;
    GFX_ERR expected;
  };
  const Case cases[] = {
      {"no board", false, 0, 0xA40, GFX_OK, 0, GFX_OK, GFX_ERR_UNSUPPORTED_BOARD},
      {"Gamma board code without a Gamma", true, 6, 0xA42, GFX_OK, 0, GFX_OK, GFX_ERR_BOARD_VS_CHIP},
      {"board-found hook fails", true, 8, 0xA40, 0x06070100, 0, GFX_OK, 0x06070100},
      {"family refused", true, 8, 0xA40, GFX_OK, 0x1234, GFX_OK, GFX_ERR_UNSUPPORTED_BOARD},
      {"board information fails", true, 8, 0xA40, GFX_OK, 0, 0x06071600, 0x06071600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.board)
      Build({{5, c.chip}});
    else
      Build({});
    // All the settings of the fake family are assigned on each pass, so nothing from the previous
    // case remains in force. A found_family of 0 leaves the family as detected; 0x1234 makes the
    // hook report one the library does not know.
    family.SetBoardCode(c.board_code);
    family.board_found_result = c.board_found;
    family.found_family = c.found_family;
    family.boardinfo_result = c.boardinfo;
    family.apertures = {{0, 3, 0x20000, 0xC8000000}};
    // Without a board there is no device 5, and Config would use a null pointer.
    const u32 bar0 = c.board ? Config(5, 0x10, 4) : 0;
    lib_context* ctx = Create();
    ctx->mbs.selected = 3;  // shows the switch back to board 0
    HDL* h = nullptr;
    EXPECT_EQ(Open(0, &h), c.expected);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(ctx->handles, nullptr);
    EXPECT_EQ(ctx->mbs.selected, 0);
    // Cases that fail before the family maps anything pass with 0 on both sides. Those that fail
    // later need the clean-up to undo the mapping and move BAR 0 back from 0xC8000000.
    EXPECT_EQ(Maps(), Unmaps());
    if (c.board) {
      EXPECT_EQ(Config(5, 0x10, 4), bar0);
    }
    // The counts of every board are checked, not just those of board 0, so a reference taken on
    // the wrong index would show as well.
    for (int b = 0; b < GFX_MAX_BOARDS; b++) {
      EXPECT_EQ(ctx->opt[b].hdr.refcount, 0);
      EXPECT_EQ(ctx->ghw[b].hdr.refcount, 0);
      EXPECT_EQ(ctx->mbs.io[b].hdr.refcount, 0);
      EXPECT_EQ(ctx->off[b].hdr.refcount, 0);
    }
    EXPECT_EQ(GfxContextDestroy(ctx), GFX_OK);
    EXPECT_EQ(alloc.Live(), 0u);
  }
}

TEST_F(HandleDetect, S3BoardsAreAskedForFirstAndGetTheS3Records) {
  hw::MachineDesc desc = MachineWith({{6, 8}});
  hw::DeviceDesc& s3 = desc.AddDevice(hw::BoardKind::kS3, "s3", 0, 4);
  s3.framebuffer_bytes = 2u << 20;
  s3.AddFunction(0, 0x5333, 0x8811, 0x030000).AddBar(0, 0x4000000, 0xF0000000, "framebuffer");
  std::string error;
  // Build only knows GLINT boards, so the machine is built by hand here and the libos reset has to
  // follow explicitly.
  ASSERT_TRUE(hw::BuildMachine(desc, &error)) << error;
  libos::Reset();
  lib_context* ctx = Create();
  HDL* h = nullptr;
  // A board with neither EEPROM nor BIOS has no board code.
  EXPECT_EQ(Open(0, &h), GFX_ERR_BAD_BOARDCODE);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(ctx->mbs.entry[0].family, GFX_FAMILY_S3);
  EXPECT_EQ(ctx->mbs.entry[0].address, 4 << 3);
  // The open has failed and h is null, but the records created for the board stay in the context,
  // so they are inspected there. Their sizes show that the S3 layout was chosen.
  ASSERT_NE(ctx->rec[0][0], nullptr);
  EXPECT_EQ(ctx->rec[0][0]->hdr.size, HDW_REC_SIZE_S3);
  EXPECT_EQ(ctx->hdw[0][0]->hdr.size, HDW_SIZE_S3);
  EXPECT_EQ(ctx->rec[0][0]->chip_code, 0x8811);
  // The next board is the GLINT one, through the fake backend.
  ASSERT_EQ(Open(1, &h), GFX_OK);
  EXPECT_EQ(ctx->mbs.entry[1].family, GFX_FAMILY_3D);
  EXPECT_EQ(ctx->mbs.entry[1].address, 6 << 3);
}

TEST_F(HandleDetect, GammaCheckFailureUnmapsWhatTheFamilyMapped) {
  Build({{5, 6}});
  // Chip 6 with board code 0xA42 fails the chip check. That check comes after the board
  // information hook has mapped its apertures, so the family's destroy hook must run even though
  // the open never succeeds.
  family.SetBoardCode(0xA42);
  family.apertures = {{0, 3, 0x20000, 0}, {1, 2, 0x400000, 0}};
  Create();
  HDL* h = nullptr;
  EXPECT_EQ(Open(0, &h), GFX_ERR_BOARD_VS_CHIP);
  EXPECT_EQ(family.boardinfo_calls, 1u);
  EXPECT_EQ(family.destroy_calls, 1u);
  const auto& log = libos::MapLog();
  // Two mappings followed by two unmappings in reverse order: framebuffer first, control last.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2].phys, FrameBase(5));
  EXPECT_FALSE(log[2].map);
  EXPECT_EQ(log[3].phys, ControlBase(5));
  EXPECT_FALSE(log[3].map);
}

// A first run with a counting allocator records each allocation an open makes. The open is then
// repeated once per recorded call with that one call failing, so an allocation added to the
// library later is covered without changing the test.
TEST_F(HandleDetect, EveryAllocationFailureIsReportedWithoutLeaks) {
  Build({{5, 8}});
  family.apertures = {{0, 3, 0x20000, 0}};
  std::vector<fake::Allocator::Call> calls;
  {
    fake::Allocator counting;
    ASSERT_EQ(GfxContextCreate(counting.Table(), nullptr), GFX_OK);
    HDL* h = nullptr;
    ASSERT_EQ(Open(0, &h), GFX_OK);
    // The log is copied before the context is destroyed and the allocator goes out of scope,
    // because the loop below needs it.
    calls = counting.Log();
    GfxContextDestroy(master_handle);
  }
  // Call numbers count from 1 and include the calls made by GfxContextCreate, which come first.
  // FailAt is armed only after the context exists, so the loop starts at call 3.
  for (u32 n = 3; n <= calls.size(); n++) {
    const fake::Allocator::Call& failing = calls[n - 1];
    SCOPED_TRACE(testing::Message() << "call " << n << " slot " << failing.slot << " size " << failing.size);
    // Clears the map log so that the comparison of Maps and Unmaps covers this pass alone.
    libos::Reset();
    fake::Allocator local;
    ASSERT_EQ(GfxContextCreate(local.Table(), nullptr), GFX_OK);
    local.FailAt(n);
    HDL* h = nullptr;
    GFX_ERR status = Open(0, &h);
    // Lists, the temporary swap buffer and the board-name copy are optional.
    bool optional = failing.slot == 6 || failing.size == 32;
    // Losing an optional block must not fail the open. Any other failure gives one common error
    // code, whichever block was refused.
    EXPECT_EQ(status, optional ? GFX_OK : GFX_ERR_ALLOC_HANDLE);
    EXPECT_EQ(h != nullptr, status == GFX_OK);
    EXPECT_EQ(GfxContextDestroy(master_handle), GFX_OK);
    EXPECT_EQ(local.Live(), 0u);
    EXPECT_EQ(Maps(), Unmaps());
  }
}

TEST_F(HandleDetect, SecondDeviceIsCreatedWhenTheFamilyAsksForIt) {
  Build({{5, 8}});
  family.make_dev1 = true;
  Create();
  HDL* h = nullptr;
  ASSERT_EQ(Open(0, &h), GFX_OK);
  // The board information hook runs once for each device, and the destroy hook likewise, so both
  // counters reach 2. Device 2 was not asked for and its pointers stay null.
  EXPECT_EQ(family.boardinfo_calls, 2u);
  ASSERT_NE(h->rec[1], nullptr);
  ASSERT_NE(h->hdw[1], nullptr);
  EXPECT_EQ(h->rec[1]->family, GFX_FAMILY_3D);
  EXPECT_EQ(h->rec[1]->board_num, 0);
  EXPECT_EQ(h->hdw[1]->chip_code, 8);
  EXPECT_EQ(h->hdw[2], nullptr);
  EXPECT_EQ(h->rec[2], nullptr);
  u32 hz = 0;
  EXPECT_EQ(GfxHwMCLKGet(h, 1, &hz), GFX_OK);
  EXPECT_EQ(hz, 60000000u);
  EXPECT_EQ(GfxHandleDestroy(h), GFX_OK);
  EXPECT_EQ(family.destroy_calls, 2u);
}

// ---- Selection -------------------------------------------------------------------

class Select : public DetectTest {
 protected:
  // The select hook is a plain function pointer without access to the fixture, so the log is
  // static. It outlives a single test, which is why Wired clears it.
  static std::vector<std::pair<int, u16>>& Log() {
    static std::vector<std::pair<int, u16>> log;
    return log;
  }
  // Logs the entry's index with the new state, with -1 standing for the separate VGA entry. It
  // also stores select_state, as the library's own _i_select_pci does, so that later switches
  // start from the right state.
  static void Record(HDL* h, board_entry* e, u16 on) {
    int index = e == &h->mbs->vga_entry ? -1 : (int)(e - h->mbs->entry);
    Log().push_back({index, on});
    e->select_state = on;
  }
  // Starts from a known state: every entry uses the recording hook, board 0 is selected and on,
  // and the others are off.
  HDL* Wired() {
    Create();
    HDL* h = Bare();
    MBS& mbs = *h->mbs;
    mbs.vga_entry.select = Record;
    for (board_entry& e : mbs.entry) {
      e.select = Record;
      e.select_state = 0;
    }
    mbs.selected = 0;
    mbs.entry[0].select_state = 1;
    Log().clear();
    return h;
  }
  using Calls = std::vector<std::pair<int, u16>>;
};

TEST_F(Select, SwitchesThePreviousBoardOffBeforeTheNewOneOn) {
  HDL* h = Wired();
  _i_selectboard(h, 2);
  EXPECT_EQ(Log(), (Calls{{0, 0}, {2, 1}}));
  EXPECT_EQ(h->mbs->selected, 2);

  Log().clear();
  _i_selectboard(h, 2);  // already selected
  // Indices 6 and -2 must be ignored like the unswitched board here: no hook is called and the
  // selection does not change. The lowest index accepted is -1, for the system VGA.
  h->mbs->entry[1].select_state = 2;
  _i_selectboard(h, 1);  // never switched
  _i_selectboard(h, 6);
  _i_selectboard(h, -2);
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(h->mbs->selected, 2);

  // The system VGA's entry is only switched when a separate one exists.
  _i_selectboard(h, -1);
  EXPECT_EQ(Log(), (Calls{{2, 0}}));
  EXPECT_EQ(h->mbs->selected, -1);
  Log().clear();
  h->mbs->system_vga = 1;
  _i_selectboard(h, 0);
  // Now that system_vga is set, leaving -1 switches the VGA entry off before board 0 goes on.
  // Without it, selecting -1 above only switched board 2 off.
  EXPECT_EQ(Log(), (Calls{{-1, 0}, {0, 1}}));
  GfxHandleDestroy(h);
}

TEST_F(Select, VgaSelectionIsBoardZeroWithoutASeparateSystemVga) {
  HDL* h = Wired();
  _i_selectboard(h, 3);
  Log().clear();
  GfxBoardSelectVGA(h);
  EXPECT_EQ(h->mbs->selected, 0);
  EXPECT_EQ(Log(), (Calls{{3, 0}, {0, 1}}));
  Log().clear();
  GfxBoardSelectVGA(h);
  EXPECT_TRUE(Log().empty());

  h->mbs->system_vga = 1;
  // With a separate system VGA the same call selects -1 instead of board 0.
  GfxBoardSelectVGA(h);
  EXPECT_EQ(h->mbs->selected, -1);

  // A handle selects the board of its device 0.
  EXPECT_EQ(_i_init_hdw(h, 0, GFX_FAMILY_3D, 4), GFX_OK);
  GfxBoardSelect(h);
  EXPECT_EQ(h->mbs->selected, 4);
  // _i_select_none switches no hardware but still records the state it is given, even a value such
  // as 2.
  _i_select_none(h, &h->mbs->entry[5], 2);
  EXPECT_EQ(h->mbs->entry[5].select_state, 2);
  GfxHandleDestroy(h);
}

TEST_F(Select, PciBoardKeepsMemoryDecodingWhenSwitchedOff) {
  Build({{5, 8, 3}});
  Create();
  HDL* h = Bare();
  board_entry& e = h->mbs->entry[0];
  e.address = 5 << 3;
  e.select = _i_select_pci;
  e.select_state = 1;
  hw::PciFunction* f = hw::M().pci.Find(0, 5, 0);

  _i_select_pci(h, &e, 0);
  // Switching off clears only the I/O bit, so 3 becomes 2.
  EXPECT_EQ(f->Command() & 3, 2);
  EXPECT_EQ(e.select_state, 0);
  // Sets both bits behind the library's back. Had the second switch-off written the register, the
  // I/O bit would be gone again.
  f->Poke(4, 2, 3);
  _i_select_pci(h, &e, 0);  // already off: nothing is written
  EXPECT_EQ(f->Command() & 3, 3);
  // Starts from 0 to show that switching on sets the memory bit as well as the I/O bit.
  f->Poke(4, 2, 0);
  _i_select_pci(h, &e, 1);
  EXPECT_EQ(f->Command() & 3, 3);
  EXPECT_EQ(e.select_state, 1);

  GfxPCIslotControl(h, 0, 1);
  EXPECT_EQ(f->Command() & 3, 1);
  // Only the two lowest bits of the argument count for decoding: 6 & 3 is 2, which means memory on
  // and I/O off.
  GfxPCIslotControl(h, 0, 6);
  EXPECT_EQ(f->Command() & 3, 2);
  GfxHandleDestroy(h);
}

// ---- Detection order ---------------------------------------------------------------

using Detect = DetectTest;

// Prefills entries 0..n-1 as boards detected earlier; each entry's IO record
// carries its index so that the records can be seen travelling along.
void Prefill(MBS& mbs, const std::vector<u16>& families, const std::vector<GFX_ERR>& results) {
  for (size_t i = 0; i < families.size(); i++) {
    mbs.entry[i].family = families[i];
    // These addresses differ from one another and from 5 << 3, the address of the board that the
    // tests let the library detect, so the final order can be read from them.
    mbs.entry[i].address = (u16)(0x100 + i);
    mbs.entry[i].bus_kind = GFX_BUS_PCI;
    mbs.entry[i].select = _i_select_none;
    mbs.io[i].dac_mask = (u16)(0x100 + i);
    mbs.result[i] = results[i];
  }
  // The next entry to detect is the one right after the prefilled ones, so tests call
  // _i_multiboard with this count as the index.
  mbs.board_count = (u16)families.size();
  mbs.scan_order = 1;  // the PCI set-up has run
}

std::vector<u16> Addresses(const MBS& mbs, u32 n) {
  std::vector<u16> out;
  for (u32 i = 0; i < n; i++) {
    EXPECT_EQ(mbs.io[i].dac_mask, mbs.entry[i].address) << i;  // IO record moved along
    out.push_back(mbs.entry[i].address);
  }
  return out;
}

TEST_F(Detect, RotationRunsOnceAndMovesEntryZeroToTheEndPerPass) {
  Build({{5, 8}});
  Create();
  HDL* h = Bare();
  MBS& mbs = *h->mbs;
  Prefill(mbs, {GFX_FAMILY_3D, GFX_FAMILY_3D}, {0x06070000, GFX_OK});
  // Prefill marks only the earlier entries. The entry filled during the call gets its mark here,
  // equal to the address it will receive; otherwise the check in Addresses would fail for it.
  mbs.io[2].dac_mask = 5 << 3;
  mbs.primary_pos = 2;
  // The board at 0:5 becomes entry 2, then each of the two passes moves
  // entry 0 to the end.
  EXPECT_EQ(_i_multiboard(h, 2), GFX_OK);
  // With the new board at the end the order is 0x100, 0x101, 0x28. The first pass gives 0x101,
  // 0x28, 0x100 and the second 0x28, 0x100, 0x101. The error result of 0x100 travels with it to
  // place 1.
  EXPECT_EQ(Addresses(mbs, 3), (std::vector<u16>{5 << 3, 0x100, 0x101}));
  EXPECT_EQ(mbs.result[0], GFX_OK);
  EXPECT_EQ(mbs.result[1], 0x06070000u);
  EXPECT_EQ(mbs.result[2], GFX_OK);
  EXPECT_EQ(family.board_found_calls, 1u);
  // The position is used up by the rotation. Left at 2, it would reorder the boards again on the
  // next detection.
  EXPECT_EQ(mbs.primary_pos, 0u);
  EXPECT_EQ(mbs.selected, 2);  // the hook selected board 2; the order moved under it
  GfxHandleDestroy(h);
}

TEST_F(Detect, WithOneBoardCountedThePrimaryPositionIsOnlyCleared) {
  // The second of three display devices decodes I/O and memory: the PCI
  // set-up records it as the primary one.
  Build({{3, 6}, {4, 6, 3}, {5, 6}});
  Create();
  HDL* probe = Bare();
  // Calls the PCI set-up alone to see the recorded position before detection clears it. Device 4
  // is the second display device, so its index is 1.
  _i_pci_init(probe);
  EXPECT_EQ(probe->mbs->primary_pos, 1u);
  GfxHandleDestroy(probe);

  HDL* h = nullptr;
  ASSERT_EQ(Open(0, &h), GFX_OK);
  // Opening board 0 clears the position without any rotation. The second open then finds 0 and
  // leaves the order alone, so the address of an already open board does not change under its
  // handle.
  EXPECT_EQ(h->mbs->primary_pos, 0u);
  EXPECT_EQ(h->mbs->entry[0].address, 3 << 3);
  HDL* second = nullptr;
  ASSERT_EQ(Open(1, &second), GFX_OK);
  EXPECT_EQ(h->mbs->entry[0].address, 3 << 3);
  EXPECT_EQ(h->mbs->entry[1].address, 4 << 3);
}

TEST_F(Detect, UnusableEntriesMoveToTheEndInTheirOrder) {
  Build({{5, 8}});
  Create();
  HDL* h = Bare();
  MBS& mbs = *h->mbs;
  const u16 U = GFX_FAMILY_UNUSABLE, G = GFX_FAMILY_3D;
  // Each unusable entry has its own error code, so the results can be followed as they move with
  // their entries.
  Prefill(mbs, {U, U, G, U}, {0x06090100, 0x06090101, GFX_OK, 0x06090103});
  mbs.io[4].dac_mask = 5 << 3;
  EXPECT_EQ(_i_multiboard(h, 4), 0x06090103u);  // entry 4 is now the last unusable one
  // Entry 0 stays even when it is unusable; the new board (0:5) moves up.
  EXPECT_EQ(Addresses(mbs, 5), (std::vector<u16>{0x100, 0x102, 5 << 3, 0x101, 0x103}));
  EXPECT_EQ(mbs.result[3], 0x06090101u);
  EXPECT_EQ(mbs.result[2], GFX_OK);
  EXPECT_EQ(mbs.selected, 0);  // detection failed for entry 4: board 0 is selected
  GfxHandleDestroy(h);
}

// Sorting and rotation finish before the requested index is looked at, so the caller can be
// answered for a different board from the one just detected. In both cases the new board at 0:5
// moves up and the earlier entry ends in the requested place.
TEST_F(Detect, FamilyOfTheRequestedEntryDecidesTheResult) {
  struct Case {
    const char* what;
    std::vector<u16> earlier;
    u32 primary_pos;
    GFX_ERR expected;
  };
  const Case cases[] = {
      // The unusable entry moves behind the new board, into place 2.
      {"unusable", {GFX_FAMILY_3D, GFX_FAMILY_UNUSABLE}, 0, GFX_ERR_UNSUPPORTED_BOARD},
      // One rotation pass brings the earlier entry to place 1.
      {"unknown family", {0x1234}, 1, GFX_ERR_BAD_BOARDCODE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build({{5, 8}});
    Create();
    HDL* h = Bare();
    Prefill(*h->mbs, c.earlier, std::vector<GFX_ERR>(c.earlier.size(), GFX_OK));
    h->mbs->primary_pos = c.primary_pos;
    u16 n = h->mbs->board_count;
    EXPECT_EQ(_i_multiboard(h, n), c.expected);
    EXPECT_EQ(h->mbs->entry[n].family, c.earlier.back());
    // The board-found hook belongs to the 3D family, and the entry now in the requested place is
    // of another one, so the hook is not called.
    EXPECT_EQ(family.board_found_calls, 0u);
    GfxHandleDestroy(h);
    GfxContextDestroy(master_handle);
  }
}

TEST_F(Detect, SwapBufferIsFreedAgain) {
  Build({{5, 8}});
  Create();
  HDL* h = Bare();
  Prefill(*h->mbs, {GFX_FAMILY_3D}, {GFX_OK});
  // An equal live count would also hold if no buffer had been allocated at all, so the log is
  // searched as well for the 56-byte request through slot 6.
  size_t live = alloc.Live();
  EXPECT_EQ(_i_multiboard(h, 1), GFX_OK);
  EXPECT_EQ(alloc.Live(), live);
  bool swap_buffer = false;
  for (const auto& call : alloc.Log()) swap_buffer |= call.slot == 6 && call.size == 56;
  EXPECT_TRUE(swap_buffer);
  GfxHandleDestroy(h);
}

// ---- Device records --------------------------------------------------------------

TEST_F(Detect, InitHdwSizesAndSlotsByFamily) {
  struct Case {
    u16 family;
    u16 rec_size;
    u16 hdw_size;
    GFX_ERR expected;
    GFX_ERR (*get_boardinfo)(HDL*, u16);
    u32 (*eerom_read)(HDL*, u16);
  };
  // The hooks expected for the 3D family are read from the family table, where the fake backend is
  // entered.
  const gfx_family_slots* glint = _i_family_slots(GFX_FAMILY_3D);
  const Case cases[] = {
      {GFX_FAMILY_S3, 196, 236, GFX_OK, _i_ks3_get_boardinfo, _i_ks3_eerom_read},
      {GFX_FAMILY_3D, 312, 272, GFX_OK, glint->get_boardinfo, glint->eerom_read},
      {GFX_FAMILY_UNUSABLE, 152, 120, GFX_ERR_UNSUPPORTED_BOARD, nullptr, nullptr},
      {0x1234, 152, 120, GFX_ERR_UNSUPPORTED_BOARD, nullptr, nullptr},
  };
  Create();
  HDL* h = Bare();
  // All cases use device 1 of board 3, so each one rewrites the same two blocks. The size in the
  // header follows the family while the memory stays the same, and even a refused family leaves a
  // filled record.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    EXPECT_EQ(_i_init_hdw(h, 1, c.family, 3), c.expected);
    ASSERT_EQ(h->rec[1], master_handle->rec[3][1]);
    ASSERT_EQ(h->hdw[1], master_handle->hdw[3][1]);
    EXPECT_EQ(h->rec[1]->hdr.size, c.rec_size);
    EXPECT_EQ(h->hdw[1]->hdr.size, c.hdw_size);
    EXPECT_EQ(h->rec[1]->family, c.family);
    EXPECT_EQ(h->rec[1]->board_num, 3);
    EXPECT_EQ(h->rec[1]->get_boardinfo, c.get_boardinfo);
    EXPECT_EQ(h->rec[1]->eerom_read, c.eerom_read);
    EXPECT_EQ(h->rec[1]->gen_initial, nullptr);
    EXPECT_EQ(h->rec[1]->spec_frame, nullptr);
  }
  // One pair of blocks, of the largest sizes, made once and reused.
  u32 records = 0;
  // 312 and 272 are the largest sizes. A request for 196 or 152 bytes would mean that a block had
  // been sized for its family, too small for a later change to a larger one.
  for (const auto& call : alloc.Log()) {
    if (call.size == 312 || call.size == 272) records++;
    EXPECT_NE(call.size, 196u);
    EXPECT_NE(call.size, 152u);
  }
  EXPECT_EQ(records, 2u);
  GfxHandleDestroy(h);
}

TEST_F(Detect, InitHdwRetryCompletesAHalfAllocatedPair) {
  for (u32 failing : {1u, 2u}) {  // the record, then the description
    SCOPED_TRACE(failing);
    Create();
    HDL* h = Bare();
    // FailAt takes a number counted from the allocator's first call, so the calls already made are
    // added.
    u32 base = alloc.Calls();
    alloc.FailAt(base + failing);
    EXPECT_EQ(_i_init_hdw(h, 0, GFX_FAMILY_3D, 1), GFX_ERR_ALLOC_HANDLE);
    EXPECT_EQ(h->rec[0], nullptr);
    EXPECT_EQ(h->hdw[0], nullptr);
    EXPECT_EQ(_i_init_hdw(h, 0, GFX_FAMILY_3D, 1), GFX_OK);
    // If the record fails, that is one call and the retry makes two. If the description fails,
    // that is two calls and the retry makes one. Both ways add up to three.
    EXPECT_EQ(alloc.Calls(), base + 3);  // only the missing block is allocated again
    EXPECT_EQ(h->rec[0]->hdr.size, 312);
    GfxHandleDestroy(h);
    GfxContextDestroy(master_handle);
    EXPECT_EQ(alloc.Live(), 0u);
    alloc.Disarm();
  }
}

TEST_F(Detect, RecreatingADeviceFreesTheEarlierBoardNameCopy) {
  Create();
  HDL* h = Bare();
  ASSERT_EQ(_i_init_hdw(h, 0, GFX_FAMILY_S3, 0), GFX_OK);
  char* name = static_cast<char*>(master_cbft->alloc(32));
  h->rec[0]->board_name = name;
  // Record and description share one copy of the name. Creating the device again must free it once
  // and clear both pointers.
  h->hdw[0]->board_name = name;
  size_t live = alloc.Live();
  ASSERT_EQ(_i_init_hdw(h, 0, GFX_FAMILY_3D, 0), GFX_OK);
  EXPECT_EQ(alloc.Live(), live - 1);
  EXPECT_FALSE(alloc.IsLive(name));
  EXPECT_EQ(h->rec[0]->board_name, nullptr);
  EXPECT_EQ(h->hdw[0]->board_name, nullptr);
  GfxHandleDestroy(h);
}

TEST_F(Detect, ExportCopiesPresentDevicesOnly) {
  Create();
  HDL* h = BareWithDevice(GFX_FAMILY_3D);
  // Device 1 now has a record and a description, but its present option is not set, and that
  // option decides whether it is exported.
  ASSERT_EQ(_i_init_hdw(h, 1, GFX_FAMILY_3D, 0), GFX_OK);
  for (u16 d = 0; d < 2; d++) {
    hdw_record* r = h->rec[d];
    r->board_code = (u16)(0xA40 + d);
    r->chip_code = (u16)(8 - d);
    r->dac_code = 0x291E;
    r->mclk = 50000000 + d;
    r->mem_size = 8192;
    r->board_num = 0;
    // Fields are copied by meaning and not by offset: w56 of the record arrives as w52 of the
    // description.
    r->w56 = 0x5656;
    r->eerom_flags = 0x0008;
    r->state_flags = 0x10000;
    r->h_gran = 8;
    r->la_index = 1;
    r->ra_index = 0;
  }
  EXPECT_EQ(_i_export_hdw(h), GFX_OK);
  const HDW* x = h->hdw[0];
  EXPECT_EQ(x->family, GFX_FAMILY_3D);
  EXPECT_EQ(x->board_code, 0xA40);
  EXPECT_EQ(x->chip_code, 8);
  EXPECT_EQ(x->dac_code, 0x291E);
  EXPECT_EQ(x->mclk, 50000000u);
  EXPECT_EQ(x->mem_size, 8192u);
  EXPECT_EQ(x->w52, 0x5656);
  EXPECT_EQ(x->eerom_flags, 0x0008);
  EXPECT_EQ(x->state_flags, 0x10000u);
  EXPECT_EQ(x->h_gran, 8);
  EXPECT_EQ(x->la_index, 1);
  EXPECT_EQ(h->hdw[1]->board_code, 0);  // device 1 is not present

  GfxOptionSet(h, GFX_OPT_DEV1_PRESENT);
  _i_export_hdw(h);
  EXPECT_EQ(h->hdw[1]->board_code, 0xA41);
  EXPECT_EQ(h->hdw[1]->mclk, 50000001u);
  GfxHandleDestroy(h);
}

// ---- Memory clock --------------------------------------------------------------

TEST_F(Detect, MemoryClockNeedsAPresentDevice) {
  Create();
  HDL* h = BareWithDevice(GFX_FAMILY_3D);
  h->rec[0]->mclk = 50000000;
  u32 hz = 1;
  EXPECT_EQ(GfxHwMCLKGet(h, 0, &hz), GFX_OK);
  EXPECT_EQ(hz, 50000000u);

  struct Case {
    HDL* handle;
    u16 dev;
  };
  for (Case c : {Case{nullptr, 0}, Case{h, 1}, Case{h, 2}, Case{h, 3}}) {
    // Set to nonzero on each pass to show that a failed query stores 0 instead of leaving the old
    // value.
    hz = 1;
    EXPECT_EQ(GfxHwMCLKGet(c.handle, c.dev, &hz), GFX_ERR_BAD_HANDLE) << c.dev;
    EXPECT_EQ(hz, 0u);
    EXPECT_EQ(GfxHwMCLKSet(c.handle, c.dev, 1), GFX_ERR_BAD_HANDLE) << c.dev;
  }
  EXPECT_EQ(h->rec[0]->mclk, 50000000u);

  EXPECT_EQ(GfxHwMCLKSet(h, 0, 66000000), GFX_OK);
  EXPECT_EQ(h->rec[0]->mclk, 66000000u);
  // The setter updates the exported description together with the record, without another call to
  // _i_export_hdw.
  EXPECT_EQ(h->hdw[0]->mclk, 66000000u);
  GfxHandleDestroy(h);
}

// ---- ROM string search ------------------------------------------------------------

class RomSearch : public DetectTest {
 protected:
  // A length of 0 stands for the whole text, which is 31 characters. The test of a real zero
  // length therefore has to call the search directly.
  u32 Find(const char* pattern, u16 mode, u32 length = 0) {
    return _i_search_rom_string(nullptr, At(0), length ? length : (u32)std::strlen(rom), pattern, mode);
  }
  // The search works with 32-bit addresses, so the pointer is reduced to its low 32 bits. Results
  // are compared in the same form.
  u32 At(u32 offset) const { return (u32)reinterpret_cast<uintptr_t>(rom) + offset; }
  // Each byte shifted left by one, as the stored notices are kept.
  static std::string Shifted(const char* text) {
    std::string s;
    // For example, 'B' is 0x42 and becomes 0x84. ASCII characters never shift to 0, so the result
    // can still be passed on as a C string.
    for (const char* p = text; *p; p++) s += (char)(*p << 1);
    return s;
  }
  // The offsets used in the tests come from this text: SAMPLE starts at 6, VIDEO at 13 and BIOS at
  // 19. Changing it means changing them too.
  const char rom[32] = "xx(C) SAMPLE VIDEO BIOS 1996 yy";
};

TEST_F(RomSearch, ModesCompareExactlyShiftedOrWithoutCase) {
  EXPECT_EQ(Find("SAMPLE", 0), At(6));
  EXPECT_EQ(Find("SAMPLE", 2), At(6));
  EXPECT_EQ(Find("sample", 0), 0u);
  EXPECT_EQ(Find("sample", 3), At(6));
  EXPECT_EQ(Find("Video", 3), At(13));
  // In mode 1 the pattern is shifted and the ROM text is plain, so a notice kept in shifted form
  // can be looked for directly.
  EXPECT_EQ(Find(Shifted("BIOS").c_str(), 1), At(19));
  EXPECT_EQ(Find(Shifted("B??S 1").c_str(), 1), At(19));  // "?" matches any byte
  EXPECT_EQ(Find("BIOS", 1), 0u);                         // unshifted in mode 1
  // An unknown mode finds nothing, even for text that is present.
  EXPECT_EQ(Find("SAMPLE", 4), 0u);
  EXPECT_EQ(Find("MISSING", 0), 0u);
}

TEST_F(RomSearch, PositionsEndWhereThePatternStillFits) {
  // "yy" ends the text at offset 31.
  EXPECT_EQ(Find("yy", 0, 31), At(29));
  // With 30 bytes the last position where two characters fit is 28, so the pair at 29 lies partly
  // outside and is not found.
  EXPECT_EQ(Find("yy", 0, 30), 0u);
  EXPECT_EQ(Find("xx(C)", 0, 5), At(0));
  EXPECT_EQ(Find("xx(C)", 0, 4), 0u);  // shorter than the pattern: nothing
  EXPECT_EQ(Find("xx(C)", 0, 1), 0u);
  // A zero length gives no match and must not wrap around into a huge range when the pattern
  // length is taken off.
  EXPECT_EQ(_i_search_rom_string(nullptr, At(0), 0, "x", 0), 0u);
}

}  // namespace
