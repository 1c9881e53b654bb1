// The engine's cosmetic lines: DrvStrokePath (paths of lines, solid or
// styled, unclipped, clipped to one rectangle or to a complex region) and
// DrvLineTo (one solid line) with the GLINT functions behind the PDEV's
// line slots: the stroke set-up and clean-up, the whole-pixel and short
// fractional lines of the chip's line unit, and bLineTo_GL. Whatever they
// decline goes back to the engine: DrvStrokePath through PuntStrokePath,
// DrvLineTo by returning FALSE.
#include <algorithm>

#include "lines.h"
// The GDI mirroring replays of the OpenGL drawables.
#include "drawables.h"

using namespace lines_hw;

// 8 u32 indexed by (flags >> 2) AND 7; entries 5 and 7 are never selected.
const ULONG gaflRound[8] = {
    FL_LINE_Y_ROUND_DOWN | FL_LINE_X_ROUND_DOWN, FL_LINE_Y_ROUND_DOWN | FL_LINE_X_ROUND_DOWN, FL_LINE_X_ROUND_DOWN,
    FL_LINE_Y_ROUND_DOWN, FL_LINE_Y_ROUND_DOWN, 0xBAADF00D, FL_LINE_X_ROUND_DOWN, 0xBAADF00D};

const STYLEPOS gaspAlternateStyle[1] = {1};

// [x fraction][y fraction] of a 28.4 point: 0 where |fx - 8| + |fy - 8| <= 8
// with fx, fy not 0 (the point lies in no pixel's diamond), else 1.
const BYTE gajGiqDiamond[16][16] = {
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1},
    {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1},
    {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1},
    {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
    {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1},
    {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1},
    {1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1},
};

