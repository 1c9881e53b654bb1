// The engine's drawing entry points for blits, copies, stretches, paints
// and brushes: the common preamble (PDEV, chip owner, mirroring, punt
// bits), the classification of the ROP and the surfaces, the dispatch to
// the PDEV's drawing slots over the clip rectangles, and the punts that
// hand a call to the engine's software drawing over shadow surfaces.
// An empty slot is never called: the call is punted instead.
#include <cstdlib>

#include "draw2d.h"

namespace {

constexpr ULONG kRopNop = 0xAAAA, kRopCopy = 0xCCCC, kRopNotCopy = 0x3333, kRopPatCopy = 0xF0F0;
constexpr ULONG kRopMaskCopy = 0xAACC;  // copy where the mask is 1, keep the destination where it is 0
constexpr MIX kMixNop = 0x0B0B, kMixNot = 0x0606;
constexpr ULONG kFlagSrcInVideo = 0x1, kFlagTrgInVideo = 0x2;
constexpr ULONG kPromoteMaxFormat = 7;  // entries of the blit tables
constexpr ULONG kMixLastCode = 16;

bool IsDevice(const SURFOBJ* pso) { return pso && pso->dhpdev && pso->dhsurf; }

DFBSURF* Dfb(const SURFOBJ* pso) { return static_cast<DFBSURF*>(pso->dhsurf); }

PDEV* PdevOf(const SURFOBJ* psoTrg, const SURFOBJ* psoSrc) {
  if (IsDevice(psoTrg)) return static_cast<PDEV*>(psoTrg->dhpdev);
  if (IsDevice(psoSrc)) return static_cast<PDEV*>(psoSrc->dhpdev);
  return nullptr;
}

BYTE Complexity(const CLIPOBJ* pco) { return pco ? pco->iDComplexity : static_cast<BYTE>(DC_TRIVIAL); }

bool Intersect(const RECTL& a, const RECTL& b, RECTL* out) {
  *out = RECTL{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top, a.right < b.right ? a.right : b.right,
               a.bottom < b.bottom ? a.bottom : b.bottom};
  return out->left < out->right && out->top < out->bottom;
}

// Steps 2 of the preamble: hand the chip over and take it.
void TakeChip(PDEV* ppdev, ULONG ulOwner) {
  if (ppdev->ulChipOwner & ~OWNER_GDI_SIDE) bSyncEscape_HW(ppdev);
  ppdev->ulChipOwner = ulOwner;
}

// Step 4: the GDI mirroring is on and not already replaying.
bool Mirroring(const PDEV* ppdev) {
  return ppdev->pbs && ppdev->pbs->ulGdiMirroring && !ppdev->pbs->ulMirroringGuard;
}

// The fill slot in the form the enumeration calls (an empty slot declines).
BOOL FillThroughSlot(SURFOBJ* psoTrg, RECTL* prcl, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4) {
  auto* ppdev = static_cast<PDEV*>(psoTrg->dhpdev);
  if (!ppdev || !ppdev->fn.pfnRectDrawSingle) return FALSE;
  return ppdev->fn.pfnRectDrawSingle(psoTrg, prcl, pbo, pptlBrush, ulRop4);
}

// Fills without a source (step 5 of DrvBitBlt).
BOOL FillDispatch(PDEV* ppdev, SURFOBJ* psoTrg, CLIPOBJ* pco, RECTL* prclTrg, BRUSHOBJ* pbo, POINTL* pptlBrush,
                  ULONG rop4) {
  if (!psoTrg->dhsurf || !ppdev->fn.pfnRectDrawSingle) return FALSE;
  switch (Complexity(pco)) {
    case DC_TRIVIAL: return FillThroughSlot(psoTrg, prclTrg, pbo, pptlBrush, rop4);
    case DC_RECT: {
      RECTL r;
      if (!Intersect(*prclTrg, pco->rclBounds, &r)) return FALSE;
      return FillThroughSlot(psoTrg, &r, pbo, pptlBrush, rop4);
    }
    default: return bRectsEnum(FillThroughSlot, pco, psoTrg, prclTrg, pbo, pptlBrush, rop4);
  }
}

// Blits with a source and no pattern (step 6 of DrvBitBlt, and DrvCopyBits).
BOOL BlitDispatch(PDEV* ppdev, ULONG fl, SURFOBJ* psoTrg, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                  RECTL* prclTrg, POINTL* pptlSrc, ULONG rop4) {
  if (!psoSrc || !pptlSrc) return FALSE;
  PFN_BLITSINGLE pfn = nullptr;
  switch (fl & (kFlagSrcInVideo | kFlagTrgInVideo)) {
    case kFlagSrcInVideo:
      if (psoTrg->iBitmapFormat < kPromoteMaxFormat) pfn = ppdev->fn.apfnBlitFromScreen[psoTrg->iBitmapFormat];
      break;
    case kFlagTrgInVideo:
      if (psoSrc->iBitmapFormat < kPromoteMaxFormat) pfn = ppdev->fn.apfnBlitToScreen[psoSrc->iBitmapFormat];
      break;
    case kFlagSrcInVideo | kFlagTrgInVideo: pfn = ppdev->fn.apfnBlitFromScreen[0]; break;
    default: break;
  }
  if (!pfn) return FALSE;
  switch (Complexity(pco)) {
    case DC_TRIVIAL: return pfn(psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, nullptr, nullptr, rop4);
    case DC_RECT: {
      RECTL r;
      if (!Intersect(*prclTrg, pco->rclBounds, &r)) return TRUE;
      POINTL p{pptlSrc->x + (r.left - prclTrg->left), pptlSrc->y + (r.top - prclTrg->top)};
      return pfn(psoTrg, psoSrc, pxlo, &r, &p, nullptr, nullptr, rop4);
    }
    default: return bBlitsEnum(pfn, pco, psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, nullptr, nullptr, rop4);
  }
}

// Steps 3 and 4 of DrvBitBlt: where the target and the source really are,
// and the promotion of a device bitmap held in a DIB that keeps being
// copied to video memory.
void Resolve(PDEV* ppdev, SURFOBJ** ppsoTrg, SURFOBJ** ppsoSrc, XLATEOBJ* pxlo, bool bSource, bool bAnyXlate,
             ULONG* pfl) {
  *pfl = 0;
  SURFOBJ* psoTrg = *ppsoTrg;
  if (IsDevice(psoTrg)) {
    if (Dfb(psoTrg)->ulLocation == DFB_IN_DIB)
      psoTrg = Dfb(psoTrg)->psoDib;
    else
      *pfl |= kFlagTrgInVideo;
  }
  *ppsoTrg = psoTrg;
  SURFOBJ* psoSrc = *ppsoSrc;
  if (!bSource || !IsDevice(psoSrc)) return;
  DFBSURF* pdsurf = Dfb(psoSrc);
  if (pdsurf->ulLocation == DFB_IN_DIB && (bAnyXlate || !pxlo || (pxlo->flXlate & XO_TRIVIAL)) && psoTrg &&
      psoTrg->iType != STYPE_BITMAP)
    bDfbCountDownUse(ppdev, pdsurf);
  if (pdsurf->ulLocation == DFB_IN_DIB)
    *ppsoSrc = pdsurf->psoDib;
  else
    *pfl |= kFlagSrcInVideo;
}

struct BitBltArgs {
  SURFOBJ* psoTrg;
  SURFOBJ* psoSrc;
  SURFOBJ* psoMask;
  CLIPOBJ* pco;
  XLATEOBJ* pxlo;
  RECTL* prclTrg;
  POINTL* pptlSrc;
  POINTL* pptlMask;
  BRUSHOBJ* pbo;
  POINTL* pptlBrush;
  ULONG rop4;
};

// DrvBitBlt after the preamble: TRUE when drawn, FALSE to punt; *pbNoPunt
// when a multi-pass ROP failed after drawing (a punt would apply the ROP
// to pixels already changed).
BOOL BitBltAccelerated(PDEV* ppdev, const BitBltArgs& a, BOOL* pbNoPunt) {
  if (ppdev->flPunt & PUNT_BITBLT) return FALSE;
  const bool source = bRopNeedsSource(a.rop4), pattern = bRopNeedsPattern(a.rop4);
  SURFOBJ *psoTrg = a.psoTrg, *psoSrc = a.psoSrc;
  ULONG fl;
  Resolve(ppdev, &psoTrg, &psoSrc, a.pxlo, source, false, &fl);
  if (!psoTrg) return FALSE;
  if (!source) return FillDispatch(ppdev, psoTrg, a.pco, a.prclTrg, a.pbo, a.pptlBrush, a.rop4);
  if (!pattern) return BlitDispatch(ppdev, fl, psoTrg, psoSrc, a.pco, a.pxlo, a.prclTrg, a.pptlSrc, a.rop4);
  // Pattern and source: no list blits in this driver; the refusal slot
  // sends them all to the engine, else they run as passes.
  if (ppdev->fn.pfnBlitPatSrc) return FALSE;
  BOOL drew = FALSE;
  const BOOL r = bBitBltNoOffscreen(a.psoTrg, a.psoSrc, a.psoMask, a.pco, a.pxlo, a.prclTrg, a.pptlSrc, a.pptlMask,
                                    a.pbo, a.pptlBrush, a.rop4, &drew);
  if (!r && drew) *pbNoPunt = TRUE;
  return r;
}

bool Overlap(const RECTL& a, const RECTL& b) {
  RECTL r;
  return Intersect(a, b, &r);
}

// The clip walk both enumerators share: a trivial clip draws the target, a
// single rectangle its intersection, and a complex clip is enumerated in
// batches with the bounds narrowed to the target and bank clipping on (both
// put back afterwards), each rectangle cut to the target; the walk stops at
// the first rectangle that fails.
template <class Draw>
BOOL bClipWalk(CLIPOBJ* pco, RECTL* prclTrg, ULONG iDirection, Draw draw) {
  RECTL r;
  switch (Complexity(pco)) {
    case DC_TRIVIAL: return draw(prclTrg);
    case DC_RECT:
      if (!Intersect(*prclTrg, pco->rclBounds, &r)) return TRUE;
      return draw(&r);
    default: break;
  }
  RECTL bound;
  if (!Intersect(*prclTrg, pco->rclBounds, &bound)) return TRUE;
  const RECTL saved = pco->rclBounds;
  const BYTE saved_options = pco->fjOptions;
  pco->rclBounds = bound;
  pco->fjOptions = OC_BANK_CLIP;
  CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, iDirection, 0);
  BOOL result = TRUE, more;
  ENUMRECTS8 batch;
  do {
    batch.c = 0;
    more = CLIPOBJ_bEnum(pco, sizeof batch, reinterpret_cast<ULONG*>(&batch));
    const ULONG c = batch.c < ENUM_RECT_LIMIT ? batch.c : ENUM_RECT_LIMIT;
    for (ULONG i = 0; i < c && result; ++i)
      if (Intersect(batch.arcl[i], bound, &r)) result = draw(&r);
  } while (more && result);
  pco->rclBounds = saved;
  pco->fjOptions = saved_options;
  return result;
}

}  // namespace

