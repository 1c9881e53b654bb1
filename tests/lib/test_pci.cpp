// PCI scan and address resources: scan order and primary device, display
// enumeration, BAR probe, the sorted resource list with its bridge windows,
// the free-range search and the capability probe. Machines are built in code
// and reached through the library-level OS layer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_family.h"
#include "gfxlib.h"
#include "gfxos.h"
#include "hw/machine.h"
#include "libos.h"

namespace {

constexpr u16 kVendor = 0x1D0A;  // vendor id of the plain devices below

// Packs a PCI address as bus in bits 15-8, device in bits 7-3 and function in bits 2-0: A(0, 3, 0)
// is 0x18 and A(1, 4, 0) is 0x120. Nothing is masked, so dev must stay below 32 and fn below 8, or
// they spill into the neighbouring field.
u16 A(u32 bus, u32 dev, u32 fn) { return (u16)(bus << 8 | dev << 3 | fn); }

class PciScan : public fake::LibTest {
 protected:
  void SetUp() override {
    fake::LibTest::SetUp();
    hw::ResetMachine();
    libos::Reset();
    // The empty-slot map is a global that outlives a context. Bits left from an earlier machine
    // would make the scan skip slots that are occupied in the next one, so it is cleared on both
    // sides of a test.
    std::memset(_i_pci_slot_void, 0, sizeof(_i_pci_slot_void));
    Create();
    h = Bare();
  }
  void TearDown() override {
    fake::LibTest::TearDown();
    std::memset(_i_pci_slot_void, 0, sizeof(_i_pci_slot_void));
    hw::ResetMachine();
  }

  // Builds the machine from desc, so the devices have to be described first. The ASSERT leaves
  // only this helper: after a failed build the calling test goes on running.
  void Boot() {
    std::string err;
    ASSERT_TRUE(hw::BuildMachine(desc, &err)) << err;
  }
  // Adds a device with a single function 0 and returns that function, so that a test can add BARs,
  // a bridge or capabilities before Boot(). In command, bit 0 is I/O decoding and bit 1 memory
  // decoding; 3 means both.
  hw::FunctionDesc& Device(u8 dev, u16 vendor, u16 id, u32 class_code, u16 command = 0, u8 bus = 0) {
    hw::DeviceDesc& d = desc.AddDevice(hw::BoardKind::kGeneric, "dev" + std::to_string(bus) + "." + std::to_string(dev),
                                       bus, dev);
    hw::FunctionDesc& f = d.AddFunction(0, vendor, id, class_code);
    f.command = command;
    return f;
  }
  hw::FunctionDesc& Display(u8 dev, u16 command) { return Device(dev, kVendor, (u16)(0x100 + dev), 0x030000, command); }

  // Asks for the display at index 0, 1, 2 and so on until 0xFFFF reports that there are no more.
  // The limit of 64 keeps the loop finite should the end marker not come.
  std::vector<u16> Enumerate() {
    std::vector<u16> found;
    for (u32 i = 0; i < 64; i++) {
      u16 a = _i_pci_find_class_display(h, i);
      if (a == 0xFFFF) break;
      found.push_back(a);
    }
    return found;
  }

  // The resource list hangs off master_handle, not off h. The pointers refer to the list's own
  // nodes and are good only until the list is freed.
  std::vector<const bar_entry*> Nodes() const {
    std::vector<const bar_entry*> v;
    for (const bar_entry* n = master_handle->resources; n; n = n->next) v.push_back(n);
    return v;
  }
  // The kind is part of the key because a bridge can own both a BAR 0 (kind 0) and a memory window
  // (kind 1, also with bar 0). The first match in list order is returned.
  const bar_entry* NodeOf(u16 owner, u16 bar, u16 kind = 0) const {
    for (const bar_entry* n : Nodes())
      if (n->owner == owner && n->bar == bar && n->kind == kind) return n;
    return nullptr;
  }

  // A node added by hand, allocated as the library allocates its nodes.
  bar_entry* Node(u32 tag, u16 kind, u32 base, u32 size, u16 owner = 0, u16 bridge_bus = 0, u16 bar = 0) {
    bar_entry* n = static_cast<bar_entry*>(master_cbft->alloc_list(sizeof(bar_entry)));
    *n = {};
    n->id = tag;
    n->kind = kind;
    n->base = base;
    n->size = size;
    n->owner = owner;
    n->bridge_bus = bridge_bus;
    n->bar = bar;
    // Insertion comes last because the place in the list depends on the kind, base and owner
    // filled in above.
    _i_pci_rc_add_BAR(h, n);
    return n;
  }
  std::vector<u32> Tags() const {
    std::vector<u32> v;
    for (const bar_entry* n : Nodes()) v.push_back(n->id);
    return v;
  }

