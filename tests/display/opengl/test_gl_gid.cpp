// GID planes end to end: a window the engine made on the desktop, its
// context sending a command buffer through the engine, and the GID the
// driver draws for the window's clip read back from the local buffer the
// chip model holds.
#include <cstring>

#include "engwnd.h"
#include "gl_stack.h"
#include "hw/glint.h"

namespace {

using gltest::GlStack;

constexpr ULONG kStart = 16;  // the client's start index in its command buffer

class GlGidTest : public GlStack {
 protected:
  static std::vector<uint32_t> Snapshot(hw::MemoryRegion* r) {
    std::vector<uint32_t> v(r->installed() / 4);
    for (size_t i = 0; i < v.size(); ++i) v[i] = r->Read(static_cast<uint32_t>(4 * i), 4);
    return v;
  }
};

struct GidCase {
  const char* what;
  ULONG bottom_up;  // the context's line order, given at its creation
};

class GlGidPlanes : public GlGidTest, public ::testing::WithParamInterface<GidCase> {};

// A window away from the board's corner: its GID lands in the local-buffer
// words under its own pixels (x + y * pitch in the board's coordinates) and
// in no other word, whichever way its context counts lines; at the first
// send, and again once its clip has changed (when the context already holds
// the window's bases), where the hidden part goes back to GID 0.
TEST_P(GlGidPlanes, TheGidLandsUnderTheWindowsOwnPixels) {
  const GidCase& c = GetParam();
  Boot("default.json", {}, 32);
  ASSERT_NE(Ext(), nullptr);
  ASSERT_TRUE(Ext()->bUseGidClipping);
  const RECTL client{100, 50, 420, 290};
  HWND hwnd = eng::CreateWindow(*desk_, client, {}, client_);
  ASSERT_NE(hwnd, nullptr);
  // A format whose depth and stencil leave the local buffer's top four
  // bits to the GID.
  LONG format = 0;
  PIXELFORMATDESCRIPTOR pfd{};
  const LONG n = eng::DescribePixelFormat(*desk_, 1, 0, nullptr);
  for (LONG i = 1; i <= n && !format; ++i) {
    ASSERT_GT(eng::DescribePixelFormat(*desk_, i, sizeof pfd, &pfd), 0);
    if (pfd.cDepthBits && pfd.cDepthBits + pfd.cStencilBits + 4 <= static_cast<LONG>(Pdev()->pGLInfo->ulLBWidth)) {
      format = i;
    }
  }
  ASSERT_NE(format, 0);
  ASSERT_TRUE(eng::SetPixelFormat(*desk_, hwnd, format));
  WNDOBJ* pwo = eng::WindowObject(hwnd);
  ASSERT_NE(pwo, nullptr);
  auto* pwnd = static_cast<OglWindow*>(pwo->pvConsumer);
  ASSERT_NE(pwnd, nullptr);
  ASSERT_NE(pwnd->ulGID & 0xF, 0u);
  const ULONG pwoWord = static_cast<ULONG>(reinterpret_cast<uintptr_t>(pwo));
  std::vector<uint8_t> out;
  ASSERT_EQ(Cmd(Request(GLINT_CMD_CREATE_CONTEXT, c.bottom_up, {}, pwoWord), &out, 24), 1);
  const ULONG h = Word(out, 0);
  ASSERT_EQ(Cmd(Request(GLINT_CMD_SET_CONTEXT, h, {}, pwoWord), &out, 4), 1);
  RenderContext* prc = Ext()->prcList;
  ASSERT_NE(prc, nullptr);
  ASSERT_NE(prc->pulCmdBuffer, nullptr);
  std::memset(prc->pulCmdBuffer, 0, 4 * 6);
  prc->pulCmdBuffer[2] = ICB_MARKER_ONCE;
  prc->pulCmdBuffer[5] = kStart;

  hw::MemoryRegion* lb = hw::M().Glint()->local_buffer;
  ASSERT_NE(lb, nullptr);
  const std::vector<uint32_t> before = Snapshot(lb);
  const size_t pitch = static_cast<size_t>(Pdev()->rclMemory.right - Pdev()->rclMemory.left);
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
