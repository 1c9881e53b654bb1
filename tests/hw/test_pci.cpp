// PCI configuration space as the HAL's bus-data calls see it: identities,
// write masks, BAR sizing, empty slots and missing buses, multi-function
// headers, capability lists, bridges, and decode windows that follow BAR
// writes and the command word.
#include <gtest/gtest.h>

#include <vector>

#include "hal.h"
#include "hw/machine.h"

namespace {

using hw::u32;

u32 Cfg(ULONG bus, ULONG dev, ULONG fn, ULONG off, ULONG size = 4) {
  u32 v = 0;
  EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, bus, PCI_SLOT(dev, fn), &v, off, size), size);
  return v;
}

void SetCfg(ULONG bus, ULONG dev, ULONG fn, ULONG off, u32 v, ULONG size = 4) {
  EXPECT_EQ(HalSetBusDataByOffset(PCIConfiguration, bus, PCI_SLOT(dev, fn), &v, off, size), size);
}

constexpr u32 kCtrl0 = 0xC4000000, kCtrl1 = 0xC4020000, kLb = 0xC2000000, kFb = 0xC0000000;

// A two-function board at device 5 laid out like a GLINT Gamma + MX board
// (as a generic device, so that no chip model changes its registers), a
// bridge at device 8 with bus 1 behind it, and a device on bus 1.
hw::MachineDesc TestMachine() {
  hw::MachineDesc d;
  d.ram_bytes = 4u << 20;
  auto& g = d.AddDevice(hw::BoardKind::kGeneric, "board", 0, 5);
  g.framebuffer_bytes = 2u << 20;
  g.localbuffer_bytes = 1u << 20;
  auto& f0 = g.AddFunction(0, 0x3D3D, 0x0008, 0x038000, 1);
  f0.command = hw::pci::kCmdMemory;
  f0.interrupt_line = 11;
  f0.interrupt_pin = 1;
  f0.AddBar(0, 0x20000, kCtrl0, "control");
  f0.AddCap(0x40, 1);
  f0.AddCap(0x50, 2).data = {0x10, 0x00, 0x07, 0x02};
  auto& f1 = g.AddFunction(1, 0x3D3D, 0x0006, 0x038000, 1);
  f1.command = hw::pci::kCmdMemory | hw::pci::kCmdIo;
  f1.AddBar(0, 0x20000, kCtrl1, "control");
  f1.AddBar(1, 0x2000000, kLb, "localbuffer", true);
  f1.AddBar(2, 0x2000000, kFb, "framebuffer", true);
  f1.AddIoBar(3, 256, 0xD000);

  auto& br = d.AddDevice(hw::BoardKind::kGeneric, "bridge", 0, 8);
  auto& bf = br.AddFunction(0, 0x7E57, 0x0100, 0x060400);
  hw::BridgeDesc bd;
  bd.primary = 0;
  bd.secondary = 1;
  bd.subordinate = 1;
  bd.memory_window = hw::BridgeDesc::Window(0xD0000000, 0xD0FFFFFF);
  bf.bridge = bd;

  auto& other = d.AddDevice(hw::BoardKind::kGeneric, "behind", 1, 0);
  other.AddFunction(0, 0x7E57, 0x0200, 0x020000).AddBar(0, 0x1000, 0xD0000000, "registers");
  return d;
}

class PciTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(hw::BuildMachine(TestMachine(), &err)) << err;
  }
};

TEST_F(PciTest, IdentityAndClassCodes) {
  EXPECT_EQ(Cfg(0, 5, 0, 0), 0x00083D3Du);
  EXPECT_EQ(Cfg(0, 5, 1, 0), 0x00063D3Du);
  EXPECT_EQ(Cfg(0, 5, 0, 8), 0x03800001u);  // class 0x038000, revision 1
  EXPECT_EQ(Cfg(0, 5, 0, 0x3C, 2), 0x010Bu);  // pin 1, line 11
}