// ---- Clip enumeration ----

BOOL bRectsEnum(PFN_RECTFILL pfn, CLIPOBJ* pco, SURFOBJ* psoTrg, RECTL* prclTrg, BRUSHOBJ* pbo, POINTL* pptlBrush,
                ULONG ulRop4) {
  if (!pfn || !prclTrg) return FALSE;
  return bClipWalk(pco, prclTrg, CD_ANY, [&](RECTL* prcl) { return pfn(psoTrg, prcl, pbo, pptlBrush, ulRop4); });
}

ULONG ulBlitDirection(SURFOBJ* psoTrg, SURFOBJ* psoSrc, const RECTL* prclTrg, const POINTL* pptlSrc) {
  const LONG dx = pptlSrc->x - prclTrg->left, dy = pptlSrc->y - prclTrg->top;
  if (psoTrg != psoSrc || std::labs(dy) > prclTrg->bottom - prclTrg->top ||
      std::labs(dx) > prclTrg->right - prclTrg->left)
    return CD_ANY;
  if (dy >= 0) return dx >= 0 ? CD_RIGHTDOWN : CD_LEFTDOWN;
  return dx >= 0 ? CD_RIGHTUP : CD_LEFTUP;
}

BOOL bBlitsEnum(PFN_BLITSINGLE pfn, CLIPOBJ* pco, SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg,
                POINTL* pptlSrc, PVOID pv1, PVOID pv2, ULONG ulRop4) {
  if (!pfn || !prclTrg || !pptlSrc) return FALSE;
  // Each rectangle's source point moves with it.
  return bClipWalk(pco, prclTrg, ulBlitDirection(psoTrg, psoSrc, prclTrg, pptlSrc), [&](RECTL* prcl) {
    POINTL p{pptlSrc->x + (prcl->left - prclTrg->left), pptlSrc->y + (prcl->top - prclTrg->top)};
    return pfn(psoTrg, psoSrc, pxlo, prcl, &p, pv1, pv2, ulRop4);
  });
}