namespace {

constexpr ULONG kRopNop = 0xAAAA;
constexpr MIX kMixCopyPen = 0x0D0D;
constexpr ULONG kMixLastCode = 16;
constexpr ULONG kGlOpCopy = 3, kGlOpXor = 6;
constexpr LONG kOne = 0x10000;
constexpr ULONG kReadDest = 0x400;
// 28.4 coordinates whose magnitude needs more than 15 bits of pixels do
// not fit the chip's 16.16 registers.
constexpr ULONG kShortMask = 0xFFFF8000u;

bool IsDevice(const SURFOBJ* pso) { return pso && pso->dhpdev && pso->dhsurf; }
DFBSURF* Dfb(const SURFOBJ* pso) { return static_cast<DFBSURF*>(pso->dhsurf); }
bool Mirroring(const PDEV* ppdev) {
  return ppdev->pbs && ppdev->pbs->ulGdiMirroring && !ppdev->pbs->ulMirroringGuard;
}
bool KnownMix(MIX mix) {
  const ULONG fg = mix & 0xFF, bg = (mix >> 8) & 0xFF;
  return fg >= 1 && fg <= kMixLastCode && bg >= 1 && bg <= kMixLastCode;
}
ULONG Rop4Of(MIX mix) {
  return static_cast<ULONG>(Rop2_2_Rop3[(mix >> 8) & 0xFF]) << 8 | Rop2_2_Rop3[mix & 0xFF];
}
LONG Abs(LONG v) { return v < 0 ? -v : v; }

// Steps of a line of whole pixels from (dx, dy) through the line unit:
// FALSE when its minor step is not exact enough (a non-axial, non-diagonal
// line longer than the unit's limit).
bool LineUnitSteps(LONG dx, LONG dy, LONG* pxStep, LONG* pyStep, LONG* pcount) {
  const LONG adx = Abs(dx), ady = Abs(dy);
  // floor(minor x 1.0 / major)
  auto frac = [](LONG minor, LONG major) {
    const LONGLONG a = static_cast<LONGLONG>(minor) * kOne;
    return static_cast<LONG>(a >= 0 ? a / major : -((-a + major - 1) / major));
  };
  if (ady < adx) {
    if (dy != 0 && adx > LINE_UNIT_MAX_LENGTH) return false;
    *pxStep = dx < 0 ? -kOne : kOne;
    *pyStep = dy == 0 ? 0 : frac(dy, adx);
    *pcount = adx;
  } else if (adx < ady) {
    if (dx != 0 && ady > LINE_UNIT_MAX_LENGTH) return false;
    *pyStep = dy < 0 ? -kOne : kOne;
    *pxStep = dx == 0 ? 0 : frac(dx, ady);
    *pcount = ady;
  } else {
    *pxStep = dx < 0 ? -kOne : kOne;
    *pyStep = dy < 0 ? -kOne : kOne;
    *pcount = adx;
  }
  return true;
}

bool Inside(LONG fx, LONG fy) { return gajGiqDiamond[fx & 15][fy & 15] == 0; }

LONGLONG FloorDivide(LONGLONG a, LONGLONG b) {
  LONGLONG q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

// ---- Stroke set-up and clean-up ----

BOOL bStrokeSetup_GL(SURFOBJ* pso, BRUSHOBJ* pbo, MIX mix, ULONG* pfl) {
  PDEV* ppdev = ppdevFromSurface(pso);
  // A pattern brush or an unknown mix is not drawn here (the caller punts).
  if (!ppdev || !pbo || pbo->iSolidColor == 0xFFFFFFFF || (mix & 0xFF) < 1 || (mix & 0xFF) > kMixLastCode)
    return FALSE;
  const ULONG op = Rop2_2_GLRop2[mix & 0xFF];
  if (op != kGlOpCopy) {
    if (T_GlOpReadDest[op]) {
      *pfl |= FL_LINE_READS_DEST;
      vGlPair(ppdev, GLTAG_FB_READ_MODE, ulGlDefaultReadMode(ppdev) | kReadDest);
      bGlPendingRecord(ppdev, GLTAG_FB_READ_MODE, ulGlDefaultReadMode(ppdev));
    }
    vGlPair(ppdev, GLTAG_LOGICAL_OP_MODE, op << 1 | 1);
    bGlPendingRecord(ppdev, GLTAG_LOGICAL_OP_MODE, 0);
  }
  vPixelOffsetUpdate(pso);
  bGlPendingRecord(ppdev, GLTAG_DX_DOM, 0);
  bGlPendingRecord(ppdev, GLTAG_DX_SUB, 0);
  bGlPendingRecord(ppdev, GLTAG_DY, static_cast<ULONG>(kOne));
  vGlPair(ppdev, GLTAG_COLOR, pbo->iSolidColor);
  return TRUE;
}

VOID vStrokeCleanup_GL(PDEV* ppdev) {
  if (ppdev) ulInlRestoreRegsDirect_GL(ppdev);
}

// ---- The line unit ----

namespace {

void LineUnitStart(SURFOBJ* pso, ULONG x, ULONG y, LONG xStep, LONG yStep, LONG count) {
  PDEV* ppdev = ppdevFromSurface(pso);
  {
    GlWords g(ppdev);
    g.Reg(GLTAG_START_X_DOM, x);
    g.Reg(GLTAG_START_Y, y);
    g.Reg(GLTAG_DX_DOM, static_cast<ULONG>(xStep));
    g.Reg(GLTAG_DY, static_cast<ULONG>(yStep));
    g.Reg(GLTAG_COUNT, static_cast<ULONG>(count));
    g.Render(GLTAG_RENDER, 0);
  }
}

}  // namespace

BOOL bFastIntegerLine_GL(SURFOBJ* pso, LONG x0, LONG y0, LONG x1, LONG y1) {
  PDEV* ppdev = ppdevFromSurface(pso);
  if (!ppdev) return FALSE;
  LONG xs, ys, n;
  if (!LineUnitSteps(x1 - x0, y1 - y0, &xs, &ys, &n)) return FALSE;
  vPixelOffsetUpdate(pso);
  const POINTL adj = ptlAdjustment(pso);
  LineUnitStart(pso, ulFix16(x0 + adj.x) + 0x7FFF, ulFix16(y0 + adj.y) + 0x7FFF, xs, ys, n);
  return TRUE;
}

BOOL bFastIntegerContinueLine_GL(SURFOBJ* pso, LONG x0, LONG y0, LONG x1, LONG y1) {
  PDEV* ppdev = ppdevFromSurface(pso);
  if (!ppdev) return FALSE;
  LONG xs, ys, n;
  if (!LineUnitSteps(x1 - x0, y1 - y0, &xs, &ys, &n)) return FALSE;
  if (n == 0) return TRUE;
  {
    GlWords g(ppdev);
    g.Reg(GLTAG_DX_DOM, static_cast<ULONG>(xs));
    g.Reg(GLTAG_DY, static_cast<ULONG>(ys));
    g.Render(GLTAG_CONTINUE_NEW_LINE, static_cast<ULONG>(n));
  }
  return TRUE;
}

BOOL T_IntegerLine_NOP(SURFOBJ*, LONG, LONG, LONG, LONG) { return TRUE; }

BOOL bStrokePointFix_GL(SURFOBJ* pso, POINTFIX* pptfxStart, POINTFIX* pptfxEnd) {
  PDEV* ppdev = ppdevFromSurface(pso);
  if (!ppdev || !pptfxStart || !pptfxEnd) return FALSE;
  const LONG x0 = pptfxStart->x, y0 = pptfxStart->y, x1 = pptfxEnd->x, y1 = pptfxEnd->y;
  const LONG dx = x1 - x0, dy = y1 - y0;
  if ((static_cast<ULONG>(Abs(dx)) & kShortMask) || (static_cast<ULONG>(Abs(dy)) & kShortMask)) return FALSE;
  const bool axial = dx == 0 || dy == 0;
  if (!axial && (Abs(dx) > 0x80 || Abs(dy) > 0x80)) return FALSE;
  vPixelOffsetUpdate(pso);
  if (dx == 0 && dy == 0) return TRUE;  // no extent: no pixel
  const bool startIn = Inside(x0, y0), endIn = Inside(x1, y1);
  LONG sx, sy, xs, ys, count;
  // The major axis walks whole pixels from the first pixel centre the line
  // reaches, the minor one follows the slope.
  auto walk = [&](LONG a0, LONG b0, LONG a1, LONG da, LONG db, LONG* pa, LONG* pb, LONG* pas, LONG* pbs) {
    const LONG A0 = a0 << 12, B0 = b0 << 12;
    *pbs = db == 0 ? 0
                   : static_cast<LONG>(FloorDivide(static_cast<LONGLONG>(db) * kOne, Abs(da)));
    LONG as, start;
    if (da > 0) {
      as = A0 + (startIn ? 0xFFFF : 0x7FFF);
      start = static_cast<LONG>(static_cast<ULONG>(as) & 0xFFFF0000u);
      *pb = B0 + static_cast<LONG>((static_cast<LONGLONG>((start - A0) >> 12) * *pbs) >> 4);
      count = ((a1 + (endIn ? 15 : 7)) >> 4) - (as >> 16);
      *pas = kOne;
    } else {
      as = A0 + (startIn ? 0 : 0x7FFF);
      start = static_cast<LONG>(static_cast<ULONG>(as) & 0xFFFF0000u);
      *pb = B0 + static_cast<LONG>((static_cast<LONGLONG>((A0 - start) >> 12) * *pbs) >> 4);
      count = (as >> 16) - ((a1 + (endIn ? 0 : 7)) >> 4);
      *pas = -kOne;
    }
    *pa = start;
  };
  if (Abs(dy) > Abs(dx)) {
    walk(y0, x0, y1, dy, dx, &sy, &sx, &ys, &xs);
  } else if (Abs(dx) > Abs(dy)) {
    walk(x0, y0, x1, dx, dy, &sx, &sy, &xs, &ys);
  } else {
    // Exact diagonals walk x with both steps whole.
    const LONG X0 = x0 << 12, Y0 = y0 << 12;
    const LONG fx0 = x0 & 15, fy0 = y0 & 15, fx1 = x1 & 15, fy1 = y1 & 15;
    const bool down = dx == dy;  // both the same sign
    const bool startCorner = down ? fx0 - fy0 == 8 : fx0 + fy0 == 8;
    const bool endCorner = down ? fx1 - fy1 == 8 : fx1 + fy1 == 8;
    const LONG half = down ? 0x8000 : 0x7FFF;
    LONG X;
    if (!startIn || startCorner)
      X = X0 + half;
    else
      X = dx < 0 ? X0 : X0 + 0xFFFF;
    sx = static_cast<LONG>(static_cast<ULONG>(X) & 0xFFFF0000u);
    sy = down ? Y0 + (sx - X0) : Y0 + (X0 - sx);
    const bool out = !endIn || endCorner;
    if (dx < 0)
      count = (X >> 16) - ((x1 + (out ? (down ? 8 : 7) : 0)) >> 4);
    else
      count = ((x1 + (out ? (down ? 8 : 7) : 15)) >> 4) - (sx >> 16);
    xs = dx < 0 ? -kOne : kOne;
    ys = dy < 0 ? -kOne : kOne;
  }
  if (count <= 0) return TRUE;  // no pixel centre reached
  const POINTL adj = ptlAdjustment(pso);
  LineUnitStart(pso, ulFix16(adj.x) + 0x7FFF + static_cast<ULONG>(sx), ulFix16(adj.y) + 0x7FFF + static_cast<ULONG>(sy),
                xs, ys, count);
  return TRUE;
}

// ---- Strokes ----

namespace {

void ClipRectSet(PDEV* ppdev, SURFOBJ* pso, RECTL* prcl) {
  if (ppdev->fn.pfnClipRectSet) ppdev->fn.pfnClipRectSet(pso, prcl);
}

// Whether the line attributes describe cosmetic lines this code draws:
// one pixel wide, and a style that fits the 16-entry arrays and has a
// length (anything else goes to the engine).
bool Drawable(const LINEATTRS* pla) {
  if (!pla) return true;
  if ((pla->fl & LA_GEOMETRIC) || pla->elWidth > 1) return false;
  if ((pla->fl & LA_ALTERNATE) || pla->cstyle == 0) return true;
  if (pla->cstyle > STYLE_MAX_ENTRIES || !pla->pstyle) return false;
  LONGLONG sum = 0;
  for (ULONG i = 0; i < pla->cstyle; ++i) {
    if (pla->pstyle[i] < 0) return false;
    sum += pla->pstyle[i];
  }
  return sum > 0 && sum <= 0x100000;
}

// The style state and the strip table of a DrvStrokePath.
PFN_STRIP* StyleSetup(PDEV* ppdev, const LINEATTRS* pla, LineStyleState* pls, ULONG* pfl) {
  *pls = LineStyleState{};
  if (pla && (pla->fl & LA_ALTERNATE)) {
    pls->aspLtoR[0] = pls->aspRtoL[0] = gaspAlternateStyle[0];
    pls->cStyle = 1;
    pls->spTotal = 1;
    pls->spTotal2 = 2;
    pls->xyDensity = 1;
    pls->ulStartMask = 0;
    pls->spNext = static_cast<STYLEPOS>((static_cast<ULONG>(pla->elStyleState) >> 16) & 0xFFFF);
    *pfl |= FL_LINE_STYLED;
  } else if (pla && pla->cstyle) {
    pls->xyDensity = STYLE_DENSITY;
    pls->cStyle = pla->cstyle;
    STYLEPOS sum = 0;
    for (ULONG i = 0; i < pla->cstyle; ++i) {
      pls->aspLtoR[i] = pla->pstyle[i] * STYLE_DENSITY;
      pls->aspRtoL[pla->cstyle - 1 - i] = pls->aspLtoR[i];
      sum += pls->aspLtoR[i];
    }
    pls->spTotal = sum;
    pls->spTotal2 = 2 * sum;
    const ULONG state = static_cast<ULONG>(pla->elStyleState);
    pls->spNext = static_cast<STYLEPOS>(((state >> 16) & 0xFFFF) * STYLE_DENSITY + (state & 0xFFFF));
    pls->ulStartMask = (pla->fl & LA_STARTGAP) ? ~0u : 0u;
    *pfl |= FL_LINE_STYLED;
  }
  pls->pspStart = pls->pspEnd = pls->psp = pls->aspLtoR;
  return (*pfl & FL_LINE_STYLED) ? ppdev->fn.apfnStripStyled : ppdev->fn.apfnStripSolid;
}

// Whether a path lies inside the surface (no clipping needed).
bool WithinSurface(PATHOBJ* ppo, const SURFOBJ* pso) {
  RECTFX b;
  PATHOBJ_vGetBounds(ppo, &b);
  return b.xLeft >= 0 && b.yTop >= 0 && ((b.xRight + 15) >> 4) < pso->sizlBitmap.cx &&
         ((b.yBottom + 15) >> 4) < pso->sizlBitmap.cy;
}

// The style position the lines reached, handed back in LINEATTRS as the
// engine keeps it (whole pixels in the high word, the rest in the low).
void StoreStyleState(LINEATTRS* pla, const LineStyleState* pls) {
  STYLEPOS p = pls->spNext % pls->spTotal2;
  if (p < 0) p += pls->spTotal2;
  const ULONG d = pls->xyDensity;
  pla->elStyleState = static_cast<FLOAT_LONG>((static_cast<ULONG>(p) / d) << 16 | (static_cast<ULONG>(p) % d));
}

// The path of a DrvStrokePath through the line slot (as clip lines under a
// complex clip). FALSE when the slot declined.
BOOL StrokeLines(PDEV* ppdev, SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, LINEATTRS* pla, LineStyleState* pls,
                 PFN_STRIP* apfn, ULONG fl) {
  const bool styled = (fl & FL_LINE_STYLED) == FL_LINE_STYLED;
  const PFN_LINES pfnLines = ppdev->fn.pfnLines;
  if (jClipComplexity(pco) == DC_COMPLEX) {
    fl |= FL_LINE_COMPLEX_CLIP;
    PATHOBJ_vEnumStartClipLines(ppo, pco, pso, pla);
    alignas(CLIPLINE) BYTE buf[CLIPLINE_BYTES];
    auto* pcl = reinterpret_cast<CLIPLINE*>(buf);
    RUN* prun = reinterpret_cast<RUN*>(buf + offsetof(CLIPLINE, arun));
    BOOL more;
    do {
      pcl->c = 0;
      more = PATHOBJ_bEnumClipLines(ppo, sizeof buf, pcl);
      const ULONG c = pcl->c < CLIPLINE_MAX_RUNS ? pcl->c : static_cast<ULONG>(CLIPLINE_MAX_RUNS);
      if (c == 0) continue;
      if (styled) {
        const ULONG state = static_cast<ULONG>(pcl->lStyleState);
        pls->spComplex = static_cast<STYLEPOS>(((state >> 16) & 0xFFFF) * pls->xyDensity + (state & 0xFFFF));
      }
      POINTFIX a = pcl->ptfxA, b = pcl->ptfxB;
      if (!pfnLines(pso, &a, &b, prun, c, pls, nullptr, apfn, fl)) return FALSE;
    } while (more);
    // Where the last clip line ended, as after an unclipped path.
    if (styled && pla) StoreStyleState(pla, pls);
    return TRUE;
  }
  RECTL arcl[4];
  RECTL* prclClip = nullptr;
  RECTL bounds{0, 0, 0, 0};
  bool clip = jClipComplexity(pco) == DC_RECT;
  if (clip) {
    // The clip's bounds, kept to the surface (an empty rectangle clips
    // every line, whose style still advances).
    const RECTL& c = pco->rclBounds;
    bounds = RECTL{std::max(c.left, 0L), std::max(c.top, 0L), std::min(c.right, pso->sizlBitmap.cx),
                   std::min(c.bottom, pso->sizlBitmap.cy)};
  } else if (!WithinSurface(ppo, pso)) {
    // Without a clip object the surface itself bounds the lines.
    bounds = RECTL{0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy};
    clip = true;
  }
  if (clip) {
    fl |= FL_LINE_SIMPLE_CLIP;
    const LONG l = bounds.left, t = bounds.top, r = bounds.right, b = bounds.bottom;
    arcl[0] = RECTL{l, t, r, b};
    arcl[1] = RECTL{t, l, b, r};
    arcl[2] = RECTL{l, 1 - b, r, 1 - t};
    arcl[3] = RECTL{1 - b, l, 1 - t, r};
    prclClip = arcl;
    ClipRectSet(ppdev, pso, &bounds);
  }
  BOOL ok = TRUE;
  PATHOBJ_vEnumStart(ppo);
  PATHDATA pd;
  POINTFIX figure{0, 0}, last{0, 0};
  BOOL more;
  do {
    more = PATHOBJ_bEnum(ppo, &pd);
    if (pd.count == 0 || !pd.pptfx) continue;
    POINTFIX* pts = pd.pptfx;
    ULONG n = pd.count;
    POINTFIX first = last;
    if (pd.flags & PD_BEGINSUBPATH) {
      figure = first = pts[0];
      ++pts;
      --n;
    }
    if (pd.flags & PD_RESETSTYLE) pls->spNext = 0;
    if (n > 0) {
      if (!pfnLines(pso, &first, pts, nullptr, n, pls, prclClip, apfn, fl)) ok = FALSE;
      last = pts[n - 1];
    } else {
      last = first;
    }
    if (ok && (pd.flags & PD_CLOSEFIGURE) && !pfnLines(pso, &last, &figure, nullptr, 1, pls, prclClip, apfn, fl))
      ok = FALSE;
  } while (more && ok);
  if (ok && styled && pla) StoreStyleState(pla, pls);
  if (clip) ClipRectSet(ppdev, pso, nullptr);
  return ok;
}

}  // namespace

BOOL DrvStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL* pptlBrush,
                   LINEATTRS* pla, MIX mix) {
  if (!IsDevice(pso) || !ppo) return EngStrokePath(pso, ppo, pco, pxo, pbo, pptlBrush, pla, mix);
  PDEV* ppdev = ppdevFromSurface(pso);
  const bool known = KnownMix(mix);
  ULONG rop4 = known ? Rop4Of(mix) : 0xF0F0;
  if (known && pbo && pbo->iSolidColor != 0xFFFFFFFF) {
    const ULONG fg = Rop2_2_Rop3[mix & 0xFF], white = ulGlWhite(ppdev), color = pbo->iSolidColor;
    if (((fg == 0x0A || fg == 0x5A || fg == 0xFA) && (color & white) == 0) ||
        ((fg == 0xA0 || fg == 0xA5 || fg == 0xAF) && (color & white) == white))
      rop4 = kRopNop;
  }
  if (rop4 == kRopNop) return TRUE;
  if (ppdev->ulChipOwner & ~OWNER_GDI_SIDE) bSyncEscape_HW(ppdev);
  ppdev->ulChipOwner = OWNER_STROKEPATH;
  const FLOAT_LONG savedState = pla ? pla->elStyleState : 0;
  if (Mirroring(ppdev)) {
    ULONG flMirror = 0;
    LINEATTRS saved = pla ? *pla : LINEATTRS{};
    const BOOL r = bSWBC_DrvStrokePath(ppdev, jClipComplexity(pco), &flMirror, &saved, pso, ppo, pco, pxo, pbo,
                                       pptlBrush, pla, mix);
    if (!(flMirror & SWBC_NOT_MIRRORED)) return r;
  }
  BOOL result = FALSE;
  const bool mxComplex =
      (ppdev->flChipClass & (CC_300SX | CC_500TX | CC_MX)) == CC_MX && jClipComplexity(pco) == DC_COMPLEX;
  if (Dfb(pso)->ulLocation != DFB_IN_DIB && !mxComplex && !(ppdev->flPunt & PUNT_STROKEPATH) &&
      ppdev->fn.pfnStrokeSetup && ppdev->fn.pfnLines && known && Drawable(pla)) {
    ULONG fl = 0;
    if (ppdev->fn.pfnStrokeSetup(pso, pbo, mix, &fl)) {
      LineStyleState ls;
      PFN_STRIP* apfn = StyleSetup(ppdev, pla, &ls, &fl);
      result = StrokeLines(ppdev, pso, ppo, pco, pla, &ls, apfn, fl);
    }
  }
  if (ppdev->fn.pfnStrokeCleanup) ppdev->fn.pfnStrokeCleanup(ppdev);
  if (result) return TRUE;
  if (pla) pla->elStyleState = savedState;
  return PuntStrokePath(pso, ppo, pco, pxo, pbo, pptlBrush, pla, mix);
}

BOOL PuntStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL* pptlBrush,
                    LINEATTRS* pla, MIX mix) {
  if (!pso || !ppo) return EngStrokePath(pso, ppo, pco, pxo, pbo, pptlBrush, pla, mix);
  PATHOBJ_vEnumStart(ppo);
  RECTFX b;
  PATHOBJ_vGetBounds(ppo, &b);
  LONG l = b.xLeft >> 4, t = b.yTop >> 4;
  if (l > 0) --l;
  if (t > 0) --t;
  RECTL bounds{l, t, ((b.xRight + 15) >> 4) + 1, ((b.yBottom + 15) >> 4) + 1};
  const ULONG rop4 = KnownMix(mix) ? Rop4Of(mix) : 0xF0F0;
  SURFOBJ *psoT = nullptr, *psoS = nullptr;
  HSURF hT = nullptr, hS = nullptr;
  ULONG types = 0;
  if (!bShadowSurfaceCreate(&psoT, &psoS, &hT, &hS, &types, pso, nullptr, pco, &bounds, nullptr, rop4)) return FALSE;
  const BOOL r = EngStrokePath(psoT, ppo, pco, pxo, pbo, pptlBrush, pla, mix);
  bShadowSurfaceDestroy(&psoT, &psoS, &hT, &hS, &types, pso, nullptr, pco, &bounds, nullptr, rop4);
  return r;
}

