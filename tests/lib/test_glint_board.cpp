// GLINT family identification on the simulated boards of machines/*.json:
// codes, clocks, memory sizes per device, apertures, options, the exported
// description, and what handle destruction gives back.
#include <algorithm>
#include <vector>

#include "glint_fixture.h"

namespace {

using glinttest::GlintTest;

// What one device record must hold after identification. The position in BoardCase::devs is the
// device number. Clocks are in Hz and mem_kb in KB, so 8192 means 8 MB. Rendering chips behind
// device 0 have no RAMDAC of their own, hence 0 for dac and max_pixclk.
struct Dev {
  u16 chip, dac, clock;
  u32 mclk, max_pixclk, mem_kb;
};
// One expected entry of the handle's aperture table. Kind 11 is a control region and kind 2 a
// frame buffer. The list is compared index by index, so rows must follow the order in which the
// library maps, not address order.
struct Ap {
  u16 kind;
  u32 phys, length;
};
// One parameter row. The length of devs also says how many devices may exist: the records above it
// must be null. The lists set and clear name only the options worth telling apart on that board;
// an option in neither list is not checked.
struct BoardCase {
  const char* file;
  u16 board;
  std::vector<Dev> devs;
  std::vector<Ap> apertures;
  std::vector<u16> set, clear;
};

constexpr u32 MHz = 1000000;
// 128 KB, so bit 17 is the lowest address bit outside a control region: 0xC4000000 and 0xC4020000
// are neighbours and differ in just that bit. The Delta revision 1 cases depend on it.
constexpr u32 kCtrl = 0x20000;

const BoardCase kBoards[] = {
    {"default.json", 0xA40,
     {{8, 10526, 10526, 100 * MHz, 220 * MHz, 8192}, {6, 0, 2061, 100 * MHz, 0, 16384}},
     {{11, 0xC4000000, kCtrl}, {11, 0xC4020000, kCtrl}, {2, 0xC0000000, 8 << 20}},
     {GFX_OPT_GAMMA, GFX_OPT_MX, GFX_OPT_DELTA, GFX_OPT_MAKE_DEV1, GFX_OPT_VGA_LOOP, GFX_OPT_CM10, GFX_OPT_CM12,
      GFX_OPT_DAC_RAMP},
     {GFX_OPT_500TX, GFX_OPT_PERMEDIA, GFX_OPT_I2C_EEROM, GFX_OPT_FLASH_EEROM, GFX_OPT_CM7, GFX_OPT_MAKE_DEV2}},
    {"delta_500tx.json", 0xA40,
     {{3, 10624, 10624, 50 * MHz, 220 * MHz, 4096}, {2, 0, 2061, 40 * MHz, 0, 8192}},
     {{11, 0xC4000000, kCtrl}, {11, 0xC4020000, kCtrl}, {2, 0xC2000000, 4 << 20}},
     {GFX_OPT_DELTA, GFX_OPT_500TX, GFX_OPT_NO_VGA, GFX_OPT_CM4, GFX_OPT_CM6, GFX_OPT_CM9},
     {GFX_OPT_GAMMA, GFX_OPT_MX, GFX_OPT_300SX, GFX_OPT_DUAL_GLINT, GFX_OPT_DEV2_PRESENT}},
    // A single rendering chip is device 0 (frame buffer) and device 1 (local
    // buffer); before device 0 is sized its frame buffer maps the aperture.
    {"sx300.json", 0xA10,
     {{1, 10526, 10526, 40 * MHz, 160 * MHz, 4096}, {1, 0, 2061, 40 * MHz, 0, 8192}},
     {{11, 0xC4000000, kCtrl}, {2, 0xC2000000, 16 << 20}, {11, 0xC4000000, kCtrl}, {2, 0xC2000000, 4 << 20}},
     {GFX_OPT_300SX, GFX_OPT_MAKE_DEV1, GFX_OPT_CM9},
     {GFX_OPT_DELTA, GFX_OPT_CM10, GFX_OPT_CM12, GFX_OPT_500TX}},
    {"dual_500tx.json", 0xA30,
     {{3, 640, 640, 60 * MHz, 220 * MHz, 8192}, {2, 0, 2061, 60 * MHz, 0, 8192}, {2, 0, 2061, 60 * MHz, 0, 8192}},
     {{11, 0xC4000000, kCtrl}, {11, 0xC4020000, kCtrl}, {2, 0xC2000000, 8 << 20}, {11, 0xC4040000, kCtrl}},
     {GFX_OPT_DUAL_GLINT, GFX_OPT_MAKE_DEV2, GFX_OPT_DEV2_PRESENT, GFX_OPT_CM11, GFX_OPT_CM9, GFX_OPT_CM12},
     {GFX_OPT_CM4, GFX_OPT_CM6, GFX_OPT_WIDE_LB}},
    // Delta revision 1: its control address takes the PERMEDIA's spare BAR
    // so that bit 17 agrees with the rendering chip's.
    {"permedia_delta.json", 0xA14,
     {{3, 10526, 10526, 60 * MHz, 160 * MHz, 4096}, {4, 0, 2061, 60 * MHz, 0, 0}},
     {{11, 0xC4060000, kCtrl}, {11, 0xC4020000, kCtrl}, {2, 0xC2000000, 8 << 20}},
     {GFX_OPT_PERMEDIA, GFX_OPT_I2C_EEROM, GFX_OPT_DOUBLE_SCAN, GFX_OPT_DELTA},
     {GFX_OPT_NO_VGA, GFX_OPT_VGA_LOOP, GFX_OPT_500TX, GFX_OPT_FLASH_EEROM}},
    {"permedia2.json", 0xA31,
     {{0x3D07, 22, 22, 80 * MHz, 230 * MHz, 8192}},
     {{11, 0xC4000000, kCtrl}, {2, 0xC2000000, 8 << 20}},
     {GFX_OPT_PERMEDIA2, GFX_OPT_FLASH_EEROM, GFX_OPT_CM7, GFX_OPT_CM8, GFX_OPT_DOUBLE_SCAN},
     {GFX_OPT_I2C_EEROM, GFX_OPT_DEV1_PRESENT, GFX_OPT_MAKE_DEV1, GFX_OPT_NO_VGA}},
    {"permedia2v.json", 0xA34,
     {{9, 23, 23, 100 * MHz, 230 * MHz, 8192}},
     {{11, 0xC4000000, kCtrl}, {2, 0xC2000000, 8 << 20}},
     {GFX_OPT_PERMEDIA2, GFX_OPT_I2C_EEROM, GFX_OPT_CM7},
     {GFX_OPT_FLASH_EEROM, GFX_OPT_CM8, GFX_OPT_DEV1_PRESENT}},
};

class GlintIdentify : public GlintTest, public ::testing::WithParamInterface<BoardCase> {};

TEST_P(GlintIdentify, RecordsApertureAndOptionsMatchTheBoard) {
  const BoardCase& c = GetParam();
  Load(c.file);
  ASSERT_EQ(Open(), GFX_OK);
  for (u16 d = 0; d < GFX_MAX_DEVICES; d++) {
    SCOPED_TRACE(d);
    ASSERT_EQ(h_->rec[d] != nullptr, d < c.devs.size());
    // Relies on the DEVn_PRESENT options having consecutive numbers, device 0 first. Renumbering
    // them would make this query ask for unrelated options.
    EXPECT_EQ(GfxOptionQuery(h_, GFX_OPT_DEV0_PRESENT + d), d < c.devs.size());
    // An absent device has been checked fully by now: its record is null and its option clear.
    // Going on would index past the end of devs.
    if (d >= c.devs.size()) continue;
    const Dev& e = c.devs[d];
    hdw_record* r = h_->rec[d];
    EXPECT_EQ(r->family, GFX_FAMILY_3D);
    EXPECT_EQ(r->board_code, c.board);
    EXPECT_EQ(r->chip_code, e.chip);
    EXPECT_EQ(r->dac_code, e.dac);
    EXPECT_EQ(r->clock_code, e.clock);
    EXPECT_EQ(r->mclk, e.mclk);
    EXPECT_EQ(r->max_pixclk, e.max_pixclk);
    EXPECT_EQ(r->mem_size, e.mem_kb);
    EXPECT_EQ(r->bus_type, GFX_BUS_PCI);
    EXPECT_EQ(r->irq_line, 11);
    // The device's own function, and its control region mapped and recorded.
    hw::PciFunction* f = hw::M().pci.Find(r->pci_address >> 8, (r->pci_address >> 3) & 31, r->pci_address & 7);
    // The lookup splits pci_address into bus (bits 8 and up), device (bits 3-7) and function (bits
    // 0-2); 0x28, for example, is bus 0, device 5, function 0.
    ASSERT_TRUE(f);
    EXPECT_EQ(f->DeviceId(), e.chip == 0x3D07 ? 0x3D07 : e.chip);
    const glint_words* w = gw(r);
    // Asserted, not just expected, because the next lines index the aperture table with
    // ctrl_index.
    ASSERT_LT(w->ctrl_index, h_->membases->count);
    EXPECT_EQ(h_->membases->entry[w->ctrl_index].kind, 11);
    EXPECT_EQ(w->ctrl_base, h_->membases->entry[w->ctrl_index].mapped);
    EXPECT_EQ(r->ra_index, w->ctrl_index);
    // The exported description carries the same.
    HDW* x = h_->hdw[d];
    EXPECT_EQ(x->chip_code, e.chip);
    EXPECT_EQ(x->mem_size, e.mem_kb);
    EXPECT_EQ(gt(x)->pci_address, r->pci_address);
    EXPECT_EQ(gt(x)->ctrl_base, w->ctrl_base);
    EXPECT_EQ(0, std::memcmp(gt(x)->shadow, w->shadow, sizeof w->shadow));
    EXPECT_EQ(x->fifo_depth, e.chip == 0x3D07 || e.chip == 0x4D07 || e.chip == 9 ? 258 : 32);  // the chip's InFIFOSpace at reset
  }
  EXPECT_EQ(GfxHwQueryBoardCode(h_), c.board);
  EXPECT_EQ(GfxHwQueryMemSize(h_), c.devs[0].mem_kb);
  // This query answers for the last device, not the first: on default.json it gives 6, the chip of
  // device 1, while device 0 is chip 8. With a single device both are the same.
  EXPECT_EQ(GfxHwQueryGlintChipCode(h_), c.devs.back().chip);

  // The count must match before the loop may index both lists. It can exceed the number of
  // distinct regions: sx300.json lists the same control region twice, once for each of the two
  // devices sharing the chip.
  ASSERT_EQ(h_->membases->count, (i16)c.apertures.size());
  for (size_t i = 0; i < c.apertures.size(); i++) {
    SCOPED_TRACE(i);
    const MEMBASES_ENTRY& e = h_->membases->entry[i];
    EXPECT_EQ(e.kind, c.apertures[i].kind);
    EXPECT_EQ(e.phys, c.apertures[i].phys);
    EXPECT_EQ(e.length, c.apertures[i].length);
    EXPECT_NE(e.mapped, 0u);
    EXPECT_EQ(h_->membases->saved[i].kind, GFX_BUS_PCI);
  }
  // The linear aperture is the frame buffer.
  u32 base = 0;
  // The frame buffer has no fixed place in the table (index 2 on default.json, 1 on
  // permedia2.json), so the expected address is found through la_index of device 0.
  EXPECT_EQ(GfxLABaseGet(h_, &base), GFX_OK);
  EXPECT_EQ(base, h_->membases->entry[h_->rec[0]->la_index].mapped);

  for (u16 o : c.set) EXPECT_TRUE(GfxOptionQuery(h_, o)) << "option " << o;
  for (u16 o : c.clear) EXPECT_FALSE(GfxOptionQuery(h_, o)) << "option " << o;
  // Options that each board of the table must have, whatever its chips; those that differ by board
  // are in the rows.
  for (u16 o : {GFX_OPT_GLINT_BOARD, GFX_OPT_GLINT_CHIP, GFX_OPT_EEROM, GFX_OPT_DMA, GFX_OPT_DDC2, GFX_OPT_IRQ,
                GFX_OPT_INITCODE, GFX_OPT_DISPLAY_CRT})
    EXPECT_TRUE(GfxOptionQuery(h_, o)) << "option " << o;
  EXPECT_EQ(h_->rec[0]->timing_count, 4);
  ASSERT_TRUE(h_->rec[0]->timing_records);
  // The records pointer must lead to the board's own data: its first word is compared with word 26
  // of the simulated EEPROM, where the timing records begin.
  EXPECT_EQ(h_->rec[0]->timing_records[0], hw::M().Glint()->eeprom[26]);
}

TEST_P(GlintIdentify, DestructionUnmapsEveryApertureAndFreesTheCache) {
  Load(GetParam().file);
  ASSERT_EQ(Open(), GFX_OK);
  ASSERT_TRUE(h_->rec[0]->eerom_shadow);
  EXPECT_TRUE(alloc.IsLive(h_->rec[0]->eerom_shadow));
  // Fetched before Close because the handle is gone afterwards. The record itself belongs to the
  // context and stays readable until GfxContextDestroy, so the two null checks must come before
  // that call.
  hdw_record* r0 = h_->rec[0];
  EXPECT_EQ(Close(), GFX_OK);
  EXPECT_EQ(r0->eerom_shadow, nullptr);
  EXPECT_EQ(r0->timing_records, nullptr);
  EXPECT_EQ(GfxContextDestroy(master_handle), GFX_OK);
  EXPECT_EQ(alloc.Live(), 0u);
  // Every mapping made (also the temporary local-buffer ones) was released.
  std::vector<u32> mapped;
  // Replays the log in order. Each map adds its host address and each unmap takes out one
  // occurrence, so an address mapped twice needs two unmaps, and an unmap with no earlier map
  // fails at once.
  for (const libos::MapEvent& e : libos::MapLog()) {
    if (e.map) {
      mapped.push_back(e.host);
    } else {
      auto it = std::find(mapped.begin(), mapped.end(), e.host);
      ASSERT_NE(it, mapped.end());
      mapped.erase(it);
    }
  }
  EXPECT_TRUE(mapped.empty());
}

INSTANTIATE_TEST_SUITE_P(Boards, GlintIdentify, ::testing::ValuesIn(kBoards),
                         [](const ::testing::TestParamInfo<BoardCase>& p) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique, so the name is cut at the first dot: "delta_500tx.json"
                           // becomes "delta_500tx". Two rows with the same file would clash.
                           std::string n = p.param.file;
                           n = n.substr(0, n.find('.'));
                           std::replace(n.begin(), n.end(), '.', '_');
                           return n;
                         });