TEST_F(PciTest, ReadOnlyFieldsStayAndWritableOnesTake) {
  SetCfg(0, 5, 0, 0, 0x12345678);            // identity
  SetCfg(0, 5, 0, 8, 0xFFFFFFFF);            // revision and class
  SetCfg(0, 5, 0, 0x0E, 0x00, 1);            // header type
  SetCfg(0, 5, 0, 0x3C, 0xFFFF, 2);          // line writable, pin not
  SetCfg(0, 5, 0, 4, 0xFFFF, 2);             // command: only implemented bits
  EXPECT_EQ(Cfg(0, 5, 0, 0), 0x00083D3Du);
  EXPECT_EQ(Cfg(0, 5, 0, 8), 0x03800001u);
  EXPECT_EQ(Cfg(0, 5, 0, 0x0E, 1), 0x80u);
  EXPECT_EQ(Cfg(0, 5, 0, 0x3C, 2), 0x01FFu);
  EXPECT_EQ(Cfg(0, 5, 0, 4, 2), hw::pci::kCommandWriteMask);
}

struct BarCase {
  const char* what;
  ULONG fn, offset;
  u32 original, sized;
};

TEST_F(PciTest, BarSizingReadsMaskAndRestores) {
  const BarCase cases[] = {
      {"control 128 KB", 0, 0x10, kCtrl0, 0xFFFE0000},
      {"local buffer 32 MB prefetchable", 1, 0x14, kLb | 8, 0xFE000008},
      {"frame buffer 32 MB prefetchable", 1, 0x18, kFb | 8, 0xFE000008},
      {"I/O 256 ports", 1, 0x1C, 0xD001, 0xFFFFFF01},
      {"not implemented", 1, 0x20, 0, 0},
      {"not implemented on function 0", 0, 0x14, 0, 0},
  };
  for (const BarCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Cfg(0, 5, c.fn, c.offset), c.original);
    SetCfg(0, 5, c.fn, c.offset, 0xFFFFFFFF);
    EXPECT_EQ(Cfg(0, 5, c.fn, c.offset), c.sized);
    SetCfg(0, 5, c.fn, c.offset, c.original);
    EXPECT_EQ(Cfg(0, 5, c.fn, c.offset), c.original);
  }
  // Byte-wise writes size the same way (the mask is per byte).
  for (ULONG i = 0; i < 4; ++i) SetCfg(0, 5, 0, 0x10 + i, 0xFF, 1);
  EXPECT_EQ(Cfg(0, 5, 0, 0x10), 0xFFFE0000u);
}

TEST_F(PciTest, EmptySlotMissingBusAndClipping) {
  hw::u8 buf[256];
  // A bus that does not exist answers nothing.
  EXPECT_EQ(HalGetBusData(PCIConfiguration, 7, PCI_SLOT(0, 0), buf, 4), 0u);
  EXPECT_EQ(HalSetBusData(PCIConfiguration, 7, PCI_SLOT(0, 0), buf, 4), 0u);
  // An empty slot and an absent function answer 2 bytes of 0xFFFF, also
  // for a full 64-byte header and at an offset.
  struct {
    ULONG bus, slot, offset, length;
  } empties[] = {{0, PCI_SLOT(9, 0), 0, 4}, {0, PCI_SLOT(9, 0), 0, 64}, {0, PCI_SLOT(5, 2), 0, 64},
                 {1, PCI_SLOT(3, 0), 4, 2}, {0, PCI_SLOT(8, 1), 0, 4}};
  for (auto& e : empties) {
    std::fill(std::begin(buf), std::end(buf), 0x11);
    EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, e.bus, e.slot, buf, e.offset, e.length), 2u);
    EXPECT_EQ(buf[0], 0xFF);
    EXPECT_EQ(buf[1], 0xFF);
    EXPECT_EQ(buf[2], 0x11);
  }
  EXPECT_EQ(HalSetBusDataByOffset(PCIConfiguration, 0, PCI_SLOT(9, 0), buf, 4, 2), 0u);
  // A present function: 64 bytes, clipped at 256, nothing past it.
  EXPECT_EQ(HalGetBusData(PCIConfiguration, 0, PCI_SLOT(5, 0), buf, 64), 64u);
  EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 0, PCI_SLOT(5, 0), buf, 250, 16), 6u);
  EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 0, PCI_SLOT(5, 0), buf, 256, 4), 0u);
  EXPECT_EQ(HalGetBusData(PCIConfiguration, 0, PCI_SLOT(5, 0), buf, 1000), 256u);
  // Other bus-data types are not served.
  EXPECT_EQ(HalGetBusData(Cmos, 0, PCI_SLOT(5, 0), buf, 4), 0u);
}

