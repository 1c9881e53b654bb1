// The streams-overlay code of the S3 chips, called directly on a PDEV whose
// register base is the memory-mapped register window of a simulated
// ViRGE/VX and whose ports reach its VGA core: the colour-adjustment fixed
// point against the real sine and cosine, the surface counts of create and
// destroy, the streams registers and CRTC across a mode switch, the colour
// adjustment and the mode-switch hook on the S3 path against a GLINT
// board, the flip through the CRTC and its completion, and the FIFO wait on
// a FIFO that never frees.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ddint.h"
#include "ddservices.h"
#include "gfxs3ids.h"
#include "hw/s3board.h"
#include "hw/s3engine.h"
#include "hw/vga.h"
#include "libos/libos.h"
#include "pdev_builder.h"
#include "services.h"

namespace {

// ---- Fixed point ----

LONG RealSin100(double deg) { return static_cast<LONG>(std::lround(100.0 * std::sin(deg * M_PI / 180.0))); }
LONG RealCos100(double deg) { return static_cast<LONG>(std::lround(100.0 * std::cos(deg * M_PI / 180.0))); }

// Whole degrees give the table's exact hundredths in every quadrant and
// beyond a turn; fractions of a degree lie within one hundredth.
TEST(Dds3FixedPoint, SineAndCosineInHundredthsFollowTheRealOnes) {
  const LONG whole[] = {0,   1,   10,  30,  45,  60,  89, 90,  91,  135,  180,  225,
                        270, 300, 359, 360, 361, 720, -1, -30, -90, -180, -359, 100000};
  for (LONG d : whole) {
    EXPECT_EQ(SinFix100(d * 100), RealSin100(static_cast<double>(d))) << d;
    EXPECT_EQ(CosFix100(d * 100), RealCos100(static_cast<double>(d))) << d;
  }
  const LONG hundredths[] = {50, 1234, 4550, 8999, 9001, 17999, 27050, 35999, -4550, -12345};
  for (LONG a : hundredths) {
    EXPECT_NEAR(SinFix100(a), 100.0 * std::sin(a / 100.0 * M_PI / 180.0), 1.0) << a;
    EXPECT_NEAR(CosFix100(a), 100.0 * std::cos(a / 100.0 * M_PI / 180.0), 1.0) << a;
  }
  const LONG extremes[] = {0x7FFFFFFF, -0x7FFFFFFF - 1};
  for (LONG a : extremes) {
    EXPECT_LE(std::labs(SinFix100(a)), 100) << a;
    EXPECT_LE(std::labs(CosFix100(a)), 100) << a;
  }
  const LONG trunc[][2] = {{0, 0}, {99, 0}, {100, 100}, {12345, 12300}, {-99, 0}, {-12345, -12300}};
  for (const auto& t : trunc) EXPECT_EQ(TruncFix100(t[0]), t[1]) << t[0];
}

// ---- The S3 PDEV ----

const pdevtest::BoardKind kS3Streams{"S3 streams", {GFX_OPT_S3_STREAMS}};

class Dds3 : public pdevtest::HandPdev {
 protected:
  void SetUp() override {
    hw::ResetMachine();
    hw::MachineDesc d = support::MachineDesc("s3_virge_vx.json");
    ASSERT_TRUE(support::Build(d));
    libos::Reset();
    ASSERT_EQ(GfxContextCreate(libos::Callbacks(), &ctx_), GFX_OK);
    ASSERT_EQ(GfxHandleAllocate(&h_), GFX_OK);
    ASSERT_EQ(GfxHandleInit(0, &h_), GFX_OK);
    board_ = hw::M().FindBoard(hw::BoardKind::kS3, 0);
    ASSERT_NE(board_, nullptr);
    Build(kS3Streams, pdevtest::Geometry{1024, 1024, 800, 600, 16});
    PDEV* p = P();
    hdw_[0]->family = GFX_FAMILY_S3;
    hdw_[0]->chip_code = S3_VIRGE_VX;
    p->ulRedMask = 0xF800, p->ulGreenMask = 0x7E0, p->ulBlueMask = 0x1F;
    const MEMBASES_ENTRY& ra = h_->membases->entry[h_->rec[0]->ra_index];
    p->pvRegisterBase = reinterpret_cast<PVOID>(ra.mapped);
    // The new-style register window answers while CR53 bit 3 is set.
    Crtc(0x38, 0x48);
    Crtc(0x39, 0xA0);
    Crtc(0x53, static_cast<UCHAR>(Core()->crtc[0x53] | 0x08));
    ASSERT_TRUE(bEnableDirectDraw(p));
    ASSERT_EQ(p->DdState.flOverlayCaps, 0x0Du);
    p->DdState.flDirectDraw |= DDRAW_HANDED_OUT;
    dd_.dhpdev = p;
  }
  void TearDown() override {
    if (pdev_) std::memset(pS3Streams(P()), 0, sizeof(S3STREAMS));
    HandPdev::TearDown();
    if (h_) GfxHandleDestroy(h_);
    if (ctx_) GfxContextDestroy(ctx_);
    h_ = nullptr, ctx_ = nullptr;
    hw::ResetMachine();
    libos::Reset();
  }