// ---- Failures of identification -------------------------------------------------

TEST_F(GlintTest, BadChecksumFailsTheBoardAndLeavesNothingBehind) {
  Load("bad_checksum.json");
  HDL* h = nullptr;
  ASSERT_EQ(GfxHandleAllocate(&h), GFX_OK);
  EXPECT_EQ(GfxHandleInit(0, &h), GFX_ERR_CRC_EEROM);
  EXPECT_EQ(h, nullptr);
  // The failed call has cleared h, so the record is reached through the context, which still holds
  // it. The EEPROM cache must already be released here, before the context is destroyed.
  EXPECT_EQ(master_handle->rec[0][0]->eerom_shadow, nullptr);
  EXPECT_EQ(GfxContextDestroy(master_handle), GFX_OK);
  EXPECT_EQ(alloc.Live(), 0u);
  u32 maps = 0, unmaps = 0;
  for (const libos::MapEvent& e : libos::MapLog()) (e.map ? maps : unmaps)++;
  EXPECT_EQ(maps, unmaps);
}

// A board code to place in EEPROM word 2 and the status that opening the board must then return.
struct CodeCase {
  u16 code;
  GFX_ERR status;
};
class GlintBoardCodes : public GlintTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(GlintBoardCodes, RangeAndTable) {
  hw::MachineDesc d = Desc("delta_500tx.json");
  Board(d).eeprom[2] = GetParam().code;
  Build(d);
  EXPECT_EQ(Open(), GetParam().status);
}

