// Fast clears and buffer regions end to end: a client process sends them
// through the engine to the driver, whose words reach the chip through the
// context's own transport; the pixels on the screen, region save and
// restore round trips, the refusals of forged and stale handles, huge
// regions, out-of-range start indexes and overflowing coordinates, and
// nothing left behind at the end.
#include "engwnd.h"
#include "gl_draw.h"
#include "machines.h"

namespace {

using gltest::GlDrawTest;
using gltest::kStart;
using gltest::RegionBoard;

TEST_F(GlDrawTest, FastClearFillsTheWindowAndNothingElse) {
  Boot("default.json", {}, 32);
  HWND w = nullptr;
  const ULONG h = Ready(&w);
  ASSERT_NE(h, 0u);
  Fill(0, 0, 700, 500, [](LONG, LONG) { return 0x00010203u; });
  EXPECT_EQ(FastClear(h, w, 0x00445566, 0x00AABBCC), 1);
  ExpectPixels({{10, 10, 0x00AABBCC},
                {649, 489, 0x00AABBCC},
                {300, 200, 0x00AABBCC},
                {9, 10, 0x00010203},
                {650, 489, 0x00010203},
                {300, 490, 0x00010203}});
  // The client copies pixels itself.
  std::vector<uint8_t> copy = Request(GLINT_CMD_DRIVER_COPY_PIXELS, h, {}, WndWord(w));
  copy.resize(120, 0);
  EXPECT_EQ(Cmd(copy), 2);
}

// The clears refuse what the client gets wrong before anything is drawn.
TEST_F(GlDrawTest, ClearsRefuseBadHandlesWindowsAndStartIndexes) {
  Boot("default.json", {}, 32);
  HWND w = nullptr;
  const ULONG h = Ready(&w);
  ASSERT_NE(h, 0u);
  HWND other = AddWindow();
  Fill(0, 0, 700, 500, [](LONG, LONG) { return 0x00010203u; });
  struct Case {
    const char* name;
    ULONG handle;
    ULONG pwo;
    ULONG start;
    LONG status;
  } cases[] = {
      {"forged handle", 0x12345678, WndWord(w), kStart, GLS_BAD_CONTEXT},
      {"no handle", 0, WndWord(w), kStart, GLS_BAD_CONTEXT},
      {"no window", h, 0, kStart, GLS_NO_WNDOBJ},
      {"another window", h, WndWord(other), kStart, GLS_BAD_WINDOW},
      {"start past the buffer", h, WndWord(w), cmd_words_, GLS_FAILED},
      {"start too near the end", h, WndWord(w), cmd_words_ - 8, GLS_FAILED},
      {"start wrapping", h, WndWord(w), 0xFFFFFFF0u, GLS_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetStart(c.start);
    EXPECT_EQ(Cmd(Request(GLINT_CMD_FAST_CLEAR, c.handle, {~0u, 0, 1, 0x00AABBCC, 0}, c.pwo)), c.status);
    std::vector<uint8_t> lb = Request(GLINT_CMD_LB_CLEAR, c.handle, {0xBEEF, ~0u, 0, 0, 0, 0, 0}, c.pwo);
    EXPECT_EQ(Cmd(lb), c.status);
    EXPECT_EQ(Pixel(300, 200), 0x00010203u);
  }
  // A stale handle: the context is gone.
  SetStart(kStart);
  ASSERT_EQ(Delete(h), 1);
  EXPECT_EQ(FastClear(h, w, 1, 0x00AABBCC), GLS_BAD_CONTEXT);
  EXPECT_EQ(Pixel(300, 200), 0x00010203u);
}

// A window the engine hides behind others clears nothing and succeeds; a
// partly covered one clears only its visible rectangles.
TEST_F(GlDrawTest, FastClearFollowsTheVisibleRectangles) {
  Boot("default.json", {}, 32);
  HWND hwnd = nullptr;
  const ULONG h = Ready(&hwnd, RECTL{100, 100, 420, 340});
  ASSERT_NE(h, 0u);
  auto clear = [&](ULONG block) { return FastClear(h, hwnd, 0, block); };
  Fill(0, 0, 700, 500, [](LONG, LONG) { return 0u; });
  // The right part of the lower half is covered.
  ASSERT_TRUE(eng::ClipWindow(hwnd, {RECTL{100, 100, 420, 220}, RECTL{100, 220, 300, 340}}));
  EXPECT_EQ(clear(0x00112233), 1);
  ExpectPixels({{100, 100, 0x00112233},
                {419, 219, 0x00112233},
                {299, 339, 0x00112233},
                {300, 220, 0},
                {419, 339, 0},
                {99, 100, 0}});
  // Wholly covered.
  ASSERT_TRUE(eng::ClipWindow(hwnd, {}));
  EXPECT_EQ(clear(0x00445566), 1);
  EXPECT_EQ(Pixel(100, 100), 0x00112233u);
  EXPECT_EQ(Delete(h), 1);
  ASSERT_TRUE(eng::DestroyWindow(hwnd));
}

// Buffer regions: a saved rectangle comes back where it was, in the
// variant the board selects, and the handles are checked.
class GlRegionTest : public GlDrawTest, public ::testing::WithParamInterface<RegionBoard> {};

TEST_P(GlRegionTest, FrontRegionRoundTripAndBadRequests) {
  Boot(GetParam().file, {}, 32);
  HWND w = nullptr;
  const ULONG h = Ready(&w);
  ASSERT_NE(h, 0u);
  const bool host = GetParam().host;
  Fill(0, 0, 700, 500, Pattern);
  const ULONG region = New(h, w, GL_REGION_FRONT);
  ASSERT_NE(region, 0u);
  EXPECT_EQ(Read(h, w, region, 5, 7, 40, 30), 1);
  // The window's region as the engine reported it (when its format was
  // set) makes the next restore the whole region at the window's origin,
  // its bottom left, whatever the request names; and only that one.
  Fill(0, 0, 700, 500, [](LONG, LONG) { return 0u; });
  EXPECT_EQ(Draw(h, w, region, 5, 7, 40, 30, 0, 0), 1);
  LONG atOrigin = 0, elsewhere = 0;
  for (LONG y = 0; y < 500; ++y)
    for (LONG x = 0; x < 700; ++x)
      if (Pixel(x, y) != 0) ++(x >= 10 && x < 50 && y >= 460 && y < 490 ? atOrigin : elsewhere);
  EXPECT_EQ(atOrigin, 40 * 30);
  EXPECT_EQ(elsewhere, 0);
  Fill(0, 0, 700, 500, [](LONG, LONG) { return 0u; });
  EXPECT_EQ(Draw(h, w, region, 5, 7, 40, 30, 0, 0), 1);
  // The rectangle is back where it was, nothing else drawn.
  LONG restored = 0, stray = 0;
  for (LONG y = 0; y < 500; ++y)
    for (LONG x = 0; x < 700; ++x) {
      const ULONG v = Pixel(x, y);
      if (v == 0) continue;
      if (v == Pattern(x, y))
        ++restored;
      else
        ++stray;
    }
  EXPECT_EQ(restored, 40 * 30);
  EXPECT_EQ(stray, 0);

  LONG st = 0;
  EXPECT_EQ(New(h, w, 7, &st), 0u);  // no such type
  EXPECT_EQ(st, 0);
  const LONG bad = host ? GLS_BAD_RECTANGLE : 0;  // a device-bitmap region answers 0
  struct Case {
    const char* name;
    ULONG region;
    LONG x, y, cx, cy, sx, sy;
    LONG read, draw;
  } cases[] = {
      {"forged handle", region + 1000, 0, 0, 4, 4, 0, 0, 0, 0},
      {"negative x", region, -1, 0, 4, 4, 0, 0, bad, bad},
      {"huge size", region, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0, bad, bad},
      {"overflowing origin", region, 0x7FFFFFF0, 0x7FFFFFF0, 0x20, 0x20, 0, 0, bad, bad},
  };
  Fill(0, 0, 700, 500, [](LONG, LONG) { return 0u; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(h, w, c.region, c.x, c.y, c.cx, c.cy), c.read);
    EXPECT_EQ(Draw(h, w, c.region, c.x, c.y, c.cx, c.cy, c.sx, c.sy), c.draw);
  }
  // A source outside the saved rectangle.
  EXPECT_EQ(Draw(h, w, region, 0, 0, 40, 30, 1, 0), bad);
  EXPECT_EQ(Pixel(10, 10), 0u);
  // Another process's context cannot reach the region: through the owner's
  // window (not its own) nor through its own window (the handle is not).
  nt::Process* intruder = NewProcess("intruder");
  EXPECT_EQ(Cmd(Request(GLINT_CMD_DRAW_BUFFER_REGION, h, {region, 0, 0, 4, 4, 0, 0}, WndWord(w)), nullptr, 0, intruder),
            GLS_BAD_WINDOW);
  HWND its = AddWindow(1, intruder);
  EXPECT_EQ(
      Cmd(Request(GLINT_CMD_DRAW_BUFFER_REGION, h, {region, 0, 0, 4, 4, 0, 0}, WndWord(its)), nullptr, 0, intruder),
      GLS_BAD_CONTEXT);
  // Deleted once; then stale.
  EXPECT_EQ(Remove(h, w, region), 1);
  EXPECT_EQ(Remove(h, w, region), host ? 0 : 1);
  EXPECT_EQ(Draw(h, w, region, 5, 7, 40, 30, 0, 0), 0);
  EXPECT_EQ(Pixel(10, 10), 0u);
}

// Both boards keep their regions in host memory (a Delta or a Gamma).
INSTANTIATE_TEST_SUITE_P(Variants, GlRegionTest,
                         ::testing::Values(RegionBoard{"delta_500tx.json", true}, RegionBoard{"default.json", true}),
                         gltest::RegionBoardName);

// Regions the client never deletes go with their window; nothing is left.
TEST_F(GlDrawTest, RegionsGoWithTheirWindow) {
  Boot("default.json", {}, 32);
  const uint64_t before = DriverPoolBytes();
  HWND hwnd = Open(RECTL{100, 100, 420, 340}, 1);
  const ULONG pwoWord = WndWord(hwnd);
  const ULONG h = CreateFor(hwnd);
  ASSERT_NE(h, 0u);
  std::vector<uint8_t> out;
  for (ULONG type : {GL_REGION_FRONT, GL_REGION_BACK, GL_REGION_DEPTH, GL_REGION_STENCIL}) {
    ASSERT_EQ(Cmd(Request(GLINT_CMD_NEW_BUFFER_REGION, h, {type, 0}, pwoWord), &out, 4), 1);
    EXPECT_EQ(Cmd(Request(GLINT_CMD_READ_BUFFER_REGION, h, {Word(out, 0), 0, 0, 16, 16}, pwoWord)), 1);
  }
  ASSERT_TRUE(eng::DestroyWindow(hwnd));
  EndProcess(client_);
  EXPECT_EQ(DriverPoolBytes(), before);
}

}  // namespace
