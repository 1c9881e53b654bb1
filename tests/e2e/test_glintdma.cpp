// The GlintDMA device end to end: the miniport image is loaded through the
// video-port stand-in on the default machine, simulated user processes open
// \\.\GlintDMA, map pool buffers and the read-only view of the interrupt
// command block, and give them back by unmapping, closing or exiting; the
// display driver's side queues command data that the chip fetches and the
// interrupt routine works off, and asks for vertical-blank actions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hw/glint_dma.h"
#include "hw/irq.h"
#include "hw/machine.h"
#include "machines.h"
#include "ntsimio.h"
#include "tavoif.h"

namespace {

constexpr ULONG kMap = IOCTL_VIDEO_TAVO_MAP_DMA_MEMORY, kUnmap = IOCTL_VIDEO_TAVO_UNMAP_DMA_MEMORY,
                kMapBlock = IOCTL_VIDEO_TAVO_MAP_USER_INTERRUPT_CMD_BUF;
constexpr ULONG kQueryBuffers = IOCTL_VIDEO_TAVO_QUERY_DMA_BUFFERS,
                kQueryBlock = IOCTL_VIDEO_TAVO_MAP_INTERRUPT_CMD_BUF;
constexpr size_t kExtCaps = 112;
constexpr uint32_t kCapsInterrupts = GLINT_CAPS_INTERRUPTS, kCapsDma = GLINT_CAPS_DMA;
constexpr uint32_t kBufferBytes = 0x40000;

hw::MachineDesc Desc(const std::vector<std::string>& knobs = {}, bool irq = true) {
  hw::MachineDesc d = support::MachineDesc("default.json");
  if (irq) d.registry.push_back(support::InterruptsOn());
  support::AddGlintKnobs(d, knobs);
  return d;
}

struct Mapping {
  NTSTATUS status = 0;
  ULONG returned = 0;
  uint8_t* user = nullptr;
  uint32_t size = 0;
};

class GlintDmaTest : public ::testing::Test {
 protected:
  void SetUp() override { hw::ResetMachine(); }
  void TearDown() override {
    if (video_) nt::CloseVideoDevice(video_);
    video_ = nullptr;
    hw::ResetMachine();
  }

  // Builds the machine, loads the miniport, opens the video device (which
  // runs the self-test) and creates two client processes.
  void Boot(const hw::MachineDesc& d) {
    std::string err;
    ASSERT_TRUE(hw::BuildMachine(d, &err)) << err;
    ASSERT_EQ(nt::LoadMiniport(TROVAM_PATH), STATUS_SUCCESS) << nt::LastLoadError();
    ASSERT_FALSE(nt::VideoDevices().empty());
    ASSERT_EQ(nt::OpenVideoDevice(nt::VideoDevices()[0].number, &video_), STATUS_SUCCESS);
    a_ = nt::CreateUserProcess("client a");
    b_ = nt::CreateUserProcess("client b");
  }

  // A board that was not claimed leaves nothing of its set-up behind, and
  // its interrupt line raised afterwards reaches no routine.
  static void ExpectNothingLeft(uint32_t pool_before) {
    EXPECT_TRUE(nt::InterruptConnections().empty());
    EXPECT_EQ(nt::PoolStatistics().live_blocks, pool_before);
    EXPECT_EQ(hw::M().mem.ContiguousBytesInUse(), 0u);
    EXPECT_EQ(nt::MdlsAllocated(), 0u);
    EXPECT_EQ(nt::CommonBuffersInUse(), 0u);
    for (const nt::AdapterInfo& a : nt::Adapters()) EXPECT_EQ(a.in_use, 0u);
    EXPECT_TRUE(nt::ProcessMappings(nt::SystemProcess()).empty());
    for (const nt::Claim& c : nt::Claims()) EXPECT_NE(c.owner.rfind("\\Device\\Video", 0), 0u) << c.owner;
    static const int kSource = 0;
    hw::Irq().Set(11, &kSource, true);
    hw::PollInterrupts();
    hw::Irq().Set(11, &kSource, false);
    EXPECT_TRUE(nt::DriverFaults().empty()) << nt::DriverFaults().front().what;
  }

