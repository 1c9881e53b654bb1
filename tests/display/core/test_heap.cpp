// The offscreen heap: the layout after enable, allocation with its
// rounding and splits, freeing with coalescing, eviction of device bitmaps
// to DIBs under pressure, the promotion count-down that brings them back,
// reservations, and the device-bitmap entry points' refusals.
#include "pdev_builder.h"

namespace displaytest {

using namespace pdevtest;

namespace {

class Heap : public HandPdev {};

constexpr Geometry k1024in1024{1024, 1024, 1024, 768, 8};
constexpr Geometry k1024in2048{2048, 1024, 1024, 768, 8};

TEST_F(Heap, EnableLeavesTheScreenWithItsRightAndBottomAreasFree) {
  struct Case {
    Geometry g;
    std::vector<Rect> free;
  };
  const Case cases[] = {
      {k1024in1024, {{0, 768, 1024, 256}}},                       // no right piece: it would be 0 wide
      {k1024in2048, {{1024, 0, 1024, 768}, {0, 768, 2048, 256}}},  // sorted by size key
  };
  for (const Case& c : cases) {
    Build(kTx500, c.g);
    EXPECT_EQ(Free(), c.free);
    EXPECT_TRUE(Used().empty());
    ASSERT_NE(P()->sbFront.poh, nullptr);
    EXPECT_EQ(P()->sbFront.poh->lState, OH_PERMANENT);
    EXPECT_EQ(P()->sbFront.poh->cx, 1024);
    Teardown();
  }
}

TEST_F(Heap, AllocationRoundsTheWidthAndSplitsOffTheRest) {
  // 100 x 50 is served as 104 x 50; the wide node below the screen is
  // split with the right piece at its full height.
  Build(kTx500, k1024in1024);
  OH* a = pohAllocate(P(), nullptr, 100, 50, 0, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ((Rect{a->x, a->y, a->cx, a->cy}), (Rect{0, 768, 104, 50}));
  EXPECT_EQ(a->lState, OH_USED);
  EXPECT_EQ(a->pvAddress, fb_.data() + 768 * 1024);
  EXPECT_EQ(Free(), (std::vector<Rect>{{0, 818, 104, 206}, {104, 768, 920, 256}}));
  pohFree(P(), a);
  Teardown();

  // A 200 x 100 free node split for 64 x 98: the right piece takes the
  // full height and the 2 lines below stay in the node.
  Build(kTx500, Geometry{200, 101, 200, 1, 8});
  OH* b = pohAllocate(P(), nullptr, 64, 98, 0, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ((Rect{b->x, b->y, b->cx, b->cy}), (Rect{0, 1, 64, 100}));
  EXPECT_EQ(Free(), (std::vector<Rect>{{64, 1, 136, 100}}));
  pohFree(P(), b);
  EXPECT_EQ(Free(), (std::vector<Rect>{{0, 1, 200, 100}}));
}

TEST_F(Heap, FreeingCoalescesBackToOneNodeInAnyOrder) {
  for (bool reverse : {false, true}) {
    Build(kTx500, k1024in1024);
    OH* a = pohAllocate(P(), nullptr, 200, 64, 0, 0);
    OH* b = pohAllocate(P(), nullptr, 200, 64, 0, 0);
    OH* c = pohAllocate(P(), nullptr, 96, 32, 0, 0);
    ASSERT_TRUE(a && b && c);
    const ULONG uniq = P()->hb.heap.ulUniq;
    for (OH* p : reverse ? std::vector<OH*>{c, b, a} : std::vector<OH*>{a, b, c}) pohFree(P(), p);
    EXPECT_EQ(P()->hb.heap.ulUniq, uniq + 3);  // every free changes the heap
    EXPECT_EQ(Free(), (std::vector<Rect>{{0, 768, 1024, 256}})) << (reverse ? "reverse" : "forward");
    Teardown();
  }
}

TEST_F(Heap, AFullHeapEvictsTheOldestDeviceBitmapsWithTheirPixels) {
  Build(kTx500, k1024in1024);
  // Four bitmaps fill the 1024 x 256 below the screen.
  HBITMAP h[4];
  for (int i = 0; i < 4; ++i) {
    h[i] = Bitmap(1024, 64, static_cast<uint8_t>(i * 40));
    ASSERT_NE(h[i], nullptr) << i;
    EXPECT_EQ(Dfb(h[i])->ulLocation, static_cast<ULONG>(DFB_IN_VIDEO_MEMORY));
  }
  EXPECT_TRUE(Free().empty());
  // Without eviction nothing more fits.
  EXPECT_EQ(pohAllocate(P(), nullptr, 512, 100, FLOH_NO_EVICT, 0), nullptr);
  // A bitmap 100 lines tall evicts the two oldest (least recently made).
  HBITMAP big = Bitmap(512, 100, 200);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(Dfb(h[0])->ulLocation, static_cast<ULONG>(DFB_IN_DIB));
  EXPECT_EQ(Dfb(h[1])->ulLocation, static_cast<ULONG>(DFB_IN_DIB));
  EXPECT_EQ(Dfb(h[2])->ulLocation, static_cast<ULONG>(DFB_IN_VIDEO_MEMORY));
  EXPECT_EQ(Dfb(h[3])->ulLocation, static_cast<ULONG>(DFB_IN_VIDEO_MEMORY));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Intact(h[i], static_cast<uint8_t>(i * 40))) << i;
  EXPECT_TRUE(Intact(big, 200));
  // A bitmap larger than the whole offscreen area is refused at once and
  // evicts nothing.
  EXPECT_EQ(Bitmap(1024, 300, 1), nullptr);
  EXPECT_EQ(Dfb(h[2])->ulLocation, static_cast<ULONG>(DFB_IN_VIDEO_MEMORY));
  // When the DIB cannot be made, the bitmap stays in video memory and the
  // allocation that needed its room fails.
  hw::FaultPoint& f = eng::Fault(eng::EngFault::Surface);
  f.fail_from = f.calls + 1;
  EXPECT_EQ(pohAllocate(P(), nullptr, 1024, 200, 0, 0), nullptr);
  f.fail_from = 0;
  EXPECT_EQ(Dfb(h[3])->ulLocation, static_cast<ULONG>(DFB_IN_VIDEO_MEMORY));
  EXPECT_TRUE(Intact(h[3], 120));
}

TEST_F(Heap, AssertOffMovesEveryBitmapOutAndThePromotionCountBringsItBack) {
  Build(kTx500, k1024in1024);
  HBITMAP a = Bitmap(300, 40, 11), b = Bitmap(64, 64, 99);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(bAssertModeOffscreenHeap(P(), FALSE));
  EXPECT_TRUE(Used().empty());
  EXPECT_EQ(Free(), (std::vector<Rect>{{0, 768, 1024, 256}}));
  for (HBITMAP h : {a, b}) {
    DFBSURF* d = Dfb(h);
    EXPECT_EQ(d->ulLocation, static_cast<ULONG>(DFB_IN_DIB));
    // The engine's SURFOBJ follows the pixels into the DIB.
    EXPECT_EQ(eng::PeekSurface(h)->pvScan0, d->psoDib->pvScan0);
  }
  EXPECT_TRUE(Intact(a, 11));
  EXPECT_TRUE(Intact(b, 99));
  EXPECT_TRUE(bAssertModeOffscreenHeap(P(), TRUE));  // nothing comes back at once
  EXPECT_EQ(Dfb(a)->ulLocation, static_cast<ULONG>(DFB_IN_DIB));

  // The first use records the heap's state; six more uses with the heap
  // unchanged bring the bitmap back, its pixels with it.
  DFBSURF* d = Dfb(a);
  for (int use = 1; use <= 6; ++use) {
    EXPECT_FALSE(bDfbCountDownUse(P(), d)) << use;
    EXPECT_EQ(d->ulLocation, static_cast<ULONG>(DFB_IN_DIB)) << use;
  }
  EXPECT_TRUE(bDfbCountDownUse(P(), d));
  EXPECT_EQ(d->ulLocation, static_cast<ULONG>(DFB_IN_VIDEO_MEMORY));
  ASSERT_NE(d->poh, nullptr);
  EXPECT_EQ(d->poh->pdsurf, d);
  EXPECT_EQ(eng::PeekSurface(a)->pvScan0, d->poh->pvAddress);
  EXPECT_TRUE(Intact(a, 11));

  // A heap change between uses starts the count again.
  DFBSURF* e = Dfb(b);
  for (int use = 1; use <= 4; ++use) bDfbCountDownUse(P(), e);
  pohFree(P(), pohAllocate(P(), nullptr, 16, 16, 0, 0));
  for (int use = 1; use <= 6; ++use) EXPECT_FALSE(bDfbCountDownUse(P(), e)) << use;
  EXPECT_TRUE(bDfbCountDownUse(P(), e));
  EXPECT_TRUE(Intact(b, 99));
}

TEST_F(Heap, APromotionWithoutRoomEvictsNothingAndCountsAgain) {
  Build(kTx500, k1024in1024);
  HBITMAP a = Bitmap(1024, 256, 5);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(bAssertModeOffscreenHeap(P(), FALSE));
  HBITMAP b = Bitmap(1024, 256, 6);  // takes the whole offscreen area
  ASSERT_NE(b, nullptr);
  DFBSURF* d = Dfb(a);
  for (int use = 1; use <= 7; ++use) EXPECT_FALSE(bDfbCountDownUse(P(), d)) << use;
  EXPECT_EQ(d->ulLocation, static_cast<ULONG>(DFB_IN_DIB));
  EXPECT_EQ(Dfb(b)->ulLocation, static_cast<ULONG>(DFB_IN_VIDEO_MEMORY));
  EXPECT_EQ(d->ulCountDown, 6u);
  // Room again: six uses later it comes back.
  Delete(b);
  for (int use = 1; use <= 5; ++use) EXPECT_FALSE(bDfbCountDownUse(P(), d)) << use;  // the free restarted the count
  for (int use = 1; use <= 2; ++use) bDfbCountDownUse(P(), d);
  EXPECT_EQ(d->ulLocation, static_cast<ULONG>(DFB_IN_VIDEO_MEMORY));
  EXPECT_TRUE(Intact(a, 5));
}

TEST_F(Heap, ReservationsHoldBitmapsUntilCommittedAndDecommitChangesTheHeap) {
  Build(kTx500, k1024in1024);
  const POINTL at{0, 900};
  OH* r = pohAllocate(P(), &at, 1024, 100, FLOH_RESERVE, 16);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->lState, OH_FREE);
  EXPECT_EQ(r->cxReserved, 1024);
  EXPECT_EQ(r->x, 0);          // the base values are effective
  EXPECT_EQ(r->xCommitted, 16);
  // A permanent request never takes the reservation, even where it would
  // fit best.
  OH* p = pohAllocate(P(), nullptr, 1024, 100, FLOH_PERMANENT, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p, r);
  EXPECT_EQ(p->y, 768);
  pohFree(P(), p);
  const RECTL area{0, 900, 1024, 1000};
  EXPECT_TRUE(bCheckForDiscardEverythingInRectangle(P(), &area));
  const RECTL screen{0, 0, 16, 16};
  EXPECT_FALSE(bCheckForDiscardEverythingInRectangle(P(), &screen));
  const RECTL empty{5, 5, 5, 9};
  EXPECT_FALSE(bCheckForDiscardEverythingInRectangle(P(), &empty));
  // Commit: permanent with the committed values effective.
  EXPECT_TRUE(bOhCommit(P(), r, TRUE));
  EXPECT_EQ(r->lState, OH_PERMANENT);
  EXPECT_EQ(r->x, 16);
  EXPECT_EQ(r->pvAddress, fb_.data() + 900 * 1024 + 16);
  EXPECT_FALSE(bOhCommit(P(), r, TRUE));
  const ULONG uniq = P()->hb.heap.ulUniq;
  EXPECT_TRUE(bOhCommit(P(), r, FALSE));
  EXPECT_EQ(P()->hb.heap.ulUniq, uniq + 1);
  EXPECT_EQ(r->lState, OH_FREE);
  EXPECT_EQ(r->cxReserved, 1024);
  EXPECT_FALSE(bOhCommit(P(), nullptr, TRUE));
  pohFree(P(), r);
  EXPECT_EQ(Free(), (std::vector<Rect>{{0, 768, 1024, 256}}));
}

TEST_F(Heap, DeviceBitmapRefusals) {
  Build(kTx500, Geometry{4096, 2100, 1024, 768, 8});
  // 8 x 8 and smaller go to the engine; 9 x 8 does not.
  EXPECT_EQ(DrvCreateDeviceBitmap(P(), SIZEL{8, 8}, BMF_8BPP), nullptr);
  EXPECT_NE(Bitmap(9, 8, 1), nullptr);
  // Another format, a bad size, a disabled PDEV or bitmaps switched off.
  EXPECT_EQ(DrvCreateDeviceBitmap(P(), SIZEL{64, 64}, BMF_16BPP), nullptr);
  EXPECT_EQ(DrvCreateDeviceBitmap(P(), SIZEL{-64, 64}, BMF_8BPP), nullptr);
  P()->ulEnableState = PDEV_DISABLED;
  EXPECT_EQ(DrvCreateDeviceBitmap(P(), SIZEL{64, 64}, BMF_8BPP), nullptr);
  P()->ulEnableState = PDEV_ENABLED;
  pbs_->EnableDeviceBitmaps = 0;
  EXPECT_EQ(DrvCreateDeviceBitmap(P(), SIZEL{64, 64}, BMF_8BPP), nullptr);
  pbs_->EnableDeviceBitmaps = 1;
  // With a stride of 4096 bytes a bitmap must end above line 2048: one
  // that would reach below it is refused and its node freed.
  const auto before = Free();
  EXPECT_EQ(DrvCreateDeviceBitmap(P(), SIZEL{4096, 1300}, BMF_8BPP), nullptr);
  EXPECT_EQ(Free(), before);
  HBITMAP ok = Bitmap(64, 64, 2);
  ASSERT_NE(ok, nullptr);
  const SURFOBJ* so = eng::PeekSurface(ok);
  EXPECT_EQ(so->lDelta, 4096);
  EXPECT_EQ(so->fjBitmap & BMF_TOPDOWN, BMF_TOPDOWN);
  EXPECT_EQ(so->cjBits, 64u * 4096u);
  auto surfaces = eng::Surfaces();
  for (const eng::SurfaceInfo& s : surfaces)
    if (s.hsurf == ok) {
      EXPECT_EQ(s.hooks, (TROVAD_HOOKS & ~HOOK_SYNCHRONIZE) | HOOK_SYNCHRONIZEACCESS);
    }
  // A failed engine bitmap leaves no node behind.
  const auto free_before = Free();
  hw::FaultPoint& f = eng::Fault(eng::EngFault::Surface);
  f.fail_from = f.calls + 1;
  EXPECT_EQ(DrvCreateDeviceBitmap(P(), SIZEL{64, 64}, BMF_8BPP), nullptr);
  f.fail_from = 0;
  EXPECT_EQ(Free(), free_before);
}

TEST_F(Heap, NodesComeFromBlocksOfFortyThreeAndAllGoAtDisable) {
  Build(kTx500, Geometry{4096, 1024, 1024, 768, 8});
  const uint32_t blocks = eng::PoolStatistics().live_blocks;
  std::vector<OH*> nodes;
  for (int i = 0; i < 120; ++i) {
    OH* p = pohAllocate(P(), nullptr, 24, 8, FLOH_NO_EVICT, 0);
    ASSERT_NE(p, nullptr) << i;
    nodes.push_back(p);
  }
  EXPECT_GT(eng::PoolStatistics().live_blocks, blocks);
  EXPECT_LE(eng::PoolStatistics().live_blocks - blocks, 6u);
  // A failed block allocation fails the split and so the allocation.
  eng::Fault(eng::EngFault::Pool).fail_from = eng::Fault(eng::EngFault::Pool).calls + 1;
  OH* extra = nullptr;
  for (int i = 0; i < 200 && (extra = pohAllocate(P(), nullptr, 24, 8, FLOH_NO_EVICT, 0)); ++i) nodes.push_back(extra);
  eng::Fault(eng::EngFault::Pool).fail_from = 0;
  EXPECT_EQ(extra, nullptr);
  for (OH* p : nodes) pohFree(P(), p);
  EXPECT_EQ(Free().size(), 2u);
}

TEST_F(Heap, ABitmapDeletedAfterTheHeapWentFreesNoNode) {
  Build(kTx500, k1024in1024);
  HBITMAP h = Bitmap(64, 64, 3);
  ASSERT_NE(h, nullptr);
  vDisableOffscreenHeap(P());
  EXPECT_EQ(Dfb(h)->poh, nullptr);
  // The fixture's teardown deletes the bitmap now: nothing of the heap is
  // touched (the sanitizer build sees any use of the freed blocks).
}

TEST_F(Heap, MemoryBelowTheScreenCanBeEmptiedUnlessSomethingPermanentLiesThere) {
  Build(kTx500, {1024, 1024, 1024, 768, 8});
  PDEV* p = pdev_.get();
  EXPECT_TRUE(bCheckForCompleteOffscreen(p));
  // A device bitmap can move out; a permanent node cannot.
  ASSERT_NE(Bitmap(64, 32, 1), nullptr);
  EXPECT_TRUE(bCheckForCompleteOffscreen(p));
  OH* poh = pohAllocate(p, nullptr, 128, 16, FLOH_PERMANENT, 0);
  ASSERT_NE(poh, nullptr);
  EXPECT_FALSE(bCheckForCompleteOffscreen(p));
  pohFree(p, poh);
  EXPECT_TRUE(bCheckForCompleteOffscreen(p));
}

}  // namespace
}  // namespace displaytest
