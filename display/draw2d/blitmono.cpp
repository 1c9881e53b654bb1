// GLINT monochrome expansion: a 1-bpp DIB drawn through the bit mask, a
// background pass with the mask inverted and a foreground pass, each with
// its colour and logic op. The source is aligned to 32 bits, the span
// widened to whole 32-pixel words and the scissor hides what lies outside
// the target rectangle.
#include "blitcommon.h"

using namespace blit;

namespace {

// The colours and ops of one expansion, and the aligned source.
struct Mono {
  PDEV* ppdev;
  const SURFOBJ* src;
  LONG x, y, w, h;  // target, adjusted
  LONG sx, sy;      // source point
  ULONG fg, bg;     // pixel values
  ULONG fgop, bgop;
  LONG xal, sxal, words;  // aligned span start, aligned source x, words per row
};

// Every bit of a pixel at the screen's depth: white at 8 bpp; at 16 and
// 32 bpp also the bits above the colour masks, so that what the passes
// leave there is what the graphics engine's drawing leaves.
ULONG PixelOnes(const PDEV* ppdev) {
  switch (ppdev->iBitmapFormat) {
    case BMF_8BPP: return 0xFF;
    case BMF_16BPP: return 0xFFFF;
    case BMF_24BPP: return 0xFFFFFF;
    default: return 0xFFFFFFFF;
  }
}

// An op that leaves the destination as it is with this colour becomes the
// no-op (and with all ones, xor with 0).
ULONG PassOp(const PDEV* ppdev, ULONG op, ULONG c) {
  if ((op == kOpAnd && c == PixelOnes(ppdev)) || (op == kOpXor && c == 0)) return GLOP_NOOP;
  return op;
}

// Steps common to both variants: the PDEV, the pixel offset, the rectangle,
// the ROP, the colours and the source. FALSE with *pbDrawn to decline or to
// answer an empty rectangle.
bool Prepare(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, ULONG ulRop4,
             Mono* m, BOOL* pbResult) {
  *pbResult = FALSE;
  PDEV* ppdev = ppdevFromSurface(psoTrg);
  if (!ppdev || !prclTrg || !pptlSrc || !psoSrc || !InVideo(psoTrg)) return false;
  m->ppdev = ppdev;
  m->src = psoSrc;
  UpdatePixelOffset(ppdev, psoTrg);
  const POINTL at = Adjusted(ppdev, psoTrg, prclTrg->left, prclTrg->top);
  m->x = at.x, m->y = at.y;
  m->w = prclTrg->right - prclTrg->left, m->h = prclTrg->bottom - prclTrg->top;
  if (m->w <= 0 || m->h <= 0) {
    *pbResult = TRUE;
    return false;
  }
  if (bRopNeedsPattern(ulRop4)) return false;
  const LONG op = SourceOp(ulRop4);
  if (op < 0 || psoSrc->iBitmapFormat != BMF_1BPP) return false;
  // Colours: entry 1 for source bits 1, entry 0 for bits 0 (0 beyond the
  // table); no translation keeps the indices.
  if (pxlo && !(pxlo->flXlate & XO_TRIVIAL)) {
    if (!(pxlo->flXlate & XO_TABLE)) return false;
    if (!pxlo->pulXlate) pxlo->pulXlate = XLATEOBJ_piVector(pxlo);
    if (!pxlo->pulXlate) return false;
    m->fg = Lookup(pxlo->pulXlate, pxlo->cEntries, 1);
    m->bg = Lookup(pxlo->pulXlate, pxlo->cEntries, 0);
  } else {
    m->fg = 1, m->bg = 0;
  }
  m->sx = pptlSrc->x, m->sy = pptlSrc->y;
  if (!SourceInside(psoSrc, m->sx, m->sy, m->w, m->h)) return false;
  const LONG s = m->sx & 31;
  m->xal = m->x - s, m->sxal = m->sx - s;
  m->words = (m->w + s + 31) / 32;
  // The whole words of each row lie inside the DIB's row.
  const LONG stride = psoSrc->lDelta < 0 ? -psoSrc->lDelta : psoSrc->lDelta;
  if (m->sxal / 8 + 4 * m->words > stride || (reinterpret_cast<uintptr_t>(psoSrc->pvScan0) & 3) || (stride & 3))
    return false;
  m->fgop = PassOp(ppdev, static_cast<ULONG>(op), m->fg);
  m->bgop = PassOp(ppdev, static_cast<ULONG>(op), m->bg);
  return true;
}

const ULONG* SourceWords(const Mono& m, LONG row) {
  const auto* p = static_cast<const uint8_t*>(m.src->pvScan0) + static_cast<ptrdiff_t>(m.sy + row) * m.src->lDelta;
  return reinterpret_cast<const ULONG*>(p + m.sxal / 8);
}

// The row's bit-mask words into tag 0x00D, metered by the cached free count.
void MaskWords(const Mono& m, LONG row, bool bReversed) {
  PDEV* ppdev = m.ppdev;
  const ULONG* pw = SourceWords(m, row);
  LONG left = ppdev->lFifoFree;
  for (LONG i = 0; i < m.words; ++i) {
    if (left <= 0) {
      ppdev->lFifoFree = left;
      left = T_GLintIFifoWaitNotFull(ppdev);
    }
    --left;
    const ULONG w = pw[i];
    Reg(ppdev, GLTAG_BIT_MASK_PATTERN, bReversed ? __builtin_bswap32(w) : w);
  }
  ppdev->lFifoFree = left;
}

void SyncOnMx(PDEV* ppdev) {
  if (!(ppdev->flChipClass & CC_MX)) return;
  Wait(ppdev, 1);
  Reg(ppdev, GLTAG_SYNC, 0);
}

BOOL ExpandSpans(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, ULONG ulRop4) {
  Mono m{};
  BOOL result;
  if (!Prepare(psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, ulRop4, &m, &result)) return result;
  PDEV* ppdev = m.ppdev;
  Wait(ppdev, 3);
  Reg(ppdev, GLTAG_SCISSOR_MODE, 1);
  Reg(ppdev, GLTAG_SCISSOR_MIN, YX(m.y, m.x));
  Reg(ppdev, GLTAG_SCISSOR_MAX, YX(m.y + m.h, m.x + m.w));
  Record(ppdev, GLTAG_SCISSOR_MODE, 0);
  // A 24-bit pixel has no 32-bit fast-fill word (its byte lanes move from
  // pixel to pixel): at 24 bpp the passes take their colour from tag 0x0FE.
  const bool packed24 = ppdev->iBitmapFormat == BMF_24BPP;
  const ULONG colour_tag = packed24 ? GLTAG_COLOR : GLTAG_FB_FAST_FILL_COLOR;
  const ULONG render = packed24 ? GLRENDER_MASK_TRAPEZOID : GLRENDER_MASK_FILL;
  const ULONG fg = packed24 ? m.fg : ulGlReplicateColor(ppdev, m.fg);
  const ULONG bg = packed24 ? m.bg : ulGlReplicateColor(ppdev, m.bg);
  const ULONG def = ulGlDefaultReadMode(ppdev), raster = ulGlDefaultRasterizerMode(ppdev);
  Wait(ppdev, 3);
  Record(ppdev, GLTAG_FB_FAST_FILL_SELECT, 0);
  Reg(ppdev, GLTAG_FB_FAST_FILL_SELECT, 1);
  Record(ppdev, GLTAG_FB_READ_MODE, def);
  Reg(ppdev, GLTAG_FB_READ_MODE, (def & ~GLREAD_DEST) | (OpReadsDest(m.bgop) ? GLREAD_DEST : 0));
  Record(ppdev, GLTAG_LOGICAL_OP_MODE, 0);
  Reg(ppdev, GLTAG_LOGICAL_OP_MODE, ulGlLogicOpMode(m.bgop));
  Record(ppdev, GLTAG_RASTERIZER_MODE, raster);
  Wait(ppdev, 3);
  Reg(ppdev, GLTAG_START_X_DOM, Fix(m.xal));
  Reg(ppdev, GLTAG_START_X_SUB, Fix(m.xal + 32 * m.words));
  Reg(ppdev, GLTAG_COUNT, 1);
  auto pass = [&](LONG row, ULONG op, ULONG colour, bool bBackground) {
    if (m.fgop != m.bgop) {
      Wait(ppdev, 1);
      Reg(ppdev, GLTAG_LOGICAL_OP_MODE, ulGlLogicOpMode(op));
    }
    Wait(ppdev, 4);
    Reg(ppdev, GLTAG_START_Y, Fix(m.y + row));
    Reg(ppdev, GLTAG_RASTERIZER_MODE, bBackground ? raster | kRasterInvertMask : raster & ~kRasterInvertMask);
    Reg(ppdev, colour_tag, colour);
    Reg(ppdev, GLTAG_RENDER, render);
    MaskWords(m, row, false);
    SyncOnMx(ppdev);
  };
  for (LONG row = 0; row < m.h; ++row) {
    if (m.bgop != GLOP_NOOP) pass(row, m.bgop, bg, true);
    if (m.fgop != GLOP_NOOP) pass(row, m.fgop, fg, false);
  }
  ulInlRestoreRegsDirect_GL(ppdev);
  return TRUE;
}

}  // namespace

