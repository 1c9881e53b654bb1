// The OpenGL client's side of the platform: probes and guarded copies of
// user memory against the calling process's address space, the OPENGLCMD
// header the engine writes into an OPENGL_CMD input, driver objects ended
// with their process, and the command-buffer writer's words as the chip's
// input FIFO decodes them.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/glclient.h"
#include "engsim.h"
#include "engwnd.h"
#include "hw/glint.h"
#include "hw/glint_tags.h"
#include "hw/machine.h"
#include "hw/shortcuts.h"
#include "machines.h"
#include "ntsimio.h"

namespace {

std::vector<uint8_t> Words(std::initializer_list<ULONG> words) {
  std::vector<uint8_t> b(words.size() * 4);
  size_t i = 0;
  for (ULONG w : words) std::memcpy(&b[4 * i++], &w, 4);
  return b;
}

ULONG Addr(const void* p) { return static_cast<ULONG>(reinterpret_cast<uintptr_t>(p)); }

// ---- Probes and guarded copies ---------------------------------------------------

class Probes : public ::testing::Test {
 protected:
  void SetUp() override {
    hw::ResetMachine();
    std::string err;
    ASSERT_TRUE(hw::BuildMachine(support::MachineDesc("default.json"), &err)) << err;
    a_ = nt::CreateUserProcess("a");
    b_ = nt::CreateUserProcess("b");
  }
  void TearDown() override { hw::ResetMachine(); }

  // The probe's exception code in the process's context (0: none).
  static NTSTATUS Probe(nt::Process* p, const void* at, ULONG length, ULONG alignment, bool write) {
    nt::ProcessScope scope(p);
    try {
      if (write)
        EngProbeForReadAndWrite(const_cast<void*>(at), length, alignment);
      else
        EngProbeForRead(const_cast<void*>(at), length, alignment);
    } catch (const NtKernelException& e) {
      return e.code;
    }
    return STATUS_SUCCESS;
  }

