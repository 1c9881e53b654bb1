// OpenGL windows and render contexts over the multi-board desktop: the
// swap and pixel-format entry points of the multi-board table, the window
// callback that replays each window change on every board, the copies of
// a render context's registers from one board to another, and the
// clean-up of a context whose process ends, which frees its register
// context on every board.
#include <cstring>

#include "glintstream.h"
#include "multi.h"
#include "tavoif.h"

BOARDSET* pGlobalCDdev;

namespace {

constexpr ULONG kNoFront = 0x0F0F0F0Fu;

bool NoWndObj(const WNDOBJ* pwo) { return !pwo || pwo == reinterpret_cast<const WNDOBJ*>(~uintptr_t{0}); }

GlintContext* SavedContext(ULONG board, LONG id) {
  const GlintContextTable* t = board < TROVAD_MAX_BOARDS ? boardContextTable[board] : nullptr;
  return t && id >= 0 && static_cast<ULONG>(id) < t->cSlots ? t->apctx[id] : nullptr;
}

RECTL Intersect(const RECTL& a, const RECTL& b) {
  return RECTL{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top, a.right < b.right ? a.right : b.right,
               a.bottom < b.bottom ? a.bottom : b.bottom};
}

// The window record of a WNDOBJ, known to the desktop of its own PDEV.
OglWindow* LiveWindow(WNDOBJ* pwo) {
  auto* w = static_cast<OglWindow*>(pwo->pvConsumer);
  if (!w || w->ulMagic != OGLWINDOW_MAGIC || !w->ppdev || !pMulBoardSet(w->ppdev)) return nullptr;
  return gMulGl.pfnWindow(w->ppdev, pwo) == w ? w : nullptr;
}

}  // namespace

VOID vGlintCopyBoardContexts(PDEV* ppdevSrc, PDEV* ppdevDst, LONG lSrcId, LONG lDstId) {
  // A board without a register context for the render context is skipped.
  if (!ppdevSrc || !ppdevDst || lSrcId == -1 || lDstId == -1) return;
  const ULONG sb = ppdevSrc->ulBoard, db = ppdevDst->ulBoard;
  if (lGlintCurrentContext(sb) == lSrcId) {
    // The chip holds the newest values: saved into the source, which the
    // chip still holds afterwards.
    if (!TAVO_SetCurrentBoard(ppdevSrc, sb)) return;
    vGlintSwitchContext(ppdevSrc, -1);
    if (ppdevSrc->plCurrentContext) *ppdevSrc->plCurrentContext = lSrcId;
  }
  if (!TAVO_SetCurrentBoard(ppdevDst, db)) return;
  // The destination is saved and left unloaded, so that the next switch
  // to it loads the copy.
  if (lGlintCurrentContext(db) == lDstId) vGlintSwitchContext(ppdevDst, -1);
  GlintContext* s = SavedContext(sb, lSrcId);
  GlintContext* d = SavedContext(db, lDstId);
  if (!s || !d || s == d) return;
  d->ul300SXControl = s->ul300SXControl;
  d->ulDoubleWrite = s->ulDoubleWrite;
  // Both come from the same default tag list; never more pairs than the
  // destination holds.
  const ULONG n = s->cTags < d->cTags ? s->cTags : d->cTags;
  std::memcpy(pulContextPairs(d), pulContextPairs(s), 8ull * n);
  if (s->pulDual && d->pulDual) {
    const bool wide = (ppdevSrc->GLINT_CAPS & GLINT_CAPS_SCANLINE_INTERLEAVE) &&
                      (ppdevDst->GLINT_CAPS & GLINT_CAPS_SCANLINE_INTERLEAVE);
    std::memcpy(d->pulDual, s->pulDual, 4u * (wide ? 34u : 32u));
  }
}

