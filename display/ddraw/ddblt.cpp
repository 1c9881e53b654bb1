// DirectDraw blits: the Blt callbacks of both chip classes and the colour
// fill and screen-to-screen copy of the GLINT 500TX and MX behind the
// PDEV's slots. The words go into the GDI command stream (the input FIFO
// window, or an active DMA buffer sent at the end); the blits wait only for
// FIFO room, never for the engine.
//
// What the chip is not asked to do is declined (DirectDraw then draws it
// itself): surfaces whose pixel format differs from the screen's (but for
// whole-surface copies of equal depth), stretches, colour keys on the
// 500TX, and every blit on the PERMEDIA class. A rectangle that does not
// lie wholly inside its surface, and a surface of another DirectDraw
// object, are refused (DDERR_INVALIDRECT, DDERR_INVALIDPARAMS) before any
// word is written.
#include <cstddef>
#include <cstring>

#include "ddint.h"
#include "glintstream.h"

namespace {

// ---- Words of the blits ----
constexpr ULONG kChromaSourceKey = 9;      // ChromaTestMode: on, the fragment's colour, drop within the bounds
constexpr ULONG kColourOrderRgb = 0x20;    // colour-format code: red in the high bits
constexpr ULONG kDyUp = 0xFFFF0000, kDyDown = 0x10000;  // -1.0 and 1.0 in 16.16
constexpr ULONG kAsyncFifoEntries = 9;     // an asynchronous blit needs this many free entries
constexpr ULONG kCopyWordsMax = 23;        // the most words a copy writes
constexpr ULONG kOwnerSyncBits = 0xFFFF0000u;
constexpr DWORD kKeysNotDrawn = DDBLT_KEYDEST | DDBLT_KEYDESTOVERRIDE | DDBLT_KEYSRC;

// Hardware-description words of the rendering device: the default
// FBReadMode and the block-fill render command.
ULONG ulHdwWord(PDEV* ppdev, ULONG ulOffset) {
  HDL* h = ppdev->pHdl;
  if (!h) return 0;
  HDW* hdw = bOption(ppdev, GFX_OPT_DEV1_PRESENT) && h->hdw[1] ? h->hdw[1] : h->hdw[0];
  if (!hdw || ulOffset + 4 > sizeof(HDW)) return 0;
  ULONG v;
  std::memcpy(&v, reinterpret_cast<const BYTE*>(hdw) + ulOffset, sizeof v);
  return v;
}

// The PDEV's copies of the chip's FBBlockColor and FBPixelOffset, which the
// GDI code relies on as well.
ULONG& ulShadowBlockColor(PDEV* ppdev) { return ppdev->ul2DSavedValues[0]; }
ULONG& ulShadowPixelOffset(PDEV* ppdev) { return ppdev->ul2DSavedValues[1]; }

inline ULONG Fx(LONG v) { return static_cast<ULONG>(v) << 16; }

// The surface record, with the primary (no record) taken as not differing.
BOOL bDiffers(const GLDDSURF* pSurf) { return pSurf && pSurf->bFormatDiffers; }

VOID vOwnerDirectDraw(PDEV* ppdev) {
  if (ppdev->ulChipOwner & kOwnerSyncBits) bSyncEscape_HW(ppdev);
  ppdev->ulChipOwner = OWNER_DIRECTDRAW;
}

// Bytes per pixel of a depth, 15 bits taken as 16.
ULONG ulDepthBytes(ULONG ulBits) { return (ulBits + 7) / 8; }

// Checks the data block: the DirectDraw object, the surfaces it names and
// their rectangles. FALSE with ddRVal set when the blit is refused.
BOOL bBltParts(DD_BLTDATA* pd, BltParts* p) {
  *p = BltParts{};
  p->ppdev = pDdPdev(pd->lpDD);
  const DD_SURFACE_LOCAL* pdl = pd->lpDDDestSurface;
  if (!p->ppdev || !pdl || !pdl->lpGbl) {
    pd->ddRVal = DDERR_INVALIDPARAMS;
    return FALSE;
  }
  BOOL bad = FALSE;
  p->pDest = pdl->lpGbl;
  p->pDestSurf = pDdSurfaceRecord(pd->lpDD, pdl, &bad);
  if (bad) {
    pd->ddRVal = DDERR_INVALIDPARAMS;
    return FALSE;
  }
  if (!bDdRectInSurface(p->pDest, &pd->rDest)) {
    pd->ddRVal = DDERR_INVALIDRECT;
    return FALSE;
  }
  if (pd->dwFlags & DDBLT_COLORFILL) return TRUE;
  const DD_SURFACE_LOCAL* psl = pd->lpDDSrcSurface;
  if (!psl) return TRUE;  // no source: nothing this driver copies
  if (!psl->lpGbl) {
    pd->ddRVal = DDERR_INVALIDPARAMS;
    return FALSE;
  }
  p->pSrc = psl->lpGbl;
  p->pSrcSurf = pDdSurfaceRecord(pd->lpDD, psl, &bad);
  if (bad) {
    pd->ddRVal = DDERR_INVALIDPARAMS;
    return FALSE;
  }
  if (!bDdRectInSurface(p->pSrc, &pd->rSrc)) {
    pd->ddRVal = DDERR_INVALIDRECT;
    return FALSE;
  }
  return TRUE;
}

LONG lWidth(const RECTL& r) { return r.right - r.left; }
LONG lHeight(const RECTL& r) { return r.bottom - r.top; }

// The whole-surface copy of surfaces whose format differs from the
// screen's: the chip copies screen pixels, so it is exact only when both
// surfaces have the screen's depth; and the copy takes the destination's
// size from the source's top-left corner, which must leave it inside the
// source surface. Anything else is left to DirectDraw.
BOOL bWholeSurfaceCopy(const DD_BLTDATA* pd, const BltParts& p) {
  if (!(pd->dwFlags & DDBLT_ROP)) return FALSE;
  const RECTL& d = pd->rDest;
  if (d.left != 0 || d.top != 0 || static_cast<DWORD>(d.right) != p.pDest->wWidth ||
      static_cast<DWORD>(d.bottom) != p.pDest->wHeight)
    return FALSE;
  if (p.pSrc->lPitch != p.pDest->lPitch ||
      p.pSrc->ddpfSurface.dwRGBBitCount != p.pDest->ddpfSurface.dwRGBBitCount)
    return FALSE;
  if (ulDepthBytes(p.pDest->ddpfSurface.dwRGBBitCount) != ulDepthBytes(p.ppdev->ulBitsPerPixel)) return FALSE;
  const RECTL read{pd->rSrc.left, pd->rSrc.top, pd->rSrc.left + lWidth(d), pd->rSrc.top + lHeight(d)};
  return bDdRectInSurface(p.pSrc, &read);
}

DWORD ulSlot(PFN_DDOP pfn, PDEV* ppdev, DD_BLTDATA* pd) {
  return pfn ? pfn(ppdev, pd) : DDHAL_DRIVER_NOTHANDLED;
}

}  // namespace

