// The window registers per chip class: pixel size, screen scissor and
// limits, the cached scissor, the window origin and buffer bases (bottom-up
// and top-down, dual-GLINT interleave, local-buffer patch mode), the
// drawing buffer's pixel offset, the write masks, the scanline parity, the
// read-back modes and the GID planes (on any board of a desktop), as the
// chips receive them.
//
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

namespace {

using glstate_test::GlFixture;
using glstate_test::Pair;
using glstate_test::Word;

class WindowRegs : public GlFixture {};

struct PixelSizeCase {
  const char* machine;
  ULONG bpp;
  ULONG tag;    // 0: nothing written
  ULONG value;
};

TEST_F(WindowRegs, PixelSizePerChipAndDepth) {
  const PixelSizeCase cases[] = {
      {"default.json", 32, GLTAG_PIXEL_SIZE, 0},   {"default.json", 16, GLTAG_PIXEL_SIZE, 1},
      {"default.json", 8, GLTAG_PIXEL_SIZE, 2},    {"delta_500tx.json", 32, GLTAG_PIXEL_SIZE, 0},
      {"permedia2.json", 32, GLTAG_FB_READ_PIXEL, 2}, {"permedia2.json", 8, GLTAG_FB_READ_PIXEL, 0},
      {"sx300.json", 32, 0, 0},
  };
  for (const PixelSizeCase& c : cases) {
    SCOPED_TRACE(std::string(c.machine) + " " + std::to_string(c.bpp));
    Start(c.machine, c.bpp);
    EXPECT_EQ(InitPixelSizeRegs(pdev_), 1);
    const std::vector<Word> got = Log({GLTAG_PIXEL_SIZE, GLTAG_FB_READ_PIXEL});
    if (c.tag)
      EXPECT_EQ(got, (std::vector<Word>{{c.tag, c.value}}));
    else
      EXPECT_TRUE(got.empty());
    TearDown();
  }
}

struct ScissorCase {
  const char* machine;
  bool ylimits, xlimits;
};

// The screen scissor at the bind and the cached pair at a send: the limits
// only on the chips that have them.
TEST_F(WindowRegs, ScissorAndLimitsPerChip) {
  const ScissorCase cases[] = {{"default.json", true, false},
                               {"delta_500tx.json", true, false},
                               {"permedia2.json", true, true},
                               {"sx300.json", false, false}};
  for (const ScissorCase& c : cases) {
    SCOPED_TRACE(c.machine);
    Start(c.machine, 8, 800, 600);
    EXPECT_EQ(InitScissorRegs(pdev_), 1);
    std::vector<Word> want;
    if (c.ylimits) want.push_back({GLTAG_Y_LIMITS, 600u << 16});
    if (c.xlimits) want.push_back({GLTAG_X_LIMITS, 800u << 16});
    want.push_back({GLTAG_SCISSOR_MODE, 3});
    want.push_back({GLTAG_SCREEN_SIZE, 600u << 16 | 800});
    EXPECT_EQ(Log({GLTAG_Y_LIMITS, GLTAG_X_LIMITS, GLTAG_SCISSOR_MODE, GLTAG_SCREEN_SIZE}), want);

    ClearLogs();
    rc_.pClip[0] = {Pair(10, 20), Pair(110, 220)};
    rc_.cClip = 1;
    EXPECT_EQ(UpdateScissorRegs(&rc_, pdev_, 0), 1);
    want.clear();
    if (c.ylimits) want.push_back({GLTAG_Y_LIMITS, 220u << 16 | 20});
    if (c.xlimits) want.push_back({GLTAG_X_LIMITS, 110u << 16 | 10});
    want.push_back({GLTAG_SCISSOR_MIN, Pair(10, 20)});
    want.push_back({GLTAG_SCISSOR_MAX, Pair(110, 220)});
    EXPECT_EQ(Log({GLTAG_Y_LIMITS, GLTAG_X_LIMITS, GLTAG_SCISSOR_MIN, GLTAG_SCISSOR_MAX}), want);
    TearDown();
  }
}

// With GID clipping the scissor is the window's GID pair; an empty cache
// loads a scissor that passes nothing.
TEST_F(WindowRegs, ScissorSourcePair) {
  Start("delta_500tx.json");
  wnd_->ulGidScissorMin = Pair(1, 2);
  wnd_->ulGidScissorMax = Pair(3, 4);
  rc_.cClip = 0;
  EXPECT_EQ(UpdateScissorRegs(&rc_, pdev_, 0), 1);
  EXPECT_EQ(Log({GLTAG_SCISSOR_MIN, GLTAG_SCISSOR_MAX}),
            (std::vector<Word>{{GLTAG_SCISSOR_MIN, 0}, {GLTAG_SCISSOR_MAX, 0}}));
  ClearLogs();
  ext_->bUseGidClipping = 1;
  EXPECT_EQ(UpdateScissorRegs(&rc_, pdev_, 0), 1);
  EXPECT_EQ(Log({GLTAG_SCISSOR_MIN, GLTAG_SCISSOR_MAX}),
            (std::vector<Word>{{GLTAG_SCISSOR_MIN, Pair(1, 2)}, {GLTAG_SCISSOR_MAX, Pair(3, 4)}}));
}

struct WindowCase {
  const char* name;
  ULONG bottom_up;
  RECTL client;
  ULONG fb_base, origin;
};

TEST_F(WindowRegs, WindowOriginAndBases) {
  // 1024 pixels a line, 768 lines.
  const WindowCase cases[] = {
      {"top-down", 0, {100, 50, 300, 250}, 100 + 50 * 1024, 50u << 16 | 100},
      {"bottom-up", 1, {100, 50, 300, 250}, 100 + 249 * 1024, (768u - 250) << 16 | 100},
      // A window whose bottom is the board top has no last line: line 0.
      {"bottom-up at the top", 1, {0, -20, 40, 0}, 0, 768u << 16},
  };
  Start("delta_500tx.json");
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLogs();
    rc_.bBottomUp = c.bottom_up;
    RECTL client = c.client;
    EXPECT_EQ(UpdateWindowRegisters(pdev_, &rc_, &client, 1), 1);
    EXPECT_EQ(Log({GLTAG_LB_WINDOW_BASE, GLTAG_FB_WINDOW_BASE, GLTAG_WINDOW_ORIGIN}),
              (std::vector<Word>{{GLTAG_LB_WINDOW_BASE, c.fb_base},
                                 {GLTAG_FB_WINDOW_BASE, c.fb_base},
                                 {GLTAG_WINDOW_ORIGIN, c.origin}}));
    EXPECT_EQ(rc_.aulFBWindowBase[0], c.fb_base);
    EXPECT_EQ(rc_.aulLBWindowBase[0], c.fb_base);
    EXPECT_EQ(rc_.aulWindowOrigin[0], c.origin);
  }
  // Without the store flag the context keeps what it had.
  RECTL other{0, 0, 10, 10};
  rc_.bBottomUp = 0;
  EXPECT_EQ(UpdateWindowRegisters(pdev_, &rc_, &other, 0), 1);
  EXPECT_EQ(rc_.aulWindowOrigin[0], cases[2].origin);
}

