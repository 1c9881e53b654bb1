// CPU drawing through the frame-buffer aperture: the access bracket that
// idles the engine before the processor touches video memory and marks the
// CPU as the chip's last user afterwards, plain copies between DIBs and the
// screen, the translating copies from 4, 8, 16 and 24 bpp, their list
// forms, the dispatch through the blit tables, the CPU fill of the pattern
// and destination ROPs, the CPU stretch and the box enumeration.
#include <cstring>

#include "trovad.h"

namespace {

constexpr ULONG kRopCopy = 0xCCCC;
constexpr ULONG kOwnerCpu = 0x10000;

bool IsEngineBitmap(const SURFOBJ* pso) { return pso->iType == STYPE_BITMAP; }

// The bracket of one call: entered once, left once, and only while the
// PDEV is enabled.
class CpuAccess {
 public:
  explicit CpuAccess(PDEV* ppdev) : ppdev_(ppdev && ppdev->ulEnableState == PDEV_ENABLED ? ppdev : nullptr) {
    if (ppdev_ && ppdev_->fn.pfnEnableDirectFrameBufferAccess) ppdev_->fn.pfnEnableDirectFrameBufferAccess(ppdev_);
  }
  ~CpuAccess() {
    if (ppdev_ && ppdev_->fn.pfnReenableHwAccelAccess) ppdev_->fn.pfnReenableHwAccelAccess(ppdev_);
  }
  CpuAccess(const CpuAccess&) = delete;
  CpuAccess& operator=(const CpuAccess&) = delete;

