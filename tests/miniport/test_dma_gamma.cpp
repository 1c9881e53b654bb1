// The Gamma logical-address table: its size from the physical-memory
// resource map, the reserved page zero, locking with first fit and
// splitting, unlocking with merging, the refusals, and a DMA that the chip
// fetches through the table.
#include <cstring>
#include "dma_fixture.h"

namespace {

using dmat::DmaBoot;

const char* kMemoryKey = "HARDWARE\\RESOURCEMAP\\System Resources\\Physical Memory";

// A resource list with memory descriptors of the given megabytes.
std::vector<u8> MemoryList(std::initializer_list<u32> mbs) {
  // The descriptors follow one another past the declared one-element array,
  // so they are placed by byte offset.
  const size_t first = offsetof(CM_RESOURCE_LIST, List) + offsetof(CM_FULL_RESOURCE_DESCRIPTOR, PartialResourceList) +
                       offsetof(CM_PARTIAL_RESOURCE_LIST, PartialDescriptors);
  std::vector<u8> b(sizeof(CM_RESOURCE_LIST) + sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR) * (mbs.size() + 1));
  auto list = reinterpret_cast<PCM_RESOURCE_LIST>(b.data());
  list->Count = 1;
  list->List[0].PartialResourceList.Count = static_cast<ULONG>(mbs.size() + 1);
  ULONG i = 0, at = 0;
  auto put = [&](const CM_PARTIAL_RESOURCE_DESCRIPTOR& d) {
    std::memcpy(b.data() + first + sizeof d * i++, &d, sizeof d);
  };
  for (u32 mb : mbs) {
    CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
    d.Type = CmResourceTypeMemory;
    d.u.Memory.Start.QuadPart = at;
    d.u.Memory.Length = mb << 20;
    at += mb << 20;
    put(d);
  }
  // A port descriptor does not count.
  CM_PARTIAL_RESOURCE_DESCRIPTOR port{};
  port.Type = CmResourceTypePort;
  port.u.Port.Length = 0x10000000;
  put(port);
  return b;
}

class GammaTest : public DmaBoot {
 protected:
  PTAVO_DMA_STATE T() { return St(); }
  // Locks a range of user memory through the request, in process p.
  ULONG Lock(nt::Process* p, void* address, ULONG length, ULONG* locked = nullptr, bool writable = true) {
    nt::ProcessScope scope(p);
    std::vector<u8> b = Words({hw::HostAddr(address), length, writable ? 1u : 0u});
    auto r = Req(IOCTL_VIDEO_TAVO_GAMMA_LOCK_MEMORY, b, 12, 8);
    if (locked) *locked = Word(b, 1);
    return r.first == NO_ERROR ? Word(b, 0) : GAMMA_LOCK_FAILED;
  }
  BOOLEAN Unlock(ULONG logical) {
    std::vector<u8> b = Words({logical});
    return Req(IOCTL_VIDEO_TAVO_GAMMA_UNLOCK_MEMORY, b, 4, 0).first == NO_ERROR;
  }
  ULONG FreeRegions() {
    ULONG n = 0;
    for (TAVO_LIST* e = T()->FreeList.Flink; e != &T()->FreeList; e = e->Flink) n++;
    return n;
  }
  ULONG AddressRegions() {
    ULONG n = 0;
    for (TAVO_LIST* e = T()->AddressList.Flink; e != &T()->AddressList; e = e->Flink) n++;
    return n;
  }
};