  hw::MachineDesc desc;
  HDL* h = nullptr;
};

// ---- Scan order and primary position -------------------------------------------

TEST_F(PciScan, ScanOrderAndPrimaryPosition) {
  // An order of 1 scans upwards and 2 downwards; primary is the zero-based position of the display
  // that decodes memory. If the last display is the one decoding, the scan is reversed and the
  // position becomes 0: with {0, 0, 3} device 5 comes first. In {2, 1, 0} device 4 decodes only
  // I/O; if that counted, the position would be 1, as the later of two decoding displays wins.
  struct Case {
    const char* name;
    std::vector<u16> commands;  // of display devices at devices 3, 4, 5, ...
    u32 order, primary;
    u16 first;                   // device enumerated first afterwards
  } cases[] = {
      {"first decodes", {3, 0, 0}, 1, 0, 3},
      {"last decodes", {0, 0, 3}, 2, 0, 5},
      {"middle decodes", {0, 3, 0}, 1, 1, 3},
      {"memory decoding only", {2, 1, 0}, 1, 0, 3},
      {"none decodes", {0, 0, 0}, 1, 0, 3},
      {"two decode, the later counts", {0, 3, 3, 0}, 1, 2, 3},
      {"position above 6 counts as 0", {0, 0, 0, 0, 0, 0, 0, 3, 0}, 1, 0, 3},
      {"position 6 is kept", {0, 0, 0, 0, 0, 0, 3, 0}, 1, 6, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new context, since the set-up runs once per context and the empty-slot map
    // would carry over. The fixture is therefore torn down and set up by hand; the framework's own
    // TearDown then closes the last case. desc is a member that SetUp does not touch, so it is
    // emptied separately.
    TearDown();
    SetUp();
    desc = {};
    for (size_t i = 0; i < c.commands.size(); i++) Display((u8)(3 + i), c.commands[i]);
    Boot();
    _i_pci_init(h);
    EXPECT_EQ(h->mbs->scan_order, c.order);
    EXPECT_EQ(h->mbs->primary_pos, c.primary);
    EXPECT_EQ(_i_pci_find_class_display(h, 0), A(0, c.first, 0));
  }
}

TEST_F(PciScan, DescendingOrderVisitsDevicesFromTheTop) {
  Display(3, 0);
  Display(9, 0);
  hw::FunctionDesc& bridge = Device(1, kVendor, 0x7000, 0x060400);
  // Primary bus 0, secondary and subordinate bus 1. In both window values the base half, 0xFFF0,
  // lies above the limit half, 0, which closes the windows; the bridge only serves to make bus 1
  // reachable.
  bridge.bridge = hw::BridgeDesc{0, 1, 1, 0x0000FFF0, 0x0000FFF0};
  Device(4, kVendor, 0x104, 0x030000, 3, 1);  // behind the bridge, decoding
  Boot();
  _i_pci_init(h);
  // Going upwards, the display on bus 1 is found last, and it decodes, so the order turns to
  // descending. That reverses the buses as well as the devices: bus 1 comes before device 9 of bus
  // 0.
  EXPECT_EQ(h->mbs->scan_order, 2u);
  EXPECT_EQ(Enumerate(), (std::vector<u16>{A(1, 4, 0), A(0, 9, 0), A(0, 3, 0)}));
}

TEST_F(PciScan, SetUpRunsOncePerContextAndNeedsPci) {
  // Without PCI the order stays 0, which leaves the set-up still to be done, so the call after
  // Boot() does the full work in the same context.
  _i_pci_init(h);  // empty machine: no PCI
  EXPECT_EQ(h->mbs->scan_order, 0u);

  Display(3, 0);
  Display(5, 3);
  Boot();
  _i_pci_init(h);
  EXPECT_EQ(h->mbs->scan_order, 2u);
  size_t nodes = Nodes().size();
  // The count of configuration reads shows whether the second call touched the hardware again; an
  // unchanged node list alone would not show a repeated scan.
  u32 reads = libos::ConfigReads(A(0, 3, 0));
  _i_pci_init(h);
  EXPECT_EQ(Nodes().size(), nodes);
  EXPECT_EQ(libos::ConfigReads(A(0, 3, 0)), reads);
}

// ---- Display enumeration ----------------------------------------------------------

TEST_F(PciScan, DisplayDevicesInTwoPasses) {
  // The first display decodes and the last does not, which keeps the scan ascending. The expected
  // list below relies on that order.
  Display(2, 3);
  Device(4, kVendor, 0x104, 0x000100);  // VGA device of the old class scheme
  // The two functions of this device appear in different passes: function 1 stands for the device
  // in pass 0, and function 0 follows in pass 1.
  hw::DeviceDesc& gamma = desc.AddDevice(hw::BoardKind::kGeneric, "gamma", 0, 6);
  gamma.AddFunction(0, 0x3D3D, 0x0008, 0x038000);
  gamma.AddFunction(1, 0x3D3D, 0x0006, 0x038000);
  hw::DeviceDesc& sx = desc.AddDevice(hw::BoardKind::kGeneric, "sx+delta", 0, 7);
  sx.AddFunction(0, 0x3D3D, 0x0001, 0x038000);
  sx.AddFunction(1, 0x3D3D, 0x0003, 0x0B4000);
  // Differs from device 7 only in the id of function 0, 0x0004 instead of 0x0001. With it the
  // Delta at function 1 is listed in neither pass, whereas that of device 7 appears in pass 1.
  hw::DeviceDesc& pm = desc.AddDevice(hw::BoardKind::kGeneric, "permedia+delta", 0, 8);
  pm.AddFunction(0, 0x3D3D, 0x0004, 0x038000);
  pm.AddFunction(1, 0x3D3D, 0x0003, 0x0B4000);
  Device(9, 0x104C, 0x3D07, 0x000000);          // PERMEDIA 2 reporting no class
  Device(10, kVendor, 0x200, 0x020000);         // not a display device
  Device(11, 0x3D3D, 0x0003, 0x0B4000);         // a Delta alone
  Device(12, kVendor, 0x201, 0x000000);         // no class, not a PERMEDIA 2
  Boot();
  _i_pci_init(h);
  ASSERT_EQ(h->mbs->scan_order, 1u);
  EXPECT_EQ(Enumerate(), (std::vector<u16>{
                             // pass 0: display classes; the Gamma as its function 1
                             A(0, 2, 0), A(0, 4, 0), A(0, 6, 1), A(0, 7, 0), A(0, 8, 0), A(0, 9, 0),
                             // pass 1: Delta and Gamma, and a device with a Delta at function 1
                             A(0, 6, 0), A(0, 7, 1), A(0, 11, 0)}));
}

TEST_F(PciScan, EmptySlotsAreMarkedAndNotReadAgain) {
  Display(2, 3);
  Boot();
  EXPECT_EQ(_i_pci_find_class_display(h, 0), A(0, 2, 0));
  // One bit per device of bus 0, set when the slot is empty: with only device 2 present the word
  // is 0xFFFFFFFB. The bits above 2 are set too, so the slots behind the match have been probed as
  // well.
  EXPECT_EQ(_i_pci_slot_void[0], ~(1u << 2));
  // Slot 20 is empty. It must have been read at least once to be marked, and the second search
  // must not add to the count.
  u32 reads = libos::ConfigReads(A(0, 20, 0));
  EXPECT_GT(reads, 0u);
  EXPECT_EQ(_i_pci_find_class_display(h, 0), A(0, 2, 0));
  EXPECT_EQ(libos::ConfigReads(A(0, 20, 0)), reads);
}

// ---- BAR probe ------------------------------------------------------------------------

TEST_F(PciScan, BarProbeSizesMemoryBarsAndRestoresTheValue) {
  hw::FunctionDesc& f = Device(3, kVendor, 0x300, 0x038000);
  f.AddBar(0, 0x1000000, 0xE0000000);
  f.AddIoBar(1, 256, 0xD000);
  f.AddBar(3, 0x1000, 0xE1000000, "", true);
  Boot();
  const hw::PciFunction* pf = hw::M().pci.Find(0, 3, 0);
  // value_after is the raw register, with its flag bits: bit 0 marks an I/O BAR, hence 0xD001, and
  // bit 3 a prefetchable one, hence 0xE1000008. The reported base has these bits removed. base and
  // size are compared only for usable BARs.
  struct Case {
    u16 bar;
    u32 usable, base, size, value_after;
  } cases[] = {
      {0, 1, 0xE0000000, 0x1000000, 0xE0000000},
      {1, 0, 0, 0, 0xD001},  // I/O BAR
      {2, 0, 0, 0, 0},       // not implemented
      {3, 1, 0xE1000000, 0x1000, 0xE1000008},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bar);
    u32 base = 0, size = 0;
    EXPECT_EQ(_i_pci_rc_get_BAR(h, A(0, 3, 0), c.bar, &base, &size), c.usable);
    if (c.usable) {
      EXPECT_EQ(base, c.base);
      EXPECT_EQ(size, c.size);
    }
    // Sizing a BAR means overwriting it and reading back which bits stick, so the old value has to
    // be put back, for the BARs reported as unusable too.
    EXPECT_EQ(pf->Peek(0x10 + 4 * c.bar, 4), c.value_after);
  }

  _i_pci_rc_collect(h);
  const bar_entry* n = NodeOf(A(0, 3, 0), 0);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->base, 0xE0000000u);
  EXPECT_EQ(n->size, 0x1000000u);
  // The id is the first configuration dword, with the device id 0x0300 in the upper half and the
  // vendor id 0x1D0A in the lower.
  EXPECT_EQ(n->id, 0x03001D0Au);
  EXPECT_EQ(NodeOf(A(0, 3, 0), 1), nullptr);  // the I/O BAR gives no node
  EXPECT_NE(NodeOf(A(0, 3, 0), 3), nullptr);
  EXPECT_EQ(Nodes().size(), 2u);
}

