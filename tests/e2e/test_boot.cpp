// Boot of the miniport through the video-port stand-in: discovery per PCI
// bus, the claimed resources, the capability word, the registry values the
// miniport publishes, the initialize and reset callbacks, and the failure
// paths of the driver entry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hw/machine.h"
#include "machines.h"
#include "ntsim.h"
#include "ntsimio.h"
#include "requests.h"
#include "tavoif.h"

namespace {

// Offsets of the device extension's fields that the tests look at.
constexpr size_t kExtBoardNumber = 8, kExtPciAddress = 12, kExtDeviceInfo = 56, kExtCaps = 112;
constexpr uint32_t kExtensionSize = 2824;

constexpr uint32_t kCapsGamma = GLINT_CAPS_GAMMA, kCapsInterrupts = GLINT_CAPS_INTERRUPTS, kCapsDma = GLINT_CAPS_DMA;

uint32_t ExtWord(const nt::VideoDeviceInfo& d, size_t offset) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(d.extension) + offset, 4);
  return v;
}

std::string ServiceKey() { return nt::ServiceKeyPath("trovam"); }
std::string DeviceKey(int n) { return ServiceKey() + "\\Device" + std::to_string(n); }
const std::string kVersionKey = "\\Registry\\Machine\\Software\\Tavo\\DisplayDriver";

// Binary values written through the video port hold UTF-16 text with its NUL.
std::string Text(const nt::RegValue& v) {
  std::string s;
  for (size_t i = 0; i + 1 < v.data.size(); i += 2) {
    if (!v.data[i] && !v.data[i + 1]) break;
    s.push_back(static_cast<char>(v.data[i]));
  }
  return s;
}

std::string ValueText(const std::string& path) {
  auto v = nt::RegistryGet(path);
  return v ? Text(*v) : "<missing>";
}

hw::MachineDesc DefaultDesc() { return support::MachineDesc("default.json"); }

using support::GlintBoard;

// A copy of the default board at another device number, its BARs moved by
// offset, with the given board code and interrupt line.
void AddBoardCopy(hw::MachineDesc& m, uint8_t device, uint32_t offset, uint16_t board_code, uint8_t irq) {
  hw::DeviceDesc copy = GlintBoard(m);
  copy.name = "GLINT board " + std::to_string(device);
  copy.device = device;
  copy.SetEeprom(2, board_code);
  for (hw::FunctionDesc& f : copy.functions) {
    f.interrupt_line = irq;
    for (hw::BarDesc& b : f.bars) b.value += offset;
    if (f.rom_size) f.rom_value += offset;
  }
  m.devices.push_back(copy);
}

class BootTest : public ::testing::Test {
 protected:
  void SetUp() override { hw::ResetMachine(); }
  void TearDown() override { hw::ResetMachine(); }

  void Build(const hw::MachineDesc& m) {
    std::string err;
    ASSERT_TRUE(hw::BuildMachine(m, &err)) << err;
  }
  NTSTATUS Load() { return nt::LoadMiniport(TROVAM_PATH); }

  // Loads the miniport, which must find at least one board.
  void LoadExpectingBoards() {
    NTSTATUS s = Load();
    ASSERT_TRUE(nt::LastLoadError().empty()) << nt::LastLoadError();
    ASSERT_EQ(s, STATUS_SUCCESS);
    ASSERT_FALSE(nt::VideoDevices().empty());
  }

  void OpenAll() {
    for (const nt::VideoDeviceInfo& d : nt::VideoDevices()) {
      HANDLE h = nullptr;
      ASSERT_EQ(nt::OpenVideoDevice(d.number, &h), STATUS_SUCCESS) << d.name;
      nt::CloseVideoDevice(h);
    }
  }

  static std::vector<nt::Claim> ClaimsOf(const std::string& owner) {
    std::vector<nt::Claim> out;
    for (const nt::Claim& c : nt::Claims())
      if (c.owner == owner) out.push_back(c);
    return out;
  }