  nt::Process* a_ = nullptr;
  nt::Process* b_ = nullptr;
};

TEST_F(Probes, RefuseWhatIsNotTheCallersUserMemory) {
  auto* mem = static_cast<uint8_t*>(nt::UserAlloc(a_, 2 * 4096));
  auto* ro = static_cast<uint8_t*>(nt::UserAlloc(a_, 4096, true));
  HANDLE section = nt::CreateSection(a_, 8192, SECTION_MAP_READ | SECTION_MAP_WRITE);
  auto* view = static_cast<uint8_t*>(nt::user::MapViewOfSection(a_, section, 8192));
  void* kernel = ExAllocatePool(NonPagedPool, 64);
  ASSERT_TRUE(mem && ro && view && kernel);
  struct Case {
    const char* what;
    nt::Process* process;
    const void* at;
    ULONG length, alignment;
    bool write;
    NTSTATUS expect;
  };
  const Case cases[] = {
      {"user memory", a_, mem, 8192, 4, true, STATUS_SUCCESS},
      {"a section view", a_, view + 4, 8188, 4, true, STATUS_SUCCESS},
      {"read-only memory read", a_, ro, 4096, 1, false, STATUS_SUCCESS},
      {"read-only memory written", a_, ro, 4, 4, true, STATUS_ACCESS_VIOLATION},
      {"byte alignment at an odd address", a_, mem + 1, 3, 1, false, STATUS_SUCCESS},
      {"misaligned", a_, mem + 2, 4, 4, true, STATUS_DATATYPE_MISALIGNMENT},
      {"alignment no power of two", a_, mem, 4, 3, false, STATUS_DATATYPE_MISALIGNMENT},
      {"past the end", a_, mem + 4096, 4097, 1, false, STATUS_ACCESS_VIOLATION},
      {"kernel pool", a_, kernel, 64, 4, false, STATUS_ACCESS_VIOLATION},
      {"another process's memory", b_, mem, 4, 4, false, STATUS_ACCESS_VIOLATION},
      {"another process's view", b_, view, 4, 4, false, STATUS_ACCESS_VIOLATION},
      {"no user process", nt::SystemProcess(), mem, 4, 4, false, STATUS_ACCESS_VIOLATION},
      {"the top of the address space", a_, reinterpret_cast<void*>(0xFFFFF000u), 0x2000, 1, false,
       STATUS_ACCESS_VIOLATION},
      {"length 0 anywhere", a_, reinterpret_cast<void*>(3), 0, 4, true, STATUS_SUCCESS},
  };
  for (const Case& c : cases) EXPECT_EQ(Probe(c.process, c.at, c.length, c.alignment, c.write), c.expect) << c.what;
  ExFreePool(kernel);
}

TEST_F(Probes, GuardedCopiesRefuseARangeThatWentAwayAfterTheProbe) {
  auto* mem = static_cast<uint8_t*>(nt::UserAlloc(a_, 3 * 4096));
  ASSERT_NE(mem, nullptr);
  std::memset(mem, 0x5A, 3 * 4096);
  nt::ProcessScope scope(a_);
  uint8_t k[16] = {};
  ASSERT_TRUE(EngCopyFromUser(k, mem + 4096 - 8, 16));
  EXPECT_EQ(k[15], 0x5A);
  // The middle page goes right after the next probe that touches it.
  nt::DecommitAfterProbe(a_, mem + 4096, 4096);
  EXPECT_EQ(Probe(a_, mem, 16, 4, false), STATUS_SUCCESS);  // does not touch it: nothing goes
  EXPECT_TRUE(EngCopyFromUser(k, mem + 4096, 4));
  EXPECT_EQ(Probe(a_, mem, 3 * 4096, 4, false), STATUS_SUCCESS);
  std::memset(k, 0, sizeof k);
  EXPECT_FALSE(EngCopyFromUser(k, mem + 4096 - 8, 16));
  EXPECT_EQ(k[0], 0);  // nothing copied
  EXPECT_FALSE(EngCopyToUser(mem + 2 * 4096 - 4, k, 8));
  EXPECT_TRUE(EngCopyToUser(mem + 2 * 4096, k, 8));
  EXPECT_EQ(mem[2 * 4096], 0);
  EXPECT_EQ(Probe(a_, mem + 4096, 4, 4, false), STATUS_ACCESS_VIOLATION);
  // Read-only pages take no write; no user process reads nothing.
  auto* ro = static_cast<uint8_t*>(nt::UserAlloc(a_, 4096, true));
  EXPECT_TRUE(EngCopyFromUser(k, ro, 4));
  EXPECT_FALSE(EngCopyToUser(ro, k, 4));
  nt::ProcessScope system(nt::SystemProcess());
  EXPECT_FALSE(EngCopyFromUser(k, mem, 4));
}

TEST_F(Probes, ASectionViewIsTheMappingProcesssOnly) {
  HANDLE section = nt::CreateSection(a_, 4096, SECTION_MAP_READ | SECTION_MAP_WRITE);
  auto* view = static_cast<uint32_t*>(nt::user::MapViewOfSection(a_, section, 4096));
  ASSERT_NE(view, nullptr);
  // The handle is a's: b cannot name the section with it.
  NTSTATUS st = 0;
  EXPECT_EQ(nt::user::MapViewOfSection(b_, section, 4096, false, &st), nullptr);
  EXPECT_EQ(st, STATUS_INVALID_HANDLE);
  // A handle that grants reading only maps no writable view.
  HANDLE read_only = nt::CreateSection(a_, 4096, SECTION_MAP_READ);
  EXPECT_EQ(nt::user::MapViewOfSection(a_, read_only, 4096, false, &st), nullptr);
  EXPECT_EQ(st, STATUS_ACCESS_DENIED);
  EXPECT_NE(nt::user::MapViewOfSection(a_, read_only, 4096, true), nullptr);
  // Two views of one section share their pages.
  auto* second = static_cast<uint32_t*>(nt::user::MapViewOfSection(a_, section, 4096));
  ASSERT_NE(second, nullptr);
  view[7] = 0x1234;
  EXPECT_EQ(second[7], 0x1234u);
  EXPECT_EQ(nt::user::UnmapViewOfSection(b_, view), STATUS_NOT_MAPPED_VIEW);
  EXPECT_EQ(nt::user::UnmapViewOfSection(a_, view), STATUS_SUCCESS);
  EXPECT_EQ(Probe(a_, view, 4, 4, false), STATUS_ACCESS_VIOLATION);
  EXPECT_EQ(Probe(a_, second, 4, 4, false), STATUS_SUCCESS);
  // The end of the process takes its last views away.
  bool mapped = false;
  nt::VirtualToPhysical(nullptr, second, &mapped);
  EXPECT_TRUE(mapped);
  nt::DestroyProcess(a_);
  nt::VirtualToPhysical(nullptr, second, &mapped);
  EXPECT_FALSE(mapped);
}

// Many views, read-only ones among them, one unmapped after the first
// probe: the probe answers as the plain scan of every mapping does, with
// the shortcuts on and off, before and after the mappings change.
TEST_F(Probes, ManyViewsAnswerAsThePlainScan) {
  constexpr int kViews = 40;
  std::vector<uint8_t*> views;
  for (int i = 0; i < kViews; ++i) {
    const bool ro = i % 5 == 3;
    HANDLE s = nt::CreateSection(a_, 3 * 4096, ro ? SECTION_MAP_READ : SECTION_MAP_READ | SECTION_MAP_WRITE);
    views.push_back(static_cast<uint8_t*>(nt::user::MapViewOfSection(a_, s, 3 * 4096, ro)));
    ASSERT_NE(views.back(), nullptr);
  }
  auto* mem = static_cast<uint8_t*>(nt::UserAlloc(a_, 2 * 4096));
  ASSERT_NE(mem, nullptr);
  struct Case {
    const char* what;
    const void* at;
    ULONG length;
    bool write;
    NTSTATUS expect;  // after view 7 is unmapped (kAsPlain: where the views lie decides)
  };
  constexpr NTSTATUS kAsPlain = 1;
  const Case cases[] = {
      {"a whole view", views[0], 3 * 4096, true, STATUS_SUCCESS},
      {"the middle of a view", views[20] + 4096 + 8, 4096, true, STATUS_SUCCESS},
      {"the last view", views[kViews - 1], 3 * 4096, true, STATUS_SUCCESS},
      {"a read-only view read", views[3] + 4, 2 * 4096, false, STATUS_SUCCESS},
      {"a read-only view written", views[3] + 2 * 4096, 4, true, STATUS_ACCESS_VIOLATION},
      {"past a view's end", views[12] + 2 * 4096, 4097, false, kAsPlain},
      {"over three views", views[20] - 4096, 3 * 4096 + 8, true, kAsPlain},
      {"the view unmapped", views[7] + 4096, 4, false, STATUS_ACCESS_VIOLATION},
      {"user memory among views", mem + 4, 8188, true, STATUS_SUCCESS},
  };
  const bool was = hw::SetShortcuts(true);
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      ASSERT_EQ(nt::user::UnmapViewOfSection(a_, views[7]), STATUS_SUCCESS);
    }
    for (const Case& c : cases) {
      hw::SetShortcuts(false);
      const NTSTATUS plain = Probe(a_, c.at, c.length, 1, c.write);
      hw::SetShortcuts(true);
      EXPECT_EQ(Probe(a_, c.at, c.length, 1, c.write), plain) << c.what << " round " << round;
      if (round == 1 && c.expect != kAsPlain) {
        EXPECT_EQ(plain, c.expect) << c.what;
      }
    }
  }
  hw::SetShortcuts(was);
}