  hw::VgaCore* Core() const { return hw::VgaModel(board_); }
  hw::S3Mmio* Mmio() const { return hw::S3ChipModel(board_)->mmio.get(); }
  hw::u32 Reg(ULONG offset) const { return Mmio()->Stored(offset, 4); }
  void Store(ULONG offset, ULONG v) {
    WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(static_cast<PUCHAR>(P()->pvRegisterBase) + offset), v);
  }
  void Crtc(UCHAR index, UCHAR v) {
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(S3_VGA_CRTC_INDEX), index);
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(S3_VGA_CRTC_DATA), v);
  }
  // The streams overlay active, as no code of these drivers makes it.
  void Activate() { P()->DdState.flDirectDraw |= DDRAW_STREAMS_ACTIVE; }

  // ---- Surfaces ----
  struct Surface {
    DD_SURFACE_GLOBAL gbl{};
    DD_SURFACE_LOCAL lcl{};
  };
  DWORD CanCreate(DWORD caps, const DDPIXELFORMAT* pf, HRESULT* hr, BOOL different = FALSE) {
    DDSURFACEDESC sd{};
    sd.dwSize = sizeof sd;
    sd.ddsCaps.dwCaps = caps;
    if (pf) {
      sd.dwFlags |= DDSD_PIXELFORMAT;
      sd.ddpfPixelFormat = *pf;
    }
    DD_CANCREATESURFACEDATA d{&dd_, &sd, static_cast<DWORD>(different), 0, nullptr};
    const DWORD r = DdCanCreateSurface_S3(&d);
    *hr = d.ddRVal;
    return r;
  }
  HRESULT Create(Surface* s, DWORD caps, DWORD w, DWORD h, const DDPIXELFORMAT* pf,
                 DD_DIRECTDRAW_GLOBAL* dd = nullptr) {
    s->gbl = DD_SURFACE_GLOBAL{};
    s->lcl = DD_SURFACE_LOCAL{};
    s->lcl.lpGbl = &s->gbl;
    s->lcl.ddsCaps.dwCaps = caps;
    s->gbl.wWidth = w, s->gbl.wHeight = h;
    if (pf) {
      s->lcl.dwFlags |= DDRAWISURF_HASPIXELFORMAT;
      s->gbl.ddpfSurface = *pf;
    }
    DD_SURFACE_LOCAL* list[1] = {&s->lcl};
    DDSURFACEDESC sd{};
    DD_CREATESURFACEDATA d{dd ? dd : &dd_, &sd, list, 1, 0, nullptr};
    if (DdCreateSurface_S3(&d) != DDHAL_DRIVER_HANDLED) return DDERR_GENERIC;
    return d.ddRVal;
  }
  HRESULT Destroy(Surface* s, DD_DIRECTDRAW_GLOBAL* dd = nullptr) {
    DD_DESTROYSURFACEDATA d{dd ? dd : &dd_, &s->lcl, 0, nullptr};
    if (DdDestroySurface(&d) != DDHAL_DRIVER_HANDLED) return DDERR_GENERIC;
    return d.ddRVal;
  }
  static DDPIXELFORMAT FourCC(char a, char b, char c, char d) {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    pf.dwFlags = DDPF_FOURCC;
    pf.dwFourCC = DdFourCC(a, b, c, d);
    return pf;
  }
  struct Counts {
    ULONG primary, offscreen, overlay;
    bool operator==(const Counts&) const = default;
  };
  Counts Now() { return {P()->cDdPrimary, P()->DdState.cDdOffscreen, P()->DdState.cDdOverlay}; }

  lib_context* ctx_ = nullptr;
  HDL* h_ = nullptr;
  hw::Board* board_ = nullptr;
  DD_DIRECTDRAW_GLOBAL dd_{};
};

