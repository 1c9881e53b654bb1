// The PDEV's function slots, the punt flags, the pointer and overlay set,
// dithering, display buffers and page flip, and the DirectDraw state. Slots
// are chosen once per mode set (T_InitializeFunctionPointer) and every
// drawing, pointer, DirectDraw and OpenGL path calls through them; an empty
// slot means the call is punted to the engine or the step skipped.
#pragma once
#include <cstddef>

#include "ntddvdeo.h"
#include "winddi.h"

struct PDEV;

// ---- Slot signatures ----
typedef VOID (*PFN_PDEV_VOID)(PDEV* ppdev);
typedef BOOL (*PFN_PDEV_BOOL)(PDEV* ppdev);
typedef BOOL (*PFN_FIFOBUSY)(PDEV* ppdev, ULONG n);
typedef BOOL (*PFN_SETOVERLAYMODE)(PDEV* ppdev, BOOL bOn, ULONG ulKey);
typedef VOID (*PFN_ENABLEPOINTER)(PDEV* ppdev, BOOL bShow);
typedef VOID (*PFN_MOVEPOINTER)(SURFOBJ* pso, LONG x, LONG y, RECTL* prcl);
typedef ULONG (*PFN_SETPOINTERSHAPE)(SURFOBJ* pso, SURFOBJ* psoMask, SURFOBJ* psoColor, XLATEOBJ* pxlo, LONG xHot,
                                     LONG yHot, LONG x, LONG y, RECTL* prcl, FLONG fl, ULONG ulColor2,
                                     ULONG ulColor1);
