// OpenGL over the multi-board desktop: the escape hook of every PDEV. Each
// OPENGL_CMD sub-command goes to the boards that need it: the boards the
// window's visible part meets, the calling board, every board with the
// sub-command's own steps, or the read-back and texture helpers. The
// single-board escape runs underneath on the selected board's PDEV. Before
// any board is touched the request passes the single-board escape's own
// NULL and size checks, and every handle and window it names is looked up
// (never dereferenced on trust).
#include <cstring>

#include "glintstream.h"
#include "multi.h"

MULGL gMulGl;

namespace {

constexpr ULONG kOwnerOpenGL = OWNER_OPENGL;
constexpr LONG kFailed = -1, kNotHandled = 0, kBadContext = -11, kBadWindow = -12, kNoWndObj = -17, kShortInput = -18, kGetPixel = -24;

// Offsets of the OPENGL_CMD request.
constexpr ULONG kSub = 0, kPwo = 8, kHandle = 16;

ULONG Word(const VOID* pv, ULONG off) {
  ULONG ul;
  std::memcpy(&ul, static_cast<const BYTE*>(pv) + off, 4);
  return ul;
}

WNDOBJ* WndObjOf(const VOID* pvIn) {
  const ULONG ul = Word(pvIn, kPwo);
  return ul == 0 || ul == 0xFFFFFFFFu ? nullptr : reinterpret_cast<WNDOBJ*>(static_cast<uintptr_t>(ul));
}

enum Route { kWindowBoards, kUpload, kGetPixelRoute, kCallingBoard, kTexLevel, kTexLevelFast, kBoardByBoard };

// The routing table by sub-command.
Route RouteOf(ULONG sub) {
  switch (sub) {
    case 100: case 101: case 106: case 108: case 115: case 116: case 118: case 119: case 120: case 124: case 126:
    case 128: case 140:
      return kWindowBoards;
    case 103: case 121:
      return kUpload;
    case 107:
      return kGetPixelRoute;
    // 134 goes board by board (every board's chip needs the texture base).
    case 109: case 110: case 114: case 122: case 130: case 131: case 132: case 133: case 135: case 137: case 138:
    case 139:
      return kCallingBoard;
    case 141:
      return kTexLevel;
    case 144:
      return kTexLevelFast;
    default:
      return kBoardByBoard;
  }
}

// The calling board: select it and run the single-board escape there.
LONG OnCallingBoard(SURFOBJ* pso, PDEV* ppdev, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  if (!TAVO_SetCurrentBoard(ppdev, ppdev->ulBoard)) return kNotHandled;
  pso->dhpdev = ppdev;
  return gMulGl.pfnGlEscape(pso, iEsc, cjIn, pvIn, cjOut, pvOut);
}

// The window boards: every board the window's visible part meets, in
// order; board 0 alone when it is empty. The WNDOBJ must be a window of
// the desktop before its clip bounds are read.
LONG WindowBoards(SURFOBJ* pso, PDEV* ppdev, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  BOARDSET* pbs = ppdev->pbs;
  WNDOBJ* pwo = WndObjOf(pvIn);
  if (!pwo) return kNoWndObj;
  if (!gMulGl.pfnWindow(ppdev, pwo)) return kBadWindow;
  const ULONG sub = Word(pvIn, kSub);
  const RECTL bounds = pwo->coClient.rclBounds;
  const bool empty = bounds.right - bounds.left < 1 || bounds.bottom - bounds.top < 1;
  PDEV* previous = ppdev;
  LONG result = 1;
  for (ULONG i = 0; i < pbs->ulBoardCount; ++i) {
    PDEV* pb = pbs->ppdev[i];
    if (!pb) break;
    if (empty ? i != 0 : !bMulMeets(pb->sbFront.rclWork, bounds)) continue;
    // A fast clear lets the board before it drain its DMA first.
    if (sub == 108 && pb != previous) vMulDmaIdleWait(previous);
    previous = pb;
    if (!TAVO_SetCurrentBoard(pb, i)) return kFailed;
    pso->dhpdev = pb;
    result = gMulGl.pfnGlEscape(pso, OPENGL_CMD, cjIn, pvIn, cjOut, pvOut);
    if (result != 1) return result;
  }
  return result;
}

// Board by board, with each sub-command's own steps.
LONG BoardByBoard(SURFOBJ* pso, PDEV* ppdev, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  BOARDSET* pbs = ppdev->pbs;
  PDEV* pb0 = pbs->ppdev[0];
  const ULONG sub = Word(pvIn, kSub);
  const ULONG handle = Word(pvIn, kHandle);
  struct _RenderContext* prc = nullptr;
  MULRCVIEW rc{};
  ULONG notedInit = 0, notedDraw = 0;
  LONG notedIds[TROVAD_MAX_BOARDS];
  for (LONG& l : notedIds) l = -1;
  // What board 0 checks before anything runs.
  switch (sub) {
    case 104: case 105:
      prc = gMulGl.pfnContext(pb0, handle, FALSE);
      break;
    case 111: case 117:
      prc = gMulGl.pfnContext(pb0, handle, FALSE);
      if (!prc) return kBadContext;
      break;
    case 113:
      if (!handle) return kShortInput;
      prc = gMulGl.pfnContext(pb0, handle, TRUE);
      if (!prc) return kBadContext;
      break;
    default:
      break;
  }
  if (prc) gMulGl.pfnContextView(prc, &rc);
  if (prc && (sub == 111)) notedInit = *rc.pbRegistersInitialised;
  if (prc && sub == 117) notedDraw = *rc.pulDrawBuffer;
  if (prc && sub == 113)
    for (ULONG i = 0; i < TROVAD_MAX_BOARDS; ++i) notedIds[i] = *rc.aplContextId[i];

  LONG result = 1;
  for (ULONG i = 0; i < pbs->ulBoardCount; ++i) {
    PDEV* pb = pbs->ppdev[i];
    if (!pb || !TAVO_SetCurrentBoard(pb, i)) return kFailed;
    pso->dhpdev = pb;
    switch (sub) {
      case 104: case 105:
        if (i == 0) {
          result = gMulGl.pfnGlEscape(pso, OPENGL_CMD, cjIn, pvIn, cjOut, pvOut);
        } else {
          if (prc) rc.pulClipSerial[i] = 0;
          bSync_HW(pb, kOwnerOpenGL);
        }
        break;
      case 111:
        if (i == 0) {
          result = gMulGl.pfnGlEscape(pso, OPENGL_CMD, cjIn, pvIn, cjOut, pvOut);
        } else {
          bSync_HW(pb, kOwnerOpenGL);
          rc.pulClipSerial[i] = 0;
          const LONG id = *rc.aplContextId[i];
          if (id != -1 && lGlintCurrentContext(i) != id) vGlintSwitchContext(pb, id);
          if (!notedInit) gMulGl.pfnInitScissorRegs(pb);
          gMulGl.pfnUpdateFBPixelOffsetReg(pb, prc);
          gMulGl.pfnInitWritemask(pb, prc);
        }
        break;
      case 112: case 127: case 150:
        if (i == 0) {
          result = gMulGl.pfnGlEscape(pso, OPENGL_CMD, cjIn, pvIn, cjOut, pvOut);
          // The new context, by the handle the reply carries.
          if (result == 1 && pvOut && cjOut >= 4) prc = gMulGl.pfnContext(pb0, Word(pvOut, 0), FALSE);
          if (prc) gMulGl.pfnContextView(prc, &rc);
        } else if (prc) {
          // A failed allocation leaves -1: every step skips the board then.
          *rc.aplContextId[i] = GlintAllocateNewContext(pb, nullptr, 0, *rc.pcSubBuffers,
                                                        static_cast<ULONG>(reinterpret_cast<uintptr_t>(prc)));
          // The new context holds what the board's chip held; it starts from
          // board 0's new context instead, as every later copy does.
          vGlintCopyBoardContexts(pb0, pb, *rc.aplContextId[0], *rc.aplContextId[i]);
          if (!TAVO_SetCurrentBoard(pb, i)) return kFailed;
          rc.pulClipSerial[i] = 0;
          bSync_HW(pb, kOwnerOpenGL);
        }
        break;
      case 113:
        if (i == 0) {
          result = gMulGl.pfnGlEscape(pso, OPENGL_CMD, cjIn, pvIn, cjOut, pvOut);
        } else if (notedIds[i] != -1) {
          vGlintFreeContext(pb, notedIds[i]);
          bSync_HW(pb, kOwnerOpenGL);
        }
        break;
      case 117:
        // Every board starts from the draw buffer board 0 started from; the
        // context is looked up again (board 0's escape may have freed it).
        if (i != 0) {
          prc = gMulGl.pfnContext(pb0, handle, FALSE);
          if (!prc) return kBadContext;
          gMulGl.pfnContextView(prc, &rc);
          *rc.pulDrawBuffer = notedDraw;
        }
        result = gMulGl.pfnGlEscape(pso, OPENGL_CMD, cjIn, pvIn, cjOut, pvOut);
        break;
      case 123: case 125: case 134: case 6000:
        result = gMulGl.pfnGlEscape(pso, OPENGL_CMD, cjIn, pvIn, cjOut, pvOut);
        break;
      default:
        return gMulGl.pfnGlEscape(pso, OPENGL_CMD, cjIn, pvIn, cjOut, pvOut);
    }
    if (result != 1) return result;
  }
  return result;
}

}  // namespace