// A board below another on the desktop: its screen scissor and its window
// origins count its own 768 lines, not the desktop's 1536.
TEST_F(WindowRegs, ABoardOfAStackedDesktopTakesItsOwnScreen) {
  Start("delta_500tx.json");
  pdev_->rclDesktop = RECTL{0, 0, 1024, 1536};
  pdev_->yOrigin = 768;
  pdev_->sbFront.rcl = pdev_->sbFront.rclWork = RECTL{0, 768, 1024, 1536};
  EXPECT_EQ(InitScissorRegs(pdev_), 1);
  EXPECT_EQ(Log({GLTAG_Y_LIMITS, GLTAG_SCREEN_SIZE}),
            (std::vector<Word>{{GLTAG_Y_LIMITS, 768u << 16}, {GLTAG_SCREEN_SIZE, 768u << 16 | 1024}}));
  ClearLogs();
  rc_.bBottomUp = 1;
  RECTL client{100, 768 + 50, 300, 768 + 250};
  EXPECT_EQ(UpdateWindowRegisters(pdev_, &rc_, &client, 1), 1);
  EXPECT_EQ(Log({GLTAG_FB_WINDOW_BASE, GLTAG_WINDOW_ORIGIN}),
            (std::vector<Word>{{GLTAG_FB_WINDOW_BASE, 100 + 249 * 1024}, {GLTAG_WINDOW_ORIGIN, (768u - 250) << 16 | 100}}));
}

