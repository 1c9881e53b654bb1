// The DMA buffer pool: its registry settings, the contiguous and the AGP
// paths, the Gamma table's part in it, the coherency test, the line buffer
// and the pool requests of the dispatcher.
#include <cstring>

#include "dma_fixture.h"

namespace {

using dmat::DmaBoot;

class PoolTest : public DmaBoot {};

TEST_F(PoolTest, DefaultPoolIsEightAlignedBuffersBehindTheGammaTable) {
  Boot(Desc());
  ASSERT_TRUE(Pool());
  const ULONG want = GLINT_CAPS_DMA | GLINT_CAPS_GAMMA_TABLE | GLINT_CAPS_INTERRUPTS;
  EXPECT_EQ(Caps() & want, want);
  ASSERT_EQ(Pool()->ulCount, 8u);
  EXPECT_EQ(Pool()->ulCached, 1u);
  const ULONGLONG base = static_cast<ULONGLONG>(Pool()->Entry[0].Physical.QuadPart);
  EXPECT_EQ(base % 0x10000, 0u);
  PTAVO_DMA_STATE st = St();
  for (ULONG i = 0; i < 8; i++) {
    const DMA_BUFFER_ENTRY& e = Pool()->Entry[i];
    EXPECT_EQ(e.ulSize, 0x40000u);
    EXPECT_EQ(e.ulOwner, 0u);
    EXPECT_EQ(static_cast<ULONGLONG>(e.Physical.QuadPart), base + i * 0x40000ull);
    EXPECT_EQ(MmGetPhysicalAddress(e.pvKernel).QuadPart, e.Physical.QuadPart);
    // Gamma logical addresses: each page's table entry holds its bus page.
    EXPECT_EQ(static_cast<ULONGLONG>(e.Dma.QuadPart), st->ulPoolGamma + i * 0x40000ull);
    for (ULONG page = 0; page < 0x40; page += 0x3F) {
      const ULONG logical = e.Dma.u.LowPart + page * PAGE_SIZE;
      EXPECT_EQ(st->pTable[logical >> 12], (e.Physical.u.LowPart + page * PAGE_SIZE) | 7);
    }
  }
  EXPECT_NE(Reg(GAMMA_COMMAND_MODE) & 4, 0u);
  EXPECT_TRUE(nt::DriverFaults().empty());
}

struct SizeCase {
  u32 value;
  ULONG size;
};
class PoolSizeTest : public DmaBoot, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PoolSizeTest, SizeOfBufferIsRoundedAndBounded) {
  hw::MachineDesc d = Desc();
  Service(d, "GLintDMA.SizeOfBuffer", GetParam().value);
  Boot(d);
  ASSERT_TRUE(Pool());
  EXPECT_EQ(Pool()->Entry[0].ulSize, GetParam().size);
  EXPECT_EQ(Pool()->Entry[1].Physical.QuadPart - Pool()->Entry[0].Physical.QuadPart, GetParam().size);
}
INSTANTIATE_TEST_SUITE_P(Sizes, PoolSizeTest,
                         ::testing::Values(SizeCase{0x10001, 0x11000}, SizeCase{0, 8192}, SizeCase{0x80000, 0x40000},
                                           SizeCase{0x1000, 0x1000}));

TEST_F(PoolTest, ShortMemoryLowersTheCount) {
  // Requests for five or more buffers find no contiguous memory.
  before_entry_ = [] { hw::Faults().FailSizeAtLeast(hw::FaultSite::Contiguous, 5 * 0x40000 + 0xF000); };
  Boot(Desc());
  ASSERT_TRUE(Pool());
  EXPECT_EQ(Pool()->ulCount, 4u);
  std::vector<u8> b(8);
  EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_QUERY_NUM_DMA_BUFFERS, b, 0, 8), std::make_pair(ULONG(NO_ERROR), ULONG(8)));
  EXPECT_EQ(Word(b, 0), 4u);
  EXPECT_EQ(Word(b, 1), 24u);
}

