// The depth buffer's place in the frame buffer of the PERMEDIA class: its
// height by pixel size, one screen lower when memory allows, right below
// the pattern strip when only the depth buffer fits, refused (record left
// alone) when it does not fit; GLINT boards keep their local buffer.
#include "pdev_builder.h"

namespace displaytest {

using namespace pdevtest;

namespace {

class ZBuffer : public HandPdev {};

TEST_F(ZBuffer, PlaceAndHeightByPixelSizeAndMemory) {
  struct Case {
    const BoardKind* kind;
    LONG mem_height;
    ULONG bpp;
    bool placed;
    bool screen_lower;  // a board-sized area left above it
    LONG lines;
  } cases[] = {
      {&kPermedia2, 4096, 16, true, true, 768},
      {&kPermedia2, 4096, 8, true, true, 1536},
      {&kPermedia, 4096, 32, true, true, 384},
      // 768 + strip + 16 spare + 768 fit, a further 768 do not.
      {&kPermedia2, 2000, 16, true, false, 768},
      {&kPermedia2, 1500, 16, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mem_height);
    SCOPED_TRACE(c.bpp);
    Build(*c.kind, Geometry{1024, c.mem_height, 1024, 768, c.bpp});
    ASSERT_TRUE(T_AssertModePattern(P(), TRUE));
    const LONG strip = P()->hb.rclPatternSlot.bottom - P()->hb.rclPatternSlot.top;
    ScreenBuffer sb{};
    sb.rcl = RECTL{1, 2, 3, 4};
    EXPECT_EQ(bZBufferCreate(P(), &sb), c.placed ? TRUE : FALSE);
    if (c.placed) {
      EXPECT_EQ(sb.rcl.top, 768 + strip + (c.screen_lower ? 768 : 0));
      EXPECT_EQ(sb.rcl.bottom - sb.rcl.top, c.lines);
      EXPECT_EQ(sb.rcl.left, 0);
      EXPECT_EQ(sb.rcl.right, 1024);
    } else {
      EXPECT_EQ(sb.rcl.left, 1);
      EXPECT_EQ(sb.rcl.bottom, 4);
    }
    EXPECT_TRUE(T_AssertModePattern(P(), FALSE));
  }
}

TEST_F(ZBuffer, GlintBoardsKeepDepthInTheLocalBuffer) {
  Build(kTx500, Geometry{1024, 4096, 1024, 768, 16});
  ScreenBuffer sb{};
  sb.rcl = RECTL{1, 2, 3, 4};
  EXPECT_TRUE(bZBufferCreate(P(), &sb));
  EXPECT_EQ(sb.rcl.top, 2);
  EXPECT_TRUE(bZBufferDestroy(P()));
}

}  // namespace
}  // namespace displaytest