// ---- Punts ----

BOOL PuntBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
                POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4) {
  if (!psoTrg || !prclTrg) return FALSE;
  RECTL rclSrc{0, 0, 0, 0};
  const bool source = bRopNeedsSource(rop4);
  if (source) {
    if (!psoSrc || !pptlSrc) return FALSE;
    rclSrc = RECTL{pptlSrc->x, pptlSrc->y, pptlSrc->x + std::labs(prclTrg->right - prclTrg->left),
                   pptlSrc->y + std::labs(prclTrg->bottom - prclTrg->top)};
  }
  SURFOBJ *t = nullptr, *s = nullptr;
  HSURF ht = nullptr, hs = nullptr;
  ULONG types = 0;
  if (!bShadowSurfaceCreate(&t, &s, &ht, &hs, &types, psoTrg, psoSrc, pco, prclTrg, source ? &rclSrc : nullptr, rop4))
    return FALSE;
  const BOOL r = EngBitBlt(t, source ? s : psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, rop4);
  bShadowSurfaceDestroy(&t, &s, &ht, &hs, &types, psoTrg, psoSrc, pco, prclTrg, source ? &rclSrc : nullptr, rop4);
  return r;
}

BOOL PuntCopyBits(SURFOBJ* psoTrg, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc) {
  if (!psoTrg || !psoSrc || !prclTrg || !pptlSrc) return FALSE;
  RECTL rclSrc{pptlSrc->x, pptlSrc->y, pptlSrc->x + std::labs(prclTrg->right - prclTrg->left),
               pptlSrc->y + std::labs(prclTrg->bottom - prclTrg->top)};
  SURFOBJ *t = nullptr, *s = nullptr;
  HSURF ht = nullptr, hs = nullptr;
  ULONG types = 0;
  if (!bShadowSurfaceCreate(&t, &s, &ht, &hs, &types, psoTrg, psoSrc, pco, prclTrg, &rclSrc, kRopCopy)) return FALSE;
  const BOOL r = EngCopyBits(t, s, pco, pxlo, prclTrg, pptlSrc);
  bShadowSurfaceDestroy(&t, &s, &ht, &hs, &types, psoTrg, psoSrc, pco, prclTrg, &rclSrc, kRopCopy);
  return r;
}