// Primary, offscreen and YUY2 and Y211 overlays are counted apart; destroy
// lowers the offscreen and overlay counts (the primary's stays until
// DirectDraw is disabled, which clears all three); formats the streams
// processor lacks and another DirectDraw object's surfaces are refused.
TEST_F(Dds3, SurfacesAreCountedByKind) {
  HRESULT hr = DD_OK;
  EXPECT_EQ(CanCreate(DDSCAPS_PRIMARYSURFACE, nullptr, &hr), DDHAL_DRIVER_HANDLED);
  EXPECT_EQ(hr, DD_OK);
  const DDPIXELFORMAT yuy2 = FourCC('Y', 'U', 'Y', '2'), y211 = FourCC('Y', '2', '1', '1'),
                      uyvy = FourCC('U', 'Y', 'V', 'Y');
  CanCreate(DDSCAPS_OVERLAY, &yuy2, &hr);
  EXPECT_EQ(hr, DD_OK);
  CanCreate(DDSCAPS_OVERLAY, &uyvy, &hr);
  EXPECT_EQ(hr, DDERR_INVALIDPIXELFORMAT);
  CanCreate(DDSCAPS_OFFSCREENPLAIN, &yuy2, &hr, TRUE);
  EXPECT_EQ(hr, DDERR_INVALIDPIXELFORMAT);

  Surface plain, ovYuy2, ovY211, bad;
  ASSERT_EQ(Create(&plain, DDSCAPS_OFFSCREENPLAIN, 64, 32, nullptr), DD_OK);
  ASSERT_EQ(Create(&ovYuy2, DDSCAPS_OVERLAY, 320, 240, &yuy2), DD_OK);
  ASSERT_EQ(Create(&ovY211, DDSCAPS_OVERLAY, 320, 240, &y211), DD_OK);
  EXPECT_EQ(Create(&bad, DDSCAPS_OVERLAY, 320, 240, &uyvy), DDERR_INVALIDPIXELFORMAT);
  EXPECT_EQ(Create(&bad, DDSCAPS_OFFSCREENPLAIN, 0, 240, nullptr), DDERR_GENERIC);  // nothing placed
  EXPECT_EQ(Now(), (Counts{1, 1, 2}));
  // Placed apart in video memory, at the screen stride.
  EXPECT_NE(ovYuy2.gbl.fpVidMem, ovY211.gbl.fpVidMem);
  EXPECT_EQ(ovYuy2.gbl.lPitch, P()->lDelta);

  DD_DIRECTDRAW_GLOBAL other{P(), 0, 0};
  EXPECT_EQ(Destroy(&ovYuy2, &other), DDERR_INVALIDPARAMS);
  EXPECT_EQ(Destroy(&ovYuy2), DD_OK);
  EXPECT_EQ(Now(), (Counts{1, 1, 1}));
  EXPECT_EQ(Destroy(&plain), DD_OK);
  EXPECT_EQ(Destroy(&ovY211), DD_OK);
  EXPECT_EQ(Now(), (Counts{1, 0, 0}));
  EXPECT_EQ(P()->DdState.cDdSurfaces, 0u);
  DrvDisableDirectDraw(P());
  EXPECT_EQ(Now(), (Counts{0, 0, 0}));
}

