// The OpenGL escape's entry: an escape that names no board is declined, and
// the viewable scanline sets the display start.
#include <gtest/gtest.h>

#include "ddi.h"
#include "glext.h"
#include "pdev_builder.h"

namespace {

using pdevtest::LibPdev;

// An OpenGL escape without a surface names no board: not handled.
TEST_F(LibPdev, OpenGLEscapesAreDeclined) {
  Open("sx300.json");
  ULONG in = 0, out = 0;
  EXPECT_EQ(GlEscape(nullptr, OPENGL_CMD, 4, &in, 4, &out), 0u);
  EXPECT_EQ(pdev_->fn.pfnOpenGLEscape, &GlEscape);
}

}  // namespace

namespace {

using pdevtest::EnabledPdev;

// The viewable scanline sets the display start outright: the line at or
// above the one asked that starts on the scan-out's 4 KB alignment (4
// lines of 1024 bytes at 1024x768x8 on the default machine's MX), never
// past the last start that keeps the screen in the 8 MB frame (line 7424).
TEST_F(EnabledPdev, ViewableScanlineSetsTheDisplayStartOnTheScanOutAlignment) {
  Boot(true, {}, false);
  auto* reg = reinterpret_cast<PULONG>(static_cast<uint8_t*>(pdev_->pvCtrlRegs0) + GLINT_VTG_FRAME_ROW_ADDR);
  struct Case {
    ULONG line;
    ULONG base;
    LONG kept;
  };
  for (const Case& c : {Case{100, 25, 100}, Case{103, 25, 103}, Case{16, 4, 16}, Case{0, 0, 0}, Case{3, 0, 3},
                        Case{7423, 1855, 7423}, Case{7424, 1856, 7424}, Case{0xFFFFFFFF, 1856, 7424}}) {
    WRITE_REGISTER_ULONG(reg, 0x55);
    vSetViewableScanline(pdev_, c.line);
    EXPECT_EQ(READ_REGISTER_ULONG(reg), c.base) << c.line;
    EXPECT_EQ(pdev_->lDisplayStartLine, c.kept) << c.line;
  }
}

}  // namespace