  static bool Claimed(const std::string& owner, nt::ResourceSpace space, uint64_t start) {
    for (const nt::Claim& c : ClaimsOf(owner))
      if (c.space == space && c.start <= start && start < c.start + c.length) return true;
    return false;
  }

  static const nt::ResourceReport* LastReport(const std::string& owner) {
    const nt::ResourceReport* r = nullptr;
    for (const nt::ResourceReport& x : nt::ResourceReports())
      if (x.owner == owner) r = &x;
    return r;
  }
};

TEST_F(BootTest, DefaultMachineClaimsTheBoard) {
  ASSERT_TRUE(hw::LoadMachineFile(support::MachinePath("default.json")));
  ASSERT_NO_FATAL_FAILURE(LoadExpectingBoards());

  auto devices = nt::VideoDevices();
  ASSERT_EQ(devices.size(), 1u);
  const nt::VideoDeviceInfo& d = devices[0];
  EXPECT_EQ(d.extension_size, kExtensionSize);
  EXPECT_EQ(ExtWord(d, kExtBoardNumber), 0u);
  EXPECT_EQ(ExtWord(d, kExtPciAddress), 5u << 3);  // the Gamma at 00:05.0 stands for the board

  // Capabilities: a Gamma board with its DMA pool behind the Gamma table,
  // no interrupt without GLintIRQ.Enable.
  EXPECT_EQ(ExtWord(d, kExtCaps), kCapsGamma | GLINT_CAPS_GAMMA_TABLE | kCapsDma);

  // Device info: vendor, GLINT MX, its revision, the Delta option (a Gamma
  // counts as one), Gamma flag, 16 MB local buffer, 32 wide, RGB526DB.
  const uint32_t expect_info[11] = {0, 0, 0x3D3D, 6, 1, 1, 1, 11, 16u << 20, 32, 2};
  for (int i = 0; i < 11; i++) EXPECT_EQ(ExtWord(d, kExtDeviceInfo + 4 * i), expect_info[i]) << "word " << i;

  // The config info completed by the miniport.
  ASSERT_NE(d.config, nullptr);
  EXPECT_EQ(d.config->VdmPhysicalVideoMemoryAddress.QuadPart, 0xA0000);
  EXPECT_EQ(d.config->VdmPhysicalVideoMemoryLength, 0x20000u);
  EXPECT_EQ(d.config->HardwareStateSize, 0u);

  // Resources: the board's apertures and its interrupt, shared, level = vector.
  for (uint64_t a : {0xC4000000ull, 0xC4020000ull, 0xC0000000ull, 0xC2000000ull})
    EXPECT_TRUE(Claimed(d.name, nt::ResourceSpace::Memory, a)) << std::hex << a;
  const nt::ResourceReport* rep = LastReport(d.name);
  ASSERT_NE(rep, nullptr);
  EXPECT_EQ(rep->class_name, "VIDEO");
  EXPECT_FALSE(rep->conflict);
  bool irq = false;
  for (const nt::ReportedResource& r : rep->resources) {
    EXPECT_NE(r.type, CmResourceTypePort) << "ports are not reported";
    if (r.type == CmResourceTypeMemory) {
      EXPECT_NE(r.start, 0xC0000u) << "the BIOS range is not reported";
    }
    if (r.type == CmResourceTypeInterrupt) {
      irq = true;
      EXPECT_EQ(r.level, 11u);
      EXPECT_EQ(r.vector, 11u);
      EXPECT_EQ(r.share, CmResourceShareShared);
    }
  }
  EXPECT_TRUE(irq);

  // Values published at discovery.
  EXPECT_EQ(ValueText(DeviceKey(0) + "\\HardwareInformation.ChipType"), "GLINT Gamma R1 + GLINT MX R1");
  EXPECT_EQ(ValueText(DeviceKey(0) + "\\HardwareInformation.DacType"), "RGB526DB");
  EXPECT_EQ(ValueText(DeviceKey(0) + "\\Device Description"), "Velara Pro");
  EXPECT_EQ(ValueText(DeviceKey(0) + "\\HardwareInformation.AdapterString"), "Velara Pro 8 / 16");
  auto mem = nt::RegistryGet(DeviceKey(0) + "\\HardwareInformation.MemorySize");
  ASSERT_TRUE(mem);
  EXPECT_EQ(mem->Dword(), 8u << 20);
  auto board_name = nt::RegistryGet(DeviceKey(0) + "\\BoardName");
  ASSERT_TRUE(board_name);
  EXPECT_EQ(board_name->type, static_cast<uint32_t>(REG_SZ));
  EXPECT_EQ(board_name->String(), "Velara Pro");
  auto serial = nt::RegistryGet(DeviceKey(0) + "\\SerNum");
  ASSERT_TRUE(serial);
  EXPECT_EQ(serial->String(), "B-0000.001.234");

  // The version values appear when the device is opened.
  EXPECT_FALSE(nt::RegistryGet(kVersionKey + "\\Driver"));
  OpenAll();
  EXPECT_TRUE(nt::VideoDevices()[0].initialized);
  EXPECT_EQ(nt::RegistryGet(kVersionKey + "\\OS")->String(), "NT");
  EXPECT_EQ(nt::RegistryGet(kVersionKey + "\\Driver")->String(), "TROVAM");
  auto version = nt::RegistryGet(kVersionKey + "\\Version");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->data.size(), 22u);
  EXPECT_EQ(version->String(), "5.35.00.354");
  EXPECT_EQ(nt::RegistryGet(kVersionKey + "\\VersionGfxlib")->Dword(), 0x04002600u);
  EXPECT_TRUE(nt::DriverFaults().empty());
}