// ---- Pattern-and-source ROPs as passes ----

BOOL bBitBltNoOffscreen(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                        RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                        ROP4 rop4, BOOL* pbDrew) {
  *pbDrew = FALSE;
  if (((rop4 >> 8) & 0xFF) != (rop4 & 0xFF) || !psoSrc || !pptlSrc || !prclTrg) return FALSE;
  const RECTL src{pptlSrc->x, pptlSrc->y, pptlSrc->x + (prclTrg->right - prclTrg->left),
                  pptlSrc->y + (prclTrg->bottom - prclTrg->top)};
  if (psoSrc == psoTrg && Overlap(src, *prclTrg)) return FALSE;
  static const struct {
    ULONG rop4;
    ULONG passes[3];
  } kPasses[] = {
      {0x6969, {0x6666, 0xA5A5, 0}},      {0xACAC, {0x6666, 0xA0A0, 0x6666}}, {0xB8B8, {0x5A5A, 0x8888, 0x5A5A}},
      {0xC0C0, {0xCCCC, 0xA0A0, 0}},      {0xE2E2, {0x5A5A, 0x2222, 0x5A5A}},
  };
  for (const auto& row : kPasses) {
    if (row.rop4 != rop4) continue;
    for (ULONG pass : row.passes) {
      if (!pass) break;
      if (!DrvBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, pass))
        return FALSE;
      *pbDrew = TRUE;
    }
    return TRUE;
  }
  return FALSE;
}