 private:
  PDEV* ppdev_;
};

LONG FormatBytes(ULONG f) { return f >= BMF_8BPP && f <= BMF_32BPP ? static_cast<LONG>(f) - 2 : 0; }

bool Trivial(const XLATEOBJ* pxlo) { return !pxlo || (pxlo->flXlate & XO_TRIVIAL); }

// The rectangle and the source rectangle it reads lie inside both surfaces.
bool Inside(const SURFOBJ* pso, LONG l, LONG t, LONG r, LONG b) {
  return pso->pvScan0 && l >= 0 && t >= 0 && r <= pso->sizlBitmap.cx && b <= pso->sizlBitmap.cy;
}

bool Fits(const SURFOBJ* trg, const SURFOBJ* src, const RECTL& rc, const POINTL& ps) {
  return Inside(trg, rc.left, rc.top, rc.right, rc.bottom) &&
         Inside(src, ps.x, ps.y, ps.x + (rc.right - rc.left), ps.y + (rc.bottom - rc.top));
}

uint8_t* Row(SURFOBJ* pso, LONG y) { return static_cast<uint8_t*>(pso->pvScan0) + static_cast<ptrdiff_t>(y) * pso->lDelta; }

// b bytes from p to h, h being the frame-buffer side whose alignment sets
// the dword run: single bytes up to the boundary, dwords, single bytes.
void CopyRow(uint8_t* dst, const uint8_t* src, LONG b, uintptr_t fb) {
  const LONG head = static_cast<LONG>((0 - fb) & 3);
  if (head >= b) {
    for (LONG i = 0; i < b; ++i) dst[i] = src[i];
    return;
  }
  LONG i = 0;
  for (; i < head; ++i) dst[i] = src[i];
  for (LONG n = (b - head) / 4; n > 0; --n, i += 4) {
    uint32_t w;
    std::memcpy(&w, src + i, 4);
    std::memcpy(dst + i, &w, 4);
  }
  for (; i < b; ++i) dst[i] = src[i];
}

BOOL SameFormatCopy(SURFOBJ* trg, SURFOBJ* src, XLATEOBJ* pxlo, RECTL* prcl, POINTL* pptl, ULONG rop4, bool to_screen) {
  if (rop4 != kRopCopy || !Trivial(pxlo) || !trg || !src || !prcl || !pptl) return FALSE;
  const RECTL rc = *prcl;
  if (rc.left >= rc.right || rc.top >= rc.bottom) return TRUE;
  const LONG bpp = FormatBytes(trg->iBitmapFormat);
  if (!bpp || trg->iBitmapFormat != src->iBitmapFormat || !Fits(trg, src, rc, *pptl)) return FALSE;
  PDEV* ppdev = to_screen ? ppdevFromDeviceSurface(trg) : ppdevFromDeviceSurface(src);
  const bool bracket = ppdev && (!IsEngineBitmap(trg) || !IsEngineBitmap(src));
  CpuAccess access(bracket ? ppdev : nullptr);
  const LONG b = (rc.right - rc.left) * bpp;
  for (LONG y = rc.top; y < rc.bottom; ++y) {
    uint8_t* d = Row(trg, y) + static_cast<ptrdiff_t>(rc.left) * bpp;
    const uint8_t* s = Row(src, pptl->y + (y - rc.top)) + static_cast<ptrdiff_t>(pptl->x) * bpp;
    CopyRow(d, s, b, reinterpret_cast<uintptr_t>(to_screen ? d : s));
  }
  return TRUE;
}

// A translated source pixel; indices beyond the table read 0.
ULONG Lookup(const XLATEOBJ* pxlo, ULONG i) { return i < pxlo->cEntries ? pxlo->pulXlate[i] : 0; }

ULONG SourcePixel(SURFOBJ* src, const uint8_t* row, LONG x, const XLATEOBJ* pxlo) {
  switch (src->iBitmapFormat) {
    case BMF_8BPP: return Lookup(pxlo, row[x]);
    case BMF_4BPP: return Lookup(pxlo, (x & 1) ? row[x >> 1] & 0xF : row[x >> 1] >> 4);
    case BMF_24BPP: {
      const uint8_t* p = row + 3 * static_cast<ptrdiff_t>(x);
      return XLATEOBJ_iXlate(const_cast<XLATEOBJ*>(pxlo), static_cast<ULONG>(p[0]) | static_cast<ULONG>(p[1]) << 8 |
                                       static_cast<ULONG>(p[2]) << 16);
    }
    default: {
      uint16_t v;
      std::memcpy(&v, row + 2 * x, 2);
      auto ch = [](ULONG c) { return (c << 3) | (c >> 2); };
      return ch((v >> 10) & 0x1F) << 16 | ch((v >> 5) & 0x1F) << 8 | ch(v & 0x1F);
    }
  }
}

BOOL TranslatingCopy(SURFOBJ* trg, SURFOBJ* src, XLATEOBJ* pxlo, RECTL* prcl, POINTL* pptl, ULONG rop4,
                     ULONG src_format, ULONG trg_format) {
  if (rop4 != kRopCopy || !trg || !src || !prcl || !pptl) return FALSE;
  if (src_format == BMF_16BPP) {
    if (pxlo && pxlo->flXlate != XO_TRIVIAL) return FALSE;
  } else if (src_format == BMF_24BPP) {
    // True colour to 16 bpp needs the engine's colour conversion.
    if (!pxlo || (pxlo->flXlate & XO_TRIVIAL)) return FALSE;
  } else if (!pxlo || !pxlo->pulXlate || !pxlo->cEntries) {
    return FALSE;
  }
  if (src->iBitmapFormat != src_format || trg->iBitmapFormat != trg_format) return FALSE;
  const RECTL rc = *prcl;
  if (rc.left >= rc.right || rc.top >= rc.bottom) return TRUE;
  if (!Fits(trg, src, rc, *pptl)) return FALSE;
  CpuAccess access(ppdevFromDeviceSurface(trg));
  for (LONG y = rc.top; y < rc.bottom; ++y) {
    uint8_t* d = Row(trg, y);
    const uint8_t* s = Row(src, pptl->y + (y - rc.top));
    LONG sx = pptl->x;
    if (trg_format == BMF_32BPP) {
      for (LONG x = rc.left; x < rc.right; ++x, ++sx) {
        const uint32_t v = SourcePixel(src, s, sx, pxlo);
        std::memcpy(d + 4 * x, &v, 4);
      }
      continue;
    }
    if (trg_format == BMF_24BPP) {
      for (LONG x = rc.left; x < rc.right; ++x, ++sx) {
        const ULONG v = SourcePixel(src, s, sx, pxlo);
        uint8_t* p = d + 3 * static_cast<ptrdiff_t>(x);
        p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8), p[2] = static_cast<uint8_t>(v >> 16);
      }
      continue;
    }
    // 16 bpp: pixels in pairs as dwords, the first pixel in the low half;
    // an odd first pixel and a single last pixel merge into their dword.
    LONG x = rc.left;
    auto merge = [&](LONG px, uint32_t v) {
      uint8_t* dw = d + 4 * (px >> 1);
      uint32_t w;
      std::memcpy(&w, dw, 4);
      w = (px & 1) ? (w & 0x0000FFFFu) | (v << 16) : (w & 0xFFFF0000u) | (v & 0xFFFF);
      std::memcpy(dw, &w, 4);
    };
    if (x & 1) {
      merge(x, SourcePixel(src, s, sx++, pxlo) & 0xFFFF);
      ++x;
    }
    for (; x + 1 < rc.right; x += 2) {
      const uint32_t lo = SourcePixel(src, s, sx++, pxlo) & 0xFFFF;
      const uint32_t hi = SourcePixel(src, s, sx++, pxlo) & 0xFFFF;
      const uint32_t w = lo | hi << 16;
      std::memcpy(d + 2 * x, &w, 4);
    }
    if (x < rc.right) merge(x, SourcePixel(src, s, sx, pxlo) & 0xFFFF);
  }
  return TRUE;
}

