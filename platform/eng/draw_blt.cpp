// The engine's software blits on bitmap surfaces: EngBitBlt (every ROP4,
// with mask, brush and origin, translation), EngCopyBits, EngStretchBlt
// (the four modes, mask) and EngPaint (MIX). Rules in draw.h.
#include <algorithm>
#include <atomic>

#include "eng/draw.h"

namespace eng::detail {
namespace {

struct Source {
  Pixels px;
  LONG dx = 0, dy = 0;  // source pixel = target pixel + (dx, dy)
  Translator t;
};

// The blit of one call on the rectangles of the region, per pixel. The
// source is read through the translation into a buffer first, so that an
// overlapping copy on one surface sees the pixels as they were.
BOOL Blit(const Pixels& dst, const Source* src, const Pixels* mask, LONG mdx, LONG mdy, const BrushPixels* brush,
          ULONG rop4, CLIPOBJ* pco, RECTL bound) {
  const ULONG fg = rop4 & 0xFF, bg = (rop4 >> 8) & 0xFF;
  bound = Intersect(bound, RECTL{0, 0, dst.cx, dst.cy});
  if (src) bound = Intersect(bound, RECTL{-src->dx, -src->dy, src->px.cx - src->dx, src->px.cy - src->dy});
  if (mask) bound = Intersect(bound, RECTL{-mdx, -mdy, mask->cx - mdx, mask->cy - mdy});
  if (Empty(bound)) return TRUE;
  std::vector<RECTL> rects;
  ClipRects(pco, bound, &rects);
  // The source of the whole bound is read before anything is written.
  const LONG bw = bound.right - bound.left;
  std::vector<ULONG> buffer;
  if (src && !rects.empty()) {
    buffer.resize(static_cast<size_t>(bw) * static_cast<size_t>(bound.bottom - bound.top));
    size_t i = 0;
    const bool read = WithFormat(src->px, [&]<ULONG F>() {
      for (LONG y = bound.top; y < bound.bottom; ++y) {
        const uint8_t* row = src->px.scan0 + static_cast<ptrdiff_t>(y + src->dy) * src->px.delta;
        for (LONG x = bound.left; x < bound.right; ++x) buffer[i++] = src->t(GetIn<F>(row, x + src->dx));
      }
    });
    if (!read)
      for (LONG y = bound.top; y < bound.bottom; ++y)
        for (LONG x = bound.left; x < bound.right; ++x) buffer[i++] = src->t(Get(src->px, x + src->dx, y + src->dy));
  }
  // The target's format is picked once for the whole blit, and whether the
  // pattern is one colour.
  const bool patterned = brush && !brush->solid;
  const ULONG colour = brush ? brush->color : 0;
  WithFormat(dst, [&]<ULONG F>() {
    for (const RECTL& r : rects)
      for (LONG y = r.top; y < r.bottom; ++y) {
        uint8_t* row = dst.scan0 + static_cast<ptrdiff_t>(y) * dst.delta;
        const size_t base = src ? static_cast<size_t>(y - bound.top) * bw : 0;
        for (LONG x = r.left; x < r.right; ++x) {
          const ULONG rop = (!mask || Get(*mask, x + mdx, y + mdy)) ? fg : bg;
          const ULONG d = GetIn<F>(row, x);
          const ULONG p = patterned ? brush->At(x, y) : colour;
          const ULONG s = src ? buffer[base + static_cast<size_t>(x - bound.left)] : 0;
          PutIn<F>(row, x, Rop3(rop, p, s, d) & dst.mask);
        }
      }
  });
  return TRUE;
}

BOOL Fail() {
  EngSetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// The offset from a target pixel to its source or mask pixel, taken in 64
// bits: refused when the blit's bound could not be cut to the surface of
// the given width in 32 bits (it then lies far off that surface anyway).
bool Offset(LONG from, LONG to, LONG extent, LONG* out) {
  const LONGLONG d = static_cast<LONGLONG>(from) - to;
  if (d > 0x7FFFFFFF || d < static_cast<LONGLONG>(extent) - 0x7FFFFFFF) return false;
  *out = static_cast<LONG>(d);
  return true;
}

// The source of a blit: same format, or a translation that gives target
// values.
bool MakeSource(SURFOBJ* psoSrc, XLATEOBJ* pxlo, ULONG dst_format, Source* s) {
  if (!PixelsOf(psoSrc, &s->px) || !TranslatorOf(pxlo, &s->t)) return false;
  return s->t.kind != Translator::kNone || s->px.format == dst_format;
}

}  // namespace

std::atomic<uint32_t> gcSoftwareDrawCalls{0};

void CountSoftwareDraw() { ++gcSoftwareDrawCalls; }
void UncountSoftwareDraws(uint32_t n) { gcSoftwareDrawCalls -= n; }

}  // namespace eng::detail

namespace eng {
uint32_t SoftwareDrawCalls() { return detail::gcSoftwareDrawCalls.load(); }
}  // namespace eng

using namespace eng::detail;

PLAT_API BOOL EngBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                        RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                        ROP4 rop4) {
  ++gcSoftwareDrawCalls;
  Pixels dst;
  if (!PixelsOf(psoTrg, &dst) || !prclTrg || (rop4 & ~0xFFFFu)) return Fail();
  const ULONG fg = rop4 & 0xFF, bg = (rop4 >> 8) & 0xFF;
  const RECTL r = Ordered(*prclTrg);
  Source src;
  const bool uses_source = RopUsesSource(fg) || RopUsesSource(bg);
  if (uses_source) {
    if (!pptlSrc || !MakeSource(psoSrc, pxlo, dst.format, &src) || !Offset(pptlSrc->x, r.left, src.px.cx, &src.dx) ||
        !Offset(pptlSrc->y, r.top, src.px.cy, &src.dy))
      return Fail();
  }
  Pixels mask;
  LONG mdx = 0, mdy = 0;
  const bool uses_mask = fg != bg;
  if (uses_mask) {
    if (!PixelsOf(psoMask, &mask) || mask.format != BMF_1BPP ||
        !Offset(pptlMask ? pptlMask->x : 0, r.left, mask.cx, &mdx) ||
        !Offset(pptlMask ? pptlMask->y : 0, r.top, mask.cy, &mdy))
      return Fail();
  }
  BrushPixels brush;
  const bool uses_pattern = RopUsesPattern(fg) || RopUsesPattern(bg);
  if (uses_pattern && !BrushPixelsOf(pbo, pptlBrush, &brush)) return Fail();
  return Blit(dst, uses_source ? &src : nullptr, uses_mask ? &mask : nullptr, mdx, mdy,
              uses_pattern ? &brush : nullptr, rop4, pco, r);
}

