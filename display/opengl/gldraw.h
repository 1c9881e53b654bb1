// The OpenGL drawables inside the OpenGL part: window tracking and page
// flipping, buffer swaps, the negative back-buffer rectangles of a
// page-flipped window that other windows cover, and the window and
// screen-buffer tools (queries, finders, copies between the two screen
// buffers, their exchange, double write).
//
// Page-flip state as the parts share it:
// - OglWindow (face/oglrecord.h): ulDBMode (OGLDB_BLIT 1 / OGLDB_PAGEFLIP 2),
//   bBackShown (display buffer 1 is shown), bWaitRetrace (the next send
//   waits for the retrace that shows the new buffer), bDoubleWrite,
//   bDoubleWriteAtSwap, flPending (bit 0: copy the screen outside the
//   window at the next flip; bit 1: the client size changed), pfnVerifyDB
//   (the window's double-buffer strategy), the swap hints.
// - PDEV: cDdPrimary (DirectDraw primary surfaces; while non-zero no
//   window page-flips), psbCurrent / psbCurrentBack (the screen-buffer pair,
//   exchanged at every flip), ulDisplayBuffer (the buffer scanned out).
// - BOARDSET ulGdiMirroring bit 0: GDI drawing is mirrored into both
//   screen buffers (double write for the GDI register context).
// - GlintExtInfo: rclMovedWindow / bMovedWindow, the client rectangle of
//   the window whose move the next screen-to-screen copy makes (read by the
//   GDI mirroring, cleared when it used it and when the window is freed).
// - RenderContext: the negative back-buffer rectangles (ulNegClipStamp,
//   rclNegClipBounds, cNegCapacity, cNeg, prclNeg); read them through
//   cNegBackbufferRects.
#pragma once
#include "trovad.h"
#include "drawables.h"
#include "glext.h"
#include "oglwindow.h"

// ---- Shared values ----
#define PENDING_COPY_NON_CLIENT 0x1u  // flPending
#define PENDING_SIZE_CHANGED 0x2u
// GlintInfo flFlags: GLI_DISPLAY_SELECT (0x10) two display buffers,
// GLI_DOUBLE_BUFFERED (0x400) double write possible, and this bit while
// double write runs on a 300SX of revision 2.
#define GLI_300SX_DOUBLE_WRITE 0x20u
#define GL_SWAP_HINTS_STEP 10u         // the swap-hint array grows by this many
#define GL_SWAP_HINTS_MAX 64u          // and never beyond: further hints swap the whole window
#define GL_SWAP_HINTS_WHOLE (GL_SWAP_HINTS_MAX + 1u)  // the count past the cap: the next swap copies the whole window
#define GL_ENUM_BATCH 50u              // clip rectangles per enumeration batch
#define GL_EXCHANGE_STRIP_LINES 32     // the exchange's scratch strip
// The double-write register is GLINT_LOCAL_BUFFER_STRAP (0x6000), the line
// counter GLINT_VTG_LINE_NUMBER, the retrace flag GLINT_INT_RETRACE of
// GLINT_INT_FLAGS; the statistics tags GLTAG_MIN_REGION / GLTAG_MAX_REGION.
#define GL_VBLANK_LINE_LIMIT 2u        // the blit swap starts once the line counter reads at most this

// ---- Page-flip reasons (why a window does or does not page-flip) ----
#define PFWHY_FLIPPING 0u          // page flipping
#define PFWHY_DISABLED 1u          // page flipping not enabled for the board
#define PFWHY_DIRECTDRAW 2u        // a DirectDraw primary surface exists
#define PFWHY_CLIENT_LIBRARY 3u    // the client graphics library holds a register context
#define PFWHY_SINGLE_VISIBLE 4u    // a single-buffered window is visible
#define PFWHY_TWO_VISIBLE 5u       // a second back-buffered window is visible
#define PFWHY_NO_WINDOW 6u         // no back-buffered window
#define PFWHY_REFUSED 7u           // the switch was refused (no second buffer, a failed copy)
// The reason the last page-flip update found for the PDEV (PFWHY_*).
ULONG ulPageFlipWhy(PDEV* ppdev);
const char* pszPageFlipWhy(ULONG ulWhy);

