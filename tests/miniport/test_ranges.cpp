// Access ranges and mapping: where the board's apertures are claimed (at
// their addresses, moved away from conflicts, at registry overrides), the
// video-port strategy, refusals, release, the PCI snapshots and the port
// translation with its whitelist.
#include "linked_boot.h"

namespace {

using mpb::LinkedBoot;

// ---- Pure tests ----------------------------------------------------------------------------

TEST(PortWhitelist, RowsByTheTable) {
  // Each row is a first port, a count and the expected verdict. Many rows come in pairs, one that
  // just fills a permitted window and one that runs a port past it: 0x3C0 with count 0x20 ends at
  // 0x3DF, with 0x21 it would reach 0x3E0. In the last two rows, first plus count wraps in 32 bits
  // (0xFFFFFFFF + 2 gives 1), so a check on the wrapped end would accept them.
  struct {
    u32 first, count;
    bool ok;
  } const kRows[] = {
      {0x3C0, 0x20, true},  {0x3C0, 0x21, false}, {0x102, 1, true},      {0x102, 2, false},
      {0x2B0, 1, true},     {0x2AF, 1, false},    {0x3DF, 1, true},      {0x3E0, 1, false},
      {0x42E8, 2, true},    {0x42E8, 3, false},   {0x46E9, 1, true},     {0x82ED, 2, true},
      {0x82ED, 3, false},   {0xA2E8, 4, true},    {0xA2E8, 5, false},    {0xE2E8, 4, true},
      {0xC2E8, 2, false},   {0xB6E8, 2, true},    {0xFFFFFFFF, 2, false}, {0x3C0, 0xFFFFFFFF, false},
  };
  for (const auto& r : kRows) {
    gfx_port_row row{r.first, r.count, 0};
    // The first argument is null here, so the verdict has to come from the row alone.
    EXPECT_EQ(bTP_RegisterPort(nullptr, &row), r.ok) << std::hex << r.first << " " << r.count;
  }
  EXPECT_FALSE(bTP_RegisterPort(nullptr, nullptr));
}

TEST(RangeTests, OverlapAndContainment) {
  // Ranges are half open: 0..10 and 10..20 only touch, while 0..11 reaches into the second. The
  // last pair ends at 0x100000000, which becomes 0 when cut to 32 bits, so the comparison has to
  // be done in 64.
  struct {
    ULONGLONG a0, a1, b0, b1;
    bool overlap;
  } const kPairs[] = {{0, 10, 10, 20, false}, {0, 11, 10, 20, true}, {5, 6, 0, 100, true}, {20, 30, 0, 20, false},
                      {0, 0x100000000ull, 0xFFFFFFFF, 0x100000000ull, true}};
  for (const auto& p : kPairs) EXPECT_EQ(bOverlapCheck(p.a0, p.a1, p.b0, p.b1), p.overlap);

  VIDEO_ACCESS_RANGE table[2]{};
  table[0].RangeStart.QuadPart = 0x3C0;
  table[0].RangeLength = 16;
  table[1].RangeStart.QuadPart = 0x100000003C0ll;  // high half set: never a port row
  table[1].RangeLength = 16;
  // The result is the index of the row that holds the port, or -1. Row 0 covers 0x3C0 to 0x3CF, so
  // 0x3C9 is found there, while 0x3D0 is one past its end and 0x3BF one before its start.
  EXPECT_EQ(lAccessRangeIsAlreadyMapped(nullptr, table, 2, 0x3C9), 0);
  EXPECT_EQ(lAccessRangeIsAlreadyMapped(nullptr, table, 2, 0x3D0), -1);
  EXPECT_EQ(lAccessRangeIsAlreadyMapped(nullptr, table, 1, 0x3BF), -1);
}

// ---- On booted machines ----------------------------------------------------------------------

class Ranges : public LinkedBoot {
 protected:
  // Finds the nth aperture of a kind in table order, or null. The count goes down only on entries
  // whose kind matches, because && skips the decrement for the others; nth = 1 therefore passes
  // over one match and returns the second.
  static const MEMBASES_ENTRY* Entry(u16 kind, int nth = 0) {
    const MEMBASES* mb = Handle()->membases;
    for (i16 i = 0; i < mb->count; ++i)
      if (mb->entry[i].kind == kind && nth-- == 0) return &mb->entry[i];
    return nullptr;
  }
  // Both start and length must match exactly, so a range claimed with another size counts as not
  // found. The index returned is also valid for pAccessRangeMapped, which runs parallel to
  // AccessRanges.
  static LONG TableIndexOf(ULONG start, ULONG length) {
    PHW_DEVICE_EXTENSION x = Ext();
    for (ULONG i = 0; i < x->ulAccessRangeCount; ++i)
      if (x->AccessRanges[i].RangeStart.QuadPart == start && x->AccessRanges[i].RangeLength == length)
        return static_cast<LONG>(i);
    return -1;
  }
  // Reads a base address register of the board at bus 0, device 5 straight from configuration
  // space. Index 0 is offset 0x10 and index 2 is 0x18; the low four bits of a memory register are
  // flags and are masked off to leave the address.
  static u32 Bar(u32 fn, u32 index) {
    u32 v = 0;
    HalGetBusDataByOffset(PCIConfiguration, 0, PCI_SLOT(5, fn), &v, 0x10 + 4 * index, 4);
    return v & ~0xFu;
  }
  // The seeds are added to the machine description before the boot, so the driver already finds
  // them when it looks for its apertures.
  void BootOverrides(std::vector<hw::RegistrySeed> seeds) {
    hw::MachineDesc d = mpb::MachineDesc("default.json");
    for (auto& s : seeds) d.registry.push_back(std::move(s));
    Boot(d);
  }
};

TEST_F(Ranges, AperturesAreClaimedWhereTheyAre) {
  Boot();
  const MEMBASES_ENTRY* gamma = Entry(GFX_AP_GLINT_CTRL, 0);
  const MEMBASES_ENTRY* mx = Entry(GFX_AP_GLINT_CTRL, 1);
  const MEMBASES_ENTRY* fb = Entry(GFX_AP_LINEAR);
  ASSERT_TRUE(gamma && mx && fb);
  EXPECT_EQ(gamma->phys, 0xC4000000u);
  EXPECT_EQ(mx->phys, 0xC4020000u);
  EXPECT_EQ(fb->phys, 0xC0000000u);
  EXPECT_EQ(Ext()->ulFirstRegisterAperture, 0xC4000000u);
  for (const MEMBASES_ENTRY* e : {gamma, mx, fb}) {
    LONG i = TableIndexOf(e->phys, e->length);
    ASSERT_GE(i, 0) << std::hex << e->phys;
    // The mapped address is held twice, in the entry and in the table slot of its range, and the
    // two have to agree.
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(Ext()->pAccessRangeMapped[i]), e->mapped);
    EXPECT_FALSE(Ext()->AccessRanges[i].RangeShareable);
  }
  // The default memory ranges are shared.
  LONG vga = TableIndexOf(0xA0000, 0x10000);
  ASSERT_GE(vga, 0);
  EXPECT_TRUE(Ext()->AccessRanges[vga].RangeShareable);
  // Snapshots of both functions.
  EXPECT_TRUE(Ext()->PciSnapshot[0].bValid && Ext()->PciSnapshot[1].bValid);
  EXPECT_EQ(Ext()->PciSnapshot[0].Config.VendorID, 0x3D3D);
  // The board has two functions, so the third record is still free;
  // SnapshotsCatchChangedConfiguration counts on that.
  EXPECT_FALSE(Ext()->PciSnapshot[2].bValid);
}