// ---- Entry points ----

BOOL DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
               POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4) {
  if (rop4 == kRopNop) return TRUE;
  PDEV* ppdev = PdevOf(psoTrg, psoSrc);
  if (!ppdev || !psoTrg || !prclTrg)
    return PuntBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, rop4);
  TakeChip(ppdev, OWNER_BITBLT_ENTRY);
  BOOL result = FALSE;
  bool done = false;
  if (Mirroring(ppdev)) {
    ULONG fl = 0;
    result = bSWBC_DrvBitBlt(ppdev, Complexity(pco), &fl, psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc,
                             pptlMask, pbo, pptlBrush, rop4);
    done = !(fl & SWBC_NOT_MIRRORED);
  }
  if (!done) {
    BOOL no_punt = FALSE;
    const BitBltArgs a{psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, rop4};
    result = BitBltAccelerated(ppdev, a, &no_punt);
    if (!result && !no_punt)
      result = PuntBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, rop4);
  }
  if (ppdev->ulChipOwner == OWNER_BITBLT_ENTRY) ppdev->ulChipOwner = OWNER_BITBLT;
  return result;
}

BOOL DrvCopyBits(SURFOBJ* psoTrg, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc) {
  PDEV* ppdev = PdevOf(psoTrg, psoSrc);
  if (!ppdev || !psoTrg || !psoSrc || !prclTrg || !pptlSrc)
    return PuntCopyBits(psoTrg, psoSrc, pco, pxlo, prclTrg, pptlSrc);
  // The owner is not rewritten on leaving: a CPU access on the way keeps
  // its mark for the next entry's synchronization.
  TakeChip(ppdev, OWNER_COPYBITS);
  if (Mirroring(ppdev)) {
    ULONG fl = 0;
    const BOOL r = bSWBC_DrvCopyBits(ppdev, Complexity(pco), &fl, psoTrg, psoSrc, pco, pxlo, prclTrg, pptlSrc);
    if (!(fl & SWBC_NOT_MIRRORED)) return r ? r : PuntCopyBits(psoTrg, psoSrc, pco, pxlo, prclTrg, pptlSrc);
  }
  if (!(ppdev->flPunt & PUNT_COPYBITS)) {
    SURFOBJ *t = psoTrg, *s = psoSrc;
    ULONG fl;
    Resolve(ppdev, &t, &s, pxlo, true, true, &fl);
    if (t && BlitDispatch(ppdev, fl, t, s, pco, pxlo, prclTrg, pptlSrc, kRopCopy)) return TRUE;
  }
  return PuntCopyBits(psoTrg, psoSrc, pco, pxlo, prclTrg, pptlSrc);
}

