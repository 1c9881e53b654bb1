// The drawing wrappers of the multi-board desktop on hand-built board sets:
// the rectangle helpers, which surfaces count as the desktop, and blits
// replayed board by board. The single-board entry points are stand-ins
// that draw on a pixel store per board and note every read or write of a
// pixel outside the board drawn on, so a blit's result is checked against
// the whole desktop's: each target pixel once, with its source pixel as it
// was before the blit, whichever boards the two lie on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "board_set_fixture.h"

namespace {

using multitest::BoardSetTest;

// Each holds the same raster operation in both bytes, so foreground and background agree and no
// mask matters. The xor cases catch a pixel drawn twice: the second xor with the same source puts
// the old value back, where a repeated copy could go unnoticed.
constexpr ROP4 kCopy = 0xCCCC, kXor = 0x6666;  // S, S ^ D
// A marker compared by value with Same, so no case can ask for a real clip whose four edges are
// all zero.
constexpr RECTL kNone{0, 0, 0, 0};

// Right and bottom are outside: with boards that meet at x = 16, column 15 is on the left one and
// column 16 on the right one, never on both.
bool Inside(const RECTL& r, LONG x, LONG y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }
// Compares the edges and not the area, so two empty rectangles with different edges are not the
// same.
bool Same(const RECTL& a, const RECTL& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::string Str(const RECTL& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

// ---- Rectangles ----

TEST(MulRect, BoundsGrowOverNonEmptyRectanglesOnly) {
  struct Case {
    RECTL acc, add, want;
  };
  const Case cases[] = {
      {{1, 0, 0, 0}, {2, 3, 4, 5}, {2, 3, 4, 5}},    // an empty start takes the first rectangle
      {{2, 3, 4, 5}, {9, 9, 9, 20}, {2, 3, 4, 5}},   // no width: left out
      {{2, 3, 4, 5}, {9, 9, 20, 9}, {2, 3, 4, 5}},   // no height: left out
      {{2, 3, 4, 5}, {6, 7, 1, 1}, {2, 3, 4, 5}},    // turned inside out: left out
      {{2, 3, 4, 5}, {0, 4, 3, 9}, {0, 3, 4, 9}},    // grows left and down
      {{2, 3, 4, 5}, {3, -1, 8, 4}, {2, -1, 8, 5}},  // grows up and right
      {{2, 3, 4, 5}, {2, 3, 3, 4}, {2, 3, 4, 5}},    // inside: unchanged
  };
  for (const Case& c : cases) {
    // vRectBounds grows its first argument in place; the copy leaves c.acc as the starting value
    // for the failure message.
    RECTL acc = c.acc;
    vRectBounds(&acc, &c.add);
    EXPECT_TRUE(Same(acc, c.want)) << Str(c.acc) << " + " << Str(c.add) << " gave " << Str(acc);
  }
}

// ---- Which surface is the desktop ----

TEST_F(BoardSetTest, OnlyTheDesktopsPrimarySurfaceIsTheDesktop) {
  Build({{0, 0, 16, 8}, {16, 0, 32, 8}});
  PDEV* p0 = Pdev(0);
  PDEV lone{};  // a PDEV of no board set
  // Each variant is a copy of the desktop surface with one field changed, so a null answer can
  // only come from that field.
  SURFOBJ bitmap = desktop_;
  bitmap.iType = STYPE_BITMAP;
  SURFOBJ devbitmap = desktop_;
  devbitmap.iType = STYPE_DEVBITMAP;
  SURFOBJ no_record = desktop_;
  no_record.dhsurf = nullptr;
  SURFOBJ no_pdev = desktop_;
  no_pdev.dhpdev = nullptr;
  SURFOBJ no_set = desktop_;
  no_set.dhpdev = &lone;
  // Both boards share one board set, so the record still matches its primary surface. The answer
  // is then the PDEV that the surface names, here board 1's, and not always board 0's.
  SURFOBJ of_board1 = desktop_;  // the desktop's record under another board's PDEV
  of_board1.dhpdev = Pdev(1);
  struct Case {
    const char* what;
    SURFOBJ* pso;
    PDEV* want;
  };
  const Case cases[] = {
      {"the desktop", &desktop_, p0},
      {"the desktop's record seen through board 1", &of_board1, Pdev(1)},
      {"no surface", nullptr, nullptr},
      {"board 0's own surface", &boards_[0].so, nullptr},
      {"board 1's own surface", &boards_[1].so, nullptr},
      {"an engine bitmap", &bitmap, nullptr},
      {"a device bitmap", &devbitmap, nullptr},
      {"a device surface without a record", &no_record, nullptr},
      {"a device surface without a PDEV", &no_pdev, nullptr},
      {"a PDEV without a board set", &no_set, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(pMulDesktopPdev(c.pso), c.want) << c.what;
}

// ---- Blits board by board ----

struct BlitCase {
  const char* what;
  std::vector<RECTL> boards;
  RECTL trg;
  // The source point that belongs to the target's top left corner, in desktop coordinates; target
  // pixel (x, y) reads src + (x - trg.left, y - trg.top).
  POINTL src;
  RECTL clip;  // kNone: no clip object
  // Has no effect with kNone, as no clip object is then passed.
  BYTE complexity;
  ROP4 rop;
  // Sends the case through MulCopyBits, which takes no raster operation; such a case must have rop
  // kCopy, or Want would expect something else than is drawn.
  bool copybits;
};
void PrintTo(const BlitCase& c, std::ostream* os) { *os << c.what; }

const std::vector<RECTL> kTwo{{0, 0, 16, 8}, {16, 0, 32, 8}};
const std::vector<RECTL> kStacked{{0, 0, 16, 8}, {0, 8, 16, 16}};
const std::vector<RECTL> kThree{{0, 0, 16, 8}, {16, 0, 32, 8}, {32, 0, 48, 8}};
// Board 0 is the rightmost here, so the order of the board numbers runs against the order of the
// columns.
const std::vector<RECTL> kThreeReversed{{32, 0, 48, 8}, {16, 0, 32, 8}, {0, 0, 16, 8}};

class ReplayTest : public BoardSetTest {
 protected:
  void SetUp() override {
    BoardSetTest::SetUp();
    saved_ = gMulReplay;
    gMulReplay = MULREPLAY{};
    gMulReplay.pfnBitBlt = FakeBitBlt;
    gMulReplay.pfnCopyBits = FakeCopyBits;
    self_ = this;
  }
  void TearDown() override {
    gMulReplay = saved_;
    self_ = nullptr;
    BoardSetTest::TearDown();
  }

  // Pixels side by side differ by 7 and pixels one above the other by 13, modulo 256, so a source
  // read one pixel off shows up. Pixel (13, 0) has 1 + 91 = 92.
  static uint8_t Seed(LONG x, LONG y) { return static_cast<uint8_t>(1 + 7 * x + 13 * y); }

  // Needs the boards that Build made, and is to be called again after another Build, since the
  // stores take their number and size from them.
  void Fill() {
    store_.assign(boards_.size(), {});
    for (size_t i = 0; i < boards_.size(); ++i) {
      const RECTL& r = Pdev(i)->sbFront.rclWork;
      // Row by row from the board's top left corner; Pixel and the checks after a blit index the
      // store in this same order.
      for (LONG y = r.top; y < r.bottom; ++y)
        for (LONG x = r.left; x < r.right; ++x) store_[i].push_back(Seed(x, y));
    }
  }
  // Boards are told apart by the address of their surface. The number of boards means none of
  // them, which is also the answer for the desktop surface itself.
  size_t BoardOf(const SURFOBJ* pso) const {
    for (size_t i = 0; i < boards_.size(); ++i)
      if (pso == &boards_[i].so) return i;
    return boards_.size();
  }
  // Finds the byte behind a pixel: bitmaps count from their own (0, 0), boards take desktop
  // coordinates. A stray access is noted and gives null, so the drawing goes on and one run can
  // gather several faults.
  uint8_t* Pixel(SURFOBJ* pso, LONG x, LONG y, const char* how) {
    if (pso->iType == STYPE_BITMAP) {
      // Rows are lDelta bytes apart, which may be more than the width, and a pixel is one byte.
      if (x >= 0 && y >= 0 && x < pso->sizlBitmap.cx && y < pso->sizlBitmap.cy)
        return static_cast<uint8_t*>(pso->pvScan0) + y * pso->lDelta + x;
      faults_.push_back(std::string(how) + " outside the bitmap");
      return nullptr;
    }
    const size_t b = BoardOf(pso);
    // This catches a wrapper that hands the desktop surface on to a single-board entry point
    // without putting the board's own in its place.
    if (b == boards_.size()) {
      faults_.push_back(std::string(how) + " a surface that is no board's");
      return nullptr;
    }
    const RECTL& r = Pdev(b)->sbFront.rclWork;
    if (!Inside(r, x, y)) {
      faults_.push_back("board " + std::to_string(b) + " " + how + " (" + std::to_string(x) + ", " + std::to_string(y) +
                        "), not its own");
      return nullptr;
    }
    // For the board {16, 0, 32, 8}, pixel (18, 2) is at 2 * 16 + 2 = 34.
    return &store_[b][static_cast<size_t>((y - r.top) * (r.right - r.left) + (x - r.left))];
  }

  // What a board's entry point draws: the target rectangle within the clip
  // bounds, every source pixel read before any is written.
  BOOL Draw(SURFOBJ* t, SURFOBJ* s, CLIPOBJ* c, const RECTL* prcl, const POINTL* ptl, ROP4 rop) {
    RECTL r = *prcl;
    // A trivial clip does not cut, so its bounds are not looked at; Want and CrossBounds keep the
    // same rule.
    if (c && c->iDComplexity != DC_TRIVIAL) {
      r.left = std::max(r.left, c->rclBounds.left);
      r.top = std::max(r.top, c->rclBounds.top);
      r.right = std::min(r.right, c->rclBounds.right);
      r.bottom = std::min(r.bottom, c->rclBounds.bottom);
    }
    // Source and target may overlap on one board. With a shift of 3 to the right, writing column
    // 10 first would change the source of column 13.
    std::vector<uint8_t> read;
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x) {
        // The offset is taken from the uncut target, so clipping does not move the source: with
        // target left 10, source x 7 and a clip that starts at 17, column 17 reads column 14.
        const uint8_t* p = Pixel(s, ptl->x + x - prcl->left, ptl->y + y - prcl->top, "read");
        // A stray read adds a 0 so that read keeps one entry per pixel and k stays in step below.
        read.push_back(p ? *p : 0);
      }
    size_t k = 0;
    // Walks the pixels in the order they were read, so read[k] is the source of (x, y). Any
    // operation but kXor is drawn as a copy.
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x, ++k)
        if (uint8_t* p = Pixel(t, x, y, "wrote")) *p = rop == kXor ? static_cast<uint8_t>(*p ^ read[k]) : read[k];
    return TRUE;
  }
  // Mask, colour translation and brush are ignored; the tests here pass null for them.
  static BOOL FakeBitBlt(SURFOBJ* t, SURFOBJ* s, SURFOBJ*, CLIPOBJ* c, XLATEOBJ*, RECTL* prcl, POINTL* ptl, POINTL*,
                         BRUSHOBJ*, POINTL*, ROP4 rop) {
    return self_->Draw(t, s, c, prcl, ptl, rop);
  }
  static BOOL FakeCopyBits(SURFOBJ* t, SURFOBJ* s, CLIPOBJ* c, XLATEOBJ*, RECTL* prcl, POINTL* ptl) {
    return self_->Draw(t, s, c, prcl, ptl, kCopy);
  }

  // The desktop's pixel (x, y) after the blit, from the seed pattern.
  static uint8_t Want(const BlitCase& c, LONG x, LONG y) {
    const RECTL& t = c.trg;
    bool drawn = Inside(t, x, y);
    // Without a clip object, or with a trivial one, the target rectangle alone decides.
    if (drawn && !Same(c.clip, kNone) && c.complexity != DC_TRIVIAL) drawn = Inside(c.clip, x, y);
    if (!drawn) return Seed(x, y);
    // The source value comes from the seed and not from the store, so it is the one before the
    // blit even where the blit overwrote it. For target {10, 1, 24, 7} and source (7, 0), pixel
    // (16, 1) takes Seed(13, 0) = 92; under xor with its own 126 that gives 34.
    const uint8_t s = Seed(c.src.x + x - t.left, c.src.y + y - t.top);
    return c.rop == kXor ? static_cast<uint8_t>(s ^ Seed(x, y)) : s;
  }
  // The bounds of the target pixels whose source lies on another board.
  RECTL CrossBounds(const BlitCase& c) const {
    // Starts empty, left beyond right, so the first pixel found replaces it whole; if none is
    // found it is returned still empty.
    RECTL acc{1, 0, 0, 0};
    for (LONG y = c.trg.top; y < c.trg.bottom; ++y)
      for (LONG x = c.trg.left; x < c.trg.right; ++x) {
        if (!Same(c.clip, kNone) && c.complexity != DC_TRIVIAL && !Inside(c.clip, x, y)) continue;
        const LONG sx = c.src.x + x - c.trg.left, sy = c.src.y + y - c.trg.top;
        // A pixel counts when its target is on board i and its source on another board j. For two
        // boards that meet at 16, target {10, 1, 24, 7} and source (7, 0), columns 16 to 18 read
        // 13 to 15, which gives {16, 1, 19, 7}.
        for (size_t i = 0; i < boards_.size(); ++i)
          for (size_t j = 0; j < boards_.size(); ++j)
            if (i != j && Inside(boards_[i].pdev->sbFront.rclWork, x, y) &&
                Inside(boards_[j].pdev->sbFront.rclWork, sx, sy)) {
              const RECTL px{x, y, x + 1, y + 1};
              vRectBounds(&acc, &px);
            }
      }
    return acc;
  }

  MULREPLAY saved_{};
  // One store per board, a byte per pixel, in the order of boards_.
  std::vector<std::vector<uint8_t>> store_;
  std::vector<std::string> faults_;
  static ReplayTest* self_;
};
ReplayTest* ReplayTest::self_ = nullptr;

class MulBlit : public ReplayTest, public ::testing::WithParamInterface<BlitCase> {};

TEST_P(MulBlit, EveryTargetPixelGetsItsSourceOnceAndNoBoardLeavesItsOwn) {
  const BlitCase& c = GetParam();
  Build(c.boards);
  Fill();
  CLIPOBJ clip{};
  clip.iDComplexity = c.complexity;
  clip.rclBounds = c.clip;
  // A value other than zero, so that a blit that clears the field and does not restore it fails
  // the comparison below.
  clip.iUniq = 7;
  CLIPOBJ* pco = Same(c.clip, kNone) ? nullptr : &clip;
  const CLIPOBJ before = clip, screen0 = boards_[0].screen, screen2 = boards_[0].screen2;
  // Starts with the last board selected. Each layout has at least two boards, so finding board 0
  // selected at the end shows that the blit itself did it.
  current_ = static_cast<ULONG>(boards_.size() - 1);

  // The cross-board bounds first: the blit reads the same rectangles.
  RECTL cross;
  const RECTL want_cross = CrossBounds(c);
  // The function returns whether there is a cross-board part at all; its rectangle is compared
  // only when there should be one.
  EXPECT_EQ(TAVO_CalcTrgRelativeInterScreenRect(&desktop_, &desktop_, pco, &c.trg, &c.src, &cross),
            !bRectIsEmpty(&want_cross));
  if (!bRectIsEmpty(&want_cross)) {
    EXPECT_TRUE(Same(cross, want_cross)) << Str(cross) << " not " << Str(want_cross);
  }

  // The wrappers take pointers to non-const, so they get copies and the case stays as it was for
  // Want.
  RECTL trg = c.trg;
  POINTL src = c.src;
  const BOOL ok =
      c.copybits ? MulCopyBits(&desktop_, &desktop_, pco, nullptr, &trg, &src)
                 : MulBitBlt(&desktop_, &desktop_, nullptr, pco, nullptr, &trg, &src, nullptr, nullptr, nullptr, c.rop);
  // Success is expected even when the clip leaves nothing to draw.
  EXPECT_TRUE(ok);
  for (const std::string& f : faults_) ADD_FAILURE() << f;
  for (size_t i = 0; i < boards_.size(); ++i) {
    const RECTL& r = Pdev(i)->sbFront.rclWork;
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x) {
        const uint8_t got = store_[i][static_cast<size_t>((y - r.top) * (r.right - r.left) + (x - r.left))];
        // Every pixel of every board is compared, so a write outside the target or the clip fails
        // as well. The first wrong pixel ends the test.
        ASSERT_EQ(got, Want(c, x, y)) << "pixel (" << x << ", " << y << ") of board " << i;
      }
  }
  // The caller's clip and the boards' own are as they were; board 0 is
  // selected again.
  EXPECT_EQ(std::memcmp(&clip, &before, sizeof clip), 0);
  EXPECT_EQ(std::memcmp(&boards_[0].screen, &screen0, sizeof screen0), 0);
  EXPECT_EQ(std::memcmp(&boards_[0].screen2, &screen2, sizeof screen2), 0);
  EXPECT_EQ(current_, 0u);
}

// The shifts go both ways, so no fixed board order gets by without saving the cross-board source.
// Going right by 3, columns 16 to 18 read 13 to 15, which are lost if board 0 is drawn first;
// going left by 3, columns 13 to 15 read 16 to 18, which are lost if board 1 is drawn first.
INSTANTIATE_TEST_SUITE_P(
    Layouts, MulBlit,
    ::testing::Values(
        BlitCase{"within board 0", kTwo, {2, 1, 10, 6}, {4, 2}, kNone, 0, kCopy, true},
        BlitCase{"from board 0 to board 1", kTwo, {18, 1, 28, 6}, {1, 2}, kNone, 0, kCopy, false},
        BlitCase{"from board 1 to board 0", kTwo, {1, 1, 11, 6}, {20, 0}, kNone, 0, kXor, false},
        BlitCase{"across the edge, rightwards, overlapping", kTwo, {10, 1, 24, 7}, {7, 0}, kNone, 0, kCopy, true},
        BlitCase{"across the edge, leftwards, overlapping", kTwo, {7, 0, 21, 6}, {10, 2}, kNone, 0, kXor, false},
        BlitCase{"across the edge, trivial clip", kTwo, {10, 1, 24, 7}, {7, 0}, {0, 0, 32, 8}, DC_TRIVIAL, kXor, false},
        BlitCase{"clipped to board 1", kTwo, {10, 1, 24, 7}, {7, 0}, {17, 0, 32, 5}, DC_RECT, kXor, false},
        BlitCase{"clipped to the cross part", kTwo, {10, 1, 24, 7}, {7, 0}, {16, 2, 19, 6}, DC_RECT, kCopy, true},
        BlitCase{"clipped away", kTwo, {10, 1, 24, 7}, {7, 0}, {0, 7, 5, 8}, DC_RECT, kXor, false},
        BlitCase{"stacked, downwards across the edge", kStacked, {2, 5, 14, 14}, {1, 2}, kNone, 0, kXor, false},
        BlitCase{"stacked, upwards across the edge", kStacked, {2, 2, 14, 11}, {3, 6}, kNone, 0, kCopy, true},
        BlitCase{"three boards, over all of them", kThree, {5, 1, 45, 7}, {2, 0}, kNone, 0, kXor, false},
        BlitCase{"three boards, board 0 to board 2", kThree, {33, 0, 47, 8}, {0, 0}, kNone, 0, kXor, false},
        BlitCase{"three boards right to left, over all", kThreeReversed, {1, 0, 40, 6}, {8, 2}, kNone, 0, kXor, false},
        BlitCase{
            "three reversed, clipped", kThreeReversed, {1, 0, 40, 6}, {8, 2}, {12, 1, 36, 5}, DC_RECT, kXor, false}));

TEST_F(BoardSetTest, TheCrossBoardRectangleNeedsTheDesktopOnOneSide) {
  Build(kTwo);
  SURFOBJ bitmap{};
  bitmap.iType = STYPE_BITMAP;
  const RECTL trg{10, 1, 24, 7};
  const POINTL src{7, 0};
  // Not empty at the start, so the checks show that a failing call empties it.
  RECTL out{5, 5, 6, 6};
  // Neither side is the desktop: one is a bitmap, the other a board's own surface.
  EXPECT_FALSE(TAVO_CalcTrgRelativeInterScreenRect(&bitmap, &boards_[1].so, nullptr, &trg, &src, &out));
  EXPECT_TRUE(bRectIsEmpty(&out));
  // The desktop is on both sides here, but without a source point there is nothing to relate the
  // target to.
  EXPECT_FALSE(TAVO_CalcTrgRelativeInterScreenRect(&desktop_, &desktop_, nullptr, &trg, nullptr, &out));
  EXPECT_TRUE(bRectIsEmpty(&out));
}

// A board that cannot be selected fails the blit: the temporary bitmap of
// the cross-board part is freed (the fixture's teardown counts the
// surfaces and the pool), the clip is as it was and board 0 is selected.
TEST_F(ReplayTest, ABoardThatCannotBeSelectedFailsTheBlitAndFreesItsBitmap) {
  Build(kTwo);
  Fill();
  CLIPOBJ clip{};
  clip.iDComplexity = DC_RECT;
  clip.rclBounds = RECTL{0, 0, 32, 8};
  const CLIPOBJ before = clip;
  // The blit cannot do without board 1: target columns 16 to 23 lie there, and 16 to 18 of them
  // take their source from board 0.
  refused_ = 1;
  RECTL trg{10, 1, 24, 7};
  POINTL src{7, 0};
  EXPECT_FALSE(MulBitBlt(&desktop_, &desktop_, nullptr, &clip, nullptr, &trg, &src, nullptr, nullptr, nullptr, kXor));
  EXPECT_EQ(std::memcmp(&clip, &before, sizeof clip), 0);
  EXPECT_EQ(current_, 0u);
  // The pixels are not compared, since a blit that fails midway may have drawn a part; only stray
  // accesses count.
  for (const std::string& f : faults_) ADD_FAILURE() << f;
}

// ---- Blits between the desktop and an engine bitmap ----

struct BitmapCase {
  const char* what;
  std::vector<RECTL> boards;
  SIZEL bitmap;
  bool to_bitmap;  // the desktop's pixels to the bitmap, else the bitmap's to the desktop
  RECTL trg;
  // In the coordinates of the source, be it bitmap or desktop; trg is in those of the target.
  POINTL src;
  RECTL clip;  // kNone: no clip object
  ROP4 rop;
};
void PrintTo(const BitmapCase& c, std::ostream* os) { *os << c.what; }

class MulBitmapBlit : public ReplayTest, public ::testing::WithParamInterface<BitmapCase> {
 protected:
  // A pattern other than Seed, so that pixels of the bitmap and of the desktop can be told apart:
  // at (0, 0) they are 100 and 1.
  static uint8_t BitmapSeed(LONG x, LONG y) { return static_cast<uint8_t>(100 + 3 * x + 5 * y); }
};

TEST_P(MulBitmapBlit, EveryTargetPixelGetsItsSourceOnce) {
  const BitmapCase& c = GetParam();
  Build(c.boards);
  Fill();
  HSURF h = nullptr;
  SURFOBJ* bitmap = TAVO_CreateBitmapSurfaceObject(&h, c.bitmap, 8);
  ASSERT_NE(bitmap, nullptr);
  // Deletes the bitmap however the test body ends, also when an ASSERT returns early. It runs
  // before TearDown, which would otherwise count the bitmap as a leaked surface.
  struct Freed {
    SURFOBJ* pso;
    HSURF h;
    ~Freed() { EXPECT_TRUE(TAVO_DeleteBitmapSurfaceObject(pso, h)); }
  } freed{bitmap, h};
  for (LONG y = 0; y < c.bitmap.cy; ++y)
    for (LONG x = 0; x < c.bitmap.cx; ++x)
      static_cast<uint8_t*>(bitmap->pvScan0)[y * bitmap->lDelta + x] = BitmapSeed(x, y);
  CLIPOBJ clip{};
  clip.iDComplexity = DC_RECT;
  clip.rclBounds = c.clip;
  CLIPOBJ* pco = Same(c.clip, kNone) ? nullptr : &clip;
  SURFOBJ* trg_so = c.to_bitmap ? bitmap : &desktop_;
  SURFOBJ* src_so = c.to_bitmap ? &desktop_ : bitmap;
  RECTL trg = c.trg;
  POINTL src = c.src;
  EXPECT_TRUE(MulBitBlt(trg_so, src_so, nullptr, pco, nullptr, &trg, &src, nullptr, nullptr, nullptr, c.rop));
  for (const std::string& f : faults_) ADD_FAILURE() << f;
  // The pixel (x, y) of the target after the blit.
  auto want = [&](LONG x, LONG y, uint8_t before) {
    // Takes the pixel's value before the blit, which is kept outside target and clip and is the
    // destination operand of the xor.
    if (!Inside(c.trg, x, y) || (pco && !Inside(c.clip, x, y))) return before;
    const LONG sx = c.src.x + x - c.trg.left, sy = c.src.y + y - c.trg.top;
    const uint8_t s = c.to_bitmap ? Seed(sx, sy) : BitmapSeed(sx, sy);
    return c.rop == kXor ? static_cast<uint8_t>(s ^ before) : s;
  };
  // Both sides are compared in full: the target with its expected result, the source with its
  // unchanged seed.
  for (LONG y = 0; y < c.bitmap.cy; ++y)
    for (LONG x = 0; x < c.bitmap.cx; ++x) {
      const uint8_t got = static_cast<uint8_t*>(bitmap->pvScan0)[y * bitmap->lDelta + x];
      ASSERT_EQ(got, c.to_bitmap ? want(x, y, BitmapSeed(x, y)) : BitmapSeed(x, y))
          << "bitmap pixel (" << x << ", " << y << ")";
    }
  for (size_t i = 0; i < boards_.size(); ++i) {
    const RECTL& r = Pdev(i)->sbFront.rclWork;
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x) {
        const uint8_t got = store_[i][static_cast<size_t>((y - r.top) * (r.right - r.left) + (x - r.left))];
        ASSERT_EQ(got, c.to_bitmap ? Seed(x, y) : want(x, y, Seed(x, y))) << "pixel (" << x << ", " << y << ")";
      }
  }
  EXPECT_EQ(current_, 0u);
}

// In the last two cases the target lies beyond the desktop's own size, which fails if bitmap
// coordinates are cut to board rectangles without shifting them. With target left 40 and source x
// 6, the pixels of board 1, from column 16 on, begin at bitmap column 50; in the stacked case they
// begin at bitmap row 28.
INSTANTIATE_TEST_SUITE_P(
    Layouts, MulBitmapBlit,
    ::testing::Values(
        BitmapCase{"bitmap to desktop, across the edge", kTwo, {20, 8}, false, {6, 1, 26, 7}, {0, 1}, kNone, kXor},
        BitmapCase{"bitmap to desktop, clipped", kTwo, {20, 8}, false, {6, 1, 26, 7}, {0, 1}, {12, 0, 18, 4}, kXor},
        BitmapCase{"bitmap to three boards", kThree, {48, 8}, false, {2, 0, 46, 8}, {3, 0}, kNone, kCopy},
        BitmapCase{"bitmap to stacked boards", kStacked, {16, 16}, false, {1, 3, 15, 13}, {0, 2}, kNone, kXor},
        BitmapCase{"desktop to bitmap, across the edge", kTwo, {20, 8}, true, {0, 1, 20, 7}, {6, 0}, kNone, kXor},
        BitmapCase{"desktop to bitmap, clipped", kTwo, {20, 8}, true, {0, 1, 20, 7}, {6, 0}, {8, 2, 14, 8}, kCopy},
        BitmapCase{"desktop to a bitmap wider than the desktop, at its far end",
                   kTwo,
                   {64, 8},
                   true,
                   {40, 0, 60, 8},
                   {6, 0},
                   kNone,
                   kCopy},
        BitmapCase{"desktop to a bitmap taller than the stacked desktop",
                   kStacked,
                   {16, 40},
                   true,
                   {0, 20, 16, 36},
                   {0, 0},
                   kNone,
                   kXor}));

// ---- Calls bounded by their clip: paints, lines and text ----

// What one board's entry point was given.
struct Given {
  size_t board;
  RECTL bounds;
  BYTE complexity;
  // Lets EXPECT_EQ compare whole lists, so the number and the order of the calls count too.
  bool operator==(const Given& g) const {
    return board == g.board && Same(bounds, g.bounds) && complexity == g.complexity;
  }
  // The complexity is a BYTE, which a stream would print as a character; as an int it shows as a
  // number.
  friend void PrintTo(const Given& g, std::ostream* os) {
    *os << "board " << g.board << " " << Str(g.bounds) << " complexity " << int{g.complexity};
  }
};
enum class Call { kPaint, kLine, kText };
struct BoundedCase {
  const char* what;
  Call call;  // kLine: MulLineTo from (x1, y1) to (x2, y2)
  // A text call uses (x1, y1) as its origin and leaves the rest 0; a paint uses none of them.
  LONG x1, y1, x2, y2;
  RECTL clip;
  BYTE complexity;  // kNoClip: a text call without a clip object
  // The calls in the order they must arrive; a board that the bounds do not meet has no entry.
  std::vector<Given> want;
  std::vector<RECTL> boards = kThree;
};
// This test's own marker, different from the DC_ values; it makes the test pass a null clip and
// never reaches the wrapper.
constexpr BYTE kNoClip = 0xFF;
void PrintTo(const BoundedCase& c, std::ostream* os) { *os << c.what; }

class MulBounded : public BoardSetTest, public ::testing::WithParamInterface<BoundedCase> {
 protected:
  void SetUp() override {
    BoardSetTest::SetUp();
    saved_ = gMulReplay;
    gMulReplay = MULREPLAY{};
    // A lambda without captures turns into a plain function pointer, so it too reaches the fixture
    // through self_.
    gMulReplay.pfnPaint = [](SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ*, POINTL*, MIX) -> BOOL {
      return self_->Note(pso, pco);
    };
    gMulReplay.pfnLineTo = [](SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ*, LONG, LONG, LONG, LONG, RECTL*, MIX) -> BOOL {
      return self_->Note(pso, pco);
    };
    gMulReplay.pfnTextOut = [](SURFOBJ* pso, STROBJ*, FONTOBJ*, CLIPOBJ* pco, RECTL*, RECTL*, BRUSHOBJ*, BRUSHOBJ*,
                               POINTL*, MIX) -> BOOL { return self_->Note(pso, pco); };
    self_ = this;
  }
  void TearDown() override {
    gMulReplay = saved_;
    self_ = nullptr;
    BoardSetTest::TearDown();
  }
  BOOL Note(SURFOBJ* pso, CLIPOBJ* pco) {
    size_t b = 0;
    while (b < boards_.size() && pso != &boards_[b].so) ++b;
    EXPECT_LT(b, boards_.size()) << "a call on a surface that is no board's";
    // The board must be selected before its entry point runs, not just by the end of the call.
    EXPECT_EQ(current_, b) << "board " << b << " drawn while not selected";
    // Reads the clip without a null check: a board must be given one even when the caller passed
    // none.
    EXPECT_EQ(pco->fjOptions, OC_BANK_CLIP);
    // Copies the values at once, as the wrapper puts the clip back before it returns.
    given_.push_back({b, pco->rclBounds, pco->iDComplexity});
    return TRUE;
  }
  MULREPLAY saved_{};
  std::vector<Given> given_;
  static MulBounded* self_;
};
MulBounded* MulBounded::self_ = nullptr;

TEST_P(MulBounded, EachBoardMetGetsItsPartOfTheBounds) {
  const BoundedCase& c = GetParam();
  Build(c.boards);
  CLIPOBJ clip{};
  clip.iDComplexity = c.complexity;
  clip.rclBounds = c.clip;
  CLIPOBJ* pco = c.complexity == kNoClip ? nullptr : &clip;
  const CLIPOBJ before = clip, screen = boards_[0].screen;
  // The last board again, so that the return to board 0 is seen; with a single board this is 0
  // already.
  current_ = c.boards.size() - 1;
  // Made for every call but used only by the text ones.
  eng::Font font;
  eng::Text text(font, POINTL{c.x1, c.y1}, "ab");
  eng::Brush fore(1);
  BOOL ok = FALSE;
  switch (c.call) {
    case Call::kPaint: ok = MulPaint(&desktop_, pco, nullptr, nullptr, 0x0D0D); break;
    case Call::kLine: ok = MulLineTo(&desktop_, pco, nullptr, c.x1, c.y1, c.x2, c.y2, nullptr, 0x0D0D); break;
    case Call::kText:
      ok = MulTextOut(&desktop_, text.get(), font.get(), pco, nullptr, nullptr, fore.get(), nullptr, nullptr, 0x0D0D);
      break;
  }
  EXPECT_TRUE(ok);
  EXPECT_EQ(given_, c.want);
  // The call's clip and the screen clip standing in for a missing one are
  // left as they were.
  EXPECT_EQ(std::memcmp(&clip, &before, sizeof clip), 0);
  EXPECT_EQ(std::memcmp(&boards_[0].screen, &screen, sizeof screen), 0);
  EXPECT_EQ(current_, 0u);
}

BoundedCase Paint(const char* what, RECTL clip, BYTE complexity, std::vector<Given> want,
                  std::vector<RECTL> boards = kThree) {
  return {what, Call::kPaint, 0, 0, 0, 0, clip, complexity, std::move(want), std::move(boards)};
}
BoundedCase Line(const char* what, POINTL a, POINTL b, RECTL clip, BYTE complexity, std::vector<Given> want,
                 std::vector<RECTL> boards = kThree) {
  return {what, Call::kLine, a.x, a.y, b.x, b.y, clip, complexity, std::move(want), std::move(boards)};
}
// A string of two glyphs from origin o (on its baseline).
BoundedCase Text(const char* what, POINTL o, RECTL clip, BYTE complexity, std::vector<Given> want,
                 std::vector<RECTL> boards = kThree) {
  return {what, Call::kText, o.x, o.y, 0, 0, clip, complexity, std::move(want), std::move(boards)};
}
const std::vector<RECTL> kOne{{0, 0, 16, 8}};

// A line's bounds take in both end points, whichever comes first: from (25, 6) to (18, 1) they are
// {18, 1, 26, 7}. A clip that starts at column 20 cuts them to {20, 1, 26, 7} and the board gets
// DC_RECT. A complex clip stays complex even where the bounds are left whole, as its shape may
// still cut the line.
INSTANTIATE_TEST_SUITE_P(
    Calls, MulBounded,
    ::testing::Values(Paint("a paint over three boards", {10, 2, 40, 6}, DC_RECT,
                            {{0, {10, 2, 16, 6}, DC_RECT}, {1, {16, 2, 32, 6}, DC_RECT}, {2, {32, 2, 40, 6}, DC_RECT}}),
                      Paint("a paint of trivial clip", {0, 0, 48, 8}, DC_TRIVIAL,
                            {{0, {0, 0, 16, 8}, DC_RECT}, {1, {16, 0, 32, 8}, DC_RECT}, {2, {32, 0, 48, 8}, DC_RECT}}),
                      Paint("a paint on board 1 alone", {18, 0, 30, 8}, DC_COMPLEX, {{1, {18, 0, 30, 8}, DC_COMPLEX}}),
                      Line("a line over three boards", {2, 3}, {40, 3}, {0, 0, 48, 8}, DC_TRIVIAL,
                           {{0, {2, 3, 16, 4}, DC_RECT}, {1, {16, 3, 32, 4}, DC_RECT}, {2, {32, 3, 41, 4}, DC_RECT}}),
                      Line("a line within board 1", {25, 6}, {18, 1}, {0, 0, 48, 8}, DC_TRIVIAL,
                           {{1, {18, 1, 26, 7}, DC_TRIVIAL}}),
                      Line("a line within board 1 and its clip", {18, 1}, {25, 6}, {17, 0, 30, 8}, DC_RECT,
                           {{1, {18, 1, 26, 7}, DC_TRIVIAL}}),
                      Line("a line within board 1, cut by its clip", {18, 1}, {25, 6}, {20, 0, 48, 8}, DC_RECT,
                           {{1, {20, 1, 26, 7}, DC_RECT}}),
                      Line("a line within board 1 under a complex clip", {18, 1}, {25, 6}, {0, 0, 48, 8}, DC_COMPLEX,
                           {{1, {18, 1, 26, 7}, DC_COMPLEX}}),
                      // One board is the whole desktop, and the rule is the
                      // same as on several: a trivial or missing clip reaches
                      // the board as DC_RECT with the board's bounds; only a
                      // line whose bounds the narrowing leaves whole is
                      // trivial again.
                      Paint("a paint of trivial clip on one board", {0, 0, 16, 8}, DC_TRIVIAL,
                            {{0, {0, 0, 16, 8}, DC_RECT}}, kOne),
                      Paint("a paint clipped to the one board", {0, 0, 16, 8}, DC_RECT, {{0, {0, 0, 16, 8}, DC_RECT}},
                            kOne),
                      Text("a text without a clip on one board", {2, 7}, kNone, kNoClip,
                           {{0, {0, 0, 16, 8}, DC_RECT}}, kOne),
                      Text("a text of trivial clip on one board", {2, 7}, {0, 0, 16, 8}, DC_TRIVIAL,
                           {{0, {0, 0, 16, 8}, DC_RECT}}, kOne),
                      Line("a line of trivial clip on one board", {2, 1}, {9, 6}, {0, 0, 16, 8}, DC_TRIVIAL,
                           {{0, {2, 1, 10, 7}, DC_TRIVIAL}}, kOne),
                      // On several boards each is cut to its part, also
                      // where the string lies within one of them.
                      Text("a text without a clip within board 0", {2, 7}, kNone, kNoClip,
                           {{0, {0, 0, 16, 8}, DC_RECT}, {1, {16, 0, 32, 8}, DC_RECT}, {2, {32, 0, 48, 8}, DC_RECT}}),
                      Text("a text of trivial clip on two boards", {2, 7}, {0, 0, 32, 8}, DC_TRIVIAL,
                           {{0, {0, 0, 16, 8}, DC_RECT}, {1, {16, 0, 32, 8}, DC_RECT}}, kTwo),
                      Text("a text clipped to board 1", {18, 7}, {16, 0, 32, 8}, DC_RECT,
                           {{1, {16, 0, 32, 8}, DC_RECT}})));

}  // namespace
