// TROVAD's 2-D drawing: the drawing entry points of the engine, the walk
// over clip rectangles, the punts to the engine's software drawing over
// shadow surfaces, and the ROP tables the fill, blit, line and text code
// look up.
#pragma once
#include "trovad.h"
#include "rectl.h"

// One rectangle filled through a brush (the form bRectsEnum calls).
typedef BOOL (*PFN_RECTFILL)(SURFOBJ* psoTrg, RECTL* prcl, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4);

// Clip enumeration batch: a count and 8 rectangles, 132 bytes.
#define ENUM_RECT_LIMIT 8
typedef struct _ENUMRECTS8 {
  ULONG c;
  RECTL arcl[ENUM_RECT_LIMIT];
} ENUMRECTS8;
static_assert(sizeof(ENUMRECTS8) == 132 && offsetof(ENUMRECTS8, arcl) == 4);

// Enumerates a complex clip in batches of an ENUMRECTS record (a count c,
// then its rectangles arcl): f(c, arcl) gets each batch, the count kept to
// what the record holds, until it returns false (false then).
template <class ENUM, class F>
bool bClipBatches(CLIPOBJ* pco, BOOL bAll, ULONG iDirection, F f) {
  constexpr ULONG kMax = sizeof(ENUM::arcl) / sizeof(RECTL);
  CLIPOBJ_cEnumStart(pco, bAll, CT_RECTANGLES, iDirection, 0);
  ENUM batch;
  BOOL more;
  do {
    batch.c = 0;
    more = CLIPOBJ_bEnum(pco, sizeof batch, reinterpret_cast<ULONG*>(&batch));
    if (!f(batch.c < kMax ? batch.c : kMax, batch.arcl)) return false;
  } while (more);
  return true;
}

// The same over the clip's rectangles within bound: the bounds narrowed
// and bank clipping on while it runs, both put back after.
template <class ENUM, class F>
bool bClipBatchesWithin(CLIPOBJ* pco, const RECTL& bound, BOOL bAll, ULONG iDirection, F f) {
  const RECTL saved = pco->rclBounds;
  const BYTE saved_options = pco->fjOptions;
  pco->rclBounds = bound;
  pco->fjOptions = OC_BANK_CLIP;
  const bool result = bClipBatches<ENUM>(pco, bAll, iDirection, f);
  pco->rclBounds = saved;
  pco->fjOptions = saved_options;
  return result;
}

// The clip's complexity: DC_TRIVIAL when there is no clip object.
inline BYTE jClipComplexity(const CLIPOBJ* pco) { return pco ? pco->iDComplexity : static_cast<BYTE>(DC_TRIVIAL); }

// Runs batch(c, prcl) over what the clip lets through of the target: the
// target itself (trivial clip), its intersection with the clip's bounds
// (one rectangle), or the clip's rectangles cut to the target in batches of
// an ENUM record, with the bounds narrowed to the target and bank clipping
// on meanwhile (complex; a batch left empty is skipped). Stops at the first
// batch that fails (FALSE). A one-rectangle clip that misses the target
// gives bRectMissed; a complex one whose bounds miss it gives TRUE.
template <class ENUM, class Batch>
BOOL bClipRectBatches(CLIPOBJ* pco, RECTL* prclTrg, ULONG iDirection, BOOL bRectMissed, Batch batch) {
  RECTL r;
  switch (jClipComplexity(pco)) {
    case DC_TRIVIAL: return batch(1, prclTrg);
    case DC_RECT:
      if (!bRclIntersect(*prclTrg, pco->rclBounds, &r)) return bRectMissed;
      return batch(1, &r);
    default: break;
  }
  RECTL bound;
  if (!bRclIntersect(*prclTrg, pco->rclBounds, &bound)) return TRUE;
  return bClipBatchesWithin<ENUM>(pco, bound, FALSE, iDirection, [&](ULONG c, RECTL* prcl) {
    ULONG kept = 0;
    for (ULONG i = 0; i < c; ++i)
      if (bRclIntersect(prcl[i], bound, &prcl[kept])) ++kept;
    return kept == 0 || batch(kept, prcl);
  });
}