// The translations the translating copies handle: a table for 4 and 8 bpp
// sources, none or XO_TRIVIAL for 5-5-5 sources.
bool TranslationHandled(const SURFOBJ* src, const XLATEOBJ* pxlo) {
  if (!src) return false;
  if (src->iBitmapFormat == BMF_16BPP) return !pxlo || pxlo->flXlate == XO_TRIVIAL;
  return pxlo && pxlo->pulXlate && pxlo->cEntries;
}

// A list of rectangles, each with its own source point, through one
// single-rectangle copy.
VOID ListOf(PFN_BLITSINGLE pfn, SURFOBJ* trg, SURFOBJ* src, XLATEOBJ* pxlo, ULONG c, RECTL* prcl, POINTL* pptl) {
  if (!prcl || !pptl) return;
  for (ULONG i = 0; i < c; ++i) pfn(trg, src, pxlo, prcl + i, pptl + i, nullptr, nullptr, kRopCopy);
}

// Nearest-pixel stretch of a rectangle of n-byte pixels: each target pixel
// takes the source pixel its position maps to.
template <int N>
VOID StretchPixels(const DIRECTSTRETCH* pds) {
  if (!pds || !pds->pjSrc || !pds->pjDst || pds->cxSrc <= 0 || pds->cySrc <= 0 || pds->cxDst <= 0 || pds->cyDst <= 0)
    return;
  for (LONG y = 0; y < pds->cyDst; ++y) {
    const LONG sy = pds->ySrc + static_cast<LONG>(static_cast<long long>(y) * pds->cySrc / pds->cyDst);
    const uint8_t* s = pds->pjSrc + static_cast<ptrdiff_t>(sy) * pds->lDeltaSrc;
    uint8_t* d = pds->pjDst + static_cast<ptrdiff_t>(pds->yDst + y) * pds->lDeltaDst;
    for (LONG x = 0; x < pds->cxDst; ++x) {
      const LONG sx = pds->xSrc + static_cast<LONG>(static_cast<long long>(x) * pds->cxSrc / pds->cxDst);
      std::memcpy(d + static_cast<ptrdiff_t>(pds->xDst + x) * N, s + static_cast<ptrdiff_t>(sx) * N, N);
    }
  }
}

// The ROP3s of pattern and destination on one pixel value.
ULONG RopPixel(ULONG rop3, ULONG c, ULONG d) {
  if (rop3 == 0x50 || rop3 == 0x55 || rop3 == 0xF5) d = ~d;
  if (rop3 == 0x0A || rop3 == 0xAF) c = ~c;
  ULONG v = d;
  switch (rop3) {
    case 0x05: case 0xAF: case 0xF5: case 0xFA: v = d | c; break;
    case 0x0A: case 0x50: case 0x5F: case 0xA0: v = d & c; break;
    case 0x5A: case 0xA5: v = d ^ c; break;
    default: break;  // 0x55: the inverted destination
  }
  if (rop3 == 0x05 || rop3 == 0x5F || rop3 == 0xA5) v = ~v;
  return v;
}

}  // namespace

