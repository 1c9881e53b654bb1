// The clip cache: the window's visible region as scissor pairs in window
// coordinates (x from the client left, y up from the client bottom for a
// bottom-up context, down from the client top for a top-down one),
// clamped by the client's scissor, for each clip complexity; the array
// grown and shrunk with the region and never written past its capacity.
//
// The regions are the engine's own clip objects; the clip cache reads only
// the WNDOBJ's coClient, so a clip object stands in its place here.
#include "glstate_fixture.h"

// Pairs compare and print by their words (found beside the record).
static bool operator==(const CLIPPAIR& a, const CLIPPAIR& b) { return a.ulMin == b.ulMin && a.ulMax == b.ulMax; }
static void PrintTo(const CLIPPAIR& p, std::ostream* os) {
  *os << std::hex << "{0x" << p.ulMin << ", 0x" << p.ulMax << "}";
}

namespace {

using glstate_test::GlFixture;
using glstate_test::Pair;

class ClipCache : public GlFixture {
 protected:
  // The client rectangle (100, 50)-(300, 250): window coordinates of a
  // screen rectangle.
  static CLIPPAIR PairOf(const RECTL& r) {
    return CLIPPAIR{Pair(static_cast<ULONG>(r.left - 100), static_cast<ULONG>(250 - r.bottom)),
                    Pair(static_cast<ULONG>(r.right - 100), static_cast<ULONG>(250 - r.top))};
  }
  // The pairs below count y upwards (a bottom-up context) unless a test
  // says otherwise.
  void Start(const char* machine) {
    GlFixture::Start(machine);
    rc_.bBottomUp = 1;
  }
  LONG Update(eng::Clip& clip) {
    RECTL client = wnd_->rclClient;
    return UpdateCachedClipInfo(&rc_, reinterpret_cast<WNDOBJ*>(clip.get()), &client);
  }
  LONG Update(WNDOBJ* pwo) {
    RECTL client = wnd_->rclClient;
    return UpdateCachedClipInfo(&rc_, pwo, &client);
  }
  std::vector<CLIPPAIR> Pairs() const { return std::vector<CLIPPAIR>(rc_.pClip, rc_.pClip + rc_.cClip); }
  // n squares of 2 x 2 pixels side by side with gaps, in the client area.
  static std::vector<RECTL> Squares(ULONG n, LONG top = 60) {
    std::vector<RECTL> v;
    for (ULONG i = 0; i < n; ++i) {
      const LONG x = 100 + static_cast<LONG>(i % 60) * 3, y = top + static_cast<LONG>(i / 60) * 3;
      v.push_back(RECTL{x, y, x + 2, y + 2});
    }
    return v;
  }
  void UserScissor(ULONG min, ULONG max) {
    rc_.bScissorEnabled = 1;
    rc_.ulScissorMin = min;
    rc_.ulScissorMax = max;
  }
};

TEST_F(ClipCache, TrivialClipIsTheWholeWindow) {
  Start("delta_500tx.json");
  EXPECT_EQ(Update(&wo_), 1);
  EXPECT_EQ(Pairs(), (std::vector<CLIPPAIR>{{0, Pair(200, 200)}}));
  UserScissor(Pair(10, 20), Pair(500, 150));
  EXPECT_EQ(Update(&wo_), 1);
  EXPECT_EQ(Pairs(), (std::vector<CLIPPAIR>{{Pair(10, 20), Pair(200, 150)}}));
}

TEST_F(ClipCache, RectangleClipIsItsBounds) {
  Start("delta_500tx.json");
  wo_.coClient.iDComplexity = DC_RECT;
  wo_.coClient.rclBounds = RECTL{150, 100, 300, 200};
  EXPECT_EQ(Update(&wo_), 1);
  EXPECT_EQ(Pairs(), (std::vector<CLIPPAIR>{PairOf(wo_.coClient.rclBounds)}));
  // A user scissor that misses the bounds leaves nothing to draw.
  UserScissor(Pair(0, 0), Pair(20, 20));
  EXPECT_EQ(Update(&wo_), 1);
  EXPECT_TRUE(Pairs().empty());
  // Empty bounds: one pair that passes nothing.
  rc_.bScissorEnabled = 0;
  wo_.coClient.rclBounds = RECTL{0, 0, 0, 0};
  EXPECT_EQ(Update(&wo_), 1);
  EXPECT_EQ(Pairs(), (std::vector<CLIPPAIR>{{0, 0}}));
}

// Other windows do not cut an unclipped back buffer: an overlapped window
// drawing to its back buffer gets the whole window, or its bounds when the
// client area reaches outside them.
TEST_F(ClipCache, UnclippedBackBufferTakesOnlyTheBounds) {
  Start("delta_500tx.json");
  eng::Clip covered({RECTL{100, 50, 300, 100}, RECTL{100, 100, 200, 250}});  // the client area less a corner
  covered.get()->rclBounds = wnd_->rclClient;
  wnd_->bClipBackBuffer = 0;
  rc_.ulDrawBuffer = RC_DRAW_BACK;
  EXPECT_EQ(Update(covered), 1);
  EXPECT_EQ(Pairs(), (std::vector<CLIPPAIR>{{0, Pair(200, 200)}}));

  eng::Clip inside({RECTL{120, 60, 300, 100}, RECTL{120, 100, 200, 250}});
  EXPECT_EQ(Update(inside), 1);
  EXPECT_EQ(Pairs(), (std::vector<CLIPPAIR>{PairOf(inside.get()->rclBounds)}));

  // The front buffer is cut by the other windows.
  rc_.ulDrawBuffer = RC_DRAW_FRONT;
  EXPECT_EQ(Update(covered), 1);
  EXPECT_EQ(Pairs(), (std::vector<CLIPPAIR>{PairOf({100, 50, 300, 100}), PairOf({100, 100, 200, 250})}));
}

TEST_F(ClipCache, ComplexRegionGrowsAndShrinksTheArray) {
  Start("delta_500tx.json");
  rc_.ulDrawBuffer = RC_DRAW_FRONT;
  eng::Clip fifty(Squares(50));
  EXPECT_EQ(Update(fifty), 1);
  EXPECT_EQ(rc_.cClip, 50u);
  EXPECT_EQ(rc_.cClipCapacity, 75u);
  const std::vector<RECTL> rects = fifty.rects();
  for (size_t i = 0; i < rects.size(); ++i) EXPECT_EQ(rc_.pClip[i], PairOf(rects[i])) << i;
  eng::Clip ten(Squares(10));
  EXPECT_EQ(Update(ten), 1);
  EXPECT_EQ(rc_.cClip, 10u);
  EXPECT_EQ(rc_.cClipCapacity, 15u);
  // Past the engine's limit the rectangles are counted first.
  eng::Clip many(Squares(250));
  EXPECT_EQ(Update(many), 1);
  EXPECT_EQ(rc_.cClip, 250u);
  EXPECT_EQ(rc_.cClipCapacity, 375u);
}

TEST_F(ClipCache, UserScissorDropsRectanglesOutsideIt) {
  Start("delta_500tx.json");
  rc_.ulDrawBuffer = RC_DRAW_FRONT;
  eng::Clip two({RECTL{100, 50, 150, 100}, RECTL{250, 200, 300, 250}});
  // The window's lower half: only the second rectangle meets it.
  UserScissor(Pair(0, 0), Pair(200, 100));
  EXPECT_EQ(Update(two), 1);
  EXPECT_EQ(Pairs(), (std::vector<CLIPPAIR>{PairOf({250, 200, 300, 250})}));
  // A scissor inside one rectangle cuts it.
  UserScissor(Pair(160, 10), Pair(170, 20));
  EXPECT_EQ(Update(two), 1);
  EXPECT_EQ(Pairs(), (std::vector<CLIPPAIR>{{Pair(160, 10), Pair(170, 20)}}));
}

// The four-rectangle form takes up to five rectangles: a fresh context's
// array of four is raised first, so the fifth lands inside it; six fail.
// A top-down context counts y down from the client top, as it draws: the
// same region gives each rectangle its place from the top, for every clip
// complexity (and the GID scissor pair too).
TEST_F(ClipCache, TopDownContextsCountFromTheTop) {
  Start("delta_500tx.json");
  rc_.bBottomUp = 0;
  rc_.ulDrawBuffer = RC_DRAW_FRONT;
  const auto top_down = [](const RECTL& r) {
    return CLIPPAIR{Pair(static_cast<ULONG>(r.left - 100), static_cast<ULONG>(r.top - 50)),
                    Pair(static_cast<ULONG>(r.right - 100), static_cast<ULONG>(r.bottom - 50))};
  };
  const RECTL upper = {100, 50, 300, 100}, lower_left = {100, 100, 150, 250};
  eng::Clip two({upper, lower_left});
  EXPECT_EQ(Update(two), 1);
  EXPECT_EQ(Pairs(), (std::vector<CLIPPAIR>{top_down(upper), top_down(lower_left)}));
  wo_.coClient.iDComplexity = DC_RECT;
  wo_.coClient.rclBounds = RECTL{150, 60, 300, 200};
  EXPECT_EQ(Update(&wo_), 1);
  EXPECT_EQ(Pairs(), (std::vector<CLIPPAIR>{top_down(wo_.coClient.rclBounds)}));
}

TEST_F(ClipCache, FourRectangleClip) {
  Start("delta_500tx.json");
  rc_.ulDrawBuffer = RC_DRAW_FRONT;
  ASSERT_EQ(rc_.cClipCapacity, 4u);
  eng::Clip five(Squares(5));
  five.get()->iFComplexity = FC_RECT4;
  EXPECT_EQ(Update(five), 1);
  EXPECT_EQ(rc_.cClip, 5u);
  EXPECT_GE(rc_.cClipCapacity, 5u);
  const std::vector<RECTL> rects = five.rects();
  for (size_t i = 0; i < rects.size(); ++i) EXPECT_EQ(rc_.pClip[i], PairOf(rects[i])) << i;

  eng::Clip six(Squares(6));
  six.get()->iFComplexity = FC_RECT4;
  EXPECT_EQ(Update(six), -3);

  // A large array is replaced by one of six pairs.
  ASSERT_EQ(ManageClipMemory(&rc_, 40), 1);
  EXPECT_EQ(Update(five), 1);
  EXPECT_EQ(rc_.cClipCapacity, 6u);

  // Any other finer complexity of a complex region is refused.
  eng::Clip odd(Squares(3));
  odd.get()->iFComplexity = FC_RECT;
  EXPECT_EQ(Update(odd), -1);
}

// An array that could not be had is not written through: the next update
// grows it first, or fails.
TEST_F(ClipCache, FailedAllocationLeavesNoArrayToWriteThrough) {
  Start("delta_500tx.json");
  hw::FaultPoint& pool = eng::Fault(eng::EngFault::Pool);
  pool.fail_min_size = 1;
  EXPECT_EQ(ManageClipMemory(&rc_, 10), -1);
  EXPECT_EQ(rc_.cClipCapacity, 0u);
  EXPECT_EQ(rc_.pClip, nullptr);
  EXPECT_EQ(Update(&wo_), -1);
  rc_.ulDrawBuffer = RC_DRAW_FRONT;
  eng::Clip five(Squares(5));
  five.get()->iFComplexity = FC_RECT4;
  EXPECT_EQ(Update(five), -1);
  pool.fail_min_size = 0;
  EXPECT_EQ(Update(&wo_), 1);
  EXPECT_EQ(Pairs(), (std::vector<CLIPPAIR>{{0, Pair(200, 200)}}));
}

// With GID clipping the window's GID pair is the bounds of what is visible
// when the back buffer is clipped or another buffer is drawn, else the
// whole window; the user scissor clamps it.
TEST_F(ClipCache, GidScissorPair) {
  Start("delta_500tx.json");
  ext_->bUseGidClipping = 1;
  wo_.coClient.iDComplexity = DC_RECT;
  wo_.coClient.rclBounds = RECTL{150, 100, 300, 200};
  const CLIPPAIR bounds = PairOf(wo_.coClient.rclBounds);
  struct Case {
    ULONG clip_back, draw;
    CLIPPAIR want;
  } cases[] = {{1, RC_DRAW_BACK, bounds}, {0, RC_DRAW_FRONT, bounds}, {0, RC_DRAW_BACK, {0, Pair(200, 200)}}};
  for (const Case& c : cases) {
    wnd_->bClipBackBuffer = c.clip_back;
    rc_.ulDrawBuffer = c.draw;
    EXPECT_EQ(Update(&wo_), 1);
    EXPECT_EQ((CLIPPAIR{wnd_->ulGidScissorMin, wnd_->ulGidScissorMax}), c.want);
  }
  UserScissor(Pair(10, 10), Pair(20, 30));
  EXPECT_EQ(Update(&wo_), 1);
  EXPECT_EQ((CLIPPAIR{wnd_->ulGidScissorMin, wnd_->ulGidScissorMax}), (CLIPPAIR{Pair(10, 10), Pair(20, 30)}));
}

}  // namespace