typedef BOOL (*PFN_SETFBWRMASK)(PDEV* ppdev, ULONG ulMask);
typedef ULONG (*PFN_ESCAPE)(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
// The DirectDraw colour fill and copy take their DirectDraw records (the
// DirectDraw part defines them); here they are opaque.
typedef ULONG (*PFN_DDOP)(PDEV* ppdev, PVOID pvRequest);
// Rectangle fills: one rectangle through a brush; the list form's set-up,
// batches (cRects rectangles) and clean-up with the state the caller keeps
// (RectFillState, rectfill.h); the scissor (NULL: off).
struct _RectFillState;
typedef BOOL (*PFN_RECTDRAWSINGLE)(SURFOBJ* psoTrg, RECTL* prcl, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4);
typedef BOOL (*PFN_RECTSETUP)(SURFOBJ* psoTrg, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4,
                              struct _RectFillState* prfs);
typedef VOID (*PFN_RECTLISTDRAW)(SURFOBJ* psoTrg, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4, ULONG cRects,
                                 RECTL* prcl, struct _RectFillState* prfs);
typedef VOID (*PFN_RECTCLEANUP)(SURFOBJ* psoTrg, struct _RectFillState* prfs);
typedef VOID (*PFN_CLIPRECTSET)(SURFOBJ* psoTrg, RECTL* prcl);
// One rectangle copied between the screen and a bitmap (the blit tables).
typedef BOOL (*PFN_BLITSINGLE)(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc,
                               PVOID pv1, PVOID pv2, ULONG ulRop4);
// Text: the DrvTextOut arguments with the mix turned into a ROP4; the
// glyph slots take a glyph and are never called.
typedef BOOL (*PFN_TEXTOUT)(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                            RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                            ULONG ulRop4);
typedef BOOL (*PFN_GLYPH)(PDEV* ppdev, GLYPHPOS* pgp);
// A brush realized for the engine (the realized-brush record, brush.h).
typedef BOOL (*PFN_BRUSHREALIZE)(BRUSHOBJ* pbo, SURFOBJ* psoTrg, SURFOBJ* psoPattern, SURFOBJ* psoMask,
                                 XLATEOBJ* pxlo, ULONG iHatch);
// A path filled as GLINT trapezoids (FALSE: not drawn).
typedef BOOL (*PFN_FILLPATHFAST)(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                                 ULONG ulRop4, FLONG flOptions);
// Lines: the stroke set-up, the rasteriser of a polyline or clip line, the
// whole-pixel and short-line drawers, the line-to drawer and the strip
// functions (records in lines.h).
struct _StripBatch;
struct _LineStyleState;
typedef VOID (*PFN_STRIP)(SURFOBJ* pso, struct _StripBatch* pstrip, struct _LineStyleState* pls);
typedef BOOL (*PFN_STROKESETUP)(SURFOBJ* pso, BRUSHOBJ* pbo, MIX mix, ULONG* pfl);
typedef BOOL (*PFN_LINES)(SURFOBJ* pso, POINTFIX* pptfxFirst, POINTFIX* pptfxBuf, RUN* prun, ULONG cptfx,
                          struct _LineStyleState* pls, RECTL* prclClip, PFN_STRIP* apfn, ULONG fl);
typedef BOOL (*PFN_LINETO)(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2,
                           RECTL* prclBounds, MIX mix);
typedef BOOL (*PFN_STROKEPOINTFIX)(SURFOBJ* pso, POINTFIX* pptfxStart, POINTFIX* pptfxEnd);
typedef BOOL (*PFN_INTEGERLINE)(SURFOBJ* pso, LONG x0, LONG y0, LONG x1, LONG y1);
// The other slots of the 2-D drawing code keep the generic type until that
// code gives them their signatures.

// The slot list in slot order: SLOT1(name, type) or SLOTN(name, type, n).
#define TROVAD_SLOTS(SLOT1, SLOTN)                 \
  SLOT1(pfnSync, PFN_PDEV_VOID)                    \
  SLOT1(pfnSyncOwnerChange, PFN_PDEV_VOID)         \
  SLOT1(pfnEngineWait, PFN_PDEV_VOID)              \
  SLOT1(pfnSpare3, PFN)                            \
  SLOT1(pfnFifoBusy, PFN_FIFOBUSY)                 \
  SLOT1(pfnEngineBusy, PFN_PDEV_BOOL)              \
  SLOT1(pfnSpare6, PFN)                            \
  SLOT1(pfnVBlankWait, PFN_PDEV_VOID)              \
  SLOT1(pfnVBlankIsActive, PFN_PDEV_BOOL)          \
  SLOT1(pfnDisplayIsActive, PFN_PDEV_BOOL)         \
  SLOT1(pfnFlush, PFN_PDEV_VOID)                   \
  SLOT1(pfnRectDrawSingle, PFN_RECTDRAWSINGLE)     \
  SLOT1(pfnSpare12, PFN)                           \
  SLOT1(pfnLines, PFN_LINES)                       \
  SLOT1(pfnLineTo, PFN_LINETO)                     \
  SLOT1(pfnRectListDrawSolid, PFN_RECTLISTDRAW)    \
  SLOT1(pfnRectListDrawPattern, PFN_RECTLISTDRAW)  \
  SLOT1(pfnFillPathFast, PFN_FILLPATHFAST)         \
  SLOT1(pfnClipRectSet, PFN_CLIPRECTSET)           \
  SLOT1(pfnLinesFast, PFN)                         \
  SLOTN(apfnStripSolid, PFN_STRIP, 8)              \
  SLOTN(apfnStripStyled, PFN_STRIP, 8)             \
  SLOT1(pfnSpare36, PFN)                           \
  SLOTN(apfnGlyph, PFN_GLYPH, 10)                  \
  SLOT1(pfnSpare47, PFN)                           \
  SLOT1(pfnEnableDirectFrameBufferAccess, PFN_PDEV_VOID) \
  SLOT1(pfnReenableHwAccelAccess, PFN_PDEV_VOID)   \
  SLOT1(pfnSetOverlayMode, PFN_SETOVERLAYMODE)     \
  SLOT1(pfnInitializePointer, PFN_PDEV_BOOL)       \
  SLOT1(pfnTerminatePointer, PFN_PDEV_BOOL)        \
  SLOT1(pfnMovePointer, PFN_MOVEPOINTER)           \
  SLOT1(pfnSetPointerShape, PFN_SETPOINTERSHAPE)   \
  SLOT1(pfnEnablePointer, PFN_ENABLEPOINTER)       \
  SLOT1(pfnFlushRegCache, PFN_PDEV_VOID)           \
  SLOT1(pfnFifoStatusGet, PFN_PDEV_VOID)           \
  SLOTN(apfnPatCacheLoad, PFN, 5)                  \
  SLOT1(pfnRectSetup, PFN_RECTSETUP)               \
  SLOT1(pfnRectCleanup, PFN_RECTCLEANUP)           \
  SLOT1(pfnBlitCleanup, PFN)                       \
  SLOT1(pfnStrokeSetup, PFN_STROKESETUP)           \
  SLOT1(pfnStrokeCleanup, PFN_PDEV_VOID)           \
  SLOT1(pfnStrokePointFix, PFN_STROKEPOINTFIX)     \
  SLOT1(pfnIntegerLine, PFN_INTEGERLINE)           \
  SLOT1(pfnBrushRealize, PFN_BRUSHREALIZE)         \
  SLOTN(apfnListBlitScrn, PFN, 2)                  \
  SLOTN(apfnListBlitSetupA, PFN, 8)                \
  SLOTN(apfnListBlitA, PFN, 8)                     \
  SLOTN(apfnListBlitSetupB, PFN, 8)                \
  SLOTN(apfnListBlitB, PFN, 8)                     \
  SLOTN(apfnListBlitScrn2, PFN, 2)                 \
  SLOTN(apfnListBlitSetupC, PFN, 8)                \
  SLOTN(apfnListBlitC, PFN, 8)                     \
  SLOTN(apfnListBlitSetupD, PFN, 8)                \
  SLOTN(apfnListBlitD, PFN, 8)                     \
  SLOT1(pfnBlitPatSrc, PFN)                        \
  SLOT1(pfnCopyScrn2Scrn, PFN)                     \
  SLOTN(apfnBlitFromScreen, PFN_BLITSINGLE, 7)     \
  SLOTN(apfnBlitToScreen, PFN_BLITSINGLE, 7)       \
  SLOT1(pfnValidate2DContext, PFN_PDEV_VOID)       \
  SLOT1(pfnTextOut, PFN_TEXTOUT)                   \
  SLOT1(pfnSetFBWrMask, PFN_SETFBWRMASK)           \
  SLOT1(pfnDDColorFill, PFN_DDOP)                  \
  SLOT1(pfnDDSSCopy, PFN_DDOP)                     \
  SLOT1(pfnDDSpare, PFN)                           \
  SLOT1(pfnDDStretch, PFN_DDOP)                    \
  SLOT1(pfnStretchBlt, PFN)                        \
  SLOTN(apfnStretch, PFN, 3)                       \
  SLOT1(pfnOpenGLEscape, PFN_ESCAPE)               \
  SLOT1(pfnOpenGLEscape2, PFN_ESCAPE)              \
  SLOTN(apfnBufferRegion, PFN, 5)                  \
  SLOT1(pfnGdiDmaCreate, PFN_PDEV_BOOL)            \
  SLOT1(pfnGdiDmaDestroy, PFN_PDEV_BOOL)

#define TROVAD_SLOT_FIELD1(name, type) type name;
#define TROVAD_SLOT_FIELDN(name, type, n) type name[n];
struct FNSLOTS {
  TROVAD_SLOTS(TROVAD_SLOT_FIELD1, TROVAD_SLOT_FIELDN)
};
#undef TROVAD_SLOT_FIELD1
#undef TROVAD_SLOT_FIELDN

// Where each slot lies in the table, for whoever lists the slots by name.
struct SLOTDESC {
  const char* pszName;
  ULONG ulFirst;  // entry index in the table
  ULONG cEntries;
};
#define TROVAD_SLOT_DESC1(name, type) {#name, offsetof(FNSLOTS, name) / sizeof(PFN), 1},
#define TROVAD_SLOT_DESCN(name, type, n) {#name, offsetof(FNSLOTS, name) / sizeof(PFN), n},
inline constexpr SLOTDESC gaSlotDesc[] = {TROVAD_SLOTS(TROVAD_SLOT_DESC1, TROVAD_SLOT_DESCN)};
#undef TROVAD_SLOT_DESC1
#undef TROVAD_SLOT_DESCN
inline constexpr ULONG TROVAD_SLOT_ENTRIES = sizeof(FNSLOTS) / sizeof(PFN);
static_assert(sizeof(FNSLOTS) == 175 * sizeof(PFN));
static_assert(offsetof(FNSLOTS, pfnEnableDirectFrameBufferAccess) == 48 * sizeof(PFN));
static_assert(offsetof(FNSLOTS, pfnGdiDmaDestroy) == 174 * sizeof(PFN));

// ---- Punt flags ----
// Low byte: the entry point hands the call straight to the engine.
#define PUNT_BITBLT 0x01u
#define PUNT_COPYBITS 0x02u
#define PUNT_STROKEPATH 0x04u
#define PUNT_FILLPATH 0x08u
#define PUNT_TEXTOUT 0x10u
#define PUNT_PAINT 0x20u
#define PUNT_LINETO 0x40u
#define PUNT_STRETCHBLT 0x80u
#define PUNT_ALL_DRAWING 0xFFu
// Byte 2: DirectDraw capabilities and callbacks withheld.
#define PUNT_DD_MASK 0x00FF0000u
#define PUNT_DD_NONE 0x00FF0000u  // byte 2 all ones: no DirectDraw at all
#define PUNT_DD_BLT 0x00010000u
#define PUNT_DD_FX 0x00020000u
#define PUNT_DD_COLORKEY 0x00040000u
#define PUNT_DD_FLIP 0x00080000u
#define PUNT_DD_OVERLAY 0x00100000u
#define PUNT_DD_SURFACES 0x00200000u
// The bits of the flag words flFlags1 and flFlags2.
#define FLAGS1_S3_864_CLASS 0x100u      // the board has the 864-class option
#define FLAGS1_GLINT_FAMILY 0x200u      // the board is of the GLINT family
#define FLAGS2_MMIO_LINEAR 0x40000000u  // the S3 engine is reached through linear memory-mapped I/O

// ---- Slots ----
BOOL T_InitializeFunctionPointer(PDEV* ppdev);
// The group initialisers T_InitializeFunctionPointer runs, in its order.
VOID vPuntFlagsInitialize(PDEV* ppdev);
BOOL bRectFunctionPointerInitialize(PDEV* ppdev);
BOOL bBlitFunctionPointerInitialize(PDEV* ppdev);
BOOL bVBlankFunctionPointerInitialize(PDEV* ppdev);
BOOL bFifoFunctionPointerInitialize(PDEV* ppdev);
BOOL bPaletteFunctionsInitialize(PDEV* ppdev);
BOOL bTextFunctionPointerInitialize(PDEV* ppdev);
BOOL bStripsFunctionPointerInitialize(PDEV* ppdev);
BOOL bLineFunctionPointerInitialize(PDEV* ppdev);
BOOL bStretchFunctionPointerInitialize(PDEV* ppdev);
BOOL bDirectDrawFunctionPointerInitialize(PDEV* ppdev);
BOOL bGdiDmaFunctionPointerInitialize(PDEV* ppdev);
BOOL bICDFunctionPointerInitialize_GL(PDEV* ppdev);
// TRUE when prclInner lies wholly inside prclOuter (bottom-right exclusive).
BOOL bTrivialAcceptTest(const RECTL* prclOuter, const RECTL* prclInner);
BOOL bFifoBusy_GL(PDEV* ppdev, ULONG n);
BOOL bEngineBusy_GL(PDEV* ppdev);
BOOL bSetOverlayMode_NOP(PDEV* ppdev, BOOL bOn, ULONG ulKey);
VOID T_FlushpDev_GLINT(PDEV* ppdev);
VOID T_FlushRegCache_NOP(PDEV* ppdev);
// The S3 engine's scissor from the memory rectangle, by ports or by the
// memory-mapped registers.
VOID T_FlushRegCache_S3(PDEV* ppdev);
VOID T_FlushRegCache_S3ALT(PDEV* ppdev);
VOID T_FifoStatusGet_NOP(PDEV* ppdev);
// Installs the software-cursor set in the pointer slots (T_AssertModePointer
// uses it when nothing was installed).
VOID vInstallPointerNOP(PDEV* ppdev);
// The function in a slot entry (NULL: empty or no such entry).
PFN pfnSlotEntry(const PDEV* ppdev, ULONG ulEntry);

// ---- CPU drawing through the aperture (beside the single-rectangle copies) ----
BOOL bBlitM8S24Single_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID,
                         PVOID, ULONG ulRop4);