VOID vMulCopyWindowContexts(OglWindow* pwnd, PDEV* ppdevHome, PDEV* ppdevBoard) {
  if (!pwnd || !ppdevHome || !ppdevBoard) return;
  const ULONG hb = ppdevHome->ulBoard, bb = ppdevBoard->ulBoard;
  if (hb >= TROVAD_MAX_BOARDS || bb >= TROVAD_MAX_BOARDS) return;
  for (RCNODE* n = &pwnd->rcFirst; n && n->prc; n = n->pNext) {
    MULRCVIEW v{};
    if (!gMulGl.pfnContextView(n->prc, &v) || *v.pulMagic != MULRC_MAGIC_LIVE) break;
    vGlintCopyBoardContexts(ppdevHome, ppdevBoard, *v.aplContextId[hb], *v.aplContextId[bb]);
    v.pulClipSerial[bb] = 0;
  }
}

VOID vCopyGlintBoardState(PDEV* ppdevDst, PDEV* ppdevSrc, WNDOBJ* pwo, ULONG fl) {
  if (!fl || NoWndObj(pwo)) return;
  if (OglWindow* w = LiveWindow(pwo)) vMulCopyWindowContexts(w, ppdevSrc, ppdevDst);
}

BOOL bUpdateExtInfo_GL(PDEV* ppdevDst, PDEV* ppdevSrc) {
  if (!ppdevDst || !ppdevSrc || ppdevDst == ppdevSrc) return FALSE;
  MULEXTVIEW d{}, s{};
  if (!gMulGl.pfnExtView(ppdevDst, &d) || !gMulGl.pfnExtView(ppdevSrc, &s) || d.pvExt == s.pvExt) return FALSE;
  if (*d.pulPlaneMode != *s.pulPlaneMode)
    bGlintSetOverlayMode(ppdevDst, *s.pulPlaneMode == MULEXT_PLANES_OVERLAY ? 1u : 0u, 0);
  *d.pulPlaneMode = *s.pulPlaneMode;
  *d.pcActiveWindows = *s.pcActiveWindows;
  return TRUE;
}

BOOL MulSwapBuffers(SURFOBJ* pso, WNDOBJ* pwo) {
  PDEV* ppdev = ppdevFromSurface(pso);
  BOARDSET* pbs = pMulBoardSet(ppdev);
  if (!pbs || !(ppdev->ul3DCaps & CAPS3D_PRESENT) || NoWndObj(pwo)) return FALSE;
  if (!gMulGl.pfnWindow(ppdev, pwo)) return FALSE;
  const RECTL noted = pwo->coClient.rclBounds;
  const bool device = pso->iType == STYPE_DEVICE;
  BOOL result = TRUE, failed = FALSE;
  for (ULONG i = 0; i < pbs->ulBoardCount; ++i) {
    PDEV* pb = pbs->ppdev[i];
    pwo->coClient.rclBounds = noted;
    if (!pb || !bMulMeets(pb->sbFront.rclWork, noted)) continue;
    pwo->coClient.rclBounds = Intersect(noted, pb->sbFront.rclWork);
    if (device) pso->dhpdev = pb;
    if (!TAVO_SetCurrentBoard(pb, i)) {
      result = FALSE;
      break;
    }
    // A failed swap does not stop the other boards, but is reported.
    result = gMulGl.pfnSwapBuffers(pso, pwo);
    if (!result) failed = TRUE;
  }
  pwo->coClient.rclBounds = noted;
  if (device) pso->dhpdev = pbs->ppdev[0];
  return failed ? FALSE : result;
}