BOOL bDdBltParts(DD_BLTDATA* pd, BltParts* p) { return bBltParts(pd, p); }
ULONG ulDdHdwWord(PDEV* ppdev, ULONG ulOffset) { return ulHdwWord(ppdev, ulOffset); }
VOID vDdOwnerDirectDraw(PDEV* ppdev) { vOwnerDirectDraw(ppdev); }
ULONG& ulDdShadowPixelOffset(PDEV* ppdev) { return ulShadowPixelOffset(ppdev); }
ULONG& ulDdShadowBlockColor(PDEV* ppdev) { return ulShadowBlockColor(ppdev); }

DWORD DdBlt_GLTX(DD_BLTDATA* pd) {
  if (!pd) return DDHAL_DRIVER_NOTHANDLED;
  pd->ddRVal = DD_OK;
  BltParts p;
  if (!bBltParts(pd, &p)) return DDHAL_DRIVER_HANDLED;
  PDEV* ppdev = p.ppdev;
  // A surface still on the screen behind a pending flip is not drawn yet.
  if (ddrvalUpdateFlipStatus_GLTX(ppdev, p.pDest->fpVidMem) == DDERR_WASSTILLDRAWING) {
    pd->ddRVal = DDERR_WASSTILLDRAWING;
    return DDHAL_DRIVER_HANDLED;
  }
  if ((pd->dwFlags & DDBLT_ASYNC) && ppdev->fn.pfnFifoBusy && ppdev->fn.pfnFifoBusy(ppdev, kAsyncFifoEntries)) {
    pd->ddRVal = DDERR_WASSTILLDRAWING;
    return DDHAL_DRIVER_HANDLED;
  }
  // Keys the chip is not given (a destination key, or a source key kept in
  // the surface rather than given with the blit) are left to DirectDraw:
  // drawing without them would be wrong.
  if (pd->dwFlags & kKeysNotDrawn) return DDHAL_DRIVER_NOTHANDLED;
  if (pd->dwFlags & DDBLT_COLORFILL) {
    if (bDiffers(p.pDestSurf)) return DDHAL_DRIVER_NOTHANDLED;
    return ulSlot(ppdev->fn.pfnDDColorFill, ppdev, pd);
  }
  if (!p.pSrc) return DDHAL_DRIVER_NOTHANDLED;
  if (lWidth(pd->rSrc) == lWidth(pd->rDest) && lHeight(pd->rSrc) == lHeight(pd->rDest) && !bDiffers(p.pDestSurf) &&
      !bDiffers(p.pSrcSurf))
    return ulSlot(ppdev->fn.pfnDDSSCopy, ppdev, pd);
  if (ppdev->fn.pfnDDStretch) return ppdev->fn.pfnDDStretch(ppdev, pd);
  if (bWholeSurfaceCopy(pd, p)) return ulSlot(ppdev->fn.pfnDDSSCopy, ppdev, pd);
  return DDHAL_DRIVER_NOTHANDLED;
}