BOOL bBlitM24S16Single_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID,
                          PVOID, ULONG ulRop4);
BOOL bBlitNOOPSingle(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID, PVOID,
                     ULONG ulRop4);
BOOL bBlitSingle_HW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID, PVOID,
                    ULONG ulRop4);
// List copies: the set-up accepts or declines the copy, the list copies c
// rectangles, rectangle i from source point i.
BOOL bBlitSxMxSetup_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, ULONG ulRop4);
BOOL bBlitMxSxSetup_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, ULONG ulRop4);
BOOL bBlitMxS32Setup_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, ULONG ulRop4);
BOOL bBlitMxS16Setup_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, ULONG ulRop4);
VOID vBlitSxMxList_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, ULONG c, RECTL* prcl, POINTL* pptl);
VOID vBlitMxSxList_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, ULONG c, RECTL* prcl, POINTL* pptl);
VOID vBlitM8S32List_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, ULONG c, RECTL* prcl, POINTL* pptl);
VOID vBlitM4S32List_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, ULONG c, RECTL* prcl, POINTL* pptl);
VOID vBlitM8S16List_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, ULONG c, RECTL* prcl, POINTL* pptl);
VOID vBlitM4S16List_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, ULONG c, RECTL* prcl, POINTL* pptl);
VOID T_EnableDirectFrameBufferAccess_NOP(PDEV* ppdev);
VOID T_ReenableHwAccelAccess_NOP(PDEV* ppdev);
VOID T_EnableDirectFrameBufferAccess_S3(PDEV* ppdev);
VOID vFlushWCBuffer(void);
// A rectangle enumerated as a grid of boxes of cxBox by cyBox pixels from
// its top-left corner, the last column and row cut at its edges.
#define ENUMBOXES_RIGHT_TO_LEFT 0x1u
#define ENUMBOXES_BOTTOM_TO_TOP 0x2u
typedef struct _BOXENUM {
  RECTL rcl;
  LONG cxBox, cyBox;
  FLONG fl;
  LONG cCols, cRows, iCol, iRow;
  BOOL bDone;
} BOXENUM;
VOID EnumBoxesStart(BOXENUM* pbe, const RECTL* prcl, LONG cxBox, LONG cyBox, FLONG fl);
BOOL EnumBoxes(BOXENUM* pbe, RECTL* prclBox);
// CPU stretch of a rectangle of pixels (nearest source pixel).
typedef struct _DIRECTSTRETCH {
  const BYTE* pjSrc;
  LONG lDeltaSrc, xSrc, ySrc, cxSrc, cySrc;
  BYTE* pjDst;
  LONG lDeltaDst, xDst, yDst, cxDst, cyDst;
} DIRECTSTRETCH;
VOID vDirectStretch8(const DIRECTSTRETCH* pds);
VOID vDirectStretch16(const DIRECTSTRETCH* pds);
VOID vDirectStretch24(const DIRECTSTRETCH* pds);
VOID vDirectStretch32(const DIRECTSTRETCH* pds);
BOOL bStretchDIB_HW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, const RECTL* prclTrg, const RECTL* prclSrc);
BOOL bStretchDIB_GLP1(SURFOBJ* psoTrg, SURFOBJ* psoSrc, const RECTL* prclTrg, const RECTL* prclSrc);
// The texture-unit stretch steps: never installed, each declines.
BOOL GetResSwitchParams_GL(PDEV* ppdev, ULONG* pulParams);
ULONG ulStrDirSetup_GLP1(SURFOBJ* psoTrg, SURFOBJ* psoSrc, const RECTL* prclTrg, const RECTL* prclSrc);
ULONG ulStrSingleRect_GLP1(SURFOBJ* psoTrg, const RECTL* prclTrg, const RECTL* prclSrc);
ULONG ulStrSingleRect_GLP1_shift(SURFOBJ* psoTrg, const RECTL* prclTrg, const RECTL* prclSrc);
BOOL bStretchDir_GLP1(SURFOBJ* psoTrg, SURFOBJ* psoSrc, const RECTL* prclTrg, const RECTL* prclSrc);
BOOL bStretchDuplicateLineSetup_GLP1(PDEV* ppdev);
BOOL bStretchDuplicateLineCleanup_GLP1(PDEV* ppdev);
VOID vStretchDuplicateLine_GLP1(PDEV* ppdev, LONG ySrc, LONG yTrg);