TEST_F(PoolTest, NoPoolWithoutBuffersOrOnAnotherSystemVersion) {
  for (int variant = 0; variant < 2; variant++) {
    hw::MachineDesc d = Desc();
    if (variant == 0) Service(d, "GLintDMA.NumberOfBuffers", 0);
    before_entry_ = [variant] {
      if (variant == 1) nt::SetOsVersion(5, 0, 2195);
    };
    Boot(d);
    EXPECT_FALSE(Pool()) << variant;
    EXPECT_EQ(Caps() & (GLINT_CAPS_DMA | GLINT_CAPS_GAMMA_TABLE), 0u) << variant;
    EXPECT_FALSE(nt::DeviceByName("\\Driver\\GlintDMADriver")) << variant;
    std::vector<u8> b(8);
    EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_QUERY_NUM_DMA_BUFFERS, b, 0, 8).first, ULONG(ERROR_DEV_NOT_EXIST));
    TearDown();
  }
}

// GLintDMA.CachedBuffers decides unless it cannot be read at all (a value
// of the wrong kind): then a DMA of a cached buffer does.
struct CoherencyCase {
  const char* name;
  bool unreadable;
  const char* knob;
  ULONG coherency;  // TAVO_DMA_STATE::ulCoherency
  bool cached;
  bool dma;
};
class CoherencyTest : public DmaBoot, public ::testing::WithParamInterface<CoherencyCase> {};