TEST_F(PciScan, UpperHalfOfA64BitBarIsNotAListedRange) {
  hw::FunctionDesc& f = Device(3, kVendor, 0x300, 0x038000);
  // BAR 0: 16 MB, 64-bit memory type at 0xD0000000; BAR 1 its upper half.
  f.config.push_back({0x10, {0x04, 0x00, 0x00, 0xD0}, {0x00, 0x00, 0x00, 0xFF}});
  // All 32 bits are writable here, as in the upper half of a real 64-bit address. Taken as a BAR
  // of its own it would look like a tiny range at address 0, so the collector has to recognise the
  // 64-bit type in BAR 0 and step over this register.
  f.config.push_back({0x14, {0x00, 0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF}});
  Boot();
  _i_pci_rc_collect(h);
  const bar_entry* n = NodeOf(A(0, 3, 0), 0);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->base, 0xD0000000u);
  EXPECT_EQ(n->size, 0x1000000u);
  EXPECT_EQ(Nodes().size(), 1u);
}

// ---- Resource collection --------------------------------------------------------------

TEST_F(PciScan, Function3OfTheFirstFourDevicesOnBus0IsNeverRead) {
  hw::DeviceDesc& host = desc.AddDevice(hw::BoardKind::kGeneric, "host", 0, 0);
  for (u8 fn = 0; fn < 8; fn++) host.AddFunction(fn, kVendor, (u16)(0x10 + fn), 0x060000).AddBar(0, 0x1000, 0xE0000000 + fn * 0x1000);
  // The same layout on both sides of the limit: function 3 of device 2 is skipped, that of device
  // 4 is read and gives a node.
  for (u8 dev : {2, 4}) {
    hw::DeviceDesc& d = desc.AddDevice(hw::BoardKind::kGeneric, "multi" + std::to_string(dev), 0, dev);
    d.AddFunction(0, kVendor, 0x20, 0x078000).AddBar(0, 0x1000, 0xE1000000 + dev * 0x10000);
    d.AddFunction(3, kVendor, 0x23, 0x078000).AddBar(0, 0x1000, 0xE1008000 + dev * 0x10000);
  }
  hw::DeviceDesc& single = desc.AddDevice(hw::BoardKind::kGeneric, "single", 0, 6);
  single.AddFunction(0, kVendor, 0x30, 0x078000).header_type = 0;  // says single-function
  single.AddFunction(1, kVendor, 0x31, 0x078000).AddBar(0, 0x1000, 0xE2000000);
  Boot();
  _i_pci_rc_collect(h);
  // Read counts are checked as well as nodes, because a missing node would not prove that the
  // function was left untouched. Device 6 is skipped beyond function 0 for another reason: its
  // header type has the multi-function bit clear.
  EXPECT_EQ(libos::ConfigReads(A(0, 0, 3)), 0u);
  EXPECT_EQ(libos::ConfigReads(A(0, 2, 3)), 0u);
  EXPECT_GT(libos::ConfigReads(A(0, 4, 3)), 0u);
  EXPECT_EQ(libos::ConfigReads(A(0, 6, 1)), 0u);
  EXPECT_EQ(NodeOf(A(0, 0, 3), 0), nullptr);
  EXPECT_NE(NodeOf(A(0, 0, 7), 0), nullptr);
  EXPECT_NE(NodeOf(A(0, 4, 3), 0), nullptr);
  EXPECT_EQ(NodeOf(A(0, 6, 1), 0), nullptr);
  // The list is sorted by base.
  std::vector<const bar_entry*> nodes = Nodes();
  for (size_t i = 1; i < nodes.size(); i++) EXPECT_LE(nodes[i - 1]->base, nodes[i]->base);
}