TEST_F(PciTest, BusCountAsTheDriversScanIt) {
  // Slot 0 of every bus that exists answers (even empty), others nothing.
  int buses = 0;
  for (ULONG bus = 0; bus < 256; ++bus) {
    hw::u8 b[4];
    if (HalGetBusData(PCIConfiguration, bus, 0, b, 4) != 0) ++buses;
  }
  EXPECT_EQ(buses, 2);
}

TEST_F(PciTest, MultiFunctionHeaderBit) {
  EXPECT_EQ(Cfg(0, 5, 0, 0x0E, 1), 0x80u);
  EXPECT_EQ(Cfg(0, 5, 1, 0x0E, 1), 0x80u);
  EXPECT_EQ(Cfg(0, 8, 0, 0x0E, 1), 0x01u);   // single-function bridge
  EXPECT_EQ(Cfg(1, 0, 0, 0x0E, 1), 0x00u);
}

TEST_F(PciTest, CapabilityChain) {
  EXPECT_TRUE(Cfg(0, 5, 0, 6, 2) & 0x10);
  EXPECT_FALSE(Cfg(0, 5, 1, 6, 2) & 0x10);
  std::vector<u32> ids;
  for (u32 p = Cfg(0, 5, 0, 0x34, 1) & 0xFC; p && ids.size() < 48;) {
    u32 w = Cfg(0, 5, 0, p, 2);
    ids.push_back(w & 0xFF);
    p = (w >> 8) & 0xFC;
  }
  EXPECT_EQ(ids, (std::vector<u32>{1, 2}));
  EXPECT_EQ(Cfg(0, 5, 0, 0x52), 0x02070010u);  // AGP capability body
}

TEST(PciCapabilityLoop, LoopsAreRepresentable) {
  hw::MachineDesc d;
  auto& f = d.AddDevice(hw::BoardKind::kGeneric, "looping", 0, 3).AddFunction(0, 0x7E57, 1, 0x038000);
  f.AddCap(0x40, 1, 0x48);
  f.AddCap(0x48, 2, 0x40);
  ASSERT_TRUE(hw::BuildMachine(d));
  EXPECT_EQ(Cfg(0, 3, 0, 0x40, 2), 0x4801u);
  EXPECT_EQ(Cfg(0, 3, 0, 0x48, 2), 0x4002u);
}

TEST_F(PciTest, BridgeRegisters) {
  EXPECT_EQ(Cfg(0, 8, 0, 0x18) & 0xFFFFFF, 0x010100u);
  EXPECT_EQ(Cfg(0, 8, 0, 0x20), 0xD0F0D000u);
  EXPECT_EQ(Cfg(0, 8, 0, 0x24), 0x0000FFF0u);  // closed prefetchable window
  SetCfg(0, 8, 0, 0x20, 0xFFFFFFFF);
  EXPECT_EQ(Cfg(0, 8, 0, 0x20), 0xFFF0FFF0u);  // low nibbles hard-wired
  SetCfg(0, 8, 0, 0x18, 0x00030200);
  EXPECT_EQ(Cfg(0, 8, 0, 0x18) & 0xFFFFFF, 0x030200u);
  EXPECT_EQ(Cfg(1, 0, 0, 0), 0x02007E57u);
}

class DecodeTest : public PciTest {
 protected:
  hw::Board* board() { return hw::M().BoardAt(0, 5); }
  hw::Region* ctrl0() { return board()->FindRegion("control0"); }
};