VOID T_EnableDirectFrameBufferAccess_GLint(PDEV* ppdev) {
  // The CPU used the chip last and nothing has drawn since: still idle.
  if (ppdev->ulChipOwner & kOwnerCpu) return;
  T_GLintSync(ppdev);
}

VOID T_ReenableHwAccelAccess_GLint(PDEV* ppdev) { ppdev->ulChipOwner = kOwnerCpu; }

BOOL bBlitMxSxSingle_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID, PVOID,
                        ULONG ulRop4) {
  return SameFormatCopy(psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, ulRop4, true);
}

BOOL bBlitSxMxSingle_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID, PVOID,
                        ULONG ulRop4) {
  return SameFormatCopy(psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, ulRop4, false);
}

BOOL bBlitM8S32Single_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID,
                         PVOID, ULONG ulRop4) {
  return TranslatingCopy(psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, ulRop4, BMF_8BPP, BMF_32BPP);
}

BOOL bBlitM4S32Single_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID,
                         PVOID, ULONG ulRop4) {
  return TranslatingCopy(psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, ulRop4, BMF_4BPP, BMF_32BPP);
}

BOOL bBlitM8S16Single_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID,
                         PVOID, ULONG ulRop4) {
  return TranslatingCopy(psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, ulRop4, BMF_8BPP, BMF_16BPP);
}

BOOL bBlitM4S16Single_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID,
                         PVOID, ULONG ulRop4) {
  return TranslatingCopy(psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, ulRop4, BMF_4BPP, BMF_16BPP);
}

BOOL bBlitM16S32Single_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID,
                          PVOID, ULONG ulRop4) {
  return TranslatingCopy(psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, ulRop4, BMF_16BPP, BMF_32BPP);
}

BOOL bRectDrawSingle_SW(SURFOBJ* psoTrg, RECTL* prcl, BRUSHOBJ* pbo, POINTL*, ULONG ulRop4) {
  // A fill without a brush or with a pattern brush is declined, as is a
  // ROP4 whose two ROP3s differ.
  if (!psoTrg || !prcl || !pbo || pbo->iSolidColor == 0xFFFFFFFFu || (ulRop4 >> 8) != (ulRop4 & 0xFF)) return FALSE;
  const ULONG rop3 = ulRop4 & 0xFF;
  if (rop3 == 0xAA) return TRUE;
  PDEV* ppdev = ppdevFromDeviceSurface(psoTrg);
  const ULONG bits = ppdev ? ppdev->ulBitsPerPixel : 8 * static_cast<ULONG>(FormatBytes(psoTrg->iBitmapFormat));
  const LONG bpp = static_cast<LONG>((bits + 7) / 8);
  if (bpp < 1 || bpp > 4) return FALSE;
  // The rectangle is kept inside the target surface.
  const LONG left = prcl->left > 0 ? prcl->left : 0, top = prcl->top > 0 ? prcl->top : 0;
  const LONG right = prcl->right < psoTrg->sizlBitmap.cx ? prcl->right : psoTrg->sizlBitmap.cx;
  const LONG bottom = prcl->bottom < psoTrg->sizlBitmap.cy ? prcl->bottom : psoTrg->sizlBitmap.cy;
  if (!psoTrg->pvScan0 || left >= right || top >= bottom) return TRUE;
  const ULONG mask = bpp == 4 ? 0xFFFFFFFFu : (1u << (8 * bpp)) - 1;
  const ULONG c = pbo->iSolidColor;
  const ULONG white = ppdev && ppdev->flColorMaskUnion ? ppdev->flColorMaskUnion & mask : mask;
  const bool reads = rop3 != 0xF0 && rop3 != 0x00 && rop3 != 0xFF && rop3 != 0x0F;
  CpuAccess access(ppdevFromDeviceSurface(psoTrg));
  for (LONG y = top; y < bottom; ++y) {
    uint8_t* p = Row(psoTrg, y) + static_cast<ptrdiff_t>(left) * bpp;
    for (LONG x = left; x < right; ++x, p += bpp) {
      ULONG d = 0;
      if (reads) std::memcpy(&d, p, static_cast<size_t>(bpp));
      ULONG v;
      switch (rop3) {
        case 0xF0: v = c; break;
        case 0x00: v = 0; break;
        case 0xFF: v = white; break;
        case 0x0F: v = ~c; break;
        default: v = RopPixel(rop3, c, d); break;
      }
      v &= mask;
      std::memcpy(p, &v, static_cast<size_t>(bpp));
    }
  }
  return TRUE;
}