// The PERMEDIA class leaves every blit to DirectDraw.
DWORD DdBlt_GLP(DD_BLTDATA*) { return DDHAL_DRIVER_NOTHANDLED; }

ULONG ulDDColorFillDMA_TX(PDEV* ppdev, PVOID pvRequest) {
  auto* pd = static_cast<DD_BLTDATA*>(pvRequest);
  if (!ppdev || !pd) return DDHAL_DRIVER_NOTHANDLED;
  BltParts p;
  if (!bBltParts(pd, &p)) return DDHAL_DRIVER_HANDLED;
  if (bDiffers(p.pDestSurf)) return DDHAL_DRIVER_NOTHANDLED;
  // Pixel offsets and the colour's replication exist at 8, 16 and 32 bits
  // per pixel only; other depths are left to DirectDraw.
  const LONG shift = ppdev->lPixelShift;
  if (shift < 0 || shift > 2) return DDHAL_DRIVER_NOTHANDLED;
  vOwnerDirectDraw(ppdev);
  ULONG colour = pd->bltFX.dwFillColor;
  if (shift == 0) colour = (colour & 0xFF) * 0x01010101u;
  else if (shift == 1) colour = (colour & 0xFFFF) * 0x00010001u;
  const ULONG offset = p.pDest->fpVidMem >> shift;
  vGlStreamBegin(ppdev);
  if (offset != ulShadowPixelOffset(ppdev) || colour != ulShadowBlockColor(ppdev)) {
    vGlIndexed(ppdev, GLHDR_OFFSET_BLOCK, {offset, colour});
    ulShadowPixelOffset(ppdev) = offset;
    ulShadowBlockColor(ppdev) = colour;
  }
  const RECTL& r = pd->rDest;
  vGlIndexed(ppdev, GLHDR_RECT,
             {Fx(r.left), Fx(r.right), Fx(r.top), static_cast<ULONG>(r.bottom - r.top),
              ulHdwWord(ppdev, GLHDW_BLOCK_FILL_RENDER)});
  pulInlGdiDmaSendAll_GL(ppdev);
  pd->ddRVal = DD_OK;
  return DDHAL_DRIVER_HANDLED;
}