// A window across the left (or top) edge of the second board of a desktop
// draws on that board the GID planes a window across a board's edge draws
// on a board alone: only the part on the board, in the board's coordinates.
TEST_F(WindowRegs, GidPlanesOfASecondBoardAreItsOwnPart) {
  const struct {
    const char* what;
    LONG x, y;  // the board's origin in the desktop
  } places[] = {{"a board alone", 0, 0}, {"side by side", 1024, 0}, {"stacked", 0, 768}};
  std::vector<Word> alone;
  for (const auto& p : places) {
    SCOPED_TRACE(p.what);
    Start("delta_500tx.json");
    pdev_->xOrigin = p.x;
    pdev_->yOrigin = p.y;
    pdev_->rclDesktop = RECTL{0, 0, 1024 + p.x, 768 + p.y};
    pdev_->sbFront.rcl = pdev_->sbFront.rclWork = RECTL{p.x, p.y, 1024 + p.x, 768 + p.y};
    // 100 columns (or lines) before the board's edge and 100 on it, the
    // right (lower) half visible.
    const RECTL client = p.y ? RECTL{100, p.y - 100, 300, p.y + 100} : RECTL{p.x - 100, 100, p.x + 100, 300};
    SetClient(client);
    wo_.coClient.iDComplexity = DC_RECT;
    wo_.coClient.rclBounds = p.y ? RECTL{100, p.y, 300, p.y + 100} : RECTL{p.x, 100, p.x + 100, 300};
    wnd_->ulGID = 3;
    ClearLogs();
    UpdateWindowGidPlanes(pdev_, &rc_, &wo_);
    std::vector<Word> got = Log({GLTAG_START_X_DOM, GLTAG_START_X_SUB, GLTAG_START_Y, GLTAG_COUNT});
    ASSERT_FALSE(got.empty());
    if (p.x == 0 && p.y == 0) {
      alone = got;
      // The client's part on the board cleared to GID 0, then the visible part.
      EXPECT_EQ(got, (std::vector<Word>{{GLTAG_START_X_DOM, 0},
                                        {GLTAG_START_X_SUB, 100u << 16},
                                        {GLTAG_START_Y, 100u << 16},
                                        {GLTAG_COUNT, 200},
                                        {GLTAG_START_X_DOM, 0},
                                        {GLTAG_START_X_SUB, 100u << 16},
                                        {GLTAG_START_Y, 100u << 16},
                                        {GLTAG_COUNT, 200}}));
    } else if (p.x) {
      EXPECT_EQ(got, alone);
    } else {
      EXPECT_EQ(got, (std::vector<Word>{{GLTAG_START_X_DOM, 100u << 16},
                                        {GLTAG_START_X_SUB, 300u << 16},
                                        {GLTAG_START_Y, 0},
                                        {GLTAG_COUNT, 100},
                                        {GLTAG_START_X_DOM, 100u << 16},
                                        {GLTAG_START_X_SUB, 300u << 16},
                                        {GLTAG_START_Y, 0},
                                        {GLTAG_COUNT, 100}}));
    }
    TearDown();
  }
}

// A board whose chips own every other line: the local-buffer base counts
// pairs of lines, and a bottom-up window ending on an odd line gives the
// second chip the base of the line above.
TEST_F(WindowRegs, InterleavedDualGlint) {
  Start("dual_500tx.json");
  pdev_->GLINT_CAPS |= GLINT_CAPS_SCANLINE_INTERLEAVE;
  rc_.bBottomUp = 1;
  RECTL client{100, 50, 300, 251};  // y = 251: last line 250
  // Both chips take the context's words (the mask of its first bind).
  vGlintRegWriteWaited(pdev_, GLTAG_BROADCAST_MASK, 3);
  EXPECT_EQ(UpdateWindowRegisters(pdev_, &rc_, &client, 1), 1);
  const ULONG e = 100 + 125 * 1024, f = 100 + 124 * 1024;
  EXPECT_EQ(Reg(GLTAG_LB_WINDOW_BASE, 0), e);
  EXPECT_EQ(Reg(GLTAG_LB_WINDOW_BASE, 1), e);
  EXPECT_EQ(Reg(GLTAG_FB_WINDOW_BASE, 0), e);
  EXPECT_EQ(Reg(GLTAG_FB_WINDOW_BASE, 1), f);
  // An even last line gives both chips the same base.
  client.bottom = 252;
  vGlintRegWriteWaited(pdev_, GLTAG_BROADCAST_MASK, 3);
  EXPECT_EQ(UpdateWindowRegisters(pdev_, &rc_, &client, 1), 1);
  EXPECT_EQ(Reg(GLTAG_FB_WINDOW_BASE, 0), e);
  EXPECT_EQ(Reg(GLTAG_FB_WINDOW_BASE, 1), e);
}

