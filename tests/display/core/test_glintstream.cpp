// Register access and engine synchronization as the chip model sees them:
// the Sync round trip on one and on two chips, the idle cache, the FIFO
// waits, a chip that never answers, the hand-over between owners, the
// register contexts that a switch saves and loads, and the pending list.
#include <string>
#include <vector>

#include "hw/shortcuts.h"
#include "hw/trace.h"
#include "hw/vtime.h"
#include "machines.h"
#include "pdev_builder.h"

namespace {

using pdevtest::LibPdev;

class Sync : public LibPdev {
 protected:
  void OpenInit(const std::string& file, const std::vector<std::string>& knobs = {}) {
    Open(file, knobs, 8, 640, 480);
    Init();
  }
  unsigned Syncs(size_t chip = 0) { return RenderChip(chip)->syncs; }
};

TEST_F(Sync, FullSyncRoundTripLeavesTheChipClean) {
  OpenInit("sx300.json");
  hw::GlintChip* c = RenderChip();
  GlintBoardStatus[0] &= ~GBS_IDLE;
  const unsigned before = c->syncs;
  T_GLintSync(pdev_);
  EXPECT_EQ(c->syncs, before + 1);
  EXPECT_TRUE(c->output_fifo.empty());
  EXPECT_EQ(Core(c, GLTAG_FILTER_MODE), 0u);
  EXPECT_TRUE(GlintBoardStatus[0] & GBS_IDLE);
  EXPECT_FALSE(bGlintWaitFailed(pdev_));
}

TEST_F(Sync, DualGlintSyncsBothChipsAndRestoresTheMask) {
  OpenInit("dual_500tx.json");
  auto* delta = static_cast<hw::DeltaChip*>(Model()->ChipAt(0));
  const unsigned a = Syncs(0), b = Syncs(1);
  T_GLintSync(pdev_);
  EXPECT_EQ(Syncs(0), a + 1);
  EXPECT_EQ(Syncs(1), b + 1);
  EXPECT_TRUE(RenderChip(0)->output_fifo.empty());
  EXPECT_TRUE(RenderChip(1)->output_fifo.empty());
  EXPECT_EQ(delta->mask(), T_GLintGetBroadcastMask(pdev_));
  EXPECT_FALSE(bGlintWaitFailed(pdev_));
}

TEST_F(Sync, IdleEngineIsNotAskedAgain) {
  OpenInit("sx300.json");
  T_GLintSync(pdev_);
  const hw::u64 t = hw::Now();
  EXPECT_FALSE(bGLintDmaWaitComplete(pdev_));
  EXPECT_EQ(hw::Now(), t);  // no register was read
  // Starting a DMA makes the next wait poll the chip.
  T_GLintDmaCountSet(pdev_, 0);
  EXPECT_FALSE(GlintBoardStatus[0] & GBS_IDLE);
  EXPECT_TRUE(bGLintDmaWaitComplete(pdev_));
  EXPECT_TRUE(GlintBoardStatus[0] & GBS_IDLE);
}

// A PDEV whose board number is past the per-board words has no status word:
// the engine calls neither read nor change another board's word (a clamp to
// board 0 once made such a PDEV see board 0's Gamma and idle bits), and the
// engine set-up refuses the board.
TEST_F(Sync, BoardPastTheStatusWordsTouchesNoOtherBoardsWord) {
  OpenInit("sx300.json");
  struct Case {
    const char* name;
    void (*call)(PDEV*);
  };
  const Case cases[] = {
      {"dma count", [](PDEV* p) { T_GLintDmaCountSet(p, 0); }},
      {"dma wait", [](PDEV* p) { bGLintDmaWaitComplete(p); }},
      {"sync", [](PDEV* p) { T_GLintSync(p); }},
      {"input drain", [](PDEV* p) { vGlintInputDrain(p); }},
  };
  const ULONG board = pdev_->ulBoard;
  for (const Case& c : cases) {
    // Bits board 0 could not have as it is, so that reading them shows.
    const ULONG word0 = GBS_IDLE | GBS_GAMMA | GBS_QUEUE | GBS_SECOND_MASK;
    GlintBoardStatus[0] = word0;
    pdev_->ulBoard = TROVAD_MAX_BOARDS;
    EXPECT_EQ(pulGlintBoardStatus(pdev_), nullptr) << c.name;
    EXPECT_FALSE(bGlintBoardStatus(pdev_, GBS_GAMMA)) << c.name;
    EXPECT_EQ(T_GLintGetBroadcastMask(pdev_), pdev_->pGLInfo->aulBroadcastMask[0]) << c.name;
    c.call(pdev_);
    EXPECT_EQ(GlintBoardStatus[0], word0) << c.name;
    EXPECT_FALSE(bGlintWaitFailed(pdev_)) << c.name;
    pdev_->ulBoard = board;
  }
  GlintBoardStatus[0] = GBS_IDLE;
  pdev_->ulBoard = TROVAD_MAX_BOARDS;
  EXPECT_FALSE(bInitializeGlint(pdev_));
  pdev_->ulBoard = board;
  EXPECT_EQ(pulGlintBoardStatus(pdev_), &GlintBoardStatus[board]);
}

// The one bounded poll every wait is made of: done asked once and again
// after each step between, at most the bound's number of steps; a wait
// that never ends counts one failed wait of the PDEV.
TEST_F(Sync, BoundedPollAsksAtMostTheBoundAndCountsAStuckWait) {
  OpenInit("sx300.json");
  struct Case {
    ULONG doneAt;  // the ask that first finds it done (~0u: never)
    ULONG bound;
    bool ok;
    ULONG asks, steps;
  };
  const Case cases[] = {
      {0, 5, true, 1, 0},  {3, 5, true, 4, 3},  {5, 5, true, 6, 5},
      {6, 5, false, 6, 5}, {~0u, 0, false, 1, 0}, {~0u, 4, false, 5, 4},
  };
  for (const Case& c : cases) {
    ULONG asks = 0, steps = 0;
    const ULONG failures = pdev_->ulGlintWaitFailures;
    const BOOL ok = bGlintWaitUntil(pdev_, [&] { return asks++ == c.doneAt; }, [&] { ++steps; }, c.bound);
    EXPECT_EQ(ok != FALSE, c.ok) << c.doneAt << "/" << c.bound;
    EXPECT_EQ(asks, c.asks) << c.doneAt << "/" << c.bound;
    EXPECT_EQ(steps, c.steps) << c.doneAt << "/" << c.bound;
    EXPECT_EQ(pdev_->ulGlintWaitFailures, failures + (c.ok ? 0 : 1)) << c.doneAt << "/" << c.bound;
  }
}

TEST_F(Sync, FifoWaitIsCappedAtDepthLessReserve) {
  OpenInit("sx300.json", {"fifo=16"});
  pdev_->lFifoFree = 0;
  T_GLintIFifoWait(pdev_, 100);  // depth 16, reserve 3: waits for 13
  EXPECT_EQ(pdev_->lFifoFree, 0);
  EXPECT_FALSE(bGlintWaitFailed(pdev_));
}

// Pairs gathered into a run reach the chip as the same accesses in the
// same order as pair by pair, also when a FIFO wait between them reads the
// free count (the run is written before that read): the access logs of the
// two ways agree line for line, and so does the virtual time they take.
TEST_F(Sync, PairRunsMakeTheAccessesOfSinglePairs) {
  OpenInit("default.json");  // a Gamma: pairs through the FIFO window
  ASSERT_TRUE(pdev_->flChipClass & CC_GAMMA_FIFO);
  struct Step {
    LONG lFree;  // the free count before the wait (-1: as the last step left it)
    LONG lWait;
    ULONG cPairs;
  };
  // The waits that find too little room read the chip, the others do not;
  // 40 pairs at once fill a run and write it on their own; a wait for more
  // than the FIFO takes waits for its depth less the reserve.
  const std::vector<Step> steps = {{8, 4, 2}, {-1, 4, 2}, {-1, 2, 1}, {-1, 8, 4}, {2, 6, 3},   {-1, 2, 1},
                                   {0, 2, 1}, {-1, 8, 40}, {3, 2, 1}, {0, 100, 2}, {-1, 2, 1}};
  const std::string path = support::TempPath("pair_runs.log");
  auto run = [&](bool gathered) {
    pdev_->pGLInfo->ulFifoIndex = 0;
    ULONG value = 0;
    GLPAIRRUN pr;
    vGlPairRunStart(pdev_, &pr);
    EXPECT_TRUE(hw::trace::Start(path));
    const hw::u64 start = hw::Now();
    for (const Step& s : steps) {
      if (s.lFree >= 0) pdev_->lFifoFree = s.lFree;
      if (gathered)
        vGlPairRunWait(pdev_, &pr, s.lWait);
      else
        T_GLintIFifoWait(pdev_, s.lWait);
      for (ULONG k = 0; k < s.cPairs; ++k, ++value) {
        const ULONG tag = k % 2 ? GLTAG_START_X_DOM : GLTAG_START_Y;
        if (gathered)
          vGlPairRunAdd(pdev_, &pr, tag, value);
        else
          vIFifoRegWrite_GL(pdev_, tag, value);
      }
    }
    if (gathered) vGlPairRunFlush(pdev_, &pr);
    const hw::u64 took = hw::Now() - start;
    hw::trace::Stop();
    return std::make_pair(support::AccessLogLines(path), took);
  };
  const auto single = run(false), gathered = run(true);
  ASSERT_GT(single.first.size(), 2 * 55u);  // every pair's two words, and the reads
  EXPECT_EQ(gathered.first, single.first);
  EXPECT_EQ(gathered.second, single.second);
  EXPECT_FALSE(bGlintWaitFailed(pdev_));
}

// The chip's FIFO holds as many entries as the driver counts on: a wait
// for all it may take (depth less reserve) ends, on a Gamma (33 entries)
// and on a PERMEDIA 2 (258). One board per fixture.
class FifoDepth : public Sync, public ::testing::WithParamInterface<const char*> {};

TEST_P(FifoDepth, AWaitForTheWholeDepthEnds) {
  OpenInit(GetParam());
  const LONG n = static_cast<LONG>(pdev_->pGLInfo->ulFifoDepth - pdev_->ulFifoReserve);
  ASSERT_GT(n, 29);
  pdev_->ulGlintWaitFailures = 0;
  pdev_->lFifoFree = 0;
  T_GLintIFifoWait(pdev_, n);
  EXPECT_FALSE(bGlintWaitFailed(pdev_));
  EXPECT_EQ(pdev_->lFifoFree, 0);
  EXPECT_EQ(T_GLintCtrlRegRead(pdev_, GLINT_IN_FIFO_SPACE), pdev_->pGLInfo->ulFifoDepth);
}

INSTANTIATE_TEST_SUITE_P(Boards, FifoDepth, ::testing::Values("default.json", "permedia2.json"));

TEST_F(Sync, WithoutEngineSynchronizationNothingWaits) {
  sync_ = 0;
  OpenInit("sx300.json");
  pdev_->lFifoFree = 0;
  const hw::u64 t = hw::Now();
  T_GLintIFifoWait(pdev_, 8);
  EXPECT_EQ(hw::Now(), t);
  T_GLintSync(pdev_);
  EXPECT_EQ(pdev_->lFifoFree, GLINT_FIFO_NO_WAIT);
}

// A chip whose Sync never comes back and whose FIFO never drains fails the
// waits after a bounded number of polls; nothing hangs.
TEST_F(Sync, StuckChipFailsTheWaitsInsteadOfHanging) {
  OpenInit("sx300.json", {"never_ready", "fifo=2"});
  pdev_->ulGlintWaitFailures = 0;
  T_GLintSync(pdev_);
  EXPECT_TRUE(bGlintWaitFailed(pdev_));
  const ULONG failures = pdev_->ulGlintWaitFailures;
  pdev_->lFifoFree = 0;
  T_GLintIFifoWait(pdev_, 4);
  EXPECT_GT(pdev_->ulGlintWaitFailures, failures);
}

// A FIFO with no room fails the driver's bounded wait on each board (the
// front end's read of the space, a Gamma's past its DMA model, and a
// rendering chip's alone), after the same polls and virtual time with the
// model's shortcuts on and off.
class FullFifo : public Sync, public ::testing::WithParamInterface<const char*> {};

TEST_P(FullFifo, FailsTheBoundedWaitAsThePlainWayDoes) {
  ULONG failures[2];
  hw::u64 ns[2];
  for (int plain = 0; plain < 2; ++plain) {
    const bool was = hw::SetShortcuts(plain == 0);
    OpenInit(GetParam(), {"fifo=0"});
    pdev_->ulGlintWaitFailures = 0;
    pdev_->lFifoFree = 0;
    const hw::u64 t = hw::Now();
    T_GLintIFifoWait(pdev_, 4);
    ns[plain] = hw::Now() - t;
    failures[plain] = pdev_->ulGlintWaitFailures;
    hw::SetShortcuts(was);
    TearDown();
    SetUp();
  }
  EXPECT_GT(failures[1], 0u);
  EXPECT_EQ(failures[0], failures[1]);
  EXPECT_GT(ns[1], 0u);
  EXPECT_EQ(ns[0], ns[1]);
}

INSTANTIATE_TEST_SUITE_P(Boards, FullFifo,
                         ::testing::Values("default.json", "dual_500tx.json", "delta_500tx.json", "sx300.json"),
                         [](const auto& info) {
                           std::string n = info.param;
                           return n.substr(0, n.find('.'));
                         });

struct HandOver {
  const char* name;
  ULONG old_owner, new_owner;
  BOOL result;
  unsigned syncs;
};

class HandOverTest : public Sync, public ::testing::WithParamInterface<HandOver> {};

TEST_P(HandOverTest, SyncsAsTheOwnersRequire) {
  const HandOver& c = GetParam();
  OpenInit("sx300.json");
  pdev_->ulChipOwner = c.old_owner;
  const unsigned before = Syncs();
  EXPECT_EQ(bSync_HW(pdev_, c.new_owner), c.result);
  EXPECT_EQ(Syncs() - before, c.syncs);
  EXPECT_EQ(pdev_->ulChipOwner, c.new_owner);
}

INSTANTIATE_TEST_SUITE_P(
    Owners, HandOverTest,
    ::testing::Values(HandOver{"OpenGLAgain", OWNER_OPENGL, OWNER_OPENGL, FALSE, 0},
                      HandOver{"TextOutToOpenGL", OWNER_TEXTOUT, OWNER_OPENGL, TRUE, 1},
                      HandOver{"GdiToGdi", OWNER_TEXTOUT, OWNER_PAINT, FALSE, 0},
                      HandOver{"GdiToClientLibrary", OWNER_PAINT, OWNER_CLIENT_LIBRARY, TRUE, 0},
                      HandOver{"OpenGLToClientLibrary", OWNER_OPENGL, OWNER_CLIENT_LIBRARY, TRUE, 1},
                      HandOver{"ClientLibraryToGdi", OWNER_CLIENT_LIBRARY, OWNER_TEXTOUT, TRUE, 2},
                      HandOver{"BitBltEntryToOpenGL", OWNER_BITBLT_ENTRY, OWNER_OPENGL, TRUE, 2},
                      HandOver{"CpuAccessToGdi", OWNER_CPU_ACCESS, OWNER_PAINT, TRUE, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// From OpenGL to the client library the library's register context is
// loaded.
TEST_F(Sync, ClientLibraryGetsItsContext) {
  OpenInit("sx300.json");
  const LONG id = lAllocateVOXARlibCtxt_GL(pdev_);
  ASSERT_GE(id, 0);
  EXPECT_EQ(pdev_->lVxrlibContext, id);
  pdev_->ulChipOwner = OWNER_OPENGL;
  bSync_HW(pdev_, OWNER_CLIENT_LIBRARY);
  EXPECT_EQ(lGlintCurrentContext(0), id);
  // Back to GDI: the escape sync validates the 2-D context.
  EXPECT_TRUE(bSyncEscape_HW(pdev_));
  EXPECT_EQ(lGlintCurrentContext(0), pdev_->pGLInfo->l2DContext);
  lFreeVOXARlibCtxt_GL(pdev_);
  EXPECT_EQ(pdev_->lVxrlibContext, -1);
  EXPECT_FALSE(bGlintContextInfo(0, id, nullptr, nullptr, nullptr));
}

TEST_F(Sync, EscapeSyncDependsOnTheOwner) {
  OpenInit("sx300.json");
  struct Case {
    ULONG owner;
    unsigned syncs;
  };
  for (const Case& c : {Case{OWNER_OPENGL, 1}, Case{OWNER_CLIENT_LIBRARY, 2}, Case{OWNER_RESERVED_1000000, 1},
                        Case{OWNER_CPU_ACCESS, 0}}) {
    pdev_->ulChipOwner = c.owner;
    const unsigned before = Syncs();
    EXPECT_TRUE(bSyncEscape_HW(pdev_));
    EXPECT_EQ(Syncs() - before, c.syncs) << std::hex << c.owner;
    EXPECT_EQ(pdev_->ulChipOwner, c.owner);
  }
}

// DrvSetPalette takes the chip back from OpenGL or the client library as
// every GDI entry point does, before it names itself the owner; after the
// client library, the 2-D register context is loaded again (the switch
// back drains and syncs the engine once itself).
TEST_F(Sync, SetPaletteHandsTheChipBackToGdi) {
  OpenInit("sx300.json");
  ULONG colors[4] = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000};
  HPALETTE hpal = EngCreatePalette(PAL_INDEXED, 4, colors, 0, 0, 0);
  ASSERT_NE(hpal, nullptr);
  struct Case {
    ULONG owner;
    unsigned syncs;
  };
  for (const Case& c : {Case{OWNER_OPENGL, 1}, Case{OWNER_CLIENT_LIBRARY, 3}, Case{OWNER_TEXTOUT, 0}}) {
    const LONG id = lAllocateVOXARlibCtxt_GL(pdev_);
    ASSERT_GE(id, 0);
    // The allocation loads the library's context; GDI's comes back unless
    // the library owns the chip.
    ASSERT_EQ(lGlintCurrentContext(0), id);
    if (c.owner != OWNER_CLIENT_LIBRARY) vGlintSwitchContext(pdev_, pdev_->pGLInfo->l2DContext);
    if (c.owner == OWNER_CLIENT_LIBRARY) {
      pdev_->ulChipOwner = OWNER_OPENGL;
      bSync_HW(pdev_, OWNER_CLIENT_LIBRARY);
      ASSERT_EQ(lGlintCurrentContext(0), id);
    }
    pdev_->ulChipOwner = c.owner;
    const unsigned before = Syncs();
    DrvSetPalette(pdev_, reinterpret_cast<PALOBJ*>(hpal), 0, 0, 4);
    EXPECT_EQ(Syncs() - before, c.syncs) << std::hex << c.owner;
    EXPECT_EQ(pdev_->ulChipOwner, OWNER_PALETTE);
    if (c.owner == OWNER_CLIENT_LIBRARY) {
      EXPECT_EQ(lGlintCurrentContext(0), pdev_->pGLInfo->l2DContext);
    }
    lFreeVOXARlibCtxt_GL(pdev_);
  }
  EngDeletePalette(hpal);
}

// A switch saves the loaded context by reading its registers back and
// loads the other one's values.
TEST_F(Sync, ContextSwitchSavesAndLoadsRealRegisters) {
  OpenInit("sx300.json");
  hw::GlintChip* c = RenderChip();
  const LONG id2d = pdev_->pGLInfo->l2DContext;
  const ULONG tags[] = {0x181, 0x159, 0x40};
  vIFifoRegWrite_GL(pdev_, 0x181, 0x11);
  vIFifoRegWrite_GL(pdev_, 0x40, 0x77);
  const LONG other = GlintAllocateNewContext(pdev_, tags, 3, 0, OWNER_OPENGL);
  ASSERT_GE(other, 0);
  // GDI changes its registers, then the other context comes in.
  vIFifoRegWrite_GL(pdev_, 0x181, 0x22);
  vIFifoRegWrite_GL(pdev_, 0x40, 0x88);
  vGlintSwitchContext(pdev_, other);
  EXPECT_EQ(lGlintCurrentContext(0), other);
  EXPECT_EQ(Core(c, 0x181), 0x11u);
  EXPECT_EQ(Core(c, 0x40), 0x77u);
  // The other context changes the chip; GDI's values come back.
  vIFifoRegWrite_GL(pdev_, 0x181, 0x33);
  vGlintSwitchContext(pdev_, id2d);
  EXPECT_EQ(Core(c, 0x181), 0x22u);
  EXPECT_EQ(Core(c, 0x40), 0x88u);
  const ULONG *saved_tags = nullptr, *values = nullptr;
  ULONG n = 0;
  ASSERT_TRUE(bGlintContextInfo(0, other, &saved_tags, &values, &n));
  EXPECT_EQ(values[0], 0x33u);
  // Unloading saves and leaves nothing loaded.
  vGlintSwitchContext(pdev_, -1);
  EXPECT_EQ(lGlintCurrentContext(0), -1);
  vGlintFreeContext(pdev_, other);
  EXPECT_FALSE(bGlintContextInfo(0, other, nullptr, nullptr, nullptr));
}

TEST_F(Sync, ContextRequestsOutsideTheRegistersAreRefused) {
  OpenInit("sx300.json");
  const ULONG bad[] = {0x181, GLINT_CORE_TAGS};
  EXPECT_LT(GlintAllocateNewContext(pdev_, bad, 2, 0, 0), 0);
  EXPECT_LT(GlintAllocateNewContext(pdev_, bad, 0, 0, 0), 0);
  // Unknown ids change nothing.
  const LONG current = lGlintCurrentContext(0);
  vGlintSwitchContext(pdev_, 31);
  vGlintSwitchContext(pdev_, 1000);
  vGlintFreeContext(pdev_, -5);
  EXPECT_EQ(lGlintCurrentContext(0), current);
}

TEST_F(Sync, PendingRegistersAreReplayedThroughTheStream) {
  const hw::KeepWindowRecord keep;
  OpenInit("sx300.json");
  ASSERT_TRUE(bGdiDmaCreate_GL(pdev_));
  Dma()->fifo_window.clear();
  ASSERT_TRUE(bPendingRegAdd(pdev_, 0x180, 1));
  ASSERT_TRUE(bPendingRegAdd(pdev_, 0x181, 2));
  EXPECT_EQ(ulInlRestoreRegsDirect_GL(pdev_), 4u);
  EXPECT_EQ(Dma()->fifo_window, (std::deque<hw::u32>{0x180, 1, 0x181, 2}));
  EXPECT_EQ(pdev_->PendingRegs.cWords, 0u);
  EXPECT_EQ(pdev_->GdiDma.pulCurrent, pdev_->GdiDma.pulStart);
  EXPECT_EQ(ulInlRestoreRegsDirect_GL(pdev_), 0u);
  // A list that would reach the stream's limit starts from its start.
  bPendingRegAdd(pdev_, 0x182, 3);
  pdev_->GdiDma.pulCurrent = pdev_->GdiDma.pulLimit - 1;
  ulInlRestoreRegsDirect_GL(pdev_);
  EXPECT_EQ(pdev_->GdiDma.pulCurrent, pdev_->GdiDma.pulStart);
  // The list has a fixed capacity: an overflow is refused, not written.
  for (ULONG i = 0; i < GLINT_PENDING_PAIRS; ++i) EXPECT_TRUE(bPendingRegAdd(pdev_, 0x100, i));
  EXPECT_FALSE(bPendingRegAdd(pdev_, 0x100, 99));
  EXPECT_EQ(pdev_->PendingRegs.cWords, 2 * GLINT_PENDING_PAIRS);
  bGdiDmaDestroy_GL(pdev_);
  EXPECT_EQ(pdev_->GdiDma.pulStart, nullptr);
}

TEST_F(Sync, VerticalBlankTests) {
  OpenInit("sx300.json");
  hw::GlintChip* c = RenderChip();
  // 800 lines a frame, the blank ending at line 40.
  c->Poke(GLINT_VTG_VLIMIT, 4, 800);
  c->Poke(GLINT_VTG_VBLANK_END, 4, 40);
  const hw::u64 frame = c->frame_ns, line = frame / 800;
  hw::Advance(frame - hw::Now() % frame + 5 * line);  // line 5
  EXPECT_TRUE(bVBlankIsActive_GL(pdev_));
  EXPECT_FALSE(bDisplayIsActive_GL(pdev_));
  EXPECT_LT(lGetScanLine_GL(pdev_), -30);
  hw::Advance(400 * line);  // line 405
  EXPECT_FALSE(bVBlankIsActive_GL(pdev_));
  EXPECT_TRUE(bDisplayIsActive_GL(pdev_));
  EXPECT_GT(lGetScanLine_GL(pdev_), 360);
  // Without the VBlankWait switch the wait reads nothing.
  pdev_->ul3DCaps &= ~CAPS3D_VBLANK_WAIT;
  const hw::u64 t = hw::Now();
  vVBlankWait_GL(pdev_);
  EXPECT_EQ(hw::Now(), t);
  // With it, the wait ends at the top of the next frame.
  pdev_->ul3DCaps |= CAPS3D_VBLANK_WAIT;
  vVBlankWait_GL(pdev_);
  EXPECT_LE(T_GLintCtrlRegRead(pdev_, GLINT_VTG_LINE_NUMBER), 3u);
  EXPECT_FALSE(bGlintWaitFailed(pdev_));
}

TEST_F(Sync, IntersectKeepsNonEmptyResultsInOrder) {
  const RECTL clip{10, 10, 100, 100};
  RECTL r[] = {{0, 0, 50, 50}, {200, 200, 300, 300}, {90, 20, 150, 30}, {10, 10, 10, 90}, {20, 20, 30, 30}};
  EXPECT_EQ(cIntersect(&clip, r, 5), 3u);
  EXPECT_EQ(r[0].left, 10);
  EXPECT_EQ(r[0].bottom, 50);
  EXPECT_EQ(r[1].left, 90);
  EXPECT_EQ(r[1].right, 100);
  EXPECT_EQ(r[2].left, 20);
  EXPECT_EQ(cIntersect(&clip, r, 0), 0u);
  EXPECT_EQ(cIntersect(nullptr, r, 5), 0u);
}

}  // namespace