// Leaving graphics mode saves the streams registers, switches the streams
// processor off and undoes the CRTC fix-up; re-entering leaves every
// streams register and the CRTC as they were before.
TEST_F(Dds3, ModeSwitchSavesAndRestoresTheStreamsProcessor) {
  PDEV* p = P();
  Activate();
  vTurnOnStreamsProcessorMode(p);
  ASSERT_TRUE(bDdStreamsOn(p));
  for (int i = 0; i < DDS3_STREAMS_SAVED; ++i) Store(aulS3StreamsRegs[i], 0x01020304u * static_cast<ULONG>(i + 1));
  std::vector<hw::u32> before;
  for (ULONG r : aulS3StreamsRegs) before.push_back(Reg(r));
  const auto crtc = Core()->crtc;
  const hw::u8 fixedStart = crtc[S3_CR_HBLANK_START];

  vAssertModeDirectDraw(p, FALSE);
  EXPECT_TRUE(p->DdState.flDirectDraw & DDRAW_STREAMS_SAVED);
  EXPECT_FALSE(bDdStreamsOn(p));
  EXPECT_EQ(Core()->crtc[S3_CR_HBLANK_START], static_cast<hw::u8>(fixedStart - 1));  // blank start as the mode set it
  for (int i = 0; i < 8; ++i) Store(aulS3StreamsRegs[i], 0xDEAD0000u + static_cast<ULONG>(i));  // another owner's use

  vAssertModeDirectDraw(p, TRUE);
  EXPECT_FALSE(p->DdState.flDirectDraw & DDRAW_STREAMS_SAVED);
  for (int i = 0; i < DDS3_STREAMS_SAVED; ++i)
    EXPECT_EQ(Reg(aulS3StreamsRegs[i]), before[static_cast<size_t>(i)]) << std::hex << aulS3StreamsRegs[i];
  for (size_t i = 0; i < crtc.size(); ++i) EXPECT_EQ(Core()->crtc[i], crtc[i]) << "CR" << std::hex << i;

  // Without the overlay active the hook touches nothing.
  p->DdState.flDirectDraw &= ~DDRAW_STREAMS_ACTIVE;
  const size_t stores = Mmio()->stores.size();
  vAssertModeDirectDraw(p, FALSE);
  EXPECT_EQ(Mmio()->stores.size(), stores);
  EXPECT_TRUE(bDdStreamsOn(p));

  // Disabling DirectDraw with the overlay on switches the processor off.
  Activate();
  DrvDisableDirectDraw(p);
  EXPECT_FALSE(bDdStreamsOn(p));
  EXPECT_TRUE(p->DdState.flDirectDraw & DDRAW_STREAMS_SAVED);
}

// The colour-adjust word from the four values: contrast to 0..31,
// brightness about 5000, saturation turned by the hue angle (eighths).
TEST_F(Dds3, ColorAdjustmentIsWrittenOnlyWhileTheOverlayIsActive) {
  PDEV* p = P();
  struct Case {
    LONG adjust[4];
    ULONG word;
  };
  const Case cases[] = {
      {{5000, 5000, 5000, 0}, 0x80081000u},      // neutral: contrast 16, saturation 1.00 at 0 degrees
      {{5000, 5000, 5000, 9000}, 0x88001000u},   // the hue a quarter turn on
      {{5000, 5000, 5000, -9000}, 0x98001000u},  // a quarter turn back: sine -1 (-8)
      {{0, 0, 0, 0}, 0x80000080u},               // darkest: brightness -128, no saturation
      {{20000, 20000, 20000, 0}, 0x800F1F7Fu},   // clamped to 9999 each
  };
  for (const Case& c : cases) {
    std::memcpy(p->DdState.alColorAdjust, c.adjust, sizeof c.adjust);
    Store(S3SP_COLOR_ADJUST, 0);
    EXPECT_EQ(bSetupColorAdjustment(p), 0u);  // not active: nothing set
    EXPECT_EQ(Reg(S3SP_COLOR_ADJUST), 0u);
    Activate();
    EXPECT_EQ(bSetupColorAdjustment(p), 1u);
    EXPECT_EQ(Reg(S3SP_COLOR_ADJUST), c.word) << std::hex << c.word;
    p->DdState.flDirectDraw &= ~DDRAW_STREAMS_ACTIVE;
  }
  EXPECT_EQ(p->DdState.alColorAdjust[0], 9999);
}

