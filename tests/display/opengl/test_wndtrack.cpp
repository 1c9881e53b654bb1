// Window moves on the dual-GLINT board: an odd vertical move changes which
// chip owns each line, so the local buffer is not copied on the chip; with
// DualGlintWindowMoves on, the window's depth goes through host memory to
// the new position, with it off it stays. An even move copies it on the
// chip either way, on any board of a desktop with the same window words.
#include <cstring>
#include <utility>
#include <vector>

#include "glext.h"
#include "gldraw.h"
#include "pdev_builder.h"
#include "engsim.h"
#include "hw/glint.h"
#include "hw/vtime.h"

namespace {

using pdevtest::LibPdev;

class DualHostMove : public LibPdev {
 protected:
  void Enable(bool bHostMoves) {
    Open("dual_500tx.json", {}, 8, 640, 480);
    Init();
    pdev_->rclDesktop = RECTL{0, 0, 640, 480};
    pdev_->sbFront.rcl = pdev_->sbFront.rclWork = RECTL{0, 0, 640, 480};
    ASSERT_TRUE(pdev_->flChipClass & CC_DUAL);
    ASSERT_TRUE(bEnableGlintExt(pdev_));
    ASSERT_NE(pdev_->pGlintExt, nullptr);
    pdev_->pGlintExt->bDualGlintWindowMoves = bHostMoves ? 1 : 0;
  }
  hw::MemoryRegion* Lb() { return hw::M().Glint()->local_buffer; }
  LONG Width() { return pdev_->rclMemory.right - pdev_->rclMemory.left; }
  // The local-buffer word of a screen pixel, and the 16-bit depth laid
  // there before the move (different for every pixel near the window).
  hw::u32 At(LONG x, LONG y) { return 4u * static_cast<hw::u32>(y * Width() + x); }
  static hw::u32 Pattern(LONG x, LONG y) { return static_cast<hw::u32>(x * 3 + y * 251 + 17) & 0xFFFF; }
  void LayPattern(const RECTL& r) {
    for (LONG y = r.top - 8; y < r.bottom + 8; ++y)
      for (LONG x = r.left - 8; x < r.right + 8; ++x) Lb()->Write(At(x, y), 4, Pattern(x, y));
  }
  // A double-buffered (by blit) window record at `from` and the engine's
  // report of it at `to`, wholly visible.
  void Window(const RECTL& from, const RECTL& to) {
    std::memset(&wnd_, 0, sizeof wnd_);
    wnd_.ulMagic = OGLWINDOW_MAGIC;
    wnd_.ppdev = pdev_;
    wnd_.ulDBMode = OGLDB_BLIT;
    wnd_.rclClient = wnd_.rclBounds = from;
    std::memset(&wo_, 0, sizeof wo_);
    wo_.rclClient = wo_.coClient.rclBounds = to;
    wo_.coClient.iDComplexity = DC_TRIVIAL;
    wo_.pvConsumer = &wnd_;
  }
  void TearDown() override {
    eng::Fault(eng::EngFault::Pool) = hw::FaultPoint{};
    LibPdev::TearDown();
  }
  // The pixels at `to` without the depth expected there: the one laid at
  // their old place when it moved, else their own.
  LONG Wrong(const RECTL& to, LONG dx, LONG dy, bool bMoved) {
    LONG wrong = 0;
    for (LONG y = to.top; y < to.bottom; ++y)
      for (LONG x = to.left; x < to.right; ++x) {
        const hw::u32 want = bMoved ? Pattern(x - dx, y - dy) : Pattern(x, y);
        const hw::u32 got = Lb()->Read(At(x, y), 4) & 0xFFFF;
        if (got != want && wrong++ < 4) ADD_FAILURE() << "depth at " << x << "," << y << ": " << got << " not " << want;
      }
    return wrong;
  }
  OglWindow wnd_{};
  WNDOBJ wo_{};
};

struct MoveCase {
  const char* name;
  bool bHostMoves;  // DualGlintWindowMoves
  LONG dx, dy;      // new position minus old
  bool bMoves;      // the depth arrives at the new position
};

class DualHostMoves : public DualHostMove, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(DualHostMoves, TheDepthMovesWithTheWindowUnlessAnOddMoveHasNoHostPasses) {
  const MoveCase& c = GetParam();
  Enable(c.bHostMoves);
  const RECTL from{100, 100, 164, 132};
  const RECTL to{from.left + c.dx, from.top + c.dy, from.right + c.dx, from.bottom + c.dy};
  LayPattern(from);
  Window(from, to);
  ASSERT_TRUE(bMoveWindowBuffers(&wo_, &wnd_));
  hw::Advance(20'000'000);
  EXPECT_EQ(Wrong(to, c.dx, c.dy, c.bMoves), 0);
  // The scratch buffer belongs to the extension record and grows to the
  // rectangle (freed with the record).
  if (c.bHostMoves && (c.dy & 1)) {
    EXPECT_GE(pdev_->pGlintExt->cjScratch, 4u * 64 * 32);
  }
}

INSTANTIATE_TEST_SUITE_P(Moves, DualHostMoves,
                         ::testing::Values(MoveCase{"OnUpOne", true, 0, -1, true},
                                           MoveCase{"OnDownRightThree", true, 5, 3, true},
                                           MoveCase{"OnUpLeftThree", true, -7, -3, true},
                                           MoveCase{"OffUpOne", false, 0, -1, false},
                                           MoveCase{"OffDownRightThree", false, 5, 3, false},
                                           MoveCase{"OffEvenOnTheChip", false, 4, 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A window moved on the second board of a desktop (side by side or
// stacked) loads the window registers a board alone loads for the same
// move: the board's desktop origin is taken off.
TEST_F(DualHostMove, AMoveOnASecondBoardLoadsTheWordsOfABoardAlone) {
  using Words = std::vector<std::pair<hw::u32, hw::u32>>;
  auto move = [&](LONG bx, LONG by) {
    Enable(false);
    if (bx || by) {
      pdev_->xOrigin = bx;
      pdev_->yOrigin = by;
      pdev_->rclDesktop = RECTL{0, 0, 640 + bx, 480 + by};
      pdev_->sbFront.rcl = pdev_->sbFront.rclWork = RECTL{bx, by, bx + 640, by + 480};
      pdev_->rclMemory = RECTL{pdev_->rclMemory.left + bx, pdev_->rclMemory.top + by, pdev_->rclMemory.right + bx,
                               pdev_->rclMemory.bottom + by};
    }
    const RECTL from{100 + bx, 100 + by, 164 + bx, 132 + by};
    const RECTL to{from.left + 4, from.top + 2, from.right + 4, from.bottom + 2};
    Window(from, to);
    std::vector<size_t> before;
    for (hw::GlintChip* c : hw::GlintModel(hw::M().Glint())->chips) before.push_back(c->tag_log.Entries().size());
    EXPECT_TRUE(bMoveWindowBuffers(&wo_, &wnd_));
    Words w;
    size_t i = 0;
    for (hw::GlintChip* c : hw::GlintModel(hw::M().Glint())->chips) {
      const auto e = c->tag_log.Entries();
      for (size_t k = before[i++]; k < e.size(); ++k)
        if (e[k].tag == GLTAG_FB_WINDOW_BASE || e[k].tag == GLTAG_WINDOW_ORIGIN || e[k].tag == GLTAG_LB_WINDOW_BASE)
          w.emplace_back(e[k].tag, e[k].value);
    }
    TearDown();
    SetUp();
    return w;
  };
  const Words alone = move(0, 0);
  ASSERT_FALSE(alone.empty());
  EXPECT_EQ(move(640, 0), alone) << "side by side";
  EXPECT_EQ(move(0, 480), alone) << "stacked";
}

// Without a scratch buffer the depth stays where it was; the next move
// that gets one moves it.
TEST_F(DualHostMove, AMoveWithoutScratchMemoryLeavesTheDepth) {
  Enable(true);
  const RECTL from{100, 100, 164, 132}, to{100, 99, 164, 131};
  LayPattern(from);
  Window(from, to);
  eng::Fault(eng::EngFault::Pool).fail_min_size = 4u * 64 * 32;
  ASSERT_TRUE(bMoveWindowBuffers(&wo_, &wnd_));
  EXPECT_EQ(pdev_->pGlintExt->pvScratch, nullptr);
  EXPECT_EQ(pdev_->pGlintExt->cjScratch, 0u);
  EXPECT_EQ(Wrong(to, 0, -1, false), 0);
  eng::Fault(eng::EngFault::Pool) = hw::FaultPoint{};
  LayPattern(from);
  ASSERT_TRUE(bMoveWindowBuffers(&wo_, &wnd_));
  EXPECT_EQ(Wrong(to, 0, -1, true), 0);
}

}  // namespace