TEST_F(BootTest, InterruptEnableIsDroppedWithoutAWorkingInterrupt) {
  hw::MachineDesc m = DefaultDesc();
  m.registry.push_back(support::InterruptsOn());
  // The board's interrupts never arrive.
  GlintBoard(m).knobs.no_irq = true;
  Build(m);
  ASSERT_NO_FATAL_FAILURE(LoadExpectingBoards());
  ASSERT_EQ(nt::VideoDevices().size(), 1u);
  // Connected at discovery; the self-test at the first open drops it and
  // keeps DMA.
  EXPECT_EQ(ExtWord(nt::VideoDevices()[0], kExtCaps) & (kCapsInterrupts | kCapsDma), kCapsInterrupts | kCapsDma);
  OpenAll();
  EXPECT_EQ(ExtWord(nt::VideoDevices()[0], kExtCaps) & (kCapsInterrupts | kCapsDma), kCapsDma);
}

TEST_F(BootTest, TwoBoardsOnOneBusAreBothClaimed) {
  hw::MachineDesc m = DefaultDesc();
  AddBoardCopy(m, 9, 0x01000000, 0xA40, 10);  // BARs 0xC1000000.., 0xC5000000..
  // Keep the frame buffers apart: the copy's 0xC1000000 frame buffer would
  // overlap the first board's 0xC0000000 + 32 MB aperture.
  for (hw::FunctionDesc& f : m.devices.back().functions)
    for (hw::BarDesc& b : f.bars) b.value += 0x08000000 - 0x01000000;
  Build(m);
  ASSERT_NO_FATAL_FAILURE(LoadExpectingBoards());

  auto devices = nt::VideoDevices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(ExtWord(devices[0], kExtBoardNumber), 0u);
  EXPECT_EQ(ExtWord(devices[1], kExtBoardNumber), 1u);
  EXPECT_EQ(ExtWord(devices[0], kExtPciAddress), 5u << 3);
  EXPECT_EQ(ExtWord(devices[1], kExtPciAddress), 9u << 3);
  EXPECT_TRUE(Claimed(devices[0].name, nt::ResourceSpace::Memory, 0xC4000000));
  EXPECT_TRUE(Claimed(devices[1].name, nt::ResourceSpace::Memory, 0xCC000000));
  EXPECT_FALSE(Claimed(devices[1].name, nt::ResourceSpace::Memory, 0xC4000000));
  EXPECT_EQ(LastReport(devices[1].name)->resources.back().level, 10u);
  EXPECT_EQ(ValueText(DeviceKey(1) + "\\Device Description"), "Velara Pro");
  EXPECT_EQ(nt::RegistryGet(DeviceKey(1) + "\\BoardName")->String(), "Velara Pro");
  OpenAll();
  for (const nt::VideoDeviceInfo& d : nt::VideoDevices()) EXPECT_TRUE(d.initialized) << d.name;
  EXPECT_TRUE(nt::DriverFaults().empty());
}

