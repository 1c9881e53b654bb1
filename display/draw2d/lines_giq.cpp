// The grid-intersection rasteriser of cosmetic lines: each segment is
// brought into the first octant (ends exchanged when it runs right to
// left, y negated when it goes up, x and y exchanged when it is y-major),
// its first and last pixel found from the fractions of its ends against
// the pixel diamonds, clipped to one rectangle or to the engine's clip
// runs, and cut into strips of pixels that a strip function draws. Whole-
// pixel and short segments go to the chip's line unit instead when that
// gives the same pixels.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "lines.h"

namespace {

constexpr ULONG kPerLineFlags = FL_LINE_XY_EXCHANGED | FL_LINE_HALF_FLIP | FL_LINE_Y_NEGATED | FL_LINE_SLOPE_ONE |
                                FL_LINE_X_ROUND_DOWN | FL_LINE_ENDS_EXCHANGED | FL_LINE_Y_ROUND_DOWN;
constexpr ULONG kWholeMask = 0xFFFF800Fu, kWholeMaskPermedia = 0xFFFFC00Fu;
constexpr ULONG kNearMask = 0xFFFF8000u, kNearMaskPermedia = 0xFFFFC000u;
// Segments whose extent needs more than 31 bits are skipped (their
// products would not fit the 64-bit arithmetic below).
constexpr LONGLONG kMaxDelta = 0x7FFFFFFF;

LONGLONG FloorDiv(LONGLONG a, LONGLONG b) {
  LONGLONG q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

ULONG Abs(LONG v) { return v < 0 ? 0u - static_cast<ULONG>(v) : static_cast<ULONG>(v); }

// The OR of two coordinates, or of their magnitudes when either is negative.
ULONG Spread(LONG a, LONG b) {
  const LONG v = a | b;
  return v < 0 ? (Abs(a) | Abs(b)) : static_cast<ULONG>(v);
}

// Whether the line unit's steps of a whole-pixel segment add up exactly to
// its extent (axial and diagonal lines, and slopes 16.16 holds exactly).
bool ExactSteps(POINTFIX a, POINTFIX b) {
  const LONGLONG dx = std::llabs(static_cast<LONGLONG>(b.x) - a.x) >> 4, dy = std::llabs(static_cast<LONGLONG>(b.y) - a.y) >> 4;
  const LONGLONG major = std::max(dx, dy), minor = std::min(dx, dy);
  return major == 0 || (minor * 0x10000) % major == 0;
}

// The shortcut drawers a rasteriser may hand whole segments to.
struct Shortcuts {
  PFN_INTEGERLINE pfnInteger;   // whole-pixel ends
  PFN_INTEGERLINE pfnContinue;  // whole-pixel ends continuing the previous line
  PFN_STROKEPOINTFIX pfnPointFix;
};

// Where in the style the run starting at column xa begins.
void StyleStart(LineStyleState* pls, ULONG fl, LONGLONG xa, LONGLONG xStart, LONGLONG c) {
  const LONGLONG total = pls->spTotal, total2 = pls->spTotal2;
  const LONGLONG at = pls->spNext;
  LONGLONG next = (at + c) % total2;
  if (next < 0) next += total2;
  pls->spNext = static_cast<STYLEPOS>(next);
  LONGLONG sp = (fl & FL_LINE_ENDS_EXCHANGED) ? next - xa + xStart : at + xa - xStart;
  sp %= total2;
  if (sp < 0) sp += total2;
  ULONG mask;
  const STYLEPOS* entries;
  if (fl & FL_LINE_ENDS_EXCHANGED) {
    sp = -sp;
    if (sp < 0) sp += total2;
    mask = ~pls->ulStartMask;
    entries = pls->aspRtoL;
  } else {
    mask = pls->ulStartMask;
    entries = pls->aspLtoR;
  }
  if (sp >= total) {
    sp -= total;
    if (pls->cStyle & 1) mask = ~mask;
  }
  ULONG i = 0;
  while (i + 1 < pls->cStyle && sp >= entries[i]) sp -= entries[i++];
  if (i & 1) mask = ~mask;
  pls->pspStart = entries;
  pls->pspEnd = entries + pls->cStyle - 1;
  pls->psp = entries + i;
  pls->spRemaining = static_cast<STYLEPOS>(entries[i] - sp);
  pls->ulStyleMask = mask;
}

// One segment through the grid-intersection strips (a clip line with its
// runs, or a segment neither the line unit nor the short-line drawer
// took).
void GiqSegment(SURFOBJ* pso, POINTFIX a, POINTFIX b, const RUN* prun, ULONG cRuns, LineStyleState* pls,
                const RECTL* prclClip, PFN_STRIP* apfn, ULONG flIn) {
  ULONG fl = flIn & ~kPerLineFlags;
  const bool styled = (fl & FL_LINE_STYLED) == FL_LINE_STYLED && pls && pls->spTotal2 > 0;
  LONGLONG x0 = a.x, y0 = a.y, x1 = b.x, y1 = b.y;
  if (x0 > x1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    fl |= FL_LINE_ENDS_EXCHANGED;
  }
  LONGLONG dM = x1 - x0;
  if (y1 < y0) {
    y0 = -y0;
    y1 = -y1;
    fl |= FL_LINE_Y_NEGATED;
  }
  LONGLONG dN = y1 - y0;
  if (dM > kMaxDelta || dN > kMaxDelta) return;
  if (dN > dM) {
    std::swap(x0, y0);
    std::swap(x1, y1);
    std::swap(dM, dN);
    fl |= FL_LINE_XY_EXCHANGED;
  }
  if (dN == dM) fl |= FL_LINE_SLOPE_ONE;
  fl |= gaflRound[(fl >> 2) & 7];
  if (dM == 0) return;  // no extent: no pixel

  const LONGLONG x = x0 >> 4, y = y0 >> 4, M0 = x0 & 15, N0 = y0 & 15;
  const LONGLONG G = ((N0 + 8) * dM - M0 * dN - ((fl & FL_LINE_Y_ROUND_DOWN) ? 1 : 0)) >> 4;
  const LONGLONG Beta = ~G;
  LONGLONG x1p = (M0 + dM) >> 4;
  const LONGLONG M1 = (M0 + dM) & 15, N1 = (N0 + dN) & 15;
  auto rnd = [&](LONGLONG v) { return (v + 8 - ((fl & FL_LINE_X_ROUND_DOWN) ? 1 : 0)) >> 4; };
  LONGLONG x0p = 0;
  bool fixed = false;
  if (fl & FL_LINE_ENDS_EXCHANGED) {
    auto beyond = [&](LONGLONG m, LONGLONG n) {
      return (n == 0 && rnd(m) != 0) || (n != 0 && std::llabs(n - 8) + m > 16);
    };
    if (beyond(M1, N1)) ++x1p;
    if ((fl & (FL_LINE_SLOPE_ONE | FL_LINE_X_ROUND_DOWN)) == FL_LINE_SLOPE_ONE) {
      if (N1 > 0 && M1 == N1 + 8) ++x1p;
      if (N0 > 0 && M0 == N0 + 8) x0p = 2, fixed = true;
    }
    if (!fixed) x0p = beyond(M0, N0) ? 2 : 1;
  } else {
    auto past = [&](LONGLONG m, LONGLONG n) {
      return m > 0 && ((n == 0 && rnd(m) != 0) || (n != 0 && std::llabs(n - 8) <= m));
    };
    --x1p;
    if (past(M1, N1)) ++x1p;
    if ((fl & (FL_LINE_SLOPE_ONE | FL_LINE_X_ROUND_DOWN)) == (FL_LINE_SLOPE_ONE | FL_LINE_X_ROUND_DOWN)) {
      if (M1 > 0 && N1 == M1 + 8) --x1p;
      if (M0 > 0 && N0 == M0 + 8) x0p = 0, fixed = true;
    }
    if (!fixed) x0p = past(M0, N0) ? 1 : 0;
  }
  const LONGLONG c = x1p - x0p + 1;
  if (c <= 0) return;
  const LONGLONG xStart = x0p;
  auto row = [&](LONGLONG i) { return FloorDiv(i * dN + G, dM); };

  // The pixels of the columns [xa, xb]: their rows, the style position
  // and the strips.
  auto draw = [&](LONGLONG xa, LONGLONG xb) {
    LONGLONG n = xb - xa + 1;
    if (n <= 0) return;
    const LONGLONG ya = row(xa);
    LONGLONG rx = x + xa, ry = y + ya;
    if (fl & FL_LINE_XY_EXCHANGED) std::swap(rx, ry);
    if (fl & FL_LINE_Y_NEGATED) ry = -ry;
    if (styled) StyleStart(pls, fl, xa, xStart, c);
    ULONG flStrip = fl;
    LONGLONG dNs = dN, Bs = Beta, ys = ya;
    if (!styled && 2 * dN > dM) {
      flStrip |= FL_LINE_HALF_FLIP;
      Bs = G - dM;
      dNs = dM - dN;
      ys = xa - ya;
    }
    PFN_STRIP pfn = apfn[flStrip & FL_LINE_STRIP_MASK];
    if (!pfn) return;
    StripBatch sb;
    sb.cStrips = 0;
    sb.flFlips = flStrip;
    sb.ptlStart = POINTL{static_cast<LONG>(rx), static_cast<LONG>(ry)};
    LONGLONG i, r = 0, dI = 0, dR = 0;
    if (dNs == 0) {
      i = 0x7FFFFFFF;
    } else {
      const LONGLONG num = (ys + 1) * dM + Bs;
      const LONGLONG q = FloorDiv(num, dNs);
      r = num - q * dNs;
      i = q - xa + 1;
      dI = dM / dNs;
      dR = dM % dNs;
    }
    for (;;) {
      n -= i;
      if (n <= 0) {
        sb.alStrips[sb.cStrips++] = static_cast<LONG>(n + i);
        pfn(pso, &sb, pls);
        return;
      }
      sb.alStrips[sb.cStrips++] = static_cast<LONG>(i);
      if (sb.cStrips == STRIP_MAX) {
        pfn(pso, &sb, pls);
        sb.cStrips = 0;
      }
      r += dR;
      if (r >= dNs) {
        i = dI + 1;
        r -= dNs;
      } else {
        i = dI;
      }
    }
  };

  if (fl & FL_LINE_COMPLEX_CLIP) {
    const STYLEPOS at = pls ? pls->spComplex : 0;
    for (ULONG k = 0; k < cRuns; ++k) {
      const LONGLONG start = prun[k].iStart, stop = prun[k].iStop;
      if (start > stop || start < 0 || stop >= c) continue;  // a run beyond the line is no run of it
      LONGLONG xa = xStart + start, xb = xStart + stop;
      if (fl & FL_LINE_ENDS_EXCHANGED) xa = xStart + c - stop - 1, xb = xStart + c - start - 1;
      if (pls) pls->spNext = at;
      draw(xa, xb);
    }
    return;
  }
  if ((fl & FL_LINE_SIMPLE_CLIP) && prclClip) {
    const RECTL& R = prclClip[(fl >> 2) & 3];
    const LONGLONG l = R.left - x, rt = R.right - x, t = R.top - y, bt = R.bottom - y;
    LONGLONG y0p = row(x0p);
    bool clipped = bt <= y0p || rt <= x0p || l > x1p;
    if (!clipped) {
      x1p = std::min(x1p, rt - 1);
      LONGLONG y1p = row(x1p);
      clipped = t > y1p;
      if (!clipped && bt <= y1p && dN != 0) x1p = FloorDiv(bt * dM + Beta, dN);
    }
    if (!clipped && l > x0p) {
      x0p = l;
      y0p = row(x0p);
      clipped = bt <= y0p;
    }
    if (!clipped && t > y0p && dN != 0) {
      x0p = FloorDiv(t * dM + Beta, dN) + 1;
      clipped = rt <= x0p;
    }
    if (clipped || x0p > x1p) {
      if (styled) {
        LONGLONG next = (pls->spNext + c) % pls->spTotal2;
        if (next < 0) next += pls->spTotal2;
        pls->spNext = static_cast<STYLEPOS>(next);
      }
      return;
    }
  }
  draw(x0p, x1p);
}

BOOL Rasterise(SURFOBJ* pso, POINTFIX* pptfxFirst, POINTFIX* pptfxBuf, RUN* prun, ULONG cptfx, LineStyleState* pls,
               RECTL* prclClip, PFN_STRIP* apfn, ULONG fl, const Shortcuts& sc) {
  if (!pso || !pptfxFirst || !pptfxBuf || !apfn) return TRUE;
  auto* ppdev = ppdevFromSurface(pso);
  if (fl & FL_LINE_COMPLEX_CLIP) {
    if (prun && cptfx) GiqSegment(pso, *pptfxFirst, *pptfxBuf, prun, cptfx, pls, prclClip, apfn, fl);
    return TRUE;
  }
  const bool permedia = ppdev && (ppdev->flChipClass & CC_PERMEDIA_CLASS);
  const ULONG ym = permedia ? kWholeMaskPermedia : kWholeMask, ymf = permedia ? kNearMaskPermedia : kNearMask;
  // The line unit is clipped by the chip's scissor only: a clipped stroke
  // takes the shortcuts when the scissor slot has set it.
  const bool shortcuts = (fl & FL_LINE_STYLED) != FL_LINE_STYLED &&
                         (!(fl & FL_LINE_SIMPLE_CLIP) || (ppdev && ppdev->fn.pfnClipRectSet));
  POINTFIX a = *pptfxFirst;
  auto whole = [&](POINTFIX p, POINTFIX q) {
    return (Spread(p.x, q.x) & kWholeMask) == 0 && (Spread(p.y, q.y) & ym) == 0;
  };
  for (ULONG i = 0; i < cptfx; ++i) {
    POINTFIX b = pptfxBuf[i];
    if (shortcuts && sc.pfnInteger && whole(a, b) && sc.pfnInteger(pso, a.x >> 4, a.y >> 4, b.x >> 4, b.y >> 4)) {
      bool exact = ExactSteps(a, b);
      a = b;
      if (fl & FL_LINE_READS_DEST) continue;
      // Following whole-pixel segments continue from where the chip stopped,
      // as long as that is exactly the segment's end: a slope the 16.16
      // step cannot hold leaves the chip short of it, and continuing from
      // there would carry the error into the next segments.
      while (exact && i + 1 < cptfx && sc.pfnContinue) {
        const POINTFIX e = pptfxBuf[i + 1];
        if (!whole(a, e) || !sc.pfnContinue(pso, a.x >> 4, a.y >> 4, e.x >> 4, e.y >> 4)) break;
        exact = ExactSteps(a, e);
        a = e;
        ++i;
      }
      continue;
    }
    if (shortcuts && sc.pfnPointFix && (Spread(a.x, b.x) & kNearMask) == 0 && (Spread(a.y, b.y) & ymf) == 0 &&
        sc.pfnPointFix(pso, &a, &b)) {
      a = b;
      continue;
    }
    GiqSegment(pso, a, b, nullptr, 0, pls, prclClip, apfn, fl);
    a = b;
  }
  return TRUE;
}

}  // namespace

BOOL bLines_GL(SURFOBJ* pso, POINTFIX* pptfxFirst, POINTFIX* pptfxBuf, RUN* prun, ULONG cptfx, LineStyleState* pls,
               RECTL* prclClip, PFN_STRIP* apfn, ULONG fl) {
  return Rasterise(pso, pptfxFirst, pptfxBuf, prun, cptfx, pls, prclClip, apfn, fl,
                   Shortcuts{bFastIntegerLine_GL, bFastIntegerContinueLine_GL, bStrokePointFix_GL});
}

// The same rasteriser with the short-line drawer of the PDEV's slot (the
// integer-line slot holds the stub, so whole-pixel lines take the strips).
BOOL bLines(PDEV* ppdev, SURFOBJ* pso, POINTFIX* pptfxFirst, POINTFIX* pptfxBuf, RUN* prun, ULONG cptfx,
            LineStyleState* pls, RECTL* prclClip, PFN_STRIP* apfn, ULONG fl) {
  if (!ppdev) return TRUE;
  return Rasterise(pso, pptfxFirst, pptfxBuf, prun, cptfx, pls, prclClip, apfn, fl,
                   Shortcuts{nullptr, nullptr, ppdev->fn.pfnStrokePointFix});
}
