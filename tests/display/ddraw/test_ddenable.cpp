// The DirectDraw part on PDEVs built by hand for each chip class where its
// rules branch: 300SX (no DirectDraw), 500TX, MX, PERMEDIA and PERMEDIA 2.
// Enable and capabilities, the callback sets, the punt bits, the pixel
// formats, the can-create rules, and the placement of flip surfaces.
//
// The enable on a booted 500TX board: the frame time measured over
// the video timing of the chip model (12 frames divided by 13, the stored
// period short of a frame) and the flip alignment of the frame-buffer mode
// select.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ddint.h"
#include "pdev_builder.h"

namespace {

using pdevtest::BoardKind;
using pdevtest::Geometry;

// Fixture for one hand-built PDEV at a time. Make builds and enables it and points global_ at it,
// Create then sends surfaces through the driver, and TearDown gives them back. Tests that go
// through several boards call Teardown() between them. That call leaves surfaces_ as it is, so no
// placed surface may be held across it: TearDown would later destroy it against the PDEV of the
// last Make.
class DdChip : public pdevtest::HandPdev {
 protected:
  void Make(const BoardKind& kind, const Geometry& g) {
    Build(kind, g);
    P()->flChipClass = flGlintChipClassOf(P());
    // The shift is the base-2 logarithm of the bytes per pixel: 8 bits give 0, 16 give 1, 32 give
    // 2. Other depths get -1.
    P()->lPixelShift = g.bpp == 8 ? 0 : g.bpp == 16 ? 1 : g.bpp == 32 ? 2 : -1;
    // Only 32-bit screens get colour masks here. A 16-bit test that depends on the masks sets them
    // itself after Make.
    if (g.bpp == 32) P()->ulRedMask = 0xFF0000, P()->ulGreenMask = 0xFF00, P()->ulBlueMask = 0xFF;
    // No linear frame-buffer bits: the frame time is not measured (there
    // are no registers here), the flip alignment takes its default.
    P()->ulMmioCaps = 0;
    // A failed ASSERT returns from Make alone. The calling test still runs on, and global_ keeps
    // its former dhpdev.
    ASSERT_TRUE(bEnableDirectDraw(P()));
    global_.dhpdev = P();
  }
  void TearDown() override {
    // Placed surfaces are destroyed while the PDEV still exists, so this loop has to run before
    // the base TearDown. A refused surface still has the zero dwReserved1 it was created with and
    // is skipped.
    for (auto& s : surfaces_)
      if (s->gbl.dwReserved1) {
        DD_DESTROYSURFACEDATA d{};
        d.lpDD = &global_;
        d.lpDDSurface = &s->lcl;
        DdDestroySurface_GL(&d);
      }
    surfaces_.clear();
    pdevtest::HandPdev::TearDown();
  }
  struct Surf {
    DD_SURFACE_LOCAL lcl{};
    DD_SURFACE_GLOBAL gbl{};
  };
  // CreateSurface of one surface of the display's format (or fmt).
  Surf* Create(DWORD w, DWORD h, const DDPIXELFORMAT* fmt = nullptr, DWORD* handled = nullptr) {
    // The surface lives on the heap because lcl.lpGbl points into the same object. The address
    // must hold while surfaces_ grows, and for as long as the test uses the returned pointer.
    auto s = std::make_unique<Surf>();
    s->lcl.lpGbl = &s->gbl;
    s->gbl.wWidth = w;
    s->gbl.wHeight = h;
    if (fmt) {
      s->gbl.ddpfSurface = *fmt;
      s->lcl.dwFlags |= DDRAWISURF_HASPIXELFORMAT;
    }
    DD_SURFACE_LOCAL* list[1] = {&s->lcl};
    DDSURFACEDESC sd{};
    DD_CREATESURFACEDATA d{};
    d.lpDD = &global_;
    d.lpDDSurfaceDesc = &sd;
    d.lplpSList = list;
    d.dwSCnt = 1;
    const DWORD r = DdCreateSurface_GLP(&d);
    // The driver's answer goes back through handled. The returned pointer is non-null even for a
    // refused surface, so a test has to look at handled before it trusts the placement fields.
    if (handled) *handled = r;
    surfaces_.push_back(std::move(s));
    return surfaces_.back().get();
  }
  static DDPIXELFORMAT Rgb(DWORD bits, DWORD r, DWORD g, DWORD b) {
    DDPIXELFORMAT f{};
    f.dwSize = sizeof f;
    // Eight bits with no red mask means a palette format. With a mask, as in 3:3:2 with red 0xE0,
    // it stays an RGB format.
    f.dwFlags = bits == 8 && !r ? DDPF_PALETTEINDEXED8 : DDPF_RGB;
    f.dwRGBBitCount = bits;
    f.dwRBitMask = r;
    f.dwGBitMask = g;
    f.dwBBitMask = b;
    return f;
  }
  static DDPIXELFORMAT FourCC(DWORD code) {
    DDPIXELFORMAT f{};
    f.dwSize = sizeof f;
    f.dwFlags = DDPF_FOURCC;
    f.dwFourCC = code;
    return f;
  }