// ---- Window tracking and page-flip mode (wndtrack.cpp) ----
VOID WndObjChangeProc(struct _WNDOBJ* pwo, FLONG fl);
VOID UpdateWndObjChangeProcPdev(PDEV* ppdev, PDEV* ppdevNew);
// The PDEV the last client-region report came from (NULL: none).
PDEV* pWndObjChangeProcPdev(void);
VOID UpdateBackBufferClipping(PDEV* ppdev);
BOOL bEnablePageflipMode(OglWindow* pwnd);
VOID vDisablePageflipMode(OglWindow* pwnd);
VOID vPageFlipModeUpdate(PDEV* ppdev);
VOID UpdateWindowGidPlanes(PDEV* ppdev, RenderContext* prc, struct _WNDOBJ* pwo);
VOID vClearWindowOverlays(PDEV* ppdev, struct _WNDOBJ* pwo);
BOOL bClearOverlayRegions(PDEV* ppdev, RECTL* prcl, ULONG c, ULONG ulPass);
BOOL bCopyFrameBuffer(PDEV* ppdev, ULONG fl);
VOID UpdateVisibleWindowCount(PDEV* ppdev);
BOOL bCheckNeedToClip(OglWindow* pwnd);
// The window's move of its buffers by (dx, dy) (old minus new position);
// the record still holds the old client rectangle.
BOOL bMoveWindowBuffers(struct _WNDOBJ* pwo, OglWindow* pwnd);

// ---- Buffer swaps (bufferswap.cpp) ----
BOOL GlintSwapBuffers(SURFOBJ* pso, struct _WNDOBJ* pwo);
BOOL bFullScreenSwap(PDEV* ppdev, struct _WNDOBJ* pwo, OglWindow* pwnd);
BOOL bColourSpaceSwap(PDEV* ppdev, OglWindow* pwnd);
BOOL bEnableDoubleWrite(PDEV* ppdev, OglWindow* pwnd);
VOID vDisableDoubleWrite(PDEV* ppdev, OglWindow* pwnd);
// The blit swap, the extension record's pfnCopyBlt (pv is the WNDOBJ).
VOID vGlintCopyBltNativeExt(PDEV* ppdev, PVOID pv);
VOID vGlintCopyBltFastExt(PDEV* ppdev, PVOID pv);
// The PDEV's pfnCopyScrn2Scrn: copies every rectangle from the position
// the source point gives the reference rectangle's top-left corner
// (rectangles in desktop coordinates, moved by the PDEV's copy
// translation and clipped to the board).
typedef VOID (*PFN_COPYSCRN2SCRN)(PDEV* ppdev, RECTL* prcl, ULONG c, POINTL* pptlSrc, RECTL* prclRef);
VOID vGlintCopyScrn2Scrn(PDEV* ppdev, RECTL* prcl, ULONG c, POINTL* pptlSrc, RECTL* prclRef);
VOID vCopyScrn2Scrn_HW(PDEV* ppdev, RECTL* prcl, ULONG c, POINTL* pptlSrc, RECTL* prclRef);
// The copy translation added to every rectangle of the copy slot.
POINTL* pptlCopyTranslation(PDEV* ppdev);
// Strategies (pfnVerifyDB).
VOID vVerifyNullDB(PDEV* ppdev, OglWindow* pwnd);
VOID vVerifyBlitDB(PDEV* ppdev, OglWindow* pwnd);
VOID vVerifyOnlyVisible3DAppPageFlipDB(PDEV* ppdev, OglWindow* pwnd);
VOID vVerifyFullScreenPageFlipDB(PDEV* ppdev, OglWindow* pwnd);
VOID vVerifySoftimagePageFlipDB(PDEV* ppdev, OglWindow* pwnd);
VOID vVerifyHeidiUnclippedPageFlipDB(PDEV* ppdev, OglWindow* pwnd);
// Escapes 126, 129 and 161.
LONG GlintSwapLayerBuffers(PVOID pvIn, PDEV* ppdev);
LONG GlintHeidiPageFlip(PVOID pvIn, PDEV* ppdev);
LONG GlintAddSwapHintRect(PVOID pvIn, PDEV* ppdev);

