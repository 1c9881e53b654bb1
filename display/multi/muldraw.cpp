// Drawing on the multi-board desktop: each call of the desktop surface is
// replayed through the single-board entry point on every board it meets,
// on the board's own device surface, with the clip object narrowed to the
// board (OC_BANK_CLIP, so that its enumeration is cut to the bounds). A
// blit whose source lies on another board than its target takes that part
// from a temporary bitmap made before any board draws. Board 0 is selected
// again when a call returns.
#include <cstring>

#include "multi.h"
#include "rectl.h"

MULREPLAY gMulReplay;

namespace {

constexpr ROP4 kRopCopy = 0xCCCC;
constexpr ULONG kRopPatCopy = 0xF0F0;  // a call without a source

// The first six words of a clip object, which a replay changes.
struct ClipWords {
  uint8_t b[24];
};
static_assert(sizeof(CLIPOBJ) == sizeof(ClipWords));

ClipWords Save(const CLIPOBJ* pco) {
  ClipWords w;
  std::memcpy(w.b, pco, sizeof w.b);
  return w;
}
void Restore(CLIPOBJ* pco, const ClipWords& w) { std::memcpy(pco, w.b, sizeof w.b); }

enum class Kind { kDesktop, kBoard, kBitmap, kOther };

Kind KindOf(SURFOBJ* pso) {
  if (!pso) return Kind::kOther;
  if (pso->iType == STYPE_BITMAP) return Kind::kBitmap;
  auto* ppdev = ppdevFromSurface(pso);
  if (pso->iType != STYPE_DEVICE || !ppdev || !ppdev->pbs || !pso->dhsurf) return Kind::kOther;
  return pso->dhsurf == ppdev->pbs->pdsurfPrimary ? Kind::kDesktop : Kind::kBoard;
}


RECTL BoardRect(const PDEV* ppdev) { return ppdev->sbFront.rclWork; }

RECTL BitmapRect(const SURFOBJ* pso) { return RECTL{0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy}; }

// The clip of one replay on board b: the call's own, or the board's clip
// object with the target's extent (the desktop, or a bitmap that may reach
// beyond it) as the bounds to narrow; saved first, then set to bank
// clipping with DC_TRIVIAL made DC_RECT. *bounds receives the bounds to
// narrow.
CLIPOBJ* PrepareClip(PDEV* ppdevBoard, CLIPOBJ* pco, const RECTL& target, ClipWords* saved, RECTL* bounds) {
  CLIPOBJ* c = pco ? pco : ppdevBoard->pcoScreen;
  if (!c) return nullptr;
  *saved = Save(c);
  *bounds = (!pco || pco->iDComplexity == DC_TRIVIAL) ? target : pco->rclBounds;
  c->fjOptions = OC_BANK_CLIP;
  if (c->iDComplexity == DC_TRIVIAL) c->iDComplexity = DC_RECT;
  return c;
}

BOOL SelectBoard0(PDEV* ppdev) { return TAVO_SetCurrentBoard(ppdev->pbs->ppdev[0], 0); }

// The common loop of the calls bounded by their clip (and for lines by the
// line's bounds): replay(board PDEV, board surface, clip) on every board
// the bounds meet.
template <typename Replay>
BOOL ReplayPerBoard(PDEV* ppdev, CLIPOBJ* pco, const RECTL* prclLine, Replay replay) {
  BOARDSET* pbs = ppdev->pbs;
  BOOL result = TRUE;
  for (ULONG i = 0; i < pbs->ulBoardCount; ++i) {
    PDEV* pb = pbs->ppdev[i];
    if (!pb || !pb->sbFront.pso) {
      result = FALSE;
      break;
    }
    ClipWords saved;
    RECTL bounds;
    CLIPOBJ* c = PrepareClip(pb, pco, pb->rclDesktop, &saved, &bounds);
    if (!c) {
      result = FALSE;
      break;
    }
    const BYTE complexity = saved.b[20];
    RECTL narrowed;
    bool take = bRclIntersect(bounds, BoardRect(pb), &narrowed);
    if (take && prclLine) {
      take = bRclIntersect(narrowed, *prclLine, &narrowed);
      if (take && (complexity == DC_RECT || complexity == DC_TRIVIAL) && bRclEqual(narrowed, *prclLine))
        c->iDComplexity = DC_TRIVIAL;
    }
    if (!take) {
      Restore(c, saved);
      continue;
    }
    c->rclBounds = narrowed;
    if (!TAVO_SetCurrentBoard(pb, i)) {
      Restore(c, saved);
      result = FALSE;
      break;
    }
    result = replay(pb, pb->sbFront.pso, c);
    Restore(c, saved);
    if (!result) break;
  }
  if (!SelectBoard0(ppdev)) result = FALSE;
  return result;
}

// The target pixels of a blit on board i whose source lies on board j.
bool CrossPiece(const RECTL& t, const RECTL& bi, const RECTL& bj, LONG dx, LONG dy, RECTL* out) {
  RECTL on_i;
  if (!bRclIntersect(t, bi, &on_i)) return false;
  const RECTL src_j{bj.left + dx, bj.top + dy, bj.right + dx, bj.bottom + dy};
  return bRclIntersect(on_i, src_j, out);
}

// The target rectangle clipped to the clip's bounds.
RECTL ClippedTarget(CLIPOBJ* pco, const RECTL& t) {
  RECTL r = t;
  if (pco && pco->iDComplexity != DC_TRIVIAL && !bRclIntersect(t, pco->rclBounds, &r)) r = RECTL{0, 0, 0, 0};
  return r;
}

using BltReplay = BOOL (*)(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*, POINTL*, BRUSHOBJ*,
                           POINTL*, ROP4);

BOOL ReplayBitBlt(SURFOBJ* t, SURFOBJ* s, SURFOBJ* m, CLIPOBJ* c, XLATEOBJ* x, RECTL* r, POINTL* ps, POINTL* pm,
                  BRUSHOBJ* b, POINTL* pb, ROP4 rop) {
  return gMulReplay.pfnBitBlt(t, s, m, c, x, r, ps, pm, b, pb, rop);
}
BOOL ReplayCopyBits(SURFOBJ* t, SURFOBJ* s, SURFOBJ*, CLIPOBJ* c, XLATEOBJ* x, RECTL* r, POINTL* ps, POINTL*,
                    BRUSHOBJ*, POINTL*, ROP4) {
  return gMulReplay.pfnCopyBits(t, s, c, x, r, ps);
}

bool RopUsesSource(ROP4 rop4) { return ((rop4 >> 2) & 0x3333) != (rop4 & 0x3333); }

// The blits of both kinds: the board pass, then the cross-board parts from
// the temporary bitmap.
BOOL BlitPerBoard(bool copybits, SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                  RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4) {
  const bool source = copybits || (RopUsesSource(rop4) && psoSrc && pptlSrc);
  const Kind kt = KindOf(psoTrg), ks = source ? KindOf(psoSrc) : Kind::kBitmap;
  PDEV* ppdev = kt == Kind::kDesktop ? static_cast<PDEV*>(psoTrg->dhpdev)
                : (source && ks == Kind::kDesktop) ? static_cast<PDEV*>(psoSrc->dhpdev)
                                                   : nullptr;
  if (!prclTrg || (source && !pptlSrc)) return FALSE;
  if (!ppdev || kt == Kind::kOther || (source && ks == Kind::kOther) || kt == Kind::kBoard ||
      (source && ks == Kind::kBoard)) {
    // Nothing of the desktop: the single-board entry point for a board's
    // own surface, else the engine.
    if (kt == Kind::kBoard || (source && ks == Kind::kBoard))
      return copybits ? gMulReplay.pfnCopyBits(psoTrg, psoSrc, pco, pxlo, prclTrg, pptlSrc)
                      : gMulReplay.pfnBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush,
                                  rop4);
    return copybits ? EngCopyBits(psoTrg, psoSrc, pco, pxlo, prclTrg, pptlSrc)
                    : EngBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, rop4);
  }
  BOARDSET* pbs = ppdev->pbs;
  const bool both = source && kt == Kind::kDesktop && ks == Kind::kDesktop;
  HSURF hTemp = nullptr;
  SURFOBJ* psoTemp = nullptr;
  RECTL cross{0, 0, 0, 0};
  if (both && pbs->ulBoardCount > 1 &&
      TAVO_CalcTrgRelativeInterScreenRect(psoTrg, psoSrc, pco, prclTrg, pptlSrc, &cross)) {
    psoTemp = TAVO_CopyBitsSaveOverlappingRects(&hTemp, psoTrg, psoSrc, pco, prclTrg, pptlSrc);
    // Without the saved source the cross-board pixels could not be drawn.
    if (!psoTemp) {
      SelectBoard0(ppdev);
      return FALSE;
    }
  }
  const LONG dx = source ? prclTrg->left - pptlSrc->x : 0, dy = source ? prclTrg->top - pptlSrc->y : 0;
  BltReplay replay = copybits ? ReplayCopyBits : ReplayBitBlt;
  BOOL result = TRUE;
  for (ULONG i = 0; i < pbs->ulBoardCount && result; ++i) {
    PDEV* pb = pbs->ppdev[i];
    if (!pb || !pb->sbFront.pso) {
      result = FALSE;
      break;
    }
    ClipWords saved;
    RECTL clip_bounds;
    const RECTL tb = kt == Kind::kDesktop ? BoardRect(pb) : BitmapRect(psoTrg);
    CLIPOBJ* c = PrepareClip(pb, pco, kt == Kind::kDesktop ? pb->rclDesktop : tb, &saved, &clip_bounds);
    if (!c) {
      result = FALSE;
      break;
    }
    RECTL r, bounds;
    bool take = bRclIntersect(*prclTrg, tb, &r) && bRclIntersect(r, clip_bounds, &r) && bRclIntersect(clip_bounds, tb, &bounds);
    if (take && source) {
      const RECTL sb0 = ks == Kind::kDesktop ? BoardRect(pb) : BitmapRect(psoSrc);
      const RECTL sb{sb0.left + dx, sb0.top + dy, sb0.right + dx, sb0.bottom + dy};
      take = bRclIntersect(r, sb, &r) && bRclIntersect(bounds, sb, &bounds);
    }
    if (take) {
      c->rclBounds = bounds;
      if (!TAVO_SetCurrentBoard(pb, i)) {
        result = FALSE;
      } else {
        RECTL rcl = *prclTrg;
        POINTL pt = source ? *pptlSrc : POINTL{0, 0};
        result = replay(kt == Kind::kDesktop ? pb->sbFront.pso : psoTrg,
                        source ? (ks == Kind::kDesktop ? pb->sbFront.pso : psoSrc) : psoSrc, psoMask, c, pxlo, &rcl,
                        source ? &pt : pptlSrc, pptlMask, pbo, pptlBrush, rop4);
      }
    }
    Restore(c, saved);
  }
  if (psoTemp) {
    if (result)
      result = TAVO_BitBltRestoreOverlappingRects(hTemp, psoTemp, psoTrg, psoSrc, copybits ? nullptr : psoMask, pco,
                                                  pxlo, prclTrg, pptlSrc, copybits ? nullptr : pptlMask,
                                                  copybits ? nullptr : pbo, copybits ? nullptr : pptlBrush,
                                                  copybits ? kRopCopy : rop4);
    else
      TAVO_DeleteBitmapSurfaceObject(psoTemp, hTemp);
  }
  if (!SelectBoard0(ppdev)) result = FALSE;
  return result;
}

}  // namespace

