// The library's OS layer in the miniport: delay calibration, board-memory
// access, PCI configuration access, the GLINT scans, the detection hook and
// the VGA enumeration, on machines built in code.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hw/machine.h"
#include "machines.h"
#include "ntsim.h"
#include "trovam.h"

namespace {

constexpr u16 kGlint = 0x3D3D;

struct Fn {
  u8 function;
  u16 vendor, device_id;
  // Display class with subclass 80h, meaning not VGA-compatible. Tests that need a VGA-class board
  // pass 0x030000 instead.
  u32 class_code = 0x038000;
  // -1 is no possible header byte and stands for "not given". GammaNotMultiFunction passes 0x00,
  // which has the multi-function bit clear.
  int header_type = -1;
};

// A device of functions at bus 0.
void AddDevice(hw::MachineDesc& m, u8 dev, const std::vector<Fn>& fns, u16 command = 0x0002) {
  hw::DeviceDesc& d = m.AddDevice(hw::BoardKind::kGeneric, "dev" + std::to_string(dev), 0, dev);
  for (const Fn& f : fns) {
    hw::FunctionDesc& fd = d.AddFunction(f.function, f.vendor, f.device_id, f.class_code, 1);
    // All functions of the device get the same command word. The default 0x0002 enables memory
    // decoding and leaves I/O decoding off, so later checks can tell an untouched board (2) from a
    // disabled one (0) or a fully decoding one (3).
    fd.command = command;
    fd.header_type = f.header_type;
  }
}

class OsLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hw::ResetMachine();
    // This table is a global of the library and outlives the machine, so marks left by one test
    // would otherwise hide slots in the next.
    std::memset(_i_pci_slot_void, 0, sizeof _i_pci_slot_void);
  }
  void TearDown() override { hw::ResetMachine(); }

  void Build(const hw::MachineDesc& m) {
    std::string err;
    // A fatal failure leaves only this helper and not the test that called it, so the steps after
    // Build still run when the machine could not be built.
    ASSERT_TRUE(hw::BuildMachine(m, &err)) << err;
  }
  void LoadDefault() {
    std::string err;
    ASSERT_TRUE(hw::LoadMachineFile(support::MachinePath("default.json"), &err)) << err;
  }
};

// ---- Delay ------------------------------------------------------------------

struct CalibrationCase {
  ULONGLONG loops;
  LONGLONG ticks;
  // The tick length is in units of 100 ns, so 156250 is 15.625 ms.
  ULONG increment;
  ULONGLONG expect;
};

TEST(OsLayerDelay, LoopsPer10usFromTheCalibrationRun) {
  // The elapsed time is turned into whole 10 us units and divides the loop count. One tick of
  // 156250 is 1562 units and 25165824 / 1562 = 16111; ten ticks of 100000 are 10000 units and give
  // 2516. When no whole unit has passed there is nothing to divide by, and 128 is the answer.
  const CalibrationCase cases[] = {
      {0x1800000, 0, 156250, 128},         // the tick count did not move
      {0x1800000, -1, 156250, 128},        // nor went backwards
      {0x1800000, 1, 156250, 16111},       // one 15.625 ms tick = 1562 units
      {0x1800000, 1, 50, 128},             // less than one unit
      {0x1800000, 10, 100000, 2516},       // 100 ms
  };
  for (const CalibrationCase& c : cases)
    EXPECT_EQ(ullLoopsPer10us(c.loops, c.ticks, c.increment), c.expect) << c.ticks << " x " << c.increment;
}

TEST_F(OsLayerTest, CalibrationMeasuresTheTickCountReads) {
  LoadDefault();
  // Spinning does not move the simulated clock, reading the tick count does
  // (500 ns a read, two reads a loop): one loop a microsecond, 10 per 10 us.
  hw::Advance(3000000);  // anywhere inside a tick
  // The start lies inside a tick, so the run first waits for an edge and then measures one whole
  // tick. That bounds the total between one and two ticks.
  const uint64_t before = hw::Now();
  EXPECT_EQ(bTimeMeasureLoop10us(), 10u);
  // From the next tick edge to the one after: less than two ticks.
  EXPECT_LT(hw::Now() - before, 2 * hw::kTickNs);
  EXPECT_GE(hw::Now() - before, hw::kTickNs);
  EXPECT_EQ(bTimeMeasureLoop10us(), 10u);  // repeatable
}

