// The strip functions: a batch of strips of one line drawn with the chip's
// trapezoid primitive and its continue commands (horizontal, vertical and
// y-major diagonal strips) or with its line primitive (x-major diagonal
// strips and the dashes of styled strips). Each leaves in the batch the
// point where the next batch of the same line continues.
#include "lines.h"

using namespace lines_hw;

namespace {

constexpr LONG kOne = 0x10000;

struct Strip {
  PDEV* ppdev;
  LONG ax, ay;  // the surface adjustment
  LONG d;       // row step: -1 when the line goes up
};

bool Begin(SURFOBJ* pso, const StripBatch* pstrip, Strip* s) {
  if (!pso || !pstrip || pstrip->cStrips <= 0 || pstrip->cStrips > STRIP_MAX || !pso->dhpdev) return false;
  s->ppdev = ppdevFromSurface(pso);
  const POINTL adj = ptlAdjustment(pso);
  s->ax = adj.x;
  s->ay = adj.y;
  s->d = (pstrip->flFlips & FL_LINE_Y_NEGATED) ? -1 : 1;
  vPixelOffsetUpdate(pso);
  return true;
}

// One dash piece as a line primitive from (x, y) of n pixels.
void Piece(const Strip& s, LONG x, LONG y, LONG n) {
  {
    GlWords g(s.ppdev);
    g.Reg(GLTAG_START_X_DOM, ulFix16(x + s.ax));
    g.Reg(GLTAG_START_Y, ulFix16(y + s.ay));
    g.Reg(GLTAG_COUNT, static_cast<ULONG>(n));
    g.Render(GLTAG_RENDER, GLRENDER_LINE);
  }
}

// The style walk of a strip of n pixels: piece(offset, length) for each
// dash piece, the style state advanced past the strip.
template <typename F>
void StyleWalk(LineStyleState* pls, LONG n, F&& piece) {
  LONG at = 0;
  ULONG empty = 0;  // entries of length 0 passed in a row
  while (n > 0) {
    if (pls->spRemaining <= 0) {
      pls->psp = pls->psp >= pls->pspEnd ? pls->pspStart : pls->psp + 1;
      pls->spRemaining = *pls->psp;
      pls->ulStyleMask = ~pls->ulStyleMask;
      if (++empty > 2 * STYLE_MAX_ENTRIES) return;  // a style of no length draws nothing
      continue;
    }
    empty = 0;
    const LONG len = pls->spRemaining < n ? pls->spRemaining : n;
    if (pls->ulStyleMask == 0) piece(at, len);
    at += len;
    n -= len;
    pls->spRemaining -= len;
  }
}

}  // namespace

VOID vssSolidHorizontal_GL(SURFOBJ* pso, StripBatch* pstrip, LineStyleState*) {
  Strip s;
  if (!Begin(pso, pstrip, &s)) return;
  PDEV* ppdev = s.ppdev;
  LONG x = pstrip->ptlStart.x, y = pstrip->ptlStart.y;
  LONG end = x + pstrip->alStrips[0];
  {
    GlWords g(ppdev);
    g.Reg(GLTAG_START_X_DOM, ulFix16(x + s.ax));
    g.Reg(GLTAG_START_Y, ulFix16(y + s.ay));
    g.Reg(GLTAG_DX_DOM, 0);
    g.Reg(GLTAG_DX_SUB, 0);
    g.Reg(GLTAG_DY, static_cast<ULONG>(s.d * kOne));
    g.Reg(GLTAG_START_X_SUB, ulFix16(end + s.ax));
    g.Reg(GLTAG_COUNT, 1);
    g.Render(GLTAG_RENDER, GLRENDER_TRAPEZOID);
  }
  // Each further strip moves the edge left behind to its end.
  bool dom = true;
  for (LONG k = 1; k < pstrip->cStrips; ++k) {
    x = end;
    end = x + pstrip->alStrips[k];
    {
      GlWords g(ppdev);
      g.Reg(dom ? GLTAG_START_X_DOM : GLTAG_START_X_SUB, ulFix16(end + s.ax));
      g.Render(dom ? GLTAG_CONTINUE_NEW_DOM : GLTAG_CONTINUE_NEW_SUB, 1);
    }
    dom = !dom;
  }
  pstrip->ptlStart = POINTL{end, y + pstrip->cStrips * s.d};
}