TEST_P(CoherencyTest, DecidesTheCachedFlag) {
  const CoherencyCase& c = GetParam();
  hw::MachineDesc d = Desc(c.knob ? std::vector<std::string>{c.knob} : std::vector<std::string>{});
  if (c.unreadable) d.registry.push_back(mpb::Binary(mpb::ServiceKey(), "GLintDMA.CachedBuffers", {1, 2, 3, 4, 5, 6, 7, 8}));
  Boot(d);
  EXPECT_EQ(St()->ulCoherency, c.coherency);
  EXPECT_EQ((Caps() & GLINT_CAPS_DMA) != 0, c.dma);
  if (c.dma) {
    ASSERT_TRUE(Pool());
    EXPECT_EQ(Pool()->ulCached != 0, c.cached);
    EXPECT_EQ(Ext()->LineBuffer.ulCached != 0, c.cached);
  } else {
    EXPECT_FALSE(Pool());
  }
  // The test leaves the Gamma in the command mode it found (logical
  // addresses once the pool is in the table) and nothing of its buffer
  // behind: the table and the line buffer are the common buffers left.
  EXPECT_EQ((Reg(GAMMA_COMMAND_MODE) & 4) != 0, c.dma);
  EXPECT_EQ(nt::CommonBuffersInUse(), c.dma ? 2u : 1u);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, CoherencyTest,
    ::testing::Values(CoherencyCase{"Registry", false, nullptr, 0, true, true},
                      CoherencyCase{"Coherent", true, nullptr, 1, true, true},
                      CoherencyCase{"NotCoherent", true, "stale_dma", 2, false, true},
                      CoherencyCase{"TransferNeverEnds", true, "dma_stall", 3, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The probe reads the output FIFO empty and puts FilterMode back, so the next
// mode set's clear-screen (which waits for exactly the two words of its own
// Sync) finds nothing stale. The probe runs when GLintDMA.CachedBuffers
// cannot be read as a DWORD, or when its read fails.
class CoherencyProbeTest : public DmaBoot {
 protected:
  // After the boot: the chips' output FIFOs are empty, FilterMode is as
  // the probe found it, and a mode set works.
  void ExpectCleanChipAndModeSet() {
    for (hw::GlintChip* c : Model()->chips) {
      EXPECT_TRUE(c->output_fifo.empty()) << c->name() << " holds " << c->output_fifo.size() << " words";
      EXPECT_EQ(c->Peek(TavoTagOffset(0x180), 4), 0u) << c->name() << " FilterMode";
    }
    const auto modes = Modes();
    const auto* m = Find(modes, 1024, 768, 32, 75);
    ASSERT_TRUE(m);
    EXPECT_EQ(SetMode(*m), NO_ERROR);
  }
};

TEST_F(CoherencyProbeTest, ValueThatIsNoDword) {
  struct Case {
    const char* what;
    nt::RegValue value;
  };
  nt::RegValue nine_bytes;
  nine_bytes.type = REG_DWORD;
  nine_bytes.data = {1, 0, 0, 0, 0, 0, 0, 0, 0};
  const Case kCases[] = {{"binary of 8 bytes", nt::RegValue::FromBinary({1, 2, 3, 4, 5, 6, 7, 8})},
                         {"DWORD of 9 bytes", nine_bytes}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    before_entry_ = [&c] { nt::RegistrySet(nt::ServiceKeyPath("trovam") + "\\GLintDMA.CachedBuffers", c.value); };
    Boot(Desc());
    EXPECT_EQ(St()->ulCoherency, 1u);  // the probe ran
    ExpectCleanChipAndModeSet();
    TearDown();
  }
}

TEST_F(CoherencyProbeTest, OneFailedRegistryRead) {
  Boot(Desc());
  const u32 calls = hw::Faults().Calls(hw::FaultSite::Registry);
  ASSERT_GT(calls, 0u);
  TearDown();
  u32 probes = 0;
  for (u32 n = 1; n <= calls; n++) {
    SCOPED_TRACE("registry call " + std::to_string(n));
    before_entry_ = [n] { hw::Faults().FailAt(hw::FaultSite::Registry, n); };
    Boot(Desc(), false);
    if (entry_status_ == STATUS_SUCCESS && !nt::VideoDevices().empty() &&
        nt::OpenVideoDevice(nt::VideoDevices()[0].number, &device_) == STATUS_SUCCESS) {
      if (St()->ulCoherency != 0) {
        probes++;
        ExpectCleanChipAndModeSet();
      }
    }
    TearDown();
  }
  EXPECT_GT(probes, 0u);  // some failed read made the probe run
}

TEST_F(PoolTest, AgpPoolWithAWriteCombiningRange) {
  before_entry_ = [] {
    // Write-back RAM ranges (64 MB at 0, 1 MB at 64 MB) and a chipset that
    // sets a write-combining range over a write-combined mapping.
    nt::SetMtrr(0, 0x0000000 | 6, 0xFFC000000ull | 0x800);
    nt::SetMtrr(1, 0x4000000 | 6, 0xFFFF00000ull | 0x800);
    nt::SetAutoWriteCombiningMtrr(true);
  };
  Boot(Desc({}, true, "agp.json"));
  EXPECT_NE(Caps() & GLINT_CAPS_AGP, 0u);
  ASSERT_TRUE(Pool());
  EXPECT_TRUE(St()->bAgpPool);
  EXPECT_EQ(Pool()->ulCount, 8u);
  // 2 MB of write-combined memory on a 2 MB boundary.
  EXPECT_EQ(Pool()->Entry[0].Physical.QuadPart % 0x200000, 0);
  bool wc = false;
  for (const auto& m : hw::MapLog())
    if (!m.unmap && m.ok && m.cache == MmWriteCombined && m.phys == static_cast<hw::u64>(Pool()->Entry[0].Physical.QuadPart))
      wc = true;
  EXPECT_TRUE(wc);

  // The bridge's chipset registers and the AGP commands: one rate, the
  // highest both sides offer (2x), sideband addressing, enable.
  hw::PciFunction* bridge = hw::M().pci.Find(0, 0, 0);
  hw::PciFunction* board = hw::M().pci.Find(0, 5, 0);
  EXPECT_EQ(bridge->Peek(0x50, 2) & 0x200, 0u);
  EXPECT_EQ(bridge->Peek(0xB0, 4) & 0x80, 0x80u);
  EXPECT_EQ(bridge->Peek(0x90, 1) & 0x80, 0u);
  EXPECT_EQ(bridge->Peek(0xF4, 1) & 1, 1u);
  EXPECT_EQ(bridge->Peek(0xA8, 4), 0x302u);
  EXPECT_EQ(board->Peek(0x50, 4), 0x07000302u);
}

TEST_F(PoolTest, AgpWithoutAWriteCombiningRangeFallsBackAndFreesItsMemory) {
  Boot(Desc({}, true, "agp.json"));
  EXPECT_EQ(Caps() & GLINT_CAPS_AGP, 0u);
  ASSERT_TRUE(Pool());
  EXPECT_FALSE(St()->bAgpPool);
  // The AGP board was configured; its memory attempt was given back.
  EXPECT_EQ(hw::M().pci.Find(0, 5, 0)->Peek(0x50, 4) & 0x100, 0x100u);
  int maps = 0;
  for (const auto& m : hw::MapLog())
    if (m.cache == MmWriteCombined) maps += m.unmap ? -1 : 1;
  EXPECT_EQ(maps, 0);
}

TEST_F(PoolTest, WriteCombiningSizeAndRangeChecks) {
  Boot(Desc());
  EXPECT_EQ(MinWCsize(0x200000), 0u);  // no MTRRs at all
  nt::SetMtrr(0, 0x0000000 | 6, 0xFFC000000ull | 0x800);
  nt::SetMtrr(1, 0x4000000 | 6, 0xFFFF00000ull | 0x800);
  EXPECT_EQ(MinWCsize(0x200000), 0x200000u);
  EXPECT_EQ(MinWCsize(0x100), 0x200000u);  // the largest range / 2^5 is the least
  for (unsigned n = 2; n < 8; n++) nt::SetMtrr(n, 0x8000000 * n | 0, 0xFFF000000ull | 0x800);
  // Eight valid ranges: the least window is the largest range itself (the
  // divisor stays 1), too large for the write-back memory there is.
  EXPECT_EQ(MinWCsize(0x200000), 0u);
  nt::SetMtrr(7, 0x20000000 | 1, 0xFFFE00000ull | 0x800);
  EXPECT_TRUE(check_mtrr(0x20000000, 0));
  EXPECT_FALSE(check_mtrr(0x20200000, 0));
  EXPECT_FALSE(check_mtrr(0x20000000, 1));
  nt::SetMtrr(7, 0x20000000 | 1, 0xFFFE00000ull);
  EXPECT_FALSE(check_mtrr(0x20000000, 0));
  ULONGLONG b, m;
  EXPECT_EQ(RDMTRR(8, &b, &m), STATUS_UNSUCCESSFUL);
}

TEST_F(PoolTest, LineBufferIsLockedIntoTheTable) {
  Boot(Desc());
  const LINE_BUFFER_INFO& lb = Ext()->LineBuffer;
  ASSERT_TRUE(lb.pvKernelAddress);
  EXPECT_EQ(lb.ulSize, 16384u);
  EXPECT_EQ(lb.ulBusAddressLow, St()->ulLineBufferGamma);
  EXPECT_EQ(lb.ulBusAddressHigh, 0u);
  EXPECT_EQ(St()->pTable[lb.ulBusAddressLow >> 12], MmGetPhysicalAddress(lb.pvKernelAddress).u.LowPart | 7);
  std::vector<u8> b(24, 0xEE);
  EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_QUERY_LINE_BUFFER, b, 0, 24), std::make_pair(ULONG(NO_ERROR), ULONG(24)));
  EXPECT_EQ(Word(b, 0), lb.ulBusAddressLow);
  EXPECT_EQ(Word(b, 3), 16384u);
  EXPECT_EQ(Word(b, 5), 0u);
  EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_QUERY_LINE_BUFFER, b, 0, 23).first, ULONG(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(PoolTest, DescribeRequestsCheckTheirBuffers) {
  Boot(Desc());
  std::vector<u8> b(8 * 24, 0xEE);
  EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_QUERY_NUM_DMA_BUFFERS, b, 0, 7).first, ULONG(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_QUERY_DMA_BUFFERS, b, 0, 8 * 24 - 1).first, ULONG(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_EQ(Req(IOCTL_VIDEO_TAVO_QUERY_DMA_BUFFERS, b, 0, 8 * 24), std::make_pair(ULONG(NO_ERROR), ULONG(8 * 24)));
  for (ULONG i = 0; i < 8; i++) {
    const DMA_BUFFER_ENTRY& e = Pool()->Entry[i];
    EXPECT_EQ(Word(b, 6 * i + 0), e.Dma.u.LowPart);
    EXPECT_EQ(Word(b, 6 * i + 2), reinterpret_cast<ULONG_PTR>(e.pvKernel));
    EXPECT_EQ(Word(b, 6 * i + 3), e.ulSize);
    EXPECT_EQ(Word(b, 6 * i + 4), 0xEEEEEEEEu);  // the display driver's word
    EXPECT_EQ(Word(b, 6 * i + 5), 0u);
  }
}

TEST_F(PoolTest, DispatcherMappingsBelongToTheirProcess) {
  Boot(Desc());
  std::vector<u8> b = Words({0, 3});
  ASSERT_EQ(Req(IOCTL_VIDEO_TAVO_MAP_DMA_MEMORY, b, 8, 8), std::make_pair(ULONG(NO_ERROR), ULONG(8)));
  const ULONG user = Word(b, 0);
  EXPECT_EQ(Word(b, 1), 0x40000u);
  // The view is the buffer, no more.
  bool found = false;
  for (const auto& m : nt::ProcessMappings(nt::SystemProcess()))
    if (hw::HostAddr(m.address) == user) {
      found = true;
      EXPECT_EQ(m.physical, static_cast<hw::u64>(Pool()->Entry[3].Physical.QuadPart));
      EXPECT_EQ(m.length, 0x40000u);
    }
  EXPECT_TRUE(found);
  b = Words({0, 3});
  EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_MAP_DMA_MEMORY, b, 8, 8).first, ULONG(ERROR_INVALID_PARAMETER));  // already mapped
  b = Words({0, 8});
  EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_MAP_DMA_MEMORY, b, 8, 8).first, ULONG(ERROR_INVALID_PARAMETER));
  b = Words({0, 0xFFFFFFFF});
  EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_MAP_DMA_MEMORY, b, 8, 8).first, ULONG(ERROR_INVALID_PARAMETER));
  b = Words({0, 3});
  EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_MAP_DMA_MEMORY, b, 7, 8).first, ULONG(ERROR_INSUFFICIENT_BUFFER));

  // Another process cannot unmap it.
  nt::Process* other = nt::CreateUserProcess("other");
  {
    nt::ProcessScope scope(other);
    b = Words({0, 3});
    EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_UNMAP_DMA_MEMORY, b, 8, 0).first, ULONG(ERROR_INVALID_PARAMETER));
  }
  EXPECT_NE(Pool()->Entry[3].ulOwner, 0u);
  b = Words({0, 3});
  EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_UNMAP_DMA_MEMORY, b, 8, 0), std::make_pair(ULONG(NO_ERROR), ULONG(0)));
  EXPECT_EQ(Pool()->Entry[3].ulOwner, 0u);
  b = Words({0, 3});
  EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_UNMAP_DMA_MEMORY, b, 8, 8).first,
            ULONG(ERROR_INVALID_PARAMETER));  // not mapped any more
  nt::DestroyProcess(other);
  EXPECT_TRUE(nt::DriverFaults().empty());
}

