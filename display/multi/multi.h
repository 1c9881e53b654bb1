// The multi-board layer of MTROVAD (built with MULTI_BOARD only): one
// desktop over every board of the board set. The mode list is the boards'
// common modes widened (or heightened) by the board count, the desktop is
// cut into one rectangle per board, and every drawing and pointer call of
// the desktop is replayed board by board on the board's own device surface
// with the clip narrowed to that board.
#pragma once
#include "trovad.h"
#include "oglrecord.h"

// What the multi-board layer replays: the single-board drawing entry points
// and the single-board reset test of one PDEV, which live in the layers
// beside this one. The DDI table's owner fills the table once, in
// DrvEnableDriver, before any PDEV exists.
typedef struct _MULREPLAY {
  PFN_DrvBitBlt pfnBitBlt;
  PFN_DrvCopyBits pfnCopyBits;
  PFN_DrvFillPath pfnFillPath;
  PFN_DrvStrokePath pfnStrokePath;
  PFN_DrvLineTo pfnLineTo;
  PFN_DrvPaint pfnPaint;
  PFN_DrvTextOut pfnTextOut;
  // The reset test of one PDEV, without changing anything (no render
  // context listed, no client-library context), and what a PDEV that
  // passed gives up (its OpenGL windows lose it).
  BOOL (*pfnResetAllowed)(PDEV* ppdev);
  VOID (*pfnResetRelease)(PDEV* ppdev);
} MULREPLAY;
extern MULREPLAY gMulReplay;

// ---- Desktop layout and modes ----
// The common modes of every board as spanning modes (80-byte records, the
// caller frees the list with EngFreeMem); pvBoardTable receives the board
// table answer of the miniport (cBoards entries of 36 bytes) when given.
BOOL TAVO_GetAvailMultiBoardVideoModes(HANDLE h, VIDEO_MODE_INFORMATION** ppModes, ULONG* pcModes, PVOID pvBoardTable,
                                       ULONG cBoards);
ULONG MulGetModes(HANDLE hDriver, ULONG cjSize, DEVMODEW* pdm);
BOOL MulResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew);

// ---- Drawing wrappers ----
BOOL MulBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
               POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4);
BOOL MulCopyBits(SURFOBJ* psoTrg, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc);
BOOL MulFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                 FLONG flOptions);
BOOL MulStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                   LINEATTRS* plineattrs, MIX mix);
BOOL MulLineTo(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2, RECTL* prclBounds,
               MIX mix);
BOOL MulPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix);
BOOL MulTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix);
// Exists for completeness; no table installs it.
BOOL MulStretchBlt(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, COLORADJUSTMENT*, POINTL*, RECTL*, RECTL*,
                   POINTL*, ULONG);

// ---- Pointer wrappers ----
VOID MulMovePointer(SURFOBJ* pso, LONG x, LONG y, RECTL* prcl);
ULONG MulSetPointerShape(SURFOBJ* pso, SURFOBJ* psoMask, SURFOBJ* psoColor, XLATEOBJ* pxlo, LONG xHot, LONG yHot,
                         LONG x, LONG y, RECTL* prcl, FLONG fl);

// ---- Blits between boards ----
BOOL TAVO_CalcTrgRelativeInterScreenRect(SURFOBJ* psoTrg, SURFOBJ* psoSrc, CLIPOBJ* pco, const RECTL* prclTrg,
                                         const POINTL* pptlSrc, RECTL* prclOut);
SURFOBJ* TAVO_CopyBitsSaveOverlappingRects(HSURF* phsurf, SURFOBJ* psoTrg, SURFOBJ* psoSrc, CLIPOBJ* pco,
                                           const RECTL* prclTrg, const POINTL* pptlSrc);
BOOL TAVO_BitBltRestoreOverlappingRects(HSURF hsurf, SURFOBJ* psoBitmap, SURFOBJ* psoTrg, SURFOBJ* psoSrc,
                                        SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
                                        POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                                        ROP4 rop4);
SURFOBJ* TAVO_CreateBitmapSurfaceObject(HSURF* phsurf, SIZEL sizl, ULONG ulBitsPerPixel);
BOOL TAVO_DeleteBitmapSurfaceObject(SURFOBJ* pso, HSURF hsurf);

// ---- Rectangles ----
BOOL bRectIsEmpty(const RECTL* prcl);
VOID vRectAddOffset(RECTL* prcl, LONG dx, LONG dy);
VOID vRectBounds(RECTL* prclAcc, const RECTL* prcl);

// ---- OpenGL over the boards ----
// The OpenGL side's entry points and record views (glboards.h), filled by
// the DDI table's owner in DrvEnableDriver.
#include "glboards.h"
extern MULGL gMulGl;
// The board set of the last window whose change MulWndObjChangeProc
// handled; cleared when the window tracking is handed to no PDEV.
extern BOARDSET* pGlobalCDdev;

ULONG MulGlEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
LONG ExtUpload(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
LONG MultiTmapUpdateLBData(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
LONG MultiTmapUpdateLBDataFast(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
BOOL MulSwapBuffers(SURFOBJ* pso, WNDOBJ* pwo);
BOOL MulSetPixelFormat(SURFOBJ* pso, LONG iPixelFormat, HWND hwnd);
VOID MulWndObjChangeProc(WNDOBJ* pwo, FLONG fl);
BOOL MulFreeRenderContext(DRIVEROBJ* pdo);
VOID vGlintCopyBoardContexts(PDEV* ppdevSrc, PDEV* ppdevDst, LONG lSrcId, LONG lDstId);
VOID vCopyGlintBoardState(PDEV* ppdevDst, PDEV* ppdevSrc, WNDOBJ* pwo, ULONG fl);
BOOL bUpdateExtInfo_GL(PDEV* ppdevDst, PDEV* ppdevSrc);
// Shared by the OpenGL files of this layer.
BOOL bMulMeets(const RECTL& a, const RECTL& b);
VOID vMulDmaIdleWait(PDEV* ppdev);
BOARDSET* pMulBoardSet(PDEV* ppdev);
// The PDEV of a surface that is the combined desktop's primary surface, or
// NULL for any other surface.
PDEV* pMulDesktopPdev(SURFOBJ* pso);
// Refreshes every board's copy of the window's contexts from the home board.
VOID vMulCopyWindowContexts(OglWindow* pwnd, PDEV* ppdevHome, PDEV* ppdevBoard);