BOOL MulSetPixelFormat(SURFOBJ* pso, LONG iPixelFormat, HWND hwnd) {
  PDEV* ppdev = ppdevFromSurface(pso);
  BOARDSET* pbs = pMulBoardSet(ppdev);
  if (!pbs) return FALSE;
  PDEV* pb0 = pbs->ppdev[0];
  // The board current on entry, before any selection below changes it.
  const LONG entry = pbs->lCurrentBoard;
  pso->dhpdev = pb0;
  MULEXTVIEW e0{};
  const BOOL ext0 = gMulGl.pfnExtView(pb0, &e0);
  PVOID old = ext0 ? *e0.ppfnWndObjChange : nullptr;
  if (ext0) *e0.ppfnWndObjChange = reinterpret_cast<PVOID>(&MulWndObjChangeProc);
  BOOL result = TAVO_SetCurrentBoard(pb0, 0) ? gMulGl.pfnSetPixelFormat(pso, iPixelFormat, hwnd) : FALSE;
  if (ext0) *e0.ppfnWndObjChange = old;
  for (ULONG i = 1; result && i < pbs->ulBoardCount; ++i) {
    PDEV* pb = pbs->ppdev[i];
    if (!pb || !TAVO_SetCurrentBoard(pb, i)) {
      result = FALSE;
      break;
    }
    result = bUpdateExtInfo_GL(pb, pb0);
  }
  pso->dhpdev = ppdev;
  const ULONG back = entry >= 0 && static_cast<ULONG>(entry) < pbs->ulBoardCount ? static_cast<ULONG>(entry) : 0;
  if (pbs->ppdev[back]) TAVO_SetCurrentBoard(pbs->ppdev[back], back);
  return result;
}

VOID MulWndObjChangeProc(WNDOBJ* pwo, FLONG fl) {
  if (NoWndObj(pwo)) return;
  if (fl == WOC_RGN_SURFACE_DELTA) {
    BOARDSET* pbs = pGlobalCDdev;
    if (!pbs) return;
    for (ULONG i = 0; i < pbs->ulBoardCount && i < TROVAD_MAX_BOARDS; ++i) {
      PDEV* pb = pbs->ppdev[i];
      if (!pb || !TAVO_SetCurrentBoard(pb, i)) break;
      MULEXTVIEW e{};
      if (gMulGl.pfnExtView(pb, &e) && *e.pulPlaneMode == MULEXT_PLANES_OVERLAY) gMulGl.pfnClearWindowOverlays(pb, pwo);
    }
    return;
  }
  OglWindow* w = LiveWindow(pwo);
  if (!w) {
    // A window whose desktop went away (no PDEV, or its record orphaned)
    // is still freed when it is deleted: the single-board callback does it
    // once, touching no board.
    auto* rec = static_cast<OglWindow*>(pwo->pvConsumer);
    if (fl == WOC_DELETE && rec && (rec->ulMagic == OGLWINDOW_MAGIC_ORPHAN || !rec->ppdev) &&
        gMulGl.pfnWndObjChangeProc)
      gMulGl.pfnWndObjChangeProc(pwo, fl);
    return;
  }
  BOARDSET* pbs = w->ppdev->pbs;
  PDEV* pb0 = pbs->ppdev[0];
  // The home board: the window's own when it shows there, else the first
  // board it shows on.
  PDEV* home = w->ppdev;
  if (!bMulMeets(home->sbFront.rclWork, w->rclClient)) {
    for (ULONG i = 0; i < pbs->ulBoardCount; ++i)
      if (pbs->ppdev[i] && bMulMeets(pbs->ppdev[i]->sbFront.rclWork, w->rclClient)) {
        home = pbs->ppdev[i];
        break;
      }
  }
  const bool del = fl == WOC_DELETE;
  if (!del) pGlobalCDdev = pbs;
  // What every board's replay starts from.
  // The window record keeps one pair of buffer offsets (front, back).
  const ULONG index = 0;
  const ULONG dbMode = w->ulDBMode, backShown = w->bBackShown, vblank = w->bVBlankSwap;
  const ULONG front = w->aulBufOffset[index], back = w->aulBufOffset[index + 1];
  const RECTL client = w->rclClient, clientOld = w->rclClientOld;
  const ULONG scissorMax = w->ulScissorMax, pending = w->flPending;

  for (ULONG i = 0; i < pbs->ulBoardCount; ++i) {
    PDEV* pb = pbs->ppdev[i];
    if (!pb || pb == home || !TAVO_SetCurrentBoard(pb, i)) continue;
    vMulCopyWindowContexts(w, home, pb);
  }

  bool gone = false;
  for (ULONG i = 0; i < pbs->ulBoardCount; ++i) {
    PDEV* pb = pbs->ppdev[i];
    if (!pb || !TAVO_SetCurrentBoard(pb, i)) continue;
    if (!gone) {
      MULEXTVIEW e{};
      if (!gMulGl.pfnExtView(w->ppdev, &e)) break;
      auto pfn = reinterpret_cast<WNDOBJCHANGEPROC>(*e.ppfnWndObjChange);
      w->ppdev = pb;
      w->aulBufOffset[index] = front;
      w->aulBufOffset[index + 1] = back;
      // Each board sees the same change: the window's own view of its
      // position is put back before every replay but the first.
      if (i != 0) {
        w->rclClient = client;
        w->rclClientOld = clientOld;
        w->ulScissorMax = scissorMax;
        w->flPending = pending;
      }
      if (pfn && pfn != &MulWndObjChangeProc) pfn(pwo, fl);
      // The delete frees the window: the other boards only follow.
      if (del) gone = true;
    } else {
      if (dbMode == OGLDB_COLOURSPACE && front != kNoFront) bGlintSelectCSBuffer(pb, 0);
      if (dbMode == OGLDB_PAGEFLIP && backShown) {
        bGlintSelectHWBuffer(pb, 0, vblank);
        pb->psbCurrent = &pb->sbFront;
        pb->psbCurrentBack = &pb->hb.sbBack;
      }
    }
    if (i > 0) bUpdateExtInfo_GL(pb, pb0);
  }
  if (!del) w->ppdev = home;
  TAVO_SetCurrentBoard(pb0, 0);
}