TEST_F(PciScan, BridgeWindows) {
  hw::FunctionDesc& open = Device(1, kVendor, 0x7000, 0x060400);
  // The window limits are inclusive, so the first window is 0xA3FFFFFF - 0xA0000000 + 1 =
  // 0x4000000 bytes long, and the second 0x800000.
  open.bridge = hw::BridgeDesc{0, 1, 1, hw::BridgeDesc::Window(0xA0000000, 0xA3FFFFFF),
                               hw::BridgeDesc::Window(0xC0000000, 0xC07FFFFF)};
  open.AddBar(0, 0x1000, 0xE0000000);
  hw::FunctionDesc& closed = Device(2, kVendor, 0x7000, 0x060400);
  closed.bridge = hw::BridgeDesc{0, 2, 2, 0x0000FFF0, 0x0000FFF0};  // base above limit: both off
  Boot();
  _i_pci_rc_collect(h);

  const bar_entry* w = NodeOf(A(0, 1, 0), 0, 1);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->base, 0xA0000000u);
  EXPECT_EQ(w->size, 0x4000000u);
  EXPECT_EQ(w->bridge_bus, 1);  // the secondary bus: where the devices behind it sit
  // The second window is listed with kind 0 and the bridge as owner, just like the bridge's own
  // BAR at 0xE0000000. The base tells the two apart.
  const bar_entry* pf = nullptr;
  for (const bar_entry* n : Nodes())
    if (n->owner == A(0, 1, 0) && n->kind == 0 && n->base == 0xC0000000) pf = n;
  ASSERT_NE(pf, nullptr);
  EXPECT_EQ(pf->size, 0x800000u);
  for (const bar_entry* n : Nodes()) EXPECT_NE(n->owner, A(0, 2, 0));
  EXPECT_EQ(Nodes().size(), 3u);

  // The values 1 and 2 are markers that show whether a call writes its outputs. For bus 1 high is
  // the first address past the window, 0xA0000000 + 0x4000000. For bus 0 the call succeeds without
  // writing, so a caller has to supply its own default bounds. The markers are not set again after
  // the failing call for bus 2, so that call must leave them alone too.
  u32 low = 1, high = 2;
  EXPECT_EQ(_i_pci_rc_get_bus_range(h, 1, &low, &high), GFX_OK);
  EXPECT_EQ(low, 0xA0000000u);
  EXPECT_EQ(high, 0xA4000000u);
  low = 1, high = 2;
  EXPECT_EQ(_i_pci_rc_get_bus_range(h, 2, &low, &high), GFX_ERR_BAD_MEMADDR);
  EXPECT_EQ(_i_pci_rc_get_bus_range(h, 0, &low, &high), GFX_OK);
  EXPECT_EQ(low, 1u);
  EXPECT_EQ(high, 2u);
}