// ---- Negative back-buffer rectangles (negrects.cpp) ----
BOOL bCalulateNegBackbufferRects(RenderContext* prc, RECTL* prclClient, struct _WNDOBJ* pwo);
// Direction 0 copies front -> back, 1 back -> front; prclBounds NULL: the board.
BOOL bUpdateNegBackbufferRects(PDEV* ppdev, OglWindow* pwnd, RECTL* prclBounds, ULONG ulDirection);
VOID vFreeNegBackbufferRects(PDEV* ppdev, RenderContext* prc);
// Cuts prclSub out of *prclPiece: 0..3 pieces more written from prclNext,
// -1 when the piece is covered and is the list's last entry.
LONG lRectSubtract(RECTL* prclNext, RECTL* prclPiece, const RECTL* prclSub);
VOID vCopyChangedClipRegions(PDEV* ppdev, OglWindow* pwnd);
LONG lRemainingRectListBuild(const RECTL* prclStart, ULONG c, const RECTL* prclSub, ULONG cCapacity, RECTL* prclOut);
// The context's negative rectangles (entries may be empty) and their count.
ULONG cNegBackbufferRects(const RenderContext* prc, const RECTL** pprcl);

// ---- Window and screen-buffer tools (wndtools.cpp) ----
LONG lWindowCountGet(PDEV* ppdev);
BOOL bZBufferUsed(PDEV* ppdev);
BOOL bBackBufferUsed(PDEV* ppdev);
BOOL bAlphaPlaneUsed(PDEV* ppdev);
BOOL bOverlayPlaneUsed(PDEV* ppdev);
BOOL bStereoUsed(PDEV* ppdev);
OglWindow* pwPageFlipedOGL(PDEV* ppdev, OglWindow* pwndStart);
OglWindow* pwBackBufferedOGL(PDEV* ppdev, OglWindow* pwndStart);
OglWindow* pwSingleBufferedOGL(PDEV* ppdev, OglWindow* pwndStart);
RenderContext* prcFindCtxtId(PDEV* ppdev, LONG lId);
RenderContext* pGetRCFromCtxtId(PDEV* ppdev, LONG lId);
OglWindow* pGetWindowFromCtxtId(PDEV* ppdev, LONG lId);
LONG lGetCtxtIdFromWindow(PDEV* ppdev, OglWindow* pwnd);
BOOL bCheckBroadCastPixeloffset_GL(PDEV* ppdev);
// The board rectangle (0, 0, board width, board height).
RECTL rclBoardOf(PDEV* ppdev);
// a minus b in at most four pieces (top, left, right, bottom); the whole
// of a when they do not meet, nothing when b covers a.
LONG lRectPiecesOutside(RECTL* prclOut, const RECTL& a, const RECTL& b);
// The window's first render context when it is live, else NULL.
RenderContext* prcFirstOfWindow(OglWindow* pwnd);
// Flag bit 0: back -> front (else front -> back); flags above 3 are refused.
BOOL bCopyScreenBuffer(PDEV* ppdev, ULONG fl);
BOOL bCopyNonClientScreenBuffer(PDEV* ppdev, struct _WNDOBJ* pwo, ULONG fl);
BOOL bCopyClientScreenBuffer(PDEV* ppdev, struct _WNDOBJ* pwo, ULONG fl);
BOOL bExchangeBuffers(PDEV* ppdev, ULONG fl);
VOID vSetDoubleWrite_GL(PDEV* ppdev, ULONG ulOn, LONG lContextId);
BOOL bGetDoubleWrite_GL(PDEV* ppdev, LONG lContextId);
VOID vSetBroadCastPixeloffset_GL(PDEV* ppdev, ULONG ulOn, LONG lContextId);
// The first window of the list in page-flip mode, or NULL.
OglWindow* pWindowSWBCGet(PDEV* ppdev, OglWindow* pwndHead);
// Depth copies of one rectangle between a region bitmap and the chip
// (through the output FIFO, and as host data); FALSE for missing arguments
// or an empty area.
BOOL bBlitZxMxSingle_GL(PDEV* ppdev, SURFOBJ* psoRegion, SURFOBJ* psoUnused, CLIPOBJ* pcoUnused,
                        const POINTL* pptlDst, const POINTL* pptlSrc, LONG w, LONG h);