// The same a rectangle at a time: draw(prcl) for each, until one fails.
// With a single rectangle the result is draw's own.
template <class Draw>
BOOL bClipRectsEach(CLIPOBJ* pco, RECTL* prclTrg, ULONG iDirection, BOOL bRectMissed, Draw draw) {
  return bClipRectBatches<ENUMRECTS8>(pco, prclTrg, iDirection, bRectMissed, [&](ULONG c, RECTL* prcl) {
    BOOL drew = TRUE;
    for (ULONG i = 0; i < c && drew; ++i) drew = draw(&prcl[i]);
    return drew;
  });
}

// ---- ROP tables ----
extern const BYTE Rop2_2_Rop3[17];
extern const BYTE Rop2_2_GLRop2[17];
extern const BYTE (&Rop3_2_GLRop2)[256];
extern const BYTE (&ropTable)[256][4];

// ROP4 classification (low byte: the ROP3 where a mask bit is 1).
inline bool bRopNeedsSource(ULONG rop4) { return (rop4 & 0x3333) != ((rop4 >> 2) & 0x3333); }
inline bool bRopNeedsPattern(ULONG rop4) { return (rop4 & 0x0F0F) != ((rop4 >> 4) & 0x0F0F); }

// ---- Entry points ----
BOOL DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
               POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4);
BOOL DrvCopyBits(SURFOBJ* psoTrg, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc);
BOOL DrvStretchBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                   COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclTrg, RECTL* prclSrc, POINTL* pptlMask,
                   ULONG iMode);
BOOL DrvPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrush, MIX mix);
BOOL DrvRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTrg, SURFOBJ* psoPattern, SURFOBJ* psoMask, XLATEOBJ* pxlo,
                     ULONG iHatch);

// ---- Punts and helpers ----
BOOL PuntBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
                POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4);
BOOL PuntCopyBits(SURFOBJ* psoTrg, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc);
// Pattern-and-source ROPs as passes of DrvBitBlt. Returns TRUE when every
// pass drew; FALSE with *pbDrew = FALSE when it declined before drawing,
// FALSE with *pbDrew = TRUE when a later pass failed.
BOOL bBitBltNoOffscreen(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                        RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                        ROP4 rop4, BOOL* pbDrew);
BOOL bRectsEnum(PFN_RECTFILL pfn, CLIPOBJ* pco, SURFOBJ* psoTrg, RECTL* prclTrg, BRUSHOBJ* pbo, POINTL* pptlBrush,
                ULONG ulRop4);
BOOL bBlitsEnum(PFN_BLITSINGLE pfn, CLIPOBJ* pco, SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg,
                POINTL* pptlSrc, PVOID pv1, PVOID pv2, ULONG ulRop4);
// The enumeration direction bBlitsEnum uses for a copy.
ULONG ulBlitDirection(SURFOBJ* psoTrg, SURFOBJ* psoSrc, const RECTL* prclTrg, const POINTL* pptlSrc);
// The pieces of A outside B in out[0..3]: their count (1 to 4); 1 with
// out[0] = A when B is absent; 0 with out[0] = A when they do not meet;
// -1 when A lies inside B.
LONG lRectMinusRect(RECTL* out, const RECTL* prclA, const RECTL* prclB);

// ---- Separate punts ----
// The punt of DrvPaint: EngPaint on a shadow of the clip's bounds.
BOOL bDrvPaint_Punt(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrush, MIX mix);
// The punt of DrvStretchBlt: EngStretchBlt with the arguments as received,
// on shadows of the (normalized) target rectangle and of the source.
BOOL PuntStretchBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                    COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclTrg, RECTL* prclSrc, POINTL* pptlMask,
                    ULONG iMode);

// ---- List blits and list fills (no slot of this driver is filled with a
// list function, so nothing calls these) ----
// Pass flags of the list form: bit 0x10 asks for another pass from the
// set-up; the enumeration direction (a CD_ code) of the list blit lies in
// bits 8-10.
#define LIST_PASS_AGAIN 0x10u
#define LIST_PASS_DIRECTION_SHIFT 8u
#define LIST_PASS_DIRECTION_MASK 0x7u
// Rectangles per batch of the list forms: a count and 16 rectangles.
#define LIST_RECT_BATCH 16
typedef struct _ENUMRECTS16 {
  ULONG c;
  RECTL arcl[LIST_RECT_BATCH];
} ENUMRECTS16;
static_assert(sizeof(ENUMRECTS16) == 260 && offsetof(ENUMRECTS16, arcl) == 4);

