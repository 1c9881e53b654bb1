// The depth buffer in the frame buffer: boards of the PERMEDIA class have
// no local-buffer memory of their own, so the OpenGL depth buffer (16 bits
// a pixel for a board-sized screen) is carved out of off-screen frame-buffer
// memory below the pattern cache, once per surface enable. GLINT boards keep
// depth in their local buffer, and both calls then do nothing.
#include "trovad.h"
#include "drawables.h"

namespace {

bool bPermediaClass(PDEV* ppdev) { return bOption(ppdev, GFX_OPT_PERMEDIA) || bOption(ppdev, GFX_OPT_PERMEDIA2); }

// 32 KB of frame buffer stay free above the depth buffer.
constexpr LONG kDepthSpareBytes = 0x8000;

}  // namespace

BOOL bZBufferCreate(PDEV* ppdev, ScreenBuffer* psbDepth) {
  if (!ppdev || !bPermediaClass(ppdev)) return TRUE;
  return bZBufferCreate_P1(ppdev, psbDepth);
}

BOOL bZBufferCreate_P1(PDEV* ppdev, ScreenBuffer* psbDepth) {
  if (!ppdev || !psbDepth) return FALSE;
  // The pixel-size shift of 8, 16 and 32 bits per pixel.
  const LONG bytes = lBytesPerPixel(ppdev);
  const LONG shift = bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : -1;
  const LONG lineLength = ppdev->rclMemory.right - ppdev->rclMemory.left;
  const LONG lines = ppdev->rclMemory.bottom - ppdev->rclMemory.top;
  const LONG h = ppdev->sbFront.rcl.bottom - ppdev->sbFront.rcl.top;
  if (shift < 0 || shift > 2 || lineLength <= 0 || h <= 0) return FALSE;
  // Depth lines: 16 bits for every pixel of the board, in lines of the
  // screen's pixel size.
  const LONG depthLines = (2 * h) >> shift;
  const LONG firstFree = h + (ppdev->hb.rclPatternSlot.bottom - ppdev->hb.rclPatternSlot.top);
  const LONG spareLines = ((kDepthSpareBytes >> shift) + lineLength - 1) / lineLength;
  // In 64 bits: the sums stay exact whatever the mode's figures.
  const LONGLONG need = static_cast<LONGLONG>(firstFree) + spareLines + depthLines;
  if (need > lines) return FALSE;
  LONG top = firstFree;
  // Room for a further board-sized area between the pattern cache and the
  // depth buffer when memory allows.
  if (need + h <= lines) top = firstFree + h;
  top += ppdev->rclMemory.top;
  psbDepth->rcl = RECTL{ppdev->rclMemory.left, top, ppdev->rclMemory.right, top + depthLines};
  psbDepth->xOffset = 0;
  psbDepth->poh = nullptr;
  return TRUE;
}

BOOL bZBufferDestroy(PDEV* ppdev) {
  if (ppdev) bScreenBufferDestroy(ppdev, &ppdev->hb.sbDepth);
  return TRUE;
}

BOOL bZBufferDestroy_P1(PDEV*) { return TRUE; }