BOOL DrvPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrush, MIX mix) {
  if (mix == kMixNop) return TRUE;
  if (!pso) return FALSE;
  // The area painted: the clip's bounds (a copy, since the enumeration
  // narrows the bounds while it runs).
  RECTL bounds = pco ? pco->rclBounds : RECTL{0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy};
  const ULONG fg = mix & 0xFF, bg = (mix >> 8) & 0xFF;
  const bool known = fg <= kMixLastCode && bg <= kMixLastCode;
  const ULONG rop4 =
      known ? (static_cast<ULONG>(Rop2_2_Rop3[bg]) << 8 | Rop2_2_Rop3[fg]) : kRopPatCopy;
  PDEV* ppdev = IsDevice(pso) ? static_cast<PDEV*>(pso->dhpdev) : nullptr;
  if (ppdev) {
    if (ppdev->flChipClass && mix == kMixNot) {
      POINTL at{bounds.left, bounds.top};
      return DrvBitBlt(pso, pso, nullptr, pco, nullptr, &bounds, &at, nullptr, nullptr, nullptr, kRopNotCopy);
    }
    TakeChip(ppdev, OWNER_PAINT);
    if (Mirroring(ppdev)) {
      ULONG fl = 0;
      const BOOL r = bSWBC_DrvPaint(ppdev, Complexity(pco), &fl, pso, pco, pbo, pptlBrush, mix);
      if (!(fl & SWBC_NOT_MIRRORED)) return r;
    }
    if (known && fg == bg && Dfb(pso)->ulLocation == DFB_IN_VIDEO_MEMORY && !(ppdev->flPunt & PUNT_PAINT) &&
        ppdev->fn.pfnRectDrawSingle) {
      const BOOL drew = Complexity(pco) == DC_COMPLEX
                            ? bRectsEnum(FillThroughSlot, pco, pso, &bounds, pbo, pptlBrush, rop4)
                            : FillThroughSlot(pso, &bounds, pbo, pptlBrush, rop4);
      if (drew) return TRUE;
    }
  }
  // The engine paints on a shadow of the bounds.
  SURFOBJ *t = nullptr, *s = nullptr;
  HSURF ht = nullptr, hs = nullptr;
  ULONG types = 0;
  if (!bShadowSurfaceCreate(&t, &s, &ht, &hs, &types, pso, nullptr, pco, &bounds, nullptr, rop4)) return FALSE;
  const BOOL r = EngPaint(t, pco, pbo, pptlBrush, mix);
  bShadowSurfaceDestroy(&t, &s, &ht, &hs, &types, pso, nullptr, pco, &bounds, nullptr, rop4);
  return r;
}

