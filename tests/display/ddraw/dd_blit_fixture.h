// The DirectDraw blit fixture: a PDEV of a simulated board in a small mode
// with the engine set up as the surface enable leaves it, surfaces described
// as the runtime describes them, and blits compared pixel for pixel with the
// engine's own DirectDraw drawing on a copy of video memory.
#pragma once
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ddint.h"
#include "ddsoft.h"
#include "hw/glint_raster.h"
#include "pdev_builder.h"

namespace ddtest {

constexpr LONG kW = 320, kH = 240;   // the screen
constexpr ULONG kHdwDefaultReadMode = 164;

// One surface as the runtime describes it to the driver, with the driver's
// record when it is not the primary (the local view first: a data block's
// surface pointer leads back to it).
struct Surface {
  DD_SURFACE_LOCAL lcl{};
  DD_SURFACE_GLOBAL gbl{};
  GLDDSURF rec{};
};

// One blit of a table of cases: the destination and the source (none for a
// fill) with their rectangles, and the flags.
struct BlitCase {
  const char* what;
  Surface* dest;
  RECTL rd;
  Surface* src;
  RECTL rs;
  DWORD flags;
};

// A case's name from its machine file (and depth).
inline std::string MachineName(const char* machine) {
  const std::string n = machine;
  return n.substr(0, n.find('.'));
}
inline std::string BoardName(const char* machine, ULONG bits) {
  return MachineName(machine) + "_" + std::to_string(bits);
}

class DdBlits : public pdevtest::LibPdev {
 protected:
  // The board in a kW x kH mode: the engine set up as the surface enable
  // leaves it, the slots chosen, the primary's record filled. bits 15 is a
  // 16-bit mode with 5:5:5 pixels.
  void Board(const char* file, ULONG bits) {
    const ULONG bpp = bits == 15 ? 16 : bits;
    Open(file, {}, bpp, kW, kH);
    if (HasFatalFailure()) return;
    pdev_->ulBitsPerPixel = bits;
    pdev_->iBitmapFormat = bpp == 8 ? BMF_8BPP : bpp == 16 ? BMF_16BPP : BMF_32BPP;
    masks_[0] = bpp == 8 ? 0 : bpp == 16 ? 0x7C00 : 0xFF0000;
    masks_[1] = bpp == 8 ? 0 : bpp == 16 ? 0x03E0 : 0x00FF00;
    masks_[2] = bpp == 8 ? 0 : bpp == 16 ? 0x001F : 0x0000FF;
    pdev_->ulRedMask = masks_[0], pdev_->ulGreenMask = masks_[1], pdev_->ulBlueMask = masks_[2];
    pdev_->flColorMaskUnion = bpp == 8 ? 0xFF : masks_[0] | masks_[1] | masks_[2];
    Init();
    HDW* hdw = bOption(pdev_, GFX_OPT_DEV1_PRESENT) && h_->hdw[1] ? h_->hdw[1] : h_->hdw[0];
    const ULONG read = pdev_->pGLInfo->ulReadMode;
    std::memcpy(reinterpret_cast<BYTE*>(hdw) + kHdwDefaultReadMode, &read, 4);
    ASSERT_TRUE(bInitGDISettings_GL(pdev_));
    T_InitializeFunctionPointer(pdev_);
    vInitPrimarySurfaceInfo_GL(pdev_);
    global_.dhpdev = pdev_;
    bytes_ = bpp / 8;
    fb_ = Model()->rom_frame_buffer ? Model()->rom_frame_buffer->cells.data() : hw::M().Glint()->frame_buffer->host();
    fb_bytes_ = static_cast<size_t>(pdev_->lDelta) * 2 * kH;
    blt_ = bDdPermediaClass(pdev_) ? DdBlt_GLP : DdBlt_GLTX;
    Describe(&primary_, 0, 0, kW, kH, false);
  }
  // A surface of w x h pixels at (x, y) of video memory.
  void Describe(Surface* s, LONG x, LONG y, DWORD w, DWORD h, bool record = true) {
    *s = Surface{};
    s->gbl.fpVidMem = static_cast<FLATPTR>(y * pdev_->lDelta + x * bytes_);
    s->gbl.lPitch = pdev_->lDelta;
    s->gbl.xHint = x, s->gbl.yHint = y;
    s->gbl.wWidth = w, s->gbl.wHeight = h;
    s->gbl.ddpfSurface.dwSize = sizeof(DDPIXELFORMAT);
    s->gbl.ddpfSurface.dwRGBBitCount = bytes_ * 8;
    s->lcl.lpGbl = &s->gbl;
    if (!record) return;
    s->rec.ulMagic = GLDDSURF_MAGIC;
    s->rec.lpDD = &global_;
    s->rec.hProcess = EngGetProcessHandle();
    s->rec.ulFormat = DdStateOf(pdev_).ddsPrimary.ulFormat;
    s->rec.ulPixelShift = static_cast<ULONG>(pdev_->lPixelShift);
    s->gbl.dwReserved1 = reinterpret_cast<ULONG_PTR>(&s->rec);
  }
  // A linear surface of w x h pixels at byte offset fp with a pitch of its
  // own (pitch pixels, partial-products code pp), as PERMEDIA 2 places one.
  void DescribeLinear(Surface* s, FLATPTR fp, DWORD w, DWORD h, LONG pitch, ULONG pp) {
    Describe(s, 0, 0, w, h);
    s->gbl.fpVidMem = fp;
    s->gbl.lPitch = pitch * static_cast<LONG>(bytes_);
    s->gbl.xHint = s->gbl.yHint = 0;
    s->rec.ulPPCode = pp;
  }
  eng::DdSoftSurface Soft(const Surface& s, uint8_t* base) const {
    eng::DdSoftSurface d;
    d.bits = base + s.gbl.fpVidMem;
    d.pitch = s.gbl.lPitch;
    d.width = s.gbl.wWidth, d.height = s.gbl.wHeight;
    d.bits_per_pixel = bytes_ * 8;
    d.red_mask = masks_[0], d.green_mask = masks_[1], d.blue_mask = masks_[2];
    return d;
  }
  DWORD PixelMask() const { return bytes_ == 4 ? ~0u : (1u << (8 * bytes_)) - 1; }
  // The key colour the blit tests use, within the screen's pixels.
  DWORD Key() const { return 0x1234 & PixelMask() & (bytes_ == 2 ? 0x7FFF : ~0u); }
  // Pseudo-random pixels on the surface, every third one the key colour.
  void Pattern(const Surface& s, uint32_t seed, DWORD key) {
    const eng::DdSoftSurface d = Soft(s, fb_);
    for (DWORD y = 0; y < d.height; ++y)
      for (DWORD x = 0; x < d.width; ++x) {
        seed = seed * 1103515245u + 12345u;
        DWORD v = (seed >> 8) & PixelMask();
        if ((x + y) % 3 == 0) v = key;
        std::memcpy(d.bits + y * d.pitch + x * bytes_, &v, bytes_);
      }
  }
  DD_BLTDATA Block(Surface* dest, RECTL rd, Surface* src, RECTL rs, DWORD flags) {
    DD_BLTDATA b{};
    b.lpDD = &global_;
    b.lpDDDestSurface = &dest->lcl;
    b.rDest = rd;
    b.lpDDSrcSurface = src ? &src->lcl : nullptr;
    b.rSrc = rs;
    b.dwFlags = flags;
    b.bltFX.dwSize = sizeof b.bltFX;
    return b;
  }
  DD_BLTDATA Block(const BlitCase& c) { return Block(c.dest, c.rd, c.src, c.rs, c.flags); }
  // A case's blit with the fill colour and the source key the kind tests give.
  DD_BLTDATA KeyedBlock(const BlitCase& c, DWORD key) {
    DD_BLTDATA b = Block(c);
    b.bltFX.dwFillColor = 0x12345678;
    b.bltFX.ddckSrcColorkey = DDCOLORKEY{key, key};
    return b;
  }
  // Two offscreen surfaces of 64 x 48 below the screen, and the key
  // pattern on them and on the primary.
  void PatternedPair(Surface* a, Surface* b, DWORD key) {
    Describe(a, 0, kH + 8, 64, 48);
    Describe(b, 80, kH + 8, 64, 48);
    Pattern(*a, 1, key);
    Pattern(*b, 2, key);
    Pattern(primary_, 3, key);
  }
  struct Outcome {
    DWORD handled;
    HRESULT ddRVal;
    uint64_t renders;
    size_t differing;  // bytes of video memory unlike the engine's drawing
  };
  // The blit through the class's callback, and the engine's drawing of it
  // on the copy taken before (when the chip drew it).
  Outcome Blt(DD_BLTDATA b) {
    std::vector<uint8_t> before(fb_, fb_ + fb_bytes_);
    const uint64_t renders = RenderChip()->raster->renders;
    Outcome o;
    o.handled = routine_ ? routine_(pdev_, &b) : blt_(&b);
    o.ddRVal = b.ddRVal;
    o.renders = RenderChip()->raster->renders - renders;
    if (o.handled == DDHAL_DRIVER_HANDLED && o.ddRVal == DD_OK) {
      auto* d = reinterpret_cast<Surface*>(b.lpDDDestSurface);
      auto* s = reinterpret_cast<Surface*>(b.lpDDSrcSurface);
      const eng::DdSoftSurface sd = Soft(*d, before.data());
      const eng::DdSoftSurface ss = s ? Soft(*s, before.data()) : eng::DdSoftSurface{};
      EXPECT_TRUE(eng::DdSoftBlt(sd, b.rDest, s ? &ss : nullptr, &b.rSrc, b.dwFlags, b.bltFX));
    }
    o.differing = 0;
    for (size_t i = 0; i < fb_bytes_; ++i) o.differing += before[i] != fb_[i];
    return o;
  }
  // The blit drew as the engine does, or was declined untouched.
  void ExpectDrawn(const Outcome& o, bool declined, const char* what) {
    EXPECT_EQ(o.ddRVal, DD_OK) << what;
    EXPECT_EQ(o.handled, declined ? DDHAL_DRIVER_NOTHANDLED : DDHAL_DRIVER_HANDLED) << what;
    EXPECT_EQ(o.renders, declined ? 0u : 1u) << what;
    EXPECT_EQ(o.differing, 0u) << what;
  }
  // A blit with a bad rectangle for the destination, then (a copy) for the
  // source: refused before a word reaches the chip, and no pixel changes.
  void ExpectBadRectRefused(Surface* dest, Surface* src, const RECTL& bad, const RECTL& ok, DWORD flags) {
    Outcome o = Blt(Block(dest, bad, src, ok, flags));
    EXPECT_EQ(o.handled, DDHAL_DRIVER_HANDLED);
    EXPECT_EQ(o.ddRVal, DDERR_INVALIDRECT) << bad.left << "," << bad.top << "," << bad.right << "," << bad.bottom;
    EXPECT_EQ(o.renders + o.differing, 0u);
    if (flags & DDBLT_COLORFILL) return;
    o = Blt(Block(dest, ok, src, bad, flags));
    EXPECT_EQ(o.ddRVal, DDERR_INVALIDRECT);
    EXPECT_EQ(o.renders + o.differing, 0u);
  }
  // The registers left as the GDI code expects them after the blits.
  void ExpectGdiRegisters() const {
    EXPECT_EQ(Reg(GLTAG_DY), 0x10000u);
    EXPECT_EQ(Reg(GLTAG_FB_READ_MODE), pdev_->pGLInfo->ulReadMode);
    EXPECT_EQ(Reg(GLTAG_CHROMA_TEST_MODE), 0u);
  }
  size_t TagWrites(ULONG tag) const {
    size_t n = 0;
    for (const auto& e : RenderChip()->tag_log.Entries()) n += e.tag == tag;
    return n;
  }
  ULONG Reg(ULONG tag) const { return Core(RenderChip(), tag); }

  DD_DIRECTDRAW_GLOBAL global_{};
  DWORD (*blt_)(DD_BLTDATA*) = nullptr;
  ULONG (*routine_)(PDEV*, PVOID) = nullptr;  // set: blits go to this routine instead
  ULONG bytes_ = 1;
  DWORD masks_[3] = {};
  uint8_t* fb_ = nullptr;
  size_t fb_bytes_ = 0;
  Surface primary_;
};

}  // namespace ddtest