  DD_DIRECTDRAW_GLOBAL global_{};
  std::vector<std::unique_ptr<Surf>> surfaces_;
};

constexpr Geometry k640x32{1024, 2048, 640, 480, 32};

// One row of expectations for a chip at a depth. The fourcc member is the number of codes
// reported, not a code, and surface_flags is the whole dwFlags word of the surface callbacks.
struct ClassCase {
  const BoardKind* kind;
  ULONG bpp;
  bool enabled;
  DWORD caps, ckey, fx, fourcc;
  DWORD surface_flags;
  bool tx;  // the TX/MX callbacks
};

class DdClass : public DdChip, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(DdClass, CapabilitiesAndCallbacksOfTheClass) {
  const ClassCase& c = GetParam();
  Make(*c.kind, Geometry{1024, 2048, 640, 480, c.bpp});
  EXPECT_EQ((DdStateOf(P()).flDirectDraw & DDRAW_ENABLED) != 0, c.enabled);
  DD_HALINFO h;
  // The structure and both counts start with values no row expects. A field the driver leaves
  // unwritten then fails the test, even where zero is expected, as for the capabilities of the
  // 300SX.
  std::memset(&h, 0xCC, sizeof h);
  DWORD heaps = 9, count = 9;
  // First without the FOURCC buffer: the count is still given.
  ASSERT_TRUE(DrvGetDirectDrawInfo(P(), &h, &heaps, nullptr, &count, nullptr));
  EXPECT_EQ(count, c.fourcc);
  EXPECT_EQ(heaps, 0u);
  DWORD codes[3] = {};
  ASSERT_TRUE(DrvGetDirectDrawInfo(P(), &h, &heaps, nullptr, &count, codes));
  EXPECT_EQ(h.dwSize, 404u);
  EXPECT_EQ(h.ddCaps.dwSize, 316u);
  EXPECT_EQ(h.ddCaps.dwCaps, c.caps);
  EXPECT_EQ(h.ddCaps.dwCKeyCaps, c.ckey);
  EXPECT_EQ(h.ddCaps.dwFXCaps, c.fx);
  // This is the bytes per pixel, 4 at 32 bits and 1 at 8. It is expected on the 300SX too,
  // although DirectDraw is off there.
  EXPECT_EQ(h.ddCaps.dwAlignSizeSrc, c.bpp / 8);
  EXPECT_EQ(h.ddCaps.ddsCaps.dwCaps, c.enabled ? 0x27Cu : 0u);
  if (c.fourcc) {
    EXPECT_EQ(codes[0], DdFourCC('Y', 'U', 'Y', '2'));
    EXPECT_EQ(codes[1], DdFourCC('Y', '4', '1', '1'));
    EXPECT_EQ(codes[2], DdFourCC('Y', '4', '2', '2'));
  }
  DD_CALLBACKS cb{};
  DD_SURFACECALLBACKS scb{};
  DD_PALETTECALLBACKS pcb{};
  ASSERT_TRUE(DrvEnableDirectDraw(P(), &cb, &scb, &pcb));
  EXPECT_EQ(scb.dwFlags, c.surface_flags);
  EXPECT_EQ(pcb.dwFlags, 0u);
  // Without DirectDraw the enable call still succeeds but hands out an empty set, so the checks of
  // the callback pointers below do not apply.
  if (!c.enabled) {
    EXPECT_EQ(cb.dwFlags, 0u);
    EXPECT_EQ(cb.MapMemory, nullptr);
    return;
  }
  EXPECT_EQ(cb.dwFlags, 0x800000B2u);
  EXPECT_EQ(scb.Flip, c.tx ? &DdFlip_GLTX : &DdFlip_GLP1);
  EXPECT_EQ(scb.Lock, c.tx ? &DdLock_GLTX : &DdLock_GLP1);
  EXPECT_EQ(scb.Blt, c.tx ? &DdBlt_GLTX : &DdBlt_GLP);
  // The flags agree with the pointer: 0x36B and 0x32B differ by 0x40, the SetColorKey bit, which
  // the TX and MX rows lack.
  EXPECT_EQ(scb.SetColorKey, c.tx ? nullptr : &DdSetColorKey_GL);
  // Every board with flip callbacks has a flip alignment to divide by,
  // measured or not.
  EXPECT_EQ(DdStateOf(P()).ulFlipAlign, c.tx ? 4096u : 8u);
  DrvDisableDirectDraw(P());
  EXPECT_EQ(DdStateOf(P()).flDirectDraw & DDRAW_HANDED_OUT, 0u);
}

// The PERMEDIA appears at two depths because its answer depends on the depth. At 8 bits it reports
// no FOURCC codes, and its capabilities lose bit 0x100: 0x84420240 against 0x84420340 at 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Chips, DdClass,
    ::testing::Values(ClassCase{&pdevtest::kSx300, 32, false, 0, 0, 0, 0, 0, false},
                      ClassCase{&pdevtest::kTx500, 32, true, 0x04020040, 0, 0, 0, 0x32B, true},
                      ClassCase{&pdevtest::kMx, 32, true, 0x04420040, 0x600, 0, 0, 0x32B, true},
                      ClassCase{&pdevtest::kPermedia, 8, true, 0x84420240, 0xE00, 0x37400, 0, 0x36B, false},
                      ClassCase{&pdevtest::kPermedia, 32, true, 0x84420340, 0xE00, 0x37400, 3, 0x36B, false},
                      ClassCase{&pdevtest::kPermedia2, 16, true, 0x84420340, 0xE00, 0x37400, 3, 0x36B, false}));