// ---- Sorted insertion, moves and exclusions ------------------------------------------------

TEST_F(PciScan, InsertionOrderForEqualBases) {
  Node('A', 0, 0x1000, 0x10, A(0, 1, 0));
  Node('B', 0, 0x1000, 0x10, A(0, 2, 0));
  Node('C', 0, 0x1000, 0x10, A(0, 3, 0));  // a BAR goes behind all of equal base
  EXPECT_EQ(Tags(), (std::vector<u32>{'A', 'B', 'C'}));
  // Windows with an equal base are ordered by the bus of their owner, whatever the order of
  // insertion: W (bus 2) is added first, V (bus 1) goes in front of it and U (bus 3) behind it,
  // all three before the BARs.
  Node('W', 1, 0x1000, 0x100, A(2, 0, 0));  // a window in front of BARs of equal base
  Node('V', 1, 0x1000, 0x100, A(1, 0, 0));  // windows by the owner's bus
  Node('U', 1, 0x1000, 0x100, A(3, 0, 0));
  EXPECT_EQ(Tags(), (std::vector<u32>{'V', 'W', 'U', 'A', 'B', 'C'}));
  // The base is the first sort key, ahead of the kind: the window F at 0x1800 stands behind the
  // BARs at 0x1000 and before E at 0x2000.
  Node('D', 0, 0x800, 0x10);
  Node('E', 0, 0x2000, 0x10);
  Node('F', 1, 0x1800, 0x10);
  EXPECT_EQ(Tags(), (std::vector<u32>{'D', 'V', 'W', 'U', 'A', 'B', 'C', 'F', 'E'}));
}

TEST_F(PciScan, MoveKeepsTheNodeAndResorts) {
  bar_entry* a = Node('A', 0, 0x1000, 0x10, A(0, 1, 0), 0, 2);
  Node('B', 0, 0x2000, 0x10, A(0, 2, 0));
  // phys is the new base and length the new size; both replace what the node held. The node is
  // looked up by owner and BAR number together, so a wrong BAR or an unknown owner gives an error.
  MEMBASES_ENTRY req{};
  req.phys = 0x3000;
  req.length = 0x400;
  EXPECT_EQ(_i_pci_rc_move_address_range(h, A(0, 1, 0), 2, &req), GFX_OK);
  EXPECT_EQ(Tags(), (std::vector<u32>{'B', 'A'}));
  // Same pointer as before the move: the node is relinked at its new place, not replaced by a new
  // one, so pointers to it stay usable.
  EXPECT_EQ(Nodes().back(), a);
  EXPECT_EQ(a->base, 0x3000u);
  EXPECT_EQ(a->size, 0x400u);
  EXPECT_EQ(_i_pci_rc_move_address_range(h, A(0, 1, 0), 3, &req), GFX_ERR_BAD_MEMADDR);
  EXPECT_EQ(_i_pci_rc_move_address_range(h, A(0, 5, 0), 2, &req), GFX_ERR_BAD_MEMADDR);
}

TEST_F(PciScan, ExcludedRangesAndFreeingTheList) {
  MEMBASES_ENTRY req{};
  req.phys = 0x90000000;
  req.length = 0x100000;
  EXPECT_EQ(GfxExcludeAddressRange(nullptr, &req), GFX_ERR_NULL_HANDLE);
  EXPECT_EQ(GfxExcludeAddressRange(h, nullptr), GFX_ERR_NULL);
  EXPECT_EQ(GfxExcludeAddressRange(h, &req), GFX_OK);
  ASSERT_EQ(Nodes().size(), 1u);
  const bar_entry* n = Nodes().front();
  // An excluded range is stored as an ordinary kind 0 node with owner 0, so the range search steps
  // over it as it does over a BAR.
  EXPECT_EQ(n->owner, 0);
  EXPECT_EQ(n->kind, 0);
  EXPECT_EQ(n->base, 0x90000000u);
  EXPECT_EQ(n->size, 0x100000u);

  // Makes the very next allocation fail. The call has to report it and leave the list as it was,
  // with the one node.
  alloc.FailAt(alloc.Calls() + 1);
  EXPECT_EQ(GfxExcludeAddressRange(h, &req), GFX_ERR_ALLOC);
  EXPECT_EQ(Nodes().size(), 1u);

  // The count is taken with one node in the list. Node() adds a second and freeing removes both,
  // which leaves live + 1 - 2 = live - 1.
  size_t live = alloc.Live();
  Node('X', 0, 0x1000, 0x10);
  _i_pci_rc_free_BAR_list(master_handle, master_cbft);
  EXPECT_EQ(master_handle->resources, nullptr);
  EXPECT_EQ(alloc.Live(), live - 1);
}