TEST_F(Probes, AProcessThatEndsWithLockedPagesIsADriverFault) {
  void* mem = nt::UserAlloc(a_, 8192);
  void* other = nt::UserAlloc(b_, 4096);
  void* pool = ExAllocatePool(NonPagedPool, 4096);
  PMDL locked = nullptr;
  PMDL unlocked = nullptr;
  PMDL kernel = nullptr;
  {
    nt::ProcessScope scope(a_);
    locked = IoAllocateMdl(mem, 8192, FALSE, FALSE, nullptr);
    MmProbeAndLockPages(locked, UserMode, IoWriteAccess);
    // Kernel memory a driver locks during the process's request is not
    // the process's.
    kernel = IoAllocateMdl(pool, 4096, FALSE, FALSE, nullptr);
    MmProbeAndLockPages(kernel, KernelMode, IoReadAccess);
  }
  {
    nt::ProcessScope scope(b_);
    unlocked = IoAllocateMdl(other, 4096, FALSE, FALSE, nullptr);
    MmProbeAndLockPages(unlocked, UserMode, IoReadAccess);
    MmUnlockPages(unlocked);
  }
  const size_t before = nt::DriverFaults().size();
  nt::DestroyProcess(b_);  // its lock was undone
  EXPECT_EQ(nt::DriverFaults().size(), before);
  nt::DestroyProcess(a_);
  ASSERT_EQ(nt::DriverFaults().size(), before + 1);
  EXPECT_EQ(nt::DriverFaults().back().what, "process ended with pages still locked");
  MmUnlockPages(locked);
  MmUnlockPages(kernel);
  IoFreeMdl(locked);
  IoFreeMdl(unlocked);
  IoFreeMdl(kernel);
  ExFreePool(pool);
}

