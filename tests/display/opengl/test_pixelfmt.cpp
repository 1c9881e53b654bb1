// The pixel-format list on boards the miniport does not claim, the
// capacity call, the local-buffer format word, GIDs and the layer-plane
// description, on PDEVs built from the hardware library's records; and
// the entries' refusal on a PDEV without the 3-D capability.
#include <cstring>

#include "glext.h"
#include "oglwindow.h"
#include "pdev_builder.h"

namespace {

using pdevtest::LibPdev;

class Formats : public LibPdev {
 protected:
  void Start(const std::string& file, ULONG bpp) {
    Open(file, {}, bpp);
    Init();
    // The PERMEDIA class needs its depth buffer and 3-D area to export
    // anything; a node of the test stands for each (the enable builds the
    // list already).
    pdev_->hb.sbDepth.poh = reinterpret_cast<OH*>(&node_);
    pdev_->hb.poh3D = reinterpret_cast<OH*>(&node_);
    pdev_->hb.sbBack.poh = reinterpret_cast<OH*>(&node_);
    ASSERT_TRUE(bEnableGlintExt(pdev_));
  }
  void TearDown() override {
    if (pdev_) {
      pdev_->hb.sbDepth.poh = nullptr;
      pdev_->hb.poh3D = nullptr;
      pdev_->hb.sbBack.poh = nullptr;
    }
    LibPdev::TearDown();
  }
  std::vector<PIXELFORMATDESCRIPTOR> List() {
    const ULONG n = ulDefineExportedPixelFormats(pdev_, nullptr, 0, 0);
    std::vector<PIXELFORMATDESCRIPTOR> all(n + 1);
    std::memset(all.data(), 0xCC, all.size() * sizeof all[0]);
    EXPECT_EQ(ulDefineExportedPixelFormats(pdev_, all.data(), n, 0), n);
    all.resize(n);
    return all;
  }
  ULONG node_[16] = {};
};

TEST_F(Formats, TheCapacityCallNeedsNoPdevButAnOrdinaryCallDoes) {
  EXPECT_EQ(ulDefineExportedPixelFormats(nullptr, nullptr, 33, 33), 480u);
  EXPECT_EQ(ulDefineExportedPixelFormats(nullptr, nullptr, 33, 32), 0u);
  EXPECT_EQ(ulDefineExportedPixelFormats(nullptr, nullptr, 0, 0), 0u);
  PIXELFORMATDESCRIPTOR p{};
  EXPECT_EQ(ulDefineExportedPixelFormats(nullptr, &p, 1, 1), 0u);
}

TEST_F(Formats, EachBoardClassHasItsDepthAndStencilPairs) {
  struct Case {
    const char* file;
    ULONG bpp;
    ULONG count;
    std::vector<std::pair<BYTE, BYTE>> pairs;  // in the list's order
  };
  const Case cases[] = {
      {"permedia2.json", 16, 8, {{16, 0}, {15, 1}}},
      {"sx300.json", 32, 28, {{32, 0}, {24, 0}, {24, 4}, {24, 8}, {16, 0}, {16, 4}, {16, 8}}},
      {"default.json", 32, 28, {{32, 0}, {24, 0}, {24, 4}, {24, 8}, {16, 0}, {16, 4}, {16, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Start(c.file, c.bpp);
    const auto all = List();
    ASSERT_EQ(all.size(), c.count);
    for (size_t k = 0; k < all.size(); ++k) {
      EXPECT_EQ(all[k].cDepthBits, c.pairs[(k / 4) % c.pairs.size()].first) << k;
      EXPECT_EQ(all[k].cStencilBits, c.pairs[(k / 4) % c.pairs.size()].second) << k;
    }
    // One format by its position matches the whole list's.
    PIXELFORMATDESCRIPTOR one;
    std::memset(&one, 0xCC, sizeof one);
    EXPECT_EQ(ulDefineExportedPixelFormats(pdev_, &one, 1, c.count - 1), c.count);
    EXPECT_EQ(std::memcmp(&one, &all.back(), sizeof one), 0);
    // A position past the end writes nothing.
    std::memset(&one, 0xCC, sizeof one);
    EXPECT_EQ(ulDefineExportedPixelFormats(pdev_, &one, 1, c.count + 5), c.count);
    EXPECT_EQ(one.nSize, 0xCCCC);
    TearDown();
    SetUp();
  }
}

TEST_F(Formats, WithoutABackBufferOnlySingleBufferedFormatsAreLeft) {
  Start("default.json", 32);
  pdev_->hb.sbBack.poh = nullptr;
  pdev_->hb.sbBack.rcl = RECTL{0, 0, 0, 0};
  BOOL back = TRUE;
  bCheck3DBuffers(pdev_, &back, nullptr, nullptr);
  ASSERT_FALSE(back) << "the back buffer's rectangle is still free";
  const auto all = List();
  ASSERT_EQ(all.size(), 14u);
  for (const auto& p : all) EXPECT_EQ(p.dwFlags & PFD_DOUBLEBUFFER, 0u);
  EXPECT_EQ(all[1].dwFlags, 0x34u);
}

TEST_F(Formats, AlphaAndOverlayFormatsTakeEachOthersPlaceWhileAWindowHoldsThePlanes) {
  Start("default.json", 32);
  registry_["ICDInterface.ExportAlpha"] = 1;
  registry_["ICDInterface.SupportOverlayPlanes"] = 1;
  registry_["ICDInterface.PFD_SWAP_LAYER_BUFFERS"] = 1;
  struct Case {
    ULONG plane_mode;
    BYTE alpha29, overlay29, alpha57, overlay57;
  };
  const Case cases[] = {
      {GLEXT_PLANES_NONE_YET, 8, 0, 0, 1},
      {GLEXT_PLANES_NONE, 8, 0, 0, 1},
      {GLEXT_PLANES_OVERLAY, 0, 1, 0, 1},
      {GLEXT_PLANES_ALPHA, 8, 0, 8, 0},
  };
  for (const Case& c : cases) {
    pdev_->pGlintExt->ulPlaneMode = c.plane_mode;
    const auto all = List();
    ASSERT_EQ(all.size(), 84u) << c.plane_mode;
    EXPECT_EQ(all[28].cAlphaBits, c.alpha29) << c.plane_mode;
    EXPECT_EQ(ulOverlayPlanes(&all[28]), c.overlay29) << c.plane_mode;
    EXPECT_EQ(all[56].cAlphaBits, c.alpha57) << c.plane_mode;
    EXPECT_EQ(ulOverlayPlanes(&all[56]), c.overlay57) << c.plane_mode;
    EXPECT_EQ(all[56].dwFlags & PFD_SWAP_LAYER_BUFFERS, c.overlay57 ? PFD_SWAP_LAYER_BUFFERS : 0u);
  }
}

TEST_F(Formats, TheLocalBufferWordPlacesDepthStencilFastClearAndGidPlanes) {
  Start("default.json", 32);
  struct Case {
    ULONG lb_width;
    bool gid, fast_clear;
    BYTE depth, stencil;
    ULONG word;
  };
  const Case cases[] = {
      {32, false, true, 24, 8, 0x10829},
      {32, true, true, 16, 0, 0x7100},
      {32, true, false, 16, 0, 0x7000},
      {48, true, true, 32, 8, 0xFCCA},
      // GID bits that would overlap depth and stencil are not used, and no
      // plane is free for fast clears.
      {32, true, true, 24, 8, 0x10829},
      {32, true, true, 32, 0, 0x10002 | (4u << 9) | (4u << 4)},
  };
  OglWindow w{};
  for (const Case& c : cases) {
    pdev_->pGLInfo->ulLBWidth = c.lb_width;
    pdev_->pGlintExt->bUseGidClipping = c.gid;
    w.flWindow = c.fast_clear ? OGLWND_FAST_CLEAR : 0;
    PIXELFORMATDESCRIPTOR p{};
    p.cDepthBits = c.depth;
    p.cStencilBits = c.stencil;
    EXPECT_EQ(ulGetICDsLBFormat(pdev_, &w, &p), c.word)
        << c.lb_width << " " << c.gid << " " << c.fast_clear << " " << int(c.depth) << "/" << int(c.stencil);
  }
}

TEST_F(Formats, ThePermediaClassSharesOneGidAndOnlyMarksFifteenBitDepth) {
  Start("permedia2.json", 16);
  pdev_->pGlintExt->bUseGidClipping = 1;
  OglWindow w{};
  vAllocateWindowGID(pdev_, &w);
  EXPECT_EQ(w.ulGID, 1u);
  PIXELFORMATDESCRIPTOR p{};
  p.cDepthBits = 15;
  p.cStencilBits = 1;
  EXPECT_EQ(ulGetICDsLBFormat(pdev_, &w, &p), 7u);
  p.cDepthBits = 16;
  p.cStencilBits = 0;
  EXPECT_EQ(ulGetICDsLBFormat(pdev_, &w, &p), 0u);
}

TEST_F(Formats, FourteenWindowsGetOwnGidsTheRestShareOne) {
  Start("default.json", 32);
  pdev_->pGlintExt->bUseGidClipping = 1;
  std::vector<OglWindow> w(16);
  for (OglWindow& x : w) vAllocateWindowGID(pdev_, &x);
  for (ULONG i = 0; i < 14; ++i) EXPECT_EQ(w[i].ulGID, i + 2);
  EXPECT_EQ(w[14].ulGID, 1u);
  EXPECT_EQ(w[15].ulGID, 1u);
  // A freed slot goes to the next window; freeing a shared GID frees nothing.
  vFreeWindowGID(pdev_, &w[5]);
  vFreeWindowGID(pdev_, &w[14]);
  OglWindow next{};
  vAllocateWindowGID(pdev_, &next);
  EXPECT_EQ(next.ulGID, 7u);
  EXPECT_EQ(pdev_->pGlintExt->apwndGid[5], &next);
  for (OglWindow& x : w) vFreeWindowGID(pdev_, &x);
  vFreeWindowGID(pdev_, &next);
  for (OglWindow* owner : pdev_->pGlintExt->apwndGid) EXPECT_EQ(owner, nullptr);
}

TEST_F(Formats, TheLayerPlaneOfAnOverlayFormatIsAnEightBitIndexPlane) {
  Start("default.json", 32);
  registry_["ICDInterface.ExportAlpha"] = 1;
  registry_["ICDInterface.SupportOverlayPlanes"] = 1;
  auto describe = [&](ULONG index, LAYERPLANEDESCRIPTOR* lpd) {
    ULONG in[6] = {122, 0, 0, 0, index, 0};
    std::memset(lpd, 0xCC, sizeof *lpd);
    return GlintDescribeLayerPlane(in, pdev_, lpd);
  };
  LAYERPLANEDESCRIPTOR lpd;
  // 57: 0x24 with 32 depth bits; 78: 0x35 with 16 depth and 8 stencil bits.
  ASSERT_EQ(describe(57, &lpd), 1);
  EXPECT_EQ(lpd.nSize, sizeof(LAYERPLANEDESCRIPTOR));
  EXPECT_EQ(lpd.nVersion, 1);
  EXPECT_EQ(lpd.dwFlags, static_cast<DWORD>(LPD_SUPPORT_OPENGL | LPD_TRANSPARENT | LPD_SHARE_DEPTH));
  EXPECT_EQ(lpd.iPixelType, LPD_TYPE_COLORINDEX);
  EXPECT_EQ(lpd.cColorBits, 8);
  EXPECT_EQ(lpd.cRedBits, 0);
  EXPECT_EQ(lpd.cDepthBits, 32);
  EXPECT_EQ(lpd.cStencilBits, 0);
  EXPECT_EQ(lpd.iLayerPlane, 1);
  EXPECT_EQ(lpd.crTransparent, 0u);
  ASSERT_EQ(describe(84, &lpd), 1);
  EXPECT_EQ(lpd.dwFlags, static_cast<DWORD>(LPD_SUPPORT_OPENGL | LPD_TRANSPARENT | LPD_DOUBLEBUFFER |
                                            LPD_SHARE_DEPTH | LPD_SHARE_STENCIL));
  EXPECT_EQ(lpd.cStencilBits, 8);
  // No overlay plane, no such format, or a colour-space desktop: nothing.
  for (ULONG index : {1u, 29u, 0u, 85u, 0xFFFFFFFFu}) {
    EXPECT_EQ(describe(index, &lpd), -1) << index;
    EXPECT_EQ(lpd.nSize, 0xCCCC) << index;
  }
  pdev_->pGLInfo->flFlags |= GLI_COLOUR_SPACE;
  EXPECT_EQ(describe(57, &lpd), -1);
}

}  // namespace

namespace {

// The window tracking keeps the record's client fields; a PERMEDIA 2 window
// of full-screen height keeps its height in the scissor word.
TEST_F(Formats, AClientReportKeepsTheRecordsClientFields) {
  Start("permedia2.json", 16);
  struct Case {
    RECTL client;
    std::vector<RECTL> visible;  // as the engine reports them (bounds and complexity)
    BYTE complexity;
    ULONG scissor_max;
    ULONG clipped, visible_flag;
  };
  const Case cases[] = {
      {{0, 0, 1600, 1200}, {{0, 0, 1600, 1200}}, DC_TRIVIAL, 1600u | (1200u << 16), 0, 1},
      {{10, 20, 110, 70}, {{10, 20, 60, 70}}, DC_RECT, 100u | (50u << 16), 1, 1},
      {{10, 20, 110, 70}, {}, DC_RECT, 100u | (50u << 16), 1, 0},
  };
  for (const Case& c : cases) {
    OglWindow w{};
    w.ulMagic = OGLWINDOW_MAGIC;
    w.ppdev = pdev_;
    WNDOBJ wo{};
    wo.pvConsumer = &w;
    wo.rclClient = c.client;
    wo.coClient.iDComplexity = c.complexity;
    wo.coClient.rclBounds = c.visible.empty() ? RECTL{0, 0, 0, 0} : c.visible[0];
    WndObjChangeProc(&wo, WOC_RGN_CLIENT);
    EXPECT_EQ(w.ulScissorMax, c.scissor_max);
    EXPECT_EQ(w.flPending & 0x2, 0x2u);
    EXPECT_EQ(w.bClipped, c.clipped);
    EXPECT_EQ(w.bVisible, c.visible_flag);
    EXPECT_EQ(w.rclClient.right, c.client.right);
    // The same size again is no size change.
    w.flPending = 0;
    WndObjChangeProc(&wo, WOC_RGN_CLIENT);
    EXPECT_EQ(w.flPending, 0u);
    // A record that is not live is left alone.
    w.ulMagic = 0;
    w.ulScissorMax = 0;
    WndObjChangeProc(&wo, WOC_RGN_CLIENT);
    EXPECT_EQ(w.ulScissorMax, 0u);
  }
}

// A PDEV without the 3-D capability (the hand-built one has none) describes
// no pixel format and sets none.
class FormatsWithout3D : public pdevtest::HandPdev {};

TEST_F(FormatsWithout3D, TheEntriesDecline) {
  Build(pdevtest::kTx500, pdevtest::Geometry{64, 64, 64, 32, 8});
  ASSERT_TRUE(bSurfaceCreateFront(P()));
  EXPECT_EQ(DrvDescribePixelFormat(P(), 1, 40, nullptr), 0);
  EXPECT_FALSE(DrvSetPixelFormat(P()->sbFront.pso, 1, nullptr));
  bSurfaceDestroyFront(P());
}

}  // namespace