// Local-buffer patch mode: the base of the patched buffer and the window
// origin in its own register, both behind the display-buffer word.
TEST_F(WindowRegs, LocalBufferPatchMode) {
  Start("default.json");
  ext_->bLBPatched = 1;
  ext_->ulDisplayBufferWord = 0x40;
  RECTL client{100, 50, 300, 250};
  EXPECT_EQ(UpdateWindowRegisters(pdev_, &rc_, &client, 1), 1);
  const ULONG lb = (767u & 0xFFF0) * 1024 + 240;
  EXPECT_EQ(rc_.aulLBWindowBase[0], lb);
  EXPECT_EQ(Log({GLTAG_LB_WINDOW_BASE, GLTAG_LB_WINDOW_OFFSET}),
            (std::vector<Word>{{GLTAG_LB_WINDOW_BASE, lb + 0x40}, {GLTAG_LB_WINDOW_OFFSET, 50u << 16 | 100}}));
}

struct OffsetCase {
  ULONG db_mode, draw_buffer, offset;
};

TEST_F(WindowRegs, PixelOffsetOfTheDrawingBuffer) {
  Start("delta_500tx.json");
  ext_->aulDisplayBufferOffset[0] = 0x11;
  ext_->aulDisplayBufferOffset[1] = 0x22;
  pdev_->ulDoubleWrite = 0x33;
  wnd_->aulBufOffset[0] = 0x44;
  wnd_->aulBufOffset[1] = 0x55;
  const OffsetCase cases[] = {
      {OGLDB_BLIT, RC_DRAW_FRONT, 0x11},     {OGLDB_BLIT, RC_DRAW_BACK, 0x22},
      {OGLDB_BLIT, RC_DRAW_BOTH, 0x33},      {OGLDB_BLIT, RC_DRAW_NONE, 0x11},
      {OGLDB_PAGEFLIP, RC_DRAW_FRONT, 0x44}, {OGLDB_PAGEFLIP, RC_DRAW_BACK, 0x55},
      {OGLDB_PAGEFLIP, RC_DRAW_BOTH, 0},     {OGLDB_SINGLE, RC_DRAW_FRONT, 0},
  };
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.db_mode) + "/" + std::to_string(c.draw_buffer));
    ClearLogs();
    wnd_->ulDBMode = c.db_mode;
    rc_.ulDrawBuffer = c.draw_buffer;
    EXPECT_EQ(UpdateFBPixelOffsetReg(pdev_, &rc_), 1);
    EXPECT_EQ(Log({GLTAG_FB_PIXEL_OFFSET}), (std::vector<Word>{{GLTAG_FB_PIXEL_OFFSET, c.offset}}));
  }
}

TEST_F(WindowRegs, WriteMaskGoesToTheBoardsMaskRegister) {
  Start("delta_500tx.json");
  rc_.ulWriteMask = 0x00FF00FF;
  for (bool hw : {true, false}) {
    SCOPED_TRACE(hw);
    ClearLogs();
    if (hw)
      pdev_->pGLInfo->flFlags |= GLI_HW_WRITE_MASK;
    else
      pdev_->pGLInfo->flFlags &= ~GLI_HW_WRITE_MASK;
    EXPECT_EQ(InitWritemask(pdev_, &rc_), 1);
    const ULONG mine = hw ? GLTAG_FB_HW_WRITE_MASK : GLTAG_FB_SOFTWARE_WRITE_MASK;
    const ULONG other = hw ? GLTAG_FB_SOFTWARE_WRITE_MASK : GLTAG_FB_HW_WRITE_MASK;
    EXPECT_EQ(Reg(mine), 0x00FF00FFu);
    EXPECT_EQ(Reg(other), 0xFFFFFFFFu);
  }
}

TEST_F(WindowRegs, ScanlineParityOfBothChips) {
  Start("dual_500tx.json");
  for (ULONG line : {7u, 8u}) {
    SCOPED_TRACE(line);
    UpdateScanLineOwnership(pdev_, line);
    EXPECT_EQ(Reg(GLTAG_SCANLINE_OWNERSHIP, 0), line & 1 ? 5u : 1u);
    EXPECT_EQ(Reg(GLTAG_SCANLINE_OWNERSHIP, 1), line & 1 ? 1u : 5u);
    // The words that follow go where the 2-D mask sends them.
    const ULONG mask = pdev_->pGLInfo->aulBroadcastMask[0];
    vGlintRegWriteWaited(pdev_, GLTAG_ALPHA_BLEND_MODE, line);
    EXPECT_EQ(Reg(GLTAG_ALPHA_BLEND_MODE, 0), mask & 1 ? line : 0u);
    EXPECT_EQ(Reg(GLTAG_ALPHA_BLEND_MODE, 1), mask & 2 ? line : 0u);
  }
}

struct ReadCase {
  ULONG kind;
  ULONG fb_mode, lb_mode, filter, lb_write, window, pixel_offset;
};