TEST_F(DecodeTest, WindowsFollowBarWrites) {
  ctrl0()->Write(0x18, 4, 0xCAFE0018);
  EXPECT_EQ(hw::PhysRead(kCtrl0 + 0x18, 4), 0xCAFE0018u);
  // Move the control region; the old address answers nothing.
  SetCfg(0, 5, 0, 0x10, 0xC5000000);
  EXPECT_EQ(hw::PhysRead(kCtrl0 + 0x18, 4), 0xFFFFFFFFu);
  EXPECT_EQ(hw::PhysRead(0xC5000018, 4), 0xCAFE0018u);
  hw::PhysWrite(kCtrl0 + 0x18, 4, 1);  // dropped
  EXPECT_EQ(hw::PhysRead(0xC5000018, 4), 0xCAFE0018u);
  // While sized (all ones) the BAR decodes at the top of the space.
  SetCfg(0, 5, 0, 0x10, 0xFFFFFFFF);
  EXPECT_EQ(hw::PhysRead(0xFFFE0018, 4), 0xCAFE0018u);
  SetCfg(0, 5, 0, 0x10, kCtrl0);
  EXPECT_EQ(hw::PhysRead(kCtrl0 + 0x18, 4), 0xCAFE0018u);
}

// A miss is remembered for the stretch between two windows: the bytes on
// both sides of it still decode, a read that straddles its edge takes each
// byte from where it lies, and a window moved into it is found.
TEST_F(DecodeTest, MissesLeaveTheEdgesOfTheirStretch) {
  // RAM ends below a stretch that the frame buffer ends; frame buffer,
  // local buffer and both control regions lie end to end from kFb to
  // kCtrl1 + 128 KB, with nothing above.
  const u32 ram_end = hw::M().ram_base + hw::M().RamBytes(), kEnd = kCtrl1 + 0x20000;
  hw::M().ram->Write(hw::M().RamBytes() - 4, 4, 0x11223344);
  board()->frame_buffer->Write(0, 4, 0x5A5A5A5A);
  board()->FindRegion("control1")->Write(0x1FFFC, 4, 0x44332211);
  for (int round = 0; round < 2; ++round) {  // the second with the misses remembered
    EXPECT_EQ(hw::PhysRead(ram_end, 4), 0xFFFFFFFFu);
    EXPECT_EQ(hw::PhysRead(ram_end - 4, 4), 0x11223344u);
    EXPECT_EQ(hw::PhysRead(ram_end - 2, 4), 0xFFFF1122u);
    EXPECT_EQ(hw::PhysRead(kFb - 4, 4), 0xFFFFFFFFu);
    EXPECT_EQ(hw::PhysRead(kFb, 4), 0x5A5A5A5Au);
    EXPECT_EQ(hw::PhysRead(kFb - 2, 4), 0x5A5AFFFFu);
    EXPECT_EQ(hw::PhysRead(kEnd, 4), 0xFFFFFFFFu);
    EXPECT_EQ(hw::PhysRead(kEnd - 4, 4), 0x44332211u);
    EXPECT_EQ(hw::PhysRead(kEnd - 1, 1), 0x44u);
    EXPECT_EQ(hw::PhysRead(kEnd - 2, 4), 0xFFFF4433u);
    EXPECT_EQ(hw::PhysRead(0xFFFFFFFC, 4), 0xFFFFFFFFu);
    EXPECT_EQ(hw::PhysRead(0xFFFFFFFF, 1), 0xFFu);
  }
  ctrl0()->Write(0x18, 4, 0xCAFE0018);
  EXPECT_EQ(hw::PhysRead(0xC8000018, 4), 0xFFFFFFFFu);
  SetCfg(0, 5, 0, 0x10, 0xC8000000);
  EXPECT_EQ(hw::PhysRead(0xC8000018, 4), 0xCAFE0018u);
  EXPECT_EQ(hw::PhysRead(kCtrl0 + 0x18, 4), 0xFFFFFFFFu);
}