VOID vssSolidVertical_GL(SURFOBJ* pso, StripBatch* pstrip, LineStyleState*) {
  Strip s;
  if (!Begin(pso, pstrip, &s)) return;
  PDEV* ppdev = s.ppdev;
  LONG x = pstrip->ptlStart.x, y = pstrip->ptlStart.y;
  {
    GlWords g(ppdev);
    g.Reg(GLTAG_START_X_DOM, ulFix16(x + s.ax));
    g.Reg(GLTAG_START_X_SUB, ulFix16(x + 1 + s.ax));
    g.Reg(GLTAG_DX_DOM, 0);
    g.Reg(GLTAG_DX_SUB, 0);
    g.Reg(GLTAG_START_Y, ulFix16(y + s.ay));
    g.Reg(GLTAG_DY, static_cast<ULONG>(s.d * kOne));
    g.Reg(GLTAG_COUNT, static_cast<ULONG>(pstrip->alStrips[0]));
    g.Render(GLTAG_RENDER, GLRENDER_TRAPEZOID);
  }
  y += pstrip->alStrips[0] * s.d;
  // Each further strip lies one column right: the edge on the left moves
  // past the new column, which the other edge already bounds.
  bool dom = true;
  for (LONG k = 1; k < pstrip->cStrips; ++k) {
    ++x;
    {
      GlWords g(ppdev);
      g.Reg(dom ? GLTAG_START_X_DOM : GLTAG_START_X_SUB, ulFix16(x + 1 + s.ax));
      g.Render(dom ? GLTAG_CONTINUE_NEW_DOM : GLTAG_CONTINUE_NEW_SUB, static_cast<ULONG>(pstrip->alStrips[k]));
    }
    y += pstrip->alStrips[k] * s.d;
    dom = !dom;
  }
  pstrip->ptlStart = POINTL{x + 1, y};
}

VOID vssSolidDiagonalVertical_GL(SURFOBJ* pso, StripBatch* pstrip, LineStyleState*) {
  Strip s;
  if (!Begin(pso, pstrip, &s)) return;
  PDEV* ppdev = s.ppdev;
  LONG x = pstrip->ptlStart.x, y = pstrip->ptlStart.y;
  {
    GlWords g(ppdev);
    g.Reg(GLTAG_START_X_DOM, ulFix16(x + 1 + s.ax));
    g.Reg(GLTAG_START_X_SUB, ulFix16(x + s.ax));
    g.Reg(GLTAG_DX_DOM, static_cast<ULONG>(kOne));
    g.Reg(GLTAG_DX_SUB, static_cast<ULONG>(kOne));
    g.Reg(GLTAG_START_Y, ulFix16(y + s.ay));
    g.Reg(GLTAG_DY, static_cast<ULONG>(s.d * kOne));
    g.Reg(GLTAG_COUNT, static_cast<ULONG>(pstrip->alStrips[0]));
    g.Render(GLTAG_RENDER, GLRENDER_TRAPEZOID);
  }
  // The column of the last pixel; the next strip starts a row further in it.
  x += pstrip->alStrips[0] - 1;
  y += pstrip->alStrips[0] * s.d;
  bool dom = true;
  for (LONG k = 1; k < pstrip->cStrips; ++k) {
    {
      GlWords g(ppdev);
      g.Reg(dom ? GLTAG_START_X_DOM : GLTAG_START_X_SUB, ulFix16(x + s.ax));
      g.Render(dom ? GLTAG_CONTINUE_NEW_DOM : GLTAG_CONTINUE_NEW_SUB, static_cast<ULONG>(pstrip->alStrips[k]));
    }
    x += pstrip->alStrips[k] - 1;
    y += pstrip->alStrips[k] * s.d;
    dom = !dom;
  }
  pstrip->ptlStart = POINTL{x, y};
}

