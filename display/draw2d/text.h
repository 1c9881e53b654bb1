// TROVAD's text output: the engine's DrvTextOut, its punt to the engine's
// own text drawing over a shadow surface, and the GLINT functions behind the
// pfnTextOut slot. There is no glyph cache: every glyph is one rectangle of
// the chip whose pixels the bit mask switches on and off, drawn straight
// from the engine's glyph bits; an opaque rectangle is filled first. Only
// the copy pen (ROP4 0xF0F0) is drawn by the chip; everything else, and
// whatever a slot declines, is punted.
#pragma once
#include "draw2d.h"

// ---- Entry point and punt ----
BOOL DrvTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix);
BOOL PuntTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                 BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix);

// ---- The pfnTextOut slot (PFN_TEXTOUT): TRUE drawn, FALSE declined ----
// Stream words into the FIFO window, the glyph's place carried by the pixel
// offset (500TX, MX, PERMEDIA, PERMEDIA 2).
BOOL bTextOut_GL(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                 BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, ULONG ulRop4);
// The same with register writes (processors of family 6).
BOOL bTextOutReg_GL(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                    BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, ULONG ulRop4);
// The GLINT 300SX: glyph rows repacked to exactly their width.
BOOL bTextOut_GLSX(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                   BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, ULONG ulRop4);

// ---- The glyph slots (PFN_GLYPH): nothing calls them ----
BOOL T_GlyphDummy(PDEV* ppdev, GLYPHPOS* pgp);

// ---- Limits ----
// Bit-mask rectangles are 0xFFF lines tall: taller glyphs are declined.
#define TEXT_GLYPH_MAX_HEIGHT 0xFFF
// The glyph width in bytes times 8 goes into a 16.16 edge.
#define TEXT_GLYPH_MAX_WIDTH 0x7FF8
// Clip batches of the glyph walk: a count and 50 rectangles, 804 bytes.
#define TEXT_CLIP_BATCH 50
typedef struct _ENUMRECTS50 {
  ULONG c;
  RECTL arcl[TEXT_CLIP_BATCH];
} ENUMRECTS50;
static_assert(sizeof(ENUMRECTS50) == 804 && offsetof(ENUMRECTS50, arcl) == 4);

// ---- The glyph walk the text functions share ----
// One glyph as the chip draws it.
typedef struct _TEXTGLYPH {
  LONG x, y;           // its top-left pixel, in the surface's coordinates
  LONG cx, cy;         // its size in pixels
  ULONG cjRow;         // bytes per row: (cx + 7) / 8
  const BYTE* pjBits;  // cy rows of cjRow bytes, first pixel in the high bit
} TEXTGLYPH;

// The glyphs of a string, batch by batch: the string's own positions when
// it carries them, else the engine's enumeration (restarted at the start).
// With a fixed pitch only the first glyph's position is read; each following
// glyph is the increment further right.
typedef struct _GLYPHWALK {
  STROBJ* pstro;
  FONTOBJ* pfo;
  BOOL bMore;          // a batch may follow
  ULONG iNext;         // glyphs of the string handed out before this batch
  GLYPHPOS* pgp;       // the current batch
  ULONG c;
  ULONG iFirst;        // glyph number of pgp[0] in the string
  POINTL ptlFirst;     // position of the string's first glyph
  BOOL bHaveFirst;
} GLYPHWALK;
// Inline, as the batch below: a string's fixed cost.
inline VOID vGlyphWalkStart(GLYPHWALK* pgw, STROBJ* pstro, FONTOBJ* pfo) {
  *pgw = GLYPHWALK{};
  pgw->pstro = pstro;
  pgw->pfo = pfo;
  pgw->bMore = pstro != nullptr;
  if (pstro && !pstro->pgp) STROBJ_vEnumStart(pstro);
}
// The batch just set (pgp, c > 0) taken: the string's first position
// kept, the index past it.
inline BOOL bGlyphWalkTook(GLYPHWALK* pgw) {
  if (!pgw->bHaveFirst) {
    pgw->ptlFirst = pgw->pgp[0].ptl;
    pgw->bHaveFirst = TRUE;
  }
  pgw->iNext += pgw->c;
  return TRUE;
}
// bGlyphWalkBatch of a walk that the inline part below does not end.
BOOL bGlyphWalkNext(GLYPHWALK* pgw);
// The next batch; FALSE when the string has no more glyphs. The string's
// own positions (one batch) and the end are taken inline.
inline BOOL bGlyphWalkBatch(GLYPHWALK* pgw) {
  if (!pgw->bMore) {
    pgw->iFirst = pgw->iNext;
    pgw->pgp = nullptr;
    pgw->c = 0;
    return FALSE;
  }
  STROBJ* pstro = pgw->pstro;
  if (!pstro->pgp || !pstro->cGlyphs) return bGlyphWalkNext(pgw);
  pgw->iFirst = pgw->iNext;
  pgw->pgp = pstro->pgp;
  pgw->c = pstro->cGlyphs;
  pgw->bMore = FALSE;
  return bGlyphWalkTook(pgw);
}
// Glyph i of the current batch; FALSE for a glyph without bits (a space),
// which is skipped. Inline: the text functions take it for every glyph.
inline BOOL bGlyphWalkGlyph(GLYPHWALK* pgw, ULONG i, TEXTGLYPH* pg) {
  if (i >= pgw->c) return FALSE;
  GLYPHPOS* pgp = &pgw->pgp[i];
  const GLYPHBITS* pgb = pgp->pgdf ? pgp->pgdf->pgb : nullptr;
  if (!pgb && pgw->pfo) {
    // No definition with the position: the font hands the bits out.
    HGLYPH hg = pgp->hg;
    PVOID pv = nullptr;
    if (FONTOBJ_cGetGlyphs(pgw->pfo, FO_GLYPHBITS, 1, &hg, &pv) == 1 && pv)
      pgb = static_cast<GLYPHDATA*>(pv)->gdf.pgb;
  }
  if (!pgb || pgb->sizlBitmap.cx <= 0 || pgb->sizlBitmap.cy <= 0) return FALSE;
  POINTL ptl = pgp->ptl;
  if (pgw->pstro->ulCharInc) {
    const ULONG k = pgw->iFirst + i;
    ptl.x = pgw->ptlFirst.x + static_cast<LONG>(k * pgw->pstro->ulCharInc);
    ptl.y = pgw->ptlFirst.y;
  }
  pg->x = ptl.x + pgb->ptlOrigin.x;
  pg->y = ptl.y + pgb->ptlOrigin.y;
  pg->cx = pgb->sizlBitmap.cx;
  pg->cy = pgb->sizlBitmap.cy;
  pg->cjRow = (static_cast<ULONG>(pg->cx) + 7) / 8;
  pg->pjBits = pgb->aj;
  return TRUE;
}