// Two separate checks are told apart by their status. 0xA0F, 0xB00 and 0xB10 lie outside the range
// 0xA10-0xAFF and fail as bad board codes; 0xAFF lies inside it but has no table entry, which
// gives the other error.
INSTANTIATE_TEST_SUITE_P(Codes, GlintBoardCodes,
                         ::testing::Values(CodeCase{0xA0F, GFX_ERR_BAD_BOARDCODE}, CodeCase{0xB00, GFX_ERR_BAD_BOARDCODE},
                                           CodeCase{0xB10, GFX_ERR_BAD_BOARDCODE}, CodeCase{0xAFF, GLINT_ERR_BAD_HWCODE},
                                           CodeCase{0xA10, GFX_OK}, CodeCase{0xA20, GFX_OK}));

TEST_F(GlintTest, UnknownRamdacGivesDacAndClockCodeZero) {
  hw::MachineDesc d = Desc("sx300.json");
  Board(d).ramdac = "RGB525";
  Build(d);
  ASSERT_EQ(Open(), GFX_OK);
  // An unknown RAMDAC does not fail the board: opening succeeds and both codes stay 0, where the
  // unchanged sx300.json gives 10526 for each.
  EXPECT_EQ(h_->rec[0]->dac_code, 0);
  EXPECT_EQ(h_->rec[0]->clock_code, 0);
  EXPECT_FALSE(GfxOptionQuery(h_, GFX_OPT_DAC_RAMP));
}