BOOL bBlitM8S24Single_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID,
                         PVOID, ULONG ulRop4) {
  return TranslatingCopy(psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, ulRop4, BMF_8BPP, BMF_24BPP);
}

BOOL bBlitM24S16Single_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID,
                          PVOID, ULONG ulRop4) {
  return TranslatingCopy(psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, ulRop4, BMF_24BPP, BMF_16BPP);
}

// Nothing to draw; a table translation whose vector is not at hand yet is
// fetched from the engine.
BOOL bBlitNOOPSingle(SURFOBJ*, SURFOBJ*, XLATEOBJ* pxlo, RECTL*, POINTL*, PVOID, PVOID, ULONG) {
  if (pxlo && !(pxlo->flXlate & XO_TRIVIAL) && !pxlo->pulXlate) XLATEOBJ_piVector(pxlo);
  return TRUE;
}

// One rectangle through the blit tables: screen to screen, screen to DIB
// by the DIB's format, DIB to screen by the DIB's format. FALSE (the caller
// punts) when no entry takes the copy.
BOOL bBlitSingle_HW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID pv1,
                    PVOID pv2, ULONG ulRop4) {
  if (!psoTrg || !psoSrc) return FALSE;
  const bool trg_dev = psoTrg->iType != STYPE_BITMAP, src_dev = psoSrc->iType != STYPE_BITMAP;
  PDEV* ppdev = trg_dev ? ppdevFromDeviceSurface(psoTrg) : ppdevFromDeviceSurface(psoSrc);
  if (!ppdev || (!trg_dev && !src_dev)) return FALSE;
  PFN_BLITSINGLE pfn = nullptr;
  const ULONG n = static_cast<ULONG>(sizeof ppdev->fn.apfnBlitFromScreen / sizeof ppdev->fn.apfnBlitFromScreen[0]);
  if (trg_dev && src_dev)
    pfn = ppdev->fn.apfnBlitFromScreen[0];
  else if (src_dev)
    pfn = psoTrg->iBitmapFormat < n ? ppdev->fn.apfnBlitFromScreen[psoTrg->iBitmapFormat] : nullptr;
  else
    pfn = psoSrc->iBitmapFormat < n ? ppdev->fn.apfnBlitToScreen[psoSrc->iBitmapFormat] : nullptr;
  return pfn ? pfn(psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, pv1, pv2, ulRop4) : FALSE;
}

// The list copies take ROP4 0xCCCC only; the set-ups tell whether the list
// can run with this translation.
BOOL bBlitSxMxSetup_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, ULONG ulRop4) {
  return psoTrg && psoSrc && ulRop4 == kRopCopy && Trivial(pxlo) && psoTrg->iBitmapFormat == psoSrc->iBitmapFormat;
}

BOOL bBlitMxSxSetup_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, ULONG ulRop4) {
  return bBlitSxMxSetup_SW(psoTrg, psoSrc, pxlo, ulRop4);
}

BOOL bBlitMxS32Setup_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, ULONG ulRop4) {
  return psoTrg && ulRop4 == kRopCopy && psoTrg->iBitmapFormat == BMF_32BPP && TranslationHandled(psoSrc, pxlo);
}

BOOL bBlitMxS16Setup_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, ULONG ulRop4) {
  return psoTrg && psoSrc && ulRop4 == kRopCopy && psoTrg->iBitmapFormat == BMF_16BPP &&
         psoSrc->iBitmapFormat != BMF_16BPP && TranslationHandled(psoSrc, pxlo);
}