// Lock, unlock and transfer requests of the dispatcher name user memory
// (probed in user mode) and lock handles, never kernel pointers.
TEST_F(PoolTest, UserMemoryRequestsCheckWhatTheyAreGiven) {
  Boot(Desc());
  nt::Process* p = nt::CreateUserProcess("client");
  auto mem = static_cast<u8*>(nt::UserAlloc(p, 2 * 4096));
  nt::ProcessScope scope(p);
  // An address near 0 (a fuzzed request once made the MDL code do
  // arithmetic on a null page) and a kernel address fail.
  for (u32 address : {0x1Eu, static_cast<u32>(hw::HostAddr(Pool()->Entry[0].pvKernel))}) {
    std::vector<u8> b = Words({address, 0x100, 0});
    EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_LOCK_USER_MEMORY, b, 12, 12).first, ULONG(ERROR_INVALID_PARAMETER)) << address;
  }
  std::vector<u8> b = Words({hw::HostAddr(mem) + 8, 4096, 0});
  ASSERT_EQ(Req(IOCTL_VIDEO_TAVO_LOCK_USER_MEMORY, b, 12, 12), std::make_pair(ULONG(NO_ERROR), ULONG(12)));
  const u32 handle = Word(b, 2);
  EXPECT_EQ(Word(b, 1), 4096u);
  auto sys = reinterpret_cast<u8*>(static_cast<uintptr_t>(Word(b, 0)));
  sys[0] = 0x77;  // the system address shows the user's memory
  EXPECT_EQ(mem[8], 0x77);
  EXPECT_EQ(nt::MdlsLocked(), 3u);
  b = Words({0, 0, handle + 1});
  EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_UNLOCK_USER_MEMORY, b, 12, 0).first, ULONG(ERROR_INVALID_PARAMETER));
  b = Words({0, 0, handle});
  EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_UNLOCK_USER_MEMORY, b, 12, 0).first, ULONG(NO_ERROR));
  EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_UNLOCK_USER_MEMORY, b, 12, 0).first, ULONG(ERROR_INVALID_PARAMETER));  // gone
  EXPECT_EQ(nt::MdlsLocked(), 2u);

  // A transfer to the chip of the user's words; one to the host of the
  // output FIFO. Both probe in user mode with the access the chip needs.
  auto w = reinterpret_cast<u32*>(mem + 4096 - 8);
  w[0] = 0x150;
  w[1] = 0xABCD;
  w[2] = 0x151;
  w[3] = 0x1234;
  b = Words({hw::HostAddr(w), 16, 0}, 12);
  EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_DMA_TRANSFER, b, 12, 12), std::make_pair(ULONG(NO_ERROR), ULONG(12)));
  EXPECT_EQ(Chip(1)->Peek(TavoTagOffset(0x151), 4), 0x1234u);
  EXPECT_EQ(nt::LockLog().back().operation, IoReadAccess);
  EXPECT_EQ(nt::LockLog().back().mode, UserMode);
  RegWrite(TavoTagOffset(0x180), 0xC00);  // FilterMode: the Sync's tag and value pass
  RegWrite(TavoTagOffset(0x188), 0x99);   // a Sync into the output FIFO
  b = Words({hw::HostAddr(mem), 8, 1}, 12);
  EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_DMA_TRANSFER, b, 12, 0), std::make_pair(ULONG(NO_ERROR), ULONG(0)));
  EXPECT_EQ(nt::LockLog().back().operation, IoWriteAccess);
  EXPECT_EQ(reinterpret_cast<u32*>(mem)[0], 0x188u);
  EXPECT_EQ(reinterpret_cast<u32*>(mem)[1], 0x99u);
  EXPECT_NE(Reg(GAMMA_COMMAND_MODE) & 4, 0u);  // logical addresses again
  b = Words({hw::HostAddr(mem) + 2, 8, 0}, 12);
  EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_DMA_TRANSFER, b, 12, 12).first, ULONG(ERROR_INVALID_PARAMETER));  // not word-aligned
  EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_DMA_TRANSFER, b, 11, 12).first, ULONG(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_TRUE(nt::DriverFaults().empty());
}

