// The GLINT single-rectangle blits of the blit tables: screen-to-screen
// copies, host-data copies from DIBs (same format, translated, 5-5-5 to
// 32 bpp), monochrome expansion through the bit mask, the FIFO metering of
// the host-data loops, and the PERMEDIA 2 screen-to-DIB DMA forms with the
// line-DMA buffer they would use.
//
// Every blit has the form of the blit tables (PFN_BLITSINGLE): the target
// rectangle is right- and bottom-exclusive, the source point lands on its
// top-left corner, the two pointer arguments are unused, and the ROP4 is
// the platform's. TRUE means drawn (an empty rectangle counts as drawn);
// FALSE means declined before anything was drawn, and the caller punts.
#pragma once
#include "trovad.h"

// ---- Screen to screen ----
BOOL bBlitSSSingle_GL(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID pv1,
                      PVOID pv2, ULONG ulRop4);
// The PERMEDIA form of the copy (no fast span copy on that chip). Not
// installed: the tables give every chip bBlitSSSingle_GL.
BOOL bBlitSSSingle_GLP1(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID pv1,
                        PVOID pv2, ULONG ulRop4);

// ---- DIB to screen through host data ----
BOOL bBlitMxSxSingle_GL(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID pv1,
                        PVOID pv2, ULONG ulRop4);
BOOL bBlitM16S32Single_GL(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc,
                          PVOID pv1, PVOID pv2, ULONG ulRop4);
BOOL bBlitM8S32Single_GL(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID pv1,
                         PVOID pv2, ULONG ulRop4);
BOOL bBlitM4S32Single_GL(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID pv1,
                         PVOID pv2, ULONG ulRop4);
BOOL bBlitM8S16Single_GL(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID pv1,
                         PVOID pv2, ULONG ulRop4);
BOOL bBlitM4S16Single_GL(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID pv1,
                         PVOID pv2, ULONG ulRop4);

// ---- Monochrome DIB to screen ----
// 500TX, MX and PERMEDIA class: one span of whole 32-pixel words per row
// and pass, colours from the fast-fill colour.
BOOL bBlitM1SxSingle_GLTX(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc,
                          PVOID pv1, PVOID pv2, ULONG ulRop4);
// 300SX: a row at a time, the bit-mask words byte-reversed.
BOOL bBlitM1SxSingle_GL(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID pv1,
                        PVOID pv2, ULONG ulRop4);
// The PERMEDIA form of the expansion: the 500TX's function under a second
// name (the tables install bBlitM1SxSingle_GLTX).
inline constexpr auto& bBlitM1SxSingle_GLPx = bBlitM1SxSingle_GLTX;

// ---- FIFO metering ----
// A count of FIFO entries that may be written now; the cached free count
// becomes 0 (the caller stores what it leaves back). With engine
// synchronization off: 0x7FFFFFFF, nothing changed.
LONG T_GLintIFifoWaitNotFull(PDEV* ppdev);

// ---- PERMEDIA 2 screen to DIB through a DMA buffer ----
// None of these is installed: screen-to-DIB copies punt on the PERMEDIA 2.
// The line-DMA buffer is a DMA buffer of the driver's table held in the
// board set under its owner key (board-set address OR 0xF); the disable
// (bDisableLineDMABuffer_GLP2) is the display core's.
BOOL bEnableLineDMABuffer_GLP2(PDEV* ppdev);
BOOL bBlitSxMxSetupDMA_GLP2(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, ULONG ulRop4);
BOOL bBlitSxMxSingleDMA_GLP2(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc,
                             PVOID pv1, PVOID pv2, ULONG ulRop4);
VOID vBlitSxMxListDMA_GLP2(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, ULONG c, RECTL* prcl, POINTL* pptl);
