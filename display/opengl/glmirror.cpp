// GDI mirroring while an OpenGL window page-flips: the display alternates
// between the front and the back screen buffer, so every 2-D call that
// reaches the screen is replayed into both. The back pass comes first and
// leaves out the flipping window's client area (the window's own image in
// the back buffer is the application's next frame); the front pass draws
// the call as it came. The drawing entry points call these wrappers before
// anything else while the board set's mirror switch is on and its re-entry
// guard is clear; the replays run with the guard set, so the entry points
// then draw normally. The entry points are reached through the replay table
// the top installs with the layer services.
#include "trovad.h"
#include "drawables.h"
#include "gldraw.h"
#include "rectl.h"

namespace {

bool IsScreen(const SURFOBJ* pso) { return pso && pso->iType == STYPE_DEVICE; }

// The two surfaces of one pass: the one drawn into and the one read.
struct Pass {
  SURFOBJ* psoTrg;
  SURFOBJ* psoSrc;
};

// One call as the mirroring sees it.
struct Call {
  PDEV* ppdev;
  BYTE jClip;
  ULONG* pfl;
  SURFOBJ* psoTrg;
  SURFOBJ* psoSrc;
  bool bSourceUsed;   // the call reads its source
  bool bHasSource;    // the call has a source argument at all
  CLIPOBJ* pco;
  const RECTL* prclBounds;  // the call's bounds rectangle, NULL when it has none
  bool bCopyBits;
};

// The page-flipped window the back pass leaves out: the first window of
// the list in page-flip mode.
OglWindow* pwndFlipped(PDEV* ppdev) {
  return ppdev->pGlintExt ? pWindowSWBCGet(ppdev, ppdev->pGlintExt->pWindows) : nullptr;
}

bool bRclWithin(const RECTL& inner, const RECTL& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// R minus the rectangle C: the pieces of R outside C in out (at most four),
// their count; -1 when R lies inside C, 0 when the two do not meet.
LONG lRectCut(RECTL* out, const RECTL& r, const RECTL& c) {
  if (bRclWithin(r, c)) return -1;
  RECTL i;
  if (!bRclIntersect(r, c, &i)) return 0;
  LONG n = 0;
  auto put = [&](RECTL p) {
    if (!bRclEmpty(p)) out[n++] = p;
  };
  put(RECTL{r.left, r.top, r.right, i.top});
  put(RECTL{r.left, i.top, i.left, i.bottom});
  put(RECTL{i.right, i.top, r.right, i.bottom});
  put(RECTL{r.left, i.bottom, r.right, r.bottom});
  return n;
}

// The common course of the eight wrappers; replay(pass, clip) draws the
// call once into the pass's surfaces and does the call's after-work.
template <class Replay>
BOOL bMirror(Call& c, Replay replay) {
  PDEV* ppdev = c.ppdev;
  if (c.pfl) *c.pfl = 0;
  if (!ppdev || !ppdev->pbs) {
    if (c.pfl) *c.pfl |= SWBC_NOT_MIRRORED;
    return FALSE;
  }
  BOARDSET* pbs = ppdev->pbs;
  // The screen-buffer pair as it stands: page flipping exchanges the two
  // records at every flip, so the front one is the buffer shown.
  const ScreenBuffer* psbFront = ppdev->psbCurrent ? ppdev->psbCurrent : &ppdev->sbFront;
  const ScreenBuffer* psbBack = ppdev->psbCurrentBack ? ppdev->psbCurrentBack : &ppdev->hb.sbBack;
  SURFOBJ* psoFront = psbFront->pso;
  SURFOBJ* psoBack = psbBack->pso;
  const bool trgScreen = IsScreen(c.psoTrg);
  const bool srcScreen = c.bSourceUsed && IsScreen(c.psoSrc);

  // The passes of the one screen-buffer pair.
  bool bBack = true;
  Pass back{}, front{};
  if (trgScreen && !srcScreen) {
    back = {psoBack, c.psoSrc};
    front = {psoFront, c.psoSrc};
  } else if (trgScreen) {
    back = {psoBack, psoFront};
    front = {psoFront, psoFront};
  } else if (c.bHasSource && srcScreen) {
    // Screen to memory: the front buffer is read once.
    bBack = false;
    front = {c.psoTrg, psoFront};
  } else {
    if (c.pfl) *c.pfl |= SWBC_NOT_MIRRORED;
    return FALSE;
  }
  if (!(pbs->ulGdiMirroring & 1u) || !psoBack || !psoFront) bBack = false;

  pbs->ulMirroringGuard = 1;
  auto finish = [&](BOOL r) {
    pbs->ulMirroringGuard = 0;
    return r;
  };

  if (bBack) {
    bool plain = false;
    RECTL r{};
    if (!c.prclBounds) {
      plain = true;
    } else {
      r = rclOrdered(*c.prclBounds);
      if (c.jClip != DC_TRIVIAL && c.pco && !bRclIntersect(r, c.pco->rclBounds, &r)) plain = true;
    }
    OglWindow* w = pwndFlipped(ppdev);
    GlintExtInfo* ext = ppdev->pGlintExt;
    if (c.bCopyBits && trgScreen && srcScreen && ext && ext->bMovedWindow) {
      // A window-move copy of the flipping window itself moves its hidden
      // image too: the back buffer copies within itself.
      ext->bMovedWindow = 0;
      if (!plain && w && bRclEqual(ext->rclMovedWindow, w->rclClient) && bRclWithin(r, w->rclBounds)) {
        back.psoSrc = psoBack;
        plain = true;
      }
    }
    RECTL meet;
    if (!plain && (!w || !w->bVisible || pbs->ulForceGdiBroadcast ||
                   (w->iDComplexity == DC_RECT && !bRclIntersect(r, w->rclBounds, &meet))))
      plain = true;
    RECTL pieces[4];
    LONG cPieces = 0;
    if (!plain) {
      cPieces = lRectCut(pieces, r, w->rclClient);
      if (cPieces == 0) plain = true;
    }
    if (plain) {
      if (!replay(back, c.pco)) return finish(FALSE);
    } else {
      // The cut-out: the call's clip object (or a local one) clips to one
      // piece at a time; its first six words are put back afterwards.
      CLIPOBJ coLocal{};
      coLocal.iDComplexity = DC_RECT;
      CLIPOBJ* pco = c.pco ? c.pco : &coLocal;
      const CLIPOBJ saved = *pco;
      if (pco->iDComplexity == DC_TRIVIAL) pco->iDComplexity = DC_RECT;
      pco->fjOptions = OC_BANK_CLIP;
      bool ok = true;
      for (LONG i = 0; ok && i < cPieces; ++i) {
        pco->rclBounds = pieces[i];
        ok = replay(back, pco) != FALSE;
      }
      // With GID clipping the covered parts of the window belong to the
      // windows above it, and they must look alike in both buffers.
      if (ok && ppdev->pGlintExt && ppdev->pGlintExt->bUseGidClipping) {
        RenderContext* prc = w->rcFirst.prc;
        const RECTL* prcl = nullptr;
        const ULONG cNeg = prc ? cNegBackbufferRects(prc, &prcl) : 0;
        for (ULONG i = 0; ok && i < cNeg; ++i) {
          RECTL piece;
          if (!bRclIntersect(prcl[i], r, &piece)) continue;
          pco->rclBounds = piece;
          ok = replay(back, pco) != FALSE;
        }
      }
      *pco = saved;
      if (!ok) return finish(FALSE);
    }
  }
  return finish(replay(front, c.pco));
}

const SWBCREPLAY* pReplay(PDEV* ppdev) {
  return ppdev && ppdev->pServices ? ppdev->pServices->pReplay : nullptr;
}

// Pixel bounds of a path's 28.4 bounds. A fill lights the pixels whose
// centres lie inside the path, so its right and bottom edges are the
// rounded-up ends; a stroke also lights the pixel its last point falls in
// (a point is in the pixel its coordinate rounds to), one further.
bool bPathBounds(_PATHOBJ* ppo, RECTL* prcl, bool bStroke) {
  if (!ppo) return false;
  RECTFX b{};
  PATHOBJ_vGetBounds(ppo, &b);
  if (bStroke)
    *prcl = RECTL{b.xLeft >> 4, b.yTop >> 4, ((b.xRight + 8) >> 4) + 1, ((b.yBottom + 8) >> 4) + 1};
  else
    *prcl = RECTL{b.xLeft >> 4, b.yTop >> 4, (b.xRight + 15) >> 4, (b.yBottom + 15) >> 4};
  return true;
}

// Without a replay table nothing can be replayed: the caller draws.
BOOL bNoReplay(ULONG* pfl) {
  if (pfl) *pfl = SWBC_NOT_MIRRORED;
  return FALSE;
}

}  // namespace

BOOL bSWBC_DrvBitBlt(PDEV* ppdev, BYTE jClip, ULONG* pfl, SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask,
                     CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo,
                     POINTL* pptlBrush, ULONG rop4) {
  const SWBCREPLAY* t = pReplay(ppdev);
  if (!t || !t->pfnBitBlt) return bNoReplay(pfl);
  const bool used = (rop4 & 0x3333) != ((rop4 >> 2) & 0x3333);
  Call c{ppdev, jClip, pfl, psoTrg, psoSrc, used, true, pco, prclTrg, false};
  return bMirror(c, [&](const Pass& p, CLIPOBJ* pcoPass) {
    return t->pfnBitBlt(p.psoTrg, p.psoSrc, psoMask, pcoPass, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, rop4);
  });
}

BOOL bSWBC_DrvCopyBits(PDEV* ppdev, BYTE jClip, ULONG* pfl, SURFOBJ* psoTrg, SURFOBJ* psoSrc, CLIPOBJ* pco,
                       XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc) {
  const SWBCREPLAY* t = pReplay(ppdev);
  if (!t || !t->pfnCopyBits) return bNoReplay(pfl);
  Call c{ppdev, jClip, pfl, psoTrg, psoSrc, true, true, pco, prclTrg, true};
  return bMirror(c, [&](const Pass& p, CLIPOBJ* pcoPass) {
    return t->pfnCopyBits(p.psoTrg, p.psoSrc, pcoPass, pxlo, prclTrg, pptlSrc);
  });
}

BOOL bSWBC_DrvStretchBlt(PDEV* ppdev, BYTE jClip, ULONG* pfl, RECTL* prclNormal, SURFOBJ* psoTrg, SURFOBJ* psoSrc,
                         SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, _COLORADJUSTMENT* pca, POINTL* pptlHTOrg,
                         RECTL* prclTrg, RECTL* prclSrc, POINTL* pptlMask, ULONG iMode) {
  const SWBCREPLAY* t = pReplay(ppdev);
  if (!t || !t->pfnStretchBlt) return bNoReplay(pfl);
  Call c{ppdev, jClip, pfl, psoTrg, psoSrc, true, true, pco, prclNormal, false};
  return bMirror(c, [&](const Pass& p, CLIPOBJ* pcoPass) {
    return t->pfnStretchBlt(p.psoTrg, p.psoSrc, psoMask, pcoPass, pxlo, pca, pptlHTOrg, prclTrg, prclSrc, pptlMask,
                            iMode);
  });
}

BOOL bSWBC_DrvFillPath(PDEV* ppdev, BYTE jClip, ULONG* pfl, SURFOBJ* pso, _PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo,
                       POINTL* pptlBrush, ULONG mix, FLONG flOptions) {
  const SWBCREPLAY* t = pReplay(ppdev);
  if (!t || !t->pfnFillPath) return bNoReplay(pfl);
  RECTL r;
  const bool bounds = bPathBounds(ppo, &r, false);
  Call c{ppdev, jClip, pfl, pso, nullptr, false, false, pco, bounds ? &r : nullptr, false};
  return bMirror(c, [&](const Pass& p, CLIPOBJ* pcoPass) {
    const BOOL b = t->pfnFillPath(p.psoTrg, ppo, pcoPass, pbo, pptlBrush, mix, flOptions);
    if (ppo) PATHOBJ_vEnumStart(ppo);
    return b;
  });
}

BOOL bSWBC_DrvStrokePath(PDEV* ppdev, BYTE jClip, ULONG* pfl, _LINEATTRS* plaSaved, SURFOBJ* pso, _PATHOBJ* ppo,
                         CLIPOBJ* pco, _XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL* pptlBrush, _LINEATTRS* pla, ULONG mix) {
  const SWBCREPLAY* t = pReplay(ppdev);
  if (!t || !t->pfnStrokePath) return bNoReplay(pfl);
  RECTL r;
  const bool bounds = bPathBounds(ppo, &r, true);
  Call c{ppdev, jClip, pfl, pso, nullptr, false, false, pco, bounds ? &r : nullptr, false};
  return bMirror(c, [&](const Pass& p, CLIPOBJ* pcoPass) {
    const BOOL b = t->pfnStrokePath(p.psoTrg, ppo, pcoPass, pxo, pbo, pptlBrush, pla, mix);
    if (ppo) PATHOBJ_vEnumStart(ppo);
    // Every replay of a styled line starts with the style state of the call
    // (LINEATTRS.elStyleState as it came in).
    if (pla && plaSaved) pla->elStyleState = plaSaved->elStyleState;
    return b;
  });
}

BOOL bSWBC_DrvLineTo(PDEV* ppdev, BYTE jClip, ULONG* pfl, SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1,
                     LONG x2, LONG y2, RECTL* prclBounds, ULONG mix) {
  const SWBCREPLAY* t = pReplay(ppdev);
  if (!t || !t->pfnLineTo) return bNoReplay(pfl);
  Call c{ppdev, jClip, pfl, pso, nullptr, false, false, pco, prclBounds, false};
  return bMirror(c, [&](const Pass& p, CLIPOBJ* pcoPass) {
    return t->pfnLineTo(p.psoTrg, pcoPass, pbo, x1, y1, x2, y2, prclBounds, mix);
  });
}

BOOL bSWBC_DrvPaint(PDEV* ppdev, BYTE jClip, ULONG* pfl, SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrush,
                    ULONG mix) {
  const SWBCREPLAY* t = pReplay(ppdev);
  if (!t || !t->pfnPaint) return bNoReplay(pfl);
  // The bounds are the clip object's own; the copy keeps them apart from
  // the cut-out's changes to the object.
  RECTL r = pco ? pco->rclBounds : RECTL{};
  Call c{ppdev, jClip, pfl, pso, nullptr, false, false, pco, pco ? &r : nullptr, false};
  return bMirror(c, [&](const Pass& p, CLIPOBJ* pcoPass) { return t->pfnPaint(p.psoTrg, pcoPass, pbo, pptlBrush, mix); });
}

BOOL bSWBC_DrvTextOut(PDEV* ppdev, BYTE jClip, ULONG* pfl, SURFOBJ* pso, _STROBJ* pstro, _FONTOBJ* pfo, CLIPOBJ* pco,
                      RECTL* prclExtra, RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                      ULONG mix) {
  const SWBCREPLAY* t = pReplay(ppdev);
  if (!t || !t->pfnTextOut) return bNoReplay(pfl);
  const RECTL* prcl = prclOpaque ? prclOpaque : (pstro ? &pstro->rclBkGround : nullptr);
  Call c{ppdev, jClip, pfl, pso, nullptr, false, false, pco, prcl, false};
  return bMirror(c, [&](const Pass& p, CLIPOBJ* pcoPass) {
    const BOOL b = t->pfnTextOut(p.psoTrg, pstro, pfo, pcoPass, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
    if (pstro) STROBJ_vEnumStart(pstro);
    return b;
  });
}

// The first window of a window list in page-flip mode, or NULL.
OglWindow* pWindowSWBCGet(PDEV* /*ppdev*/, OglWindow* pwndHead) {
  for (OglWindow* w = pwndHead; w; w = w->pwndNext)
    if (w->ulMagic == OGLWINDOW_MAGIC && w->ulDBMode == OGLDB_PAGEFLIP) return w;
  return nullptr;
}