// ---- Dithering ----
ULONG DrvDitherColor(DHPDEV dhpdev, ULONG iMode, ULONG rgb, ULONG* pul);

// ---- Pointer ----
VOID DrvMovePointer(SURFOBJ* pso, LONG x, LONG y, RECTL* prcl);
ULONG DrvSetPointerShape(SURFOBJ* pso, SURFOBJ* psoMask, SURFOBJ* psoColor, XLATEOBJ* pxlo, LONG xHot, LONG yHot,
                         LONG x, LONG y, RECTL* prcl, FLONG fl);
BOOL T_AssertModePointer(PDEV* ppdev, BOOL bEnable);
BOOL bInitializePointer_RGB526(PDEV* ppdev);
BOOL bTerminatePointer_RGB526(PDEV* ppdev);
VOID vEnablePointer_RGB526(PDEV* ppdev, BOOL bShow);
VOID vMovePointer_RGB526(SURFOBJ* pso, LONG x, LONG y, RECTL* prcl);
ULONG ulSetPointerShape_RGB526(SURFOBJ* pso, SURFOBJ* psoMask, SURFOBJ* psoColor, XLATEOBJ* pxlo, LONG xHot,
                               LONG yHot, LONG x, LONG y, RECTL* prcl, FLONG fl, ULONG ulColor2, ULONG ulColor1);
