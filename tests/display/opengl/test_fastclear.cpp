// The fast clears on the boards where they branch by chip: the 300SX
// builds its clear in board coordinates counted from the bottom, cut at
// the board's edges; the other chips hold the eight trapezoid registers
// in one header; the local-buffer clear writes the depth through the
// local-buffer unit; a board below another clears as a board alone.
//
// The board cut: the part of a desktop rectangle that one board of a board
// set holds.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "glsubmit.h"
#include "ntsim.h"
#include "ntsimio.h"
#include "pdev_builder.h"
#include "trovad.h"
#include "glext.h"

namespace {

using pdevtest::LibPdev;

class Clears : public LibPdev, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    LibPdev::SetUp();
    Open(GetParam());
    Init();
    ASSERT_TRUE(bEnableGlintExt(pdev_));
    process_ = nt::CreateUserProcess("client");
    scope_ = std::make_unique<nt::ProcessScope>(process_);
    buffer_ = static_cast<PULONG>(nt::UserAlloc(process_, 4 * kWords));
    ASSERT_NE(buffer_, nullptr);
    std::memset(buffer_, 0, 4 * kWords);
    buffer_[5] = 16;  // the start index
    wo_.coClient.iUniq = 5;
    wo_.coClient.iDComplexity = DC_TRIVIAL;
    wo_.rclClient = RECTL{10, 700, 110, 800};  // over the board's bottom edge
    wo_.coClient.rclBounds = wo_.rclClient;
    wo_.pvConsumer = &wnd_;
    wnd_.ulMagic = OGLWINDOW_MAGIC;
    wnd_.pwo = &wo_;
    wnd_.ppdev = pdev_;
    wnd_.hProcess = nt::ProcessHandle(process_);  // it set the pixel format
    wnd_.rclClient = wo_.rclClient;
    wnd_.ulScissorMax = (100u << 16) | 100u;
    pdev_->pGlintExt->pWindows = &wnd_;
    pdev_->rclDesktop = RECTL{0, 0, 1024, 768};
    rc_.ulMagic = RC_MAGIC;
    rc_.ppdev = pdev_;
    rc_.ulTransport = RC_TRANSPORT_FIFO;
    rc_.pfnSendData = GCFifoSendData;
    rc_.pulCmdBuffer = buffer_;
    rc_.cBufferWords = kWords;
    rc_.pwnd = &wnd_;
    rc_.ulDrawBuffer = RC_DRAW_FRONT;
    rc_.bBottomUp = 1;
    const ULONG tags[] = {GLTAG_STATISTIC_MODE};
    rc_.lGlintContext = GlintAllocateNewContext(pdev_, tags, 1, 0, OWNER_OPENGL);
    ASSERT_GE(rc_.lGlintContext, 0);
    ASSERT_TRUE(bRenderContextAddHandle(pdev_, &rc_));
  }
  void TearDown() override {
    vRenderContextRemoveHandle(pdev_, &rc_);
    if (rc_.pClip) EngFreeMem(rc_.pClip);
    pdev_->pGlintExt->pWindows = nullptr;
    scope_.reset();
    nt::DestroyProcess(process_);
    LibPdev::TearDown();
  }
  std::vector<ULONG> Request(ULONG code, std::initializer_list<ULONG> payload) {
    std::vector<ULONG> r{code, 0, static_cast<ULONG>(reinterpret_cast<uintptr_t>(&wo_)), 0, rc_.ulHandle};
    r.insert(r.end(), payload);
    r.resize(12, 0);
    return r;
  }
  // The (tag, value) words the rendering chip took from entry `from` on.
  std::vector<std::pair<ULONG, ULONG>> Taken(size_t from) {
    std::vector<std::pair<ULONG, ULONG>> v;
    const auto e = RenderChip()->tag_log.Entries();
    for (size_t i = from; i < e.size(); ++i) v.emplace_back(e[i].tag, e[i].value);
    return v;
  }
  static ULONG Last(const std::vector<std::pair<ULONG, ULONG>>& v, ULONG tag, ULONG otherwise = 0xDEADu) {
    ULONG r = otherwise;
    for (const auto& [t, x] : v)
      if (t == tag) r = x;
    return r;
  }
  static size_t Count(const std::vector<std::pair<ULONG, ULONG>>& v, ULONG tag) {
    size_t n = 0;
    for (const auto& [t, x] : v) n += t == tag;
    return n;
  }
  static constexpr ULONG kWords = 256;
  nt::Process* process_ = nullptr;
  std::unique_ptr<nt::ProcessScope> scope_;
  PULONG buffer_ = nullptr;
  WNDOBJ wo_{};
  OglWindow wnd_{};
  RenderContext rc_{};
};