ULONG ulDDSSCopy_TXMX(PDEV* ppdev, PVOID pvRequest) {
  auto* pd = static_cast<DD_BLTDATA*>(pvRequest);
  if (!ppdev || !pd) return DDHAL_DRIVER_NOTHANDLED;
  BltParts p;
  if (!bBltParts(pd, &p)) return DDHAL_DRIVER_HANDLED;
  if (!p.pSrc) return DDHAL_DRIVER_NOTHANDLED;
  const LONG shift = ppdev->lPixelShift;
  if (shift < 0 || shift > 2) return DDHAL_DRIVER_NOTHANDLED;
  vOwnerDirectDraw(ppdev);
  const RECTL& rd = pd->rDest;
  const RECTL& rs = pd->rSrc;
  // The copy's extent is the destination rectangle's, read from the
  // source's top-left corner.
  const LONG dx = (p.pSrc->xHint + rs.left) - (p.pDest->xHint + rd.left);
  const LONG dy = (p.pSrc->yHint + rs.top) - (p.pDest->yHint + rd.top);
  const LONG stride = ppdev->rclMemory.right - ppdev->rclMemory.left;
  const ULONG srcOffset = static_cast<ULONG>(dx + dy * stride);
  const ULONG destOffset = p.pDest->fpVidMem >> shift;

  GDIDMA& s = ppdev->GdiDma;
  if (s.pulCurrent && s.pulLimit && s.pulLimit - s.pulCurrent <= static_cast<ptrdiff_t>(kCopyWordsMax))
    pulInlGdiDmaSendWait_GL(ppdev);
  vGlStreamBegin(ppdev);

  ULONG render = GLRENDER_SPAN_FILL;
  const bool keyed = pd->dwFlags & DDBLT_KEYSRCOVERRIDE;
  if (keyed) {
    if (!(ppdev->flChipClass & CC_MX)) return DDHAL_DRIVER_NOTHANDLED;
    // The key is converted to the chip's components at 8 (an index), 15
    // and 32 bits per pixel only; at other depths the chip would compare
    // it in the wrong layout, so DirectDraw keys those copies itself.
    if (ppdev->ulBitsPerPixel != 8 && ppdev->ulBitsPerPixel != 15 && ppdev->ulBitsPerPixel != 32)
      return DDHAL_DRIVER_NOTHANDLED;
    ULONG lo = pd->bltFX.ddckSrcColorkey.dwColorSpaceLowValue;
    ULONG hi = pd->bltFX.ddckSrcColorkey.dwColorSpaceHighValue;
    // The bounds in the chip's component order: red in byte 0.
    auto convert = [&](ULONG k) -> ULONG {
      if (ppdev->ulBitsPerPixel == 15)
        return ((k >> 10) & 0x1F) | ((k >> 5) & 0x1F) << 8 | (k & 0x1F) << 16;
      if (ppdev->ulBitsPerPixel == 32) return (k & 0xFF00FF00u) | (k & 0xFF) << 16 | ((k >> 16) & 0xFF);
      return k;
    };
    lo = convert(lo);
    hi = convert(hi);
    if (ppdev->ulBitsPerPixel == 15 || ppdev->ulBitsPerPixel == 32) {
      hi = (hi & 0x00FFFFFFu) | 0xFF000000u;  // any alpha
      lo &= 0x00FFFFFFu;
    }
    const ULONG format = ((DdStateOf(ppdev).ddsPrimary.ulFormat & 0xF) | kColourOrderRgb) << 8;
    const ULONG w[] = {GLHDR_ALPHA_BLEND, format, GLHDR_CHROMA, hi, lo, kChromaSourceKey};
    vGlGroup(ppdev, w, 6);
    // The plain trapezoid: every fragment meets the chroma test.
    render = GLRENDER_TRAPEZOID;
  }
  const ULONG readMode = ulHdwWord(ppdev, GLHDW_DEFAULT_READ_MODE);
  vGlIndexed(ppdev, GLHDR_READ_OFFSETS, {readMode | GLREAD_SOURCE, srcOffset, destOffset});
  ulShadowPixelOffset(ppdev) = destOffset;

  // Within one surface the copy runs away from the source where they overlap.
  const bool same = p.pSrc == p.pDest;
  const bool rightToLeft = same && dx < 0, bottomUp = same && dy < 0;
  const ULONG xDom = Fx(rightToLeft ? rd.right : rd.left), xSub = Fx(rightToLeft ? rd.left : rd.right);
  const ULONG count = static_cast<ULONG>(rd.bottom - rd.top);
  if (!bottomUp) {
    const ULONG w[] = {GLHDR_RECT, xDom, xSub, Fx(rd.top), count, render, GLTAG_FB_READ_MODE, readMode};
    vGlGroup(ppdev, w, 8);
  } else {
    const ULONG w[] = {GLHDR_RECT_DY, xDom, xSub, Fx(rd.bottom) - 0x10000u, kDyUp, count, GLRENDER_SPAN_FILL,
                       GLTAG_DY, kDyDown, GLTAG_FB_READ_MODE, readMode};
    vGlGroup(ppdev, w, 11);
  }
  if (keyed) vGlPair(ppdev, GLTAG_CHROMA_TEST_MODE, 0);
  pulInlGdiDmaSendAll_GL(ppdev);
  pd->ddRVal = DD_OK;
  return DDHAL_DRIVER_HANDLED;
}