PDEV* pMulDesktopPdev(SURFOBJ* pso) { return KindOf(pso) == Kind::kDesktop ? ppdevFromSurface(pso) : nullptr; }

// ---- Rectangles ----

BOOL bRectIsEmpty(const RECTL* prcl) { return prcl->right <= prcl->left || prcl->bottom <= prcl->top; }

VOID vRectAddOffset(RECTL* prcl, LONG dx, LONG dy) {
  prcl->left += dx;
  prcl->right += dx;
  prcl->top += dy;
  prcl->bottom += dy;
}

VOID vRectBounds(RECTL* prclAcc, const RECTL* prcl) {
  if (bRectIsEmpty(prcl)) return;
  if (bRectIsEmpty(prclAcc)) {
    *prclAcc = *prcl;
    return;
  }
  if (prcl->left < prclAcc->left) prclAcc->left = prcl->left;
  if (prcl->top < prclAcc->top) prclAcc->top = prcl->top;
  if (prcl->right > prclAcc->right) prclAcc->right = prcl->right;
  if (prcl->bottom > prclAcc->bottom) prclAcc->bottom = prcl->bottom;
}

// ---- Blits between boards ----

BOOL TAVO_CalcTrgRelativeInterScreenRect(SURFOBJ* psoTrg, SURFOBJ* psoSrc, CLIPOBJ* pco, const RECTL* prclTrg,
                                         const POINTL* pptlSrc, RECTL* prclOut) {
  *prclOut = RECTL{1, 0, 0, 0};
  PDEV* ppdev = pMulDesktopPdev(psoTrg);
  if (!ppdev) ppdev = pMulDesktopPdev(psoSrc);
  if (!ppdev || !prclTrg || !pptlSrc) return FALSE;
  const RECTL t = ClippedTarget(pco, *prclTrg);
  const LONG dx = prclTrg->left - pptlSrc->x, dy = prclTrg->top - pptlSrc->y;
  BOARDSET* pbs = ppdev->pbs;
  RECTL acc{1, 0, 0, 0};
  for (ULONG i = 0; i < pbs->ulBoardCount; ++i)
    for (ULONG j = 0; j < pbs->ulBoardCount; ++j) {
      if (i == j || !pbs->ppdev[i] || !pbs->ppdev[j]) continue;
      RECTL piece;
      if (CrossPiece(t, BoardRect(pbs->ppdev[i]), BoardRect(pbs->ppdev[j]), dx, dy, &piece)) vRectBounds(&acc, &piece);
    }
  *prclOut = acc;
  return !bRectIsEmpty(&acc);
}