BOOL bSetOverlayMode_RGB526(PDEV* ppdev, BOOL bOn, ULONG ulKey);
BOOL T_InitializePointer_NOP(PDEV* ppdev);
BOOL T_TerminatePointer_NOP(PDEV* ppdev);
VOID T_MovePointer_NOP(SURFOBJ* pso, LONG x, LONG y, RECTL* prcl);
ULONG T_SetPointerShape_NOP(SURFOBJ* pso, SURFOBJ* psoMask, SURFOBJ* psoColor, XLATEOBJ* pxlo, LONG xHot, LONG yHot,
                            LONG x, LONG y, RECTL* prcl, FLONG fl, ULONG ulColor2, ULONG ulColor1);
VOID T_EnablePointer_NOP(PDEV* ppdev, BOOL bShow);

// ---- Display buffers, overlay and page flip ----
VOID vGlintChangeFBDepth(PDEV* ppdev, LONG lShift);
BOOL bGlintSelectHWBuffer(PDEV* ppdev, ULONG n, BOOL bWait);
BOOL bGlintSelectCSBuffer(PDEV* ppdev, ULONG n);
ULONG bGlintSetOverlayMode(PDEV* ppdev, ULONG ulOn, ULONG ulKey);
VOID vGetHostCpuId(PDEV* ppdev);
// Loads the overlay palette from a VIDEO_CLUT of cjClut bytes (at most 256
// entries, inside the palette).
BOOL bGlintLoadOverlayPalette(PDEV* ppdev, const VIDEO_CLUT* pclut, ULONG cjClut);