// ---- Line-to ----

BOOL DrvLineTo(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2, RECTL* prclBounds,
               MIX mix) {
  if (x1 == x2 && y1 == y2) return TRUE;
  if (!IsDevice(pso)) return FALSE;
  PDEV* ppdev = ppdevFromSurface(pso);
  if (ppdev->ulChipOwner & ~OWNER_GDI_SIDE) bSyncEscape_HW(ppdev);
  ppdev->ulChipOwner = OWNER_LINETO;
  if (Mirroring(ppdev)) {
    ULONG flMirror = 0;
    const BOOL r =
        bSWBC_DrvLineTo(ppdev, jClipComplexity(pco), &flMirror, pso, pco, pbo, x1, y1, x2, y2, prclBounds, mix);
    if (!(flMirror & SWBC_NOT_MIRRORED)) return r;
  }
  if (ppdev->fn.pfnLineTo && Dfb(pso)->ulLocation == DFB_IN_VIDEO_MEMORY && !(ppdev->flPunt & PUNT_LINETO))
    return ppdev->fn.pfnLineTo(pso, pco, pbo, x1, y1, x2, y2, prclBounds, mix);
  return FALSE;
}

// ---- Stubs ----

BOOL T_HardwareLine_NOP(SURFOBJ*, POINTFIX*, POINTFIX*) { return TRUE; }
BOOL T_StrokeSetup_NOP(SURFOBJ*, BRUSHOBJ*, MIX, ULONG*) { return TRUE; }

