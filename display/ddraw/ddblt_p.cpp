// DirectDraw blit routines of the PERMEDIA class and the CPU that no
// callback or slot installs (the PERMEDIA Blt callback leaves every blit to
// DirectDraw): the PERMEDIA 2 colour fill, the screen-to-screen copies of
// both PERMEDIA chips with their texture-unit stretches and colour-keyed
// copies, and the copies between system memory and video memory.
//
// Surfaces in video memory are addressed linearly: a surface's first pixel
// is fpVidMem in pixels and its pitch lPitch in pixels, which the chip
// takes as the partial products of FBReadMode (the surface record's own on
// PERMEDIA 2, else the screen's). The chip copies a rectangle of equal size
// and pitch with the source read of the 2-D rasteriser; everything else
// (another pitch, a stretch, a source colour key) is a texture-mapped
// rectangle whose texture is the source rectangle. What the chip cannot do
// exactly is declined, and DirectDraw draws it: a depth other than the
// screen's, a destination key, a key at a 5:6:5 screen, a stretch within
// one surface whose rectangles overlap, and stretches too large for the
// texture coordinates to step exactly.
//
// A surface in system memory is the calling process's memory: it is read
// and written only through the engine's guarded copies, so an address that
// is not the process's refuses the blit (DDERR_INVALIDPARAMS) and nothing
// is drawn.
#include <algorithm>
#include <cstring>

#include "ddint.h"
#include "glintstream.h"