TEST_F(GlintTest, RamdacRevisionIsRead) {
  Load("default.json");
  ASSERT_EQ(Open(), GFX_OK);
  EXPECT_EQ(h_->rec[0]->dac_rev, Model()->ramdac->revision);
}

TEST_F(GlintTest, MissingRenderingFunctionIsNoDevice) {
  hw::MachineDesc d = Desc("delta_500tx.json");
  Board(d).functions[1].vendor = 0x1234;  // the rendering chip is not found
  Build(d);
  EXPECT_EQ(Open(), GLINT_ERR_NO_FUNCTION);
  EXPECT_EQ(h_, nullptr);
}

TEST_F(GlintTest, Permedia2Revision11IsChip4D07) {
  hw::MachineDesc d = Desc("permedia2.json");
  hw::DeviceDesc& b = Board(d);
  // The device ID is left alone; the revision alone turns chip 0x3D07 into 0x4D07. The board code
  // has to change with it, as the next test shows for the code without the revision.
  b.functions[0].revision = 0x11;
  b.eeprom[2] = 0xA35;  // a board that requires that chip
  Build(d);
  ASSERT_EQ(Open(), GFX_OK);
  EXPECT_EQ(h_->rec[0]->chip_code, 0x4D07);
  EXPECT_TRUE(GfxOptionQuery(h_, GFX_OPT_PERMEDIA2));
}