BOOL DrvStretchBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                   COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclTrg, RECTL* prclSrc, POINTL* pptlMask,
                   ULONG iMode) {
  if (!psoTrg || !psoSrc || !prclTrg || !prclSrc) return FALSE;
  const LONG cxT = prclTrg->right - prclTrg->left, cyT = prclTrg->bottom - prclTrg->top;
  const LONG cxS = prclSrc->right - prclSrc->left, cyS = prclSrc->bottom - prclSrc->top;
  if (cxT == cxS && cyT == cyS) {
    // Unstretched: a copy. Both rectangles flipped the same way is no flip.
    auto order = [](RECTL r) {
      return RECTL{r.left < r.right ? r.left : r.right, r.top < r.bottom ? r.top : r.bottom,
                   r.left < r.right ? r.right : r.left, r.top < r.bottom ? r.bottom : r.top};
    };
    const RECTL t0 = order(*prclTrg), s0 = order(*prclSrc);
    RECTL r;
    if (!Intersect(t0, RECTL{0, 0, psoTrg->sizlBitmap.cx, psoTrg->sizlBitmap.cy}, &r)) return TRUE;
    const LONG dx = s0.left - t0.left, dy = s0.top - t0.top;
    RECTL in_src{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
    if (!Intersect(in_src, RECTL{0, 0, psoSrc->sizlBitmap.cx, psoSrc->sizlBitmap.cy}, &in_src) ||
        !Intersect(in_src, s0, &in_src))
      return TRUE;  // nothing of the source is visible: nothing drawn
    r = RECTL{in_src.left - dx, in_src.top - dy, in_src.right - dx, in_src.bottom - dy};
    POINTL at{in_src.left, in_src.top};
    // The mask lies over the source rectangle: it moves with the clipping.
    POINTL mask_at{(pptlMask ? pptlMask->x : 0) + (in_src.left - s0.left),
                   (pptlMask ? pptlMask->y : 0) + (in_src.top - s0.top)};
    return DrvBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, &r, &at, psoMask ? &mask_at : nullptr, nullptr, nullptr,
                     psoMask ? kRopMaskCopy : kRopCopy);
  }
  RECTL normal{cxT >= 0 ? prclTrg->left : prclTrg->right, cyT >= 0 ? prclTrg->top : prclTrg->bottom,
               cxT >= 0 ? prclTrg->right : prclTrg->left, cyT >= 0 ? prclTrg->bottom : prclTrg->top};
  PDEV* ppdev = PdevOf(psoTrg, psoSrc);
  if (ppdev) {
    TakeChip(ppdev, OWNER_STRETCHBLT);
    if (Mirroring(ppdev)) {
      ULONG fl = 0;
      const BOOL r = bSWBC_DrvStretchBlt(ppdev, Complexity(pco), &fl, &normal, psoTrg, psoSrc, psoMask, pco, pxlo,
                                         pca, pptlHTOrg, prclTrg, prclSrc, pptlMask, iMode);
      if (!(fl & SWBC_NOT_MIRRORED)) return r;
    }
    // The accelerated stretch slot is empty in this driver: every real
    // stretch goes to the engine.
  }
  SURFOBJ *t = nullptr, *s = nullptr;
  HSURF ht = nullptr, hs = nullptr;
  ULONG types = 0;
  if (!bShadowSurfaceCreate(&t, &s, &ht, &hs, &types, psoTrg, psoSrc, pco, &normal, prclSrc, kRopCopy)) return FALSE;
  const BOOL r = EngStretchBlt(t, s, psoMask, pco, pxlo, pca, pptlHTOrg, prclTrg, prclSrc, pptlMask, iMode);
  bShadowSurfaceDestroy(&t, &s, &ht, &hs, &types, psoTrg, psoSrc, pco, &normal, prclSrc, kRopCopy);
  return r;
}

BOOL DrvRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTrg, SURFOBJ* psoPattern, SURFOBJ* psoMask, XLATEOBJ* pxlo,
                     ULONG iHatch) {
  if (!pbo || !psoPattern || (psoMask && psoMask->hsurf != psoPattern->hsurf) || psoPattern->iType != STYPE_BITMAP ||
      psoPattern->sizlBitmap.cx != 8 || psoPattern->sizlBitmap.cy != 8 || !IsDevice(psoTrg))
    return FALSE;
  auto* ppdev = static_cast<PDEV*>(psoTrg->dhpdev);
  if (!ppdev->fn.pfnBrushRealize) return FALSE;
  return reinterpret_cast<PFN_DrvRealizeBrush>(ppdev->fn.pfnBrushRealize)(pbo, psoTrg, psoPattern, psoMask, pxlo,
                                                                          iHatch);
}

// ---- Rectangle difference ----

LONG lRectMinusRect(RECTL* out, const RECTL* prclA, const RECTL* prclB) {
  const RECTL& a = *prclA;
  out[0] = a;
  if (!prclB) return 1;
  const RECTL& b = *prclB;
  auto within = [](const RECTL& inner, const RECTL& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
  };
  if ((b.left >= b.right || b.top >= b.bottom) && within(b, a)) return 1;
  if (within(a, b)) return -1;
  RECTL i;
  if (!Intersect(a, b, &i)) return 0;
  LONG n = 0;
  auto put = [&](RECTL r) {
    out[n] = r;
    if (r.left < r.right && r.top < r.bottom) ++n;
  };
  const bool top = i.top > a.top, left = i.left > a.left, right = i.right < a.right;
  const LONG y0 = top ? i.top : a.top, x0 = left ? i.left : a.left, x1 = right ? i.right : a.right;
  put(RECTL{a.left, a.top, a.right, i.top});
  put(RECTL{a.left, y0, i.left, a.bottom});
  put(RECTL{i.right, y0, a.right, a.bottom});
  put(RECTL{x0, i.bottom, x1, a.bottom});
  return n;
}