// The read-back set-up from the extension record's default read modes
// (here F = 0x1000, L = 0x2000): the depth kind takes the context's saved
// depth set-up, the colour kinds the window's buffer offsets.
TEST_F(WindowRegs, ReadBackModes) {
  Start("delta_500tx.json");
  ext_->ulFBReadMode = 0x1000;
  ext_->ulLBReadMode = 0x2000;
  wnd_->aulBufOffset[0] = 0x44;
  wnd_->aulBufOffset[1] = 0x55;
  const ULONG tags[] = {GLTAG_WINDOW, GLTAG_FAST_CLEAR_DEPTH};
  vGlintRegWriteWaited(pdev_, GLTAG_WINDOW, 0x40000);
  vGlintRegWriteWaited(pdev_, GLTAG_FAST_CLEAR_DEPTH, 0x1234);
  const LONG id = GlintAllocateNewContext(pdev_, tags, 2, 0, 0);
  ASSERT_GE(id, 0);
  const ReadCase cases[] = {
      {GL_READ_DEPTH, 0x1000, 0x2400, 0xC20, 2, 0xC0000, 0},
      {GL_READ_STENCIL, 0x1000, 0x12400, 0xC80, 0, 0, 0},
      {GL_READ_FRONT, 0x9400, 0x2000, 0xE00, 0, 0, 0x44},
      {GL_READ_BACK, 0x9400, 0x2000, 0xE00, 0, 0, 0x55},
      {7, 0x1000, 0x2000, 0xC00, 0, 0, 0},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.kind);
    ClearLogs();
    EXPECT_EQ(ReadPixelsModeSetup(pdev_, &rc_, 0x77, 0, c.kind, id), 1);
    const ULONG depth = c.kind == GL_READ_DEPTH ? 0x1234 : 0;
    EXPECT_EQ(Log({GLTAG_LB_READ_FORMAT, GLTAG_FB_READ_MODE, GLTAG_LB_READ_MODE, GLTAG_FILTER_MODE,
                   GLTAG_FB_WRITE_MODE, GLTAG_LB_WRITE_MODE, GLTAG_WINDOW, GLTAG_FAST_CLEAR_DEPTH,
                   GLTAG_FB_PIXEL_OFFSET}),
              (std::vector<Word>{{GLTAG_LB_READ_FORMAT, 0x77},
                                 {GLTAG_FB_READ_MODE, c.fb_mode},
                                 {GLTAG_LB_READ_MODE, c.lb_mode},
                                 {GLTAG_FILTER_MODE, c.filter},
                                 {GLTAG_FB_WRITE_MODE, 0},
                                 {GLTAG_LB_WRITE_MODE, c.lb_write},
                                 {GLTAG_WINDOW, c.window},
                                 {GLTAG_FAST_CLEAR_DEPTH, depth},
                                 {GLTAG_FB_PIXEL_OFFSET, c.pixel_offset}}));
  }
  // The flag widens both read modes.
  ClearLogs();
  EXPECT_EQ(ReadPixelsModeSetup(pdev_, &rc_, 0, 1, 7, id), 1);
  EXPECT_EQ(Log({GLTAG_FB_READ_MODE, GLTAG_LB_READ_MODE}),
            (std::vector<Word>{{GLTAG_FB_READ_MODE, 0x11000}, {GLTAG_LB_READ_MODE, 0x42000}}));
  vGlintFreeContext(pdev_, id);
}

}  // namespace

namespace {

// The Gamma clips its 2-D rectangles one by one only for a complex region;
// boards without a Gamma get nothing.
TEST_F(WindowRegs, GammaRectangleControlFollowsTheClip) {
  for (const char* machine : {"default.json", "delta_500tx.json"}) {
    SCOPED_TRACE(machine);
    Start(machine);
    const bool gamma = std::string(machine) == "default.json";
    std::vector<ULONG> got;
    for (BYTE k : {BYTE{DC_COMPLEX}, BYTE{DC_RECT}, BYTE{DC_TRIVIAL}}) {
      wo_.coClient.iDComplexity = k;
      EXPECT_EQ(UpdateRectangle2DControl(pdev_, &rc_, &wo_), 1);
    }
    for (hw::GlintChip* c : Model()->chips)
      for (const auto& e : c->tag_log.Entries())
        if (e.tag == GLTAG_GAMMA_RECTANGLE_2D_CONTROL) got.push_back(e.value);
    EXPECT_EQ(got, gamma ? (std::vector<ULONG>{1, 0, 0}) : std::vector<ULONG>{});
    TearDown();
  }
}

}  // namespace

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