typedef BOOL (*PFN_BLITLISTSETUP)(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc,
                                  BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4, ULONG* pflPass);
typedef VOID (*PFN_BLITLIST)(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc,
                             BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4, ULONG cRects, RECTL* prcl,
                             ULONG* pflPass);

// The list blit over a clip: the target rectangle (DC_TRIVIAL), its
// intersection with the bounds (DC_RECT), or the clip's rectangles cut to
// it in batches of LIST_RECT_BATCH in the direction of the pass flags
// (DC_COMPLEX); pfnList once per batch.
VOID vBlitListDraw(PFN_BLITLIST pfnList, CLIPOBJ* pco, SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo,
                   RECTL* prclTrg, POINTL* pptlSrc, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4, ULONG* pflPass);
// The same for a list fill (the form of the list-fill slots; CD_ANY).
VOID vRectListDraw(PFN_RECTLISTDRAW pfnList, CLIPOBJ* pco, SURFOBJ* psoTrg, RECTL* prclTrg, BRUSHOBJ* pbo,
                   POINTL* pptlBrush, ULONG ulRop4, struct _RectFillState* prfs);
// Stubs of the list-blit slots: the set-ups accept (TRUE) or decline
// (FALSE); the list functions draw nothing, the rejecting one also asks
// for no further pass.
BOOL T_BlitSetup_NOP(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc,
                     BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4, ULONG* pflPass);
BOOL T_BlitSetup_REJECT(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc,
                        BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4, ULONG* pflPass);
VOID T_BlitSSList_NOP(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc,
                      BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4, ULONG cRects, RECTL* prcl, ULONG* pflPass);
VOID T_BlitSSList_REJECT(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc,
                         BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4, ULONG cRects, RECTL* prcl, ULONG* pflPass);

// ---- Three-operand ROPs as passes ----
// gaRopSplit[rop3]: up to four steps, each a ROP3 (low byte) that combines
// one operand with the destination, the operand in the kind bits; the last
// step carries ROPSPLIT_LAST. ROPSPLIT_NONE in the first step: the ROP
// cannot be split into such passes.
#define ROPSPLIT_PATTERN 0x0100u  // the step combines the pattern with the destination
#define ROPSPLIT_SOURCE 0x0200u   // the step combines the source with the destination
#define ROPSPLIT_LAST 0x1000u
#define ROPSPLIT_NONE 0x2000u
extern const USHORT (&gaRopSplit)[256][4];
// A ROP4 of equal bytes drawn as the passes of gaRopSplit, each a DrvBitBlt;
// the source rectangle is first copied into an offscreen scratch bitmap,
// so that no pass reads a source pixel an earlier pass changed. FALSE (and
// nothing drawn) when the ROP cannot be split or no scratch can be had;
// FALSE with *pbDrew = TRUE when a pass after the first failed.
BOOL bBlitR3simul(SURFOBJ* psoTrg, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc,
                  BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4, BOOL* pbDrew);

// ---- CPU rectangle moves ----
// cjWidth bytes of cy rows from pjSrc to pjDst, dword-wise when both
// addresses and the width are multiples of 4, else byte-wise.
VOID T_RectMov_SW(PBYTE pjDst, LONG lDstDelta, const BYTE* pjSrc, LONG lSrcDelta, ULONG cjWidth, ULONG cy);
// cx 8-bpp indices of cy rows through pulXlate (cEntries entries; an index
// beyond them gives 0) into pixels of cjPixel bytes (1, 2 or 4).
VOID T_RectMovXlate8ToX_SW(PBYTE pjDst, LONG lDstDelta, ULONG cjPixel, const BYTE* pjSrc, LONG lSrcDelta, ULONG cx,
                           ULONG cy, const ULONG* pulXlate, ULONG cEntries);