TEST_F(GlintTest, Permedia2BoardCodeNeedsItsChip) {
  hw::MachineDesc d = Desc("permedia2.json");
  Board(d).eeprom[2] = 0xA35;  // revision 0x11 required, the chip is revision 1
  Build(d);
  EXPECT_EQ(Open(), GFX_ERR_BOARD_VS_CHIP);
}

// ---- Set-up registers ---------------------------------------------------------------

TEST_F(GlintTest, DeltaBoardRegisters) {
  Load("delta_500tx.json");
  ASSERT_EQ(Open(), GFX_OK);
  hw::GlintChip* delta = Chip(0);
  hw::GlintChip* tx = Chip(1);
  const glint_words* w0 = gw(h_->rec[0]);
  EXPECT_EQ(delta->Peek(0x9378, 4), 1u);  // one rendering chip at function 1
  EXPECT_EQ(w0->shadow[GLINT_SH_BCAST_MASK], 1u);
  EXPECT_EQ(delta->Peek(0x9300, 4), 9u);  // 500TX: bits 0-1 = 1, bits 2-3 = 2
  EXPECT_EQ(w0->shadow[GLINT_SH_DELTA_MODE], 9u);
  EXPECT_EQ(delta->Peek(0x868, 4), 1u);
  EXPECT_EQ(delta->Peek(0x68, 4), 1u);
  EXPECT_EQ(tx->Peek(0x68, 4), 1u);
  // MCLK 40 MHz: memory timing bits 0-5 cleared; written by the rendering chip.
  const glint_words* w1 = gw(h_->rec[1]);
  EXPECT_EQ(w1->shadow[GLINT_SH_FB_MEMCTL] & 0x3F, 0u);
  // The shadow and the chip register must agree, since the register's value is kept in the shadow
  // of the device that writes it, here device 1.
  EXPECT_EQ(tx->Peek(0x1800, 4), w1->shadow[GLINT_SH_FB_MEMCTL]);
  // Mode select: flags bit 0 clear gives bits 10-11 = 10.
  EXPECT_EQ(tx->Peek(0x1808, 4) & 0xC08, 0x800u);
  EXPECT_EQ(h_->rec[0]->h_gran, 32);
  EXPECT_EQ(h_->rec[0]->fifo_depth, 32);
  // Strap 0 keeps the VGA loop-through; the video words end up 0.
  EXPECT_TRUE(GfxOptionQuery(h_, GFX_OPT_VGA_LOOP));
  EXPECT_EQ(tx->Peek(0x6000, 4), 0u);
}