struct SizeCase {
  const char* name;
  std::vector<u32> mb;  // empty: no resource map (the system size decides)
  u32 misalign;
  bool table;
  ULONG pages;
  ULONG table_bytes;
};
class GammaSizeTest : public GammaTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(GammaSizeTest, TableCoversMemoryAbove24MB) {
  const SizeCase& c = GetParam();
  hw::MachineDesc d = Desc();
  if (!c.mb.empty()) {
    std::vector<u8> list = c.mb.size() == 1 ? MemoryList({c.mb[0]}) : MemoryList({c.mb[0], c.mb[1]});
    d.registry.push_back(mpb::Binary(kMemoryKey, ".Translated", list));
  }
  const u32 misalign = c.misalign;
  before_entry_ = [misalign] { nt::SetCommonBufferMisalignment(misalign); };
  Boot(d);
  EXPECT_EQ((Caps() & GLINT_CAPS_GAMMA_TABLE) != 0, c.table);
  EXPECT_EQ(T()->bGammaTable != 0, c.table);
  if (!c.table) {
    // The pool keeps its bus addresses.
    ASSERT_TRUE(Pool());
    EXPECT_EQ(Pool()->Entry[0].Dma.QuadPart, Pool()->Entry[0].Physical.QuadPart);
    return;
  }
  EXPECT_EQ(T()->ulPagesCovered, c.pages);
  EXPECT_EQ(T()->ulTableBytes, c.table_bytes);
  EXPECT_EQ(Reg(GAMMA_TABLE_PAGES), c.table_bytes / 4096);
  EXPECT_EQ(Reg(GAMMA_TABLE_ADDRESS), T()->TableBus.u.LowPart);
  EXPECT_EQ(T()->TableBus.u.LowPart % 4096, 0u);
}
INSTANTIATE_TEST_SUITE_P(
    Sizes, GammaSizeTest,
    ::testing::Values(SizeCase{"SystemSize", {}, 0, true, 10240, 61440},
                      SizeCase{"Map128MB", {64, 64}, 0, true, 10240, 61440},
                      SizeCase{"Map32MB", {16, 16}, 0, true, 2048, 12288},
                      SizeCase{"Map24MB", {24}, 0, false, 0, 0},
                      SizeCase{"Map27MB", {27}, 0, true, 768, 8192},
                      // A misaligned table loses a page; 26 MB then has no room left.
                      SizeCase{"Map26MBMisaligned", {26}, 0x800, false, 0, 0},
                      SizeCase{"Map32MBMisaligned", {32}, 0x800, true, 2048, 8192}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GammaTest, PageZeroIsReservedAndEmpty) {
  Boot(Desc());
  ASSERT_TRUE(T()->pPageZero);
  EXPECT_EQ(T()->pTable[0] & 7, 0u);
  EXPECT_EQ(T()->pPageZero->pFirstEntry, T()->pTable);
  EXPECT_FALSE(Unlock(0));
  EXPECT_FALSE(GammaUnlockMemoryBuffer(Ext(), 0));
  // Nothing locked gets logical page 0.
  EXPECT_GE(T()->ulPoolGamma, 4096u);
  EXPECT_GE(T()->ulLineBufferGamma, 4096u);
}

TEST_F(GammaTest, UserLockFillsOneEntryPerPage) {
  Boot(Desc());
  nt::Process* p = nt::CreateUserProcess("client");
  auto mem = static_cast<u8*>(nt::UserAlloc(p, 3 * 4096));
  ASSERT_TRUE(mem);
  const ULONG in_use = T()->ulPagesInUse, free_mr = T()->ulFreeMapRegisters;
  ULONG locked = 0;
  const ULONG logical = Lock(p, mem + 0x100, 8192, &locked);
  ASSERT_NE(logical, GAMMA_LOCK_FAILED);
  EXPECT_EQ(logical & 0xFFF, 0x100u);
  EXPECT_EQ(locked, 8192u);
  EXPECT_EQ(T()->ulPagesInUse, in_use + 3);
  EXPECT_EQ(T()->ulFreeMapRegisters, free_mr - 3);
  for (ULONG i = 0; i < 3; i++)
    EXPECT_EQ(T()->pTable[(logical >> 12) + i], nt::VirtualToPhysical(p, mem + i * 4096) | 7) << i;
  // A user lock is a user-mode probe for write access.
  ASSERT_FALSE(nt::LockLog().empty());
  EXPECT_EQ(nt::LockLog().back().mode, UserMode);
  EXPECT_EQ(nt::LockLog().back().operation, IoWriteAccess);
  // The pool's and the line buffer's ranges are not the client's to unlock.
  EXPECT_FALSE(Unlock(T()->ulPoolGamma));
  EXPECT_FALSE(Unlock(T()->ulLineBufferGamma));
  EXPECT_FALSE(Unlock(logical + 4096));  // never returned
  EXPECT_TRUE(Unlock(logical));
  EXPECT_EQ(T()->ulPagesInUse, in_use);
  EXPECT_EQ(T()->pTable[logical >> 12], 0u);
  nt::DestroyProcess(p);
}

TEST_F(GammaTest, LockRefusesKernelAndReadOnlyMemory) {
  Boot(Desc());
  nt::Process* p = nt::CreateUserProcess("client");
  auto ro = nt::UserAlloc(p, 4096, true);
  EXPECT_EQ(Lock(p, Pool()->Entry[0].pvKernel, 4096), GAMMA_LOCK_FAILED);  // a kernel address
  EXPECT_EQ(Lock(p, ro, 4096, nullptr, true), GAMMA_LOCK_FAILED);          // the chip would write
  EXPECT_NE(Lock(p, ro, 4096, nullptr, false), GAMMA_LOCK_FAILED);
  std::vector<u8> b = Words({0, 0, 0});
  EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_GAMMA_LOCK_MEMORY, b, 11, 8),
            std::make_pair(ULONG(ERROR_INSUFFICIENT_BUFFER), ULONG(12)));
  EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_GAMMA_LOCK_MEMORY, b, 12, 7),
            std::make_pair(ULONG(ERROR_INSUFFICIENT_BUFFER), ULONG(8)));
  nt::DestroyProcess(p);
}