BOOL bBlitM1SxSingle_GLTX(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID,
                          PVOID, ULONG ulRop4) {
  return ExpandSpans(psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, ulRop4);
}

BOOL bBlitM1SxSingle_GL(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID,
                        PVOID, ULONG ulRop4) {
  Mono m{};
  BOOL result;
  if (!Prepare(psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, ulRop4, &m, &result)) return result;
  PDEV* ppdev = m.ppdev;
  // Copy inverted is a copy of the inverted colour.
  const ULONG white = PixelOnes(ppdev);
  ULONG fg = m.fg, bg = m.bg;
  if (m.fgop == GLOP_COPY_INVERTED) m.fgop = GLOP_COPY, fg ^= white;
  if (m.bgop == GLOP_COPY_INVERTED) m.bgop = GLOP_COPY, bg ^= white;
  const ULONG raster = ulGlDefaultRasterizerMode(ppdev);
  auto setup = [&](ULONG op) {
    if (op != GLOP_COPY) LogicOpSetup(ppdev, op);
  };
  auto span = [&](LONG y, LONG x0, LONG x1, ULONG render) {
    Wait(ppdev, 5);
    Reg(ppdev, GLTAG_START_X_DOM, Fix(x0));
    Reg(ppdev, GLTAG_START_X_SUB, Fix(x1));
    Reg(ppdev, GLTAG_START_Y, Fix(y));
    Reg(ppdev, GLTAG_COUNT, 1);
    Reg(ppdev, GLTAG_RENDER, render);
  };
  const bool two_passes = OpReadsDest(m.fgop);
  for (LONG row = 0; row < m.h; ++row) {
    const LONG y = m.y + row;
    // 1. Background set-up and colour.
    setup(m.bgop);
    Wait(ppdev, 1);
    Reg(ppdev, GLTAG_COLOR, bg);
    // 2. The background as a plain fill under a foreground that does not
    //    read the destination, else a pass of its own.
    if (!two_passes) {
      span(y, m.x, m.x + m.w, GLRENDER_TRAPEZOID);
    } else {
      Wait(ppdev, 1);
      Reg(ppdev, GLTAG_RASTERIZER_MODE, raster | kRasterInvertMask);
    }
    // 3. The row's scissor.
    Wait(ppdev, 3);
    Reg(ppdev, GLTAG_SCISSOR_MODE, 1);
    Reg(ppdev, GLTAG_SCISSOR_MIN, YX(y, m.x));
    Reg(ppdev, GLTAG_SCISSOR_MAX, YX(y + 1, m.x + m.w));
    // 4. The passes.
    for (int pass = two_passes ? 0 : 1; pass < 2; ++pass) {
      const bool foreground = pass == 1;
      if (foreground && m.fgop != m.bgop) {
        ulInlRestoreRegsDirect_GL(ppdev);
        setup(m.fgop);
      }
      if (foreground && two_passes) {
        Wait(ppdev, 1);
        Reg(ppdev, GLTAG_RASTERIZER_MODE, raster & ~kRasterInvertMask);
      }
      Wait(ppdev, 1);
      Reg(ppdev, GLTAG_COLOR, foreground ? fg : bg);
      span(y, m.xal, m.xal + 32 * m.words, GLRENDER_MASK_TRAPEZOID);
      MaskWords(m, row, true);
    }
    // 5. Scissor off, registers back.
    Wait(ppdev, 1);
    Reg(ppdev, GLTAG_SCISSOR_MODE, 0);
    ulInlRestoreRegsDirect_GL(ppdev);
  }
  return TRUE;
}