// A claim answers up to its last port and no further (here across 256-port
// boundaries), and a claim moved or switched off leaves nothing behind in
// the port table (which is cleared only where claims were).
TEST_F(DecodeTest, PortClaimsAtTheirEdges) {
  hw::MachineDesc d;
  auto& dev = d.AddDevice(hw::BoardKind::kGeneric, "ports", 0, 3);
  dev.AddFunction(0, 0x7E57, 0x12, 0x038000).command = hw::pci::kCmdIo;
  dev.ports = std::vector<std::pair<u32, u32>>{{0x1F0, 0x20}, {0x2FF, 1}};
  auto& io = d.AddDevice(hw::BoardKind::kGeneric, "io bar", 0, 4);
  auto& f = io.AddFunction(0, 0x7E57, 0x13, 0x038000);
  f.command = hw::pci::kCmdIo;
  f.AddIoBar(0, 256, 0xD000);
  ASSERT_TRUE(hw::BuildMachine(d));
  hw::PortWrite(0x1FF, 1, 0x11);
  hw::PortWrite(0x200, 1, 0x22);
  EXPECT_EQ(hw::PortRead(0x1FF, 2), 0x2211u);
  EXPECT_EQ(hw::PortRead(0x1EF, 1), 0xFFu);
  EXPECT_EQ(hw::PortRead(0x20F, 2), 0xFF00u) << "the byte past the claim answers nothing";
  EXPECT_EQ(hw::PortRead(0x2FE, 1), 0xFFu);
  hw::PortWrite(0x2FF, 1, 0x33);
  EXPECT_EQ(hw::PortRead(0x2FF, 1), 0x33u);
  EXPECT_EQ(hw::PortRead(0x300, 1), 0xFFu);

  hw::PortWrite(0xD010, 1, 0x42);
  SetCfg(0, 4, 0, 0x10, 0xD100);  // the I/O BAR one page up
  EXPECT_EQ(hw::PortRead(0xD110, 1), 0x42u);
  EXPECT_EQ(hw::PortRead(0xD0FF, 1), 0xFFu);
  EXPECT_EQ(hw::PortRead(0xD010, 1), 0xFFu);
  EXPECT_EQ(hw::PortRead(0xD200, 1), 0xFFu);
  SetCfg(0, 3, 0, 4, 0, 2);  // the claims' owner stops decoding I/O
  EXPECT_EQ(hw::PortRead(0x1FF, 2), 0xFFFFu);
  EXPECT_EQ(hw::PortRead(0x2FF, 1), 0xFFu);
  EXPECT_EQ(hw::PortRead(0xD110, 1), 0x42u);
  SetCfg(0, 3, 0, 4, hw::pci::kCmdIo, 2);
  EXPECT_EQ(hw::PortRead(0x1FF, 2), 0x2211u);
}

TEST_F(DecodeTest, CommandBitsSwitchWindows) {
  hw::Board* b = board();
  b->frame_buffer->Write(0, 4, 0x11223344);
  b->FindRegion("control1")->Write(0, 4, 0x55);
  hw::PortWrite(0xD010, 1, 0x42);
  EXPECT_EQ(hw::PhysRead(kFb, 4), 0x11223344u);
  EXPECT_EQ(hw::PortRead(0xD010, 1), 0x42u);

  SetCfg(0, 5, 1, 4, hw::pci::kCmdIo, 2);  // memory decode off
  EXPECT_EQ(hw::PhysRead(kFb, 4), 0xFFFFFFFFu);
  EXPECT_EQ(hw::PhysRead(kCtrl1, 4), 0xFFFFFFFFu);
  hw::PhysWrite(kFb, 4, 0);
  EXPECT_EQ(hw::PortRead(0xD010, 1), 0x42u);
  EXPECT_EQ(hw::PhysRead(kCtrl0, 4), 0u) << "function 0 keeps decoding";

  SetCfg(0, 5, 1, 4, hw::pci::kCmdMemory, 2);  // I/O off, memory on
  EXPECT_EQ(hw::PortRead(0xD010, 1), 0xFFu);
  EXPECT_EQ(hw::PhysRead(kFb, 4), 0x11223344u) << "the write with decode off was dropped";
}