TEST_F(GlintTest, DualBoardBroadcastsToBothChips) {
  Load("dual_500tx.json");
  ASSERT_EQ(Open(), GFX_OK);
  // One mask bit for each rendering chip: 3 is bits 0 and 1, where the single-chip Delta board has
  // 1.
  EXPECT_EQ(Chip(0)->Peek(0x9378, 4), 3u);
  EXPECT_EQ(gw(h_->rec[0])->shadow[GLINT_SH_BCAST_MASK], 3u);
  // Device 2 stops its engine: it takes a Sync under FilterMode 0, which
  // leaves no word in its output FIFO.
  EXPECT_EQ(Chip(2)->syncs, 1u);
  EXPECT_EQ(Chip(1)->syncs, 0u);
  EXPECT_EQ(Chip(2)->Peek(0x8C00, 4), 0u);
  EXPECT_TRUE(Chip(2)->output_fifo.empty());
}

TEST_F(GlintTest, FastMemoryClockSetsTheTiming) {
  hw::MachineDesc d = Desc("delta_500tx.json");
  // EEPROM word 8 counts in units of 4 kHz: 55000 / 4 = 13750, and 13750 * 4 kHz = 55 MHz. At the
  // file's usual 40 MHz the same timing bits come out as 0, at 55 MHz as 5.
  Board(d).eeprom[8] = 55000 / 4;  // 55 MHz rendering-chip clock
  Build(d);
  ASSERT_EQ(Open(), GFX_OK);
  EXPECT_EQ(Chip(1)->Peek(0x1800, 4) & 0x3F, 0x05u);
}

TEST_F(GlintTest, KeptMemoryTimingOnFlagBit1) {
  hw::MachineDesc d = Desc("delta_500tx.json");
  // 3 sets flag bits 0 and 1. Bit 1 keeps the timing the chip had at reset even though the 55 MHz
  // clock below would otherwise select 5; bit 0 is seen in the mode-select check at the end.
  Board(d).eeprom[6] = 3;
  Board(d).eeprom[8] = 55000 / 4;
  Build(d);
  // Must be read between Build and Open, as the register's untouched value is what Open has to
  // preserve.
  u32 reset = Chip(1)->Peek(0x1800, 4);
  ASSERT_EQ(Open(), GFX_OK);
  EXPECT_EQ(Chip(1)->Peek(0x1800, 4), reset);
  // Flag bit 0: mode-select bits 10-11 = 01 (the board's flags reach the
  // rendering chip).
  EXPECT_EQ(Chip(1)->Peek(0x1808, 4) & 0xC00, 0x400u);
}

TEST_F(GlintTest, Sx300Revision1LeavesFifoDisconnectAlone) {
  for (u8 rev : {1, 2}) {
    SCOPED_TRACE(rev);
    hw::MachineDesc d = Desc("sx300.json");
    Board(d).functions[0].revision = rev;
    Build(d);
    // 0xAA differs from the 1 that the set-up writes, so an untouched register can be told from a
    // written one: revision 1 keeps 0xAA, revision 2 ends with 1.
    Chip(0)->Poke(0x68, 4, 0xAA);
    ASSERT_EQ(Open(), GFX_OK);
    EXPECT_EQ(Chip(0)->Peek(0x68, 4), rev == 1 ? 0xAAu : 1u);
    // Each revision needs its own machine, so the handle is closed and the library torn down by
    // hand before the next Build.
    Close();
    LibTest::TearDown();
  }
}

TEST_F(GlintTest, LoopThroughStrap) {
  hw::MachineDesc d = Desc("delta_500tx.json");
  // The strap is the only change from the file that DeltaBoardRegisters opens, where strap 0
  // leaves the loop-through option set.
  Board(d).knobs.strap = 0x10;
  Build(d);
  ASSERT_EQ(Open(), GFX_OK);
  EXPECT_FALSE(GfxOptionQuery(h_, GFX_OPT_VGA_LOOP));
}

