// GDI mirroring while a window page-flips, over recording entry points:
// which surfaces each pass draws into and reads, the clip each back-pass
// replay gets (pieces around the flipping window's client area), the
// guard, the clip object put back, the style state of every replay, and
// the calls left to the caller; and, with no window flipping, the calls
// that reach no screen surface left to the caller.
#include <cstring>
#include <vector>

#include "pdev_builder.h"
#include "glext.h"

namespace displaytest {

using namespace pdevtest;

namespace {

// One record per call that reaches a recording entry point. Everything is copied out at call time,
// because the clip object is put back and the guard cleared before the mirrored call returns, so a
// test looking afterwards would no longer see what the replay was given.
struct Replay {
  SURFOBJ* trg;
  SURFOBJ* src;
  bool clipped;
  RECTL bounds;
  BYTE complexity;
  BYTE options;
  ULONG guard;
  LONG style;
};
std::vector<Replay> gReplays;
BOARDSET* gPbs;
BOOL gResult = TRUE;
// Makes replays into the back surface fail while those into other surfaces still return gResult,
// which lets a test fail the first pass alone.
bool gFailBack;
SURFOBJ* gBackSo;

// Shared tail of the recording entry points. The guard is read from gPbs here, inside the replay,
// so gPbs must point at the fixture's board before a mirrored call is made. A missing clip is
// stored as clipped = false with zeroed bounds, complexity and options.
BOOL Note(SURFOBJ* trg, SURFOBJ* src, CLIPOBJ* pco, LONG style = 0) {
  Replay r{trg, src, pco != nullptr, pco ? pco->rclBounds : RECTL{}, pco ? pco->iDComplexity : BYTE{0},
           pco ? pco->fjOptions : BYTE{0}, gPbs->ulMirroringGuard, style};
  // The record is added before the result is chosen, so a replay that is made to fail still counts
  // in gReplays.
  gReplays.push_back(r);
  return gFailBack && trg == gBackSo ? FALSE : gResult;
}

// Stands in for the real replay table and draws nothing. Each entry keeps only the target, the
// source where there is one, the clip and, for StrokePath, the style state; rectangles, brushes
// and mixes are dropped, so a test cannot check those through gReplays.
const SWBCREPLAY kRecording = {
    .pfnBitBlt = [](SURFOBJ* t, SURFOBJ* s, SURFOBJ*, CLIPOBJ* c, XLATEOBJ*, RECTL*, POINTL*, POINTL*, BRUSHOBJ*,
                    POINTL*, ROP4) { return Note(t, s, c); },
    .pfnCopyBits = [](SURFOBJ* t, SURFOBJ* s, CLIPOBJ* c, XLATEOBJ*, RECTL*, POINTL*) { return Note(t, s, c); },
    .pfnStretchBlt = [](SURFOBJ* t, SURFOBJ* s, SURFOBJ*, CLIPOBJ* c, XLATEOBJ*, COLORADJUSTMENT*, POINTL*, RECTL*,
                        RECTL*, POINTL*, ULONG) { return Note(t, s, c); },
    .pfnFillPath = [](SURFOBJ* t, PATHOBJ*, CLIPOBJ* c, BRUSHOBJ*, POINTL*, MIX, FLONG) { return Note(t, nullptr, c); },
    .pfnStrokePath = [](SURFOBJ* t, PATHOBJ*, CLIPOBJ* c, XFORMOBJ*, BRUSHOBJ*, POINTL*, LINEATTRS* pla, MIX) {
      // Read before the next line advances it. If the state were not reset between passes, a line
      // starting at 3 would be recorded as 3 and then 10.
      const LONG style = pla ? pla->elStyleState : 0;
      if (pla) pla->elStyleState += 7;  // a replay moves the style on
      return Note(t, nullptr, c, style);
    },
    .pfnLineTo = [](SURFOBJ* t, CLIPOBJ* c, BRUSHOBJ*, LONG, LONG, LONG, LONG, RECTL*, MIX) {
      return Note(t, nullptr, c);
    },
    .pfnPaint = [](SURFOBJ* t, CLIPOBJ* c, BRUSHOBJ*, POINTL*, MIX) { return Note(t, nullptr, c); },
    .pfnTextOut = [](SURFOBJ* t, STROBJ*, FONTOBJ*, CLIPOBJ* c, RECTL*, RECTL*, BRUSHOBJ*, BRUSHOBJ*, POINTL*, MIX) {
      return Note(t, nullptr, c);
    },
};

bool Same(const RECTL& a, const RECTL& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

class Mirror : public HandPdev {
 protected:
  void SetUp() override {
    Build(kTx500, Geometry{64, 256, 64, 64, 8});
    ASSERT_TRUE(bSurfaceCreateFront(P()));
    front_ = P()->sbFront.pso;
    back_.iType = STYPE_DEVBITMAP;
    gBackSo = &back_;
    dib_.iType = STYPE_BITMAP;
    // The services table is copied and only its replay table swapped, so other services keep
    // working. The PDEV then points into this fixture, which is why the old pointer is saved for
    // TearDown.
    services_ = *P()->pServices;
    services_.pReplay = &kRecording;
    saved_services_ = P()->pServices;
    P()->pServices = &services_;
    P()->hb.sbBack.pso = &back_;
    // ext_ and wnd_ have no initialisers, so they are zeroed before the needed fields are set;
    // this also leaves bMovedWindow clear.
    std::memset(&ext_, 0, sizeof ext_);
    P()->pGlintExt = &ext_;
    std::memset(&wnd_, 0, sizeof wnd_);
    wnd_.ulMagic = OGLWINDOW_MAGIC;
    wnd_.ulDBMode = OGLDB_PAGEFLIP;
    wnd_.rclClient = RECTL{10, 10, 30, 30};
    wnd_.rclBounds = wnd_.rclClient;
    wnd_.iDComplexity = DC_TRIVIAL;
    wnd_.bVisible = 1;
    ext_.pWindows = &wnd_;
    pbs_->ulGdiMirroring = 1;
    gPbs = pbs_.get();
    // These globals outlive a single test, so records and forced results of an earlier one must be
    // dropped here.
    gReplays.clear();
    gResult = TRUE;
    gFailBack = false;
  }
  void TearDown() override {
    P()->hb.sbBack.pso = nullptr;
    P()->pGlintExt = nullptr;
    P()->pServices = saved_services_;
    bSurfaceDestroyFront(P());
    HandPdev::TearDown();
  }
  // A caller that does not care about the flag word may leave out pfl; a local one starting at 0
  // is used. The complexity argument follows the clip object, or is DC_TRIVIAL without one.
  BOOL Blt(SURFOBJ* trg, SURFOBJ* src, RECTL r, ULONG rop4, CLIPOBJ* pco = nullptr, ULONG* pfl = nullptr) {
    ULONG fl = 0;
    const BOOL b = bSWBC_DrvBitBlt(P(), pco ? pco->iDComplexity : DC_TRIVIAL, pfl ? pfl : &fl, trg, src, nullptr, pco,
                                   nullptr, &r, nullptr, nullptr, nullptr, nullptr, rop4);
    return b;
  }
  BOOL Copy(SURFOBJ* trg, SURFOBJ* src, RECTL r, ULONG* pfl) {
    POINTL p{0, 0};
    return bSWBC_DrvCopyBits(P(), DC_TRIVIAL, pfl, trg, src, nullptr, nullptr, &r, &p);
  }

  SURFOBJ* front_ = nullptr;
  SURFOBJ back_{};
  SURFOBJ dib_{};
  LAYERSERVICES services_{};
  const LAYERSERVICES* saved_services_ = nullptr;
  GlintExtInfo ext_;
  OglWindow wnd_;
};

TEST_F(Mirror, BackPassLeavesOutTheFlippingWindowAndTheFrontPassDrawsTheCall) {
  // The back rectangles are listed in replay order, since they are compared by index: top, left,
  // right, bottom. Empty pieces give no replay: (20, 20)-(40, 40) overlaps the window in (20,
  // 20)-(30, 30), so only the right piece (30, 20)-(40, 30) and the bottom piece (20, 30)-(40, 40)
  // remain.
  struct Case {
    const char* name;
    RECTL r;
    ULONG force;
    ULONG visible;
    std::vector<RECTL> back;  // clip bounds of the back-pass replays; {} with `whole`: one unclipped
    bool whole;
  } cases[] = {
      {"around the window", {0, 0, 40, 40}, 0, 1,
       {{0, 0, 40, 10}, {0, 10, 10, 30}, {30, 10, 40, 30}, {0, 30, 40, 40}}, false},
      {"overlapping its corner", {20, 20, 40, 40}, 0, 1, {{30, 20, 40, 30}, {20, 30, 40, 40}}, false},
      {"inside it: front only", {12, 12, 20, 20}, 0, 1, {}, false},
      {"apart from it", {40, 40, 50, 50}, 0, 1, {}, true},
      {"window hidden", {0, 0, 40, 40}, 0, 0, {}, true},
      {"forced broadcast", {12, 12, 20, 20}, 1, 1, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gReplays.clear();
    pbs_->ulForceGdiBroadcast = c.force;
    wnd_.bVisible = c.visible;
    // A nonzero start value shows that the call itself clears the flag word.
    ULONG fl = 7;
    EXPECT_TRUE(Blt(front_, nullptr, c.r, 0xF0F0, nullptr, &fl));
    EXPECT_EQ(fl, 0u);
    EXPECT_EQ(pbs_->ulMirroringGuard, 0u);
    // With `whole` false and no rectangles the count is 0, so the size check below then allows the
    // front pass alone.
    const size_t nBack = c.whole ? 1 : c.back.size();
    ASSERT_EQ(gReplays.size(), nBack + 1);
    for (size_t i = 0; i < nBack; ++i) {
      EXPECT_EQ(gReplays[i].trg, &back_);
      // The guard is up while the back pass runs, yet must be 0 again once the call has returned,
      // as checked above.
      EXPECT_EQ(gReplays[i].guard, 1u);
      if (c.whole) {
        EXPECT_FALSE(gReplays[i].clipped);
      } else {
        ASSERT_TRUE(gReplays[i].clipped);
        EXPECT_TRUE(Same(gReplays[i].bounds, c.back[i])) << i;
        EXPECT_EQ(gReplays[i].complexity, DC_RECT);
        EXPECT_EQ(gReplays[i].options, OC_BANK_CLIP);
      }
    }
    EXPECT_EQ(gReplays.back().trg, front_);
    EXPECT_FALSE(gReplays.back().clipped);
  }
}

TEST_F(Mirror, SurfacesOfEachPassBySourceAndTarget) {
  // Lies clear of the flipping window, so a back pass is one uncut replay and the pairs below need
  // no splitting.
  const RECTL r{40, 40, 50, 50};
  struct Case {
    const char* name;
    SURFOBJ* trg;
    SURFOBJ* src;
    bool copy;
    // Expected target and source of each replay, back pass first. An ordinary screen-to-screen
    // copy reads the front surface in both passes.
    std::vector<std::pair<SURFOBJ*, SURFOBJ*>> passes;
    ULONG flag;
  };
  Case cases[] = {
      {"dib to screen", front_, &dib_, true, {{&back_, &dib_}, {front_, &dib_}}, 0},
      {"screen to screen", front_, front_, true, {{&back_, front_}, {front_, front_}}, 0},
      {"screen to dib: front read once", &dib_, front_, true, {{&dib_, front_}}, 0},
      {"dib to dib: the caller draws", &dib_, &dib_, true, {}, SWBC_NOT_MIRRORED},
      {"fill of a dib", &dib_, nullptr, false, {}, SWBC_NOT_MIRRORED},
      // A ROP that does not read its source ignores a screen source.
      {"pattern fill to a dib", &dib_, front_, false, {}, SWBC_NOT_MIRRORED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gReplays.clear();
    ULONG fl = 0;
    if (c.copy)
      Copy(c.trg, c.src, r, &fl);
    else
      bSWBC_DrvBitBlt(P(), DC_TRIVIAL, &fl, c.trg, c.src, nullptr, nullptr, nullptr, const_cast<RECTL*>(&r), nullptr,
                      nullptr, nullptr, nullptr, 0xF0F0);
    EXPECT_EQ(fl, c.flag);
    ASSERT_EQ(gReplays.size(), c.passes.size());
    for (size_t i = 0; i < c.passes.size(); ++i) {
      EXPECT_EQ(gReplays[i].trg, c.passes[i].first) << i;
      EXPECT_EQ(gReplays[i].src, c.passes[i].second) << i;
    }
    EXPECT_EQ(pbs_->ulMirroringGuard, 0u);
  }
}

TEST_F(Mirror, WithoutTheFlipBitOnlyTheFrontPassRuns) {
  pbs_->ulGdiMirroring = 2;  // the stereo bit alone
  EXPECT_TRUE(Blt(front_, nullptr, RECTL{0, 0, 40, 40}, 0xF0F0));
  ASSERT_EQ(gReplays.size(), 1u);
  EXPECT_EQ(gReplays[0].trg, front_);
}

TEST_F(Mirror, AMoveOfTheFlippingWindowCopiesItsBackBufferWithinItself) {
  // Marks the next copy as the move of this window. Without the mark, a copy inside the client
  // area would get no back pass at all, as the second half of the test shows.
  ext_.bMovedWindow = 1;
  ext_.rclMovedWindow = wnd_.rclClient;
  ULONG fl = 0;
  EXPECT_TRUE(Copy(front_, front_, RECTL{12, 12, 28, 28}, &fl));
  ASSERT_EQ(gReplays.size(), 2u);
  EXPECT_EQ(gReplays[0].trg, &back_);
  EXPECT_EQ(gReplays[0].src, &back_);
  EXPECT_FALSE(gReplays[0].clipped);
  EXPECT_EQ(gReplays[1].src, front_);
  // The mark is used up by one copy.
  EXPECT_EQ(ext_.bMovedWindow, 0u);
  // The next copy is an ordinary one again: inside the window, front only.
  gReplays.clear();
  EXPECT_TRUE(Copy(front_, front_, RECTL{12, 12, 28, 28}, &fl));
  ASSERT_EQ(gReplays.size(), 1u);
  EXPECT_EQ(gReplays[0].trg, front_);
}

TEST_F(Mirror, TheCallsClipIsLentToTheCutOutAndPutBack) {
  CLIPOBJ co{};
  co.iUniq = 77;
  co.rclBounds = RECTL{0, 0, 64, 64};
  co.iDComplexity = DC_TRIVIAL;
  co.iFComplexity = 3;
  co.iMode = 4;
  co.fjOptions = 0;
  // The clip narrows the bounds: only the left piece remains around the window.
  co.iDComplexity = DC_RECT;
  co.rclBounds = RECTL{0, 15, 20, 25};
  const CLIPOBJ narrowed = co;
  // The draw limited by the clip covers (0, 15)-(20, 25). Taking out the window, which starts at x
  // = 10, leaves (0, 15)-(10, 25) for the back pass.
  EXPECT_TRUE(Blt(front_, nullptr, RECTL{0, 0, 40, 40}, 0xF0F0, &co));
  ASSERT_EQ(gReplays.size(), 2u);
  EXPECT_TRUE(Same(gReplays[0].bounds, RECTL{0, 15, 10, 25}));
  EXPECT_EQ(gReplays[0].options, OC_BANK_CLIP);
  // Compares the whole structure, so iUniq, the mode and the options must be restored along with
  // the bounds.
  EXPECT_EQ(std::memcmp(&co, &narrowed, sizeof co), 0);
  EXPECT_TRUE(Same(gReplays[1].bounds, narrowed.rclBounds));
}

TEST_F(Mirror, AFailedBackPassEndsTheCallWithoutAFrontPass) {
  gFailBack = true;
  ULONG fl = 9;
  EXPECT_FALSE(Blt(front_, nullptr, RECTL{0, 0, 40, 40}, 0xF0F0, nullptr, &fl));
  // FALSE with a clear flag word reports a failure; with SWBC_NOT_MIRRORED set it would ask the
  // caller to draw.
  EXPECT_EQ(fl, 0u);
  // The area around the window would take four back replays, so one record shows that the first
  // failure stops the remaining pieces as well as the front pass.
  ASSERT_EQ(gReplays.size(), 1u);
  EXPECT_EQ(gReplays[0].trg, &back_);
  EXPECT_EQ(pbs_->ulMirroringGuard, 0u);
}

TEST_F(Mirror, EveryReplayOfAStyledLineStartsFromTheCallsStyleState) {
  LINEATTRS la{};
  la.elStyleState = 3;
  // The saved state is a separate copy, because la is the live object that each replay advances by
  // 7.
  const LINEATTRS saved = la;
  ULONG fl = 0;
  EXPECT_TRUE(bSWBC_DrvStrokePath(P(), DC_TRIVIAL, &fl, const_cast<LINEATTRS*>(&saved), front_, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, &la, 0x0D0D));
  ASSERT_EQ(gReplays.size(), 2u);  // no path bounds: the whole call in each buffer
  EXPECT_EQ(gReplays[0].style, 3);
  EXPECT_EQ(gReplays[1].style, 3);
  // The caller also gets its starting value back, not the 10 left by the last replay.
  EXPECT_EQ(la.elStyleState, 3);
}

// No window flips: a mirroring call that reaches no screen surface lets
// the caller draw (flag bit 0, FALSE) and leaves the re-entry guard clear.
class MirrorWithoutWindows : public HandPdev {};

TEST_F(MirrorWithoutWindows, MemoryOnlyCallsAreLeftToTheCallerAndTheGuardStaysClear) {
  Build(kTx500, Geometry{64, 64, 64, 32, 8});
  ASSERT_TRUE(bSurfaceCreateFront(P()));
  SURFOBJ dib{};
  dib.iType = STYPE_BITMAP;
  for (SURFOBJ* target : {&dib}) {
    ULONG fl = 0;
    // Takes the result as an argument, so the mirrored call has finished writing fl before the
    // body reads it. Resetting fl at the end keeps one call's flag from satisfying the check on
    // the next.
    auto check = [&](BOOL r) {
      EXPECT_FALSE(r);
      EXPECT_EQ(fl & SWBC_NOT_MIRRORED, SWBC_NOT_MIRRORED);
      EXPECT_EQ(pbs_->ulMirroringGuard, 0u);
      fl = 0;
    };
    // Rectangles, clips, paths and brushes are null in these calls, even where the complexity says
    // DC_RECT or DC_COMPLEX, so the decision to leave the drawing to the caller has to come before
    // any of them is read.
    check(bSWBC_DrvBitBlt(P(), DC_TRIVIAL, &fl, target, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, 0xF0F0));
    check(bSWBC_DrvCopyBits(P(), DC_TRIVIAL, &fl, target, &dib, nullptr, nullptr, nullptr, nullptr));
    check(bSWBC_DrvFillPath(P(), DC_RECT, &fl, target, nullptr, nullptr, nullptr, nullptr, 0x0D0D, 0));
    check(bSWBC_DrvLineTo(P(), DC_RECT, &fl, target, nullptr, nullptr, 0, 0, 5, 5, nullptr, 0x0D0D));
    check(bSWBC_DrvPaint(P(), DC_COMPLEX, &fl, target, nullptr, nullptr, nullptr, 0x0D0D));
    check(bSWBC_DrvStretchBlt(P(), DC_TRIVIAL, &fl, nullptr, target, &dib, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, 3));
    check(bSWBC_DrvStrokePath(P(), 0, &fl, nullptr, target, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x0D0D));
    check(bSWBC_DrvTextOut(P(), DC_TRIVIAL, &fl, target, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, 0x0D0D));
  }
  bSurfaceDestroyFront(P());
}

}  // namespace
}  // namespace displaytest
