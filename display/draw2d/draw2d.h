// TROVAD's 2-D drawing: the drawing entry points of the engine, the walk
// over clip rectangles, the punts to the engine's software drawing over
// shadow surfaces, and the ROP tables the fill, blit, line and text code
// look up.
#pragma once
#include "trovad.h"

// One rectangle filled through a brush (the form bRectsEnum calls).
typedef BOOL (*PFN_RECTFILL)(SURFOBJ* psoTrg, RECTL* prcl, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4);

// Clip enumeration batch: a count and 8 rectangles, 132 bytes.
#define ENUM_RECT_LIMIT 8
typedef struct _ENUMRECTS8 {
  ULONG c;
  RECTL arcl[ENUM_RECT_LIMIT];
} ENUMRECTS8;
static_assert(sizeof(ENUMRECTS8) == 132 && offsetof(ENUMRECTS8, arcl) == 4);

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
