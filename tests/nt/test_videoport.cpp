// The video port: discovery, access ranges, bases and mappings, registry
// parameters and the request path, with a miniport made of test callbacks.
#include <cstring>
#include <functional>

#include "nt_fixture.h"

namespace {

// Plays the part of a miniport driver to test the video port around it. A test puts lambdas into a
// Script and registers plain callback functions, which pass each call on to the script of the
// running test. Registration runs the find callback for the buses of the machine, and the devices
// it claims are then used through their extensions, as a real miniport would use them. Opening a
// device runs the init callback, and requests sent to the handle reach the start-I/O callback. The
// machine has to be built before registration, because discovery looks at its buses.
const std::string kService = nt::ServiceKeyPath("trovam");

// What the callbacks of the current test do.
struct Script {
  std::function<VP_STATUS(void*, PVIDEO_PORT_CONFIG_INFO, PUCHAR)> find;
  std::function<BOOLEAN(void*)> init = [](void*) -> BOOLEAN { return TRUE; };
  // Has no default, and calling an empty std::function throws, so a test that sends requests has
  // to set it first.
  std::function<BOOLEAN(void*, PVIDEO_REQUEST_PACKET)> start_io;
  // Left empty unless a test needs it; Register then passes no reset routine at all.
  std::function<BOOLEAN(void*, ULONG, ULONG)> reset;
};
// The port calls plain function pointers that know nothing of the test object, so the callbacks
// find their lambdas through this pointer. SetUp points it at the script of the current fixture.
Script* g_script = nullptr;
// Only its address matters: it is handed over at registration and has to come back in FindCb.
int g_context;

// Checks the arguments that are the same for each test here and leaves the rest to the script.
VP_STATUS FindCb(PVOID ext, PVOID ctx, PWSTR args, PVIDEO_PORT_CONFIG_INFO ci, PUCHAR again) {
  EXPECT_EQ(ctx, &g_context);
  EXPECT_EQ(args, nullptr);
  return g_script->find(ext, ci, again);
}
BOOLEAN InitCb(PVOID ext) { return g_script->init(ext); }
BOOLEAN StartIoCb(PVOID ext, PVIDEO_REQUEST_PACKET rp) { return g_script->start_io(ext, rp); }
BOOLEAN ResetCb(PVOID ext, ULONG c, ULONG r) { return g_script->reset(ext, c, r); }

class VideoPortTest : public NtTest {
 protected:
  // A plain machine (bus 0, RAM) unless a test builds its own.
  void SetUp() override {
    NtTest::SetUp();
    Build(hw::MachineDesc{});
    g_script = &script_;
  }
  void TearDown() override {
    NtTest::TearDown();
    // Cleared after the base tear-down, so that a callback made while that runs still finds its
    // script.
    g_script = nullptr;
  }
  // Registers the test callbacks under the service "trovam".
  ULONG Register(ULONG ext_size = 64, INTERFACE_TYPE type = PCIBus, ULONG init_size = 40) {
    // Kept even when the registration below fails, so that a test can look at the driver object
    // afterwards.
    drv_ = nt::CreateDriverObject("trovam");
    VIDEO_HW_INITIALIZATION_DATA init{};
    init.HwInitDataSize = init_size;
    init.AdapterInterfaceType = type;
    init.HwFindAdapter = FindCb;
    init.HwInitialize = InitCb;
    init.HwStartIO = StartIoCb;
    // This is decided at registration, so a test has to set script_.reset before it calls Register
    // or RegisterDevices.
    init.HwResetHw = script_.reset ? ResetCb : nullptr;
    init.HwDeviceExtensionSize = ext_size;
    return VideoPortInitialize(drv_, nt::DriverRegistryPath(drv_), &init, &g_context);
  }
  // Claims every find-adapter call on bus 0 until n devices exist.
  void RegisterDevices(int n) {
    int made = 0;
    // With n = 2 the first call makes 1 device and asks for another, since 1 < 2; the second makes
    // 2 and stops. The count covers the whole registration, not one bus.
    script_.find = [&made, n](void*, PVIDEO_PORT_CONFIG_INFO, PUCHAR again) {
      *again = ++made < n;
      return NO_ERROR;
    };
    ASSERT_EQ(Register(), STATUS_SUCCESS);
    ASSERT_EQ(nt::VideoDevices().size(), static_cast<size_t>(n));
  }
  // Looks the extension up by device number on each call; at() throws when there is no such
  // device.
  void* Ext(int i) { return nt::VideoDevices().at(i).extension; }
  static VIDEO_ACCESS_RANGE Range(uint64_t start, uint32_t length, bool io = false, bool shared = false) {
    VIDEO_ACCESS_RANGE r{};
    r.RangeStart.QuadPart = static_cast<LONGLONG>(start);
    r.RangeLength = length;
    r.RangeInIoSpace = io;
    r.RangeShareable = shared;
    return r;
  }