// ---- DirectDraw state ----
struct _OH;
// The driver's record of one DirectDraw surface (kept in the surface's
// DD_SURFACE_GLOBAL.dwReserved1): its heap node, its pixel format against
// the primary's, and who made it (the DirectDraw object and its process:
// every other caller is refused).
typedef struct _GLDDSURF {
  struct _OH* poh;       // permanent node that holds the surface
  ULONG bFormatDiffers;  // pixel-format code differs from the primary's
  ULONG ulFormat;        // chip colour-format code of the pixels
  ULONG ulPixelShift;    // log2 of the bytes per pixel: 0, 1 or 2
  ULONG ulPPCode;        // partial products of the width (p0 bits 0-2, p1 3-5, p2 6-8)
  PVOID lpDD;            // the DirectDraw object that made it
  HANDLE hProcess;       // the process that made it
  ULONG ulMagic;         // GLDDSURF_MAGIC while the record lives
} GLDDSURF;
#define GLDDSURF_MAGIC 0x46534447u  // "GDSF"
static_assert(sizeof(GLDDSURF) == 32 && offsetof(GLDDSURF, ulPPCode) == 16 && offsetof(GLDDSURF, ulMagic) == 28);

// The PDEV's DirectDraw state (the count of primary surfaces that page
// flipping reads is the PDEV's cDdPrimary).
typedef struct _DDSTATE {
  ULONG ulReserved;
  FLONG flDirectDraw;      // DDRAW_* state bits
  FLONG flOverlayCaps;     // overlay capability bits chosen at enable
  ULONG ulDdChipCode;      // chip code of device 0
  ULONG ulDdPixelClock;    // pixel clock of the mode
  ULONG cDdOffscreen;
  ULONG cDdOverlay;
  ULONG ulFlipAlign;       // byte alignment of a flip target (TX/MX: 4096 << n, PERMEDIA: 8)
  LONGLONG llFramePeriod;  // measured frame time in performance-counter ticks
  // Flip record of the TX/MX class.
  ULONG bFlipPending;
  ULONG bBlankSinceFlip;
  ULONG bInDisplaySeen;
  LONG lLineAtFlip;
  LONGLONG llFlipStamp;
  FLATPTR fpFlipOldSurface;
  LONG alColorAdjust[5];
  GLDDSURF ddsPrimary;     // stands for the primary surface
  ULONG cDdSurfaces;       // surface records alive
  ULONG cDdMappings;       // frame-buffer mappings handed out and not undone
} DDSTATE;
static_assert(offsetof(DDSTATE, flDirectDraw) == 4 && offsetof(DDSTATE, llFramePeriod) == 32 &&
              offsetof(DDSTATE, llFlipStamp) == 56 && offsetof(DDSTATE, ddsPrimary) == 88 && sizeof(DDSTATE) == 128);

// flDirectDraw bits.
#define DDRAW_ENABLED 0x4u          // DirectDraw offered on this PDEV
#define DDRAW_HANDED_OUT 0x8u       // capabilities and callbacks handed out
#define DDRAW_STREAMS_ACTIVE 0x10u  // streams overlay active (never set on these boards)
#define DDRAW_VIDEO_OPTIONS 0x3C0u  // the video option bits of the video escape
#define DDRAW_STREAMS_SAVED 0x4000u
#define DDRAW_OPTION_8000 0x8000u
#define DDRAW_OPTION_10000 0x10000u
