// The OpenGL drawables as the other layers use them: depth and back
// buffers, the page-flip and double-write controls, the GDI mirroring
// replays of the drawing entry points, the pixel-format entry points and
// the screen-to-screen copy. The OpenGL part defines them; the 2-D drawing
// part calls the replays, the top installs the rest (the core reaches
// them only through the PDEV's layer services, services.h, and does not
// include this header).
#pragma once
#include "winddi.h"
#include "services.h"
#include "oglrecord.h"

struct PDEV;
typedef struct _ScreenBuffer ScreenBuffer;
struct _PATHOBJ;
struct _XFORMOBJ;
struct _LINEATTRS;
struct _STROBJ;
struct _FONTOBJ;
struct _COLORADJUSTMENT;
struct _WNDOBJ;
struct tagPIXELFORMATDESCRIPTOR;

// Flag word of the mirroring replays: set when the call involves no screen
// surface, so that the caller draws it as usual.
#define SWBC_NOT_MIRRORED 0x1u

// The drawing entry points the mirroring replays into each screen buffer,
// as the top installs them (LAYERSERVICES.pReplay).
typedef struct _SWBCREPLAY {
  PFN_DrvBitBlt pfnBitBlt;
  PFN_DrvCopyBits pfnCopyBits;
  PFN_DrvStretchBlt pfnStretchBlt;
  PFN_DrvFillPath pfnFillPath;
  PFN_DrvStrokePath pfnStrokePath;
  PFN_DrvLineTo pfnLineTo;
  PFN_DrvPaint pfnPaint;
  PFN_DrvTextOut pfnTextOut;
} SWBCREPLAY;

// Hands the OpenGL window tracking of ppdev to ppdevNew (NULL: detaches it).
VOID UpdateWndObjChangeProcPdev(PDEV* ppdev, PDEV* ppdevNew);
// The buffer-region extension: the five buffer-region slots of the PDEV.
BOOL bInitKTXExtension_ICD(PDEV* ppdev);
// The depth buffer in the frame buffer of the PERMEDIA class: placed at
// surface enable, given back at surface disable (GLINT boards: nothing).
BOOL bZBufferCreate(PDEV* ppdev, ScreenBuffer* psbDepth);
BOOL bZBufferCreate_P1(PDEV* ppdev, ScreenBuffer* psbDepth);
BOOL bZBufferDestroy(PDEV* ppdev);
BOOL bZBufferDestroy_P1(PDEV* ppdev);
BOOL bZBufferUsed(PDEV* ppdev);
BOOL bBackBufferUsed(PDEV* ppdev);

BOOL bEnableDoubleWrite(PDEV* ppdev, OglWindow* pwnd);
VOID vDisableDoubleWrite(PDEV* ppdev, OglWindow* pwnd);
BOOL bEnablePageflipMode(OglWindow* pwnd);
VOID vDisablePageflipMode(OglWindow* pwnd);
BOOL bExchangeBuffers(PDEV* ppdev, ULONG ul);
BOOL bCopyNonClientScreenBuffer(PDEV* ppdev, struct _WNDOBJ* pwo, ULONG ul);
BOOL bUpdateNegBackbufferRects(PDEV* ppdev, OglWindow* pwnd, RECTL* prcl, ULONG c);
// Double-buffer strategies of a window (its pfnVerifyDB).
VOID vVerifyBlitDB(PDEV* ppdev, OglWindow* pwnd);
VOID vVerifyNullDB(PDEV* ppdev, OglWindow* pwnd);

BOOL bSWBC_DrvBitBlt(PDEV* ppdev, BYTE jClip, ULONG* pfl, SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask,
                     CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo,
                     POINTL* pptlBrush, ULONG rop4);
BOOL bSWBC_DrvCopyBits(PDEV* ppdev, BYTE jClip, ULONG* pfl, SURFOBJ* psoTrg, SURFOBJ* psoSrc, CLIPOBJ* pco,
                       XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc);
BOOL bSWBC_DrvFillPath(PDEV* ppdev, BYTE jClip, ULONG* pfl, SURFOBJ* pso, struct _PATHOBJ* ppo, CLIPOBJ* pco,
                       BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG mix, FLONG flOptions);
BOOL bSWBC_DrvLineTo(PDEV* ppdev, BYTE jClip, ULONG* pfl, SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1,
                     LONG x2, LONG y2, RECTL* prclBounds, ULONG mix);
BOOL bSWBC_DrvPaint(PDEV* ppdev, BYTE jClip, ULONG* pfl, SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrush,
                    ULONG mix);
BOOL bSWBC_DrvStretchBlt(PDEV* ppdev, BYTE jClip, ULONG* pfl, RECTL* prclNormal, SURFOBJ* psoTrg, SURFOBJ* psoSrc,
                         SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, struct _COLORADJUSTMENT* pca,
                         POINTL* pptlHTOrg, RECTL* prclTrg, RECTL* prclSrc, POINTL* pptlMask, ULONG iMode);
BOOL bSWBC_DrvStrokePath(PDEV* ppdev, BYTE jClip, ULONG* pfl, struct _LINEATTRS* plaSaved, SURFOBJ* pso,
                         struct _PATHOBJ* ppo, CLIPOBJ* pco, struct _XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL* pptlBrush,
                         struct _LINEATTRS* pla, ULONG mix);
BOOL bSWBC_DrvTextOut(PDEV* ppdev, BYTE jClip, ULONG* pfl, SURFOBJ* pso, struct _STROBJ* pstro, struct _FONTOBJ* pfo,
                      CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque,
                      POINTL* pptlOrg, ULONG mix);

LONG DrvDescribePixelFormat(DHPDEV dhpdev, LONG iPixelFormat, ULONG cjpfd, struct tagPIXELFORMATDESCRIPTOR* ppfd);
BOOL DrvSetPixelFormat(SURFOBJ* pso, LONG iPixelFormat, HWND hwnd);
BOOL DrvSwapBuffers(SURFOBJ* pso, struct _WNDOBJ* pwo);

VOID vGlintCopyScrn2Scrn(PDEV* ppdev, RECTL* prclTrg, POINTL* pptlSrc);
VOID vCopyScrn2Scrn_HW(PDEV* ppdev, RECTL* prclTrg, POINTL* pptlSrc);