// The punt bits are changed on a PDEV that is already enabled, so they must take effect at the
// next query and not just at enable. Each case overwrites the bits of the one before.
TEST_F(DdChip, PuntBitsStripCapabilitiesAndCallbacks) {
  Make(pdevtest::kPermedia, k640x32);
  struct Case {
    FLONG punt;
    // Masks of the bits each punt must remove. Zero means that the word stays whole.
    DWORD caps_cleared, surface_flags_cleared, cb_flags_cleared;
  };
  const Case cases[] = {
      {PUNT_DD_BLT, DDCAPS_BLT | DDCAPS_BLTCOLORFILL, DDHAL_SURFCB32_BLT, 0},
      {PUNT_DD_FX, DDCAPS_BLTFOURCC | DDCAPS_BLTSTRETCH, 0, 0},
      {PUNT_DD_FLIP, 0, DDHAL_SURFCB32_FLIP, 0},
      {PUNT_DD_SURFACES, 0, DDHAL_SURFCB32_DESTROYSURFACE,
       DDHAL_CB32_CREATESURFACE | DDHAL_CB32_CANCREATESURFACE},
  };
  for (const Case& c : cases) {
    P()->flPunt = c.punt;
    DD_HALINFO h{};
    DWORD n = 0;
    ASSERT_TRUE(DrvGetDirectDrawInfo(P(), &h, nullptr, nullptr, &n, nullptr));
    EXPECT_EQ(h.ddCaps.dwCaps & c.caps_cleared, 0u) << std::hex << c.punt;
    // Guards against passing by losing everything: a single punt must leave other capabilities in
    // place.
    EXPECT_NE(h.ddCaps.dwCaps, 0u);
    DD_CALLBACKS cb{};
    DD_SURFACECALLBACKS scb{};
    DD_PALETTECALLBACKS pcb{};
    ASSERT_TRUE(DrvEnableDirectDraw(P(), &cb, &scb, &pcb));
    // The unpunted words are those of the 32-bit PERMEDIA row above. PUNT_DD_SURFACES, for
    // example, turns 0x36B into 0x36A here and 0x800000B2 into 0x80000090 below.
    EXPECT_EQ(scb.dwFlags, 0x36Bu & ~c.surface_flags_cleared) << std::hex << c.punt;
    EXPECT_EQ(cb.dwFlags, 0x800000B2u & ~c.cb_flags_cleared) << std::hex << c.punt;
    if (c.punt == PUNT_DD_BLT) {
      EXPECT_EQ(scb.Blt, nullptr);
    }
    if (c.punt == PUNT_DD_SURFACES) {
      EXPECT_EQ(cb.CreateSurface, nullptr);
    }
  }
  // All of byte 2: no hardware, only the alignment fields, a zero size.
  P()->flPunt = PUNT_DD_NONE;
  DD_HALINFO h{};
  // The heap, count and code pointers are all null here, and the call must still succeed.
  ASSERT_TRUE(DrvGetDirectDrawInfo(P(), &h, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(h.ddCaps.dwCaps, DDCAPS_NOHARDWARE);
  EXPECT_EQ(h.ddCaps.dwSize, 0u);
  EXPECT_EQ(h.ddCaps.dwAlignStrideAlign, 8u);
  DD_CALLBACKS cb{};
  DD_SURFACECALLBACKS scb{};
  DD_PALETTECALLBACKS pcb{};
  ASSERT_TRUE(DrvEnableDirectDraw(P(), &cb, &scb, &pcb));
  // The sizes are filled in even with nothing to call. They are those of the 32-bit layout: 8
  // bytes of size and flags plus 4 for each of 9, 14 and 2 callbacks.
  EXPECT_EQ(cb.dwSize, 44u);
  EXPECT_EQ(scb.dwSize, 64u);
  EXPECT_EQ(pcb.dwSize, 16u);
  EXPECT_EQ(cb.MapMemory, nullptr);
  EXPECT_EQ(scb.Flip, nullptr);
}

// ---- Pixel formats ----

struct FormatCase {
  const char* what;
  DDPIXELFORMAT format;
  ULONG tx_code, permedia_code;  // 0: refused
};

TEST_F(DdChip, PixelFormatsPerClass) {
  // The two chips part on 5:6:5, in either colour order, and on the YUV codes: the 500TX refuses
  // them and the PERMEDIA takes them. Red in the low byte, 24-bit RGB and unlisted FOURCC codes
  // are refused by both.
  const FormatCase cases[] = {
      {"palette 8", Rgb(8, 0, 0, 0), 0x0E, 0x0E},
      {"3:3:2", Rgb(8, 0xE0, 0x1C, 0x03), 0x25, 0x25},
      {"5:5:5 blue high", Rgb(16, 0x1F, 0x3E0, 0x7C00), 0x01, 0x01},
      {"5:6:5 blue high", Rgb(16, 0x1F, 0x7E0, 0xF800), 0, 0x40},
      {"4:4:4:4", Rgb(16, 0xF00, 0xF0, 0xF), 0x22, 0x22},
      {"5:5:5", Rgb(16, 0x7C00, 0x3E0, 0x1F), 0x21, 0x21},
      {"5:6:5", Rgb(16, 0xF800, 0x7E0, 0x1F), 0, 0x60},
      {"8:8:8:8", Rgb(32, 0xFF0000, 0xFF00, 0xFF), 0x20, 0x20},
      {"red in the low byte", Rgb(32, 0xFF, 0xFF00, 0xFF0000), 0, 0},
      {"24-bit RGB", Rgb(24, 0xFF0000, 0xFF00, 0xFF), 0, 0},
      {"YUY2", FourCC(DdFourCC('Y', 'U', 'Y', '2')), 0, 0x43},
      {"Y411", FourCC(DdFourCC('Y', '4', '1', '1')), 0, 0x42},
      {"another FOURCC", FourCC(DdFourCC('I', '4', '2', '0')), 0, 0},
  };
  for (const BoardKind* kind : {&pdevtest::kTx500, &pdevtest::kPermedia}) {
    Make(*kind, k640x32);
    const bool permedia = kind == &pdevtest::kPermedia;
    for (const FormatCase& c : cases) {
      // A fresh record for each format, so that a code left from an earlier case cannot pass for
      // this one.
      GLDDSURF s{};
      const ULONG want = permedia ? c.permedia_code : c.tx_code;
      EXPECT_EQ(bCheckSurfaceAvailable_GL(P(), &c.format, &s) != 0, want != 0) << kind->name << ": " << c.what;
      if (want) {
        EXPECT_EQ(s.ulFormat, want) << kind->name << ": " << c.what;
      }
    }
    Teardown();
  }
}

TEST_F(DdChip, SixteenBitScreenOfThePermediaClassHasItsOwnFormatCode) {
  Make(pdevtest::kPermedia2, Geometry{1024, 2048, 640, 480, 16});
  // Make sets no masks at 16 bits, so the 5:6:5 layout is put in before DrvEnableDirectDraw and
  // the check of the primary's code.
  P()->ulRedMask = 0xF800, P()->ulGreenMask = 0x7E0, P()->ulBlueMask = 0x1F;
  P()->lPixelShift = 1;
  DD_CALLBACKS cb{};
  DD_SURFACECALLBACKS scb{};
  DD_PALETTECALLBACKS pcb{};
  ASSERT_TRUE(DrvEnableDirectDraw(P(), &cb, &scb, &pcb));
  EXPECT_EQ(DdStateOf(P()).ddsPrimary.ulFormat, 0x60u);
  GLDDSURF s{};
  const DDPIXELFORMAT own = Rgb(16, 0xF800, 0x7E0, 0x1F);
  ASSERT_TRUE(bCheckSurfaceAvailable_GL(P(), &own, &s));
  // The requested format is the screen's own, so it must not be marked as different.
  EXPECT_FALSE(s.bFormatDiffers);
}

// ---- Can create ----

TEST_F(DdChip, CanCreateRulesForDifferentFormatsAndThePrimaryCount) {
  struct Case {
    const BoardKind* kind;
    Geometry g;
    DWORD surface_bits;
    DWORD handled;
    HRESULT result;
  };
  // All rows ask for a primary whose format differs from the screen. The 500TX leaves the decision
  // to the caller. The PERMEDIA accepts one combination here, 16 bits on a 32-bit screen with rows
  // of 768 pixels; the same request with rows of 1024 is refused.
  const Case cases[] = {
      {&pdevtest::kTx500, k640x32, 16, DDHAL_DRIVER_NOTHANDLED, DD_OK},
      {&pdevtest::kPermedia, Geometry{1024, 2048, 640, 480, 32}, 8, DDHAL_DRIVER_HANDLED, DDERR_INVALIDPIXELFORMAT},
      {&pdevtest::kPermedia, Geometry{1024, 2048, 640, 480, 32}, 16, DDHAL_DRIVER_HANDLED, DDERR_INVALIDPIXELFORMAT},
      {&pdevtest::kPermedia, Geometry{768, 2048, 640, 480, 32}, 16, DDHAL_DRIVER_HANDLED, DD_OK},
      {&pdevtest::kPermedia, Geometry{768, 2048, 640, 480, 32}, 8, DDHAL_DRIVER_HANDLED, DDERR_INVALIDPIXELFORMAT},
      {&pdevtest::kPermedia, Geometry{1024, 2048, 640, 480, 8}, 16, DDHAL_DRIVER_HANDLED, DDERR_INVALIDPIXELFORMAT},
  };
  for (const Case& c : cases) {
    Make(*c.kind, c.g);
    DDSURFACEDESC sd{};
    sd.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    sd.ddpfPixelFormat.dwRGBBitCount = c.surface_bits;
    DD_CANCREATESURFACEDATA d{};
    d.lpDD = &global_;
    d.lpDDSurfaceDesc = &sd;
    d.bIsDifferentPixelFormat = TRUE;
    EXPECT_EQ(DdCanCreateSurface_GL(&d), c.handled) << c.kind->name << " " << c.surface_bits;
    // DDHAL_DRIVER_NOTHANDLED is zero, so the result is compared only where the driver took the
    // call. The DD_OK in the 500TX row is never checked.
    if (c.handled) {
      EXPECT_EQ(d.ddRVal, c.result) << c.kind->name << " " << c.surface_bits;
    }
    // An 8-bit screen refuses the format and still counts the primary.
    if (c.g.bpp == 8) {
      EXPECT_EQ(P()->cDdPrimary, 1u);
    }
    // A new PDEV for each case keeps the primary count from carrying over.
    Teardown();
  }
}

// ---- Placement ----

TEST_F(DdChip, FlipSurfacesLandOnAlignedRowsTheSecondTryOneScreenLower) {
  // 800 pixels of 8 bits: a row offset is a multiple of 4096 every 128
  // rows. 1900 rows hold the screen and two more screens only if the
  // second search, one screen lower, may go down to the last row from
  // which a screen still fits (1900 - 600), not just to 1900 - 2 x 600.
  Make(pdevtest::kTx500, Geometry{800, 1900, 800, 600, 8});
  ASSERT_EQ(DdStateOf(P()).ulFlipAlign, 4096u);
  // First row below the screen and, if there is one, the pattern area beneath it.
  const LONG y0 = 600 + (P()->hb.pohPattern ? P()->hb.pohPattern->cy : 0);
  // Rounds up to the next multiple of 128 rows: 600 becomes 640, and 640 x 800 bytes is 125 x
  // 4096.
  auto aligned = [](LONG y) { return (y + 127) / 128 * 128; };
  // These two guards keep the geometry meaningful. With no pattern rows the second surface starts
  // its search at 1200 and lands on 1280. That is past 1900 - 2 x 600 = 700 but within 1900 - 600
  // = 1300, and it ends at row 1880.
  ASSERT_LE(aligned(y0 + 600) + 600, 1900);
  ASSERT_NE(y0 + 600, aligned(y0 + 600));
  DWORD handled = 0;
  Surf* a = Create(800, 600, nullptr, &handled);
  ASSERT_EQ(handled, DDHAL_DRIVER_HANDLED);
  EXPECT_EQ(a->gbl.yHint, aligned(y0));
  EXPECT_EQ(a->gbl.fpVidMem % 4096, 0u);
  EXPECT_EQ(a->gbl.lPitch, 800);
  Surf* b = Create(800, 600, nullptr, &handled);
  ASSERT_EQ(handled, DDHAL_DRIVER_HANDLED);
  EXPECT_EQ(b->gbl.yHint, aligned(y0 + 600));
  EXPECT_EQ(b->gbl.fpVidMem % 4096, 0u);
  // No third place.
  Create(800, 600, nullptr, &handled);
  EXPECT_EQ(handled, DDHAL_DRIVER_NOTHANDLED);
}

TEST_F(DdChip, PermediaTwoSurfacesAreLinearWithAPartialProductPitch) {
  Make(pdevtest::kPermedia2, k640x32);
  DWORD handled = 0;
  Surf* s = Create(100, 10, nullptr, &handled);
  ASSERT_EQ(handled, DDHAL_DRIVER_HANDLED);
  ULONG p0 = 0, p1 = 0, p2 = 0;
  // The expected pitch comes from the driver's own helper, so this checks that the surface uses
  // the helper's width and codes, not how the helper rounds. The pitch is in bytes, 4 per pixel at
  // 32 bits.
  const ULONG width = DeterminePPCode(100, &p0, &p1, &p2);
  EXPECT_EQ(s->gbl.lPitch, static_cast<LONG>(width * 4));
  // dwReserved1 carries the address of the driver's record for a placed surface.
  auto* rec = reinterpret_cast<GLDDSURF*>(s->gbl.dwReserved1);
  ASSERT_NE(rec, nullptr);
  // The three partial-product codes are packed 3 bits apart, the first one lowest.
  EXPECT_EQ(rec->ulPPCode, p0 | p1 << 3 | p2 << 6);
  EXPECT_EQ(s->gbl.xHint, 0);
}

TEST_F(DdChip, WideModesAndHugeSizesPlaceNothing) {
  Make(pdevtest::kTx500, Geometry{1920, 1200, 1920, 1080, 8});
  // Starts as handled, so the refusal has to come from the call. The 120 rows below the screen
  // would be enough for 64, so lack of height is not the reason.
  DWORD handled = 1;
  Create(64, 64, nullptr, &handled);
  EXPECT_EQ(handled, DDHAL_DRIVER_NOTHANDLED);
  Teardown();
  Make(pdevtest::kPermedia2, k640x32);
  // Taken after Make, so that only what the refused creates allocate can change the count.
  const eng::PoolStats before = eng::PoolStatistics();
  // Widths that upset size arithmetic: zero, one whose 4 bytes per pixel wrap to 0 in 32 bits
  // (0x40000000 x 4), and the largest DWORD.
  for (DWORD w : {0u, 0x40000000u, 0xFFFFFFFFu}) {
    Create(w, 0x10000, nullptr, &handled);
    EXPECT_EQ(handled, DDHAL_DRIVER_NOTHANDLED) << w;
  }
  EXPECT_EQ(eng::PoolStatistics().live_blocks, before.live_blocks);
}

}  // namespace

namespace {

// Uses a booted board instead of a hand-built PDEV, because the frame time can only be measured
// with registers to read.
class DdFrame : public pdevtest::EnabledPdev {};

TEST_F(DdFrame, TheFrameTimeIsTwelveThirteenthsOfTheModelsFrame) {
  Boot(false);
  PDEV* p = pdev_;
  ASSERT_TRUE(bDdTxMxClass(p));
  // The reverse of DdChip, which clears this field to keep the measurement from running.
  ASSERT_TRUE(p->ulMmioCaps & 0xAu);
  ASSERT_TRUE(bEnableDirectDraw(p));
  const DDSTATE& d = p->DdState;
  EXPECT_TRUE(d.flDirectDraw & DDRAW_ENABLED);
  EXPECT_EQ(d.ulFlipAlign, ulFlipAlignment(p));
  EXPECT_GE(d.ulFlipAlign, 4096u);
  const long double frame = FrameTicks();
  ASSERT_GT(frame, 0.0L);
  const long double want = frame * 12 / 13;
  // Two ticks of slack cover rounding. A frame of 1300 ticks should be stored as about 1200, and
  // the next check also demands that it stay below the full frame.
  EXPECT_NEAR(static_cast<long double>(d.llFramePeriod), want, 2.0L);
  EXPECT_LT(static_cast<long double>(d.llFramePeriod), frame);
}

}  // namespace