// A VGA-class board found after the default board: switching the VGA over to
// it must not switch off the earlier board, whose selection never changes
// its decoding, so both boards stay reachable and match their snapshots.
TEST_F(BootTest, VgaClassBoardAfterTheDefaultBoardLeavesItDecoding) {
  hw::MachineDesc m = DefaultDesc();
  AddBoardCopy(m, 6, 0x08000000, 0xA40, 10);
  for (hw::FunctionDesc& f : m.devices.back().functions) f.class_code = 0x030000;
  Build(m);
  ASSERT_NO_FATAL_FAILURE(LoadExpectingBoards());
  auto devices = nt::VideoDevices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(ExtWord(devices[0], kExtPciAddress), 5u << 3);
  EXPECT_EQ(ExtWord(devices[1], kExtPciAddress), 6u << 3);
  for (uint32_t dev : {5u, 6u}) {
    uint16_t cmd = 0;
    HalGetBusDataByOffset(PCIConfiguration, 0, PCI_SLOT(dev, 0), &cmd, 4, 2);
    EXPECT_EQ(cmd & 2, 2) << "memory decoding of 00:0" << dev;
  }
  OpenAll();
  for (const nt::VideoDeviceInfo& d : nt::VideoDevices()) EXPECT_TRUE(d.initialized) << d.name;
  EXPECT_TRUE(nt::DriverFaults().empty());
}

TEST_F(BootTest, BoardsOnTwoBusesAreFoundPerBus) {
  hw::MachineDesc m = DefaultDesc();
  m.buses = {0, 1};
  AddBoardCopy(m, 2, 0x0C000000, 0xA40, 10);
  m.devices.back().bus = 1;
  Build(m);
  ASSERT_NO_FATAL_FAILURE(LoadExpectingBoards());
  auto devices = nt::VideoDevices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].bus, 0u);
  EXPECT_EQ(devices[1].bus, 1u);
  EXPECT_EQ(ExtWord(devices[1], kExtPciAddress), 0x100u | 2u << 3);
  EXPECT_EQ(ExtWord(devices[1], kExtBoardNumber), 1u);
  EXPECT_TRUE(nt::DriverFaults().empty());
}

TEST_F(BootTest, UnsupportedBoardBeforeASupportedOneIsSkipped) {
  hw::MachineDesc m = DefaultDesc();
  AddBoardCopy(m, 3, 0x08000000, 0xA41, 10);  // an 0xA41 board at 00:03, before the 0xA40
  Build(m);
  ASSERT_NO_FATAL_FAILURE(LoadExpectingBoards());

  auto devices = nt::VideoDevices();
  ASSERT_EQ(devices.size(), 1u);
  const nt::VideoDeviceInfo& d = devices[0];
  EXPECT_EQ(ExtWord(d, kExtPciAddress), 5u << 3);
  EXPECT_EQ(ExtWord(d, kExtBoardNumber), 0u);
  // Nothing of the rejected board stays claimed, in the snapshots or mapped.
  for (const nt::Claim& c : ClaimsOf(d.name))
    EXPECT_FALSE(c.space == nt::ResourceSpace::Memory && c.start >= 0xC8000000 && c.start < 0xCD000000)
        << std::hex << c.start;
  EXPECT_TRUE(nt::DriverFaults().empty());
  OpenAll();
  EXPECT_TRUE(nt::VideoDevices()[0].initialized);  // the PCI snapshots are the claimed board's
}

