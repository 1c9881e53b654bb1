// The pointer on the multi-board desktop: a move goes to the board the
// pointer is on and to the board it was last shown on (which hides it), a
// shape goes to every board. Positions are desktop coordinates; the
// single-board entry points make them board-relative. Board 0 is selected
// again when a call returns.
#include "multi.h"

namespace {

bool InExclusive(const RECTL& r, LONG x, LONG y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }
bool InInclusive(const RECTL& r, LONG x, LONG y) { return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom; }

}  // namespace

VOID MulMovePointer(SURFOBJ* pso, LONG x, LONG y, RECTL* prcl) {
  PDEV* ppdev = pMulDesktopPdev(pso);
  if (!ppdev || bGlobalGetModesIsRunning) return;
  BOARDSET* pbs = ppdev->pbs;
  for (ULONG i = 0; i < pbs->ulBoardCount; ++i) {
    PDEV* pb = pbs->ppdev[i];
    if (!pb || !pb->sbFront.pso) break;
    const RECTL& board = pb->sbFront.rclWork;
    const bool now_here = x != -1 && InExclusive(board, x, y);
    // A board keeps the pointer at its right or bottom edge (inclusive), so
    // the position last sent to it counts with that edge too: else a
    // pointer left on the edge would never be hidden by a later move.
    const bool was_here = pb->xCursor != -1 && InInclusive(board, pb->xCursor, pb->yCursor);
    if (!now_here && !was_here) continue;
    if (!TAVO_SetCurrentBoard(pb, i)) break;
    const LONG send = (x != -1 && !InInclusive(board, x, y)) ? -1 : x;
    pb->xCursor = send;
    pb->yCursor = y;
    DrvMovePointer(pb->sbFront.pso, send, y, prcl);
  }
  TAVO_SetCurrentBoard(pbs->ppdev[0], 0);
}

ULONG MulSetPointerShape(SURFOBJ* pso, SURFOBJ* psoMask, SURFOBJ* psoColor, XLATEOBJ* pxlo, LONG xHot, LONG yHot,
                         LONG x, LONG y, RECTL* prcl, FLONG fl) {
  PDEV* ppdev = pMulDesktopPdev(pso);
  if (!ppdev || ppdev->fn.pfnInitializePointer == T_InitializePointer_NOP) return SPS_DECLINE;
  BOARDSET* pbs = ppdev->pbs;
  ULONG result = SPS_DECLINE;
  for (ULONG i = 0; i < pbs->ulBoardCount; ++i) {
    PDEV* pb = pbs->ppdev[i];
    if (!pb || !pb->sbFront.pso || !TAVO_SetCurrentBoard(pb, i)) {
      TAVO_SetCurrentBoard(pbs->ppdev[0], 0);
      return SPS_DECLINE;
    }
    result = DrvSetPointerShape(pb->sbFront.pso, psoMask, psoColor, pxlo, xHot, yHot, x, y, prcl, fl);
    // The position every board was given, so that the next move hides the
    // pointer where it no longer is.
    pb->xCursor = x;
    pb->yCursor = y;
  }
  if (!TAVO_SetCurrentBoard(pbs->ppdev[0], 0)) return SPS_DECLINE;
  return result;
}