namespace {

constexpr ULONG kTexEnable = 1, kTexFilter = 2;
constexpr ULONG kTexelSizeShift = 19;
constexpr int kTexFraction = 20;           // texture coordinates: 12.20
constexpr LONG kTexMaxExtent = 2047;       // largest texel coordinate
constexpr LONG kStretchExactMax = 1024;    // steps are exact up to this many pixels
constexpr ULONG kChromaSourceKey = 9;
constexpr ULONG kColourOrderRgb = 0x20;
constexpr ULONG kDyUp = 0xFFFF0000, kDyDown = 0x10000;
constexpr ULONG kHostWordsPerGroup = GL_GROUP_MAX - 1;
constexpr DWORD kDestKeys = DDBLT_KEYDEST | DDBLT_KEYDESTOVERRIDE;

inline ULONG Fx(LONG v) { return static_cast<ULONG>(v) << 16; }
LONG lWidth(const RECTL& r) { return r.right - r.left; }
LONG lHeight(const RECTL& r) { return r.bottom - r.top; }
ULONG ulDepthBytes(ULONG ulBits) { return (ulBits + 7) / 8; }

ULONG ulPitchOfPP(ULONG pp) {
  ULONG pitch = 0;
  for (ULONG c : {pp & 7, (pp >> 3) & 7, (pp >> 6) & 7})
    if (c) pitch += 16u << c;
  return pitch;
}

ULONG ulDefaultReadMode(PDEV* ppdev) { return ulDdHdwWord(ppdev, GLHDW_DEFAULT_READ_MODE); }

// A surface in video memory as the chip addresses it.
struct Geometry {
  ULONG ulBase;   // first pixel
  LONG lPitch;    // pixels
  ULONG ulPP;     // FBReadMode partial products of that pitch
};

// FALSE when the chip cannot address the surface at the screen's depth.
BOOL bGeometry(PDEV* ppdev, const DD_SURFACE_GLOBAL* pGbl, const GLDDSURF* pSurf, Geometry* g) {
  const ULONG bytes = ulDepthBytes(ppdev->ulBitsPerPixel);
  const ULONG bits = pGbl->ddpfSurface.dwRGBBitCount ? pGbl->ddpfSurface.dwRGBBitCount : ppdev->ulBitsPerPixel;
  if (bytes == 0 || bytes == 3 || ulDepthBytes(bits) != bytes) return FALSE;
  if (pGbl->fpVidMem % bytes || pGbl->lPitch <= 0 || pGbl->lPitch % static_cast<LONG>(bytes)) return FALSE;
  g->ulBase = static_cast<ULONG>(pGbl->fpVidMem / bytes);
  g->lPitch = pGbl->lPitch / static_cast<LONG>(bytes);
  g->ulPP = pSurf && pSurf->ulPPCode ? pSurf->ulPPCode : ulDefaultReadMode(ppdev) & GLREAD_PP_MASK;
  return ulPitchOfPP(g->ulPP) == static_cast<ULONG>(g->lPitch);
}

BOOL bStretched(const DD_BLTDATA* pd) {
  return lWidth(pd->rSrc) != lWidth(pd->rDest) || lHeight(pd->rSrc) != lHeight(pd->rDest);
}

BOOL bKeyed(const DD_BLTDATA* pd) { return (pd->dwFlags & (DDBLT_KEYSRCOVERRIDE | DDBLT_KEYSRC)) != 0; }

// The source key of a blit: the one it carries, or the source surface's.
DDCOLORKEY SourceKey(const DD_BLTDATA* pd) {
  if (pd->dwFlags & DDBLT_KEYSRCOVERRIDE) return pd->bltFX.ddckSrcColorkey;
  return pd->lpDDSrcSurface ? pd->lpDDSrcSurface->ddckCKSrcBlt : DDCOLORKEY{};
}

BOOL bOverlaps(const RECTL& a, const RECTL& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

BOOL bSystemMemory(const DD_SURFACE_LOCAL* pLcl) {
  return pLcl && (pLcl->ddsCaps.dwCaps & DDSCAPS_SYSTEMMEMORY) != 0;
}

// Whether the rows of a rectangle of a video-memory surface lie in the
// board's memory.
BOOL bInVideoMemory(PDEV* ppdev, const DD_SURFACE_GLOBAL* pGbl, const RECTL& r, ULONG bytes) {
  if (pGbl->lPitch <= 0) return FALSE;
  const long long end = static_cast<long long>(pGbl->fpVidMem) + static_cast<long long>(r.bottom - 1) * pGbl->lPitch +
                        static_cast<long long>(r.right) * bytes;
  const long long size = static_cast<long long>(ppdev->rclMemory.bottom) * ppdev->lDelta;
  return end <= size;
}

// A surface of video memory the chip can address, with its rectangle.
BOOL bVideoSurface(PDEV* ppdev, const DD_SURFACE_LOCAL* pLcl, const GLDDSURF* pSurf, const RECTL& r, Geometry* g) {
  if (bSystemMemory(pLcl) || !bGeometry(ppdev, pLcl->lpGbl, pSurf, g)) return FALSE;
  return bInVideoMemory(ppdev, pLcl->lpGbl, r, ulDepthBytes(ppdev->ulBitsPerPixel));
}

// The checked blit of a copy between two surfaces of video memory.
BOOL bCopyParts(DD_BLTDATA* pd, BltParts* p, Geometry* gs, Geometry* gd, BOOL* pbRefused) {
  *pbRefused = FALSE;
  if (!bDdBltParts(pd, p)) {
    *pbRefused = TRUE;
    return FALSE;
  }
  if (!p->pSrc || (pd->dwFlags & (DDBLT_COLORFILL | kDestKeys))) return FALSE;
  return bVideoSurface(p->ppdev, pd->lpDDSrcSurface, p->pSrcSurf, pd->rSrc, gs) &&
         bVideoSurface(p->ppdev, pd->lpDDDestSurface, p->pDestSurf, pd->rDest, gd);
}

// Same-size copy of equal pitch by the 2-D rasteriser's source read;
// within one surface it runs away from its source.
ULONG ulCopy2D(DD_BLTDATA* pd, const BltParts& p, const Geometry& gs, const Geometry& gd) {
  PDEV* ppdev = p.ppdev;
  vDdOwnerDirectDraw(ppdev);
  const RECTL& rd = pd->rDest;
  const RECTL& rs = pd->rSrc;
  const LONGLONG src = static_cast<LONGLONG>(gs.ulBase) + static_cast<LONGLONG>(rs.top) * gs.lPitch + rs.left;
  const LONGLONG dst = static_cast<LONGLONG>(gd.ulBase) + static_cast<LONGLONG>(rd.top) * gd.lPitch + rd.left;
  const ULONG srcOffset = static_cast<ULONG>(src - dst);
  const ULONG readMode = ulDefaultReadMode(ppdev);
  vGlStreamBegin(ppdev);
  vGlIndexed(ppdev, ulGlIndexedHeader(GLTAG_FB_READ_MODE, 0x0007),
             {(readMode & ~GLREAD_PP_MASK) | gd.ulPP | GLREAD_SOURCE, srcOffset, gd.ulBase});
  ulDdShadowPixelOffset(ppdev) = gd.ulBase;
  const bool same = p.pSrc == p.pDest;
  const LONG dx = rs.left - rd.left, dy = rs.top - rd.top;
  const bool rightToLeft = same && dx < 0, bottomUp = same && dy < 0;
  const ULONG xDom = Fx(rightToLeft ? rd.right : rd.left), xSub = Fx(rightToLeft ? rd.left : rd.right);
  const ULONG count = static_cast<ULONG>(lHeight(rd));
  if (!bottomUp) {
    const ULONG w[] = {ulGlIndexedHeader(GLTAG_START_X_DOM, 0x00D5), xDom, xSub, Fx(rd.top), count, GLRENDER_SPAN_FILL};
    vGlGroup(ppdev, w, 6);
  } else {
    const ULONG w[] = {ulGlIndexedHeader(GLTAG_START_X_DOM, 0x00F5), xDom, xSub, Fx(rd.bottom) - 0x10000u, kDyUp,
                       count, GLRENDER_SPAN_FILL, GLTAG_DY, kDyDown};
    vGlGroup(ppdev, w, 9);
  }
  vGlPair(ppdev, GLTAG_FB_READ_MODE, readMode);
  pulInlGdiDmaSendAll_GL(ppdev);
  pd->ddRVal = DD_OK;
  return DDHAL_DRIVER_HANDLED;
}

// The texture blit of either PERMEDIA chip.
ULONG ulTextureBlt(PDEV* ppdev, DD_BLTDATA* pd, BOOL bFilter) {
  if (!ppdev || !pd) return DDHAL_DRIVER_NOTHANDLED;
  BltParts p;
  Geometry gs, gd;
  BOOL bRefused;
  if (!bCopyParts(pd, &p, &gs, &gd, &bRefused)) return bRefused ? DDHAL_DRIVER_HANDLED : DDHAL_DRIVER_NOTHANDLED;
  const RECTL& rd = pd->rDest;
  const RECTL& rs = pd->rSrc;
  if (bStretched(pd)) {
    // The whole source is read before anything is written only when the
    // rectangles are apart; steps are exact within these sizes.
    if (p.pSrc == p.pDest && bOverlaps(rd, rs)) return DDHAL_DRIVER_NOTHANDLED;
    if (lWidth(rd) > kStretchExactMax || lHeight(rd) > kStretchExactMax) return DDHAL_DRIVER_NOTHANDLED;
  }
  if (lWidth(rs) > kTexMaxExtent || lHeight(rs) > kTexMaxExtent) return DDHAL_DRIVER_NOTHANDLED;
  if (bKeyed(pd) && (ppdev->ulBitsPerPixel != 8 && ppdev->ulBitsPerPixel != 15 && ppdev->ulBitsPerPixel != 32))
    return DDHAL_DRIVER_NOTHANDLED;
  vDdOwnerDirectDraw(ppdev);
  vGlStreamBegin(ppdev);
  const BOOL bChroma = bKeyed(pd) && bDDChromaStretch(ppdev, pd);
  vDDSTextureBltRender_P1(ppdev, pd, p, bFilter);
  if (bChroma) vGlPair(ppdev, GLTAG_CHROMA_TEST_MODE, 0);
  pulInlGdiDmaSendAll_GL(ppdev);
  pd->ddRVal = DD_OK;
  return DDHAL_DRIVER_HANDLED;
}

// A screen-to-screen copy of either PERMEDIA chip.
ULONG ulSSCopy(PDEV* ppdev, DD_BLTDATA* pd, ULONG (*pfnTexture)(PDEV*, PVOID)) {
  if (!ppdev || !pd) return DDHAL_DRIVER_NOTHANDLED;
  BltParts p;
  Geometry gs, gd;
  BOOL bRefused;
  if (!bCopyParts(pd, &p, &gs, &gd, &bRefused)) return bRefused ? DDHAL_DRIVER_HANDLED : DDHAL_DRIVER_NOTHANDLED;
  if (bKeyed(pd) || bStretched(pd) || gs.lPitch != gd.lPitch) return pfnTexture(ppdev, pd);
  return ulCopy2D(pd, p, gs, gd);
}

// ---- Copies by the CPU ----

// Whether a system-memory surface's rows are addressable: a positive pitch
// that holds its width and an end inside the address space.
BOOL bSystemRows(const DD_SURFACE_GLOBAL* pGbl, ULONG bytes) {
  const unsigned long long pitch = pGbl->lPitch > 0 ? static_cast<unsigned long long>(pGbl->lPitch) : 0;
  if (pitch == 0 || pitch < static_cast<unsigned long long>(pGbl->wWidth) * bytes) return FALSE;
  const unsigned long long end = static_cast<unsigned long long>(pGbl->fpVidMem) + pitch * pGbl->wHeight;
  return pGbl->fpVidMem != 0 && end <= 0xFFFFFFFFull;
}

ULONG ulSurfaceBits(PDEV* ppdev, const DD_SURFACE_GLOBAL* pGbl) {
  const ULONG bits = pGbl->ddpfSurface.dwRGBBitCount ? pGbl->ddpfSurface.dwRGBBitCount : ppdev->ulBitsPerPixel;
  return bits == 15 ? 16 : bits;
}

BOOL bKnownDepth(ULONG bits) { return bits == 8 || bits == 16 || bits == 32; }


// One row of the block: keyed, converted or plain.
VOID vCopyRow(BYTE* pjDst, const BYTE* pjSrc, const DDCOPYBLOCK& cb) {
  if (cb.ulSrcBits == 16 && cb.ulDstBits == 32) {
    vCopy16to32bpp(reinterpret_cast<ULONG*>(pjDst), reinterpret_cast<const USHORT*>(pjSrc), cb.cx);
  } else if (cb.ulSrcBits == 32 && cb.ulDstBits == 16) {
    vCopy32to16bpp(reinterpret_cast<USHORT*>(pjDst), reinterpret_cast<const ULONG*>(pjSrc), cb.cx);
  } else if (!cb.bKey) {
    std::memcpy(pjDst, pjSrc, cb.cx * (cb.ulSrcBits / 8));
  } else if (cb.ulSrcBits == 8) {
    vSrcCKeyCopy8bpp(pjDst, pjSrc, cb.cx, &cb);
  } else if (cb.ulSrcBits == 16) {
    vSrcCKeyCopy16bpp(reinterpret_cast<USHORT*>(pjDst), reinterpret_cast<const USHORT*>(pjSrc), cb.cx, &cb);
  } else {
    vSrcCKeyCopy32bpp(reinterpret_cast<ULONG*>(pjDst), reinterpret_cast<const ULONG*>(pjSrc), cb.cx, &cb);
  }
}

BOOL bInKey(ULONG pixel, const DDCOPYBLOCK* pcb) {
  if (!(pcb->aulMask[0] | pcb->aulMask[1] | pcb->aulMask[2])) {
    const ULONG cut = pcb->ulSrcBits >= 32 ? ~0u : (1u << pcb->ulSrcBits) - 1;
    return pixel >= (pcb->ulKeyLow & cut) && pixel <= (pcb->ulKeyHigh & cut);
  }
  for (ULONG m : pcb->aulMask) {
    if (!m) continue;
    const ULONG v = pixel & m;
    if (v < (pcb->ulKeyLow & m) || v > (pcb->ulKeyHigh & m)) return FALSE;
  }
  return TRUE;
}

// The chip idle before the CPU touches video memory (as the PERMEDIA Lock
// leaves it: the owner stays DirectDraw's).
VOID vCpuOwnsVideoMemory(PDEV* ppdev) {
  vDdOwnerDirectDraw(ppdev);
  vDdEngineIdle(ppdev);
}

// The whole source rectangle of a system-memory surface in kernel memory
// (rows packed), or NULL with ddRVal set (refused) or not (no memory).
BYTE* pjReadSystemRect(DD_BLTDATA* pd, const DD_SURFACE_GLOBAL* pSrc, ULONG bytes) {
  const ULONG cx = static_cast<ULONG>(lWidth(pd->rSrc)), cy = static_cast<ULONG>(lHeight(pd->rSrc));
  const unsigned long long total = static_cast<unsigned long long>(cx) * cy * bytes;
  if (total > 0x7FFFFFFFull) return nullptr;
  auto* pj = static_cast<BYTE*>(EngAllocMem(0, static_cast<ULONG>(total), ulAllocTag));
  if (!pj) return nullptr;
  for (ULONG y = 0; y < cy; ++y) {
    const ULONG_PTR row = static_cast<ULONG_PTR>(pSrc->fpVidMem) +
                          static_cast<ULONG_PTR>(pd->rSrc.top + static_cast<LONG>(y)) * pSrc->lPitch +
                          static_cast<ULONG_PTR>(pd->rSrc.left) * bytes;
    if (!EngCopyFromUser(pj + static_cast<size_t>(y) * cx * bytes, reinterpret_cast<const VOID*>(row), cx * bytes)) {
      EngFreeMem(pj);
      pd->ddRVal = DDERR_INVALIDPARAMS;
      return nullptr;
    }
  }
  return pj;
}

// The checks of a copy from system memory into video memory: the surfaces,
// a same-size rectangle, the depths. NOTHANDLED / HANDLED in *pul when the
// caller is to stop.
BOOL bSystemToVideo(DD_BLTDATA* pd, BltParts* p, ULONG* pul) {
  *pul = DDHAL_DRIVER_NOTHANDLED;
  if (!bDdBltParts(pd, p)) {
    *pul = DDHAL_DRIVER_HANDLED;
    return FALSE;
  }
  if (!p->pSrc || !bSystemMemory(pd->lpDDSrcSurface) || bSystemMemory(pd->lpDDDestSurface)) return FALSE;
  if ((pd->dwFlags & (DDBLT_COLORFILL | kDestKeys)) || bStretched(pd)) return FALSE;
  const ULONG bits = ulSurfaceBits(p->ppdev, p->pSrc);
  if (!bKnownDepth(bits)) return FALSE;
  if (!bSystemRows(p->pSrc, bits / 8)) {
    pd->ddRVal = DDERR_INVALIDPARAMS;
    *pul = DDHAL_DRIVER_HANDLED;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

// ---- PERMEDIA 2 colour fill ----

ULONG ulDDColorFill_P2(PDEV* ppdev, PVOID pvRequest) {
  auto* pd = static_cast<DD_BLTDATA*>(pvRequest);
  if (!ppdev || !pd) return DDHAL_DRIVER_NOTHANDLED;
  BltParts p;
  if (!bDdBltParts(pd, &p)) return DDHAL_DRIVER_HANDLED;
  Geometry gd;
  if (!(pd->dwFlags & DDBLT_COLORFILL) || !bVideoSurface(ppdev, pd->lpDDDestSurface, p.pDestSurf, pd->rDest, &gd))
    return DDHAL_DRIVER_NOTHANDLED;
  vDdOwnerDirectDraw(ppdev);
  ULONG colour = pd->bltFX.dwFillColor;
  const ULONG bytes = ulDepthBytes(ppdev->ulBitsPerPixel);
  if (bytes == 1) colour = (colour & 0xFF) * 0x01010101u;
  else if (bytes == 2) colour = (colour & 0xFFFF) * 0x00010001u;
  const ULONG readMode = ulDefaultReadMode(ppdev);
  vGlStreamBegin(ppdev);
  // The surface's own pitch for the fill, the screen's again after it.
  const BOOL bOwnPitch = gd.ulPP != (readMode & GLREAD_PP_MASK);
  if (bOwnPitch) vGlPair(ppdev, GLTAG_FB_READ_MODE, (readMode & ~GLREAD_PP_MASK) | gd.ulPP);
  if (gd.ulBase != ulDdShadowPixelOffset(ppdev) || colour != ulDdShadowBlockColor(ppdev)) {
    vGlIndexed(ppdev, ulGlIndexedHeader(GLTAG_FB_READ_MODE, 0x0204), {gd.ulBase, colour});
    ulDdShadowPixelOffset(ppdev) = gd.ulBase;
    ulDdShadowBlockColor(ppdev) = colour;
  }
  const RECTL& r = pd->rDest;
  vGlIndexed(ppdev, ulGlIndexedHeader(GLTAG_START_X_DOM, 0x00D5),
             {Fx(r.left), Fx(r.right), Fx(r.top), static_cast<ULONG>(lHeight(r)), GLRENDER_BLOCK_FILL});
  if (bOwnPitch) vGlPair(ppdev, GLTAG_FB_READ_MODE, readMode);
  pulInlGdiDmaSendAll_GL(ppdev);
  pd->ddRVal = DD_OK;
  return DDHAL_DRIVER_HANDLED;
}

// ---- Screen-to-screen copies and texture blits ----

ULONG ulDDSSCopy_P1(PDEV* ppdev, PVOID pvRequest) {
  return ulSSCopy(ppdev, static_cast<DD_BLTDATA*>(pvRequest), ulDDSSTexureBlt_P1);
}

ULONG ulDDSSCopy_P2(PDEV* ppdev, PVOID pvRequest) {
  return ulSSCopy(ppdev, static_cast<DD_BLTDATA*>(pvRequest), ulDDSSTextureBlt_P2);
}

ULONG ulDDSSTexureBlt_P1(PDEV* ppdev, PVOID pvRequest) { return ulDDSSTextureBlt_P1(ppdev, pvRequest); }

ULONG ulDDSSTextureBlt_P1(PDEV* ppdev, PVOID pvRequest) {
  return ulTextureBlt(ppdev, static_cast<DD_BLTDATA*>(pvRequest), FALSE);
}

// PERMEDIA 2 filters its stretches when the video options ask for it.
ULONG ulDDSSTextureBlt_P2(PDEV* ppdev, PVOID pvRequest) {
  if (!ppdev) return DDHAL_DRIVER_NOTHANDLED;
  const BOOL bFilter = (DdStateOf(ppdev).flDirectDraw & DDRAW_OPTION_10000) != 0;
  return ulTextureBlt(ppdev, static_cast<DD_BLTDATA*>(pvRequest), bFilter);
}

BOOL bDDChromaStretch(PDEV* ppdev, const DD_BLTDATA* pd) {
  const ULONG bits = ppdev->ulBitsPerPixel;
  if (bits != 8 && bits != 15 && bits != 32) return FALSE;
  const DDCOLORKEY key = SourceKey(pd);
  // The bounds in the chip's component order: red in byte 0.
  auto convert = [&](ULONG k) -> ULONG {
    if (bits == 15) return ((k >> 10) & 0x1F) | ((k >> 5) & 0x1F) << 8 | (k & 0x1F) << 16;
    if (bits == 32) return (k & 0x0000FF00u) | (k & 0xFF) << 16 | ((k >> 16) & 0xFF);
    return k & 0xFF;
  };
  ULONG lo = convert(key.dwColorSpaceLowValue), hi = convert(key.dwColorSpaceHighValue);
  if (bits != 8) hi |= 0xFF000000u;  // any alpha
  const ULONG format = ((DdStateOf(ppdev).ddsPrimary.ulFormat & 0xF) | kColourOrderRgb) << 8;
  vGlPair(ppdev, GLTAG_ALPHA_BLEND_MODE, format);
  vGlIndexed(ppdev, ulGlIndexedHeader(GLTAG_CHROMA_UPPER_BOUND & ~0xFu, 0x000E), {hi, lo, kChromaSourceKey});
  return TRUE;
}

VOID vDDSTextureBltRender_P1(PDEV* ppdev, const DD_BLTDATA* pd, const BltParts& p, BOOL bFilter) {
  Geometry gs{}, gd{};
  bGeometry(ppdev, p.pSrc, p.pSrcSurf, &gs);
  bGeometry(ppdev, p.pDest, p.pDestSurf, &gd);
  const RECTL& rd = pd->rDest;
  const RECTL& rs = pd->rSrc;
  const LONG dw = lWidth(rd), dh = lHeight(rd), sw = lWidth(rs), sh = lHeight(rs);
  const ULONG bytes = ulDepthBytes(ppdev->ulBitsPerPixel);
  const ULONG sizeCode = bytes == 1 ? 0 : bytes == 2 ? 1 : 2;
  // The texture is the source rectangle: texel (0, 0) is its top-left pixel.
  const ULONG base = static_cast<ULONG>(gs.ulBase + static_cast<LONGLONG>(rs.top) * gs.lPitch + rs.left);
  // Steps rounded up: the nearest texel to the left and above, exactly.
  auto step = [](LONG from, LONG to) {
    return static_cast<ULONG>(((static_cast<LONGLONG>(from) << kTexFraction) + to - 1) / to);
  };
  const ULONG dsdx = step(sw, dw), dtdy = step(sh, dh);
  // Within one surface the copy runs away from its source (it is not a
  // stretch then: the rectangles of a stretch there are apart).
  const bool same = p.pSrc == p.pDest && sw == dw && sh == dh;
  const bool rightToLeft = same && rs.left < rd.left, bottomUp = same && rs.top < rd.top;
  const ULONG sStart = rightToLeft ? static_cast<ULONG>(sw) << kTexFraction : 0;
  const ULONG tStart = bottomUp ? static_cast<ULONG>(sh - 1) << kTexFraction : 0;
  const ULONG readMode = ulDefaultReadMode(ppdev);
  vGlPair(ppdev, GLTAG_FB_READ_MODE, (readMode & ~GLREAD_PP_MASK) | gd.ulPP);
  vGlPair(ppdev, GLTAG_FB_PIXEL_OFFSET, gd.ulBase);
  ulDdShadowPixelOffset(ppdev) = gd.ulBase;
  vGlPair(ppdev, GLTAG_PM_TEXTURE_BASE_ADDRESS, base);
  vGlPair(ppdev, GLTAG_PM_TEXTURE_MAP_FORMAT, gs.ulPP | sizeCode << kTexelSizeShift);
  vGlPair(ppdev, GLTAG_TEXTURE_ADDRESS_MODE, kTexEnable);
  vGlPair(ppdev, GLTAG_PM_TEXTURE_READ_MODE, kTexEnable | (bFilter ? kTexFilter : 0));
  vGlIndexed(ppdev, ulGlIndexedHeader(GLTAG_TEXTURE_ADDRESS_MODE, 0x007E),
             {sStart, dsdx, 0, tStart, 0, bottomUp ? static_cast<ULONG>(-(1 << kTexFraction)) : dtdy});
  const ULONG xDom = Fx(rightToLeft ? rd.right : rd.left), xSub = Fx(rightToLeft ? rd.left : rd.right);
  const ULONG yStart = bottomUp ? Fx(rd.bottom) - 0x10000u : Fx(rd.top);
  vGlIndexed(ppdev, ulGlIndexedHeader(GLTAG_START_X_DOM, 0x00F5),
             {xDom, xSub, yStart, bottomUp ? kDyUp : kDyDown, static_cast<ULONG>(dh), GLRENDER_TEXTURE});
  if (bottomUp) vGlPair(ppdev, GLTAG_DY, kDyDown);
  vGlPair(ppdev, GLTAG_TEXTURE_ADDRESS_MODE, 0);
  vGlPair(ppdev, GLTAG_PM_TEXTURE_READ_MODE, 0);
  vGlPair(ppdev, GLTAG_FB_READ_MODE, readMode);
}

// ---- Copies between system memory and video memory ----

VOID vEscapeSurfaceOverride(const DD_BLTDATA* pd, const BltParts& p, DDCOPYBLOCK* pcb) {
  *pcb = DDCOPYBLOCK{};
  PDEV* ppdev = p.ppdev;
  pcb->cx = static_cast<ULONG>(lWidth(pd->rDest));
  pcb->cy = static_cast<ULONG>(lHeight(pd->rDest));
  pcb->ulSrcBits = ulSurfaceBits(ppdev, p.pSrc);
  pcb->ulDstBits = ulSurfaceBits(ppdev, p.pDest);
  pcb->bKey = bKeyed(pd);
  const DDCOLORKEY key = SourceKey(pd);
  pcb->ulKeyLow = key.dwColorSpaceLowValue;
  pcb->ulKeyHigh = key.dwColorSpaceHighValue;
  const DDPIXELFORMAT& f = p.pSrc->ddpfSurface;
  // The source's own masks; without any, the screen's (a surface of the
  // display's format); a palette has none.
  const BOOL bPalette = (f.dwFlags & DDPF_PALETTEINDEXED8) || pcb->ulSrcBits == 8;
  if (!bPalette && (f.dwRBitMask | f.dwGBitMask | f.dwBBitMask)) {
    pcb->aulMask[0] = f.dwRBitMask, pcb->aulMask[1] = f.dwGBitMask, pcb->aulMask[2] = f.dwBBitMask;
  } else if (!bPalette) {
    pcb->aulMask[0] = ppdev->ulRedMask, pcb->aulMask[1] = ppdev->ulGreenMask, pcb->aulMask[2] = ppdev->ulBlueMask;
  }
  pcb->lSrcDelta = p.pSrc->lPitch;
  pcb->lDstDelta = p.pDest->lPitch;
}

VOID vSrcCKeyCopy8bpp(BYTE* pjDst, const BYTE* pjSrc, ULONG c, const DDCOPYBLOCK* pcb) {
  for (ULONG i = 0; i < c; ++i)
    if (!bInKey(pjSrc[i], pcb)) pjDst[i] = pjSrc[i];
}

VOID vSrcCKeyCopy16bpp(USHORT* pusDst, const USHORT* pusSrc, ULONG c, const DDCOPYBLOCK* pcb) {
  for (ULONG i = 0; i < c; ++i) {
    USHORT v;
    std::memcpy(&v, pusSrc + i, sizeof v);
    if (!bInKey(v, pcb)) std::memcpy(pusDst + i, &v, sizeof v);
  }
}

VOID vSrcCKeyCopy32bpp(ULONG* pulDst, const ULONG* pulSrc, ULONG c, const DDCOPYBLOCK* pcb) {
  for (ULONG i = 0; i < c; ++i) {
    ULONG v;
    std::memcpy(&v, pulSrc + i, sizeof v);
    if (!bInKey(v, pcb)) std::memcpy(pulDst + i, &v, sizeof v);
  }
}

// 5:5:5 to 8:8:8: each component's bits repeated into the low bits, so
// white stays white and the way back is exact.
VOID vCopy16to32bpp(ULONG* pulDst, const USHORT* pusSrc, ULONG c) {
  for (ULONG i = 0; i < c; ++i) {
    USHORT s;
    std::memcpy(&s, pusSrc + i, sizeof s);
    auto widen = [](ULONG v) { return (v << 3) | (v >> 2); };
    const ULONG d = widen((s >> 10) & 0x1F) << 16 | widen((s >> 5) & 0x1F) << 8 | widen(s & 0x1F);
    std::memcpy(pulDst + i, &d, sizeof d);
  }
}

VOID vCopy32to16bpp(USHORT* pusDst, const ULONG* pulSrc, ULONG c) {
  for (ULONG i = 0; i < c; ++i) {
    ULONG s;
    std::memcpy(&s, pulSrc + i, sizeof s);
    const USHORT d = static_cast<USHORT>(((s >> 19) & 0x1F) << 10 | ((s >> 11) & 0x1F) << 5 | ((s >> 3) & 0x1F));
    std::memcpy(pusDst + i, &d, sizeof d);
  }
}

// The chip draws the rows from host data, a word per pixel, through the
// chroma test for a key.
ULONG ulDDSMCopy_P2(PDEV* ppdev, PVOID pvRequest) {
  auto* pd = static_cast<DD_BLTDATA*>(pvRequest);
  if (!ppdev || !pd) return DDHAL_DRIVER_NOTHANDLED;
  BltParts p;
  ULONG ul;
  if (!bSystemToVideo(pd, &p, &ul)) return ul;
  Geometry gd;
  const ULONG bits = ulSurfaceBits(ppdev, p.pSrc);
  if (bits / 8 != ulDepthBytes(ppdev->ulBitsPerPixel) ||
      !bVideoSurface(ppdev, pd->lpDDDestSurface, p.pDestSurf, pd->rDest, &gd))
    return DDHAL_DRIVER_NOTHANDLED;
  if (bKeyed(pd) && ppdev->ulBitsPerPixel != 8 && ppdev->ulBitsPerPixel != 15 && ppdev->ulBitsPerPixel != 32)
    return DDHAL_DRIVER_NOTHANDLED;
  const ULONG bytes = bits / 8;
  BYTE* pj = pjReadSystemRect(pd, p.pSrc, bytes);
  if (!pj) return pd->ddRVal == DDERR_INVALIDPARAMS ? DDHAL_DRIVER_HANDLED : DDHAL_DRIVER_NOTHANDLED;
  vDdOwnerDirectDraw(ppdev);
  vGlStreamBegin(ppdev);
  const BOOL bChroma = bKeyed(pd) && bDDChromaStretch(ppdev, pd);
  const ULONG readMode = ulDefaultReadMode(ppdev);
  const RECTL& rd = pd->rDest;
  vGlPair(ppdev, GLTAG_FB_READ_MODE, (readMode & ~GLREAD_PP_MASK) | gd.ulPP);
  vGlPair(ppdev, GLTAG_FB_PIXEL_OFFSET, gd.ulBase);
  ulDdShadowPixelOffset(ppdev) = gd.ulBase;
  vGlIndexed(ppdev, ulGlIndexedHeader(GLTAG_START_X_DOM, 0x00F5),
             {Fx(rd.left), Fx(rd.right), Fx(rd.top), kDyDown, static_cast<ULONG>(lHeight(rd)), GLRENDER_HOST_COLOR});
  const ULONG n = static_cast<ULONG>(lWidth(rd)) * static_cast<ULONG>(lHeight(rd));
  ULONG w[GL_GROUP_MAX];
  for (ULONG i = 0; i < n;) {
    const ULONG c = std::min(n - i, kHostWordsPerGroup);
    w[0] = (c - 1) << 16 | GLTAG_COLOR;
    for (ULONG k = 0; k < c; ++k, ++i) {
      ULONG v = 0;
      std::memcpy(&v, pj + static_cast<size_t>(i) * bytes, bytes);
      w[1 + k] = v;
    }
    vGlGroup(ppdev, w, c + 1);
  }
  EngFreeMem(pj);
  if (bChroma) vGlPair(ppdev, GLTAG_CHROMA_TEST_MODE, 0);
  vGlPair(ppdev, GLTAG_FB_READ_MODE, readMode);
  pulInlGdiDmaSendAll_GL(ppdev);
  pd->ddRVal = DD_OK;
  return DDHAL_DRIVER_HANDLED;
}

// The CPU copies the rows (5:5:5 and 8:8:8 converted either way).
ULONG ulDDSMCopy_SW(PDEV* ppdev, PVOID pvRequest) {
  auto* pd = static_cast<DD_BLTDATA*>(pvRequest);
  if (!ppdev || !pd) return DDHAL_DRIVER_NOTHANDLED;
  BltParts p;
  ULONG ul;
  if (!bSystemToVideo(pd, &p, &ul)) return ul;
  DDCOPYBLOCK cb;
  vEscapeSurfaceOverride(pd, p, &cb);
  if (!bKnownDepth(cb.ulDstBits) || (cb.ulSrcBits != cb.ulDstBits && cb.bKey) ||
      (cb.ulSrcBits != cb.ulDstBits && cb.ulSrcBits + cb.ulDstBits != 48) || !ppdev->pvFrameBuffer)
    return DDHAL_DRIVER_NOTHANDLED;
  const ULONG sbytes = cb.ulSrcBits / 8, dbytes = cb.ulDstBits / 8;
  if (!bInVideoMemory(ppdev, p.pDest, pd->rDest, dbytes)) return DDHAL_DRIVER_NOTHANDLED;
  BYTE* pj = pjReadSystemRect(pd, p.pSrc, sbytes);
  if (!pj) return pd->ddRVal == DDERR_INVALIDPARAMS ? DDHAL_DRIVER_HANDLED : DDHAL_DRIVER_NOTHANDLED;
  vCpuOwnsVideoMemory(ppdev);
  BYTE* pjDst = static_cast<BYTE*>(ppdev->pvFrameBuffer) + p.pDest->fpVidMem +
                static_cast<LONGLONG>(pd->rDest.top) * p.pDest->lPitch + static_cast<LONGLONG>(pd->rDest.left) * dbytes;
  for (ULONG y = 0; y < cb.cy; ++y)
    vCopyRow(pjDst + static_cast<LONGLONG>(y) * cb.lDstDelta, pj + static_cast<size_t>(y) * cb.cx * sbytes, cb);
  EngFreeMem(pj);
  pd->ddRVal = DD_OK;
  return DDHAL_DRIVER_HANDLED;
}

// The CPU copies video memory into the process's system-memory surface
// (8:8:8 and 5:5:5 converted either way); with a key the rows are merged in
// kernel memory and written back whole.
ULONG ulDDMSCopy_SW(PDEV* ppdev, PVOID pvRequest) {
  auto* pd = static_cast<DD_BLTDATA*>(pvRequest);
  if (!ppdev || !pd) return DDHAL_DRIVER_NOTHANDLED;
  BltParts p;
  if (!bDdBltParts(pd, &p)) return DDHAL_DRIVER_HANDLED;
  if (!p.pSrc || bSystemMemory(pd->lpDDSrcSurface) || !bSystemMemory(pd->lpDDDestSurface)) return DDHAL_DRIVER_NOTHANDLED;
  if ((pd->dwFlags & (DDBLT_COLORFILL | kDestKeys)) || bStretched(pd) || !ppdev->pvFrameBuffer)
    return DDHAL_DRIVER_NOTHANDLED;
  DDCOPYBLOCK cb;
  vEscapeSurfaceOverride(pd, p, &cb);
  if (!bKnownDepth(cb.ulSrcBits) || !bKnownDepth(cb.ulDstBits) || (cb.ulSrcBits != cb.ulDstBits && cb.bKey) ||
      (cb.ulSrcBits != cb.ulDstBits && cb.ulSrcBits + cb.ulDstBits != 48))
    return DDHAL_DRIVER_NOTHANDLED;
  const ULONG bytes = cb.ulSrcBits / 8, dbytes = cb.ulDstBits / 8;
  if (!bInVideoMemory(ppdev, p.pSrc, pd->rSrc, bytes)) return DDHAL_DRIVER_NOTHANDLED;
  if (!bSystemRows(p.pDest, dbytes)) {
    pd->ddRVal = DDERR_INVALIDPARAMS;
    return DDHAL_DRIVER_HANDLED;
  }
  const ULONG cbRow = cb.cx * dbytes;
  auto* pjRow = static_cast<BYTE*>(EngAllocMem(0, cbRow, ulAllocTag));
  if (!pjRow) return DDHAL_DRIVER_NOTHANDLED;
  vCpuOwnsVideoMemory(ppdev);
  const BYTE* pjSrc = static_cast<const BYTE*>(ppdev->pvFrameBuffer) + p.pSrc->fpVidMem +
                      static_cast<LONGLONG>(pd->rSrc.top) * p.pSrc->lPitch + static_cast<LONGLONG>(pd->rSrc.left) * bytes;
  pd->ddRVal = DD_OK;
  for (ULONG y = 0; y < cb.cy; ++y) {
    VOID* pvUser = reinterpret_cast<VOID*>(static_cast<ULONG_PTR>(p.pDest->fpVidMem) +
                                           static_cast<ULONG_PTR>(pd->rDest.top + static_cast<LONG>(y)) * p.pDest->lPitch +
                                           static_cast<ULONG_PTR>(pd->rDest.left) * dbytes);
    const BYTE* pjLine = pjSrc + static_cast<LONGLONG>(y) * cb.lSrcDelta;
    if (cb.bKey && !EngCopyFromUser(pjRow, pvUser, cbRow)) {
      pd->ddRVal = DDERR_INVALIDPARAMS;
      break;
    }
    vCopyRow(pjRow, pjLine, cb);
    if (!EngCopyToUser(pvUser, pjRow, cbRow)) {
      pd->ddRVal = DDERR_INVALIDPARAMS;
      break;
    }
  }
  EngFreeMem(pjRow);
  return DDHAL_DRIVER_HANDLED;
}