  static uint32_t Caps() {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(nt::VideoDevices()[0].extension) + kExtCaps, 4);
    return v;
  }

  static HANDLE Open(nt::Process* p, NTSTATUS* status = nullptr) {
    return nt::user::CreateFile(p, "\\\\.\\GlintDMA", status);
  }

  static Mapping Map(nt::Process* p, HANDLE h, uint32_t index, ULONG in_len = 8, ULONG out_len = 8) {
    uint32_t in[2] = {0, index}, out[2] = {0, 0};
    Mapping m;
    m.status = nt::user::DeviceIoControl(p, h, kMap, in, in_len, out, out_len, &m.returned);
    m.user = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(out[0]));
    m.size = out[1];
    return m;
  }
  static NTSTATUS Unmap(nt::Process* p, HANDLE h, uint32_t index) {
    uint32_t in[2] = {0, index};
    return nt::user::DeviceIoControl(p, h, kUnmap, in, 8, nullptr, 0);
  }
  static Mapping MapBlock(nt::Process* p, HANDLE h) {
    uint32_t out[2] = {0, 0};
    Mapping m;
    m.status = nt::user::DeviceIoControl(p, h, kMapBlock, nullptr, 0, out, 8, &m.returned);
    m.user = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(out[0]));
    m.size = out[1];
    return m;
  }
  static const nt::ProcessMapping* View(nt::Process* p, const void* user, std::vector<nt::ProcessMapping>* keep) {
    *keep = nt::ProcessMappings(p);
    for (const auto& m : *keep)
      if (m.address == user) return &m;
    return nullptr;
  }

  // The display driver's requests.
  ULONG Video(ULONG code, void* in, ULONG in_len, void* out, ULONG out_len) {
    ULONG returned = 0;
    return VideoDeviceIoControl(video_, code, in, in_len, out, out_len, &returned);
  }

  HANDLE video_ = nullptr;
  nt::Process* a_ = nullptr;
  nt::Process* b_ = nullptr;
};