// A process that ends while it still holds a miniport object loses it: the
// object is free for the next process, a buffer comes to it cleared, and no
// page of the dead process stays locked. One case per kind of object.
enum class Held { kDispatcherMap, kContextHold, kContextHoldMapped, kUserLock, kGammaLock };
struct HeldCase {
  const char* name;
  Held held;
};
class ProcessEndTest : public PoolTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(ProcessEndTest, EndingProcessGivesBackWhatItHeld) {
  Boot(Desc());
  constexpr ULONG kIndex = 3;
  const size_t locked_before = nt::MdlsLocked();
  nt::Process* p = nt::CreateUserProcess("ending");
  auto mem = static_cast<u8*>(nt::UserAlloc(p, 2 * 4096));
  ASSERT_TRUE(mem);
  {
    nt::ProcessScope scope(p);
    std::vector<u8> b;
    switch (GetParam().held) {
      case Held::kContextHoldMapped:
      case Held::kContextHold:
        b = Words({kIndex, TAVO_DMA_CLAIM_CLIENT});
        ASSERT_EQ(Req(IOCTL_VIDEO_TAVO_CLAIM_DMA_BUFFER, b, 8, 0).first, ULONG(NO_ERROR));
        if (GetParam().held == Held::kContextHold) break;
        [[fallthrough]];
      case Held::kDispatcherMap:
        b = Words({0, kIndex});
        ASSERT_EQ(Req(IOCTL_VIDEO_TAVO_MAP_DMA_MEMORY, b, 8, 8).first, ULONG(NO_ERROR));
        std::memset(reinterpret_cast<void*>(static_cast<uintptr_t>(Word(b, 0))), 0xA5, 64);
        break;
      case Held::kUserLock:
        // Every lock slot, so that a leak leaves none for the next process.
        for (ULONG i = 0; i < TAVO_LOCK_HANDLES; i++) {
          b = Words({hw::HostAddr(mem), 64, 0});
          ASSERT_EQ(Req(IOCTL_VIDEO_TAVO_LOCK_USER_MEMORY, b, 12, 12).first, ULONG(NO_ERROR)) << i;
        }
        break;
      case Held::kGammaLock:
        b = Words({hw::HostAddr(mem), 2 * 4096, 1});
        ASSERT_EQ(Req(IOCTL_VIDEO_TAVO_GAMMA_LOCK_MEMORY, b, 12, 8).first, ULONG(NO_ERROR));
        break;
    }
  }
  if (GetParam().held == Held::kUserLock || GetParam().held == Held::kGammaLock) {
    EXPECT_GT(nt::MdlsLocked(), locked_before);
  }
  const ULONG pages_in_use = St()->ulPagesInUse;
  nt::DestroyProcess(p);
  EXPECT_TRUE(nt::DriverFaults().empty());
  EXPECT_EQ(nt::MdlsLocked(), locked_before);
  EXPECT_EQ(Pool()->Entry[kIndex].ulOwner, 0u);
  if (GetParam().held == Held::kGammaLock) {
    EXPECT_EQ(St()->ulPagesInUse, pages_in_use - 2);
  }