PLAT_API BOOL EngCopyBits(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                          POINTL* pptlSrc) {
  return EngBitBlt(psoDst, psoSrc, nullptr, pco, pxlo, prclDest, pptlSrc, nullptr, nullptr, nullptr, 0xCCCC);
}

PLAT_API BOOL EngPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix) {
  ++gcSoftwareDrawCalls;
  Pixels dst;
  if (!PixelsOf(pso, &dst)) return Fail();
  const ULONG rop3 = MixRop3(mix & 0xFF);
  BrushPixels brush;
  if (RopUsesPattern(rop3) && !BrushPixelsOf(pbo, pptlBrushOrg, &brush)) return Fail();
  const RECTL all{0, 0, dst.cx, dst.cy};
  return Blit(dst, nullptr, nullptr, 0, 0, &brush, rop3 | (rop3 << 8), pco, all);
}

PLAT_API BOOL EngStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                            COLORADJUSTMENT*, POINTL*, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask,
                            ULONG iMode) {
  ++gcSoftwareDrawCalls;
  Pixels dst;
  Source src;
  if (!PixelsOf(psoDest, &dst) || !prclDest || !prclSrc || iMode < BLACKONWHITE || iMode > HALFTONE) return Fail();
  if (!MakeSource(psoSrc, pxlo, dst.format, &src)) return Fail();
  Pixels mask;
  if (psoMask && (!PixelsOf(psoMask, &mask) || mask.format != BMF_1BPP)) return Fail();
  const RECTL d = Ordered(*prclDest), s = Ordered(*prclSrc);
  const bool flip_x = (prclDest->left > prclDest->right) != (prclSrc->left > prclSrc->right);
  const bool flip_y = (prclDest->top > prclDest->bottom) != (prclSrc->top > prclSrc->bottom);
  const LONGLONG dw = static_cast<LONGLONG>(d.right) - d.left, dh = static_cast<LONGLONG>(d.bottom) - d.top,
                 sw = static_cast<LONGLONG>(s.right) - s.left, sh = static_cast<LONGLONG>(s.bottom) - s.top;
  // Sizes within 2^28 keep the mapping products within 64 bits.
  if (dw > (1 << 28) || dh > (1 << 28) || sw > (1 << 28) || sh > (1 << 28)) return Fail();
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return TRUE;
  const RECTL visible = Intersect(d, RECTL{0, 0, dst.cx, dst.cy});
  if (Empty(visible)) return TRUE;
  // Per axis: the source range and centre of every destination pixel.
  struct Map {
    LONG lo, hi, centre;
  };
  // Destination pixels d0 + i for i in [from, to) of an axis of n pixels.
  auto axis = [](LONGLONG n, LONGLONG sn, LONG s0, bool flip, LONGLONG from, LONGLONG to, std::vector<Map>* out) {
    out->resize(static_cast<size_t>(to - from));
    for (LONGLONG i = from; i < to; ++i) {
      const LONGLONG j = flip ? n - 1 - i : i;
      LONGLONG lo = j * sn / n, hi = (j + 1) * sn / n;
      if (hi <= lo) hi = lo + 1;
      (*out)[static_cast<size_t>(i - from)] =
          Map{static_cast<LONG>(s0 + lo), static_cast<LONG>(s0 + hi), static_cast<LONG>(s0 + (2 * j + 1) * sn / (2 * n))};
    }
  };
  std::vector<Map> mx, my;
  axis(dw, sw, s.left, flip_x, visible.left - d.left, visible.right - d.left, &mx);
  axis(dh, sh, s.top, flip_y, visible.top - d.top, visible.bottom - d.top, &my);
  const LONG mox = (pptlMask ? pptlMask->x : 0) - s.left, moy = (pptlMask ? pptlMask->y : 0) - s.top;
  std::vector<RECTL> rects;
  ClipRects(pco, visible, &rects);
  for (const RECTL& r : rects)
    for (LONG y = r.top; y < r.bottom; ++y) {
      const Map& vy = my[static_cast<size_t>(y - visible.top)];
      for (LONG x = r.left; x < r.right; ++x) {
        const Map& vx = mx[static_cast<size_t>(x - visible.left)];
        if (vx.centre < 0 || vx.centre >= src.px.cx || vy.centre < 0 || vy.centre >= src.px.cy) continue;
        if (psoMask) {
          const LONG mxp = vx.centre + mox, myp = vy.centre + moy;
          if (mxp < 0 || mxp >= mask.cx || myp < 0 || myp >= mask.cy || !Get(mask, mxp, myp)) continue;
        }
        ULONG v;
        if (iMode == BLACKONWHITE || iMode == WHITEONBLACK) {
          v = iMode == BLACKONWHITE ? ~0u : 0u;
          for (LONG sy = std::max<LONG>(vy.lo, 0); sy < std::min<LONG>(vy.hi, src.px.cy); ++sy)
            for (LONG sx = std::max<LONG>(vx.lo, 0); sx < std::min<LONG>(vx.hi, src.px.cx); ++sx)
              v = iMode == BLACKONWHITE ? v & Get(src.px, sx, sy) : v | Get(src.px, sx, sy);
        } else {
          v = Get(src.px, vx.centre, vy.centre);
        }
        Put(dst, x, y, src.t(v) & dst.mask);
      }
    }
  return TRUE;
}