TEST_F(GlintDmaTest, ClientMapsWritesAndUnmapsABuffer) {
  Boot(Desc());
  HANDLE h = Open(a_);
  ASSERT_TRUE(h);
  Mapping m = Map(a_, h, 3);
  ASSERT_EQ(m.status, STATUS_SUCCESS);
  EXPECT_EQ(m.returned, 8u);
  EXPECT_EQ(m.size, kBufferBytes);
  std::vector<nt::ProcessMapping> keep;
  const nt::ProcessMapping* v = View(a_, m.user, &keep);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->length, kBufferBytes);  // exactly the buffer
  EXPECT_EQ(v->physical % 0x10000, 0u);
  EXPECT_FALSE(v->read_only);
  // The view is the buffer's memory.
  std::memcpy(m.user + 0x100, "command", 8);
  EXPECT_EQ(std::memcmp(hw::PhysToHost(static_cast<uint32_t>(v->physical) + 0x100, 8), "command", 8), 0);

  EXPECT_EQ(Map(a_, h, 3).status, STATUS_INVALID_PARAMETER);  // already mapped
  EXPECT_EQ(Map(a_, h, 8).status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Map(a_, h, 0xFFFFFFFF).status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Map(a_, h, 4, 7).status, STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(Map(a_, h, 4, 8, 7).status, STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(Unmap(a_, h, 3), STATUS_SUCCESS);
  EXPECT_FALSE(View(a_, m.user, &keep));
  EXPECT_EQ(Unmap(a_, h, 3), STATUS_INVALID_PARAMETER);

  ULONG returned = 1;
  EXPECT_EQ(nt::user::DeviceIoControl(a_, h, IOCTL_VIDEO_TAVO_GAMMA_LOCK_MEMORY, nullptr, 0, nullptr, 0, &returned),
            STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(nt::user::CloseHandle(a_, h), STATUS_SUCCESS);
  EXPECT_TRUE(nt::DriverFaults().empty());
}

TEST_F(GlintDmaTest, ReadAndWriteAreRefusedAndOtherDevicesReachTheVideoPort) {
  Boot(Desc());
  HANDLE h = Open(a_);
  ASSERT_TRUE(h);
  uint8_t buf[16] = {};
  EXPECT_EQ(nt::user::ReadFile(a_, h, buf, sizeof buf), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(nt::user::WriteFile(a_, h, buf, sizeof buf), STATUS_INVALID_DEVICE_REQUEST);
  const size_t before = nt::VideoPortDispatchLog().size();
  PDEVICE_OBJECT video = nt::VideoDevices()[0].device;
  EXPECT_EQ(nt::KernelRequest(video, IRP_MJ_READ, 0, nullptr, 0, buf, sizeof buf), STATUS_INVALID_DEVICE_REQUEST);
  ASSERT_EQ(nt::VideoPortDispatchLog().size(), before + 1);
  EXPECT_EQ(nt::VideoPortDispatchLog().back().major, IRP_MJ_READ);
  EXPECT_EQ(nt::VideoPortDispatchLog().back().device, nt::VideoDevices()[0].name);
  nt::user::CloseHandle(a_, h);
}

TEST_F(GlintDmaTest, MappingsBelongToTheirClient) {
  Boot(Desc());
  HANDLE ha = Open(a_), hb = Open(b_);
  ASSERT_TRUE(ha && hb);
  Mapping ma = Map(a_, ha, 3);
  ASSERT_EQ(ma.status, STATUS_SUCCESS);
  EXPECT_EQ(Map(b_, hb, 3).status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Unmap(b_, hb, 3), STATUS_INVALID_PARAMETER);
  std::vector<nt::ProcessMapping> keep;
  EXPECT_TRUE(View(a_, ma.user, &keep));  // untouched
  // Closing the handle gives the buffer back.
  EXPECT_EQ(nt::user::CloseHandle(a_, ha), STATUS_SUCCESS);
  EXPECT_FALSE(View(a_, ma.user, &keep));
  Mapping mb = Map(b_, hb, 3);
  ASSERT_EQ(mb.status, STATUS_SUCCESS);
  // A client that exits without unmapping leaves the buffer free.
  nt::DestroyProcess(b_);
  b_ = nullptr;
  ha = Open(a_);
  EXPECT_EQ(Map(a_, ha, 3).status, STATUS_SUCCESS);
  nt::user::CloseHandle(a_, ha);
  EXPECT_TRUE(nt::DriverFaults().empty());
}

TEST_F(GlintDmaTest, CleanupUnmapsInTheProcessThatMapped) {
  Boot(Desc());
  HANDLE ha = Open(a_);
  Mapping m = Map(a_, ha, 5);
  ASSERT_EQ(m.status, STATUS_SUCCESS);
  // The handle was handed on; the last one closes in the other process.
  HANDLE hb = nt::user::DuplicateHandle(a_, ha, b_);
  nt::user::CloseHandle(a_, ha);
  std::vector<nt::ProcessMapping> keep;
  EXPECT_TRUE(View(a_, m.user, &keep));
  nt::user::CloseHandle(b_, hb);
  EXPECT_FALSE(View(a_, m.user, &keep));
  HANDLE h2 = Open(b_);
  EXPECT_EQ(Map(b_, h2, 5).status, STATUS_SUCCESS);
  nt::user::CloseHandle(b_, h2);
  EXPECT_TRUE(nt::DriverFaults().empty());
}

TEST_F(GlintDmaTest, InterruptBlockViewIsReadOnlyAndOnlyTheBlock) {
  Boot(Desc());
  HANDLE h = Open(a_);
  Mapping m = MapBlock(a_, h);
  ASSERT_EQ(m.status, STATUS_SUCCESS);
  EXPECT_EQ(m.size, 4096u);
  std::vector<nt::ProcessMapping> keep;
  const nt::ProcessMapping* v = View(a_, m.user, &keep);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->read_only);
  EXPECT_EQ(v->length, 4096u);
  uint32_t capacity, length;
  std::memcpy(&capacity, m.user + 84, 4);
  std::memcpy(&length, m.user + 80, 4);
  EXPECT_EQ(capacity, 9u);
  EXPECT_EQ(length, 2u);
  // A bounded number of views per open; all go with the handle.
  int more = 0;
  while (MapBlock(a_, h).status == STATUS_SUCCESS && more < 20) more++;
  EXPECT_EQ(more, 7);
  nt::user::CloseHandle(a_, h);
  int left = 0;
  for (const auto& x : nt::ProcessMappings(a_)) left += x.read_only ? 1 : 0;
  EXPECT_EQ(left, 0);
}

// A view made through a handed-on handle lives in the process that made it,
// and the last close unmaps it there, not in the opener's process.
TEST_F(GlintDmaTest, InterruptBlockViewsAreUnmappedWhereTheyWereMade) {
  Boot(Desc());
  HANDLE ha = Open(a_);
  HANDLE hb = nt::user::DuplicateHandle(a_, ha, b_);
  Mapping va = MapBlock(a_, ha), vb = MapBlock(b_, hb);
  ASSERT_EQ(va.status, STATUS_SUCCESS);
  ASSERT_EQ(vb.status, STATUS_SUCCESS);
  std::vector<nt::ProcessMapping> keep;
  ASSERT_TRUE(View(b_, vb.user, &keep));
  nt::user::CloseHandle(b_, hb);  // not the last handle: both views stay
  EXPECT_TRUE(View(b_, vb.user, &keep));
  nt::user::CloseHandle(a_, ha);
  EXPECT_FALSE(View(a_, va.user, &keep));
  EXPECT_FALSE(View(b_, vb.user, &keep));
  EXPECT_TRUE(nt::DriverFaults().empty());
}

// However many opens a process makes, its views of the block are bounded;
// another process still gets its own.
TEST_F(GlintDmaTest, InterruptBlockViewsAreBoundedPerProcess) {
  Boot(Desc());
  std::vector<HANDLE> handles;
  for (int i = 0; i < 20; i++) handles.push_back(Open(a_));
  int made = 0;
  for (int round = 0; round < 8; round++)
    for (HANDLE h : handles) made += MapBlock(a_, h).status == STATUS_SUCCESS ? 1 : 0;
  EXPECT_EQ(made, 8);
  HANDLE hb = Open(b_);
  int made_b = 0;
  while (made_b < 20 && MapBlock(b_, hb).status == STATUS_SUCCESS) made_b++;
  EXPECT_EQ(made_b, 8);
  for (HANDLE h : handles) nt::user::CloseHandle(a_, h);
  int left_a = 0, left_b = 0;
  for (const auto& x : nt::ProcessMappings(a_)) left_a += x.read_only ? 1 : 0;
  for (const auto& x : nt::ProcessMappings(b_)) left_b += x.read_only ? 1 : 0;
  EXPECT_EQ(left_a, 0);
  EXPECT_EQ(left_b, 8);
  // Views given back can be made again.
  HANDLE again = Open(a_);
  EXPECT_EQ(MapBlock(a_, again).status, STATUS_SUCCESS);
  nt::user::CloseHandle(a_, again);
  nt::user::CloseHandle(b_, hb);
  EXPECT_TRUE(nt::DriverFaults().empty());
}

// A process that ends while another holds its handle: its buffer and
// block views go at its end, in it, and the entries are free again; the
// other process keeps its own, and the last close later touches only them.
TEST_F(GlintDmaTest, AnEndingProcessLosesItsViewsInItself) {
  Boot(Desc());
  HANDLE ha = Open(a_);
  HANDLE hb = nt::user::DuplicateHandle(a_, ha, b_);
  Mapping ma = Map(a_, ha, 3), va = MapBlock(a_, ha);
  Mapping mb = Map(b_, hb, 4), vb = MapBlock(b_, hb);
  ASSERT_EQ(ma.status, STATUS_SUCCESS);
  ASSERT_EQ(va.status, STATUS_SUCCESS);
  ASSERT_EQ(mb.status, STATUS_SUCCESS);
  ASSERT_EQ(vb.status, STATUS_SUCCESS);
  const size_t system_views = nt::ProcessMappings(nt::SystemProcess()).size();
  {
    // It ends while B is the current process.
    nt::ProcessScope in_b(b_);
    nt::DestroyProcess(a_);
  }
  a_ = nullptr;
  std::vector<nt::ProcessMapping> keep;
  EXPECT_TRUE(View(b_, mb.user, &keep));
  EXPECT_TRUE(View(b_, vb.user, &keep));
  EXPECT_EQ(nt::ProcessMappings(nt::SystemProcess()).size(), system_views);
  Mapping again = Map(b_, hb, 3);
  EXPECT_EQ(again.status, STATUS_SUCCESS);
  nt::user::CloseHandle(b_, hb);
  int left = 0;
  for (const auto& x : nt::ProcessMappings(b_)) left += x.section ? 1 : 0;
  EXPECT_EQ(left, 0);
  EXPECT_TRUE(nt::DriverFaults().empty()) << nt::DriverFaults().front().what;
}

// Busy clients cannot take every view slot of the block: 8 processes that
// each map all they can still leave a slot for a ninth.
TEST_F(GlintDmaTest, InterruptBlockViewSlotsKeepRoomForNewClients) {
  Boot(Desc());
  std::vector<nt::Process*> procs{a_, b_};
  for (int i = 2; i < 9; i++) procs.push_back(nt::CreateUserProcess("client " + std::to_string(i)));
  std::vector<HANDLE> handles;
  std::vector<int> made;
  for (size_t i = 0; i < 8; i++) {
    handles.push_back(Open(procs[i]));
    int n = 0;
    while (n < 20 && MapBlock(procs[i], handles[i]).status == STATUS_SUCCESS) n++;
    made.push_back(n);
  }
  // The first ones take their whole 8; once only the kept slots are free,
  // each further process gets its first view only.
  EXPECT_EQ(made, (std::vector<int>{8, 8, 8, 8, 8, 8, 1, 1}));
  handles.push_back(Open(procs[8]));
  EXPECT_EQ(MapBlock(procs[8], handles[8]).status, STATUS_SUCCESS);
  EXPECT_EQ(MapBlock(procs[8], handles[8]).status, STATUS_INSUFFICIENT_RESOURCES);
  for (size_t i = 0; i < procs.size(); i++) nt::user::CloseHandle(procs[i], handles[i]);
  for (size_t i = 2; i < procs.size(); i++) nt::DestroyProcess(procs[i]);
  EXPECT_TRUE(nt::DriverFaults().empty());
}

TEST_F(GlintDmaTest, NoInterruptBlockWithoutInterrupts) {
  Boot(Desc({}, false));
  EXPECT_EQ(Caps() & kCapsInterrupts, 0u);
  HANDLE h = Open(a_);
  ASSERT_TRUE(h);
  EXPECT_EQ(MapBlock(a_, h).status, STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(Map(a_, h, 0).status, STATUS_SUCCESS);
  nt::user::CloseHandle(a_, h);
}

struct SelfTestCase {
  const char* name;
  const char* knob;
  uint32_t caps;
};
class GlintDmaSelfTest : public GlintDmaTest, public ::testing::WithParamInterface<SelfTestCase> {};

TEST_P(GlintDmaSelfTest, CapabilitiesFollowTheSelfTest) {
  Boot(Desc(GetParam().knob ? std::vector<std::string>{GetParam().knob} : std::vector<std::string>{}));
  EXPECT_EQ(Caps() & (kCapsInterrupts | kCapsDma), GetParam().caps);
  HANDLE h = Open(a_);
  ASSERT_TRUE(h);  // the device stays; mappings follow the pool
  EXPECT_EQ(Map(a_, h, 0).status, (GetParam().caps & kCapsDma) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER);
  EXPECT_EQ(MapBlock(a_, h).status,
            (GetParam().caps & kCapsInterrupts) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES);
  nt::user::CloseHandle(a_, h);
}
INSTANTIATE_TEST_SUITE_P(Machines, GlintDmaSelfTest,
                         ::testing::Values(SelfTestCase{"InterruptsWork", nullptr, kCapsInterrupts | kCapsDma},
                                           SelfTestCase{"InterruptsNeverArrive", "no_irq", kCapsDma},
                                           SelfTestCase{"DmaNeverFinishes", "dma_stall", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GlintDmaTest, QueuedCommandsRunAndRetraceActionsHappen) {
  Boot(Desc());
  // The display driver's view of the pool and of the block.
  std::vector<uint32_t> desc(8 * 6);
  ASSERT_EQ(Video(kQueryBuffers, nullptr, 0, desc.data(), 8 * 24), 0u);
  uint32_t block = 0;
  ASSERT_EQ(Video(kQueryBlock, nullptr, 0, &block, 4), 0u);
  auto icb = reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(block));

  // A client writes command data into buffer 2 and watches the block.
  HANDLE h = Open(a_);
  Mapping buf = Map(a_, h, 2), view = MapBlock(a_, h);
  ASSERT_EQ(buf.status, STATUS_SUCCESS);
  ASSERT_EQ(view.status, STATUS_SUCCESS);
  const uint32_t words[] = {0x165, 0xC0FFEE, (1u << 16) | 0x166, 1, 2};
  std::memcpy(buf.user, words, sizeof words);

  // Queue on, then one entry: bus address (a Gamma logical address) and count.
  hw::GlintDmaModel* dma = hw::GlintDma(hw::M().Glint());
  PHYSICAL_ADDRESS ctl;
  ctl.QuadPart = 0xC4000000;
  auto regs = static_cast<PUCHAR>(MmMapIoSpace(ctl, 0x20000, MmNonCached));
  ASSERT_TRUE(regs);
  auto reg = [&](ULONG off) { return reinterpret_cast<PULONG>(regs + off); };
  icb[80 / 4] = 9;
  WRITE_REGISTER_ULONG(reg(0x08), 0x09);
  const size_t before = dma->transfers.size();
  icb[(92 + 12 * icb[72 / 4]) / 4] = desc[6 * 2];
  icb[(96 + 12 * icb[72 / 4]) / 4] = 5;
  icb[72 / 4] = (icb[72 / 4] + 1) % 9;
  WRITE_REGISTER_ULONG(reg(0x38), 7);
  READ_REGISTER_ULONG(reg(0x2000));
  ASSERT_EQ(dma->transfers.size(), before + 1);
  EXPECT_EQ(dma->transfers.back().address, desc[6 * 2]);
  hw::GlintChip* mx = hw::GlintModel(hw::M().Glint())->ChipAt(1);
  EXPECT_EQ(mx->Peek(0x8000 + 8 * 0x165, 4), 0xC0FFEEu);
  EXPECT_EQ(mx->Peek(0x8000 + 8 * 0x166, 4), 2u);
  // The client sees the queue drained.
  uint32_t head, tail;
  std::memcpy(&head, view.user + 72, 4);
  std::memcpy(&tail, view.user + 76, 4);
  EXPECT_EQ(head, tail);

  // Show display buffer 1 at the next vertical retrace.
  icb[24 / 4] = 4;
  icb[0] = icb[0] | 4;
  WRITE_REGISTER_ULONG(reg(0x10), 0x10);
  WRITE_REGISTER_ULONG(reg(0x08), READ_REGISTER_ULONG(reg(0x08)) | 0x10);
  LARGE_INTEGER wait;
  wait.QuadPart = -200000;  // 20 ms
  KeDelayExecutionThread(KernelMode, FALSE, &wait);
  EXPECT_EQ(mx->Peek(0x6008, 4), 1u);
  EXPECT_EQ(icb[0] & 4, 0u);
  EXPECT_NE(icb[0] & 2, 0u);
  EXPECT_FALSE(hw::Irq().Any());
  MmUnmapIoSpace(regs, 0x20000);
  nt::user::CloseHandle(a_, h);
  EXPECT_TRUE(nt::DriverFaults().empty());
}

// Every allocation of the boot can fail; the driver then boots without the
// part that needed it (or not at all), never half-way.
class GlintDmaFaultTest : public GlintDmaTest, public ::testing::WithParamInterface<hw::FaultSite> {};

TEST_P(GlintDmaFaultTest, EachAllocationCanFail) {
  const hw::FaultSite site = GetParam();
  std::string err;
  ASSERT_TRUE(hw::BuildMachine(Desc(), &err)) << err;
  ASSERT_EQ(nt::LoadMiniport(TROVAM_PATH), STATUS_SUCCESS);
  HANDLE first = nullptr;
  ASSERT_EQ(nt::OpenVideoDevice(nt::VideoDevices()[0].number, &first), STATUS_SUCCESS);
  nt::CloseVideoDevice(first);
  const uint32_t calls = hw::Faults().Calls(site);
  ASSERT_GT(calls, 0u);
  for (uint32_t n = 1; n <= calls; n++) {
    SCOPED_TRACE("call " + std::to_string(n));
    ASSERT_TRUE(hw::BuildMachine(Desc(), &err)) << err;
    const uint32_t pool_before = nt::PoolStatistics().live_blocks;
    hw::Faults().FailAt(site, n);
    const NTSTATUS st = nt::LoadMiniport(TROVAM_PATH);
    EXPECT_TRUE(nt::DriverFaults().empty()) << nt::DriverFaults().front().what;
    if (st != STATUS_SUCCESS || nt::VideoDevices().empty()) {
      EXPECT_TRUE(nt::VideoDevices().empty());
      ExpectNothingLeft(pool_before);
      continue;
    }
    HANDLE v = nullptr;
    if (nt::OpenVideoDevice(nt::VideoDevices()[0].number, &v) != STATUS_SUCCESS) continue;
    nt::Process* p = nt::CreateUserProcess("client");
    HANDLE h = Open(p);
    const uint32_t caps = Caps();
    if (h) {
      // What the capability word promises works.
      if (caps & kCapsDma) {
        EXPECT_EQ(Map(p, h, 0).status, STATUS_SUCCESS);
      }
      if (caps & kCapsInterrupts) {
        EXPECT_EQ(MapBlock(p, h).status, STATUS_SUCCESS);
      }
    }
    nt::DestroyProcess(p);
    nt::CloseVideoDevice(v);
    EXPECT_TRUE(nt::DriverFaults().empty()) << nt::DriverFaults().front().what;
  }
}
INSTANTIATE_TEST_SUITE_P(Sites, GlintDmaFaultTest,
                         ::testing::Values(hw::FaultSite::Contiguous, hw::FaultSite::CommonBuffer,
                                           hw::FaultSite::DeviceCreate, hw::FaultSite::Pool),
                         [](const auto& info) {
                           switch (info.param) {
                             case hw::FaultSite::Contiguous: return std::string("Contiguous");
                             case hw::FaultSite::CommonBuffer: return std::string("CommonBuffer");
                             case hw::FaultSite::DeviceCreate: return std::string("DeviceCreate");
                             default: return std::string("Pool");
                           }
                         });

}  // namespace