VOID vssSolidDiagonalHorizontal_GL(SURFOBJ* pso, StripBatch* pstrip, LineStyleState*) {
  Strip s;
  if (!Begin(pso, pstrip, &s)) return;
  PDEV* ppdev = s.ppdev;
  LONG x = pstrip->ptlStart.x, y = pstrip->ptlStart.y;
  {
    GlWords g(ppdev);
    g.Reg(GLTAG_DX_DOM, static_cast<ULONG>(kOne));
    g.Reg(GLTAG_DX_SUB, static_cast<ULONG>(kOne));
    g.Reg(GLTAG_DY, static_cast<ULONG>(s.d * kOne));
  }
  for (LONG k = 0; k < pstrip->cStrips; ++k) {
    const LONG n = pstrip->alStrips[k];
    Piece(s, x, y, n);
    // The next strip starts one column right of the last pixel, same row.
    x += n;
    y += (n - 1) * s.d;
  }
  pstrip->ptlStart = POINTL{x, y};
}

VOID vStripStyledHorizontal_GL(SURFOBJ* pso, StripBatch* pstrip, LineStyleState* pls) {
  Strip s;
  if (!pls || !pls->psp || !Begin(pso, pstrip, &s)) return;
  LONG x = pstrip->ptlStart.x, y = pstrip->ptlStart.y;
  {
    GlWords g(s.ppdev);
    g.Reg(GLTAG_DX_DOM, static_cast<ULONG>(kOne));
    g.Reg(GLTAG_DY, 0);
  }
  for (LONG k = 0; k < pstrip->cStrips; ++k) {
    const LONG n = pstrip->alStrips[k];
    StyleWalk(pls, n, [&](LONG at, LONG len) { Piece(s, x + at, y, len); });
    x += n;
    y += s.d;
  }
  pstrip->ptlStart = POINTL{x, y};
}

VOID vStripStyledVertical_GL(SURFOBJ* pso, StripBatch* pstrip, LineStyleState* pls) {
  Strip s;
  if (!pls || !pls->psp || !Begin(pso, pstrip, &s)) return;
  LONG x = pstrip->ptlStart.x, y = pstrip->ptlStart.y;
  {
    GlWords g(s.ppdev);
    g.Reg(GLTAG_DX_DOM, 0);
    g.Reg(GLTAG_DY, static_cast<ULONG>(s.d * kOne));
  }
  for (LONG k = 0; k < pstrip->cStrips; ++k) {
    const LONG n = pstrip->alStrips[k];
    StyleWalk(pls, n, [&](LONG at, LONG len) { Piece(s, x, y + at * s.d, len); });
    y += n * s.d;
    ++x;
  }
  pstrip->ptlStart = POINTL{x, y};
}

// ---- Strip functions without effect ----
VOID vssSolidHorizontal_NOP(SURFOBJ*, StripBatch*, LineStyleState*) {}
VOID vssSolidVertical_NOP(SURFOBJ*, StripBatch*, LineStyleState*) {}
VOID vssSolidDiagonalHorizontal_NOP(SURFOBJ*, StripBatch*, LineStyleState*) {}
VOID vssSolidDiagonalVertical_NOP(SURFOBJ*, StripBatch*, LineStyleState*) {}
VOID vrlSolidHorizontal_NOP(SURFOBJ*, StripBatch*, LineStyleState*) {}
VOID vrlSolidVertical_NOP(SURFOBJ*, StripBatch*, LineStyleState*) {}
VOID vrlSolidDiagonalHorizontal_NOP(SURFOBJ*, StripBatch*, LineStyleState*) {}
VOID vrlSolidDiagonalVertical_NOP(SURFOBJ*, StripBatch*, LineStyleState*) {}
VOID vStripStyledHorizontal_NOP(SURFOBJ*, StripBatch*, LineStyleState*) {}
VOID vStripStyledVertical_NOP(SURFOBJ*, StripBatch*, LineStyleState*) {}