SURFOBJ* TAVO_CreateBitmapSurfaceObject(HSURF* phsurf, SIZEL sizl, ULONG ulBitsPerPixel) {
  *phsurf = nullptr;
  ULONG format = BMF_8BPP;
  switch (ulBitsPerPixel) {
    case 12: case 15: case 16: format = BMF_16BPP; break;
    case 24: format = BMF_24BPP; break;
    case 32: format = BMF_32BPP; break;
    default: break;
  }
  HBITMAP h = EngCreateBitmap(sizl, 0, format, 0, nullptr);
  if (!h) return nullptr;
  SURFOBJ* pso = EngLockSurface(h);
  if (!pso) {
    EngDeleteSurface(h);
    return nullptr;
  }
  *phsurf = h;
  return pso;
}

BOOL TAVO_DeleteBitmapSurfaceObject(SURFOBJ* pso, HSURF hsurf) {
  if (!pso || !hsurf) return TRUE;
  EngUnlockSurface(pso);
  return EngDeleteSurface(hsurf);
}

SURFOBJ* TAVO_CopyBitsSaveOverlappingRects(HSURF* phsurf, SURFOBJ* psoTrg, SURFOBJ* psoSrc, CLIPOBJ* pco,
                                           const RECTL* prclTrg, const POINTL* pptlSrc) {
  *phsurf = nullptr;
  PDEV* ppdev = pMulDesktopPdev(psoTrg);
  RECTL r;
  if (!ppdev || ppdev->pbs->ulBoardCount < 2 ||
      !TAVO_CalcTrgRelativeInterScreenRect(psoTrg, psoSrc, pco, prclTrg, pptlSrc, &r))
    return nullptr;
  HSURF h = nullptr;
  SURFOBJ* pso = TAVO_CreateBitmapSurfaceObject(&h, SIZEL{r.right - r.left, r.bottom - r.top}, ppdev->ulBitsPerPixel);
  if (!pso) return nullptr;
  const LONG dx = prclTrg->left - pptlSrc->x, dy = prclTrg->top - pptlSrc->y;
  RECTL all{0, 0, r.right - r.left, r.bottom - r.top};
  POINTL from{r.left - dx, r.top - dy};
  if (!MulCopyBits(pso, psoSrc, nullptr, nullptr, &all, &from)) {
    TAVO_DeleteBitmapSurfaceObject(pso, h);
    return nullptr;
  }
  *phsurf = h;
  return pso;
}