TEST_P(Clears, FastClearByChip) {
  const size_t from = RenderChip()->tag_log.Entries().size();
  std::vector<ULONG> rq = Request(GLINT_CMD_FAST_CLEAR, {0xFFFF, 0, 0x11, 0x22222222, 0});
  ASSERT_EQ(GlintFastClear(rq.data(), pdev_), 1);
  const auto w = Taken(from);
  EXPECT_EQ(Last(w, GLTAG_FB_BLOCK_COLOR), 0x22222222u);
  EXPECT_EQ(Last(w, GLTAG_COLOR), 0x11u);
  if (ulGlintChipCode(pdev_) == GLCHIP_300SX) {
    // Board coordinates from the bottom: the window's lowest 32 lines lie
    // below the 768-line board and are cut; its first row is line 0.
    EXPECT_EQ(Count(w, GLTAG_300SX_026), 1u);
    EXPECT_EQ(Last(w, GLTAG_300SX_026), 0xFFFF0000u);
    EXPECT_EQ(Last(w, GLTAG_FB_HW_WRITE_MASK), 0xFFFFu);  // the request's mask, used here only
    EXPECT_EQ(Last(w, GLTAG_COUNT), 68u);
    EXPECT_EQ(Last(w, GLTAG_START_Y), 0u);
    EXPECT_EQ(Last(w, GLTAG_START_X_DOM) >> 16, 10u);
    // FBWindowBase goes back to the window's last line at the end.
    EXPECT_EQ(Last(w, GLTAG_FB_WINDOW_BASE), 1024u * (800 - 1) + 10);
  } else {
    EXPECT_EQ(Count(w, GLTAG_300SX_026), 0u);
    EXPECT_EQ(Last(w, GLTAG_SCISSOR_MIN), 0u);
    EXPECT_EQ(Last(w, GLTAG_SCISSOR_MAX), (100u << 16) | 100u);
    EXPECT_EQ(Last(w, GLTAG_COUNT), 100u);
    EXPECT_EQ(Last(w, GLTAG_RENDER), 0x48u);
  }
}

// The window on the lower board of a stacked desktop of two (the same
// window moved down by the board above) clears with the words it gets on a
// board alone: the board's own lines count, not the desktop's.
TEST_P(Clears, ABoardBelowAnotherClearsAsABoardAlone) {
  auto clear = [&](ULONG uniq) {
    wo_.coClient.iUniq = uniq;
    const size_t from = RenderChip()->tag_log.Entries().size();
    std::vector<ULONG> rq = Request(GLINT_CMD_FAST_CLEAR, {0xFFFF, 0, 0x11, 0x22222222, 0});
    EXPECT_EQ(GlintFastClear(rq.data(), pdev_), 1);
    return Taken(from);
  };
  pdev_->sbFront.rcl = pdev_->sbFront.rclWork = pdev_->rclDesktop;
  clear(6);
  const auto alone = clear(7);
  pdev_->rclDesktop = RECTL{0, 0, 1024, 1536};
  pdev_->yOrigin = 768;
  pdev_->rclMemory.top += 768;
  pdev_->rclMemory.bottom += 768;
  pdev_->sbFront.rcl = pdev_->sbFront.rclWork = RECTL{0, 768, 1024, 1536};
  wo_.rclClient.top += 768;
  wo_.rclClient.bottom += 768;
  wo_.coClient.rclBounds = wnd_.rclClient = wo_.rclClient;
  clear(8);
  EXPECT_EQ(clear(9), alone);
}