TEST_F(GlintTest, BoardFoundLeavesOnlyPermediaClassWithVga) {
  Load("delta_500tx.json");
  ASSERT_EQ(Open(), GFX_OK);
  EXPECT_EQ(h_->mbs->entry[0].select_state, 2);
  EXPECT_EQ(h_->mbs->entry[0].select, _i_select_none);
  Close();
  LibTest::TearDown();
  Load("permedia2.json");
  ASSERT_EQ(Open(), GFX_OK);
  EXPECT_EQ(h_->mbs->entry[0].select, _i_select_pci);
  EXPECT_NE(h_->mbs->entry[0].select_state, 2);
}

// ---- Base address registers ------------------------------------------------------------

TEST_F(GlintTest, EmptyBarsGetDefaultsAndAreRestored) {
  hw::MachineDesc d = Desc("delta_500tx.json");
  hw::DeviceDesc& b = Board(d);
  b.functions[0].bars[0].value = 0;  // Delta control
  b.functions[1].bars[0].value = 0;  // 500TX control
  b.functions[1].bars[2].value = 0;  // 500TX frame buffer (BAR 0x18)
  b.functions[1].bars[2].size = 8 << 20;  // the default addresses are 8 MB apart
  Build(d);
  ASSERT_EQ(Open(), GFX_OK);
  EXPECT_EQ(Fn(0)->Peek(0x10, 4), 0xB1800000u);
  EXPECT_EQ(Fn(1)->Peek(0x10, 4), 0xB1840000u);
  // The low four bits of a memory BAR are type flags, not address, so they are masked off before
  // comparing.
  EXPECT_EQ(Fn(1)->Peek(0x18, 4) & ~0xFu, 0xB0800000u);
  EXPECT_EQ(h_->membases->entry[2].phys, 0xB0800000u);
  // The board works at its new addresses.
  EXPECT_EQ(h_->rec[1]->mem_size, 8192u);
  ASSERT_EQ(Close(), GFX_OK);
  EXPECT_EQ(Fn(0)->Peek(0x10, 4), 0u);
  EXPECT_EQ(Fn(1)->Peek(0x10, 4), 0u);
  EXPECT_EQ(Fn(1)->Peek(0x18, 4) & ~0xFu, 0u);
}

TEST_F(GlintTest, DefaultAddressesOfBoardOne) {
  hw::MachineDesc d = Desc("delta_500tx.json");
  hw::DeviceDesc second = Board(d);
  second.device = 6;
  second.name = "second board";
  for (hw::FunctionDesc& f : second.functions)
    for (hw::BarDesc& bar : f.bars) bar.value += 0x08000000;
  // Has to follow the loop: cleared earlier, this BAR would become 0x08000000 and no longer count
  // as empty. The shift of 128 MB keeps the second board's regions clear of the first board's.
  second.functions[1].bars[0].value = 0;
  d.devices.push_back(second);
  Build(d);
  ASSERT_EQ(Open(), GFX_OK);
  HDL* h1 = nullptr;
  ASSERT_EQ(GfxHandleAllocate(&h1), GFX_OK);
  ASSERT_EQ(GfxHandleInit(1, &h1), GFX_OK);
  EXPECT_EQ(h1->rec[0]->board_num, 1);
  // The same function on board 0 gets 0xB1840000, so the default for board 1 lies 0x04000000
  // higher and the two boards cannot overlap.
  EXPECT_EQ(hw::M().pci.Find(0, 6, 1)->Peek(0x10, 4), 0xB5840000u);
  // Not the board of entry 0: no loop-through without a system VGA.
  EXPECT_FALSE(GfxOptionQuery(h1, GFX_OPT_VGA_LOOP));
  EXPECT_EQ(GfxHandleDestroy(h1), GFX_OK);
  EXPECT_EQ(hw::M().pci.Find(0, 6, 1)->Peek(0x10, 4), 0u);
}

TEST_F(GlintTest, DeltaRevision1WithoutSpareBarFails) {
  hw::MachineDesc d = Desc("permedia_delta.json");
  Board(d).functions[1].bars.pop_back();  // no spare BAR at 0x20
  Build(d);
  EXPECT_EQ(Open(), GFX_ERR_BAD_MEMADDR);
  // The failure has to come before any control region is mapped; temporary mappings of other kinds
  // would not matter here.
  for (const libos::MapEvent& e : libos::MapLog()) EXPECT_FALSE(e.map && e.kind == 11);
}

