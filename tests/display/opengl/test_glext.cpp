// The OpenGL extension record over the library's records of each board
// kind: the register contexts each chip gets with their first values, the
// blit context and its copy routine on the 300SX, the texture manager, the
// teardown, and the freeing of window records.
#include "glext.h"
#include "pdev_builder.h"

namespace {

using pdevtest::LibPdev;

class GlExt : public LibPdev {
 protected:
  // desktop: the whole desktop when the board is one of several (its
  // screen then the part at the desktop's right or bottom end).
  void Enable(const char* file, ULONG bpp = 8, ULONG width = 640, ULONG height = 480, const RECTL* desktop = nullptr) {
    Open(file, {}, bpp, width, height);
    Init();
    pdev_->rclDesktop = RECTL{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    if (desktop) {
      pdev_->rclDesktop = *desktop;
      pdev_->xOrigin = desktop->right - static_cast<LONG>(width);
      pdev_->yOrigin = desktop->bottom - static_cast<LONG>(height);
      pdev_->sbFront.rcl = pdev_->sbFront.rclWork =
          RECTL{pdev_->xOrigin, pdev_->yOrigin, desktop->right, desktop->bottom};
    }
    // The PERMEDIA class exports formats only with its depth buffer and 3-D
    // area: a node of the test stands for each while the enable builds the
    // list.
    pdev_->hb.sbDepth.poh = reinterpret_cast<OH*>(&node_);
    pdev_->hb.poh3D = reinterpret_cast<OH*>(&node_);
    pdev_->hb.sbBack.poh = reinterpret_cast<OH*>(&node_);
    if (backLines_) pdev_->pGLInfo->aulDisplayBufferOffset[1] = backLines_ * width;
    const BOOL enabled = bEnableGlintExt(pdev_);
    pdev_->hb.sbDepth.poh = pdev_->hb.poh3D = pdev_->hb.sbBack.poh = nullptr;
    ASSERT_TRUE(enabled);
    ASSERT_NE(pdev_->pGlintExt, nullptr);
  }
  ULONG node_[16] = {};
  ULONG backLines_ = 0;  // non-zero: display buffer 1 starts this many lines down
  // The saved value of a tag in a register context (~0u when absent); the
  // context keeps its registers as (tag, value) pairs.
  static ULONG Saved(LONG id, ULONG tag, ULONG* count = nullptr) {
    const ULONG *tags = nullptr, *values = nullptr;
    ULONG n = 0;
    if (!bGlintContextInfo(0, id, &tags, &values, &n)) return ~0u;
    if (count) *count = n;
    for (ULONG i = 0; i < n; ++i)
      if (tags[2 * i] == tag) return values[2 * i];
    return ~0u;
  }
};

struct ChipCase {
  const char* name;
  const char* file;
  ULONG chip;
  ULONG tags3D;
  ULONG tagsBlt;  // 0: no blit context
};
class GlExtChips : public GlExt, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(GlExtChips, EachChipGetsItsContextsWithTheirFirstValues) {
  const ChipCase& c = GetParam();
  Enable(c.file);
  GlintExtInfo* ext = pdev_->pGlintExt;
  EXPECT_EQ(ulGlintChipCode(pdev_), c.chip);
  ULONG n = 0;
  ASSERT_GE(ext->l3DContext, 0);
  EXPECT_EQ(Saved(ext->l3DContext, GLTAG_SCREEN_SIZE, &n), (480u << 16) | 640u);
  EXPECT_EQ(n, c.tags3D);
  EXPECT_EQ(Saved(ext->l3DContext, GLTAG_FB_HW_WRITE_MASK), pdev_->pGLInfo->ulGdiWriteMask);
  EXPECT_EQ(Saved(ext->l3DContext, GLTAG_DEPTH_MODE), 0u);
  if (c.tagsBlt) {
    ASSERT_GE(ext->lBltContext, 0);
    ULONG nb = 0;
    EXPECT_EQ(Saved(ext->lBltContext, GLTAG_DY, &nb), 0x10000u);
    EXPECT_EQ(nb, c.tagsBlt);
    EXPECT_EQ(Saved(ext->lBltContext, GLTAG_SCISSOR_MODE), 2u);
    EXPECT_EQ(Saved(ext->lBltContext, GLTAG_FB_READ_MODE), pdev_->pGLInfo->ulReadMode | 0x200u);
  } else {
    EXPECT_LT(ext->lBltContext, 0);
    EXPECT_EQ(ext->pfnCopyBlt, &vGlintCopyBltNativeExt);
  }
  EXPECT_EQ(ext->bTexManagerEnabled, c.chip == GLCHIP_300SX ? 0u : 1u);
  // The GDI context is loaded again once the record is built.
  EXPECT_EQ(lGlintCurrentContext(0), pdev_->pGLInfo->l2DContext);
  const LONG id3D = ext->l3DContext, idBlt = ext->lBltContext;
  vDisableGlintExt(pdev_);
  EXPECT_EQ(pdev_->pGlintExt, nullptr);
  EXPECT_EQ(Saved(id3D, GLTAG_SCREEN_SIZE), ~0u);
  if (idBlt >= 0) {
    EXPECT_EQ(Saved(idBlt, GLTAG_DY), ~0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, GlExtChips,
    ::testing::Values(ChipCase{"GLINT300SX", "sx300.json", GLCHIP_300SX, 23, 30},
                      ChipCase{"GLINT500TXDelta", "delta_500tx.json", GLCHIP_500TX, 30, 0},
                      ChipCase{"DualGLINT500TX", "dual_500tx.json", GLCHIP_500TX, 30, 0},
                      ChipCase{"PermediaDelta", "permedia_delta.json", GLCHIP_PERMEDIA, 30, 0},
                      ChipCase{"Permedia2", "permedia2.json", GLCHIP_PERMEDIA2, 30, 0},
                      ChipCase{"GammaMX", "default.json", GLCHIP_MX, 31, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The 300SX blit swap copies fast when the desktop's pitch and the source
// offset suit the chip's packed copy: a width in multiples of 128 at 8 bpp,
// of 64 at 16 bpp.
TEST_F(GlExt, The300SXBlitCopyIsFastOnlyWhereThePitchAllowsIt) {
  const struct {
    ULONG bpp, width;
    bool fast;
  } cases[] = {{8, 1280, true}, {8, 1152, true}, {8, 1000, false}, {16, 1024, true}, {16, 800, false},
               {32, 1024, false}};
  for (const auto& c : cases) {
    Enable("sx300.json", c.bpp, c.width, 480);
    EXPECT_EQ(pdev_->pGlintExt->pfnCopyBlt == &vGlintCopyBltFastExt, c.fast) << c.bpp << " " << c.width;
    TearDown();
    SetUp();
  }
}

// The 300SX blit context's source offset is the back display buffer's
// pixel offset (the swap copies from there), in the fast copy's units.
TEST_F(GlExt, The300SXBlitContextSourcesTheBackBuffer) {
  const struct {
    ULONG bpp, width, unit;
  } cases[] = {{8, 1280, 4}, {16, 1024, 2}, {8, 1000, 1}, {32, 1024, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bpp << " " << c.width);
    backLines_ = 496;
    Enable("sx300.json", c.bpp, c.width, 480);
    const GlintExtInfo* ext = pdev_->pGlintExt;
    ASSERT_GE(ext->lBltContext, 0);
    ASSERT_EQ(ext->aulDisplayBufferOffset[1], 496 * c.width);
    EXPECT_EQ(Saved(ext->lBltContext, GLTAG_FB_SOURCE_OFFSET), ext->aulDisplayBufferOffset[1] / c.unit);
    TearDown();
    SetUp();
  }
}

// On a desktop of several boards each board's contexts take its own screen:
// the screen size, the 300SX's copy by the board's pitch and the MX's
// local-buffer patch mode by the board's height.
TEST_F(GlExt, ABoardOfSeveralTakesItsOwnScreenSize) {
  const struct {
    const char* what;
    const char* file;
    ULONG bpp, width, height;
    RECTL desktop;
    bool fast;
    ULONG patched;
  } cases[] = {
      {"300SX side by side, 8 bpp", "sx300.json", 8, 960, 480, {0, 0, 1920, 480}, false, 0},
      {"300SX stacked, 8 bpp", "sx300.json", 8, 1280, 480, {0, 0, 1280, 960}, true, 0},
      {"300SX side by side, 16 bpp", "sx300.json", 16, 800, 480, {0, 0, 1600, 480}, false, 0},
      {"MX stacked, 600 lines", "default.json", 8, 800, 600, {0, 0, 800, 1200}, false, 0},
      {"MX side by side, 768 lines", "default.json", 8, 1024, 768, {0, 0, 2048, 768}, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Enable(c.file, c.bpp, c.width, c.height, &c.desktop);
    GlintExtInfo* ext = pdev_->pGlintExt;
    const ULONG size = (c.height << 16) | c.width;
    EXPECT_EQ(Saved(ext->l3DContext, GLTAG_SCREEN_SIZE), size);
    if (ext->lBltContext >= 0) {
      EXPECT_EQ(Saved(ext->lBltContext, GLTAG_SCREEN_SIZE), size);
    }
    EXPECT_EQ(ext->pfnCopyBlt == &vGlintCopyBltFastExt, c.fast);
    EXPECT_EQ(ext->bLBPatched, c.patched);
    TearDown();
    SetUp();
  }
}

TEST_F(GlExt, AFreedWindowIsCountedOutAndItsContextsLoseIt) {
  Enable("default.json");
  GlintExtInfo* ext = pdev_->pGlintExt;
  const auto blocks = eng::PoolStatistics().live_blocks;
  OglWindow* w[2];
  for (OglWindow*& x : w) {
    x = static_cast<OglWindow*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(OglWindow), ulAllocTag));
    x->ulMagic = OGLWINDOW_MAGIC;
    x->ppdev = pdev_;
    x->ulGID = 1;
    x->pwndNext = ext->pWindows;
    ext->pWindows = x;
    ++ext->cActiveWindows;
  }
  RenderContext a{}, b{};
  a.pwnd = b.pwnd = w[0];
  w[0]->rcFirst.prc = &a;
  w[0]->rcFirst.pNext = static_cast<RCNODE*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(RCNODE), ulAllocTag));
  w[0]->rcFirst.pNext->prc = &b;
  EXPECT_EQ(FreeWindowResources(w[0]), 1);
  EXPECT_EQ(a.pwnd, nullptr);
  EXPECT_EQ(b.pwnd, nullptr);
  EXPECT_EQ(ext->cActiveWindows, 1);
  EXPECT_EQ(ext->pWindows, w[1]);
  EXPECT_EQ(w[1]->pwndNext, nullptr);
  ext->ulPlaneMode = GLEXT_PLANES_NONE;
  EXPECT_EQ(FreeWindowResources(w[1]), 1);
  EXPECT_EQ(ext->pWindows, nullptr);
  EXPECT_EQ(ext->cActiveWindows, 0);
  EXPECT_EQ(ext->ulPlaneMode, GLEXT_PLANES_NONE_YET);
  EXPECT_EQ(eng::PoolStatistics().live_blocks, blocks);
}

}  // namespace

namespace {

// A caller that hands the escape no output buffer but a size: every row
// that writes output refuses it before its handler runs.
TEST_F(GlExt, ARowThatWritesOutputRefusesAMissingBuffer) {
  Enable("default.json");
  pdev_->ul3DCaps |= CAPS3D_PRESENT;
  pdev_->ulEnableState = PDEV_ENABLED;
  SURFOBJ so{};
  so.dhpdev = pdev_;
  const struct {
    ULONG sub;
    ULONG cjOut;
  } cases[] = {{GLINT_CMD_QUERY_CONFIG, 144}, {GLINT_CMD_SET_CONTEXT, 4},         {GLINT_CMD_CREATE_CONTEXT, 24},
               {GLINT_CMD_UPDATE_TMAP_LB_DATA, 4}, {GLINT_CMD_MAP_DMA_MEMORY, 8},  {GLINT_CMD_GAMMA_SELECT, 8},
               {GLINT_CMD_GAMMA_FEEDBACK, 8},  {GLINT_CMD_GAMMA_LOCK_MEMORY, 8}, {GLINT_CMD_SET_CONTEXT_GID, 8}};
  for (const auto& c : cases) {
    ULONG in[32] = {c.sub};
    EXPECT_EQ(static_cast<LONG>(GlEscape(&so, OPENGL_CMD, sizeof in, in, c.cjOut, nullptr)), GLS_NO_OUTPUT) << c.sub;
  }
  // A row that passes its output with the size treats no buffer as none.
  ULONG in[8] = {GLINT_CMD_READ_TMAP_DATA};
  EXPECT_NE(static_cast<LONG>(GlEscape(&so, OPENGL_CMD, sizeof in, in, 64, nullptr)), GLS_NO_OUTPUT);
}

}  // namespace