VOID vBlitSxMxList_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, ULONG c, RECTL* prcl, POINTL* pptl) {
  ListOf(bBlitSxMxSingle_SW, psoTrg, psoSrc, pxlo, c, prcl, pptl);
}

VOID vBlitMxSxList_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, ULONG c, RECTL* prcl, POINTL* pptl) {
  ListOf(bBlitMxSxSingle_SW, psoTrg, psoSrc, pxlo, c, prcl, pptl);
}

VOID vBlitM8S32List_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, ULONG c, RECTL* prcl, POINTL* pptl) {
  ListOf(bBlitM8S32Single_SW, psoTrg, psoSrc, pxlo, c, prcl, pptl);
}

VOID vBlitM4S32List_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, ULONG c, RECTL* prcl, POINTL* pptl) {
  ListOf(bBlitM4S32Single_SW, psoTrg, psoSrc, pxlo, c, prcl, pptl);
}

VOID vBlitM8S16List_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, ULONG c, RECTL* prcl, POINTL* pptl) {
  ListOf(bBlitM8S16Single_SW, psoTrg, psoSrc, pxlo, c, prcl, pptl);
}

VOID vBlitM4S16List_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, ULONG c, RECTL* prcl, POINTL* pptl) {
  ListOf(bBlitM4S16Single_SW, psoTrg, psoSrc, pxlo, c, prcl, pptl);
}

// The slot variants of boards without the GLINT bracket.
VOID T_EnableDirectFrameBufferAccess_NOP(PDEV*) {}
VOID T_ReenableHwAccelAccess_NOP(PDEV*) {}
VOID T_EnableDirectFrameBufferAccess_S3(PDEV* ppdev) {
  if (ppdev && ppdev->fn.pfnSync) ppdev->fn.pfnSync(ppdev);
}

// A locked exchange drains the processor's write-combining buffers.
VOID vFlushWCBuffer(void) {
  volatile LONG l = 0;
  (void)__atomic_exchange_n(&l, 1, __ATOMIC_SEQ_CST);
}

VOID EnumBoxesStart(BOXENUM* pbe, const RECTL* prcl, LONG cxBox, LONG cyBox, FLONG fl) {
  if (!pbe) return;
  *pbe = BOXENUM{};
  if (!prcl || cxBox <= 0 || cyBox <= 0 || prcl->left >= prcl->right || prcl->top >= prcl->bottom) {
    pbe->bDone = TRUE;
    return;
  }
  pbe->rcl = *prcl;
  pbe->cxBox = cxBox, pbe->cyBox = cyBox, pbe->fl = fl;
  // Columns and rows counted from the rectangle's top-left corner.
  pbe->cCols = static_cast<LONG>((static_cast<long long>(prcl->right) - prcl->left + cxBox - 1) / cxBox);
  pbe->cRows = static_cast<LONG>((static_cast<long long>(prcl->bottom) - prcl->top + cyBox - 1) / cyBox);
}

BOOL EnumBoxes(BOXENUM* pbe, RECTL* prclBox) {
  if (!pbe || !prclBox || pbe->bDone) return FALSE;
  const LONG col = (pbe->fl & ENUMBOXES_RIGHT_TO_LEFT) ? pbe->cCols - 1 - pbe->iCol : pbe->iCol;
  const LONG row = (pbe->fl & ENUMBOXES_BOTTOM_TO_TOP) ? pbe->cRows - 1 - pbe->iRow : pbe->iRow;
  const long long l = pbe->rcl.left + static_cast<long long>(col) * pbe->cxBox;
  const long long t = pbe->rcl.top + static_cast<long long>(row) * pbe->cyBox;
  prclBox->left = static_cast<LONG>(l);
  prclBox->top = static_cast<LONG>(t);
  prclBox->right = static_cast<LONG>(l + pbe->cxBox < pbe->rcl.right ? l + pbe->cxBox : pbe->rcl.right);
  prclBox->bottom = static_cast<LONG>(t + pbe->cyBox < pbe->rcl.bottom ? t + pbe->cyBox : pbe->rcl.bottom);
  if (++pbe->iCol == pbe->cCols) {
    pbe->iCol = 0;
    if (++pbe->iRow == pbe->cRows) pbe->bDone = TRUE;
  }
  return TRUE;
}