TEST_F(DecodeTest, MemoryBeyondInstalledReadsAllOnes) {
  u32 installed = board()->frame_buffer->installed();
  ASSERT_EQ(installed, 2u << 20);
  hw::PhysWrite(kFb + installed - 4, 4, 0xA5A5A5A5);
  hw::PhysWrite(kFb + installed, 4, 0x12345678);
  EXPECT_EQ(hw::PhysRead(kFb + installed - 4, 4), 0xA5A5A5A5u);
  EXPECT_EQ(hw::PhysRead(kFb + installed, 4), 0xFFFFFFFFu);
  EXPECT_EQ(hw::PhysRead(kFb + installed - 2, 4), 0xFFFFA5A5u);  // straddles the end
  EXPECT_EQ(hw::PhysRead(kFb + 0x1FFFFFC, 4), 0xFFFFFFFFu);
}

TEST_F(DecodeTest, RomBarShowsBiosWhenEnabled) {
  hw::MachineDesc d;
  auto& s3 = d.AddDevice(hw::BoardKind::kS3, "s3", 0, 4);
  s3.bios = hw::MakeBiosImage(0x8000, {{0x40, {'B', 'I', 'O', 'S'}}});
  auto& f = s3.AddFunction(0, 0x5333, 0x8811, 0x030000);
  f.command = hw::pci::kCmdMemory | hw::pci::kCmdIo;
  f.rom_size = 0x10000;
  ASSERT_TRUE(hw::BuildMachine(d));
  EXPECT_EQ(Cfg(0, 4, 0, 0x30), 0u);
  SetCfg(0, 4, 0, 0x30, 0xFFFFFFFF);
  EXPECT_EQ(Cfg(0, 4, 0, 0x30), 0xFFFF0001u);
  // Moved into the VGA window it hides the legacy VGA memory.
  SetCfg(0, 4, 0, 0x30, 0xB0000);
  EXPECT_NE(hw::PhysRead(0xB0000, 2), 0xAA55u);
  SetCfg(0, 4, 0, 0x30, 0xB0001);
  EXPECT_EQ(hw::PhysRead(0xB0000, 2), 0xAA55u);
  EXPECT_EQ(hw::PhysRead(0xB0040, 4), 0x534F4942u);  // "BIOS"
  SetCfg(0, 4, 0, 0x30, 0xB0000);
  EXPECT_NE(hw::PhysRead(0xB0000, 2), 0xAA55u);
}

TEST_F(DecodeTest, LegacyVgaDecodeFollowsCommandBits) {
  hw::MachineDesc d;
  auto& v = d.AddDevice(hw::BoardKind::kVga, "vga", 0, 2);
  v.AddFunction(0, 0x7E57, 0x10, 0x030000).command = 3;
  auto& old = d.AddDevice(hw::BoardKind::kVga, "old-class vga", 0, 3);
  old.AddFunction(0, 0x7E57, 0x11, 0x000100).command = 0;
  ASSERT_TRUE(hw::BuildMachine(d));
  // Plain latches in place of any VGA core model: only decoding is tested.
  for (hw::u32 dev : {2u, 3u}) {
    hw::Board* b = hw::M().BoardAt(0, dev);
    b->vga_ports = b->AddRegion(std::make_unique<hw::RegisterFile>("test-vga-ports", 0x3E0));
    b->vga_memory = b->AddRegion(std::make_unique<hw::RegisterFile>("test-vga-memory", 0x20000));
  }
  hw::PortWrite(0x3C2, 1, 0x67);
  hw::PhysWrite(0xB8000, 2, 0x0741);
  EXPECT_EQ(hw::PortRead(0x3C2, 1), 0x67u);
  EXPECT_EQ(hw::PhysRead(0xB8000, 2), 0x0741u);
  EXPECT_EQ(hw::PortRead(0x3BC, 1), 0xFFu) << "outside the VGA ranges";

  // Hand the legacy ranges to the old-class device.
  SetCfg(0, 2, 0, 4, 0, 2);
  SetCfg(0, 3, 0, 4, 3, 2);
  EXPECT_EQ(hw::PortRead(0x3C2, 1), 0u);
  EXPECT_EQ(hw::PhysRead(0xB8000, 2), 0u);
  SetCfg(0, 3, 0, 4, 0, 2);
  EXPECT_EQ(hw::PortRead(0x3C2, 1), 0xFFu);
  EXPECT_EQ(hw::PhysRead(0xB8000, 2), 0xFFFFu);
}

}  // namespace
