// Render contexts from client processes: creation on each transport,
// binding, deletion, the sub-buffer grant, DMA-buffer mappings, shared
// lists, another process against the first's contexts, the end of the
// process, failed allocations, and the window going away.
#include "gl_stack.h"

namespace {

using gltest::GlStack;

class GlContextTest : public GlStack {};

TEST_F(GlContextTest, ACreatedContextBindsAndIsGoneWithItsHandleOnceDeleted) {
  Boot();
  HWND w = AddBlitWindow();
  const uint64_t pool = DriverPoolBytes();
  std::vector<uint8_t> reply;
  const ULONG h = Create(w, nullptr, &reply);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(Word(reply, 1), 1u);  // the window's double-buffer mode: by blit
  const ULONG transport = Word(reply, 2);
  ASSERT_TRUE(transport == RC_TRANSPORT_DMA || transport == RC_TRANSPORT_FIFO);
  if (transport == RC_TRANSPORT_DMA) {
    EXPECT_NE(Word(reply, 5), 0u);  // no count asked: the bus address
  } else {
    EXPECT_EQ(Word(reply, 3), 32768u);
  }
  EXPECT_EQ(Contexts(), 1u);

  std::vector<uint8_t> out;
  EXPECT_EQ(Cmd(Request(GLINT_CMD_SET_CONTEXT_GID, h, {}, WndWord(w)), &out, 8), 1);
  EXPECT_EQ(Word(out, 0), 1u);

  EXPECT_EQ(Delete(h), 1);
  EXPECT_EQ(Contexts(), 0u);
  EXPECT_EQ(DriverPoolBytes(), pool);
  // The handle is stale now, also once its slot has a new tenant.
  EXPECT_EQ(Bind(h, w), -11);
  EXPECT_EQ(Delete(h), -11);
  const ULONG h2 = Create(w);
  ASSERT_NE(h2, 0u);
  EXPECT_EQ(h2 & 0xFF, h & 0xFF);
  EXPECT_EQ(Bind(h, w), -11);
  EXPECT_EQ(Bind(h2, w), 1);
}

TEST_F(GlContextTest, AnotherProcessCanUseNoneOfTheFirstsContexts) {
  Boot();
  HWND w = AddWindow();
  const ULONG h = Create(w);
  const ULONG h2 = Create(w);
  ASSERT_NE(h, 0u);
  nt::Process* other = NewProcess("other");
  HWND its = AddWindow(1, other);  // the other process's own window
  EXPECT_EQ(Bind(h, its, other), -11);
  EXPECT_EQ(Delete(h, other), -11);
  EXPECT_EQ(Cmd(Request(GLINT_CMD_SHARE_LISTS, h, {h2}), nullptr, 0, other), -11);
  std::vector<uint8_t> out;
  EXPECT_EQ(Cmd(Request(GLINT_CMD_MAP_DMA_MEMORY, h, {0, 0}), &out, 8, other), -11);
  // Its own context does not open the first's either.
  const ULONG mine = Create(its, other);
  ASSERT_NE(mine, 0u);
  EXPECT_EQ(Cmd(Request(GLINT_CMD_SHARE_LISTS, mine, {h}), nullptr, 0, other), -11);
  EXPECT_EQ(Contexts(), 3u);
  EXPECT_EQ(Bind(h, w), 1);
  EXPECT_EQ(Cmd(Request(GLINT_CMD_SHARE_LISTS, h, {h}), nullptr, 0), -11);  // the same context twice
  EXPECT_EQ(Cmd(Request(GLINT_CMD_SHARE_LISTS, h, {h2}), nullptr, 0), 1);
}

TEST_F(GlContextTest, TheEndOfTheProcessFreesEveryContextItMade) {
  Boot();
  HWND w = AddWindow();
  const uint64_t pool = DriverPoolBytes();
  nt::Process* app = NewProcess("app");
  HWND its = AddWindow(1, app);
  const ULONG a = Create(its, app);
  const ULONG b = Create(its, app);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  ASSERT_EQ(Bind(a, its, app), 1);
  std::vector<uint8_t> reply;
  const ULONG survivor = Create(w, nullptr, &reply);  // the client's, not the app's
  ASSERT_NE(survivor, 0u);
  const ULONG transport = Word(reply, 2);
  EndProcess(app);
  EXPECT_EQ(Contexts(), 1u);
  EXPECT_EQ(Bind(survivor, w), 1);
  EXPECT_EQ(Delete(survivor), 1);
  EXPECT_EQ(DriverPoolBytes(), pool);
  // The buffers went back: a new context gets the same transport.
  ASSERT_NE(Create(w, nullptr, &reply), 0u);
  EXPECT_EQ(Word(reply, 2), transport);
}

// The slots are shared out: past its first context a process takes another
// only while more than 8 of the 64 stay free. So one process holds 56 at
// most; eight newcomers take one each from the reserve (and no second);
// a ninth finds the table full (-14) until one of them ends.
TEST_F(GlContextTest, EachProcessHoldsItsShareAndNewcomersTakeTheReserve) {
  Boot();
  HWND w = AddWindow();
  auto status = [&](HWND win, nt::Process* p) {
    std::vector<uint8_t> out;
    return Cmd(Request(GLINT_CMD_CREATE_CONTEXT, 0, {}, WndWord(win)), &out, 24, p);
  };
  ULONG mine = 0;
  while (Create(w) && mine < 64) ++mine;
  EXPECT_EQ(mine, 56u);
  EXPECT_EQ(status(w, nullptr), GLS_NO_MEMORY);
  std::vector<nt::Process*> newcomers;
  for (int i = 0; i < 8; ++i) {
    nt::Process* p = NewProcess("newcomer");
    HWND its = AddWindow(1, p);
    EXPECT_NE(Create(its, p), 0u) << i;
    EXPECT_EQ(status(its, p), GLS_NO_MEMORY) << i;
    newcomers.push_back(p);
  }
  EXPECT_EQ(Contexts(), 64u);
  nt::Process* ninth = NewProcess("ninth");
  HWND last = AddWindow(1, ninth);
  EXPECT_EQ(status(last, ninth), GLS_NO_MEMORY);
  EndProcess(newcomers[3]);
  EXPECT_NE(Create(last, ninth), 0u);
  EXPECT_EQ(Contexts(), 64u);
}

// A window the engine destroys: its contexts are bound through its WNDOBJ,
// and lose it when the window goes.
TEST_F(GlContextTest, AContextLosesItsWindowWhenTheWindowIsDestroyed) {
  Boot();
  HWND hwnd = Open(RECTL{100, 100, 420, 340}, 1);
  ASSERT_NE(hwnd, nullptr);
  const ULONG pwoWord = WndWord(hwnd);
  ASSERT_NE(pwoWord, 0u);
  const uint64_t pool = DriverPoolBytes();
  const ULONG h = CreateFor(hwnd);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(eng::DestroyWindow(hwnd));
  std::vector<uint8_t> out;
  EXPECT_EQ(Cmd(Request(GLINT_CMD_SET_CONTEXT, h, {}, pwoWord), &out, 4), -12);  // the window is gone
  EXPECT_EQ(Delete(h), 1);
  EXPECT_LE(DriverPoolBytes(), pool);
}

// Every allocation of a creation failing in turn: the creation fails and
// leaves nothing behind.
TEST_F(GlContextTest, AFailedCreationUndoesEverythingItTook) {
  Boot();
  HWND w = AddWindow();
  ASSERT_EQ(Delete(Create(w)), 1);  // tables the first creation grows
  const uint64_t pool = DriverPoolBytes();
  hw::FaultPoint& f = eng::Fault(eng::EngFault::Pool);
  bool created = false;
  for (hw::u32 k = 1; k <= 12 && !created; ++k) {
    f = hw::FaultPoint{};
    f.fail_at = {k};
    std::vector<uint8_t> out;
    const LONG r = Cmd(Request(GLINT_CMD_CREATE_CONTEXT, 0, {}, WndWord(w)), &out, 24);
    f = hw::FaultPoint{};
    if (r == 1) {
      created = true;
      EXPECT_EQ(Delete(Word(out, 0)), 1);
    } else {
      EXPECT_LT(r, 0) << k;
      // The reply of a failed creation holds no handle (the driver's 0, or
      // the caller's own bytes).
      EXPECT_TRUE(Word(out, 0) == 0 || Word(out, 0) == 0xCCCCCCCCu) << "no handle goes back: " << Word(out, 0);
    }
    EXPECT_EQ(Contexts(), 0u) << k;
    EXPECT_EQ(DriverPoolBytes(), pool) << k;
  }
  EXPECT_TRUE(created);
}

TEST_F(GlContextTest, DisablingTheSurfaceFreesTheContexts) {
  Boot();
  HWND w = AddWindow();
  AddWindow();  // a window that never had a context
  ASSERT_NE(CreateFor(w), 0u);
  ASSERT_EQ(Contexts(), 1u);
  desk_->DisableSurface();
  EXPECT_EQ(Contexts(), 0u);
}

// The sub-buffer count a context asks for becomes the registry's count,
// bounded by what the transport can take: the queue's capacity with the
// interrupt-driven queue, else 2 (a negative count: its size, at most 8).
struct SubBufferCase {
  bool interrupts;
  LONG registry;
  ULONG granted;  // 0: the FIFO transport
};
class GlSubBuffers : public GlStack, public ::testing::WithParamInterface<SubBufferCase> {};

TEST_P(GlSubBuffers, TheGrantIsBoundedByTheTransport) {
  const SubBufferCase& c = GetParam();
  std::vector<hw::RegistrySeed> seeds = {
      support::Dword(support::ServiceKey(), "GLintDMA.NumberOfSubBuffers", static_cast<hw::u32>(c.registry))};
  if (c.interrupts) seeds.push_back(support::InterruptsOn());
  Boot("default.json", seeds);
  HWND w = AddWindow();
  std::vector<uint8_t> out;
  // 28 bytes of CREATE_CONTEXT_EX: the count is carried.
  ASSERT_EQ(Cmd(Request(GLINT_CMD_CREATE_CONTEXT_EX, 0, {3, 0}, WndWord(w)), &out, 24), 1);
  if (!c.granted) {
    EXPECT_EQ(Word(out, 2), RC_TRANSPORT_FIFO);
    return;
  }
  ASSERT_EQ(Word(out, 2), RC_TRANSPORT_DMA);
  EXPECT_EQ(Word(out, 5), c.granted);
}

INSTANTIATE_TEST_SUITE_P(Counts, GlSubBuffers,
                         ::testing::Values(SubBufferCase{false, 0, 0}, SubBufferCase{false, 1, 2},
                                           SubBufferCase{false, 4, 2}, SubBufferCase{false, -4, 4},
                                           SubBufferCase{false, -20, 8}, SubBufferCase{true, 4, 4},
                                           SubBufferCase{true, 20, 9}, SubBufferCase{true, -4, 4},
                                           SubBufferCase{true, static_cast<LONG>(0x80000000), 9}));

TEST_F(GlContextTest, OnlyTheContextsOwnDmaBufferCanBeMappedAndOnlyOnce) {
  Boot();
  HWND w = AddWindow();
  std::vector<uint8_t> reply;
  const ULONG h = Create(w, nullptr, &reply);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(Word(reply, 2), RC_TRANSPORT_DMA) << "the default board has DMA buffers";
  const ULONG own = Word(reply, 4);
  std::vector<uint8_t> out;
  EXPECT_EQ(Cmd(Request(GLINT_CMD_MAP_DMA_MEMORY, h, {own + 1, 0}), &out, 8), -1);
  EXPECT_EQ(Cmd(Request(GLINT_CMD_MAP_MEMORY, h, {0x1234}), nullptr, 0), -16);  // it has its buffer
  const LONG mapped = Cmd(Request(GLINT_CMD_MAP_DMA_MEMORY, h, {own, 0}), &out, 8);
  if (mapped == 1) {
    EXPECT_NE(Word(out, 0), 0u);
    EXPECT_EQ(Cmd(Request(GLINT_CMD_MAP_DMA_MEMORY, h, {own, 0}), &out, 8), -16);
    // Any index unmaps the context's own mapping: it can be mapped again.
    EXPECT_EQ(Cmd(Request(GLINT_CMD_UNMAP_DMA_MEMORY, h, {own + 5, 0}), nullptr, 0), 1);
    EXPECT_EQ(Cmd(Request(GLINT_CMD_MAP_DMA_MEMORY, h, {own, 0}), &out, 8), 1);
    EXPECT_EQ(Cmd(Request(GLINT_CMD_UNMAP_DMA_MEMORY, h, {own, 0}), nullptr, 0), 1);
  } else {
    EXPECT_EQ(mapped, -27);
  }
  EXPECT_EQ(Cmd(Request(GLINT_CMD_UNMAP_DMA_MEMORY, h, {own, 0}), nullptr, 0), 1);  // nothing mapped
}

}  // namespace