// ---- The line-to drawer ----

namespace {

constexpr ULONG kHdrLogicOpConstant = 0x00608100u;  // 0x105, 0x106
constexpr ULONG kHdrSourceOffsetColor = 0x00128150u;  // 0x151, 0x154
constexpr ULONG kHdrLine = 0x00F38000u;  // 0x000, 0x001, 0x004, 0x005, 0x006, 0x007
constexpr ULONG kLogicOpConstantColor = 0x20u;
static_assert(kHdrLogicOpConstant == ulGlIndexedHeader(0x100, 0x0060) &&
              kHdrSourceOffsetColor == ulGlIndexedHeader(0x150, 0x0012) && kHdrLine == ulGlIndexedHeader(0x000, 0x00F3));

// One rectangle through the fill slot (the line's own surface coordinates).
BOOL RectThroughSlot(PDEV* ppdev, SURFOBJ* pso, RECTL* prcl, BRUSHOBJ* pbo, ULONG rop4) {
  if (!ppdev->fn.pfnRectDrawSingle) return FALSE;
  return ppdev->fn.pfnRectDrawSingle(pso, prcl, pbo, nullptr, rop4);
}

}  // namespace

BOOL bLineTo_GL(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2, RECTL*, MIX mix) {
  PDEV* ppdev = ppdevFromSurface(pso);
  if (!ppdev || jClipComplexity(pco) != DC_TRIVIAL) return FALSE;
  // A pattern brush or an unknown mix goes back to the engine, as does a
  // line that leaves the surface (nothing else would clip it).
  if (!pbo || pbo->iSolidColor == 0xFFFFFFFF || !KnownMix(mix)) return FALSE;
  if (std::min(x1, x2) < 0 || std::min(y1, y2) < 0 || std::max(x1, x2) >= pso->sizlBitmap.cx ||
      std::max(y1, y2) >= pso->sizlBitmap.cy)
    return FALSE;
  const LONG dx = x2 - x1, dy = y2 - y1;
  if (dx == 0 && dy == 0) return TRUE;
  const POINTL adj = ptlAdjustment(pso);
  const LONG e = lGlPixelOffset(ppdev, pso);
  const ULONG color = pbo->iSolidColor;
  if (dx == 0 || dy == 0) {
    RECTL r;
    if (dy == 0)
      r = dx > 0 ? RECTL{x1, y1, x2, y1 + 1} : RECTL{x2 + 1, y1, x1 + 1, y1 + 1};
    else
      r = dy > 0 ? RECTL{x1, y1, x1 + 1, y2} : RECTL{x1, y2 + 1, x1 + 1, y1 + 1};
    // The 300SX block-fills only at pixel offsets that are multiples of 32:
    // elsewhere the fill slot, which knows its rules, draws the line.
    const bool sxUnaligned = (ppdev->flChipClass & (CC_300SX | CC_500TX | CC_MX)) == CC_300SX && (e & 31);
    if (mix != kMixCopyPen || sxUnaligned) return RectThroughSlot(ppdev, pso, &r, pbo, Rop4Of(mix));
    vGlStreamBegin(ppdev);
    vGlOffsetBlockColorUpdate(ppdev, e, ulGlReplicateColor(ppdev, color));
    vGlRect(ppdev, r.left + adj.x, r.top + adj.y, r.right + adj.x, r.bottom + adj.y, ulGlBlockFillRender(ppdev));
    pulInlGdiDmaSendAll_GL(ppdev);
    return TRUE;
  }
  LONG xs, ys, n;
  if (!LineUnitSteps(dx, dy, &xs, &ys, &n)) return FALSE;
  vGlStreamBegin(ppdev);
  if (mix == kMixCopyPen) {
    vGlIndexed(ppdev, kHdrLogicOpConstant, {kLogicOpConstantColor, color});
    bGlPendingRecord(ppdev, GLTAG_LOGICAL_OP_MODE, 0);
  } else {
    const ULONG op = Rop2_2_GLRop2[mix & 0xFF];
    const ULONG defaultRead = ulGlDefaultReadMode(ppdev);
    ULONG readMode = defaultRead | (T_GlOpReadDest[op] ? GLREAD_DEST : 0);
    // XOR lines while the display shows the second buffer of a page flip
    // combine with that buffer.
    GlintInfo* gli = ppdev->pGLInfo;
    const bool flip = gli && (gli->flFlags & GLI_DISPLAY_SELECT) && op == kGlOpXor && ppdev->ulDisplayBuffer == 1;
    if (flip) {
      readMode |= GLREAD_SOURCE;
      vGlIndexed(ppdev, kHdrSourceOffsetColor, {gli->aulDisplayBufferOffset[1], color});
    } else {
      vGlPair(ppdev, GLTAG_COLOR, color);
    }
    vGlPair(ppdev, GLTAG_LOGICAL_OP_MODE, ulGlLogicOpMode(op));
    bGlPendingRecord(ppdev, GLTAG_LOGICAL_OP_MODE, 0);
    if (T_GlOpReadDest[op] || flip) {
      vGlPair(ppdev, GLTAG_FB_READ_MODE, readMode);
      bGlPendingRecord(ppdev, GLTAG_FB_READ_MODE, defaultRead);
    }
  }
  vGlPixelOffsetUpdate(ppdev, e);
  bGlPendingRecord(ppdev, GLTAG_DX_DOM, 0);
  bGlPendingRecord(ppdev, GLTAG_DY, static_cast<ULONG>(kOne));
  vGlIndexed(ppdev, kHdrLine,
             {ulFix16(x1 + adj.x) + 0x7FFF, static_cast<ULONG>(xs), ulFix16(y1 + adj.y) + 0x7FFF, static_cast<ULONG>(ys),
              static_cast<ULONG>(n), 0});
  vGlRestoreRegs(ppdev);
  pulInlGdiDmaSendAll_GL(ppdev);
  return TRUE;
}
