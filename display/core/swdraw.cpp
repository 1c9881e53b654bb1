// CPU drawing through the frame-buffer aperture: the access bracket that
// idles the engine before the processor touches video memory and marks the
// CPU as the chip's last user afterwards, plain copies between DIBs and the
// screen, the translating copies from 4, 8 and 16 bpp, and the CPU fill of
// the pattern and destination ROPs.
#include <cstring>

#include "trovad.h"

namespace {

constexpr ULONG kRopCopy = 0xCCCC;
constexpr ULONG kOwnerCpu = 0x10000;

bool IsEngineBitmap(const SURFOBJ* pso) { return pso->iType == STYPE_BITMAP; }

PDEV* PdevOf(const SURFOBJ* pso) { return pso && pso->dhpdev && pso->dhsurf ? static_cast<PDEV*>(pso->dhpdev) : nullptr; }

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
  PDEV* ppdev = to_screen ? PdevOf(trg) : PdevOf(src);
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
  } else if (!pxlo || !pxlo->pulXlate || !pxlo->cEntries) {
    return FALSE;
  }
  if (src->iBitmapFormat != src_format || trg->iBitmapFormat != trg_format) return FALSE;
  const RECTL rc = *prcl;
  if (rc.left >= rc.right || rc.top >= rc.bottom) return TRUE;
  if (!Fits(trg, src, rc, *pptl)) return FALSE;
  CpuAccess access(PdevOf(trg));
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
  PDEV* ppdev = PdevOf(psoTrg);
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
  CpuAccess access(PdevOf(psoTrg));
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