TEST_F(PciScan, NodesThatCannotBeAllocatedAreLeftOut) {
  for (u8 dev : {3, 4, 5}) Device(dev, kVendor, 0x300, 0x038000).AddBar(0, 0x1000, 0xE0000000 + dev * 0x1000);
  Boot();
  // The collector allocates once per node, so the second allocation from here belongs to device 4.
  // Its range is dropped, and the scan still goes on to device 5.
  alloc.FailAt(alloc.Calls() + 2);
  _i_pci_rc_collect(h);
  EXPECT_NE(NodeOf(A(0, 3, 0), 0), nullptr);
  EXPECT_EQ(NodeOf(A(0, 4, 0), 0), nullptr);
  EXPECT_NE(NodeOf(A(0, 5, 0), 0), nullptr);
}

// ---- Free-range search -------------------------------------------------------------------

class PciRange : public PciScan {
 protected:
  void SetUp() override {
    PciScan::SetUp();
    ASSERT_EQ(_i_init_hdw(h, 0, GFX_FAMILY_S3, 0), GFX_OK);
    // The search asks for the bus information of board 0 first; with a bus_type of 0 it fails with
    // GFX_ERR_BAD_HANDLE. _i_init_hdw has to come before, as it provides rec[0].
    h->rec[0]->bus_type = 4;
    h->rec[0]->pci_address = A(0, 3, 0);
  }
  // Searches for size bytes aligned to align for a device on bus; the
  // proposed base, or the error.
  GFX_ERR Find(u32 size, u32 align, u32* base, u8 bus = 0) {
    MEMBASES_ENTRY req{};
    // In this request size carries the alignment, and length the number of bytes wanted. Swapping
    // them would still compile and search for the wrong thing.
    req.size = align;
    req.length = size;
    GFX_ERR e = _i_pci_rc_find_address_range(h, A(bus, 3, 0), &req);
    *base = req.phys;
    return e;
  }
};