TEST_F(OsLayerTest, DelayAdvancesTheClock) {
  LoadDefault();
  for (u32 n : {1u, 7u, 250000u, 0xFFFFFFFFu}) {  // the last one must not spin for hours
    const uint64_t before = hw::Now();
    _i_io_delay(nullptr, n);
    // The argument counts 10 us steps, 10000 ns each. The product is formed in 64 bits because
    // 0xFFFFFFFF steps are about 42950 seconds, far beyond 32 bits of nanoseconds.
    EXPECT_GE(hw::Now() - before, static_cast<uint64_t>(n) * 10000) << n;
  }
}

// ---- Board memory -------------------------------------------------------------

TEST_F(OsLayerTest, UnalignedAccessIsSplitLowByteFirst) {
  LoadDefault();
  PHYSICAL_ADDRESS fb;
  fb.QuadPart = 0xC0000000;
  auto* base = static_cast<u8*>(MmMapIoSpace(fb, 0x1000, MmNonCached));
  ASSERT_NE(base, nullptr);
  // The access functions take addresses as 32-bit numbers, so this cast needs a build with 32-bit
  // pointers.
  const u32 a = reinterpret_cast<u32>(base);
  std::memset(base, 0, 16);

  _i_storew(nullptr, a + 1, 0xBBAA);
  _i_stored(nullptr, a + 5, 0x44332211);
  _i_stored(nullptr, a + 12, 0x88776655);
  // The word at offset 1 and the dword at offset 5 are unaligned, the dword at 12 is aligned. The
  // zeros around them show that no split access touched a neighbouring byte.
  const u8 expect[16] = {0, 0xAA, 0xBB, 0, 0, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0x55, 0x66, 0x77, 0x88};
  EXPECT_EQ(std::memcmp(base, expect, 16), 0);
  EXPECT_EQ(_i_loadw(nullptr, a + 1), 0xBBAA);
  EXPECT_EQ(_i_loadd(nullptr, a + 5), 0x44332211u);
  EXPECT_EQ(_i_loadd(nullptr, a + 12), 0x88776655u);
  EXPECT_EQ(_i_loadb(nullptr, a + 2), 0xBB);
  MmUnmapIoSpace(base, 0x1000);
}

// ---- PCI configuration ----------------------------------------------------------

TEST_F(OsLayerTest, ConfigurationAccess) {
  LoadDefault();
  // A PCI address holds the function in bits 0 to 2, the device in bits 3 to 7 and the bus from
  // bit 8 up. Device 5 is therefore 40, and its second function is 41.
  const u16 gamma = 5 << 3;
  EXPECT_EQ(_i_pci_read_word(nullptr, gamma, 0), kGlint);
  EXPECT_EQ(_i_pci_read_long(nullptr, gamma, 0), 0x00083D3Du);
  EXPECT_EQ(_i_pci_read_long(nullptr, gamma | 1, 0), 0x00063D3Du);
  EXPECT_EQ(_i_pci_read_word(nullptr, 7 << 3, 0), 0xFFFF);          // empty slot
  EXPECT_EQ(_i_pci_read_long(nullptr, 7 << 3, 0), 0xFFFFFFFFu);
  EXPECT_EQ(_i_pci_read_long(nullptr, 9 << 8, 0), 0xFFFFFFFFu);     // no bus 9
  EXPECT_TRUE(_i_pci_write_long(nullptr, gamma, 0x10, 0xC6000000));
  // The low four bits of a memory base register are type flags and not address bits, so they are
  // left out of the comparison.
  EXPECT_EQ(_i_pci_read_long(nullptr, gamma, 0x10) & 0xFFFFFFF0, 0xC6000000u);
  EXPECT_TRUE(_i_pci_write_word(nullptr, gamma, 4, 0x0006));
  // Offset 4 is the command register. Writing 6 turns on memory decoding and bus mastering and
  // leaves I/O decoding off; the mask limits the check to those three bits.
  EXPECT_EQ(_i_pci_read_word(nullptr, gamma, 4) & 0x7, 0x6);
  EXPECT_EQ(_i_pci_present(nullptr), 1);
  EXPECT_EQ(_i_pci_nbusses(nullptr), 1);
}

TEST_F(OsLayerTest, NoPciIsReported) {
  // SetUp has reset the machine and nothing was built, so there is no PCI bus to find.
  EXPECT_EQ(_i_pci_present(nullptr), -555);
  EXPECT_EQ(_i_pci_nbusses(nullptr), 0);
  EXPECT_EQ(lGetPCIBusData(0, 0, nullptr), -1);
}

// ---- Scans ---------------------------------------------------------------------

