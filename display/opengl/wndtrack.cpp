// Window tracking: the engine's reports of an OpenGL window keep its
// record in step (client rectangle, clip, visibility), move its off-screen
// buffers when it moves without resizing, recount the visible windows,
// recompute back-buffer clipping and overlaps, run every window's
// double-buffer strategy and let the page-flip update decide which one
// window, if any, page-flips. Also the switches into and out of page-flip
// mode and the GID planes of a window.
#include <utility>

#include "gfxhw.h"
#include "trovad.h"
#include "gldraw.h"
#include "rectl.h"
#include "glmulti.h"
#include "readpixels.h"

namespace {

// The PDEV of the last client-region report (the reports without a usable
// window act on it).
PDEV* WndObjChangeProcPdev = nullptr;

constexpr ULONG kRefreshMarker = 0xFFFFFFFEu;  // never a WNDOBJ uniqueness the transport stores
constexpr ULONG kGidWindowBase = 25, kGidShift = 5;

bool bWndObjGiven(const WNDOBJ* pwo) {
  return pwo && reinterpret_cast<intptr_t>(pwo) != static_cast<intptr_t>(-1);
}
// A record with the orphan magic is not live, though WndObjChangeProc still frees it on deletion.
bool bLive(const OglWindow* w) { return w && w->ulMagic == OGLWINDOW_MAGIC; }
bool bBackBuffered(ULONG m) { return m == OGLDB_BLIT || m == OGLDB_PAGEFLIP || m == OGLDB_COLOURSPACE; }

// Switches only when another context is loaded. Without an extension record nothing happens.
VOID vLoad3DContext(PDEV* ppdev) {
  GlintExtInfo* ext = ppdev->pGlintExt;
  if (ext && lGlintCurrentContext(ppdev->ulBoard) != ext->l3DContext) vGlintSwitchContext(ppdev, ext->l3DContext);
}

// Waits once for room for the whole list, then writes it in the given order. The order counts:
// GLTAG_RENDER starts the drawing, so it stands last, after the values it uses.
VOID vSetRegs(PDEV* ppdev, std::initializer_list<std::pair<ULONG, ULONG>> regs) {
  T_GLintIFifoWait(ppdev, static_cast<LONG>(regs.size()));
  for (const auto& [tag, value] : regs) vIFifoRegWrite_GL(ppdev, tag, value);
}

// The window registers of one rectangle of a move: FBWindowBase and
// WindowOrigin for the rectangle's bottom line, LBWindowBase beside them.
// Answers the FBWindowBase value loaded.
ULONG ulSetupMoveRegs(PDEV* ppdev, const RECTL& r) {
  const LONG W = ppdev->rclMemory.right - ppdev->rclMemory.left;
  // The board's own coordinates: its desktop origin taken off.
  const LONG bx = ppdev->xOrigin, by = ppdev->yOrigin;
  // The bottom edge is exclusive, so the last line of the rectangle is one above it.
  const LONG y = r.bottom - by, line = y - 1;
  const LONG H = rclBoardOf(ppdev).bottom;
  // With W = 1280, H = 1024, no desktop origin and r = {100, 200, 300, 400}, the line is 399 and
  // the base 100 + 399 * 1280 = 510820. The origin below then holds 1024 - 400 = 624 in its high
  // half and 100 in its low half.
  const ULONG base = static_cast<ULONG>(r.left + line * W - bx);
  const ULONG origin = (static_cast<ULONG>(H - y) << 16) | static_cast<ULONG>((r.left - bx) & 0xFFFF);
  GlintExtInfo* ext = ppdev->pGlintExt;
  ULONG lbase = base;
  if (ext && ext->bLBPatched) {
    // In this mode the local buffer's base is the same for each rectangle and the position goes
    // into the window offset instead. For H = 1024 and W = 1280 it is 1008 * 1280 + 240 = 1290480.
    lbase = static_cast<ULONG>(((H - 1) & 0xFFF0) * W + 240);
    vSetRegs(ppdev, {{GLTAG_FB_WINDOW_BASE, base}, {GLTAG_WINDOW_ORIGIN, origin}, {GLTAG_LB_WINDOW_BASE, lbase},
                     {GLTAG_LB_WINDOW_OFFSET, origin}});
    return base;
  }
  vSetRegs(ppdev, {{GLTAG_FB_WINDOW_BASE, base}, {GLTAG_WINDOW_ORIGIN, origin}, {GLTAG_LB_WINDOW_BASE, lbase}});
  return base;
}

// Fills the rectangle as a trapezoid with y counted up from its bottom line. The offset's sign
// picks the direction, because source and destination may overlap: when the source lies further on
// in memory, the walk starts at the top line and the left edge; otherwise it starts at the bottom
// line and the right edge. The wrong direction would overwrite pixels before they are read.
VOID vRenderRect(PDEV* ppdev, const RECTL& r, LONG lOffset) {
  const ULONG w = static_cast<ULONG>(r.right - r.left), h = static_cast<ULONG>(r.bottom - r.top);
  if (lOffset >= 0)
    vSetRegs(ppdev, {{GLTAG_START_X_DOM, 0}, {GLTAG_START_X_SUB, w << 16}, {GLTAG_START_Y, (h - 1) << 16},
                     {GLTAG_DY, static_cast<ULONG>(-0x10000)}, {GLTAG_DX_DOM, 0}, {GLTAG_DX_SUB, 0}, {GLTAG_COUNT, h},
                     {GLTAG_RENDER, GLRENDER_TRAPEZOID}});
  else
    vSetRegs(ppdev, {{GLTAG_START_X_SUB, 0}, {GLTAG_START_X_DOM, w << 16}, {GLTAG_START_Y, 0}, {GLTAG_DY, 0x10000},
                     {GLTAG_DX_DOM, 0}, {GLTAG_DX_SUB, 0}, {GLTAG_COUNT, h}, {GLTAG_RENDER, GLRENDER_TRAPEZOID}});
}

// Loads only the rectangle's position. The read and write modes and the source offsets must
// already be set, as bMoveWindowBuffers does before its first rectangle.
VOID vMoveBufferRect(PDEV* ppdev, const RECTL& r, LONG lOffset) {
  ulSetupMoveRegs(ppdev, r);
  vRenderRect(ppdev, r, lOffset);
}

// Copies only the top byte of each pixel, with the local buffer switched off, so that colour and
// depth stay untouched. Both the read and the write go through aulBufOffset[0] first.
VOID vMoveOverlayRect(PDEV* ppdev, OglWindow* pwnd, const RECTL& r, LONG lOffset) {
  GlintExtInfo* ext = ppdev->pGlintExt;
  GlintInfo* gli = ppdev->pGLInfo;
  ulSetupMoveRegs(ppdev, r);
  vSetRegs(ppdev, {{GLTAG_LB_WRITE_MODE, 0}, {GLTAG_LB_READ_MODE, 0}, {GLTAG_FB_HW_WRITE_MASK, 0xFF000000u},
                   {GLTAG_FB_SOURCE_OFFSET, static_cast<ULONG>(lOffset)},
                   {GLTAG_FB_READ_MODE, (ext ? ext->ulFBReadMode : 0) | 0x10200},
                   {GLTAG_FB_WRITE_MODE, gli ? ((gli->ulWriteMode & 0x30) | 8) >> 3 : 1},
                   {GLTAG_FB_PIXEL_OFFSET, pwnd->aulBufOffset[0]}});
  vRenderRect(ppdev, r, lOffset);
  // A window with a back buffer of its own carries overlay bits there too, so the same copy is run
  // again at the second offset.
  if (pwnd->ulDBMode == OGLDB_BLIT || pwnd->ulDBMode == OGLDB_PAGEFLIP) {
    vSetRegs(ppdev, {{GLTAG_FB_PIXEL_OFFSET, pwnd->aulBufOffset[1]}});
    vRenderRect(ppdev, r, lOffset);
  }
  // The narrow mask must not outlive the move, or later drawing would reach the top byte only.
  vSetRegs(ppdev, {{GLTAG_FB_HW_WRITE_MASK, gli ? gli->ulGdiWriteMask : ~0u}});
}

// Read and write words of the host-memory move: chip 1's pass reads the
// back buffer's colour (the colour read-back's modes), chip 2's the local
// buffer's depth (the depth read-back's modes); both walk up from the
// rectangle's bottom line. The writes are those of a buffer region's
// restore.
constexpr ULONG kReadBottomUpFB = 0x10000, kReadColourOut = 0x8400, kFilterColour = 0xE00;
constexpr ULONG kReadBottomUpLB = 0x40000, kReadDepthOut = 0x20400, kFilterDepth = 0xC20;
constexpr ULONG kWriteDepthLB = 0x40400, kDepthWriteAlways = 0x7B;

// Moves one rectangle (new position) of one chip's data through host
// memory: read at the old position into the extension record's scratch
// buffer, written back at the new one. Chip 1 moves the frame buffer's
// colour, chip 2 the local buffer's depth. Without a scratch buffer
// nothing moves.
VOID vMoveRectViaHost(PDEV* ppdev, OglWindow* pwnd, const RECTL& r, WNDOBJ* pwo, LONG /*lOffset*/, ULONG ulChip) {
  GlintExtInfo* ext = ppdev->pGlintExt;
  const LONG w = r.right - r.left, h = r.bottom - r.top;
  if (!ext || !pwo || w <= 0 || h <= 0 || (ulChip != 1 && ulChip != 2)) return;
  // Four bytes a pixel, multiplied in 64 bits so that the product cannot wrap. A rectangle of
  // 32768 by 32768 needs 0x100000000 bytes, one more than the allocation's 32-bit size can
  // express, and is not moved.
  const ULONGLONG cj = 4ull * static_cast<ULONGLONG>(w) * static_cast<ULONGLONG>(h);
  if (cj > 0xFFFFFFFFull) return;
  // The scratch buffer only grows and stays with the extension record for the next rectangle. Its
  // old contents are not needed, so it is freed before the larger one is requested; after a failed
  // allocation the size is 0 and the next call tries again.
  if (ext->cjScratch < cj) {
    if (ext->pvScratch) EngFreeMem(ext->pvScratch);
    ext->pvScratch = EngAllocMem(0, static_cast<ULONG>(cj), ulAllocTag);
    ext->cjScratch = ext->pvScratch ? static_cast<ULONG>(cj) : 0;
    if (!ext->pvScratch) return;
  }
  auto* pul = static_cast<PULONG>(ext->pvScratch);
  const bool interleave = (ppdev->GLINT_CAPS & GLINT_CAPS_SCANLINE_INTERLEAVE) != 0;
  // Old position minus new one, which holds only while the window record still has the old client
  // rectangle. A window moved from x = 100 to 140 gives dx = -40, so a piece at 150 is read from
  // 110.
  const LONG dx = pwnd->rclClient.left - pwo->rclClient.left, dy = pwnd->rclClient.top - pwo->rclClient.top;
  const RECTL src{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
  const bool colour = ulChip == 1;
  ulSetupMoveRegs(ppdev, src);
  // The transfer starts at the rectangle's bottom line, so line ownership is set for that line,
  // here at the old position and again below at the new one.
  if (interleave) UpdateScanLineOwnership(ppdev, static_cast<ULONG>(src.bottom - 1));
  // Both write modes are off during the read, so that the rendering which feeds the read-back
  // changes neither buffer. Only the buffer being moved has its read mode on.
  if (colour)
    vSetRegs(ppdev, {{GLTAG_FB_READ_MODE, ext->ulFBReadMode | kReadBottomUpFB | kReadColourOut},
                     {GLTAG_LB_READ_MODE, 0}, {GLTAG_FILTER_MODE, kFilterColour}, {GLTAG_FB_WRITE_MODE, 0},
                     {GLTAG_LB_WRITE_MODE, 0}, {GLTAG_WINDOW, 0}, {GLTAG_FB_PIXEL_OFFSET, pwnd->aulBufOffset[1]}});
  else
    vSetRegs(ppdev, {{GLTAG_LB_READ_FORMAT, pwnd->ulLBFormat}, {GLTAG_FB_READ_MODE, 0},
                     {GLTAG_LB_READ_MODE, ext->ulLBReadMode | kReadBottomUpLB | kReadDepthOut},
                     {GLTAG_FILTER_MODE, kFilterDepth}, {GLTAG_FB_WRITE_MODE, 0}, {GLTAG_LB_WRITE_MODE, 0},
                     {GLTAG_WINDOW, 0}});
  const BOOL ok = DualGlintFifoBufferUpload(ppdev, 0, 0, w, h, pul, src.bottom - 1);
  // Closed before the result is looked at, so that a failed read leaves no filter open either.
  vSetRegs(ppdev, {{GLTAG_FILTER_MODE, 0}});
  // A read the chip did not finish leaves the new position as it is.
  if (!ok) return;
  ulSetupMoveRegs(ppdev, r);
  if (interleave) UpdateScanLineOwnership(ppdev, static_cast<ULONG>(r.bottom - 1));
  if (colour) {
    // No pixel offset is loaded here: the colour goes back through aulBufOffset[1], set for the
    // read above.
    vSetRegs(ppdev, {{GLTAG_FB_READ_MODE, ext->ulFBReadMode | kReadBottomUpFB}, {GLTAG_FB_WRITE_MODE, 1},
                     {GLTAG_LB_READ_MODE, 0}, {GLTAG_LB_WRITE_MODE, 0}});
    GlintFifoBufferDownload(ppdev, 0, 0, w, h, pul, w, GLTAG_COLOR);
  } else {
    vSetRegs(ppdev, {{GLTAG_LB_READ_MODE, ext->ulLBReadMode | kWriteDepthLB}, {GLTAG_LB_WRITE_MODE, 1},
                     {GLTAG_LB_READ_FORMAT, pwnd->ulLBFormat}, {GLTAG_LB_WRITE_FORMAT, pwnd->ulLBFormat},
                     {GLTAG_FB_READ_MODE, 0}, {GLTAG_FB_WRITE_MODE, 0}, {GLTAG_DEPTH_MODE, kDepthWriteAlways}});
    GlintFifoBufferDownload(ppdev, 0, 0, w, h, pul, w, GLTAG_DEPTH);
    // The depth test setting served this download only.
    vSetRegs(ppdev, {{GLTAG_DEPTH_MODE, 0}});
  }
}

// Hands out the window's visible rectangles. A trivial clip gives the caller's client rectangle
// and a rectangular one its bounds, one call each; only a complex region is enumerated, and only
// there does dir have an effect.
template <typename Each>
VOID vEachVisible(WNDOBJ* pwo, const RECTL& client, ULONG dir, Each each) {
  const BYTE dc = pwo->coClient.iDComplexity;
  if (dc == DC_TRIVIAL) {
    each(client);
    return;
  }
  if (dc == DC_RECT) {
    each(pwo->coClient.rclBounds);
    return;
  }
  vEachClipBatch(pwo, dir, [&](RECTL* prcl, ULONG c) {
    for (ULONG i = 0; i < c; ++i) each(prcl[i]);
  });
}

// Brings the record in step with one client region report. The buffers are moved first, because
// bMoveWindowBuffers works out the distance from the old rectangle still in the record; copying
// the new one in earlier would make each move look like none.
VOID vClientRegion(WNDOBJ* pwo, OglWindow* pwnd) {
  PDEV* ppdev = pwnd->ppdev;
  GlintExtInfo* ext = ppdev->pGlintExt;
  const ULONG savedIndex = ext ? ext->ulScreenBufferIndex : 0;
  ULONG w = static_cast<ULONG>(pwo->rclClient.right - pwo->rclClient.left);
  ULONG h = static_cast<ULONG>(pwo->rclClient.bottom - pwo->rclClient.top);
  // The PERMEDIA 2 scissor fields are 11 bits wide, in both directions (a
  // full-screen window of 1024 lines or more keeps its height).
  if (ppdev->flChipClass & CC_PERMEDIA2) {
    w &= 0x7FF;
    h &= 0x7FF;
  }
  // Width in the low half, height in the high half: 800 by 600 packs to 0x02580320.
  const ULONG size = (w & 0xFFFF) | (h << 16);
  // Contents are carried along only when the size is unchanged. A resized window is marked as
  // pending instead, and nothing is copied.
  if (size == pwnd->ulScissorMax) {
    const bool moved = pwo->rclClient.left != pwnd->rclClient.left || pwo->rclClient.top != pwnd->rclClient.top;
    const RECTL& nb = pwo->coClient.rclBounds;
    // A window with an empty client area or nothing visible has no pixels worth copying.
    if (moved && w > 0 && h > 0 && nb.left < nb.right && nb.top < nb.bottom) {
      // The move runs with screen buffer index 0; the saved index is put back at the end of this
      // method.
      if (ext) ext->ulScreenBufferIndex = 0;
      bMoveWindowBuffers(pwo, pwnd);
    }
  } else {
    pwnd->ulScissorMax = size;
    pwnd->flPending |= PENDING_SIZE_CHANGED;
  }
  if (pwo->coClient.iDComplexity != DC_TRIVIAL && ppdev->pbs && (ppdev->pbs->ulGdiMirroring & 1) &&
      ppdev->ulExtendedPageFlip && pwnd->ulDBMode == OGLDB_PAGEFLIP)
    bUpdateNegBackbufferRects(ppdev, pwnd, &pwnd->rclClient, 0);
  // From here on the record describes the new position. The old rectangle is kept beside it.
  pwnd->rclClientOld = pwnd->rclClient;
  pwnd->rclClient = pwo->rclClient;
  pwnd->rclBounds = pwo->coClient.rclBounds;
  pwnd->iDComplexity = pwo->coClient.iDComplexity;
  pwnd->iFComplexity = pwo->coClient.iFComplexity;
  const RECTL& b = pwnd->rclBounds;
  const RECTL& c = pwnd->rclClient;
  // A single rectangle still counts as clipped when it is smaller than the client area: a client
  // from 100 to 500 whose visible bounds end at 400 is clipped.
  pwnd->bClipped = (pwnd->iDComplexity != DC_TRIVIAL && pwnd->iDComplexity != DC_RECT) || b.left != c.left ||
                           b.top != c.top || b.right != c.right || b.bottom != c.bottom
                       ? 1
                       : 0;
  if (ppdev->ulExtendedPageFlip && pwnd->iDComplexity != DC_TRIVIAL && pwnd->ulDBMode == OGLDB_PAGEFLIP)
    bCalulateNegBackbufferRects(prcFirstOfWindow(pwnd), &pwnd->rclClient, pwo);
  // Empty bounds mean that nothing of the window shows. The counts, the overlap test and the
  // page-flip choice all read this flag.
  pwnd->bVisible = b.left < b.right && b.top < b.bottom ? 1 : 0;
  if (ext) ext->ulScreenBufferIndex = savedIndex;
}

}  // namespace

PDEV* pWndObjChangeProcPdev(void) { return WndObjChangeProcPdev; }

VOID UpdateWndObjChangeProcPdev(PDEV* ppdev, PDEV* ppdevNew) {
  // Window tracking handed to no PDEV: the multi-board layer forgets the
  // board set of its last window report.
  if (!ppdevNew && gpfnWndTrackDetached) gpfnWndTrackDetached();
  if (!ppdev) return;
  // The remembered PDEV changes only if it was the one being replaced; another board's report
  // stays in force.
  if (WndObjChangeProcPdev == ppdev) WndObjChangeProcPdev = ppdevNew;
  if (!ppdev->pGlintExt) return;
  // The windows follow to the new PDEV, which may be null. WndObjChangeProc then ignores their
  // client region reports.
  for (OglWindow* w = ppdev->pGlintExt->pWindows; w; w = w->pwndNext) w->ppdev = ppdevNew;
}

// Copies the window's back-buffer colour, depth and overlay bits from the old position to the new
// one. The record must still hold the old rectangles. TRUE also covers the case where nothing had
// to be copied.
BOOL bMoveWindowBuffers(WNDOBJ* pwo, OglWindow* pwnd) {
  PDEV* ppdev = pwnd->ppdev;
  if (!ppdev || !ppdev->pGlintExt) return FALSE;
  GlintExtInfo* ext = ppdev->pGlintExt;
  GlintInfo* gli = ppdev->pGLInfo;
  bSync_HW(ppdev, OWNER_OPENGL);
  vLoad3DContext(ppdev);
  // The copies load the moved window's registers: the next read-back, of
  // any window, loads its own again.
  ext->ulReadClipSerial = 0;
  const RECTL oldc = pwnd->rclClient, newc = pwo->rclClient;
  const LONG dx = oldc.left - newc.left, dy = oldc.top - newc.top;
  const LONG W = ppdev->rclMemory.right - ppdev->rclMemory.left;
  // The distance in pixels from destination to source. A window moved 10 right and 5 down on
  // memory 1280 wide has dx = -10, dy = -5 and offset -10 - 6400 = -6410.
  const LONG offset = dx + dy * W;
  const bool dual = (ppdev->flChipClass & CC_DUAL) != 0;
  const bool overlay = ext->ulPlaneMode == GLEXT_PLANES_OVERLAY;
  const bool colourWindow = pwnd->ulDBMode == OGLDB_BLIT || pwnd->ulDBMode == OGLDB_PAGEFLIP;
  // An odd vertical move on a dual-GLINT board changes which chip owns
  // each line: the local buffer (and, with interleaved frame buffers, chip
  // 1's colour) cannot be copied on the chip and goes through host memory
  // when the registry allows it.
  const bool oddDual = dual && (dy & 1);
  const bool interleave = (ppdev->GLINT_CAPS & GLINT_CAPS_SCANLINE_INTERLEAVE) != 0;
  // After an odd vertical move on a dual board depth is never copied on the chip, and colour only
  // when the frame buffer is not interleaved. After an even move, or on a single chip, both can
  // be.
  const bool colour = colourWindow && !(oddDual && interleave), lb = !oddDual;
  const bool viaHost = oddDual && ext->bDualGlintWindowMoves;
  const bool hostColour = viaHost && interleave && colourWindow;
  // A window without a back buffer has no colour to move here; its new rectangle is noted, and the
  // note is dropped when a window at that rectangle is deleted.
  if (!colourWindow) {
    ext->rclMovedWindow = newc;
    ext->bMovedWindow = 1;
  }
  if (!colour && !lb && !overlay && !viaHost) return TRUE;
  vSync_GL(ppdev);
  // On a dual board the registers now go to both chips; the usual broadcast mask returns at the
  // end.
  if (dual) vSetRegs(ppdev, {{GLTAG_BROADCAST_MASK, 3}, {GLTAG_RASTERIZER_MODE, 0x20000}});
  // The old clip bounds at the new position: only pixels that were visible
  // before the move hold valid data.
  const RECTL ob = pwnd->rclBounds;
  // With old bounds starting at x = 100 and dx = -40, the copy of those pixels starts at 140.
  const RECTL movedOld{ob.left - dx, ob.top - dy, ob.right - dx, ob.bottom - dy};
  // The order in which a complex region is walked. A window moved up and to the left has dx and dy
  // above 0, so its pieces are taken from the top left; no piece then overwrites the source of one
  // still to come.
  ULONG dir;
  if (dx > 0 && dy > 0)
    dir = CD_RIGHTDOWN;
  else if (dx > 0)
    dir = CD_RIGHTUP;
  else if (dy > 0)
    dir = CD_LEFTDOWN;
  else
    dir = CD_LEFTUP;
  if (colour || lb) {
    if (colour)
      vSetRegs(ppdev, {{GLTAG_FB_READ_MODE, ext->ulFBReadMode | 0x10200},
                       {GLTAG_FB_WRITE_MODE, gli ? ((gli->ulWriteMode & 0x30) | 8) >> 3 : 1}});
    if (lb) vSetRegs(ppdev, {{GLTAG_LB_READ_MODE, ext->ulLBReadMode | 0x40200}, {GLTAG_LB_WRITE_MODE, 1}});
    // One source offset serves both buffers, since both are addressed in pixels with the same
    // width.
    vSetRegs(ppdev, {{GLTAG_COLOR_DDA_MODE, 0}, {GLTAG_LOGICAL_OP_MODE, 7},
                     {GLTAG_FB_PIXEL_OFFSET, pwnd->aulBufOffset[1]},
                     {GLTAG_FB_SOURCE_OFFSET, static_cast<ULONG>(offset)},
                     {GLTAG_LB_SOURCE_OFFSET, static_cast<ULONG>(offset)}});
    // When only depth moves, the same rectangles are still rendered, so the frame buffer is
    // switched off to keep its pixels.
    if (!colour) vSetRegs(ppdev, {{GLTAG_FB_WRITE_MODE, 0}, {GLTAG_FB_READ_MODE, 0}});
    if (lb) vSetRegs(ppdev, {{GLTAG_WINDOW, 8}});
    // Each piece is cut to what was visible before the move, so freshly exposed parts are left
    // alone rather than filled with foreign pixels.
    vEachVisible(pwo, newc, dir, [&](const RECTL& r) {
      RECTL d;
      if (bRclIntersect(r, movedOld, &d)) vMoveBufferRect(ppdev, d, offset);
    });
  }
  // The overlay bits need their own pass, because they are written under a different mask and to
  // both buffers.
  if (overlay)
    vEachVisible(pwo, newc, dir, [&](const RECTL& r) {
      RECTL d;
      if (bRclIntersect(r, movedOld, &d)) vMoveOverlayRect(ppdev, pwnd, d, offset);
    });
  // Chip 1's pass, then chip 2's, each over a fresh enumeration.
  for (ULONG chip = hostColour ? 1 : 2; viaHost && chip <= 2; ++chip)
    vEachVisible(pwo, newc, dir, [&](const RECTL& r) {
      RECTL d;
      if (bRclIntersect(r, movedOld, &d)) vMoveRectViaHost(ppdev, pwnd, d, pwo, offset, chip);
    });
  if (gli) gli->ulSyncPending = 0;
  // Local buffer access is switched off again, so that later drawing does not touch depth through
  // the move's modes.
  vSetRegs(ppdev, {{GLTAG_WINDOW, 0}, {GLTAG_LB_READ_MODE, 0}, {GLTAG_LB_WRITE_MODE, 0}});
  if (dual)
    vSetRegs(ppdev, {{GLTAG_RASTERIZER_MODE, 0}, {GLTAG_BROADCAST_MASK, ext->ulOpenGLBroadcastMask}});
  return TRUE;
}

// Fills the rectangles with the overlay key in the top byte of each pixel only. ulPass 0 stands
// for the front buffer, 1 for the back; FALSE means that the board or the arguments do not fit, or
// that a fill failed.
BOOL bClearOverlayRegions(PDEV* ppdev, RECTL* prcl, ULONG c, ULONG ulPass) {
  if (!ppdev || !prcl || !c || ulPass > 1) return FALSE;
  GlintInfo* gli = ppdev->pGLInfo;
  // Without the chip record the type is 0, which the list below does not accept. gli is therefore
  // non-null in all that follows.
  const ULONG dac = gli ? gli->aulDeviceInfo[GLDI_RAMDAC] : 0;
  if (ppdev->flColorMaskUnion != 0xFFFFFF || !(dac == 1 || dac == 2 || dac == 5 || dac == 6 || dac == 7 || dac == 9))
    return FALSE;
  ScreenBuffer* psb = ulPass == 0 ? (ppdev->psbCurrent ? ppdev->psbCurrent : &ppdev->sbFront)
                                  : (ppdev->psbCurrentBack ? ppdev->psbCurrentBack : &ppdev->hb.sbBack);
  if (!psb->pso || !ppdev->fn.pfnRectDrawSingle) return FALSE;
  const LONG entry = lGlintCurrentContext(ppdev->ulBoard);
  if (entry != gli->l2DContext) vGlintSwitchContext(ppdev, gli->l2DContext);
  vSetRegs(ppdev, {{GLTAG_FB_HW_WRITE_MASK, 0xFF000000u}});
  BOOL ok = TRUE;
  // The fill stands before the "&& ok", so one failure does not keep the remaining rectangles from
  // being filled.
  for (ULONG i = 0; i < c; ++i) ok = bRectDrawMemory_GL(ppdev, &prcl[i], ppdev->ulOverlayKey, 0xF0F0) && ok;
  vSync_GL(ppdev);
  vSetRegs(ppdev, {{GLTAG_FB_HW_WRITE_MASK, gli->ulGdiWriteMask}});
  // The mask went back while the GDI context was loaded; only then does the entry context return.
  if (entry != gli->l2DContext && entry >= 0) vGlintSwitchContext(ppdev, entry);
  return ok;
}

// Clears the window's visible overlay pixels in both buffers, one rectangle at a time. Each is
// copied because the fill takes a non-const pointer.
VOID vClearWindowOverlays(PDEV* ppdev, WNDOBJ* pwo) {
  if (!ppdev || !bWndObjGiven(pwo)) return;
  for (ULONG pass = 0; pass < 2; ++pass)
    vEachVisible(pwo, pwo->rclClient, CD_RIGHTDOWN, [&](const RECTL& r) {
      RECTL x = r;
      bClearOverlayRegions(ppdev, &x, 1, pass);
    });
}

// Writes the window's GID word into the local buffer over its visible area, with all frame buffer
// writes off, so the picture does not change.
VOID UpdateWindowGidPlanes(PDEV* ppdev, RenderContext* prc, WNDOBJ* pwo) {
  if (!ppdev || !prc || !bWndObjGiven(pwo) || !ppdev->pGlintExt) return;
  OglWindow* pwnd = prc->pwnd;
  if (!bLive(pwnd)) return;
  GlintExtInfo* ext = ppdev->pGlintExt;
  vLoad3DContext(ppdev);
  ext->ulReadClipSerial = 0;
  // A ulGID of 3 gives 25 + (3 << 5) = 121. Only the low four bits count, so 1 and 17 give the
  // same word. The base stays below 32 and never runs into the shifted part.
  const ULONG gid = kGidWindowBase + ((pwnd->ulGID & 0xF) << kGidShift);
  // The planes are drawn in the board's own coordinates (window origin and
  // frame-buffer base 0), so the local-buffer base is the screen buffer's
  // alone: the context's kept base would add the window's position twice.
  vSetRegs(ppdev, {{GLTAG_LB_WINDOW_BASE, ulCurrentDisplayBufferWord(ext)}, {GLTAG_LB_WINDOW_OFFSET, 0},
                   {GLTAG_LB_WRITE_MODE, 1}, {GLTAG_LB_READ_MODE, ext->ulLBReadMode | 0x400},
                   {GLTAG_LB_READ_FORMAT, pwnd->ulLBFormat}, {GLTAG_LB_WRITE_FORMAT, pwnd->ulLBFormat},
                   {GLTAG_FB_WINDOW_BASE, 0}, {GLTAG_FB_PIXEL_OFFSET, pwnd->aulBufOffset[1]}});
  vSetRegs(ppdev, {{GLTAG_FB_READ_MODE, 0}, {GLTAG_FB_WRITE_MODE, 0}, {GLTAG_WINDOW_ORIGIN, 0},
                   {GLTAG_STENCIL_MODE, 0}, {GLTAG_WINDOW, gid}, {GLTAG_DX_DOM, 0}, {GLTAG_DX_SUB, 0},
                   {GLTAG_DY, 0x10000}});
  // The rectangles are the desktop's: each is cut to the board's rectangle
  // in the desktop and drawn in the board's own coordinates.
  const RECTL board = ppdev->sbFront.rcl;
  // The desktop origin of the board is taken off each edge in draw, while the cut itself is made
  // in desktop coordinates.
  const LONG bx = ppdev->xOrigin, by = ppdev->yOrigin;
  // Draws from the top line down, left edge to right edge. It relies on the slopes and the line
  // step loaded above and on a rectangle that is already cut and not empty.
  auto draw = [&](const RECTL& r) {
    vSetRegs(ppdev, {{GLTAG_START_X_DOM, static_cast<ULONG>(r.left - bx) << 16},
                     {GLTAG_START_X_SUB, static_cast<ULONG>(r.right - bx) << 16},
                     {GLTAG_START_Y, static_cast<ULONG>(r.top - by) << 16},
                     {GLTAG_COUNT, static_cast<ULONG>(r.bottom - r.top)}, {GLTAG_RENDER, GLRENDER_TRAPEZOID}});
  };
  // A partly covered window first has its whole client area set to the base word, which removes
  // old marks where it is no longer visible. The visible pieces then get its own word.
  if (pwo->coClient.iDComplexity != DC_TRIVIAL && pwnd->aulClipId[0] != kRefreshMarker) {
    RECTL c;
    if (bRclIntersect(pwnd->rclClient, board, &c)) {
      vSetRegs(ppdev, {{GLTAG_WINDOW, kGidWindowBase}});
      draw(c);
    }
    // Wiping the client area can also wipe the marks of windows lying over it, so all records are
    // marked. While a record holds the marker, this method does not wipe again for it.
    for (OglWindow* w = ext->pWindows; w; w = w->pwndNext) w->aulClipId[0] = kRefreshMarker;
    vSetRegs(ppdev, {{GLTAG_WINDOW, gid}});
  }
  vEachVisible(pwo, pwnd->rclClient, CD_RIGHTDOWN, [&](const RECTL& r) {
    RECTL c;
    if (bRclIntersect(r, board, &c)) draw(c);
  });
  // The word stays loaded with its lowest bit cleared, so 121 becomes 120, and local buffer access
  // is off.
  vSetRegs(ppdev, {{GLTAG_WINDOW, gid & ~1u}, {GLTAG_LB_READ_MODE, 0}, {GLTAG_LB_WRITE_MODE, 0}});
  if (ppdev->pGLInfo) ppdev->pGLInfo->ulSyncPending = 0;
}

// Rebuilds the overlap flags from scratch: the first pass resets each live window, the second
// compares the visible ones in pairs. It reads visibility and mode, so both must be up to date
// before the call.
VOID UpdateBackBufferClipping(PDEV* ppdev) {
  if (!ppdev || !ppdev->pGlintExt) return;
  GlintExtInfo* ext = ppdev->pGlintExt;
  // With extended page flipping all live windows take part, otherwise only those that swap by
  // blit. The others keep their bClipBackBuffer as it was.
  auto part = [&](const OglWindow* w) { return ppdev->ulExtendedPageFlip || w->ulDBMode == OGLDB_BLIT; };
  for (OglWindow* w = ext->pWindows; w; w = w->pwndNext) {
    if (!bLive(w)) continue;
    w->bOverlap = 0;
    w->bGidShared = 0;
    if (part(w)) w->bClipBackBuffer = w->bVisible ? 0 : 1;
  }
  for (OglWindow* a = ext->pWindows; a; a = a->pwndNext) {
    if (!bLive(a) || !part(a) || !a->bVisible) continue;
    // Starting after a means that each pair is looked at once and no window is compared with
    // itself.
    for (OglWindow* b = a->pwndNext; b; b = b->pwndNext) {
      if (!bLive(b) || !part(b) || !b->bVisible) continue;
      const RECTL &p = a->rclClient, &q = b->rclClient;
      // The edges are exclusive: windows from 0 to 100 and from 100 to 200 touch but do not
      // overlap.
      if (!(p.left < q.right && p.right > q.left && p.top < q.bottom && p.bottom > q.top)) continue;
      for (OglWindow* w : {a, b}) {
        w->bOverlap = 1;
        w->bClipBackBuffer = 1;
        // The cached clip identifiers of the window and its contexts are zeroed, so that clipping
        // worked out before the overlap is not taken as current.
        w->aulClipId[0] = 0;
        for (RCNODE* n = &w->rcFirst; n; n = n->pNext) {
          if (!n->prc || n->prc->ulMagic != RC_MAGIC) break;
          n->prc->aulClipSerial[0] = 0;
        }
      }
      if (a->ulGID == 1 && b->ulGID == 1) a->bGidShared = b->bGidShared = 1;
    }
  }
}

VOID UpdateVisibleWindowCount(PDEV* ppdev) {
  if (!ppdev || !ppdev->pGlintExt) return;
  LONG n = 0;
  for (OglWindow* w = ppdev->pGlintExt->pWindows; w; w = w->pwndNext)
    if (bLive(w) && w->bVisible) ++n;
  ppdev->pGlintExt->cActiveWindows = n;
}

// Clipping is needed when the back buffer is shared with another window, or when a context draws
// anywhere but to the back buffer alone. A window without contexts needs none on that second
// ground.
BOOL bCheckNeedToClip(OglWindow* pwnd) {
  if (!pwnd) return FALSE;
  if (pwnd->bClipBackBuffer) return TRUE;
  for (RCNODE* n = &pwnd->rcFirst; n; n = n->pNext) {
    if (!n->prc || n->prc->ulMagic != RC_MAGIC) break;
    if (n->prc->ulDrawBuffer != RC_DRAW_BACK) return TRUE;
  }
  return FALSE;
}

// Changes only the window's record; no register is written and no buffer is switched here. FALSE
// also comes back when the window is already flipping.
BOOL bEnablePageflipMode(OglWindow* pwnd) {
  if (!pwnd || !pwnd->ppdev) return FALSE;
  PDEV* ppdev = pwnd->ppdev;
  if (!ppdev->pGLInfo || !(ppdev->pGLInfo->flFlags & GLI_DISPLAY_SELECT) || ppdev->cDdPrimary ||
      ppdev->lVxrlibContext != -1 || pwnd->ulDBMode == OGLDB_PAGEFLIP)
    return FALSE;
  // A window enters the mode with its front buffer on screen, which is what vDisablePageflipMode
  // later tests.
  pwnd->bBackShown = 0;
  pwnd->bWaitRetrace = 0;
  // A window may reach page flipping before its first render context
  // exists; the clip rebuild then happens at that context's first send.
  if (RenderContext* prc = prcFirstOfWindow(pwnd)) prc->ulClipDrawBuffer = static_cast<ULONG>(-1);
  pwnd->ulDBMode = OGLDB_PAGEFLIP;
  pwnd->bClipBackBuffer = 0;
  return TRUE;
}

// Returns the window to blit swaps. If its back buffer is on screen, the display is first switched
// to buffer 0 and every offset that followed the flip is set back. A window already in blit mode
// is left alone, double write included.
VOID vDisablePageflipMode(OglWindow* pwnd) {
  if (!pwnd || pwnd->ulDBMode == OGLDB_BLIT) return;
  PDEV* ppdev = pwnd->ppdev;
  pwnd->ulDBMode = OGLDB_BLIT;
  if (ppdev && pwnd->bBackShown) {
    bGlintSelectHWBuffer(ppdev, 0, pwnd->bVBlankSwap);
    GlintExtInfo* ext = ppdev->pGlintExt;
    if (ext) {
      // Entry 0 is the front again and entry 1 the back, as they were before any flip.
      pwnd->aulBufOffset[0] = ext->aulDisplayBufferOffset[0];
      pwnd->aulBufOffset[1] = ext->aulDisplayBufferOffset[1];
    }
    ppdev->psbCurrent = &ppdev->sbFront;
    ppdev->psbCurrentBack = &ppdev->hb.sbBack;
    // Each context keeps its own pixel offset, so each is loaded in turn and given the one that
    // fits its draw buffer now that the buffers are back in place.
    for (RCNODE* n = &pwnd->rcFirst; n; n = n->pNext) {
      RenderContext* prc = n->prc;
      if (!prc || prc->ulMagic != RC_MAGIC) break;
      if (lGlintCurrentContext(ppdev->ulBoard) != lRcContextId(prc, ppdev)) vGlintSwitchContext(ppdev, lRcContextId(prc, ppdev));
      ppdev->ulChipOwner = OWNER_OPENGL;
      vSync_GL(ppdev);
      ULONG v;
      switch (prc->ulDrawBuffer) {
        case 1: v = pwnd->aulBufOffset[0]; break;
        case 2: v = pwnd->aulBufOffset[1]; break;
        // Drawing to both buffers uses ulBppScale, the value that also switches broadcast on.
        case 3: v = ppdev->ulBppScale; break;
        // This continues the loop over the contexts, not the switch: the context keeps its offset,
        // and v is never used unset.
        default: continue;
      }
      vSetRegs(ppdev, {{GLTAG_FB_PIXEL_OFFSET, v}});
    }
  }
  if (pwnd->bDoubleWrite) vDisableDoubleWrite(ppdev, pwnd);
}

ULONG ulPageFlipWhy(PDEV* ppdev) {
  return ppdev && ppdev->pGlintExt ? ppdev->pGlintExt->ulPageFlipWhy : PFWHY_NO_WINDOW;
}

// The names are indexed by the PFWHY value, so their order must follow those constants. A value
// past the table answers "unknown".
const char* pszPageFlipWhy(ULONG ulWhy) {
  static const char* const names[] = {"flipping",       "disabled",        "directdraw",    "client_library",
                                      "single_visible", "two_visible",     "no_window",     "refused"};
  return ulWhy < sizeof names / sizeof names[0] ? names[ulWhy] : "unknown";
}

// Picks at most one window to flip, takes the others out of the mode and records the reason. The
// board-wide conditions come first, then the back-buffered windows are compared in pairs, with a
// as the candidate so far.
VOID vPageFlipModeUpdate(PDEV* ppdev) {
  if (!ppdev || !ppdev->pGlintExt) return;
  GlintExtInfo* ext = ppdev->pGlintExt;
  OglWindow* a = pwBackBufferedOGL(ppdev, nullptr);
  if (!a) {
    ext->ulPageFlipWhy = PFWHY_NO_WINDOW;
    return;
  }
  bool allowed = (ppdev->ul3DCaps & CAPS3D_PAGE_FLIPPING) != 0;
  ULONG why = allowed ? PFWHY_FLIPPING : PFWHY_DISABLED;
  // Each test runs only while flipping is still allowed, so the first obstacle found is the one
  // reported.
  if (allowed && ppdev->cDdPrimary) allowed = false, why = PFWHY_DIRECTDRAW;
  if (allowed && ppdev->lVxrlibContext != -1) allowed = false, why = PFWHY_CLIENT_LIBRARY;
  if (allowed)
    for (OglWindow* w = ext->pWindows; w; w = w->pwndNext)
      if (bLive(w) && w->ulDBMode == OGLDB_SINGLE && w->bVisible) {
        allowed = false;
        why = PFWHY_SINGLE_VISIBLE;
        break;
      }
  // With A visible, B hidden and C visible, B drops out against A, then A and C meet as two
  // visible windows and both lose the mode.
  for (OglWindow* b = a->pwndNext; b; b = b->pwndNext) {
    if (!bLive(b) || !bBackBuffered(b->ulDBMode)) continue;
    // A window that drops out while another may flip leaves page flipping
    // itself, so that never two windows flip.
    if (allowed && !a->bVisible) {
      if (a->ulDBMode == OGLDB_PAGEFLIP) GlintDisablePageFlip(ppdev, a);
      a = b;
    } else if (allowed && !b->bVisible) {
      if (b->ulDBMode == OGLDB_PAGEFLIP) GlintDisablePageFlip(ppdev, b);
    } else {
      if (a->ulDBMode == OGLDB_PAGEFLIP) GlintDisablePageFlip(ppdev, a);
      if (b->ulDBMode == OGLDB_PAGEFLIP) GlintDisablePageFlip(ppdev, b);
      // Set only on the first clash; an earlier reason, such as a visible single-buffered window,
      // is not overwritten.
      if (allowed) why = PFWHY_TWO_VISIBLE;
      allowed = false;
      // Once flipping is ruled out, the walk goes on only to take the remaining windows out of the
      // mode; the last one is handled after the loop.
      a = b;
    }
  }
  if (allowed) {
    // The candidate's own visibility is not asked for: a lone hidden window may be given the mode
    // too.
    if (GlintEnablePageFlip(ppdev, a, TRUE) != PAGEFLIP_ENABLED) why = PFWHY_REFUSED;
  } else {
    GlintDisablePageFlip(ppdev, a);
  }
  ext->ulPageFlipWhy = why;
}

// Handles the engine's window reports. Client reports update one window and remember its PDEV; the
// surface and final reports carry no usable window and act on that remembered PDEV. Apart from
// deletion, each report that is not turned away ends by choosing the page-flipping window anew.
VOID WndObjChangeProc(WNDOBJ* pwo, FLONG fl) {
  PDEV* ppdev = nullptr;
  switch (fl) {
    case WOC_RGN_CLIENT_DELTA:
    case WOC_RGN_CLIENT: {
      if (!bWndObjGiven(pwo)) return;
      auto* pwnd = static_cast<OglWindow*>(pwo->pvConsumer);
      if (!bLive(pwnd) || !pwnd->ppdev) return;
      ppdev = WndObjChangeProcPdev = pwnd->ppdev;
      ppdev->ulChipOwner = OWNER_OPENGL;
      if (fl == WOC_RGN_CLIENT_DELTA) {
        if (ppdev->pGlintExt && ppdev->pGlintExt->ulPlaneMode == GLEXT_PLANES_OVERLAY) vClearWindowOverlays(ppdev, pwo);
        pwnd->bRegionReset = 1;
      } else {
        vClientRegion(pwo, pwnd);
      }
      break;
    }
    case WOC_RGN_SURFACE_DELTA:
      // The report carries no window of ours: the consumer is not asked for.
      ppdev = WndObjChangeProcPdev;
      if (!ppdev) return;
      ppdev->ulChipOwner = OWNER_OPENGL;
      if (ppdev->pGlintExt && ppdev->pGlintExt->ulPlaneMode == GLEXT_PLANES_OVERLAY && bWndObjGiven(pwo))
        vClearWindowOverlays(ppdev, pwo);
      break;
    case WOC_CHANGED: {
      ppdev = WndObjChangeProcPdev;
      if (!ppdev || !ppdev->pGlintExt) return;
      // The order matters: the visible count and each window's own strategy come first, since the
      // clipping pass reads the modes those strategies work on, and the page-flip choice follows
      // last.
      UpdateVisibleWindowCount(ppdev);
      for (OglWindow* w = ppdev->pGlintExt->pWindows; w; w = w->pwndNext)
        if (bLive(w) && w->pfnVerifyDB) w->pfnVerifyDB(ppdev, w);
      UpdateBackBufferClipping(ppdev);
      break;
    }
    case WOC_DELETE: {
      if (!bWndObjGiven(pwo)) return;
      auto* pwnd = static_cast<OglWindow*>(pwo->pvConsumer);
      // An orphaned record is accepted here too, so that its memory is released with its window.
      if (pwnd && (pwnd->ulMagic == OGLWINDOW_MAGIC || pwnd->ulMagic == OGLWINDOW_MAGIC_ORPHAN)) {
        if (pwnd->ppdev && pwnd->ppdev->pGlintExt && pwnd->ppdev->pGlintExt->bMovedWindow) {
          const RECTL& m = pwnd->ppdev->pGlintExt->rclMovedWindow;
          const RECTL& c = pwnd->rclClient;
          if (m.left == c.left && m.top == c.top && m.right == c.right && m.bottom == c.bottom)
            pwnd->ppdev->pGlintExt->bMovedWindow = 0;
        }
        // The window lets go of its record before the record is freed, so a later report cannot
        // find a dangling pointer.
        WNDOBJ_vSetConsumer(pwo, nullptr);
        FreeWindowResources(pwnd);
      }
      // Deletion leaves without the page-flip update below.
      return;
    }
    default:
      return;
  }
  if (ppdev) vPageFlipModeUpdate(ppdev);
}