TEST_F(GammaTest, UnlockingMergesNeighbours) {
  Boot(Desc());
  nt::Process* p = nt::CreateUserProcess("client");
  auto mem = static_cast<u8*>(nt::UserAlloc(p, 6 * 4096));
  const ULONG free_before = FreeRegions(), regions_before = AddressRegions();
  const ULONG a = Lock(p, mem, 2 * 4096), b = Lock(p, mem + 2 * 4096, 2 * 4096), c = Lock(p, mem + 4 * 4096, 2 * 4096);
  ASSERT_NE(c, GAMMA_LOCK_FAILED);
  EXPECT_EQ(b, a + 2 * 4096);
  EXPECT_EQ(c, b + 2 * 4096);
  EXPECT_EQ(AddressRegions(), regions_before + 3);
  EXPECT_TRUE(Unlock(b));
  EXPECT_EQ(FreeRegions(), free_before + 1);  // a hole between a and c
  EXPECT_TRUE(Unlock(a));
  EXPECT_EQ(FreeRegions(), free_before + 1);  // a and b merged, starting at a
  EXPECT_EQ(AddressRegions(), regions_before + 2);
  // Four pages fit the merged hole, at a's address.
  EXPECT_EQ(Lock(p, mem, 4 * 4096), a);
  EXPECT_TRUE(Unlock(a));
  EXPECT_TRUE(Unlock(c));
  EXPECT_EQ(FreeRegions(), free_before);
  EXPECT_EQ(AddressRegions(), regions_before);
  nt::DestroyProcess(p);
}

TEST_F(GammaTest, ChipFetchesThroughTheTable) {
  Boot(Desc());
  nt::Process* p = nt::CreateUserProcess("client");
  auto mem = static_cast<u32*>(nt::UserAlloc(p, 2 * 4096));
  // Words straddling the two (physically apart) pages: a hold of two
  // values to tag 0x150, then tag 0x151.
  u32* w = mem + 1024 - 2;
  w[0] = (1u << 16) | 0x150;
  w[1] = 0x1111;
  w[2] = 0x2222;
  w[3] = 0x151;
  w[4] = 0x3333;
  const ULONG logical = Lock(p, w, 20, nullptr, false);
  ASSERT_NE(logical, GAMMA_LOCK_FAILED);
  ASSERT_NE(Reg(GAMMA_COMMAND_MODE) & 4, 0u);
  RegWrite(GLINT_DMA_ADDRESS, logical);
  RegWrite(GLINT_DMA_COUNT, 5);
  EXPECT_EQ(Reg(GLINT_DMA_COUNT), 0u);
  ASSERT_FALSE(Dma()->transfers.empty());
  EXPECT_FALSE(Dma()->transfers.back().fault);
  EXPECT_EQ(Chip(1)->Peek(TavoTagOffset(0x150), 4), 0x2222u);
  EXPECT_EQ(Chip(1)->Peek(TavoTagOffset(0x151), 4), 0x3333u);
  // Once unlocked, the chip finds no page there.
  EXPECT_TRUE(Unlock(logical));
  RegWrite(GLINT_DMA_ADDRESS, logical);
  RegWrite(GLINT_DMA_COUNT, 5);
  EXPECT_TRUE(Dma()->transfers.back().fault);
  nt::DestroyProcess(p);
}

TEST_F(GammaTest, ShortenedPoolLockSwitchesTheTableOff) {
  // Too few map registers for the 512 pages of the pool.
  before_entry_ = [] { nt::SetMapRegisterCount(300); };
  Boot(Desc());
  ASSERT_TRUE(Pool());
  EXPECT_EQ(Caps() & GLINT_CAPS_GAMMA_TABLE, 0u);
  EXPECT_EQ(Pool()->Entry[0].Dma.QuadPart, Pool()->Entry[0].Physical.QuadPart);
  EXPECT_EQ(Reg(GAMMA_COMMAND_MODE) & 4, 0u);
  EXPECT_EQ(T()->ulPagesInUse, 0u);  // the shortened lock was undone
  // The requests see no table.
  std::vector<u8> b = Words({0, 0, 0});
  EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_GAMMA_LOCK_MEMORY, b, 12, 8),
            std::make_pair(ULONG(ERROR_INVALID_PARAMETER), ULONG(4)));
}

TEST_F(GammaTest, PoolThatDoesNotFitSwitchesTheTableOff) {
  // 26 MB: 512 pages, one of them page zero; the pool needs 512.
  hw::MachineDesc d = Desc();
  d.registry.push_back(mpb::Binary(kMemoryKey, ".Translated", MemoryList({26})));
  Boot(d);
  EXPECT_TRUE(T()->bGammaTable);
  EXPECT_EQ(T()->ulPagesCovered, 512u);
  EXPECT_EQ(Caps() & GLINT_CAPS_GAMMA_TABLE, 0u);
  ASSERT_TRUE(Pool());
  EXPECT_EQ(Pool()->Entry[0].Dma.QuadPart, Pool()->Entry[0].Physical.QuadPart);
  EXPECT_EQ(T()->ulPagesInUse, 0u);
}

TEST_F(GammaTest, UsePhysicalDmaMeansNoTable) {
  hw::MachineDesc d = Desc();
  d.registry.push_back(mpb::Dword(mpb::DeviceKey(0), "Gamma.UsePhysicalDMA", 1));
  Boot(d);
  EXPECT_EQ(Caps() & GLINT_CAPS_GAMMA_TABLE, 0u);
  EXPECT_FALSE(T()->bGammaTable);
}

}  // namespace