  // The next process takes the same objects.
  nt::Process* q = nt::CreateUserProcess("next");
  auto qmem = static_cast<u8*>(nt::UserAlloc(q, 2 * 4096));
  {
    nt::ProcessScope scope(q);
    std::vector<u8> b = Words({0, kIndex});
    ASSERT_EQ(Req(IOCTL_VIDEO_TAVO_MAP_DMA_MEMORY, b, 8, 8).first, ULONG(NO_ERROR));
    const auto* words = reinterpret_cast<const u8*>(static_cast<uintptr_t>(Word(b, 0)));
    for (int i = 0; i < 64; i++) {
      ASSERT_EQ(words[i], 0u) << i;
    }
    for (ULONG i = 0; i < TAVO_LOCK_HANDLES; i++) {
      b = Words({hw::HostAddr(qmem), 64, 0});
      ASSERT_EQ(Req(IOCTL_VIDEO_TAVO_LOCK_USER_MEMORY, b, 12, 12).first, ULONG(NO_ERROR)) << i;
    }
    b = Words({hw::HostAddr(qmem), 2 * 4096, 1});
    EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_GAMMA_LOCK_MEMORY, b, 12, 8).first, ULONG(NO_ERROR));
  }
  nt::DestroyProcess(q);
  EXPECT_TRUE(nt::DriverFaults().empty());
  EXPECT_EQ(nt::MdlsLocked(), locked_before);
}
INSTANTIATE_TEST_SUITE_P(Kinds, ProcessEndTest,
                         ::testing::Values(HeldCase{"DispatcherMap", Held::kDispatcherMap},
                                           HeldCase{"ContextHold", Held::kContextHold},
                                           HeldCase{"ContextHoldMapped", Held::kContextHoldMapped},
                                           HeldCase{"UserLock", Held::kUserLock},
                                           HeldCase{"GammaLock", Held::kGammaLock}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a pool (so without the GlintDMA device) user memory can still be
// locked; a process that ends with such a lock loses it all the same.
TEST_F(PoolTest, LocksGoWithTheirProcessWithoutAPool) {
  hw::MachineDesc d = Desc();
  Service(d, "GLintDMA.NumberOfBuffers", 0);
  Boot(d);
  ASSERT_FALSE(Pool());
  const size_t locked_before = nt::MdlsLocked();
  nt::Process* p = nt::CreateUserProcess("ending");
  auto mem = static_cast<u8*>(nt::UserAlloc(p, 4096));
  {
    nt::ProcessScope scope(p);
    std::vector<u8> b = Words({hw::HostAddr(mem), 64, 0});
    ASSERT_EQ(Req(IOCTL_VIDEO_TAVO_LOCK_USER_MEMORY, b, 12, 12).first, ULONG(NO_ERROR));
  }
  EXPECT_GT(nt::MdlsLocked(), locked_before);
  nt::DestroyProcess(p);
  EXPECT_TRUE(nt::DriverFaults().empty());
  EXPECT_EQ(nt::MdlsLocked(), locked_before);
}

}  // namespace