  Script script_;
  PDRIVER_OBJECT drv_ = nullptr;
};

TEST_F(VideoPortTest, DiscoveryOncePerBusAndAgainWhileAsked) {
  hw::MachineDesc m;
  m.buses = {0, 2};  // bus 1 does not exist
  AddPciDevice(m, 2, 3, 0x3D3D, 0x0008);
  Build(m);

  struct Call {
    ULONG bus;
    void* ext;
  };
  std::vector<Call> calls;
  script_.find = [&](void* ext, PVIDEO_PORT_CONFIG_INFO ci, PUCHAR again) -> VP_STATUS {
    auto* bytes = static_cast<uint8_t*>(ext);
    // Together with the fill below this shows that each call gets a zeroed extension: memory
    // handed out again without clearing would still hold 0xEE.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(bytes[i], 0) << "extension not fresh";
    std::memset(ext, 0xEE, 100);
    EXPECT_EQ(*again, FALSE);
    EXPECT_EQ(ci->Length, 0x48u);
    EXPECT_EQ(ci->AdapterInterfaceType, PCIBus);
    // The device object of this call is the driver's first one already.
    EXPECT_EQ(drv_->DeviceObject->DeviceExtension, ext);
    // Noted before the decisions below, so calls.size() already includes the current call.
    calls.push_back(Call{ci->SystemIoBusNumber, ext});
    if (ci->SystemIoBusNumber == 2) {
      ULONG id = 0;  // bus data of the calling device's bus
      EXPECT_EQ(VideoPortGetBusData(ext, PCIConfiguration, PCI_SLOT(3, 0), &id, 0, 4), 4u);
      // The first configuration DWORD has the vendor 0x3D3D in the low half and the device 0x0008
      // in the high half.
      EXPECT_EQ(id, 0x00083D3Du);
      // *again is still FALSE here, so bus 2 is asked once and no more.
      return ERROR_DEV_NOT_EXIST;
    }
    ci->VdmPhysicalVideoMemoryAddress.QuadPart = 0xA0000;
    *again = calls.size() < 3;  // two claims on bus 0, then a refusal
    return calls.size() < 3 ? NO_ERROR : ERROR_DEV_NOT_EXIST;
  };
  ASSERT_EQ(Register(100), STATUS_SUCCESS);
  // Three calls on bus 0 and one on bus 2. The missing bus 1 gets none.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].bus, 0u);
  EXPECT_EQ(calls[2].bus, 0u);
  EXPECT_EQ(calls[3].bus, 2u);

  auto devs = nt::VideoDevices();
  // The two refused calls leave no device, so only the claims on bus 0 count.
  ASSERT_EQ(devs.size(), 2u);
  EXPECT_EQ(devs[0].name, "\\Device\\Video0");
  EXPECT_EQ(devs[1].device_key, kService + "\\Device1");
  EXPECT_EQ(devs[0].extension, calls[0].ext);
  EXPECT_EQ(devs[0].config->VdmPhysicalVideoMemoryAddress.QuadPart, 0xA0000);  // kept with the device
  EXPECT_EQ(devs[1].extension_size, 100u);
  // The driver's list has the newest device first: Video1, then Video0, then the end. The objects
  // made for the refused calls are no longer in it.
  EXPECT_EQ(drv_->DeviceObject, devs[1].device);
  EXPECT_EQ(drv_->DeviceObject->NextDevice, devs[0].device);
  EXPECT_EQ(drv_->DeviceObject->NextDevice->NextDevice, nullptr);
}

TEST_F(VideoPortTest, RegistrationIsChecked) {
  script_.find = [](void*, PVIDEO_PORT_CONFIG_INFO, PUCHAR) { return NO_ERROR; };
  // The size field tells which layout the miniport was built for. 44 matches none that is
  // accepted, whereas the default of 40 used by the other tests is.
  EXPECT_EQ(Register(64, PCIBus, 44), STATUS_REVISION_MISMATCH);
  VIDEO_HW_INITIALIZATION_DATA init{};
  init.HwInitDataSize = sizeof init;
  init.HwFindAdapter = FindCb;
  init.HwInitialize = InitCb;
  init.HwStartIO = StartIoCb;
  int not_a_driver;
  // A pointer that did not come from nt::CreateDriverObject gives a different status from a bad
  // structure, such as the one without HwStartIO below.
  EXPECT_EQ(VideoPortInitialize(&not_a_driver, nt::DriverRegistryPath(drv_), &init, nullptr), STATUS_INVALID_PARAMETER);
  init.HwStartIO = nullptr;
  EXPECT_EQ(VideoPortInitialize(drv_, nt::DriverRegistryPath(drv_), &init, nullptr), STATUS_REVISION_MISMATCH);
  EXPECT_TRUE(nt::VideoDevices().empty());
}

TEST_F(VideoPortTest, FailedCallLeavesNothingBehind) {
  hw::MachineDesc m;
  AddPciDevice(m, 0, 5, 0x3D3D, 8, {{0, 0x20000, 0xC4000000}});
  Build(m);
  int calls = 0;
  // Each of the three calls claims the board's range and maps it before refusing the device. The
  // port has to undo both, or something would be left for the checks after registration.
  script_.find = [&](void* ext, PVIDEO_PORT_CONFIG_INFO, PUCHAR again) -> VP_STATUS {
    ++calls;
    VIDEO_ACCESS_RANGE r = Range(0xC4000000, 0x20000);
    EXPECT_EQ(VideoPortVerifyAccessRanges(ext, 1, &r), NO_ERROR);
    PHYSICAL_ADDRESS pa;
    pa.QuadPart = 0xC4000000;
    EXPECT_NE(VideoPortGetDeviceBase(ext, pa, 0x20000, 0), nullptr);  // and forgets it
    *again = calls < 3;
    return ERROR_DEV_NOT_EXIST;
  };
  EXPECT_EQ(Register(), STATUS_DEVICE_DOES_NOT_EXIST);
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(nt::VideoDevices().empty());
  EXPECT_EQ(drv_->DeviceObject, nullptr);
  // Any claim left over from a refused call would have another owner.
  for (const nt::Claim& c : nt::Claims()) EXPECT_EQ(c.owner, "system memory");
  ASSERT_EQ(nt::DriverFaults().size(), 3u);  // the forgotten bases, released
  size_t unmaps = 0;
  // Adds 1 for each unmapping that succeeded, one for each base left mapped by the callback.
  for (const hw::MapLogEntry& e : hw::MapLog()) unmaps += e.unmap && e.ok;
  EXPECT_EQ(unmaps, 3u);
}

TEST_F(VideoPortTest, AgainLoopIsBounded) {
  int calls = 0;
  script_.find = [&](void*, PVIDEO_PORT_CONFIG_INFO, PUCHAR again) -> VP_STATUS {
    ++calls;
    *again = TRUE;
    return ERROR_DEV_NOT_EXIST;
  };
  EXPECT_NE(Register(), STATUS_SUCCESS);
  // The callback never stops asking, so the limit on the calls for a bus is what ends the loop.
  EXPECT_EQ(calls, 256);
}

TEST_F(VideoPortTest, VerifyAccessRangesConflicts) {
  RegisterDevices(2);  // the machine has 64 MB of RAM at 1 MB
  nt::ClaimForOtherDriver("net", nt::ResourceSpace::Memory, 0xF0000000, 0x10000);
  // One exclusive memory range, then shared ports and a shared memory window. Device 0 holds these
  // three while device 1 tries the cases below.
  VIDEO_ACCESS_RANGE a[] = {Range(0xC4000000, 0x20000), Range(0x3C0, 0x20, true, true), Range(0xA0000, 0x10000, false, true)};
  ASSERT_EQ(VideoPortVerifyAccessRanges(Ext(0), 3, a), NO_ERROR);

  // Each case is a request by device 1 for a single range. The first runs from 0xC401F000 to
  // 0xC4020FFF and so meets the last 0x1000 bytes of the board's range, which ends at 0xC401FFFF.
  // Sharing helps only when both sides allow it. The system memory case lies at 4 MB, inside the
  // RAM, and the last one would end at 0x100001000.
  struct Case {
    VIDEO_ACCESS_RANGE r;
    VP_STATUS status;
  } cases[] = {
      {Range(0xC401F000, 0x2000), ERROR_INVALID_PARAMETER},        // the other board's exclusive range
      {Range(0xC4000000, 0x20000, false, true), ERROR_INVALID_PARAMETER},  // shared against exclusive
      {Range(0x3C0, 0x10, true, true), NO_ERROR},                  // both shared
      {Range(0x3C8, 0x2, true), ERROR_INVALID_PARAMETER},          // exclusive against shared ports
      {Range(0xA0000, 0x10000, false, true), NO_ERROR},
      {Range(0xF0008000, 0x1000), ERROR_INVALID_PARAMETER},        // another driver's claim
      {Range(0x00400000, 0x1000, false, true), ERROR_INVALID_PARAMETER},  // system memory
      {Range(0xFFFF0, 0x20, true), ERROR_INVALID_PARAMETER},       // beyond the I/O space
      {Range(0xFFFFF000, 0x2000), ERROR_INVALID_PARAMETER},        // beyond 4 GB
  };
  for (const Case& c : cases) {
    // A copy, because the call takes a pointer to a range it may change and the table is const.
    VIDEO_ACCESS_RANGE r = c.r;
    EXPECT_EQ(VideoPortVerifyAccessRanges(Ext(1), 1, &r), c.status) << std::hex << c.r.RangeStart.QuadPart;
  }
  // A board's ranges are replaced as a whole: freed ranges become available.
  ASSERT_EQ(VideoPortVerifyAccessRanges(Ext(0), 1, &a[1]), NO_ERROR);
  // Device 0 now holds just the ports, so device 1 gets the range, and device 0 cannot have it
  // back in the next call.
  VIDEO_ACCESS_RANGE r = Range(0xC4000000, 0x20000);
  EXPECT_EQ(VideoPortVerifyAccessRanges(Ext(1), 1, &r), NO_ERROR);
  EXPECT_EQ(VideoPortVerifyAccessRanges(Ext(0), 1, &a[0]), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(VideoPortVerifyAccessRanges(Ext(0), 0, nullptr), NO_ERROR);  // releases everything
  EXPECT_EQ(VideoPortVerifyAccessRanges(nullptr, 1, &r), ERROR_INVALID_PARAMETER);
}

TEST_F(VideoPortTest, DevicesOfOtherDriversAreClaimed) {
  hw::MachineDesc m;
  // The second BAR has the address 0, which means that it is not assigned.
  AddPciDevice(m, 0, 7, 0x1234, 1, {{0, 0x10000, 0xC5000000}, {2, 0x1000, 0}});
  Build(m);
  RegisterDevices(1);
  nt::ClaimDeviceForOtherDriver("net", 0, 7);
  // Ends at 0xC5010FFF and so overlaps the last 0x1000 bytes of the 64 KB BAR.
  VIDEO_ACCESS_RANGE r = Range(0xC500F000, 0x2000, false, true);
  EXPECT_EQ(VideoPortVerifyAccessRanges(Ext(0), 1, &r), ERROR_INVALID_PARAMETER);
  r = Range(0xC5010000, 0x1000, false, true);  // just past it
  EXPECT_EQ(VideoPortVerifyAccessRanges(Ext(0), 1, &r), NO_ERROR);
  size_t theirs = 0;
  for (const nt::Claim& c : nt::Claims()) theirs += c.owner == "driver net";
  // The assigned BAR gives one claim and the unassigned one gives none.
  EXPECT_EQ(theirs, 1u);
}

TEST_F(VideoPortTest, RangeSearchOverTheWholeSpace) {
  RegisterDevices(2);
  // Another board holds a few ranges high up, another driver the whole upper half.
  VIDEO_ACCESS_RANGE other[] = {Range(0x7FF00000, 0x100000), Range(0x7FE00000, 0x20000)};
  ASSERT_EQ(VideoPortVerifyAccessRanges(Ext(1), 2, other), NO_ERROR);
  // From 2 GB to the end of the 4 GB space, so nothing in the upper half can be free.
  nt::ClaimForOtherDriver("big", nt::ResourceSpace::Memory, 0x80000000, 0x80000000);
  std::vector<VIDEO_ACCESS_RANGE> table = {Range(0xA0000, 0x10000, false, true), Range(0xC0000, 0x8000, false, true),
                                           Range(0x3C0, 0x20, true, true), Range(0x3D4, 8, true, true)};
  // The last entry is the aperture being placed. Its start is only a placeholder, rewritten on
  // each try, while the shared ranges before it are requested again every time.
  table.push_back(Range(0, 0x20000));
  void* ext = Ext(0);
  uint32_t tries = 0;
  uint64_t found = 0;
  // Downwards from the top in steps of the aperture size, as a miniport
  // places a 128 KB aperture that conflicts where it is.
  for (int64_t at = 0xFFFE0000; at >= 0 && !found; at -= 0x20000) {
    // The loop ends when found is set. The address is signed so that it can drop below 0 and end
    // the loop when nothing is free.
    ++tries;
    table.back().RangeStart.QuadPart = at;
    if (VideoPortVerifyAccessRanges(ext, static_cast<ULONG>(table.size()), table.data()) == NO_ERROR) found = at;
  }
  // The gap runs from 0x7FE20000 to 0x7FEFFFFF, and the highest 128 KB in it start at 0x7FEE0000.
  EXPECT_EQ(found, 0x7FEE0000u);  // the gap between the other board's ranges
  // From 0xFFFE0000 down to 0x7FEE0000 are 0x80100000 bytes, or 16392 steps of 0x20000, and the
  // first try makes one more.
  EXPECT_EQ(tries, 16393u);
}

TEST_F(VideoPortTest, GetAccessRangesOfAPciFunction) {
  hw::MachineDesc m;
  AddPciDevice(m, 0, 5, 0x3D3D, 0x0008, {{0, 0x20000, 0xC4000000}}, 11);
  AddPciDevice(m, 0, 6, 0x3D3D, 0x0006,
               {{0, 0x20000, 0xC4020000}, {1, 0x2000000, 0xC2000000}, {2, 0x2000000, 0}}, 10);
  Build(m);
  RegisterDevices(2);
  // The search goes by vendor and device id, so the board in slot 5 with the same vendor must be
  // passed over for the one in slot 6.
  USHORT vendor = 0x3D3D, id = 0x0006;
  VIDEO_ACCESS_RANGE r[3] = {};
  ULONG slot = 0;
  // Two BARs are assigned but there is room for one range, so the call reports that there is more.
  EXPECT_EQ(VideoPortGetAccessRanges(Ext(0), 0, nullptr, 1, r, &vendor, &id, &slot), ERROR_MORE_DATA);
  ASSERT_EQ(VideoPortGetAccessRanges(Ext(0), 0, nullptr, 3, r, &vendor, &id, &slot), NO_ERROR);
  EXPECT_EQ(slot, static_cast<ULONG>(PCI_SLOT(6, 0)));
  EXPECT_EQ(r[0].RangeStart.QuadPart, 0xC4020000);
  EXPECT_EQ(r[1].RangeLength, 0x2000000u);
  EXPECT_EQ(r[2].RangeLength, 0u);  // the unassigned BAR is not reported
  auto devs = nt::VideoDevices();
  // The interrupt of the function that was found, 10 and not the 11 of slot 5, is entered in the
  // configuration of the asking device.
  EXPECT_EQ(devs[0].config->BusInterruptVector, 10u);

  // The reported ranges are claimed for the device.
  VIDEO_ACCESS_RANGE clash = Range(0xC2000000, 0x1000);
  EXPECT_EQ(VideoPortVerifyAccessRanges(Ext(1), 1, &clash), ERROR_INVALID_PARAMETER);
  // A device does not conflict with its own claims. The call also replaces its whole set, so from
  // here on device 0 holds just this range.
  EXPECT_EQ(VideoPortVerifyAccessRanges(Ext(0), 1, &clash), NO_ERROR);

  slot = PCI_SLOT(7, 0);  // the search starts at the given slot
  EXPECT_EQ(VideoPortGetAccessRanges(Ext(0), 0, nullptr, 3, r, &vendor, &id, &slot), ERROR_DEV_NOT_EXIST);
  id = 0x0099;
  // The slot pointer may be null. No function has this id, so the search fails here as well.
  EXPECT_EQ(VideoPortGetAccessRanges(Ext(0), 0, nullptr, 3, r, &vendor, &id, nullptr), ERROR_DEV_NOT_EXIST);
}

TEST_F(VideoPortTest, DeviceBases) {
  hw::MachineDesc m;
  AddPciDevice(m, 0, 5, 0x3D3D, 8, {{0, 0x20000, 0xC4000000}});
  Build(m);
  RegisterDevices(1);
  PHYSICAL_ADDRESS port;
  port.QuadPart = 0x3C0;
  // I/O ports are not mapped: the port number itself comes back as the pointer.
  EXPECT_EQ(VideoPortGetDeviceBase(Ext(0), port, 0x20, VIDEO_MEMORY_SPACE_IO), reinterpret_cast<PVOID>(0x3C0));
  // 0xFFF0 + 0x20 = 0x10010, which is past the 64 KB of ports.
  port.QuadPart = 0xFFF0;
  EXPECT_EQ(VideoPortGetDeviceBase(Ext(0), port, 0x20, VIDEO_MEMORY_SPACE_IO), nullptr);

  PHYSICAL_ADDRESS regs;
  regs.QuadPart = 0xC4000000;
  auto* base = static_cast<PULONG>(VideoPortGetDeviceBase(Ext(0), regs, 0x20000, VIDEO_MEMORY_SPACE_P6CACHE));
  ASSERT_NE(base, nullptr);
  // base points to ULONGs, so base + 4 is the register at byte offset 16.
  VideoPortWriteRegisterUlong(base + 4, 0x12345678);  // reaches the device model
  EXPECT_EQ(VideoPortReadRegisterUlong(base + 4), 0x12345678u);
  // The P6 cache flag shows up as a write-combined mapping in the log.
  EXPECT_EQ(hw::MapLog().back().cache, MmWriteCombined);

  VideoPortFreeDeviceBase(Ext(0), base);
  EXPECT_TRUE(hw::MapLog().back().unmap);
  VideoPortFreeDeviceBase(Ext(0), base);  // again: caught
  // Giving back a port is accepted without a fault, so the one fault counted below is the second
  // free of the register base.
  VideoPortFreeDeviceBase(Ext(0), reinterpret_cast<PVOID>(0x3C0));
  EXPECT_EQ(nt::DriverFaults().size(), 1u);
}

TEST_F(VideoPortTest, MappingsBelongToProcesses) {
  RegisterDevices(1);
  PHYSICAL_ADDRESS any;
  // With -1 as the highest acceptable address the block may lie anywhere.
  any.QuadPart = -1;
  auto* block = static_cast<uint8_t*>(MmAllocateContiguousMemory(0x2000, any));
  ASSERT_NE(block, nullptr);
  PHYSICAL_ADDRESS pa = MmGetPhysicalAddress(block);

  ULONG len = 0x2000, space = VIDEO_MEMORY_SPACE_MEMORY;
  PVOID va = nullptr;  // no handle: the requesting (here: the system) process
  ASSERT_EQ(VideoPortMapMemory(Ext(0), pa, &len, &space, &va), NO_ERROR);
  ASSERT_NE(va, nullptr);
  static_cast<uint8_t*>(va)[5] = 0x5A;  // a second view of the same pages
  EXPECT_EQ(block[5], 0x5A);
  EXPECT_EQ(nt::ProcessMappings(nt::SystemProcess()).size(), 1u);

  nt::Process* user = nt::CreateUserProcess("client");
  // The mapping was made for the system process, so it cannot be undone through the handle of
  // another one. With a null handle it works once, and the next attempt finds nothing.
  EXPECT_EQ(VideoPortUnmapMemory(Ext(0), va, nt::ProcessHandle(user)), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(VideoPortUnmapMemory(Ext(0), va, nullptr), NO_ERROR);
  EXPECT_EQ(VideoPortUnmapMemory(Ext(0), va, nullptr), ERROR_INVALID_PARAMETER);

  // The last argument is used in both directions: the process handle goes in and the mapped
  // address comes out. It therefore has to be loaded again before each call.
  PVOID uva = nt::ProcessHandle(user);
  ASSERT_EQ(VideoPortMapMemory(Ext(0), pa, &len, &space, &uva), NO_ERROR);
  // 0x10000 is the whole I/O space; one byte more is refused at the end of the test.
  ULONG io = VIDEO_MEMORY_SPACE_IO, io_len = 0x10000;
  PHYSICAL_ADDRESS zero;
  zero.QuadPart = 0;
  PVOID token = nt::ProcessHandle(user);
  ASSERT_EQ(VideoPortMapMemory(Ext(0), zero, &io_len, &io, &token), NO_ERROR);
  // Port 0 comes back as a null pointer, so success has to be read from the status and not from
  // the address.
  EXPECT_EQ(token, nullptr);  // I/O space: the port number
  EXPECT_EQ(nt::ProcessMappings(user).size(), 2u);
  EXPECT_EQ(VideoPortUnmapMemory(Ext(0), nullptr, nt::ProcessHandle(user)), NO_ERROR);
  size_t before = hw::MapLog().size();
  nt::DestroyProcess(user);  // releases what it still holds
  // The I/O mapping is already gone, so the one new entry is the unmapping of uva.
  ASSERT_EQ(hw::MapLog().size(), before + 1);
  EXPECT_TRUE(hw::MapLog().back().unmap);

  PVOID bogus = reinterpret_cast<PVOID>(0x1234);
  EXPECT_EQ(VideoPortMapMemory(Ext(0), pa, &len, &space, &bogus), ERROR_INVALID_PARAMETER);  // unknown process
  io_len = 0x10001;
  token = nullptr;
  EXPECT_EQ(VideoPortMapMemory(Ext(0), zero, &io_len, &io, &token), ERROR_INVALID_PARAMETER);
}

struct Got {
  std::string name;
  std::vector<uint8_t> data;
};

// Accepts values of 4 bytes and refuses other lengths, so a test can see that the callback's own
// status is returned to the caller. The name is appended and not replaced, so g has to be cleared
// between two calls.
VP_STATUS GetCb(PVOID, PVOID context, PWSTR name, PVOID data, ULONG length) {
  auto* g = static_cast<Got*>(context);
  for (int i = 0; name[i]; ++i) g->name.push_back(static_cast<char>(name[i]));
  auto p = static_cast<uint8_t*>(data);
  g->data.assign(p, p + length);
  return length == 4 ? NO_ERROR : ERROR_INVALID_PARAMETER;
}

TEST_F(VideoPortTest, RegistryParametersOfTheDeviceKey) {
  RegisterDevices(2);
  nt::RegistrySet(kService + "\\Device1\\Map.GLintMmio", nt::RegValue::FromDword(0xC8000000));
  nt::RegistrySet(kService + "\\Device1\\Monitor.Select", nt::RegValue::FromString("Exclusive"));
  Got g;
  W mmio("Map.GLintMmio"), select("Monitor.Select"), missing("Map.FrameBuffer");
  EXPECT_EQ(VideoPortGetRegistryParameters(Ext(1), mmio, FALSE, GetCb, &g), NO_ERROR);
  EXPECT_EQ(g.name, "Map.GLintMmio");
  ASSERT_EQ(g.data.size(), 4u);
  // The DWORD is stored with its low byte first, so the top byte 0xC8 comes last.
  EXPECT_EQ(g.data[3], 0xC8);
  g = {};
  EXPECT_EQ(VideoPortGetRegistryParameters(Ext(1), select, FALSE, GetCb, &g), ERROR_INVALID_PARAMETER);  // the callback's answer
  // 9 characters and the NUL, 2 bytes each.
  EXPECT_EQ(g.data.size(), 20u);
  g = {};
  EXPECT_EQ(VideoPortGetRegistryParameters(Ext(0), mmio, FALSE, GetCb, &g), ERROR_INVALID_PARAMETER);  // device 0's key
  EXPECT_EQ(VideoPortGetRegistryParameters(Ext(1), missing, FALSE, GetCb, &g), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(g.name.empty());  // no call for a missing value

  W chip("HardwareInformation.ChipType"), text("GLINT MX");
  // 18 bytes are the 8 characters and the NUL. The call has no type argument, and the value is
  // stored as REG_BINARY even though it holds text.
  ASSERT_EQ(VideoPortSetRegistryParameters(Ext(1), chip, text.p(), 18), NO_ERROR);
  auto v = nt::RegistryGet(kService + "\\Device1\\HardwareInformation.ChipType");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, static_cast<uint32_t>(REG_BINARY));
  EXPECT_EQ(v->String(), "GLINT MX");
  // The values set with nt::RegistrySet above are not in the log, just the one written through the
  // port.
  ASSERT_EQ(nt::RegistryWriteLog().size(), 1u);
  EXPECT_EQ(nt::RegistryWriteLog()[0].path, kService + "\\Device1\\HardwareInformation.ChipType");

  hw::Faults().FailAt(hw::FaultSite::Registry, 1);
  EXPECT_EQ(VideoPortSetRegistryParameters(Ext(1), chip, text.p(), 18), ERROR_INVALID_PARAMETER);
  // The failure above used up the armed fault, so it has to be armed again for the next call.
  hw::Faults().FailAt(hw::FaultSite::Registry, 1);
  EXPECT_EQ(VideoPortGetRegistryParameters(Ext(1), mmio, FALSE, GetCb, &g), ERROR_INVALID_PARAMETER);
}

TEST_F(VideoPortTest, Int10IsRecorded) {
  RegisterDevices(2);
  VIDEO_X86_BIOS_ARGUMENTS regs{};
  regs.Eax = 3;
  EXPECT_EQ(VideoPortInt10(Ext(1), &regs), NO_ERROR);
  ASSERT_EQ(nt::Int10Log().size(), 1u);
  // The entry tells which device made the call: Ext(1) belongs to device 1.
  EXPECT_EQ(nt::Int10Log()[0].device, 1u);
  EXPECT_EQ(nt::Int10Log()[0].regs.Eax, 3u);
  EXPECT_EQ(VideoPortInt10(Ext(1), nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(VideoPortTest, OpeningRunsInitializeOnceAndRefusesUserProcesses) {
  RegisterDevices(2);
  int inits = 0;
  bool ok = false;
  script_.init = [&](void* ext) -> BOOLEAN {
    EXPECT_EQ(ext, Ext(1));
    ++inits;
    return ok;
  };
  HANDLE h = nullptr;
  // A failed initialization gives no handle and leaves the device uninitialized, so the next open
  // tries again.
  EXPECT_EQ(nt::OpenVideoDevice(1, &h), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(h, nullptr);
  ok = true;
  ASSERT_EQ(nt::OpenVideoDevice(1, &h), STATUS_SUCCESS);
  HANDLE h2 = nullptr;
  ASSERT_EQ(nt::OpenVideoDevice(1, &h2), STATUS_SUCCESS);
  // One failed and one successful run. The third open finds the device initialized and does not
  // call the miniport.
  EXPECT_EQ(inits, 2);
  EXPECT_TRUE(nt::VideoDevices()[1].initialized);
  EXPECT_FALSE(nt::VideoDevices()[0].initialized);
  EXPECT_EQ(nt::OpenVideoDevice(9, &h2), STATUS_NO_SUCH_DEVICE);

  nt::Process* user = nt::CreateUserProcess("app");
  {
    // Makes the user process the current one until the end of the block. The count checked after
    // it shows that the open was refused before the init callback ran.
    nt::ProcessScope in_user(user);
    EXPECT_EQ(nt::OpenVideoDevice(0, &h2), STATUS_ACCESS_DENIED);
  }
  EXPECT_EQ(inits, 2);
  nt::CloseVideoDevice(h);
  ULONG returned;
  // The other handle to this device was not closed, so the refusal concerns the closed handle and
  // not the device.
  EXPECT_EQ(VideoDeviceIoControl(h, IOCTL_VIDEO_RESET_DEVICE, nullptr, 0, nullptr, 0, &returned),
            static_cast<ULONG>(ERROR_INVALID_HANDLE));
}

TEST_F(VideoPortTest, RequestPacketsAndTheirResults) {
  RegisterDevices(1);
  // What the miniport reports for the next request. The lambda holds now by reference, so the loop
  // below can change it for each case.
  struct Behaviour {
    VP_STATUS status;
    ULONG information;
  } now{NO_ERROR, 0};
  int calls = 0;
  script_.start_io = [&](void* ext, PVIDEO_REQUEST_PACKET rp) -> BOOLEAN {
    ++calls;
    EXPECT_EQ(ext, Ext(0));
    EXPECT_EQ(nt::CurrentProcess(), nt::SystemProcess());
    EXPECT_EQ(rp->InputBuffer, rp->OutputBuffer);  // one system buffer
    auto* b = static_cast<uint8_t*>(rp->OutputBuffer);
    // The input has to be read before the loop below fills the output, because both are the same
    // memory and it would be overwritten.
    if (rp->InputBufferLength) {
      EXPECT_EQ(b[0], 0x11);
    }
    // None of these bytes is 0 for the output lengths used here, so each byte that reaches the
    // caller's zeroed buffer can be counted.
    for (ULONG i = 0; i < rp->OutputBufferLength; ++i) b[i] = static_cast<uint8_t>(0xA0 + i);
    rp->StatusBlock->Status = now.status;
    rp->StatusBlock->Information = now.information;
    return TRUE;
  };
  HANDLE h;
  ASSERT_EQ(nt::OpenVideoDevice(0, &h), STATUS_SUCCESS);

  struct Case {
    Behaviour b;
    ULONG out_len;
    ULONG status, returned;
    int copied;  // bytes expected to change in the caller's output
  } cases[] = {
      {{NO_ERROR, 4}, 8, NO_ERROR, 4, 4},
      {{ERROR_MORE_DATA, 8}, 8, ERROR_MORE_DATA, 8, 8},
      {{ERROR_INSUFFICIENT_BUFFER, 368}, 8, ERROR_INSUFFICIENT_BUFFER, 368, 0},  // the size needed, no data
      {{NO_ERROR, 12}, 8, NO_ERROR, 8, 8},  // more than the output: cut and recorded
  };
  for (const Case& c : cases) {
    now = c.b;
    uint8_t in[2] = {0x11, 0x22};
    uint8_t out[16];
    std::memset(out, 0, sizeof out);
    // 99 is expected by none of the cases, so a call that leaves the variable alone is noticed.
    ULONG returned = 99;
    EXPECT_EQ(VideoDeviceIoControl(h, VIDEO_CTL_CODE(0x800), in, 2, out, c.out_len, &returned), c.status);
    EXPECT_EQ(returned, c.returned);
    int changed = 0;
    for (uint8_t x : out) changed += x != 0;
    EXPECT_EQ(changed, c.copied) << c.b.information;
  }
  // Only the last case is a fault: the miniport claims 12 bytes for an output of 8.
  ASSERT_EQ(nt::DriverFaults().size(), 1u);
  EXPECT_EQ(nt::DriverFaults()[0].code, VIDEO_CTL_CODE(0x800));

  ULONG returned;
  // A length of 4 without an input buffer.
  EXPECT_EQ(VideoDeviceIoControl(h, VIDEO_CTL_CODE(0x800), nullptr, 4, nullptr, 0, &returned),
            static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(calls, 4);  // refused before the miniport saw it

  // A request sent from inside start-I/O would wait for itself.
  script_.start_io = [&](void*, PVIDEO_REQUEST_PACKET rp) -> BOOLEAN {
    ULONG r;
    // The inner request is refused at once, and its status is passed on as the result of the outer
    // one, where the test can see it.
    rp->StatusBlock->Status = static_cast<VP_STATUS>(VideoDeviceIoControl(h, 1, nullptr, 0, nullptr, 0, &r));
    return TRUE;
  };
  EXPECT_EQ(VideoDeviceIoControl(h, VIDEO_CTL_CODE(0x801), nullptr, 0, nullptr, 0, &returned),
            static_cast<ULONG>(ERROR_BUSY));
  // FALSE means that the miniport does not handle the request; the status block is not touched
  // here.
  script_.start_io = [](void*, PVIDEO_REQUEST_PACKET) -> BOOLEAN { return FALSE; };
  EXPECT_EQ(VideoDeviceIoControl(h, VIDEO_CTL_CODE(0x801), nullptr, 0, nullptr, 0, &returned),
            static_cast<ULONG>(ERROR_INVALID_FUNCTION));
}

TEST_F(VideoPortTest, ResetDisplayStopsAtTheFirstThatHandlesIt) {
  std::vector<void*> order;
  script_.reset = [&](void* ext, ULONG columns, ULONG rows) -> BOOLEAN {
    EXPECT_EQ(columns, 80u);
    EXPECT_EQ(rows, 50u);
    order.push_back(ext);
    // The first device declines and the second accepts, since its own entry makes the size 2.
    return order.size() == 2;
  };
  // Comes after script_.reset is set, as Register installs the reset callback only then. The third
  // device must never be asked.
  RegisterDevices(3);
  EXPECT_TRUE(nt::ResetDisplay());
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], Ext(0));
  EXPECT_EQ(order[1], Ext(1));
}

TEST_F(VideoPortTest, MiniportImageLoadedByName) {
  hw::MachineDesc m;
  AddPciDevice(m, 0, 5, 0x3D3D, 8);
  AddPciDevice(m, 0, 9, 0x3D3D, 8);
  Build(m);
  // The second round would end in a name collision if the rebuilt machine had left the image
  // loaded.
  for (int round = 0; round < 2; ++round) {
    PDRIVER_OBJECT drv = nullptr;
    ASSERT_EQ(nt::LoadMiniport(NT_FAKE_MINIPORT, &drv), STATUS_SUCCESS) << nt::LastLoadError();
    ASSERT_NE(drv, nullptr);
    EXPECT_EQ(Narrow(drv->DriverName), "\\Driver\\nt_fake_miniport");
    auto devs = nt::VideoDevices();
    ASSERT_EQ(devs.size(), 2u);
    HANDLE h;
    ASSERT_EQ(nt::OpenVideoDevice(1, &h), STATUS_SUCCESS);
    ULONG out[2] = {}, returned = 0;
    ASSERT_EQ(VideoDeviceIoControl(h, IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, nullptr, 0, out, 8, &returned), 0u);
    EXPECT_EQ(out[0], 1u);  // a fresh image: its entry ran once
    EXPECT_TRUE(nt::DriverFaults().empty());
    // Device 1 is the board in slot 9, the second of the two.
    EXPECT_EQ(out[1], static_cast<ULONG>(PCI_SLOT(9, 0)));
    // The same image cannot be loaded twice at a time.
    EXPECT_EQ(nt::LoadMiniport(NT_FAKE_MINIPORT), STATUS_OBJECT_NAME_COLLISION);
    Build(m);  // a new machine unloads the image
    EXPECT_TRUE(nt::VideoDevices().empty());
  }

  hw::ResetMachine();  // no board: the entry fails and the image is unloaded
  EXPECT_EQ(nt::LoadMiniport(NT_FAKE_MINIPORT), STATUS_DEVICE_DOES_NOT_EXIST);
  // The same status again and no collision shows that the failed load has left nothing registered
  // under the name.
  EXPECT_EQ(nt::LoadMiniport(NT_FAKE_MINIPORT), STATUS_DEVICE_DOES_NOT_EXIST);
  EXPECT_EQ(nt::LoadMiniport("no_such_miniport.so"), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_FALSE(nt::LastLoadError().empty());
}

}  // namespace