TEST_F(Ranges, ConflictingApertureMovesToTheTopKeepingBit17) {
  hw::MachineDesc d = mpb::MachineDesc("default.json");
  for (auto& dev : d.devices) {
    if (dev.kind != hw::BoardKind::kGlint) continue;
    dev.functions[0].bars[0].value = 0xC4020000;  // the first register aperture has bit 17 set
    dev.functions[1].bars[0].value = 0xC4040000;
  }
  // The hook makes the claim before the driver starts, so the second register aperture, 0xC4040000
  // to 0xC405FFFF, is already taken when the driver asks for it.
  before_entry_ = [] { nt::ClaimForOtherDriver("other", nt::ResourceSpace::Memory, 0xC4040000, 0x20000); };
  Boot(d);
  const MEMBASES_ENTRY* gamma = Entry(GFX_AP_GLINT_CTRL, 0);
  const MEMBASES_ENTRY* mx = Entry(GFX_AP_GLINT_CTRL, 1);
  ASSERT_TRUE(gamma && mx);
  EXPECT_EQ(gamma->phys, 0xC4020000u);
  EXPECT_NE(mx->phys, 0xC4040000u);
  EXPECT_GE(mx->phys, 0xF0000000u);
  // The mask keeps the low 18 bits. The result 0x20000 means aligned to 128 KB with bit 17 set:
  // 0xFFFE0000 would pass, 0xFFFC0000 would not. The bit comes from the first aperture at
  // 0xC4020000, as the address requested for this one had it clear.
  EXPECT_EQ(mx->phys & 0x3FFFF, 0x20000u);
  // The library moved the base address register with it.
  EXPECT_EQ(Bar(1, 0), mx->phys);
  EXPECT_GE(TableIndexOf(mx->phys, 0x20000), 0);
  // Nothing claimed over the other driver's range.
  for (ULONG i = 0; i < Ext()->ulAccessRangeCount; ++i) {
    const VIDEO_ACCESS_RANGE& r = Ext()->AccessRanges[i];
    // Port rows are numbered in another address space, so comparing them with a memory range would
    // mean nothing.
    if (r.RangeInIoSpace) continue;
    EXPECT_FALSE(bOverlapCheck(r.RangeStart.QuadPart, r.RangeStart.QuadPart + r.RangeLength, 0xC4040000, 0xC4060000));
  }
}