// An unsupported two-device board on bus 0, then the default board on bus 1:
// the claimed board's name is its own, every device's description shares
// device 0's copy, and the reset frees that copy once, with the rejected
// candidate's handle, leaving what a machine without that board leaves.
TEST_F(BootTest, RejectedBoardLeavesTheClaimedBoardItsName) {
  constexpr size_t kHdwBoardName = 20;  // HDW: board-name pointer
  struct Left {
    uint32_t pool_blocks, contiguous_bytes;
  };
  auto boot = [&](bool with_rejected, Left* left) {
    hw::MachineDesc m = DefaultDesc();
    m.buses = {0, 1};
    AddBoardCopy(m, 2, 0x0C000000, 0xA40, 10);
    m.devices.back().bus = 1;
    if (with_rejected) {
      GlintBoard(m).SetEeprom(2, 0xA41);
    } else {
      m.devices.erase(m.devices.begin() + 2);  // the board at 00:05
    }
    Build(m);
    const nt::PoolStats pool_before = nt::PoolStatistics();
    const uint32_t contiguous_before = hw::M().mem.ContiguousBytesInUse();
    const uint32_t bad_frees_before = hw::M().mem.bad_frees;
    ASSERT_NO_FATAL_FAILURE(LoadExpectingBoards());
    auto devices = nt::VideoDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].bus, 1u);
    auto board_name = nt::RegistryGet(DeviceKey(0) + "\\BoardName");
    ASSERT_TRUE(board_name);
    EXPECT_EQ(board_name->String(), "Velara Pro");
    EXPECT_EQ(ValueText(DeviceKey(0) + "\\Device Description"), "Velara Pro");

    HANDLE h = nullptr;
    ASSERT_EQ(nt::OpenVideoDevice(devices[0].number, &h), STATUS_SUCCESS);
    std::vector<uint32_t> names;
    for (ULONG dev = 0; dev < 2; dev++) {
      SCOPED_TRACE(dev);
      std::vector<uint8_t> hdw(512);
      ULONG info = 0;
      ASSERT_EQ(support::Io(h, IOCTL_VIDEO_TAVO_QUERY_CURRENT_HDW, &dev, 4, hdw.data(),
                            static_cast<ULONG>(hdw.size()), &info),
                NO_ERROR);
      ASSERT_GE(info, kHdwBoardName + 4);
      uint32_t p = 0;
      std::memcpy(&p, hdw.data() + kHdwBoardName, 4);
      ASSERT_NE(p, 0u);
      EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<uintptr_t>(p)), "Velara Pro");
      names.push_back(p);
    }
    nt::CloseVideoDevice(h);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], names[1]) << "device 1 shares device 0's copy";

    EXPECT_FALSE(nt::ResetDisplay());
    EXPECT_EQ(hw::M().mem.bad_frees, bad_frees_before);
    EXPECT_EQ(nt::PoolStatistics().bad_frees, pool_before.bad_frees);
    EXPECT_TRUE(nt::DriverFaults().empty());
    left->pool_blocks = nt::PoolStatistics().live_blocks - pool_before.live_blocks;
    left->contiguous_bytes = hw::M().mem.ContiguousBytesInUse() - contiguous_before;
  };
  Left alone{}, with_rejected{};
  ASSERT_NO_FATAL_FAILURE(boot(false, &alone));
  hw::ResetMachine();
  ASSERT_NO_FATAL_FAILURE(boot(true, &with_rejected));
  // Beyond that, the library context keeps the probed board's device records
  // (a record and a description per device, a page each) until it is
  // destroyed; the rejected board's name and handle are gone. A block freed
  // twice shows here as a page too few: the allocator hands a freed page to
  // the next record, which the second free then releases.
  constexpr uint32_t kPage = 4096, kProbedBoardRecords = 2 * 2 * kPage;
  EXPECT_EQ(with_rejected.pool_blocks, alone.pool_blocks);
  EXPECT_EQ(with_rejected.contiguous_bytes, alone.contiguous_bytes + kProbedBoardRecords);
}