BOOL TAVO_BitBltRestoreOverlappingRects(HSURF hsurf, SURFOBJ* psoBitmap, SURFOBJ* psoTrg, SURFOBJ* psoSrc,
                                        SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
                                        POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                                        ROP4 rop4) {
  if (!psoBitmap || !hsurf) return TRUE;
  PDEV* ppdev = pMulDesktopPdev(psoTrg);
  RECTL r;
  BOOL result = TRUE;
  if (ppdev && ppdev->pbs->ulBoardCount > 1 &&
      TAVO_CalcTrgRelativeInterScreenRect(psoTrg, psoSrc, pco, prclTrg, pptlSrc, &r)) {
    // Each cross-board piece once: with three boards or more the bounding
    // rectangle also holds pixels the board pass drew, and a ROP that reads
    // the target must not run twice on them.
    BOARDSET* pbs = ppdev->pbs;
    const RECTL t = ClippedTarget(pco, *prclTrg);
    const LONG dx = prclTrg->left - pptlSrc->x, dy = prclTrg->top - pptlSrc->y;
    CLIPOBJ* c = pco ? pco : pbs->ppdev[0]->pcoScreen2;
    if (!c) result = FALSE;
    for (ULONG i = 0; i < pbs->ulBoardCount && result; ++i)
      for (ULONG j = 0; j < pbs->ulBoardCount && result; ++j) {
        RECTL piece;
        if (i == j || !pbs->ppdev[i] || !pbs->ppdev[j] ||
            !CrossPiece(t, BoardRect(pbs->ppdev[i]), BoardRect(pbs->ppdev[j]), dx, dy, &piece))
          continue;
        const ClipWords saved = Save(c);
        RECTL bounds = piece;
        if (pco && pco->iDComplexity != DC_TRIVIAL) bRclIntersect(piece, pco->rclBounds, &bounds);
        c->rclBounds = bounds;
        c->fjOptions = OC_BANK_CLIP;
        if (c->iDComplexity == DC_TRIVIAL) c->iDComplexity = DC_RECT;
        POINTL from{piece.left - r.left, piece.top - r.top};
        POINTL mask{0, 0};
        if (pptlMask) mask = POINTL{pptlMask->x + piece.left - prclTrg->left, pptlMask->y + piece.top - prclTrg->top};
        result = MulBitBlt(psoTrg, psoBitmap, psoMask, c, pxlo, &piece, &from, pptlMask ? &mask : nullptr, pbo,
                           pptlBrush, rop4);
        Restore(c, saved);
      }
  }
  const BOOL deleted = TAVO_DeleteBitmapSurfaceObject(psoBitmap, hsurf);
  return result && deleted;
}