BOOL bBlitMxZxSingle_GL(PDEV* ppdev, SURFOBJ* psoRegion, const POINTL* pptlDst, const POINTL* pptlSrc, LONG w, LONG h);
// Download engines of the host-memory regions: w x h words (rows of
// lPitch words) sent as host data to the data tag at (x, y) through the
// FIFO, through the DMA line buffer in chunks, or by the Gamma's
// rectangle DMA from memory the driver locked itself (ulBusSource is the
// bus address its own lock gave). FALSE when the engine cannot run or a
// wait for the chip ended without an answer.
BOOL GlintFifoBufferDownload(PDEV* ppdev, LONG x, LONG y, LONG w, LONG h, const ULONG* pul, LONG lPitch, ULONG ulTag);
BOOL GlintDMABufferDownload(PDEV* ppdev, LONG x, LONG y, LONG w, LONG h, const ULONG* pul, LONG lPitch, ULONG ulTag);
BOOL GlintLockedDMABufferDownload(PDEV* ppdev, LONG x, LONG y, LONG w, LONG h, ULONG ulBusSource, LONG lPitch,
                                  ULONG ulTag);
// Whether the driver's DMA line buffer is there for the engines above.
BOOL bRegionLineBufferAvailable(PDEV* ppdev);
// The render context's clip made current (fastclear.cpp): when the
// window's clip changed since the context last looked, its clip cache is
// built again from the WNDOBJ and its own registers (loaded for this) get
// the scissor, the window registers and, on a Gamma board, the 2-D
// rectangle control; with bScanLines also the scanline parity of a dual
// GLINT. GLS_SUCCESS, or GLS_FAILED when a step failed.
LONG lContextClipCurrent(PDEV* ppdev, RenderContext* prc, struct _WNDOBJ* pwo, bool bScanLines);
// A window's buffer region by handle: device-bitmap list, host-memory list.
PVOID pFindBufferRegion_GL(OglWindow* pwnd, ULONG ulHandle);
PVOID FindBufferRegion(OglWindow* pwnd, ULONG ulHandle);
VOID vListBufferRegion(OglWindow* pwnd);
// FBWindowBase and LBWindowBase = 0.
VOID vSetWindowRegisters_GL(PDEV* ppdev);
// Bank switching on (the screen outside the window into the back buffer,
// then double write; the second form under the colour-only write mask)
// and off.
BOOL bEnableBankSwitching(PDEV* ppdev, struct _WNDOBJ* pwo);
BOOL bEnableSoftimageBankSwitching(PDEV* ppdev, struct _WNDOBJ* pwo);
VOID vDisableBankSwitching(PDEV* ppdev, OglWindow* pwnd);
// The copy slot's form for the PERMEDIA class: the same copies, each a
// plain rasteriser trapezoid (the class has no span copy).
VOID vGlintFXCopyScrn2Scrn(PDEV* ppdev, RECTL* prcl, ULONG c, POINTL* pptlSrc, RECTL* prclRef);
// Fills a rectangle (frame-buffer coordinates) with a colour: the pixels
// of the whole 32-bit words it covers in one fill, the ragged left and
// right edges (the pixels the edge masks of the pixel size select) each in
// a fill of their own. FALSE when a fill failed or nothing can fill.
BOOL vGlintRenderFastRect(PDEV* ppdev, const RECTL* prcl, ULONG ulColor);

// The visible rectangles of a window in batches of at most GL_ENUM_BATCH,
// each batch handed to each(prcl, c) in the order dir asks for.
template <typename Each>
VOID vEachClipBatch(WNDOBJ* pwo, ULONG dir, Each each) {
  struct {
    ULONG c;
    RECTL arcl[GL_ENUM_BATCH];
  } batch;
  WNDOBJ_cEnumStart(pwo, CT_RECTANGLES, dir, 0);
  BOOL more;
  do {
    batch.c = 0;
    more = WNDOBJ_bEnum(pwo, sizeof batch, reinterpret_cast<ULONG*>(&batch));
    if (batch.c > GL_ENUM_BATCH) batch.c = GL_ENUM_BATCH;
    if (batch.c) each(batch.arcl, batch.c);
  } while (more);
}