TEST_F(PciRange, Proposals) {
  constexpr u32 MB = 0x100000;
  struct NodeDesc {
    u16 kind;
    u32 base, size;
    u16 owner;
  };
  // The candidate starts at 0x80000000, and each node it overlaps moves it to that node's end,
  // rounded up. In "several nodes" the ends 0x80100000, 0x81400000 and 0x82900000 give 0x81000000,
  // 0x82000000 and finally 0x83000000. Owner 0x18 is the searching device itself, so its own BARs
  // block a range as well. A window counts only if its bridge sits on the device's bus.
  struct Case {
    const char* name;
    std::vector<NodeDesc> nodes;
    u32 size, align, expected;
  } cases[] = {
      {"empty list: the lower bound", {}, 16 * MB, 16 * MB, 0x80000000},
      {"below a 1 MB BAR at the bound", {{0, 0x80000000, MB, 0x18}}, 16 * MB, 16 * MB, 0x81000000},
      {"overlap moves to the aligned end", {{0, 0x80800000, MB, 0x18}}, 16 * MB, 16 * MB, 0x81000000},
      {"node wholly above", {{0, 0x90000000, MB, 0x18}}, 16 * MB, 16 * MB, 0x80000000},
      {"node below the bound", {{0, 0x7FF00000, MB, 0x18}}, 16 * MB, 16 * MB, 0x80000000},
      {"several nodes", {{0, 0x80000000, MB, 0x18}, {0, 0x81000000, 4 * MB, 0x20}, {0, 0x82800000, MB, 0x28}},
       16 * MB, 16 * MB, 0x83000000},
      {"a node just above the range ends the walk", {{0, 0x80000000, MB, 0x18}, {0, 0x82000000, MB, 0x20}},
       16 * MB, 16 * MB, 0x81000000},
      {"window of a bridge on another bus", {{1, 0x80000000, 256 * MB, A(1, 0, 0)}}, 16 * MB, 16 * MB, 0x80000000},
      {"window of a bridge on the same bus", {{1, 0x80000000, 256 * MB, A(0, 1, 0)}}, 16 * MB, 16 * MB, 0x90000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the list has to be emptied between cases; the board record and handle stay in use.
    _i_pci_rc_free_BAR_list(master_handle, master_cbft);
    for (const NodeDesc& n : c.nodes) Node(0, n.kind, n.base, n.size, n.owner);
    u32 base = 0;
    EXPECT_EQ(Find(c.size, c.align, &base), GFX_OK);
    EXPECT_EQ(base, c.expected);
  }
}

TEST_F(PciRange, RefusedProposalsAdvanceByTheAlignment) {
  Node(0, 0, 0x81000000, 0x100000);
  // The next two candidates are turned down by the OS layer. After the first refusal the candidate
  // becomes 0x81000000, which overlaps the node ending at 0x81100000 and so moves to 0x82000000.
  // That is refused too, and one more step gives 0x83000000: the list is consulted again after a
  // refusal.
  libos::RefuseFreeRanges(2);
  u32 base = 0;
  // 0x80000000 and, past the node, 0x82000000 are refused.
  EXPECT_EQ(Find(0x1000000, 0x1000000, &base), GFX_OK);
  EXPECT_EQ(base, 0x83000000u);
}

TEST_F(PciRange, NoRoom) {
  u32 base = 0;
  // 0x80000000 + 0x70000000 is 0xF0000000. A range has to end below that bound, so one that just
  // reaches it is refused.
  EXPECT_EQ(Find(0x70000000, 0x1000000, &base), GFX_ERR_BAD_MEMADDR);  // ends at the upper bound
  EXPECT_EQ(Find(0x1000000, 0, &base), GFX_ERR_BAD_MEMADDR);           // zero alignment
  // The node ends at 0xEF000000. The 16 MB left above it would again end exactly at 0xF0000000, so
  // they cannot be used.
  Node(0, 0, 0x80000000, 0x6F000000);
  EXPECT_EQ(Find(0x1000000, 0x1000000, &base), GFX_ERR_BAD_MEMADDR);
  _i_pci_rc_free_BAR_list(master_handle, master_cbft);
  // More refusals than there are candidates: 16 MB steps from 0x80000000 to 0xF0000000 make only
  // 0x70 of them. The search must stop at the bound, not keep asking.
  libos::RefuseFreeRanges(0x1000);
  EXPECT_EQ(Find(0x1000000, 0x1000000, &base), GFX_ERR_BAD_MEMADDR);
}

TEST_F(PciRange, DeviceBehindABridgeSearchesItsWindow) {
  // bridge_bus 1 is what links the window to a device on bus 1. The window's own node does not
  // block the search, because its bridge sits on bus 0.
  Node(0, 1, 0xA0100000, 0x4000000, A(0, 1, 0), 1);
  u32 base = 0;
  // The first candidate is the window's base itself, not rounded up.
  EXPECT_EQ(Find(0x100000, 0x1000000, &base, 1), GFX_OK);
  EXPECT_EQ(base, 0xA0100000u);
  // Occupies the start of the window. The next candidate is the node's end, 0xA0101000, rounded up
  // to 16 MB: 0xA1000000. Alignment takes effect only once the search moves on.
  Node(0, 0, 0xA0100000, 0x1000, A(1, 0, 0));
  EXPECT_EQ(Find(0x100000, 0x1000000, &base, 1), GFX_OK);
  EXPECT_EQ(base, 0xA1000000u);
  EXPECT_EQ(Find(0x100000, 0x100000, &base, 2), GFX_ERR_BAD_MEMADDR);  // no window for bus 2
}

TEST_F(PciRange, WindowEndingAt4GBDoesNotWrap) {
  // Base plus size is 0x100000000, which would become 0 in 32 bits and make the window look empty.
  // The upper end is held at 0xFFFFFFFF instead.
  Node(0, 1, 0xFFE00000, 0x200000, A(0, 1, 0), 1);
  u32 low = 0, high = 0;
  EXPECT_EQ(_i_pci_rc_get_bus_range(h, 1, &low, &high), GFX_OK);
  EXPECT_EQ(low, 0xFFE00000u);
  EXPECT_EQ(high, 0xFFFFFFFFu);
  u32 base = 0;
  EXPECT_EQ(Find(0x100000, 0x100000, &base, 1), GFX_OK);
  EXPECT_EQ(base, 0xFFE00000u);
  // With the first megabyte taken, the candidate is 0xFFF00000. Its end would be 4 GB, past the
  // upper end of 0xFFFFFFFF, so the last megabyte of such a window is not handed out.
  Node(0, 0, 0xFFE00000, 0x100000, A(1, 0, 0));
  EXPECT_EQ(Find(0x100000, 0x100000, &base, 1), GFX_ERR_BAD_MEMADDR);
}

TEST_F(PciRange, BusInformationFailureIsPassedOn) {
  h->rec[0]->bus_type = 0;
  u32 base = 0;
  EXPECT_EQ(Find(0x100000, 0x100000, &base), GFX_ERR_BAD_HANDLE);
}

// ---- Capabilities and small helpers -----------------------------------------------------------

class PciCaps : public PciScan {
 protected:
  void Open() {
    Boot();
    // The tests pass board 0 to the detection and read the outcome through h, so h->opt is tied to
    // the options of board 0. The board entry is filled in by hand and tells the detection which
    // function to read, without a scan.
    _i_ref_struct(&h->opt, &master_handle->opt[0]);
    board_entry& e = h->mbs->entry[0];
    e.bus_kind = GFX_BUS_PCI;
    e.address = A(0, 3, 0);
  }
};

TEST_F(PciCaps, CapabilityListSetsPowerManagementAndAgp) {
  hw::FunctionDesc& f = Device(3, 0x3D3D, 0x0009, 0x030000);
  f.AddCap(0x40, 1);
  // An element that sets neither option, placed between the two that do. The walk has to pass over
  // it to reach the AGP capability at 0x60.
  f.AddCap(0x4C, 0x10);
  f.AddCap(0x60, 2);
  Open();
  _i_pci_detect_new_capabilities(h, 0);
  EXPECT_EQ(GfxOptionQuery(h, GFX_OPT_PCI_PM), 1);
  EXPECT_EQ(GfxOptionQuery(h, GFX_OPT_AGP), 1);
}

TEST_F(PciCaps, OnlyTheListedCapabilitiesCount) {
  hw::FunctionDesc& f = Device(3, 0x3D3D, 0x0009, 0x030000);
  f.AddCap(0x40, 1);
  Open();
  _i_pci_detect_new_capabilities(h, 0);
  EXPECT_EQ(GfxOptionQuery(h, GFX_OPT_PCI_PM), 1);
  EXPECT_EQ(GfxOptionQuery(h, GFX_OPT_AGP), 0);
}

TEST_F(PciCaps, NoListWithoutTheStatusBitOrOnANonPciEntry) {
  hw::FunctionDesc& f = Device(3, 0x3D3D, 0x0009, 0x030000);
  f.AddCap(0x40, 2);
  // Cleared after AddCap, so the capability is present in configuration space but not announced.
  // One read is then enough to stop.
  f.status = 0;
  Open();
  _i_pci_detect_new_capabilities(h, 0);
  EXPECT_EQ(GfxOptionQuery(h, GFX_OPT_AGP), 0);
  EXPECT_EQ(libos::ConfigReads(A(0, 3, 0)), 1u);  // the status word only

  // Sets the capability-list bit in the status word at offset 6, so that from here on only the bus
  // kind of the entry can hold the detection back.
  hw::M().pci.Find(0, 3, 0)->Poke(6, 2, 0x10);
  h->mbs->entry[0].bus_kind = GFX_BUS_NONE;
  _i_pci_detect_new_capabilities(h, 0);
  EXPECT_EQ(GfxOptionQuery(h, GFX_OPT_AGP), 0);
  _i_pci_detect_new_capabilities(h, GFX_MAX_BOARDS);  // no such board
}

TEST_F(PciCaps, LoopingChainEnds) {
  hw::FunctionDesc& f = Device(3, 0x3D3D, 0x0009, 0x030000);
  // The third argument is the next pointer: 0x40 leads to 0x50 and that back to 0x40.
  f.AddCap(0x40, 1, 0x50);
  f.AddCap(0x50, 2, 0x40);
  Open();
  _i_pci_detect_new_capabilities(h, 0);
  EXPECT_EQ(GfxOptionQuery(h, GFX_OPT_PCI_PM), 1);
  EXPECT_EQ(GfxOptionQuery(h, GFX_OPT_AGP), 1);
  // Status, pointer and at most 48 elements.
  EXPECT_LE(libos::ConfigReads(A(0, 3, 0)), 2u + 48u);
}

TEST_F(PciScan, ChipCodeAndRevisionOfADevice) {
  Device(3, 0x3D3D, 0x4D07, 0x030000).revision = 0x11;
  Boot();
  ASSERT_EQ(_i_init_hdw(h, 0, GFX_FAMILY_3D, 0), GFX_OK);
  h->rec[0]->pci_address = A(0, 3, 0);
  u16 chip = 0, rev = 0;
  _i_pci_get_chipcode(h, 0, &chip, &rev);
  EXPECT_EQ(chip, 0x4D07);
  EXPECT_EQ(rev, 0x11);
}

TEST_F(PciScan, RestoreWritesTheSavedBarBack) {
  Device(3, kVendor, 0x300, 0x038000).AddBar(0, 0x1000000, 0xE0000000);
  Boot();
  hw::PciFunction* pf = hw::M().pci.Find(0, 3, 0);
  _i_pci_write_long(h, A(0, 3, 0), 0x10, 0xE2000000);
  // Confirms that the BAR really moved; otherwise the check after the restore would pass even if
  // nothing had been written.
  ASSERT_EQ(pf->Peek(0x10, 4), 0xE2000000u);
  SAVED_BAR saved{};
  saved.kind = 4;
  saved.pci_address = A(0, 3, 0);
  saved.offset = 0x10;
  saved.value = 0xE0000000;
  _i_pci_restore_BAR(h, nullptr, &saved);
  EXPECT_EQ(pf->Peek(0x10, 4), 0xE0000000u);
  // A null record must be accepted and do nothing.
  _i_pci_restore_BAR(h, nullptr, nullptr);
}

TEST(Pci, ConfigWordAndDwordFromAnImageAreLittleEndian) {
  u8 image[256] = {};
  image[0] = 0x3D;
  image[1] = 0x3D;
  image[2] = 0x07;
  image[3] = 0x4D;
  image[254] = 0x34;
  image[255] = 0x12;
  EXPECT_EQ(_i_extract_pci_config_word(image, 0), 0x3D3D);
  // Offset 0 holds two equal bytes and cannot reveal the byte order; here 0x07 followed by 0x4D
  // must give 0x4D07.
  EXPECT_EQ(_i_extract_pci_config_word(image, 2), 0x4D07);
  EXPECT_EQ(_i_extract_pci_config_word(image, 254), 0x1234);
  // A word at 255 would need byte 256, outside the image. The answer is all ones, which is also
  // what a read from an absent PCI device returns.
  EXPECT_EQ(_i_extract_pci_config_word(image, 255), 0xFFFF);
  EXPECT_EQ(_i_extract_pci_config_word(nullptr, 0), 0xFFFF);
  // Dwords: little-endian, the last whole dword at 252, none past it.
  EXPECT_EQ(_i_extract_pci_config_dword(image, 0), 0x4D073D3Du);
  image[252] = 0x78;
  image[253] = 0x56;
  EXPECT_EQ(_i_extract_pci_config_dword(image, 252), 0x12345678u);
  EXPECT_EQ(_i_extract_pci_config_dword(image, 253), 0xFFFFFFFFu);
  EXPECT_EQ(_i_extract_pci_config_dword(nullptr, 0), 0xFFFFFFFFu);
}

}  // namespace
