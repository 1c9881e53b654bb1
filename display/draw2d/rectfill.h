// GLINT rectangle fills: one rectangle (pfnRectDrawSingle), the list form
// (pfnRectSetup, pfnRectListDrawSolid / pfnRectListDrawPattern,
// pfnRectCleanup), the scissor (pfnClipRectSet), a rectangle list in one
// call (bRectDrawList_GL), and the stubs of boards without these fills.
#pragma once
#include "glint2d.h"

struct _RealizedBrush;

// Kinds of a list-fill pass (low nibble of RectFillState.flags).
#define RFS_KIND_MASK 0xFu
#define RFS_KIND_NONE 0x0u       // nothing to draw (a no-op ROP)
#define RFS_KIND_SOLID 0x1u      // solid or stipple rectangles: pfnRectListDrawSolid
#define RFS_KIND_PATTERN 0x2u    // colour pattern: pfnRectListDrawPattern
#define RFS_SECOND_PASS 0x10u    // call pfnRectSetup again and draw the rectangles again

// What the caller of the list form keeps between set-up, batches and
// clean-up (zeroed by the caller before the first set-up).
typedef struct _RectFillState {
  ULONG flags;
  LONG xSlot, ySlot;             // frame-buffer position of the brush's pattern-cache slot
  ULONG ulOp;                    // GLINT logic op of the pass
  ULONG ulFore, ulBack;          // the monochrome brush's colours
  ULONG ulRender;                // render command of each rectangle
  struct _RealizedBrush* prb;    // the realized brush
} RectFillState;
static_assert(sizeof(RectFillState) == 32 && offsetof(RectFillState, ulRender) == 24 &&
              offsetof(RectFillState, prb) == 28);

// Rectangles per batch bRectDrawList_GL hands to the list functions.
#define RECT_LIST_BATCH 8u

// ---- Slot functions ----
BOOL bRectDrawSingle_GL(SURFOBJ* psoTrg, RECTL* prcl, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4);
BOOL bRectDrawSingle_GLTX(SURFOBJ* psoTrg, RECTL* prcl, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4);
BOOL bRectDrawSingleCplx_GL(SURFOBJ* psoTrg, RECTL* prcl, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4);
BOOL bRectSetup_GL(SURFOBJ* psoTrg, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4, RectFillState* prfs);
BOOL bRectSetup1_GL(SURFOBJ* psoTrg, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4, RectFillState* prfs);
BOOL bRectSetup2_GL(SURFOBJ* psoTrg, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4, RectFillState* prfs);
VOID vRectListDrawSolid_GL(SURFOBJ* psoTrg, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4, ULONG cRects,
                           RECTL* prcl, RectFillState* prfs);
VOID vRectListDrawPattern_GL(SURFOBJ* psoTrg, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4, ULONG cRects,
                             RECTL* prcl, RectFillState* prfs);
VOID vRectCleanup_GL(SURFOBJ* psoTrg, RectFillState* prfs);
VOID vClipRectSet_GL(SURFOBJ* psoTrg, RECTL* prcl);
// A list of rectangles through the PDEV's list slots (set-up, batches of
// RECT_LIST_BATCH, a second pass for monochrome patterns, clean-up).
BOOL bRectDrawList_GL(SURFOBJ* psoTrg, ULONG cRects, RECTL* prcl, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4);

// ---- Variants nothing installs ----
// The PERMEDIA fill and list set-ups are the GLINT ones: the names stand
// for the same functions, so that a table may name either.
inline constexpr auto& bRectDrawSingle_GLP1 = bRectDrawSingle_GL;
inline constexpr auto& bRectSetup_GLP1 = bRectSetup_GL;
inline constexpr auto& bRectSetup1_GLP1 = bRectSetup1_GL;
inline constexpr auto& bRectSetup2_GLP1 = bRectSetup2_GL;
inline constexpr auto& vRectListDrawSolid_GLx = vRectListDrawSolid_GL;
BOOL bRectDrawSingleReg_GLP2(SURFOBJ* psoTrg, RECTL* prcl, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4);
VOID vRectListDrawSolid_GLP2(SURFOBJ* psoTrg, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4, ULONG cRects,
                             RECTL* prcl, RectFillState* prfs);
VOID vClipRectSetReg_GL(SURFOBJ* psoTrg, RECTL* prcl);
// PERMEDIA 2: 2 where the logic op reads the destination, else 0.
extern const ULONG ConfigReadDest[16];

// ---- Stubs of boards without the GLINT fills ----
BOOL bRectSetup_NOP(SURFOBJ* psoTrg, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4, RectFillState* prfs);
VOID vRectListDrawSolid_NOP(SURFOBJ* psoTrg, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4, ULONG cRects,
                            RECTL* prcl, RectFillState* prfs);
VOID vRectListDrawPattern_NOP(SURFOBJ* psoTrg, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4, ULONG cRects,
                              RECTL* prcl, RectFillState* prfs);
VOID vRectCleanup_NOP(SURFOBJ* psoTrg, RectFillState* prfs);

// ---- Helpers ----
// The pairs (0x0FE, colour) and (0x105, op) with the read mode and pixel
// offset the op needs; the number of words written.
ULONG ulInlRectSolidOpSetup_GL(PDEV* ppdev, ULONG ulColor, ULONG ulOp, LONG lOffset);
// The rectangle primitive (header GLHDR_RECT and five values): 6 words.
ULONG ulInlRectSingleCont_GL(PDEV* ppdev, const RECTL* prcl, ULONG ulRender);
// The pending register list as pairs into the stream, emptied; the
// stream's current pointer after them.
PULONG ulInlRestoreRegs_GL(PDEV* ppdev);