TEST_F(Ranges, RegistryOverridesTakenOnlyWhereFree) {
  // A case either names the address that must be used or, with expected at 0, the one address that
  // must not be.
  struct Case {
    const char* what;
    std::vector<hw::RegistrySeed> seeds;
    u16 kind;
    u32 expected;   // 0: anywhere but `refused`
    u32 refused;
  };
  const Case kCases[] = {
      {"free frame buffer address", {mpb::Dword(mpb::DeviceKey(), "Map.FrameBuffer", 0xD0000000)}, GFX_AP_LINEAR,
       0xD0000000, 0},
      {"frame buffer in system memory", {mpb::Dword(mpb::DeviceKey(), "Map.FrameBuffer", 0x00400000)},
       GFX_AP_LINEAR, 0, 0x00400000},
      {"the Delta value wins",
       {mpb::Dword(mpb::DeviceKey(), "Map.GLintMmio", 0xD8000000), mpb::Dword(mpb::DeviceKey(), "Map.DeltaMmio", 0xD9000000)},
       GFX_AP_GLINT_CTRL, 0xD9000000, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Every case starts again from default.json, so its own seeds are the only overrides in the
    // description.
    BootOverrides(c.seeds);
    const MEMBASES_ENTRY* e = Entry(c.kind);
    ASSERT_TRUE(e);
    if (c.expected) {
      EXPECT_EQ(e->phys, c.expected);
    } else {
      EXPECT_NE(e->phys, c.refused);
      // A refused override must still leave the aperture placed somewhere, not dropped with
      // address zero.
      EXPECT_NE(e->phys, 0u);
    }
    // Every kind-11 aperture took the Delta value before the search, never the other one.
    for (int n = 0; const MEMBASES_ENTRY* k = Entry(GFX_AP_GLINT_CTRL, n); ++n) EXPECT_NE(k->phys, 0xD8000000u);
  }
}

TEST_F(Ranges, VideoPortStrategyTakesTheReportedRanges) {
  // This switch is read from the service key, unlike the Map values, which are seeded under the
  // device key.
  BootOverrides({mpb::Dword(mpb::ServiceKey(), "UseGetAccessRanges", 1)});
  ASSERT_TRUE(Ctx()->bUseGetAccessRanges);
  const MEMBASES_ENTRY* gamma = Entry(GFX_AP_GLINT_CTRL, 0);
  const MEMBASES_ENTRY* fb = Entry(GFX_AP_LINEAR);
  ASSERT_TRUE(gamma && fb);
  EXPECT_EQ(gamma->phys, 0xC4000000u);
  EXPECT_EQ(fb->phys, 0xC0000000u);
  // The table holds the functions' whole base address ranges.
  EXPECT_GE(TableIndexOf(0xC0000000, 0x02000000), 0);
  // The two rows are 32 MB each and adjacent: the first ends at 0xC2000000, where this one starts.
  EXPECT_GE(TableIndexOf(0xC2000000, 0x02000000), 0);
}

TEST_F(Ranges, RefusedMapRequestsLeaveTheTableAlone) {
  Boot();
  PHW_DEVICE_EXTENSION x = Ext();
  const ULONG count = x->ulAccessRangeCount;
  // The slot number packs the bus above bit 8, the device from bit 3 and the function in the low
  // three bits, so 5 << 3 | 1 is device 5, function 1. Offset 0x18 is that function's third base
  // address register.
  SAVED_BAR pci{GFX_BUS_PCI, static_cast<u16>(5 << 3 | 1), 0x18, 0, 0, 0};
  struct Case {
    const char* what;
    MEMBASES_ENTRY entry;
    SAVED_BAR request;
  };
  // In each entry the third to fifth values are the requested address, the size to claim and the
  // bytes to map. The last case differs in its request, whose slot number names bus 1.
  const Case kCases[] = {
      // Conflicts with the frame buffer, and no search step to move it.
      {"size not a power of two", {0, 0, 0xC0000000, 0x3000, 0x3000, GFX_AP_LINEAR, 0}, pci},
      {"size zero", {0, 0, 0xC0000000, 0, 0x1000, GFX_AP_LINEAR, 0}, pci},
      {"nothing to map", {0, 0, 0xD0000000, 0x100000, 0, GFX_AP_LINEAR, 0}, pci},
      {"device on another bus", {0, 0, 0xD0000000, 0x100000, 0x100000, GFX_AP_LINEAR, 0},
       {GFX_BUS_PCI, static_cast<u16>(1 << 8 | 5 << 3), 0x18, 0, 0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The table is const and bMapMemory takes pointers it may write through, so each call works on
    // copies, which also lets the mapped field be checked afterwards.
    MEMBASES_ENTRY e = c.entry;
    SAVED_BAR r = c.request;
    EXPECT_FALSE(bMapMemory(x, &e, &r));
    EXPECT_EQ(x->ulAccessRangeCount, count);
    EXPECT_EQ(e.mapped, 0u);
  }
  // A full table takes no more.
  x->ulAccessRangeCount = TAVO_MAX_ACCESS_RANGES;
  // Address, size and alignment are all acceptable here, so the refusal can only come from the
  // full table.
  MEMBASES_ENTRY e{0, 0, 0xD0000000, 0x100000, 0x100000, GFX_AP_LINEAR, 0};
  EXPECT_FALSE(bMapMemory(x, &e, &pci));
  // Only the count was raised, no rows were filled, so it has to return to the number of real
  // rows.
  x->ulAccessRangeCount = count;
}

// A local buffer aperture keeps its row after unmapping: the slot gets TAVO_RANGE_RELEASED instead
// of being emptied. The row therefore still conflicts with later requests, which is why the second
// mapping of 0xD0000000 has to move.
TEST_F(Ranges, ReleasedLocalBufferStaysClaimed) {
  Boot();
  PHW_DEVICE_EXTENSION x = Ext();
  SAVED_BAR pci{GFX_BUS_PCI, static_cast<u16>(5 << 3 | 1), 0x14, 0, 0, 0};
  MEMBASES_ENTRY lb{0, 0, 0xD0000000, 0x100000, 0x100000, GFX_AP_LOCAL_BUFFER, 0};
  ASSERT_TRUE(bMapMemory(x, &lb, &pci));
  EXPECT_EQ(lb.phys, 0xD0000000u);
  ASSERT_NE(lb.mapped, 0u);
  const LONG i = TableIndexOf(0xD0000000, 0x100000);
  ASSERT_GE(i, 0);
  ASSERT_TRUE(bUnmapMemory(x, &lb, &pci));
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(x->pAccessRangeMapped[i]), TAVO_RANGE_RELEASED);
  // Mapped again, it has to go elsewhere.
  MEMBASES_ENTRY again{0, 0, 0xD0000000, 0x100000, 0x100000, GFX_AP_LOCAL_BUFFER, 0};
  ASSERT_TRUE(bMapMemory(x, &again, &pci));
  EXPECT_NE(again.phys, 0xD0000000u);
  // The replacement address must be a multiple of the aperture size, here 1 MB.
  EXPECT_EQ(again.phys % 0x100000, 0u);
  // An entry already released is released again without a search of the table.
  lb.mapped = TAVO_RANGE_RELEASED;
  EXPECT_TRUE(bUnmapMemory(x, &lb, &pci));

  // Other kinds free their range, and the last range leaves the table.
  const ULONG count = x->ulAccessRangeCount;
  MEMBASES_ENTRY fb{0, 0, 0xD8000000, 0x100000, 0x100000, GFX_AP_LINEAR, 0};
  ASSERT_TRUE(bMapMemory(x, &fb, &pci));
  // The new range goes in as the last row, so unmapping it brings the count straight back.
  EXPECT_EQ(x->ulAccessRangeCount, count + 1);
  ASSERT_TRUE(bUnmapMemory(x, &fb, &pci));
  EXPECT_EQ(x->ulAccessRangeCount, count);
  EXPECT_FALSE(bUnmapMemory(x, &fb, &pci));  // not mapped any more
}

TEST_F(Ranges, ShrinkMovesTheLastRangeIntoEachGap) {
  Boot();
  PHW_DEVICE_EXTENSION x = Ext();
  x->ulAccessRangeCount = 4;
  // Distinct starts, 0x1000 to 0x4000, tell the rows apart after the move. A null mapping marks a
  // gap, so rows 1 and 3 are gaps: row 3 drops off the end and row 2 moves into slot 1, leaving
  // two rows. Its start 0x3000 shows that the range moved together with its mapping.
  for (ULONG i = 0; i < 4; ++i) x->AccessRanges[i].RangeStart.QuadPart = 0x1000 * (i + 1);
  // These pointers are markers that are only compared, not addresses to be read.
  PVOID a = reinterpret_cast<PVOID>(0x1111), b = reinterpret_cast<PVOID>(0x3333);
  x->pAccessRangeMapped[0] = a;
  x->pAccessRangeMapped[1] = nullptr;
  x->pAccessRangeMapped[2] = b;
  x->pAccessRangeMapped[3] = nullptr;
  ASSERT_TRUE(bAccessRangesShrink(x));
  ASSERT_EQ(x->ulAccessRangeCount, 2u);
  EXPECT_EQ(x->pAccessRangeMapped[0], a);
  EXPECT_EQ(x->pAccessRangeMapped[1], b);
  EXPECT_EQ(x->AccessRanges[1].RangeStart.QuadPart, 0x3000);
  x->ulAccessRangeCount = 0;  // nothing of this is really mapped
}

TEST_F(Ranges, SnapshotsCatchChangedConfiguration) {
  Boot();
  PHW_DEVICE_EXTENSION x = Ext();
  EXPECT_TRUE(bDeviceDataCheck(x));
  // Flip is XORed into the saved register value, so the same flip always gives a different value:
  // 0xC4000000 with 0x08000000 becomes 0xCC000000.
  struct Case {
    const char* what;
    u32 fn, offset, size, flip;
  };
  const Case kCases[] = {
      {"command word", 0, 4, 2, 0x0004},
      {"base address register", 0, 0x10, 4, 0x08000000},
      {"second function's frame buffer", 1, 0x18, 4, 0x10000000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    u32 saved = 0;
    HalGetBusDataByOffset(PCIConfiguration, 0, PCI_SLOT(5, c.fn), &saved, c.offset, c.size);
    u32 changed = saved ^ c.flip;
    HalSetBusDataByOffset(PCIConfiguration, 0, PCI_SLOT(5, c.fn), &changed, c.offset, c.size);
    EXPECT_FALSE(bDeviceDataCheck(x));
    // Putting the register back makes the snapshot match again, so the next case starts from a
    // passing check.
    HalSetBusDataByOffset(PCIConfiguration, 0, PCI_SLOT(5, c.fn), &saved, c.offset, c.size);
    EXPECT_TRUE(bDeviceDataCheck(x));
  }
  // Three records: a new slot takes the third, a fourth is refused, a known one is kept.
  EXPECT_TRUE(bDeviceDataRecordSlot(x, PCI_SLOT(9, 0)));
  EXPECT_FALSE(bDeviceDataRecordSlot(x, PCI_SLOT(10, 0)));
  EXPECT_TRUE(bDeviceDataRecordSlot(x, PCI_SLOT(5, 1)));
  // A record of a slot that has no device fails the check.
  EXPECT_FALSE(bDeviceDataRefresh(x));
  // A rejected candidate leaves nothing behind.
  vCandidateStateClear(x);
  EXPECT_EQ(x->ulAccessRangeCount, 0u);
  EXPECT_EQ(x->ulFirstRegisterAperture, 0u);
  for (const auto& s : x->PciSnapshot) EXPECT_FALSE(s.bValid);
}

TEST_F(Ranges, PortTranslation) {
  Boot();
  HDL* h = Handle();
  PHW_DEVICE_EXTENSION x = Ext();
  // Expected is the translated port; row_start and row_length name the table row that must exist
  // after the translation. For 0x3D5 that is the eight-port row at 0x3D4, not one at the port
  // itself.
  struct Case {
    ULONG port;
    ULONG expected;
    ULONG row_start, row_length;
  };
  const Case kCases[] = {{0x3C9, 0x3C9, 0x3C0, 16}, {0x3D5, 0x3D5, 0x3D4, 8}, {0x3C8, 0x3C8, 0x3C0, 16},
                         {0x42E9, 0x42E9, 0x42E8, 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(pvPortXlate(h, c.port)), c.expected);
    LONG i = TableIndexOf(c.row_start, c.row_length);
    ASSERT_GE(i, 0);
    EXPECT_TRUE(x->AccessRanges[i].RangeInIoSpace && x->AccessRanges[i].RangeVisible);
  }
  // One row per range, however often its ports are translated.
  ULONG rows = 0;
  // Each comparison adds 0 or 1. Ports 0x3C9 and 0x3C8 were both translated above and must share
  // the single row at 0x3C0.
  for (ULONG i = 0; i < x->ulAccessRangeCount; ++i) rows += x->AccessRanges[i].RangeStart.QuadPart == 0x3C0;
  EXPECT_EQ(rows, 1u);
  // The wake-up ports are used without a claim; other ports are refused.
  const ULONG count = x->ulAccessRangeCount;
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(pvPortXlate(h, 0x102)), 0x102u);
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(pvPortXlate(h, 0x46E9)), 0x46E9u);
  EXPECT_EQ(x->ulAccessRangeCount, count);
  // A port off the whitelist gives null, and so does a missing handle even for a permitted port.
  EXPECT_EQ(pvPortXlate(h, 0x1234), nullptr);
  EXPECT_EQ(pvPortXlate(nullptr, 0x3C9), nullptr);
}

}  // namespace