// A GLINT keeps depth in its own local-buffer memory: the local-buffer
// clear sends the depth through the local-buffer unit (written from the
// Depth register, then the unit off again), sets no 16-bit pixel size and
// writes no frame-buffer byte; the clamp rectangle bounds it.
TEST_P(Clears, LocalBufferClearGoesThroughTheLocalBufferUnit) {
  const size_t from = RenderChip()->tag_log.Entries().size();
  std::vector<ULONG> rq = Request(GLINT_CMD_LB_CLEAR, {0x1234, 0xFFFF, 1, 20, 30, 60, 90});
  ASSERT_EQ(GlintLBClear(rq.data(), pdev_), 1);
  const auto w = Taken(from);
  std::vector<ULONG> lbWrites;
  for (const auto& [t, x] : w)
    if (t == GLTAG_LB_WRITE_MODE) lbWrites.push_back(x);
  EXPECT_EQ(Count(w, GLTAG_FB_READ_PIXEL), 0u);
  EXPECT_EQ(Count(w, GLTAG_FB_BLOCK_COLOR), 0u);
  EXPECT_EQ(Last(w, GLTAG_FB_WRITE_MODE), 0u);
  EXPECT_EQ(Last(w, GLTAG_DEPTH), 0x1234u);
  EXPECT_EQ(lbWrites, (std::vector<ULONG>{1, 0}));
  EXPECT_EQ(Last(w, GLTAG_START_X_DOM) >> 16, 20u);
  EXPECT_EQ(Last(w, GLTAG_START_X_SUB) >> 16, 60u);
  EXPECT_EQ(Last(w, GLTAG_START_Y) >> 16, 30u);
  EXPECT_EQ(Last(w, GLTAG_COUNT), 60u);
  EXPECT_EQ(Last(w, GLTAG_RENDER), 0x40u);
}

INSTANTIATE_TEST_SUITE_P(Boards, Clears, ::testing::Values("sx300.json", "delta_500tx.json", "dual_500tx.json"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           const std::string n = i.param;
                           return n.substr(0, n.find('.'));
                         });

}  // namespace

namespace {

struct Cut {
  const char* what;
  RECTL rcl;
  BOOL bMeets;
  LONG left, right, bottom, top;  // the edge values after the call, from 0
};

TEST(BoardCut, EdgesMoveInByWhatTheBoardCutsOff) {
  auto pdev = std::make_unique<PDEV>();
  pdev->sbFront.rclWork = RECTL{100, 50, 300, 250};  // the board's part of the desktop
  pdev->rclDesktop = RECTL{0, 0, 400, 300};          // the whole desktop
  const Cut cases[] = {
      {"inside", {120, 60, 200, 100}, TRUE, 0, 0, 0, 0},
      {"left and top cut", {80, 40, 200, 100}, TRUE, 20, 0, 0, -10},
      {"right and bottom cut", {200, 100, 320, 280}, TRUE, 0, -20, 30, 0},
      {"covers the board", {0, 0, 400, 400}, TRUE, 100, -100, 150, -50},
      {"left of the board", {0, 60, 100, 100}, FALSE, 0, 0, 0, 0},
      {"below the board", {120, 250, 200, 260}, FALSE, 0, 0, 0, 0},
      {"empty", {150, 60, 150, 100}, FALSE, 0, 0, 0, 0},
  };
  for (const Cut& c : cases) {
    SCOPED_TRACE(c.what);
    LONG l = 0, r = 0, b = 0, t = 0;
    EXPECT_EQ(bCheckBoardIntersection(pdev.get(), &c.rcl, &l, &r, &b, &t), c.bMeets);
    EXPECT_EQ(l, c.left);
    EXPECT_EQ(r, c.right);
    EXPECT_EQ(b, c.bottom);
    EXPECT_EQ(t, c.top);
  }
  LONG v = 0;
  EXPECT_FALSE(bCheckBoardIntersection(pdev.get(), nullptr, &v, &v, &v, &v));
  EXPECT_FALSE(bCheckBoardIntersection(nullptr, &cases[0].rcl, &v, &v, &v, &v));
}

}  // namespace
