// The OpenGL client over the real miniport on the default machine: the
// requests a display driver makes during a client's escape (a section
// mapped again for the command buffer, user memory locked with its page
// list) run in that client's process, the client's own GlintDMA mapping,
// and the end of the process undoing all of them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/glclient.h"
#include "driver_stack.h"
#include "machines.h"
#include "ntsimio.h"
#include "tavoif.h"

namespace {

ULONG Addr(const void* p) { return static_cast<ULONG>(reinterpret_cast<uintptr_t>(p)); }

bool Mapped(const void* va) {
  bool ok = false;
  nt::VirtualToPhysical(nullptr, va, &ok);
  return ok;
}

class GlClientStack : public DriverStackTest<> {
 protected:
  void SetUp() override {
    hw::ResetMachine();
    hw::MachineDesc d = support::MachineDesc("default.json");
    d.registry.push_back(support::InterruptsOn());
    std::string err;
    ASSERT_TRUE(hw::BuildMachine(d, &err)) << err;
    EnableDesktop(1024, 768, 32, 75);
  }
  void TearDown() override {
    UnloadDrivers();
    hw::ResetMachine();
  }
  // A request of the display driver while the client's escape runs.
  ULONG Request(client::GlClient& gl, ULONG code, void* in, ULONG in_len, void* out, ULONG out_len) {
    nt::ProcessScope scope(gl.process());
    ULONG returned = 0;
    return VideoDeviceIoControl(h_, code, in, in_len, out, out_len, &returned);
  }
  // The section mapped by the miniport into the caller: its view, 0 when refused.
  ULONG MapSection(client::GlClient& gl, HANDLE section, ULONG bytes) {
    TAVO_MAP_FILE_REQUEST in{bytes, Addr(section)};
    ULONG view = 0;
    EXPECT_EQ(Request(gl, IOCTL_VIDEO_TAVO_MAP_FILE_HANDLE, &in, sizeof in, &view, 4), 0u);
    return view;
  }
};

TEST_F(GlClientStack, TheMiniportMapsAndLocksInTheCallerAndTheProcessEndUndoesIt) {
  client::GlClient a(desk_.get(), "a");
  client::GlClient b(desk_.get(), "b");
  const size_t faults = nt::DriverFaults().size();
  // The desktop's own locks (line buffer and the like) stay.
  const uint32_t locked = nt::MdlsLocked(), mdls = nt::MdlsAllocated();

  // The command buffer: the client's section, mapped again by the miniport
  // in the client's process (never the engine's), sharing its pages.
  const client::CommandBuffer buffer = a.CreateSection(0x8000);
  ASSERT_NE(buffer.words, nullptr);
  ASSERT_EQ(buffer.size_words, 0x2000u);
  const ULONG view = MapSection(a, buffer.section, 0x8000);
  ASSERT_NE(view, 0u);
  auto* driver_view = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(view));
  EXPECT_NE(driver_view, buffer.words);
  client::IcdWriter w;
  w.Pair(0x31, 0x00050006);
  ASSERT_TRUE(buffer.Store(w.Build(0)));
  EXPECT_EQ(driver_view[4], 2u);
  EXPECT_EQ(driver_view[12], 0x00050006u);
  bool in_a = false;
  for (const nt::ProcessMapping& m : nt::ProcessMappings(a.process())) in_a |= Addr(m.address) == view;
  EXPECT_TRUE(in_a);
  for (const nt::ProcessMapping& m : nt::ProcessMappings(nt::SystemProcess())) EXPECT_NE(Addr(m.address), view);
  // b's handle table has no such section.
  EXPECT_EQ(MapSection(b, buffer.section, 0x8000), 0u);

  // Client memory locked with its page list, and its system view.
  auto* mem = static_cast<uint8_t*>(a.Alloc(3 * 4096));
  ASSERT_NE(mem, nullptr);
  TAVO_USER_LOCK lock{Addr(mem), 3 * 4096, 0};
  ASSERT_EQ(Request(a, IOCTL_VIDEO_TAVO_LOCK_USER_MEMORY, &lock, sizeof lock, &lock, sizeof lock), 0u);
  ASSERT_NE(lock.ulAddress, 0u);
  EXPECT_EQ(nt::MdlsLocked(), locked + 1);
  mem[5000] = 0x77;
  EXPECT_EQ(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(lock.ulAddress))[5000], 0x77);
  // Another process neither locks a's memory nor unlocks a's lock.
  TAVO_USER_LOCK foreign{Addr(mem), 4096, 0};
  EXPECT_NE(Request(b, IOCTL_VIDEO_TAVO_LOCK_USER_MEMORY, &foreign, sizeof foreign, &foreign, sizeof foreign), 0u);
  TAVO_USER_LOCK stolen = lock;
  EXPECT_NE(Request(b, IOCTL_VIDEO_TAVO_UNLOCK_USER_MEMORY, &stolen, sizeof stolen, nullptr, 0), 0u);
  EXPECT_EQ(nt::MdlsLocked(), locked + 1);

  // A pool buffer through the GlintDMA device: a's until a lets it go.
  const client::CommandBuffer dma = a.MapDmaBuffer(2);
  ASSERT_NE(dma.words, nullptr);
  EXPECT_EQ(b.MapDmaBuffer(2).words, nullptr);
  EXPECT_GE(a.MappingCount(), 3u);

  a.Exit();
  EXPECT_EQ(nt::MdlsLocked(), locked);
  EXPECT_EQ(nt::MdlsAllocated(), mdls);
  EXPECT_FALSE(Mapped(driver_view));
  EXPECT_FALSE(Mapped(buffer.words));
  EXPECT_FALSE(Mapped(dma.words));
  const client::CommandBuffer again = b.MapDmaBuffer(2);
  EXPECT_NE(again.words, nullptr);
  EXPECT_TRUE(b.UnmapDmaBuffer(again));
  ASSERT_EQ(nt::DriverFaults().size(), faults) << nt::DriverFaults().back().what;
}

}  // namespace