// ---- The escape path --------------------------------------------------------------

class GlEscapes : public ::testing::Test {
 protected:
  void SetUp() override {
    hw::ResetMachine();
    std::string err;
    ASSERT_TRUE(hw::BuildMachine(support::MachineDesc("default.json"), &err)) << err;
    device_ = eng::CreateResponderDevice([](ULONG code, const void*, ULONG, void* out, ULONG len, ULONG* ret) {
      if (code != VIDEO_CTL_CODE(0x801) || len != 4) return static_cast<ULONG>(ERROR_INVALID_PARAMETER);
      const ULONG one = 1;
      std::memcpy(out, &one, 4);
      *ret = 4;
      return 0ul;
    });
    driver_ = eng::LoadDisplayDriver(ENG_FAKE_DISPLAY);
    ASSERT_NE(driver_, nullptr) << eng::LastDriverError();
    void* self = dlopen(ENG_FAKE_DISPLAY, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(self, nullptr);
    freed_ = reinterpret_cast<void (*)(ULONG*, HANDLE*, PVOID*, ULONG*)>(dlsym(self, "FakeDisplayFreed"));
    dlclose(self);
    ASSERT_NE(freed_, nullptr);
    desk_ = std::make_unique<eng::Desktop>(driver_, device_);
    ASSERT_TRUE(desk_->Enable(eng::MakeDevMode(320, 200, 8, 60)));
  }
  void TearDown() override {
    desk_.reset();
    if (driver_) eng::UnloadDisplayDriver(driver_);
    eng::DeleteResponderDevice(device_);
    hw::ResetMachine();
  }
  ULONG FreedCalls(HANDLE* process = nullptr, PVOID* object = nullptr, ULONG* word = nullptr) {
    ULONG n = 0, w = 0;
    HANDLE p = nullptr;
    PVOID o = nullptr;
    freed_(&n, &p, &o, &w);
    if (process) *process = p;
    if (object) *object = o;
    if (word) *word = w;
    return n;
  }
  HANDLE device_ = nullptr;
  eng::Driver* driver_ = nullptr;
  std::unique_ptr<eng::Desktop> desk_;
  void (*freed_)(ULONG*, HANDLE*, PVOID*, ULONG*) = nullptr;
};

TEST_F(GlEscapes, OpenGlCommandReachesTheDriverWithTheEnginesHeader) {
  client::GlClient gl(desk_.get());
  // A window the driver made a WNDOBJ for, and one it did not.
  const HWND window = eng::CreateWindow(*desk_, RECTL{10, 10, 110, 60}, {}, gl.process());
  const HWND bare = eng::CreateWindow(*desk_, RECTL{0, 0, 20, 20}, {}, gl.process());
  ASSERT_TRUE(window && bare);
  std::vector<uint8_t> made(4, 0);
  const std::vector<uint8_t> which = Words({Addr(window)});
  ASSERT_EQ(desk_->Escape(gl.process(), 7, which.data(), 4, made.data(), 4), 1u);
  const ULONG wndobj = client::Word(made, 0);
  ASSERT_NE(wndobj, 0u);
  ASSERT_EQ(wndobj, Addr(eng::WindowObject(window)));
  struct Case {
    const char* what;
    std::optional<HWND> window;
    std::optional<ULONG> cj_in;
    ULONG pwo;  // expected at offset 8 (as far as the input reaches)
  };
  const Case cases[] = {
      {"on no window", std::nullopt, std::nullopt, 0xFFFFFFFFu},
      {"on the window", window, std::nullopt, wndobj},
      {"on a window without a WNDOBJ", bare, std::nullopt, 0},
      {"on a window that does not exist", reinterpret_cast<HWND>(0x7777), std::nullopt, 0},
      {"a header cut inside pwo", window, 10u, wndobj},
      {"a header cut before pwo", window, 8u, 0},
  };
  for (const Case& c : cases) {
    client::GlRequest r;
    r.sub = GLINT_CMD_NOP;
    r.fl = 0x55;
    r.handle = 0x2EC2121B;
    r.payload = Words({7, 8});
    r.cj_in = c.cj_in;
    r.cj_out = 64;
    r.window = c.window;
    const client::GlReply got = gl.Command(r);
    ASSERT_EQ(got.status, 1) << c.what;
    const auto cj = static_cast<ULONG>(r.Bytes().size());
    EXPECT_EQ(got.Word(0), 110u) << c.what;
    EXPECT_EQ(got.Word(1), cj >= 8 ? 0x55u : 0u) << c.what;
    if (cj >= 12) {
      EXPECT_EQ(got.Word(2), c.pwo) << c.what;
      EXPECT_EQ(got.Word(3), 0u) << c.what;  // pxo
      EXPECT_EQ(got.Word(4), 0x2EC2121Bu) << c.what;
      EXPECT_EQ(got.Word(5), 7u) << c.what;
    } else {
      EXPECT_EQ(got.Word(2), c.pwo & ((1ull << (8 * (cj - 8))) - 1)) << c.what;
      EXPECT_EQ(got.out[cj], 0) << c.what;  // nothing past cjIn
    }
  }
  // A forged pwo in the client's bytes never reaches the driver.
  std::vector<uint8_t> in = Words({110, 0, 0xDEADBEEF, 0xCAFEF00D, 0});
  std::vector<uint8_t> out(20, 0);
  ASSERT_EQ(desk_->Escape(gl.process(), OPENGL_CMD, in.data(), 20, out.data(), 20), 1u);
  EXPECT_EQ(client::Word(out, 8), 0xFFFFFFFFu);
  EXPECT_EQ(client::Word(out, 12), 0u);
  // A test's own record of a window goes in as given.
  WNDOBJ own{};
  ASSERT_EQ(desk_->WndobjEscape(gl.process(), &own, OPENGL_CMD, in.data(), 20, out.data(), 20), 1u);
  EXPECT_EQ(client::Word(out, 8), Addr(&own));
  // A window that went away names no WNDOBJ any more.
  ASSERT_TRUE(eng::DestroyWindow(window));
  ASSERT_EQ(desk_->WindowEscape(gl.process(), window, OPENGL_CMD, in.data(), 20, out.data(), 20), 1u);
  EXPECT_EQ(client::Word(out, 8), 0u);
  // Another escape's bytes are left as the client wrote them.
  ASSERT_EQ(desk_->Escape(gl.process(), 1, in.data(), 20, out.data(), 20), 20u);
  EXPECT_EQ(client::Word(out, 8), 0xDEADBEEFu);
}

TEST_F(GlEscapes, GetInfoAndCommandsPassExactLengths) {
  client::GlClient gl(desk_.get());
  client::GlRequest r;
  r.sub = GLINT_CMD_NOP;
  r.cj_in = 0;  // a NULL input
  r.cj_out = 0;
  client::GlReply got = gl.Command(r);
  EXPECT_EQ(got.status, 1);
  EXPECT_TRUE(got.out.empty());
  r.cj_in = 40;  // padded with zeros
  r.cj_out = 48;
  got = gl.Command(r);
  EXPECT_EQ(got.Word(9), 0u);
  EXPECT_EQ(got.Word(10), 0u);  // the driver copied 40 bytes, the rest stays zero
  // After the end of the process nothing is sent.
  gl.Exit();
  EXPECT_FALSE(gl.alive());
  EXPECT_EQ(gl.Command(r).status, 0);
}

TEST_F(GlEscapes, DriverObjectsEndWithTheirProcessInItsContext) {
  client::GlClient a(desk_.get(), "a");
  client::GlClient b(desk_.get(), "b");
  auto create = [&](client::GlClient& gl, ULONG object) {
    std::vector<uint8_t> out(4, 0);
    const std::vector<uint8_t> in = Words({object});
    const ULONG status = desk_->Escape(gl.process(), 3, in.data(), 4, out.data(), 4);
    return status == 1 ? client::Word(out, 0) : 0;
  };
  auto remove = [&](client::GlClient& gl, ULONG h, bool callback) {
    const std::vector<uint8_t> in = Words({h, callback ? 1u : 0u});
    return desk_->Escape(gl.process(), 5, in.data(), 8, nullptr, 0);
  };
  // a's last object names a word of a's memory, which its callback reads.
  auto* mem = static_cast<ULONG*>(a.Alloc(4096));
  ASSERT_NE(mem, nullptr);
  *mem = 0xFEEDu;
  const ULONG a1 = create(a, 0xA1), a2 = create(a, 0xA2), a3 = create(a, Addr(mem)), b1 = create(b, 0xB1);
  ASSERT_TRUE(a1 && a2 && a3 && b1);
  EXPECT_EQ(eng::DriverObjectCount(), 4u);
  // Deleted early: without the callback, then with it (in the caller).
  EXPECT_EQ(remove(a, a1, false), 1u);
  EXPECT_EQ(FreedCalls(), 0u);
  EXPECT_EQ(remove(a, a2, true), 1u);
  EXPECT_EQ(FreedCalls(), 1u);
  EXPECT_EQ(remove(a, a2, true), 0u);  // gone
  // The end of a runs the callback of its last object in a's context,
  // while a's memory is still there.
  const HANDLE pa = nt::ProcessHandle(a.process());
  a.Exit();
  HANDLE where = nullptr;
  PVOID object = nullptr;
  ULONG word = 0;
  EXPECT_EQ(FreedCalls(&where, &object, &word), 2u);
  EXPECT_EQ(where, pa);
  EXPECT_EQ(object, mem);
  EXPECT_EQ(word, 0xFEEDu);
  EXPECT_EQ(eng::DriverObjectCount(), 1u);  // b's
  // The engine can refuse to make one.
  eng::Fault(eng::EngFault::DriverObject).fail_at = {eng::Fault(eng::EngFault::DriverObject).calls + 1};
  EXPECT_EQ(create(b, 0xB2), 0u);
  b.Exit();
  EXPECT_EQ(FreedCalls(), 3u);
  EXPECT_EQ(eng::DriverObjectCount(), 0u);
}

TEST_F(GlEscapes, TheDriverProbesTheClientsOwnAddressSpace) {
  client::GlClient a(desk_.get(), "a");
  client::GlClient b(desk_.get(), "b");
  auto* mem = static_cast<uint8_t*>(a.Alloc(4096));
  ASSERT_NE(mem, nullptr);
  std::memcpy(mem, "client bytes", 12);
  auto probe = [&](client::GlClient& gl, const void* at, ULONG len, ULONG align, bool write) {
    const std::vector<uint8_t> in = Words({Addr(at), len, align, write ? 1u : 0u});
    std::vector<uint8_t> out(4, 0);
    EXPECT_EQ(desk_->Escape(gl.process(), 4, in.data(), 16, out.data(), 4), 1u);
    return client::Word(out, 0);
  };
  EXPECT_EQ(probe(a, mem, 4096, 4, true), STATUS_SUCCESS);
  EXPECT_EQ(probe(b, mem, 4, 4, false), STATUS_ACCESS_VIOLATION);
  EXPECT_EQ(probe(a, mem + 1, 4, 4, false), STATUS_DATATYPE_MISALIGNMENT);
  // The escape's own kernel copy of the input is no user memory.
  EXPECT_EQ(probe(a, desk_->primary(), 4, 4, false), STATUS_ACCESS_VIOLATION);
  // A guarded read of the client's bytes, and of the same address from b.
  const std::vector<uint8_t> in = Words({Addr(mem), 12});
  std::vector<uint8_t> out(12, 0);
  ASSERT_EQ(desk_->Escape(a.process(), 6, in.data(), 8, out.data(), 12), 1u);
  EXPECT_EQ(std::string(out.begin(), out.end()), "client bytes");
  EXPECT_EQ(desk_->Escape(b.process(), 6, in.data(), 8, out.data(), 12), static_cast<ULONG>(-1));
}

// ---- Command buffers ---------------------------------------------------------------

TEST(IcdWriter, LayoutsPlaceTheRangeAndTheBlockTable) {
  client::IcdWriter w;
  w.Pair(0x31, 1).Pair(0x32, 2).EndBlock().Hold(0x15, {3, 4, 5}).EndBlock().Raw(9).EndBlock();
  ASSERT_EQ(w.blocks(), (std::vector<uint32_t>{4, 4, 1}));
  struct Case {
    uint32_t layout;
    size_t at;  // where the multi-clip and range words begin, less one
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 5}, Case{3, 0}}) {
    const std::vector<uint32_t> b = w.Build(c.layout, client::IcdWriter::kMarkerPerClip);
    ASSERT_EQ(b.size(), 11u + 9u + 2u) << c.layout;
    EXPECT_EQ(b[0], c.layout);
    EXPECT_EQ(b[c.at + 1], 3u);
    EXPECT_EQ(b[c.at + 2], 999u);
    EXPECT_EQ(b[c.at + 3], 20u);          // the table right after the data
    EXPECT_EQ(b[c.at + 4], 9u);           // words to execute
    EXPECT_EQ(b[c.at + 5], 11u);          // from the first word after the header
    EXPECT_EQ(b[20], 4u | (4u << 16));    // two lengths a word, low half first
    EXPECT_EQ(b[21], 1u);
    // The words of the other layout's slots stay clear.
    const size_t other = c.at ? 0 : 5;
    for (size_t i = other + 1; i <= other + 5; ++i) EXPECT_EQ(b[i], 0u) << c.layout << " word " << i;
  }
  // Without blocks the buffer is no multi-clip one.
  client::IcdWriter plain;
  plain.Pair(0x31, 1);
  const std::vector<uint32_t> b = plain.Build(0);
  EXPECT_EQ(b[1], 0u);
  EXPECT_EQ(b[4], 2u);
  // Indexed headers take one group of increasing tags only.
  EXPECT_FALSE(plain.Indexed({{0x31, 1}, {0x30, 2}}));
  EXPECT_FALSE(plain.Indexed({{0x31, 1}, {0x41, 2}}));
  EXPECT_FALSE(plain.Indexed({}));
  EXPECT_EQ(plain.data_words(), 2u);
}