// On a GLINT board (PERMEDIA here) with the overlay flags forced on, the
// hook and the colour adjustment change nothing but the clamp.
class Dds3Glint : public pdevtest::HandPdev {};

TEST_F(Dds3Glint, GlintBoardsDoNothing) {
  Build(pdevtest::kPermedia, pdevtest::Geometry{1024, 1024, 800, 600, 16});
  PDEV* p = P();
  ASSERT_TRUE(bEnableDirectDraw(p));
  ASSERT_EQ(p->DdState.flOverlayCaps, 0x60u);
  p->DdState.flDirectDraw |= DDRAW_HANDED_OUT | DDRAW_STREAMS_ACTIVE;
  p->DdState.alColorAdjust[0] = 12000;
  const FLONG fl = p->DdState.flDirectDraw;
  vAssertModeDirectDraw(p, FALSE);
  EXPECT_EQ(p->DdState.flDirectDraw, fl);
  vAssertModeDirectDraw(p, TRUE);
  EXPECT_EQ(p->DdState.flDirectDraw, fl);
  EXPECT_EQ(bSetupColorAdjustment(p), 0u);
  EXPECT_EQ(p->DdState.alColorAdjust[0], 9999);
  EXPECT_EQ(p->DdState.flDirectDraw, fl);
}

// The video option switch recomputes the streams FIFO timing on the
// streams chips.
TEST_F(Dds3, OptionSwitchUpdatesTheFilterParameters) {
  ULONG r[8] = {16, 0xEDD00004, 0x3A};
  const size_t stores = Mmio()->stores.size();
  EXPECT_EQ(DdEscape(P(), r), 1u);
  bool fifo = false;
  for (size_t i = stores; i < Mmio()->stores.size(); ++i) fifo |= Mmio()->stores[i].offset == S3SP_FIFO_CONTROL;
  EXPECT_TRUE(fifo);
}

// A flip with the overlay off moves the CRTC's display start; the first
// flip measures the frame; a second flip within the frame is refused until
// a retrace has passed.
TEST_F(Dds3, FlipMovesTheDisplayStartAndCompletesAtTheRetrace) {
  PDEV* p = P();
  Surface back;
  ASSERT_EQ(Create(&back, DDSCAPS_OFFSCREENPLAIN, 800, 200, nullptr), DD_OK);
  DD_SURFACE_GLOBAL frontGbl{};
  DD_SURFACE_LOCAL front{};
  front.lpGbl = &frontGbl;
  const DWORD flips = m_dwFlipCount;
  DD_FLIPDATA f{&dd_, &front, &back.lcl, 0, 0, nullptr};
  ASSERT_EQ(DdFlip_S3(&f), DDHAL_DRIVER_HANDLED);
  EXPECT_EQ(f.ddRVal, DD_OK);
  EXPECT_EQ(m_dwFlipCount, flips + 1);
  // The VGA frame of the simulated board: 449 lines of 31778 ns.
  LONGLONG freq = 0;
  EngQueryPerformanceFrequency(&freq);
  const double frame = 449.0 * 31778.0 * static_cast<double>(freq) / 1e9;
  EXPECT_NEAR(static_cast<double>(p->DdState.llFramePeriod - 1), frame, frame / 200);
  const ULONG start = static_cast<ULONG>(back.gbl.fpVidMem) >> 2;
  EXPECT_EQ(Core()->crtc[S3_CR_START_LOW], start & 0xFF);
  EXPECT_EQ(Core()->crtc[S3_CR_START_HIGH], (start >> 8) & 0xFF);
  EXPECT_EQ(Core()->crtc[S3_CR_START_EXT] & 0x1F, (start >> 16) & 0x1F);

  DD_FLIPDATA again{&dd_, &back.lcl, &front, 0, 0, nullptr};
  DdFlip_S3(&again);
  EXPECT_EQ(again.ddRVal, DDERR_WASSTILLDRAWING);
  DD_LOCKDATA lock{&dd_, &front, FALSE, {}, nullptr, 0, nullptr, 0};
  DdLock(&lock);
  EXPECT_EQ(lock.ddRVal, DDERR_WASSTILLDRAWING);  // the surface still shown
  hw::Advance(40000000);                          // past a frame: the flip is done by time
  DD_GETFLIPSTATUSDATA st{&dd_, &front, DDGFS_ISFLIPDONE, 0, nullptr};
  DdGetFlipStatus(&st);
  EXPECT_EQ(st.ddRVal, DD_OK);
  DdFlip_S3(&again);
  EXPECT_EQ(again.ddRVal, DD_OK);
  EXPECT_EQ(Core()->crtc[S3_CR_START_LOW], 0);
  hw::Advance(40000000);
  EXPECT_EQ(Destroy(&back), DD_OK);
}