// ---- The wrappers ----

BOOL MulBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
               POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4) {
  return BlitPerBoard(false, psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, rop4);
}

BOOL MulCopyBits(SURFOBJ* psoTrg, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc) {
  return BlitPerBoard(true, psoTrg, psoSrc, nullptr, pco, pxlo, prclTrg, pptlSrc, nullptr, nullptr, nullptr,
                      kRopCopy);
}

BOOL MulFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                 FLONG flOptions) {
  PDEV* ppdev = pMulDesktopPdev(pso);
  if (!ppdev) {
    if (KindOf(pso) == Kind::kBoard) return gMulReplay.pfnFillPath(pso, ppo, pco, pbo, pptlBrushOrg, mix, flOptions);
    return EngFillPath(pso, ppo, pco, pbo, pptlBrushOrg, mix, flOptions);
  }
  return ReplayPerBoard(ppdev, pco, nullptr, [&](PDEV*, SURFOBJ* psoBoard, CLIPOBJ* c) {
    PATHOBJ_vEnumStart(ppo);
    if (gMulReplay.pfnFillPath(psoBoard, ppo, c, pbo, pptlBrushOrg, mix, flOptions)) return TRUE;
    // A path the board hands back is filled by the engine on that board
    // alone (the desktop surface has no bits of its own).
    PATHOBJ_vEnumStart(ppo);
    RECTFX b;
    PATHOBJ_vGetBounds(ppo, &b);
    RECTL bounds{(b.xLeft >> 4) - 1, (b.yTop >> 4) - 1, ((b.xRight + 15) >> 4) + 1, ((b.yBottom + 15) >> 4) + 1};
    SURFOBJ *psoT = nullptr, *psoS = nullptr;
    HSURF hT = nullptr, hS = nullptr;
    ULONG types = 0;
    if (!bShadowSurfaceCreate(&psoT, &psoS, &hT, &hS, &types, psoBoard, nullptr, c, &bounds, nullptr, kRopPatCopy))
      return FALSE;
    const BOOL r = EngFillPath(psoT, ppo, c, pbo, pptlBrushOrg, mix, flOptions);
    bShadowSurfaceDestroy(&psoT, &psoS, &hT, &hS, &types, psoBoard, nullptr, c, &bounds, nullptr, kRopPatCopy);
    return r;
  });
}