struct ScanCase {
  const char* name;
  std::vector<Fn> fns;  // device 4
  ULONG expect;         // PCI address reported, or -1
};

class ScanTest : public OsLayerTest, public ::testing::WithParamInterface<ScanCase> {};

// Without this overload a failing case would be printed by the test framework as raw bytes.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

TEST_P(ScanTest, KnownDeviceScanReportsTheBoard) {
  const ScanCase& c = GetParam();
  hw::MachineDesc m;
  AddDevice(m, 0, {{0, 0x7E57, 1, 0x060000}});
  AddDevice(m, 4, c.fns);
  Build(m);
  USHORT vendor = 0;
  const ULONG found = ulPciBusScanForKnownDevice(0, &vendor);
  EXPECT_EQ(found, c.expect);
  // The scan for the GLINT vendor has to reach the same address as the scan for known devices,
  // including the cases where neither finds a board.
  EXPECT_EQ(ulPciBusScanForDevices(0, kGlint), c.expect);
  if (found != TAVO_NO_ADDRESS) {
    EXPECT_EQ(vendor, kGlint);
  }
  // The S3 and PERMEDIA tests never match.
  EXPECT_EQ(ulPciBusScanForDevices(0, TAVO_S3_VENDOR), TAVO_NO_ADDRESS);
  EXPECT_EQ(ulPciBusScanForDevices(0, TAVO_PERMEDIA2_VENDOR), TAVO_NO_ADDRESS);
}