BOOL bMulMeets(const RECTL& a, const RECTL& b) {
  if (a.right <= a.left || a.bottom <= a.top || b.right <= b.left || b.bottom <= b.top) return FALSE;
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

VOID vMulDmaIdleWait(PDEV* ppdev) {
  if (!ppdev || !ppdev->pulBoardStatus || (*ppdev->pulBoardStatus & GBS_IDLE)) return;
  // A stuck chip is not marked idle.
  if (bGLintDmaWaitComplete(ppdev)) *ppdev->pulBoardStatus |= GBS_IDLE;
}

BOARDSET* pMulBoardSet(PDEV* ppdev) {
  BOARDSET* pbs = ppdev ? ppdev->pbs : nullptr;
  if (!pbs || !pbs->ulBoardCount || pbs->ulBoardCount > TROVAD_MAX_BOARDS || !pbs->ppdev[0]) return nullptr;
  return pbs;
}

ULONG MulGlEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  PDEV* ppdev = ppdevFromSurface(pso);
  BOARDSET* pbs = pMulBoardSet(ppdev);
  if (!ppdev || !pbs || !gMulGl.pfnGlEscape) return static_cast<ULONG>(kNotHandled);
  if (!(ppdev->ul3DCaps & (CAPS3D_PRESENT | 0x8u))) return static_cast<ULONG>(kFailed);
  LONG result;
  if (iEsc != OPENGL_CMD || gMulGl.pfnGlEscapePrecheck(pso, iEsc, cjIn, pvIn) != 1) {
    // Another escape, or a request the single-board escape refuses before
    // it touches a board: the calling board answers it.
    if (!TAVO_SetCurrentBoard(ppdev, ppdev->ulBoard)) {
      result = kNotHandled;
    } else {
      result = gMulGl.pfnGlEscape(pso, iEsc, cjIn, pvIn, cjOut, pvOut);
    }
  } else {
    switch (RouteOf(Word(pvIn, kSub))) {
      case kWindowBoards:
        result = WindowBoards(pso, ppdev, cjIn, pvIn, cjOut, pvOut);
        break;
      case kUpload:
        result = ExtUpload(pso, iEsc, cjIn, pvIn, cjOut, pvOut);
        break;
      case kGetPixelRoute:
        return static_cast<ULONG>(kGetPixel);
      case kCallingBoard:
        result = OnCallingBoard(pso, ppdev, iEsc, cjIn, pvIn, cjOut, pvOut);
        if (result != 0) bSyncMulti_HW(pbs, kOwnerOpenGL);
        break;
      case kTexLevel:
        bSyncMulti_HW(pbs, kOwnerOpenGL);
        result = MultiTmapUpdateLBData(pso, iEsc, cjIn, pvIn, cjOut, pvOut);
        break;
      case kTexLevelFast:
        bSyncMulti_HW(pbs, kOwnerOpenGL);
        result = MultiTmapUpdateLBDataFast(pso, iEsc, cjIn, pvIn, cjOut, pvOut);
        break;
      default:
        result = BoardByBoard(pso, ppdev, cjIn, pvIn, cjOut, pvOut);
        break;
    }
  }
  TAVO_SetCurrentBoard(pbs->ppdev[0], 0);
  pso->dhpdev = ppdev;
  return static_cast<ULONG>(result);
}
