// GID planes end to end: a window the engine made on the desktop, its
// context sending a command buffer through the engine, and the GID the
// driver draws for the window's clip read back from the local buffer the
// chip model holds.
#include "engwnd.h"
#include "gl_draw.h"

namespace {

using gltest::GlDrawTest;
using gltest::kStart;

struct GidCase {
  const char* what;
  ULONG bottom_up;  // the context's line order, given at its creation
};

class GlGidPlanes : public GlDrawTest, public ::testing::WithParamInterface<GidCase> {};

// A window away from the board's corner: its GID lands in the local-buffer
// words under its own pixels (x + y * pitch in the board's coordinates) and
// in no other word, whichever way its context counts lines; at the first
// send, and again once its clip has changed (when the context already holds
// the window's bases), where the hidden part goes back to GID 0.
TEST_P(GlGidPlanes, TheGidLandsUnderTheWindowsOwnPixels) {
  const GidCase& c = GetParam();
  Boot("default.json", {}, 32);
  std::vector<uint8_t> config;
  ASSERT_EQ(Cmd(Request(GLINT_CMD_QUERY_CONFIG, 0), &config, sizeof(GlintQueryConfigReply)), 1);
  ASSERT_TRUE(Word(config, GLQC_FEATURES) & GLQC_FL_GID_CLIPPING);
  const RECTL client{100, 50, 420, 290};
  // A format whose depth and stencil leave the local buffer's top four
  // bits to the GID.
  LONG format = 0;
  PIXELFORMATDESCRIPTOR pfd{};
  const LONG n = eng::DescribePixelFormat(*desk_, 1, 0, nullptr);
  for (LONG i = 1; i <= n && !format; ++i) {
    ASSERT_GT(eng::DescribePixelFormat(*desk_, i, sizeof pfd, &pfd), 0);
    if (pfd.cDepthBits &&
        pfd.cDepthBits + pfd.cStencilBits + 4 <= static_cast<LONG>(Word(config, GLQC_LB_WIDTH_BITS))) {
      format = i;
    }
  }
  ASSERT_NE(format, 0);
  HWND hwnd = Open(client, format);
  ASSERT_NE(hwnd, nullptr);
  const ULONG pwoWord = WndWord(hwnd);
  ASSERT_NE(pwoWord, 0u);
  std::vector<uint8_t> reply;
  const ULONG h = Create(hwnd, nullptr, &reply, c.bottom_up);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(Bind(h, hwnd), 1);
  ASSERT_TRUE(MapBuffer(h, reply, kStart));

  hw::MemoryRegion* lb = hw::M().Glint()->local_buffer;
  ASSERT_NE(lb, nullptr);
  const std::vector<uint32_t> before = Snapshot(lb);
  const size_t pitch = Word(config, GLQC_BOARD_WIDTH);
  ASSERT_GT(pitch, 0u);
  uint32_t gidWord = 0;  // the word the window's GID makes of an untouched one
  // After a send: the words under `visible` hold the GID, every other word
  // is as it was before the first send.
  auto check = [&](const std::vector<RECTL>& visible) {
    const std::vector<uint32_t> now = Snapshot(lb);
    size_t under = 0, wrong = 0;
    for (size_t i = 0; i < now.size(); ++i) {
      const LONG x = static_cast<LONG>(i % pitch), y = static_cast<LONG>(i / pitch);
      bool shown = false;
      for (const RECTL& r : visible) shown = shown || (x >= r.left && x < r.right && y >= r.top && y < r.bottom);
      if (shown && !under++ && !gidWord) gidWord = now[i];
      const bool ok = shown ? now[i] == gidWord && now[i] != before[i] : now[i] == before[i];
      if (!ok && !wrong++) {
        ADD_FAILURE() << "local-buffer word of (" << x << ", " << y << ") is " << std::hex << now[i]
                      << (shown ? " under the window" : " away from the window");
      }
    }
    EXPECT_EQ(wrong, 0u);
  };

  {
    SCOPED_TRACE("the first send");
    ASSERT_EQ(Cmd(Request(GLINT_CMD_SEND_DATA, h, {0, 0, 0}, pwoWord)), 1);
    check({client});
  }
  {
    SCOPED_TRACE("a send after the clip changed");
    const std::vector<RECTL> visible{{100, 50, 420, 120}, {100, 120, 200, 290}};
    ASSERT_TRUE(eng::ClipWindow(hwnd, visible));
    ASSERT_EQ(Cmd(Request(GLINT_CMD_SEND_DATA, h, {0, 0, 0}, pwoWord)), 1);
    check(visible);
  }
  EXPECT_EQ(Delete(h), 1);
  ASSERT_TRUE(eng::DestroyWindow(hwnd));
}

INSTANTIATE_TEST_SUITE_P(LineOrders, GlGidPlanes, ::testing::Values(GidCase{"top-down", 0}, GidCase{"bottom-up", 1}),
                         [](const auto& info) { return std::string(info.param.bottom_up ? "BottomUp" : "TopDown"); });

}  // namespace