// An overlay shown through the streams registers: its source address and
// stride, the window and its stretch with the linear filter, the
// destination key on the screen; moved, hidden, and hidden again by its
// destruction. Shrinking, rectangles past the surface and a FIFO that
// never frees are refused; with the overlay off nothing is shown.
TEST_F(Dds3, OverlayWindowPositionAndKeyThroughTheStreamsRegisters) {
  PDEV* p = P();
  const DDPIXELFORMAT yuy2 = FourCC('Y', 'U', 'Y', '2');
  Surface ov;
  ASSERT_EQ(Create(&ov, DDSCAPS_OVERLAY, 160, 120, &yuy2), DD_OK);
  DD_SURFACE_GLOBAL screenGbl{};
  DD_SURFACE_LOCAL screen{};
  screen.lpGbl = &screenGbl;
  auto update = [&](DWORD flags, RECTL src, RECTL dst, DWORD key = 0) {
    DD_UPDATEOVERLAYDATA u{};
    u.lpDD = &dd_;
    u.lpDDDestSurface = &screen;
    u.lpDDSrcSurface = &ov.lcl;
    u.rSrc = src;
    u.rDest = dst;
    u.dwFlags = flags;
    u.overlayFX.dckDestColorkey.dwColorSpaceLowValue = key;
    EXPECT_EQ(DdUpdateOverlay_S3D(&u), DDHAL_DRIVER_HANDLED);
    return u.ddRVal;
  };
  const RECTL all{0, 0, 160, 120}, window{10, 20, 330, 260};
  EXPECT_EQ(update(DDOVER_SHOW, all, window), DDERR_UNSUPPORTED);  // the overlay is off
  Activate();
  vTurnOnStreamsProcessorMode(p);
  EXPECT_EQ(update(DDOVER_SHOW, all, window), DDERR_WASSTILLDRAWING);  // the FIFO never frees
  Store(S3SP_SUBSYSTEM_STATUS, 16u << S3SP_FIFO_FREE_SHIFT);
  EXPECT_EQ(update(DDOVER_SHOW, all, RECTL{0, 0, 80, 60}), DDERR_UNSUPPORTED);     // no shrinking
  EXPECT_EQ(update(DDOVER_SHOW, RECTL{0, 0, 161, 120}, window), DDERR_INVALIDRECT);  // past the surface
  EXPECT_EQ(update(DDOVER_SHOW, all, RECTL{0, 0, 4000, 120}), DDERR_INVALIDRECT);

  ASSERT_EQ(update(DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE, all, window, 0xF81F), DD_OK);
  EXPECT_EQ(Reg(S3SP_SECONDARY_FB0), ov.gbl.fpVidMem);
  EXPECT_EQ(Reg(S3SP_SECONDARY_STRIDE), static_cast<hw::u32>(p->lDelta));
  EXPECT_EQ(Reg(S3SP_SECONDARY_START), (11u << 16) | 21u);
  EXPECT_EQ(Reg(S3SP_SECONDARY_SIZE), (319u << 16) | 240u);
  EXPECT_EQ(Reg(S3SP_SECONDARY_STRETCH) & 0x7FF, 159u);
  EXPECT_EQ(Reg(S3SP_SECONDARY_CONTROL) >> 24, (1u << 4) | S3SP_FMT_YCBCR422);  // linear filter at 2x
  EXPECT_EQ(Reg(S3SP_BLEND_CONTROL), S3SP_BLEND_KEY_ON_PRIMARY << S3SP_BLEND_SHIFT);
  EXPECT_EQ(Reg(S3SP_CKEY_CONTROL), 0xF800F8u | 4u << 24 | S3SP_CKEY_ON);  // magenta of 5:6:5, 5 bits a gun

  DD_SETOVERLAYPOSITIONDATA pos{&dd_, &ov.lcl, &screen, 100, 50, 0, nullptr};
  DdSetOverlayPosition_S3D(&pos);
  EXPECT_EQ(pos.ddRVal, DD_OK);
  EXPECT_EQ(Reg(S3SP_SECONDARY_START), (101u << 16) | 51u);
  pos.lXPos = 2000;
  DdSetOverlayPosition_S3D(&pos);
  EXPECT_EQ(pos.ddRVal, DDERR_INVALIDPARAMS);
  EXPECT_EQ(Reg(S3SP_SECONDARY_START), (101u << 16) | 51u);

  EXPECT_EQ(update(DDOVER_HIDE, all, window), DD_OK);
  EXPECT_EQ(Reg(S3SP_SECONDARY_START), S3SP_WINDOW_OFF);
  ASSERT_EQ(update(DDOVER_SHOW, all, RECTL{0, 0, 160, 120}), DD_OK);
  EXPECT_EQ(Reg(S3SP_SECONDARY_CONTROL) >> 28, 0u);  // 1x: no filter
  EXPECT_EQ(Reg(S3SP_BLEND_CONTROL), 0u);
  EXPECT_EQ(Destroy(&ov), DD_OK);
  EXPECT_EQ(Reg(S3SP_SECONDARY_START), S3SP_WINDOW_OFF);
  EXPECT_FALSE(pS3Streams(p)->bVisible);
}