struct EmptyCase {
  const char* name;
  int devices_kept;  // of the default description: 0 none, 1 host bridge, 2 and the VGA
  bool pci;
};

void PrintTo(const EmptyCase& c, std::ostream* os) { *os << c.name; }

class EmptyMachineTest : public BootTest, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(EmptyMachineTest, DriverEntryFailsAndLeavesNothing) {
  const EmptyCase& c = GetParam();
  if (c.pci) {
    hw::MachineDesc m = DefaultDesc();
    m.devices.resize(c.devices_kept);
    Build(m);
  }
  const nt::PoolStats before = nt::PoolStatistics();
  NTSTATUS s = Load();
  EXPECT_TRUE(nt::LastLoadError().empty()) << nt::LastLoadError();
  EXPECT_FALSE(NT_SUCCESS(s));
  EXPECT_TRUE(nt::VideoDevices().empty());
  EXPECT_TRUE(nt::Claims().empty() || ClaimsOf("\\Device\\Video0").empty());
  EXPECT_TRUE(nt::DriverFaults().empty());
  EXPECT_EQ(nt::PoolStatistics().live_blocks, before.live_blocks);
}

INSTANTIATE_TEST_SUITE_P(Machines, EmptyMachineTest,
                         ::testing::Values(EmptyCase{"NoPci", 0, false}, EmptyCase{"HostBridgeOnly", 1, true},
                                           EmptyCase{"VgaOnly", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BootTest, BoardWhoseInterruptAnotherDriverHoldsIsNotClaimed) {
  ASSERT_TRUE(hw::LoadMachineFile(support::MachinePath("default.json")));
  nt::ClaimForOtherDriver("other", nt::ResourceSpace::Interrupt, 11, 1, false);
  const uint32_t pool_before = nt::PoolStatistics().live_blocks;
  NTSTATUS s = Load();
  EXPECT_EQ(s, STATUS_DEVICE_DOES_NOT_EXIST);
  EXPECT_TRUE(nt::VideoDevices().empty());
  // The board's DMA set-up went with it: pool, line buffer, Gamma table,
  // their memory, MDLs, common buffers and map registers.
  EXPECT_EQ(nt::PoolStatistics().live_blocks, pool_before);
  EXPECT_EQ(hw::M().mem.ContiguousBytesInUse(), 0u);
  EXPECT_EQ(nt::MdlsAllocated(), 0u);
  EXPECT_EQ(nt::CommonBuffersInUse(), 0u);
  for (const nt::AdapterInfo& a : nt::Adapters()) EXPECT_EQ(a.in_use, 0u);
  EXPECT_TRUE(nt::InterruptConnections().empty());
  // The report was made and refused; the device's claims went with it.
  bool refused = false;
  for (const nt::ResourceReport& r : nt::ResourceReports()) refused |= r.conflict;
  EXPECT_TRUE(refused);
  for (const nt::Claim& c : nt::Claims()) EXPECT_EQ(c.owner.rfind("\\Device\\Video", 0), std::string::npos);
  EXPECT_TRUE(nt::DriverFaults().empty());
}

TEST_F(BootTest, AperturesHeldByAnotherDriverAreMovedAway) {
  hw::MachineDesc m = DefaultDesc();
  Build(m);
  nt::ClaimDeviceForOtherDriver("other", 0, 5);
  ASSERT_NO_FATAL_FAILURE(LoadExpectingBoards());
  // The range search places the board's apertures in free space; the
  // miniport claims nothing another driver holds.
  ASSERT_EQ(nt::VideoDevices().size(), 1u);
  EXPECT_FALSE(Claimed(nt::VideoDevices()[0].name, nt::ResourceSpace::Memory, 0xC4000000));
  for (const nt::Claim& mine : nt::Claims()) {
    if (mine.owner.rfind("\\Device\\Video", 0) != 0) continue;
    for (const nt::Claim& other : nt::Claims()) {
      if (other.owner != "driver other" && other.owner != "\\Driver\\other" && other.owner != "other") continue;
      if (other.space != mine.space || (other.shared && mine.shared)) continue;
      EXPECT_FALSE(mine.start < other.start + other.length && other.start < mine.start + mine.length)
          << mine.owner << " " << std::hex << mine.start << " overlaps " << other.owner << " " << other.start;
    }
  }
  EXPECT_TRUE(nt::DriverFaults().empty());
}

struct AllocFaultCase {
  const char* name;
  uint32_t contiguous_call;  // the failing MmAllocateContiguousMemory call
  NTSTATUS expect;
};

void PrintTo(const AllocFaultCase& c, std::ostream* os) { *os << c.name; }

class DriverEntryFaultTest : public BootTest, public ::testing::WithParamInterface<AllocFaultCase> {};

TEST_P(DriverEntryFaultTest, AllocationFaultFailsTheLoad) {
  ASSERT_TRUE(hw::LoadMachineFile(support::MachinePath("default.json")));
  hw::M().faults.FailContiguousAt(GetParam().contiguous_call);
  NTSTATUS s = Load();
  EXPECT_EQ(s, GetParam().expect);
  EXPECT_TRUE(nt::VideoDevices().empty());
  EXPECT_TRUE(nt::Claims().empty() || ClaimsOf("\\Device\\Video0").empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, DriverEntryFaultTest,
                         ::testing::Values(AllocFaultCase{"DriverContext", 1, STATUS_NO_MEMORY},
                                           AllocFaultCase{"LibraryCallbackTable", 2, STATUS_UNSUCCESSFUL},
                                           AllocFaultCase{"LibraryContext", 3, STATUS_UNSUCCESSFUL}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BootTest, ResetReturnsToVgaAndRemovesTheVersionValues) {
  ASSERT_TRUE(hw::LoadMachineFile(support::MachinePath("default.json")));
  uint16_t vga_cmd = 0;
  HalGetBusDataByOffset(PCIConfiguration, 0, PCI_SLOT(2, 0), &vga_cmd, 4, 2);
  ASSERT_NO_FATAL_FAILURE(LoadExpectingBoards());
  OpenAll();
  ASSERT_TRUE(nt::RegistryGet(kVersionKey + "\\Driver"));
  const size_t int10_before = nt::Int10Log().size();

  EXPECT_FALSE(nt::ResetDisplay());
  for (const char* v : {"OS", "Driver", "Version", "VersionGfxlib"})
    EXPECT_FALSE(nt::RegistryGet(kVersionKey + "\\" + v)) << v;
  ASSERT_GT(nt::Int10Log().size(), int10_before);
  EXPECT_EQ(nt::Int10Log().back().regs.Eax & 0xFFFF, 3u);
  // The VGA that decoded at load decodes again.
  uint16_t cmd = 0;
  HalGetBusDataByOffset(PCIConfiguration, 0, PCI_SLOT(2, 0), &cmd, 4, 2);
  EXPECT_EQ(cmd, vga_cmd);
  EXPECT_TRUE(nt::DriverFaults().empty());
  // A second reset finds no handles and changes nothing.
  EXPECT_FALSE(nt::ResetDisplay());
  EXPECT_TRUE(nt::DriverFaults().empty());
}

}  // namespace