// The address reported is the function that represents the board. A Gamma or Delta is preferred
// wherever it sits, so MxThenGamma gives 4 << 3 | 1 = 33, and otherwise the rendering chip is
// taken, even behind a bridge. A Delta alone is no board, and neither is a Gamma whose header
// denies having further functions.
INSTANTIATE_TEST_SUITE_P(
    Boards, ScanTest,
    ::testing::Values(
        ScanCase{"GammaAndMx", {{0, kGlint, 8}, {1, kGlint, 6}}, 4 << 3},
        ScanCase{"DeltaAnd500tx", {{0, kGlint, 3}, {1, kGlint, 2}}, 4 << 3},
        ScanCase{"Lone500tx", {{0, kGlint, 2}}, 4 << 3},
        ScanCase{"Lone300sx", {{0, kGlint, 1}}, 4 << 3},
        ScanCase{"MxThenGamma", {{0, kGlint, 6}, {1, kGlint, 8}}, 4 << 3 | 1},
        ScanCase{"S3BridgeGlintDelta", {{0, 0x5333, 0x8811}, {1, kGlint, 2}, {2, kGlint, 3}}, 4 << 3 | 2},
        ScanCase{"S3BridgeGlintOnly", {{0, 0x5333, 0x8811}, {1, kGlint, 2}}, 4 << 3 | 1},
        ScanCase{"OwnVendorBridge", {{0, TAVO_OWN_VENDOR, 1}, {1, kGlint, 6}}, 4 << 3 | 1},
        ScanCase{"DeltaAlone", {{0, kGlint, 3}}, TAVO_NO_ADDRESS},
        ScanCase{"GammaNotMultiFunction", {{0, kGlint, 8, 0x038000, 0x00}, {1, kGlint, 6}}, TAVO_NO_ADDRESS},
        ScanCase{"Permedia", {{0, kGlint, 4}}, TAVO_NO_ADDRESS},
        ScanCase{"Permedia2", {{0, 0x104C, 0x3D07}}, TAVO_NO_ADDRESS},
        ScanCase{"OtherVendor", {{0, 0x1234, 6}}, TAVO_NO_ADDRESS}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OsLayerTest, ScansStartWhereTheyAreToldAndEndAtTheBus) {
  hw::MachineDesc m;
  AddDevice(m, 0, {{0, 0x7E57, 1, 0x060000}});
  AddDevice(m, 4, {{0, kGlint, 8}, {1, kGlint, 6}});
  AddDevice(m, 9, {{0, kGlint, 2}});
  Build(m);
  USHORT vendor = 0;
  // Boards are present, so the missing vendor pointer alone makes this scan report nothing.
  EXPECT_EQ(ulPciBusScanForKnownDevice(0, nullptr), TAVO_NO_ADDRESS);
  // Starting at device 5 passes over the board at 4 and finds the one at 9. Starting at 10 finds
  // none, and the search does not wrap round to the beginning.
  EXPECT_EQ(ulPciBusScanForKnownDevice(5 << 3, &vendor), 9u << 3);
  EXPECT_EQ(ulPciBusScanForKnownDevice(10 << 3, &vendor), TAVO_NO_ADDRESS);
  EXPECT_EQ(ulPciBusScanForKnownDevice(TAVO_NO_ADDRESS, &vendor), TAVO_NO_ADDRESS);
  EXPECT_EQ(ulPciBusScanForKnownDevice(3 << 8, &vendor), TAVO_NO_ADDRESS);  // no bus 3
}

TEST(OsLayerSlots, NextSlotIncrement) {
  EXPECT_EQ(ulSlotInfoIncr(5 << 3), 6u << 3);
  // The function bits are dropped, so the step goes to the next device and not to the next
  // function. The bus bits are kept, and device 31 leads to the end marker, which then stays as it
  // is.
  EXPECT_EQ(ulSlotInfoIncr(5 << 3 | 2), 6u << 3);
  EXPECT_EQ(ulSlotInfoIncr(0x100 | 30 << 3), 0x100u | 31 << 3);
  EXPECT_EQ(ulSlotInfoIncr(31 << 3), TAVO_NO_ADDRESS);
  EXPECT_EQ(ulSlotInfoIncr(TAVO_NO_ADDRESS), TAVO_NO_ADDRESS);
}

// ---- Detection hook ------------------------------------------------------------

// A handle as the library hands it to the hook, owned by an extension.
struct DetectRig {
  std::unique_ptr<HW_CONTEXT> ctx = std::make_unique<HW_CONTEXT>();
  std::unique_ptr<HW_DEVICE_EXTENSION> ext = std::make_unique<HW_DEVICE_EXTENSION>();
  MBS mbs{};
  HDL h{};
  DetectRig() {
    std::memset(ctx.get(), 0, sizeof(HW_CONTEXT));
    std::memset(ext.get(), 0, sizeof(HW_DEVICE_EXTENSION));
    // The cursor of each bus starts at that bus's device 0. The hook moves it on after each board
    // it finds, which is how successive calls reach successive boards.
    for (ULONG b = 0; b < TAVO_PCI_BUSES; b++) ctx->ulNextSlot[b] = b << 8;
    ext->pContext = ctx.get();
    h.owner = ext.get();
    h.mbs = &mbs;
    for (GFX_ERR& r : mbs.result) r = GFX_ERR_NO_BOARD;
  }
};

TEST_F(OsLayerTest, DetectionHookEntersEachGlintBoardOnce) {
  hw::MachineDesc m;
  AddDevice(m, 0, {{0, 0x7E57, 1, 0x060000}});
  AddDevice(m, 4, {{0, kGlint, 8}, {1, kGlint, 6}});
  AddDevice(m, 9, {{0, kGlint, 3}, {1, kGlint, 2}});
  Build(m);
  DetectRig rig;

  EXPECT_EQ(_i_os_detect_board(&rig.h, GFX_FAMILY_S3, 0), 0u);  // a GLINT is no S3 board
  // The refused S3 query must leave the cursor alone, or the GLINT query that follows would start
  // behind the board at device 4.
  EXPECT_EQ(rig.ctx->ulNextSlot[0], 0u);
  ASSERT_EQ(_i_os_detect_board(&rig.h, GFX_FAMILY_3D, 0), 1u);
  const board_entry& e0 = rig.mbs.entry[0];
  EXPECT_EQ(e0.address, 4 << 3);
  EXPECT_EQ(e0.bus_kind, GFX_BUS_PCI);
  EXPECT_EQ(e0.select_state, 1);
  EXPECT_EQ(e0.select, &_i_select_pci);
  EXPECT_STREQ(e0.name, "Velara candidate");
  EXPECT_EQ(rig.mbs.board_count, 1);
  EXPECT_EQ(rig.mbs.result[0], GFX_OK);
  EXPECT_EQ(rig.mbs.selected, 0);
  EXPECT_EQ(rig.ext->ulPciAddress, 4u << 3);
  // The cursor now stands one device past the board just entered, which keeps the next call from
  // entering it again.
  EXPECT_EQ(rig.ctx->ulNextSlot[0], 5u << 3);

  ASSERT_EQ(_i_os_detect_board(&rig.h, GFX_FAMILY_3D, 1), 1u);
  EXPECT_EQ(rig.mbs.entry[1].address, 9 << 3);
  EXPECT_EQ(rig.ctx->ulNextSlot[0], 10u << 3);

  EXPECT_EQ(_i_os_detect_board(&rig.h, GFX_FAMILY_3D, 2), 0u);
  // The failed call records its error in its own result slot, while the board count stays at the
  // two found before.
  EXPECT_EQ(rig.mbs.result[2], GFX_ERR_UNSUPPORTED_BOARD);
  EXPECT_EQ(rig.mbs.board_count, 2);
}

TEST_F(OsLayerTest, DetectionHookTakesOverTheVgaForAVgaClassBoard) {
  hw::MachineDesc m;
  AddDevice(m, 0, {{0, 0x7E57, 1, 0x060000}});
  AddDevice(m, 2, {{0, 0x7E57, 0x10, 0x030000}}, 0x0003);   // the VGA decoding now
  AddDevice(m, 4, {{0, kGlint, 8, 0x030000}, {1, kGlint, 6}}, 0x0000);
  Build(m);
  DetectRig rig;
  ASSERT_EQ(_i_os_detect_board(&rig.h, GFX_FAMILY_3D, 0), 1u);
  EXPECT_EQ(_i_pci_read_word(nullptr, 2 << 3, 4) & 3, 0);   // the other VGA stopped decoding
  EXPECT_EQ(_i_pci_read_word(nullptr, 4 << 3, 4) & 3, 3);   // the board decodes
}

// Earlier boards lose their decoding to a VGA-class board only when their
// selection switches them on again; a never-switched board keeps decoding.
TEST_F(OsLayerTest, DetectionHookLeavesANeverSwitchedEarlierBoardDecoding) {
  hw::MachineDesc m;
  AddDevice(m, 0, {{0, 0x7E57, 1, 0x060000}});
  AddDevice(m, 3, {{0, kGlint, 8, 0x038000}, {1, kGlint, 6}});
  AddDevice(m, 4, {{0, kGlint, 8, 0x038000}, {1, kGlint, 6}});
  AddDevice(m, 5, {{0, kGlint, 8, 0x030000}, {1, kGlint, 6}}, 0x0000);
  Build(m);
  DetectRig rig;
  ASSERT_EQ(_i_os_detect_board(&rig.h, GFX_FAMILY_3D, 0), 1u);
  ASSERT_EQ(_i_os_detect_board(&rig.h, GFX_FAMILY_3D, 1), 1u);
  // Boards 0 and 1 are identical up to here. Giving board 0 the empty selection and state 2 marks
  // it as never switched, so it is the one difference that explains the results below.
  rig.mbs.entry[0].select = _i_select_none;  // as the family's board hook leaves it
  rig.mbs.entry[0].select_state = 2;
  ASSERT_EQ(_i_os_detect_board(&rig.h, GFX_FAMILY_3D, 2), 1u);
  EXPECT_EQ(_i_pci_read_word(nullptr, 3 << 3, 4) & 3, 2);  // untouched
  EXPECT_EQ(rig.mbs.entry[0].select_state, 2);
  EXPECT_EQ(_i_pci_read_word(nullptr, 4 << 3, 4) & 3, 0);  // its selection switches it on again
  // State 0 goes together with the decoding taken away: the board has to be selected again before
  // use.
  EXPECT_EQ(rig.mbs.entry[1].select_state, 0);
  EXPECT_EQ(_i_pci_read_word(nullptr, 5 << 3, 4) & 3, 3);
}

TEST_F(OsLayerTest, DetectionHookWithoutOwnerFindsNothing) {
  LoadDefault();
  MBS mbs{};
  HDL h{};
  // Only the owner is missing here, so its absence alone has to stop the detection on a machine
  // that does have a board.
  h.mbs = &mbs;
  EXPECT_EQ(_i_os_detect_board(&h, GFX_FAMILY_3D, 0), 0u);
  EXPECT_EQ(_i_os_detect_board(nullptr, GFX_FAMILY_3D, 0), 0u);
  DetectRig rig;
  // Valid board indexes end at GFX_MAX_BOARDS - 1, so this one would lie just past the entry
  // table.
  EXPECT_EQ(_i_os_detect_board(&rig.h, GFX_FAMILY_3D, GFX_MAX_BOARDS), 0u);
}

// ---- VGA devices -------------------------------------------------------------------

TEST_F(OsLayerTest, VgaEnumerationDisableAndRestore) {
  hw::MachineDesc m;
  AddDevice(m, 0, {{0, 0x7E57, 1, 0x060000}});
  AddDevice(m, 1, {{0, 0x7E57, 0x11, 0x000100}}, 0x0001);   // old-style VGA, I/O only
  AddDevice(m, 2, {{0, 0x7E57, 0x10, 0x030000}}, 0x0003);
  AddDevice(m, 3, {{0, 0x7E57, 0x12, 0x030100}}, 0x0003);
  AddDevice(m, 4, {{0, kGlint, 8}, {1, kGlint, 6}}, 0x0003);  // not of VGA class
  Build(m);

  // Devices 1 to 3 count by their class codes, whatever they decode at the moment. Device 4
  // decodes both I/O and memory but has another display class, so it is not counted, and
  // vVgaDisableAll must leave it running.
  EXPECT_EQ(lVgaCount(), 3);
  EXPECT_TRUE(bIsVGA(1 << 3));
  EXPECT_TRUE(bIsVGA(3 << 3));
  EXPECT_FALSE(bIsVGA(4 << 3));
  EXPECT_FALSE(bIsVGA(7 << 3));
  EXPECT_FALSE(bIsVGA(TAVO_NO_ADDRESS));

  ULONG active = 0;
  USHORT cmd = 0;
  vVgaGetActive(&active, &cmd);
  EXPECT_EQ(active, 2u << 3);  // the first with I/O and memory decode
  EXPECT_EQ(cmd, 0x0003);

  vVgaDisableAll();
  for (u16 dev : {1, 2, 3}) EXPECT_EQ(_i_pci_read_word(nullptr, dev << 3, 4) & 3, 0) << dev;
  EXPECT_EQ(_i_pci_read_word(nullptr, 4 << 3, 4) & 3, 3);
  vVgaGetActive(&active, &cmd);
  EXPECT_EQ(active, TAVO_NO_ADDRESS);

  vVgaSetActive(2 << 3, 0x0003);
  EXPECT_EQ(_i_pci_read_word(nullptr, 2 << 3, 4) & 3, 3);
  EXPECT_EQ(_i_pci_read_word(nullptr, 3 << 3, 4) & 3, 0);
  // Without an address the function only switches the VGA devices off; the command value has no
  // device to go to.
  vVgaSetActive(TAVO_NO_ADDRESS, 0x0003);
  EXPECT_EQ(_i_pci_read_word(nullptr, 2 << 3, 4) & 3, 0);
}

// ---- Forwarders and fixed answers ---------------------------------------------------

TEST_F(OsLayerTest, FixedAnswersAndForwardersWithoutOwner) {
  LoadDefault();
  HDL h{};
  MEMBASES_ENTRY e{};
  SAVED_BAR bar{};
  EXPECT_EQ(_i_os_addr_xlate(&h, &e, &bar), GFX_ERR_OS);
  EXPECT_EQ(_i_os_addr_unmap(&h, &e, &bar), GFX_ERR_OS);
  EXPECT_EQ(_i_os_port_xlate(&h, 0x3C8), 0u);
  // Registering zero ports succeeds even without an owner, while a single port already fails.
  EXPECT_EQ(_i_register_port(&h, 0, nullptr), GFX_OK);
  EXPECT_EQ(_i_register_port(&h, 1, nullptr), GFX_ERR_OS);
  EXPECT_EQ(_i_os_check_free_range(&h, &e, nullptr), 1u);
  EXPECT_EQ(_i_os_vesa_mode(&h, 0x101), 0x00090000u);
  // The operands of | may be evaluated in either order, so this line requires that the four calls
  // do not depend on each other.
  EXPECT_EQ(_i_os_pre_init(&h) | _i_os_post_init(&h) | _i_gfxlib_pre_init(&h) | _i_gfxlib_post_init(&h), GFX_OK);
  EXPECT_EQ(_i_os_grab_CPU(&h) | _i_os_ungrab_CPU(&h), GFX_OK);
  EXPECT_EQ(_i_get_realmode_addr(), 0u);
}

TEST_F(OsLayerTest, AllocatorZeroFillsAndFailsCleanly) {
  LoadDefault();
  auto* p = static_cast<u8*>(pvAllocate(4096));
  ASSERT_NE(p, nullptr);
  // ASSERT stops at the first byte that is not zero, where EXPECT could report up to 4096
  // failures.
  for (int i = 0; i < 4096; i++) ASSERT_EQ(p[i], 0) << i;
  vFree(p);
  vFree(nullptr);
  // The next contiguous allocation is made to fail, and pvAllocate has to pass that on as a null
  // pointer.
  hw::M().faults.FailContiguousAt(1);
  EXPECT_EQ(pvAllocate(64), nullptr);
}

}  // namespace