// The FIFO wait ends within its bound on a FIFO that never frees and books
// nothing; once slots are free, they are booked and used up before the
// next read.
TEST_F(Dds3, FifoWaitIsBoundedAndBooksSlots) {
  PDEV* p = P();
  S3STREAMS& s = *pS3Streams(p);
  unsigned reads = Mmio()->reads;
  EXPECT_FALSE(vFifoTestAndSub_S3D(p, 4));
  EXPECT_LE(Mmio()->reads - reads, DDS3_POLLS + 1);
  EXPECT_EQ(s.cFifoTimeouts, 1u);
  EXPECT_EQ(s.lFifoFree, 0);

  Store(S3SP_SUBSYSTEM_STATUS, 16u << S3SP_FIFO_FREE_SHIFT);
  EXPECT_TRUE(vFifoTestAndSub_S3D(p, 4));
  EXPECT_EQ(s.lFifoFree, 12);
  reads = Mmio()->reads;
  EXPECT_TRUE(vFifoTestAndSub_S3D(p, 12));
  EXPECT_EQ(Mmio()->reads, reads);  // booked: no read
  EXPECT_TRUE(vFifoTestAndSub_S3D(p, 1));
  EXPECT_EQ(Mmio()->reads, reads + 1);
  EXPECT_EQ(s.lFifoFree, 15);
}

}  // namespace