TEST_F(GlintTest, DeltaRevision1KeepsMatchingBit17) {
  hw::MachineDesc d = Desc("permedia_delta.json");
  // Delta and PERMEDIA agree in bit 17: the Delta keeps its address.
  Board(d).functions[0].bars[0].value = 0xC4040000;
  // 0xC4040000 and 0xC4000000 both have bit 17 clear. In the unchanged file the PERMEDIA sits at
  // 0xC4020000 with bit 17 set, which is why the Delta is moved to 0xC4060000 there.
  Board(d).functions[1].bars[0].value = 0xC4000000;
  Build(d);
  ASSERT_EQ(Open(), GFX_OK);
  EXPECT_EQ(h_->membases->entry[0].phys, 0xC4040000u);
}

}  // namespace

namespace {

using glinttest::GlintTest;

// Only vendor 0x3D3D images are taken: the PERMEDIA 2V.
TEST_F(GlintTest, Permedia2VOpenedFromItsConfigurationImage) {
  Load("permedia2v.json");
  u8 image[256];
  // The image is the function's 256-byte configuration space, read byte by byte from the simulated
  // bus so that it matches what the device itself would return.
  for (u32 i = 0; i < 256; i++) image[i] = static_cast<u8>(Fn(0)->Peek(i, 1));
  ASSERT_EQ(GfxHandleAllocate(&h_), GFX_OK);
  ASSERT_EQ(GfxHandleInitOS(0, 5, 0, image, &h_), GFX_OK);
  EXPECT_EQ(h_->rec[0]->chip_code, 9);
  EXPECT_EQ(h_->rec[0]->pci_address, 5 << 3);
  EXPECT_EQ(h_->rec[0]->board_code, 0xA34);
  EXPECT_EQ(h_->rec[0]->mem_size, 8192u);
  EXPECT_TRUE(GfxOptionQuery(h_, GFX_OPT_PERMEDIA2));
}

}  // namespace

// ---- Board-name copy ---------------------------------------------------------------

// Only device 0 owns the board-name block; devices 1 and 2 hold a copy of its
// pointer. Handle destruction clears every copy, and a later handle of the
// same board (the miniport's next candidate, detected again) frees nothing
// twice and leaves no device pointing to a freed block.
TEST_F(GlintTest, BoardNameIsOwnedByDeviceZeroOnly) {
  // Both boards have at least two devices; with one device there would be no copied pointer to
  // test.
  for (const char* file : {"default.json", "dual_500tx.json"}) {
    SCOPED_TRACE(file);
    Load(file);
    for (int round = 0; round < 2; round++) {
      SCOPED_TRACE(round);
      ASSERT_EQ(Open(), GFX_OK);
      ASSERT_TRUE(h_->rec[1]);
      ASSERT_TRUE(h_->rec[0]->board_name);
      for (u16 d = 1; d < GFX_MAX_DEVICES; d++) {
        if (!h_->rec[d]) continue;
        EXPECT_EQ(h_->rec[d]->board_name, h_->rec[0]->board_name) << d;
        EXPECT_EQ(h_->hdw[d]->board_name, h_->rec[0]->board_name) << d;
      }
      EXPECT_TRUE(alloc.IsLive(h_->rec[0]->board_name));
      EXPECT_STRNE(GfxHwQueryBoardName(h_), "");
      ASSERT_EQ(Close(), GFX_OK);
      // Looks in the context because the handle is gone. Its records outlive the handle, so a
      // pointer left uncleared here would be met again by the next round.
      for (u16 d = 0; d < GFX_MAX_DEVICES; d++) {
        if (hdw_record* r = master_handle->rec[0][d]) {
          EXPECT_EQ(r->board_name, nullptr) << d;
        }
        if (HDW* w = master_handle->hdw[0][d]) {
          EXPECT_EQ(w->board_name, nullptr) << d;
        }
      }
      // The board is detected again, as a new candidate.
      libos::Reset();
      // Makes the next Open detect the board afresh while the context and its old records stay.
      // That is the case under test: destroying the context between rounds would hide a stale name
      // pointer.
      master_handle->mbs.board_count = 0;
    }
    EXPECT_EQ(GfxContextDestroy(master_handle), GFX_OK);
    master_handle = nullptr;
    EXPECT_EQ(alloc.Live(), 0u);
  }
}