BOOL MulStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                   LINEATTRS* plineattrs, MIX mix) {
  PDEV* ppdev = pMulDesktopPdev(pso);
  if (!ppdev) {
    if (KindOf(pso) == Kind::kBoard) return gMulReplay.pfnStrokePath(pso, ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix);
    return EngStrokePath(pso, ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix);
  }
  // Every board starts the line with the style state of the call.
  LINEATTRS entry{};
  if (plineattrs) entry = *plineattrs;
  return ReplayPerBoard(ppdev, pco, nullptr, [&](PDEV*, SURFOBJ* psoBoard, CLIPOBJ* c) {
    if (plineattrs) *plineattrs = entry;
    PATHOBJ_vEnumStart(ppo);
    return gMulReplay.pfnStrokePath(psoBoard, ppo, c, pxo, pbo, pptlBrushOrg, plineattrs, mix);
  });
}

BOOL MulLineTo(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2, RECTL* prclBounds,
               MIX mix) {
  if (x1 == x2 && y1 == y2) return TRUE;
  PDEV* ppdev = pMulDesktopPdev(pso);
  if (!ppdev) {
    if (KindOf(pso) == Kind::kBoard) return gMulReplay.pfnLineTo(pso, pco, pbo, x1, y1, x2, y2, prclBounds, mix);
    return EngLineTo(pso, pco, pbo, x1, y1, x2, y2, prclBounds, mix);
  }
  // The line's own bounds when the engine gives none.
  RECTL line{x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, (x1 < x2 ? x2 : x1) + 1, (y1 < y2 ? y2 : y1) + 1};
  if (prclBounds) line = *prclBounds;
  return ReplayPerBoard(ppdev, pco, &line, [&](PDEV*, SURFOBJ* psoBoard, CLIPOBJ* c) {
    if (gMulReplay.pfnLineTo(psoBoard, c, pbo, x1, y1, x2, y2, prclBounds, mix)) return TRUE;
    // The board declined its part (a clipped line): the engine draws that
    // part on the board, so that every board draws its pixels once and no
    // board draws the line again when the engine strokes the whole line.
    RECTL bounds = line;
    SURFOBJ *psoT = nullptr, *psoS = nullptr;
    HSURF hT = nullptr, hS = nullptr;
    ULONG types = 0;
    if (!bShadowSurfaceCreate(&psoT, &psoS, &hT, &hS, &types, psoBoard, nullptr, c, &bounds, nullptr, kRopPatCopy))
      return FALSE;
    const BOOL r = EngLineTo(psoT, c, pbo, x1, y1, x2, y2, prclBounds, mix);
    bShadowSurfaceDestroy(&psoT, &psoS, &hT, &hS, &types, psoBoard, nullptr, c, &bounds, nullptr, kRopPatCopy);
    return r;
  });
}

BOOL MulPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix) {
  if (!pco) return TRUE;
  PDEV* ppdev = pMulDesktopPdev(pso);
  if (!ppdev) {
    if (KindOf(pso) == Kind::kBoard) return gMulReplay.pfnPaint(pso, pco, pbo, pptlBrushOrg, mix);
    return EngPaint(pso, pco, pbo, pptlBrushOrg, mix);
  }
  return ReplayPerBoard(ppdev, pco, nullptr, [&](PDEV*, SURFOBJ* psoBoard, CLIPOBJ* c) {
    return gMulReplay.pfnPaint(psoBoard, c, pbo, pptlBrushOrg, mix);
  });
}

BOOL MulTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) {
  PDEV* ppdev = pMulDesktopPdev(pso);
  if (!ppdev) {
    if (KindOf(pso) == Kind::kBoard)
      return gMulReplay.pfnTextOut(pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
    return EngTextOut(pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
  }
  return ReplayPerBoard(ppdev, pco, nullptr, [&](PDEV*, SURFOBJ* psoBoard, CLIPOBJ* c) {
    STROBJ_vEnumStart(pstro);
    return gMulReplay.pfnTextOut(psoBoard, pstro, pfo, c, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
  });
}

BOOL MulStretchBlt(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, COLORADJUSTMENT*, POINTL*, RECTL*, RECTL*,
                   POINTL*, ULONG) {
  return FALSE;
}