BOOL MulFreeRenderContext(DRIVEROBJ* pdo) {
  if (!pdo || !pdo->pvObj) return FALSE;
  auto* prc = static_cast<struct _RenderContext*>(pdo->pvObj);
  auto* ppdev = static_cast<PDEV*>(pdo->dhpdev);
  // The object names one of the desktop's contexts (board 0's list).
  BOARDSET* pbs = pMulBoardSet(ppdev);
  if (!pbs || !gMulGl.pfnContextListed(pbs->ppdev[0], prc)) return FALSE;
  MULRCVIEW v{};
  if (!gMulGl.pfnContextView(prc, &v)) return FALSE;
  if (*v.pulMagic != MULRC_MAGIC_LIVE && *v.pulMagic != MULRC_MAGIC_MARKED) return FALSE;
  *v.pulMagic = MULRC_MAGIC_LIVE;
  *v.phDrvObj = nullptr;  // the engine forgets the object after this call
  PDEV* home = *v.pppdev ? *v.pppdev : pbs->ppdev[0];
  for (ULONG i = 0; i < pbs->ulBoardCount; ++i) {
    PDEV* pb = pbs->ppdev[i];
    if (!pb || pb == home || *v.aplContextId[i] == -1 || !TAVO_SetCurrentBoard(pb, i)) continue;
    vGlintFreeContext(pb, *v.aplContextId[i]);
    // Freed once: a second call does not free a slot reused meanwhile.
    *v.aplContextId[i] = -1;
  }
  MULEXTVIEW e{};
  if (gMulGl.pfnExtView(home, &e)) *e.pbCleanUp = 1;
  BOOL result = FALSE;
  if (TAVO_SetCurrentBoard(home, home->ulBoard)) result = gMulGl.pfnFreeRenderContextResources(home, prc) > 0;
  TAVO_SetCurrentBoard(pbs->ppdev[0], 0);
  return result;
}