VOID vDirectStretch8(const DIRECTSTRETCH* pds) { StretchPixels<1>(pds); }
VOID vDirectStretch16(const DIRECTSTRETCH* pds) { StretchPixels<2>(pds); }
VOID vDirectStretch24(const DIRECTSTRETCH* pds) { StretchPixels<3>(pds); }
VOID vDirectStretch32(const DIRECTSTRETCH* pds) { StretchPixels<4>(pds); }

// A DIB stretched onto the screen of the same format by the processor,
// inside the access bracket. Both rectangles must lie inside their surfaces;
// a mirrored or empty rectangle is declined.
BOOL bStretchDIB_HW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, const RECTL* prclTrg, const RECTL* prclSrc) {
  if (!psoTrg || !psoSrc || !prclTrg || !prclSrc || psoTrg->iBitmapFormat != psoSrc->iBitmapFormat) return FALSE;
  const LONG bpp = FormatBytes(psoTrg->iBitmapFormat);
  if (!bpp) return FALSE;
  if (prclTrg->left >= prclTrg->right || prclTrg->top >= prclTrg->bottom || prclSrc->left >= prclSrc->right ||
      prclSrc->top >= prclSrc->bottom)
    return FALSE;
  if (!Inside(psoTrg, prclTrg->left, prclTrg->top, prclTrg->right, prclTrg->bottom) ||
      !Inside(psoSrc, prclSrc->left, prclSrc->top, prclSrc->right, prclSrc->bottom))
    return FALSE;
  DIRECTSTRETCH ds{};
  ds.pjSrc = static_cast<const BYTE*>(psoSrc->pvScan0);
  ds.lDeltaSrc = psoSrc->lDelta;
  ds.xSrc = prclSrc->left, ds.ySrc = prclSrc->top;
  ds.cxSrc = prclSrc->right - prclSrc->left, ds.cySrc = prclSrc->bottom - prclSrc->top;
  ds.pjDst = static_cast<BYTE*>(psoTrg->pvScan0);
  ds.lDeltaDst = psoTrg->lDelta;
  ds.xDst = prclTrg->left, ds.yDst = prclTrg->top;
  ds.cxDst = prclTrg->right - prclTrg->left, ds.cyDst = prclTrg->bottom - prclTrg->top;
  CpuAccess access(ppdevFromDeviceSurface(psoTrg));
  switch (bpp) {
    case 1: vDirectStretch8(&ds); break;
    case 2: vDirectStretch16(&ds); break;
    case 3: vDirectStretch24(&ds); break;
    default: vDirectStretch32(&ds); break;
  }
  return TRUE;
}

// The PERMEDIA stretch of a DIB onto the screen. The texture-unit path is
// not part of the driver, so every stretch is done by the processor.
BOOL bStretchDIB_GLP1(SURFOBJ* psoTrg, SURFOBJ* psoSrc, const RECTL* prclTrg, const RECTL* prclSrc) {
  return bStretchDIB_HW(psoTrg, psoSrc, prclTrg, prclSrc);
}

// The texture-unit stretch steps. Nothing installs them and the driver does
// not program the texture unit: each declines (FALSE, or 0 rectangles done),
// so a caller stretches by the processor instead.
BOOL GetResSwitchParams_GL(PDEV*, ULONG*) { return FALSE; }
ULONG ulStrDirSetup_GLP1(SURFOBJ*, SURFOBJ*, const RECTL*, const RECTL*) { return 0; }
ULONG ulStrSingleRect_GLP1(SURFOBJ*, const RECTL*, const RECTL*) { return 0; }
ULONG ulStrSingleRect_GLP1_shift(SURFOBJ*, const RECTL*, const RECTL*) { return 0; }
BOOL bStretchDir_GLP1(SURFOBJ*, SURFOBJ*, const RECTL*, const RECTL*) { return FALSE; }
BOOL bStretchDuplicateLineSetup_GLP1(PDEV*) { return FALSE; }
BOOL bStretchDuplicateLineCleanup_GLP1(PDEV*) { return TRUE; }
VOID vStretchDuplicateLine_GLP1(PDEV*, LONG, LONG) {}