TEST(IcdWriter, TheChipDecodesTheWordsAsTheirTags) {
  hw::ResetMachine();
  std::string err;
  ASSERT_TRUE(hw::BuildMachine(support::MachineDesc("default.json"), &err)) << err;
  hw::GlintBoardModel* model = hw::GlintModel(hw::M().Glint());
  ASSERT_NE(model, nullptr);
  hw::GlintChip* chip = nullptr;
  for (hw::GlintChip* c : model->chips)
    if (!c->IsFrontEnd() && !chip) chip = c;
  ASSERT_NE(chip, nullptr);
  const uint64_t base = hw::M().Glint()->Function(0)->BarBase(0);
  client::IcdWriter w;
  w.Pair(0x31, 0x00010002).Hold(0x15, {0x100, 0x200});
  ASSERT_TRUE(w.Indexed({{0x030, 0x10000}, {0x032, 0x20000}, {0x033, 0x30000}}));
  w.Pair(0x32, 0x00300040);
  const std::vector<std::pair<uint32_t, uint32_t>> expect = {{0x31, 0x00010002}, {0x15, 0x100}, {0x15, 0x200},
                                                             {0x030, 0x10000},   {0x032, 0x20000}, {0x033, 0x30000},
                                                             {0x32, 0x00300040}};
  chip->tag_log.Clear();
  chip->tag_log.Capture(16);
  for (uint32_t word : w.data()) hw::PhysWrite(base + hw::gtag::kFifoWindow, 4, word);
  const auto& got = chip->tag_log.Captured();
  ASSERT_EQ(got.size(), expect.size());
  for (size_t i = 0; i < expect.size(); ++i) {
    EXPECT_EQ(got[i].tag, expect[i].first) << i;
    EXPECT_EQ(got[i].value, expect[i].second) << i;
  }
  hw::ResetMachine();
}

TEST(GlSubCommands, NamesAndNumbersGoBothWays) {
  EXPECT_EQ(client::GlSubCommands().size(), 59u);
  for (const client::GlSubCommand& s : client::GlSubCommands()) {
    EXPECT_EQ(client::GlSubCommandCode(s.name), s.code) << s.name;
    EXPECT_STREQ(client::GlSubCommandName(s.code), s.name);
  }
  EXPECT_EQ(client::GlSubCommandCode("query_config"), 109u);
  EXPECT_EQ(client::GlSubCommandCode("no_such"), 0u);
  EXPECT_STREQ(client::GlSubCommandName(137), "");
}

}  // namespace
