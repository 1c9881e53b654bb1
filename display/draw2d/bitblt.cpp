// The engine's drawing entry points for blits, copies, stretches, paints
// and brushes: the common preamble (PDEV, chip owner, mirroring, punt
// bits), the classification of the ROP and the surfaces, the dispatch to
// the PDEV's drawing slots over the clip rectangles, and the punts that
// hand a call to the engine's software drawing over shadow surfaces.
// An empty slot is never called: the call is punted instead.
#include <cstdlib>

#include "draw2d.h"
#include "heap.h"
#include "rectl.h"
// The GDI mirroring replays of the OpenGL drawables.
#include "drawables.h"

namespace {

// Each drawing call finds its PDEV through a device surface, takes the chip by writing an owner
// mark, and is offered to the GDI mirroring first. If it was not mirrored, the surfaces are
// resolved to video memory or a DIB and a drawing slot is run over the clip rectangles. A refusal
// leads to the punt, which creates shadow surfaces, lets the engine draw on them and destroys them
// with the same arguments. Paints, unstretched stretches and multi-pass ROPs feed back into
// DrvBitBlt, so its rules hold for them too. The owner mark and the punt bits in the PDEV are the
// state these calls share.
constexpr ULONG kRopNop = 0xAAAA, kRopCopy = 0xCCCC, kRopNotCopy = 0x3333, kRopPatCopy = 0xF0F0;
constexpr ULONG kRopMaskCopy = 0xAACC;  // copy where the mask is 1, keep the destination where it is 0
// A MIX holds the foreground code in its low byte and the background code in the next; these are
// R2_NOP (11) and R2_NOT (6) in both.
constexpr MIX kMixNop = 0x0B0B, kMixNot = 0x0606;
constexpr ULONG kFlagSrcInVideo = 0x1, kFlagTrgInVideo = 0x2;
constexpr ULONG kPromoteMaxFormat = 7;  // entries of the blit tables
constexpr ULONG kMixLastCode = 16;

// Both handles are required because callers go on to cast dhsurf to a DFBSURF and dhpdev to a
// PDEV.
bool IsDevice(const SURFOBJ* pso) { return pso && pso->dhpdev && pso->dhsurf; }

DFBSURF* Dfb(const SURFOBJ* pso) { return static_cast<DFBSURF*>(pso->dhsurf); }

// The target decides when both are device surfaces. Null means neither is, and the callers then
// punt or decline the call.
PDEV* ppdevFromSurface(const SURFOBJ* psoTrg, const SURFOBJ* psoSrc) {
  if (IsDevice(psoTrg)) return static_cast<PDEV*>(psoTrg->dhpdev);
  if (IsDevice(psoSrc)) return static_cast<PDEV*>(psoSrc->dhpdev);
  return nullptr;
}

// Every entry point first takes the chip: from OpenGL or the client
// library when either holds it, then as its own owner.
void TakeChip(PDEV* ppdev, ULONG ulOwner) {
  // The synchronization depends on the old mark, so it has to come before the mark is overwritten.
  if (ppdev->ulChipOwner & ~OWNER_GDI_SIDE) bSyncEscape_HW(ppdev);
  ppdev->ulChipOwner = ulOwner;
}

// Whether a call is mirrored to the other boards: the GDI mirroring is on
// and not already replaying.
bool Mirroring(const PDEV* ppdev) {
  return ppdev->pbs && ppdev->pbs->ulGdiMirroring && !ppdev->pbs->ulMirroringGuard;
}

// The fill slot in the form the enumeration calls (an empty slot declines).
BOOL FillThroughSlot(SURFOBJ* psoTrg, RECTL* prcl, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4) {
  auto* ppdev = static_cast<PDEV*>(psoTrg->dhpdev);
  if (!ppdev || !ppdev->fn.pfnRectDrawSingle) return FALSE;
  return ppdev->fn.pfnRectDrawSingle(psoTrg, prcl, pbo, pptlBrush, ulRop4);
}

// Fills without a source: DrvBitBlt hands them here.
BOOL FillDispatch(PDEV* ppdev, SURFOBJ* psoTrg, CLIPOBJ* pco, RECTL* prclTrg, BRUSHOBJ* pbo, POINTL* pptlBrush,
                  ULONG rop4) {
  // The slot works on a device surface; a target without a surface handle is left to the engine.
  if (!psoTrg->dhsurf || !ppdev->fn.pfnRectDrawSingle) return FALSE;
  // A one-rectangle clip that misses the target punts the fill (FALSE): the
  // engine, not the chip, answers for a fill that leaves its clip.
  return bClipRectsEach(pco, prclTrg, CD_ANY, FALSE,
                        [&](RECTL* prcl) { return FillThroughSlot(psoTrg, prcl, pbo, pptlBrush, rop4); });
}

// Blits with a source and no pattern, from DrvBitBlt and DrvCopyBits.
BOOL BlitDispatch(PDEV* ppdev, ULONG fl, SURFOBJ* psoTrg, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                  RECTL* prclTrg, POINTL* pptlSrc, ULONG rop4) {
  if (!psoSrc || !pptlSrc) return FALSE;
  PFN_BLITSINGLE pfn = nullptr;
  // The table index is the format of the side that lies in system memory: the target's when
  // reading from video memory, the source's when writing to it. With neither side in video memory
  // no function is chosen and the blit is punted.
  switch (fl & (kFlagSrcInVideo | kFlagTrgInVideo)) {
    case kFlagSrcInVideo:
      if (psoTrg->iBitmapFormat < kPromoteMaxFormat) pfn = ppdev->fn.apfnBlitFromScreen[psoTrg->iBitmapFormat];
      break;
    case kFlagTrgInVideo:
      if (psoSrc->iBitmapFormat < kPromoteMaxFormat) pfn = ppdev->fn.apfnBlitToScreen[psoSrc->iBitmapFormat];
      break;
    // Entry 0 serves copies within video memory; no bitmap in system memory uses it, as the
    // engine's bitmap formats start at 1.
    case kFlagSrcInVideo | kFlagTrgInVideo: pfn = ppdev->fn.apfnBlitFromScreen[0]; break;
    default: break;
  }
  if (!pfn) return FALSE;
  // A one-rectangle clip that misses the target: nothing to copy (TRUE).
  return bBlitsEnum(pfn, pco, psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, nullptr, nullptr, rop4);
}

// Where the target and the source of a DrvBitBlt really are,
// and the promotion of a device bitmap held in a DIB that keeps being
// copied to video memory.
void Resolve(PDEV* ppdev, SURFOBJ** ppsoTrg, SURFOBJ** ppsoSrc, XLATEOBJ* pxlo, bool bSource, bool bAnyXlate,
             ULONG* pfl) {
  *pfl = 0;
  // A device bitmap held in a DIB is replaced by that DIB and gets no video flag; any other device
  // surface keeps its pointer and sets its flag.
  SURFOBJ* psoTrg = *ppsoTrg;
  if (IsDevice(psoTrg)) {
    if (Dfb(psoTrg)->ulLocation == DFB_IN_DIB)
      psoTrg = Dfb(psoTrg)->psoDib;
    else
      *pfl |= kFlagTrgInVideo;
  }
  *ppsoTrg = psoTrg;
  SURFOBJ* psoSrc = *ppsoSrc;
  // A ROP without a source leaves the source pointer as received, and so does a plain engine
  // bitmap, which gets no flag.
  if (!bSource || !IsDevice(psoSrc)) return;
  DFBSURF* pdsurf = Dfb(psoSrc);
  // A use counts towards promotion only when the resolved target is not itself a bitmap in system
  // memory, and, unless bAnyXlate is set, when the colours need no translation.
  if (pdsurf->ulLocation == DFB_IN_DIB && (bAnyXlate || !pxlo || (pxlo->flXlate & XO_TRIVIAL)) && psoTrg &&
      psoTrg->iType != STYPE_BITMAP)
    bDfbCountDownUse(ppdev, pdsurf);
  // The location is read again because the countdown above may have moved the bitmap into video
  // memory.
  if (pdsurf->ulLocation == DFB_IN_DIB)
    *ppsoSrc = pdsurf->psoDib;
  else
    *pfl |= kFlagSrcInVideo;
}

// Holds the surfaces as received, before Resolve, so that multi-pass ROPs can pass them through
// DrvBitBlt once more.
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
  // Works on the local copies; the originals in the argument record must stay unresolved for the
  // pass path below.
  Resolve(ppdev, &psoTrg, &psoSrc, a.pxlo, source, false, &fl);
  if (!psoTrg) return FALSE;
  if (!source) return FillDispatch(ppdev, psoTrg, a.pco, a.prclTrg, a.pbo, a.pptlBrush, a.rop4);
  if (!pattern) return BlitDispatch(ppdev, fl, psoTrg, psoSrc, a.pco, a.pxlo, a.prclTrg, a.pptlSrc, a.rop4);
  // Pattern and source: no list blits in this driver; the refusal slot
  // sends them all to the engine, else they run as passes.
  if (ppdev->fn.pfnBlitPatSrc) return FALSE;
  BOOL drew = FALSE;
  // Takes the original surfaces, since each pass is a full DrvBitBlt that resolves them itself,
  // and a bitmap may change its location between passes.
  const BOOL r = bBitBltNoOffscreen(a.psoTrg, a.psoSrc, a.psoMask, a.pco, a.pxlo, a.prclTrg, a.pptlSrc, a.pptlMask,
                                    a.pbo, a.pptlBrush, a.rop4, &drew);
  if (!r && drew) *pbNoPunt = TRUE;
  return r;
}

bool Overlap(const RECTL& a, const RECTL& b) {
  RECTL r;
  return bRclIntersect(a, b, &r);
}

}  // namespace

// ---- Clip enumeration ----

BOOL bRectsEnum(PFN_RECTFILL pfn, CLIPOBJ* pco, SURFOBJ* psoTrg, RECTL* prclTrg, BRUSHOBJ* pbo, POINTL* pptlBrush,
                ULONG ulRop4) {
  if (!pfn || !prclTrg) return FALSE;
  return bClipRectsEach(pco, prclTrg, CD_ANY, TRUE,
                        [&](RECTL* prcl) { return pfn(psoTrg, prcl, pbo, pptlBrush, ulRop4); });
}

// Chooses the order of the clip rectangles so that none overwrites source pixels that a later one
// still has to read. Scrolling up by 16 rows gives dy = 16 and dx = 0, hence CD_RIGHTDOWN;
// scrolling down gives dy = -16, hence CD_RIGHTUP, with the lower rectangles first.
ULONG ulBlitDirection(SURFOBJ* psoTrg, SURFOBJ* psoSrc, const RECTL* prclTrg, const POINTL* pptlSrc) {
  const LONG dx = pptlSrc->x - prclTrg->left, dy = pptlSrc->y - prclTrg->top;
  // Different surfaces, or a shift larger than the rectangle, cannot overlap, so any order will
  // do.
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
  return bClipRectsEach(pco, prclTrg, ulBlitDirection(psoTrg, psoSrc, prclTrg, pptlSrc), TRUE, [&](RECTL* prcl) {
    // With the target's left edge at 100 and the source at x = 40, a clip rectangle starting at
    // 130 reads from x = 70.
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
    // The source rectangle has the target's size; the absolute values keep it ordered even when
    // the target is flipped.
    rclSrc = RECTL{pptlSrc->x, pptlSrc->y, pptlSrc->x + std::labs(prclTrg->right - prclTrg->left),
                   pptlSrc->y + std::labs(prclTrg->bottom - prclTrg->top)};
  }
  SURFOBJ *t = nullptr, *s = nullptr;
  HSURF ht = nullptr, hs = nullptr;
  ULONG types = 0;
  // Nothing has been drawn if the shadows cannot be made, so the failure is simply passed on. A
  // null source rectangle tells the call that the ROP reads no source.
  if (!bShadowSurfaceCreate(&t, &s, &ht, &hs, &types, psoTrg, psoSrc, pco, prclTrg, source ? &rclSrc : nullptr, rop4))
    return FALSE;
  // Without a source in the ROP the engine gets the caller's pointer, which may be null, instead
  // of a shadow.
  const BOOL r = EngBitBlt(t, source ? s : psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, rop4);
  // Runs whether or not the engine succeeded, with the same rectangles and ROP as the creation;
  // the engine's result is kept for the return.
  bShadowSurfaceDestroy(&t, &s, &ht, &hs, &types, psoTrg, psoSrc, pco, prclTrg, source ? &rclSrc : nullptr, rop4);
  return r;
}

// Same sequence as PuntBitBlt, except that the source is mandatory and the ROP is a fixed copy.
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
  // The two ROP bytes differ when a mask chooses between them, which the passes cannot express.
  if (((rop4 >> 8) & 0xFF) != (rop4 & 0xFF) || !psoSrc || !pptlSrc || !prclTrg) return FALSE;
  const RECTL src{pptlSrc->x, pptlSrc->y, pptlSrc->x + (prclTrg->right - prclTrg->left),
                  pptlSrc->y + (prclTrg->bottom - prclTrg->top)};
  // The first pass would change source pixels that a later pass reads again.
  if (psoSrc == psoTrg && Overlap(src, *prclTrg)) return FALSE;
  // Each row rebuilds a ROP from passes that use either the pattern or the source. For 0xB8B8 they
  // compute ((D ^ P) & S) ^ P, which keeps D where S is 1 and gives P where it is 0: with P = 1, S
  // = 1, D = 0 the steps are 1, 1, 0. A zero ends a shorter row.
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
      // No pass needs both pattern and source, so the nested call does not come back into this
      // function. A failure after an earlier pass leaves *pbDrew TRUE, which stops the caller from
      // punting the whole ROP.
      if (!DrvBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, pass))
        return FALSE;
      *pbDrew = TRUE;
    }
    return TRUE;
  }
  // A ROP outside the table has drawn nothing, so the caller may still punt it.
  return FALSE;
}

// ---- Entry points ----

BOOL DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
               POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4) {
  // A ROP that keeps the destination returns before the chip is taken, so it forces no
  // synchronization.
  if (rop4 == kRopNop) return TRUE;
  PDEV* ppdev = ppdevFromSurface(psoTrg, psoSrc);
  if (!ppdev || !psoTrg || !prclTrg)
    return PuntBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, rop4);
  TakeChip(ppdev, OWNER_BITBLT_ENTRY);
  BOOL result = FALSE;
  bool done = false;
  if (Mirroring(ppdev)) {
    ULONG fl = 0;
    result = bSWBC_DrvBitBlt(ppdev, jClipComplexity(pco), &fl, psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc,
                             pptlMask, pbo, pptlBrush, rop4);
    // The mirroring's result stands unless it reports that it did not handle the call; then the
    // normal path runs on this board.
    done = !(fl & SWBC_NOT_MIRRORED);
  }
  if (!done) {
    BOOL no_punt = FALSE;
    const BitBltArgs a{psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, rop4};
    result = BitBltAccelerated(ppdev, a, &no_punt);
    // Punted only while the target is still unchanged; after a partly drawn multi-pass ROP the
    // failure is returned instead.
    if (!result && !no_punt)
      result = PuntBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, rop4);
  }
  // Replaced only if the mark is still the one set on entry: an owner written during the call, for
  // instance by a nested pass or a CPU access, has to survive.
  if (ppdev->ulChipOwner == OWNER_BITBLT_ENTRY) ppdev->ulChipOwner = OWNER_BITBLT;
  return result;
}

BOOL DrvCopyBits(SURFOBJ* psoTrg, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc) {
  PDEV* ppdev = ppdevFromSurface(psoTrg, psoSrc);
  if (!ppdev || !psoTrg || !psoSrc || !prclTrg || !pptlSrc)
    return PuntCopyBits(psoTrg, psoSrc, pco, pxlo, prclTrg, pptlSrc);
  // The owner is not rewritten on leaving: a CPU access on the way keeps
  // its mark for the next entry's synchronization.
  TakeChip(ppdev, OWNER_COPYBITS);
  if (Mirroring(ppdev)) {
    ULONG fl = 0;
    const BOOL r = bSWBC_DrvCopyBits(ppdev, jClipComplexity(pco), &fl, psoTrg, psoSrc, pco, pxlo, prclTrg, pptlSrc);
    // A mirrored copy that failed is still punted here, whereas DrvBitBlt returns the mirroring's
    // result as it is.
    if (!(fl & SWBC_NOT_MIRRORED)) return r ? r : PuntCopyBits(psoTrg, psoSrc, pco, pxlo, prclTrg, pptlSrc);
  }
  if (!(ppdev->flPunt & PUNT_COPYBITS)) {
    SURFOBJ *t = psoTrg, *s = psoSrc;
    ULONG fl;
    // The second flag lets a copy with any colour translation count towards promoting the source
    // bitmap.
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
  // The background's ROP goes into the high byte and the foreground's into the low one. A code
  // above 16 would run past the table, so such a mix falls back to a pattern copy and, through the
  // test of known below, is left to the engine.
  const ULONG rop4 =
      known ? (static_cast<ULONG>(Rop2_2_Rop3[bg]) << 8 | Rop2_2_Rop3[fg]) : kRopPatCopy;
  PDEV* ppdev = IsDevice(pso) ? ppdevFromSurface(pso) : nullptr;
  if (ppdev) {
    // Inverting needs no brush: the area is copied onto itself with the inverted-source ROP, the
    // source point being its own top-left corner. It returns before the chip is taken because
    // DrvBitBlt does that itself.
    if (ppdev->flChipClass && mix == kMixNot) {
      POINTL at{bounds.left, bounds.top};
      return DrvBitBlt(pso, pso, nullptr, pco, nullptr, &bounds, &at, nullptr, nullptr, nullptr, kRopNotCopy);
    }
    TakeChip(ppdev, OWNER_PAINT);
    if (Mirroring(ppdev)) {
      ULONG fl = 0;
      const BOOL r = bSWBC_DrvPaint(ppdev, jClipComplexity(pco), &fl, pso, pco, pbo, pptlBrush, mix);
      if (!(fl & SWBC_NOT_MIRRORED)) return r;
    }
    // The slot is used only when foreground and background agree, so no brush mask matters, and
    // only for a target in video memory.
    if (known && fg == bg && Dfb(pso)->ulLocation == DFB_IN_VIDEO_MEMORY && !(ppdev->flPunt & PUNT_PAINT) &&
        ppdev->fn.pfnRectDrawSingle) {
      // Below complex clipping the bounds already are the whole area, so one call is enough; a
      // complex clip has to be walked rectangle by rectangle.
      const BOOL drew = jClipComplexity(pco) == DC_COMPLEX
                            ? bRectsEnum(FillThroughSlot, pco, pso, &bounds, pbo, pptlBrush, rop4)
                            : FillThroughSlot(pso, &bounds, pbo, pptlBrush, rop4);
      if (drew) return TRUE;
    }
  }
  return bDrvPaint_Punt(pso, pco, pbo, pptlBrush, mix);
}

BOOL bDrvPaint_Punt(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrush, MIX mix) {
  if (!pso) return FALSE;
  // The engine paints on a shadow of the bounds (a copy: the enumeration
  // narrows the bounds while it runs).
  RECTL bounds = pco ? pco->rclBounds : RECTL{0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy};
  const ULONG fg = mix & 0xFF, bg = (mix >> 8) & 0xFF;
  // The ROP serves only the shadow calls; the engine paints with the mix itself.
  const ULONG rop4 = fg <= kMixLastCode && bg <= kMixLastCode
                         ? (static_cast<ULONG>(Rop2_2_Rop3[bg]) << 8 | Rop2_2_Rop3[fg])
                         : kRopPatCopy;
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
  // The signed sizes are compared, so an image flipped in one rectangle only does not pass as a
  // plain copy.
  if (cxT == cxS && cyT == cyS) {
    // Unstretched: a copy. Both rectangles flipped the same way is no flip.
    const RECTL t0 = rclOrdered(*prclTrg), s0 = rclOrdered(*prclSrc);
    RECTL r;
    if (!bRclIntersect(t0, RECTL{0, 0, psoTrg->sizlBitmap.cx, psoTrg->sizlBitmap.cy}, &r)) return TRUE;
    // Offset from target to source. A target from x = -10 to 90 with a source from 0 to 100 has dx
    // = 10: clipping the target to 0..90 gives the source 10..100.
    const LONG dx = s0.left - t0.left, dy = s0.top - t0.top;
    RECTL in_src{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
    if (!bRclIntersect(in_src, RECTL{0, 0, psoSrc->sizlBitmap.cx, psoSrc->sizlBitmap.cy}, &in_src) ||
        !bRclIntersect(in_src, s0, &in_src))
      return TRUE;  // nothing of the source is visible: nothing drawn
    // Whatever the source bitmap or rectangle cut off is carried back to the target, so both stay
    // the same size.
    r = RECTL{in_src.left - dx, in_src.top - dy, in_src.right - dx, in_src.bottom - dy};
    POINTL at{in_src.left, in_src.top};
    // The mask lies over the source rectangle: it moves with the clipping.
    POINTL mask_at{(pptlMask ? pptlMask->x : 0) + (in_src.left - s0.left),
                   (pptlMask ? pptlMask->y : 0) + (in_src.top - s0.top)};
    return DrvBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, &r, &at, psoMask ? &mask_at : nullptr, nullptr, nullptr,
                     psoMask ? kRopMaskCopy : kRopCopy);
  }
  // Ordered edges for the mirroring, which also gets the original rectangle and so can still see a
  // flip.
  RECTL normal = rclOrdered(*prclTrg);
  PDEV* ppdev = ppdevFromSurface(psoTrg, psoSrc);
  if (ppdev) {
    TakeChip(ppdev, OWNER_STRETCHBLT);
    if (Mirroring(ppdev)) {
      ULONG fl = 0;
      const BOOL r = bSWBC_DrvStretchBlt(ppdev, jClipComplexity(pco), &fl, &normal, psoTrg, psoSrc, psoMask, pco, pxlo,
                                         pca, pptlHTOrg, prclTrg, prclSrc, pptlMask, iMode);
      if (!(fl & SWBC_NOT_MIRRORED)) return r;
    }
    // The accelerated stretch slot is empty in this driver: every real
    // stretch goes to the engine.
  }
  return PuntStretchBlt(psoTrg, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclTrg, prclSrc, pptlMask, iMode);
}

BOOL PuntStretchBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                    COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclTrg, RECTL* prclSrc, POINTL* pptlMask,
                    ULONG iMode) {
  if (!psoTrg || !psoSrc || !prclTrg || !prclSrc) return FALSE;
  RECTL normal = rclOrdered(*prclTrg);
  SURFOBJ *t = nullptr, *s = nullptr;
  HSURF ht = nullptr, hs = nullptr;
  ULONG types = 0;
  // The shadow needs an ordered target rectangle to cover the area, even when the stretch itself
  // is flipped.
  if (!bShadowSurfaceCreate(&t, &s, &ht, &hs, &types, psoTrg, psoSrc, pco, &normal, prclSrc, kRopCopy)) return FALSE;
  // The target rectangle as received: a flipped one mirrors the image.
  const BOOL r = EngStretchBlt(t, s, psoMask, pco, pxlo, pca, pptlHTOrg, prclTrg, prclSrc, pptlMask, iMode);
  bShadowSurfaceDestroy(&t, &s, &ht, &hs, &types, psoTrg, psoSrc, pco, &normal, prclSrc, kRopCopy);
  return r;
}

BOOL DrvRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTrg, SURFOBJ* psoPattern, SURFOBJ* psoMask, XLATEOBJ* pxlo,
                     ULONG iHatch) {
  // Only an 8 by 8 bitmap pattern is realized, with no mask or with the pattern itself as the
  // mask, and only for a device target. Anything else is declined.
  if (!pbo || !psoPattern || (psoMask && psoMask->hsurf != psoPattern->hsurf) || psoPattern->iType != STYPE_BITMAP ||
      psoPattern->sizlBitmap.cx != 8 || psoPattern->sizlBitmap.cy != 8 || !IsDevice(psoTrg))
    return FALSE;
  auto* ppdev = static_cast<PDEV*>(psoTrg->dhpdev);
  if (!ppdev->fn.pfnBrushRealize) return FALSE;
  // The slot is stored under another pointer type, so it has to be cast back to the full signature
  // before the call.
  return reinterpret_cast<PFN_DrvRealizeBrush>(ppdev->fn.pfnBrushRealize)(pbo, psoTrg, psoPattern, psoMask, pxlo,
                                                                          iHatch);
}

// ---- Rectangle difference ----

LONG lRectMinusRect(RECTL* out, const RECTL* prclA, const RECTL* prclB) {
  // Returns how many pieces of A remain outside B, or -1 when B covers A completely, or 0 when the
  // two do not meet; in the last two cases out[0] holds a copy of A. The caller has to tell 0 and
  // -1 apart, since 0 leaves all of A.
  const RECTL& a = *prclA;
  out[0] = a;
  if (!prclB) return 1;
  const RECTL& b = *prclB;
  auto within = [](const RECTL& inner, const RECTL& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
  };
  // An empty B inside A removes nothing, so A comes back as the single piece.
  if ((b.left >= b.right || b.top >= b.bottom) && within(b, a)) return 1;
  if (within(a, b)) return -1;
  RECTL i;
  if (!bRclIntersect(a, b, &i)) return 0;
  LONG n = 0;
  auto put = [&](RECTL r) {
    // Written before the emptiness test, so an empty piece is overwritten by the next one. The
    // fourth call may write out[3], so the array needs four entries even when fewer are returned.
    out[n] = r;
    if (r.left < r.right && r.top < r.bottom) ++n;
  };
  const bool top = i.top > a.top, left = i.left > a.left, right = i.right < a.right;
  const LONG y0 = top ? i.top : a.top, x0 = left ? i.left : a.left, x1 = right ? i.right : a.right;
  // The top strip takes the full width, the sides run from there to the bottom of A, and the last
  // piece fills the gap below B. A = (0,0,100,100) and B = (20,30,60,70) give (0,0,100,30),
  // (0,30,20,100), (60,30,100,100) and (20,70,60,100), with no overlap.
  put(RECTL{a.left, a.top, a.right, i.top});
  put(RECTL{a.left, y0, i.left, a.bottom});
  put(RECTL{i.right, y0, a.right, a.bottom});
  put(RECTL{x0, i.bottom, x1, a.bottom});
  return n;
}

// ---- List blits and list fills ----

VOID vBlitListDraw(PFN_BLITLIST pfnList, CLIPOBJ* pco, SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo,
                   RECTL* prclTrg, POINTL* pptlSrc, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4, ULONG* pflPass) {
  if (!pfnList || !prclTrg || !pflPass) return;
  // The caller stores the copy direction inside the pass flags; a value beyond CD_LEFTUP is
  // treated as any order.
  const ULONG dir = (*pflPass >> LIST_PASS_DIRECTION_SHIFT) & LIST_PASS_DIRECTION_MASK;
  bClipRectBatches<ENUMRECTS16>(pco, prclTrg, dir <= CD_LEFTUP ? dir : CD_ANY, TRUE, [&](ULONG c, RECTL* prcl) {
    // The list function gets the whole target rectangle besides the batch, so it can derive each
    // rectangle's source offset. The same flag word goes to every batch, and returning TRUE keeps
    // the enumeration going.
    pfnList(psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, pbo, pptlBrush, ulRop4, c, prcl, pflPass);
    return TRUE;
  });
}

VOID vRectListDraw(PFN_RECTLISTDRAW pfnList, CLIPOBJ* pco, SURFOBJ* psoTrg, RECTL* prclTrg, BRUSHOBJ* pbo,
                   POINTL* pptlBrush, ULONG ulRop4, struct _RectFillState* prfs) {
  if (!pfnList || !prclTrg) return;
  // Order does not matter for fills. The fill state pointer is handed unchanged to each batch, so
  // the function can carry data from one to the next.
  bClipRectBatches<ENUMRECTS16>(pco, prclTrg, CD_ANY, TRUE, [&](ULONG c, RECTL* prcl) {
    pfnList(psoTrg, pbo, pptlBrush, ulRop4, c, prcl, prfs);
    return TRUE;
  });
}

// Accepts the blit without preparing anything; its counterpart below declines it.
BOOL T_BlitSetup_NOP(SURFOBJ*, SURFOBJ*, XLATEOBJ*, RECTL*, POINTL*, BRUSHOBJ*, POINTL*, ULONG, ULONG*) { return TRUE; }

BOOL T_BlitSetup_REJECT(SURFOBJ*, SURFOBJ*, XLATEOBJ*, RECTL*, POINTL*, BRUSHOBJ*, POINTL*, ULONG, ULONG*) {
  return FALSE;
}

VOID T_BlitSSList_NOP(SURFOBJ*, SURFOBJ*, XLATEOBJ*, RECTL*, POINTL*, BRUSHOBJ*, POINTL*, ULONG, ULONG, RECTL*,
                      ULONG*) {}

VOID T_BlitSSList_REJECT(SURFOBJ*, SURFOBJ*, XLATEOBJ*, RECTL*, POINTL*, BRUSHOBJ*, POINTL*, ULONG, ULONG, RECTL*,
                         ULONG* pflPass) {
  // Clears the request for another pass, so a caller that repeats while the bit is set comes to an
  // end although nothing was drawn.
  if (pflPass) *pflPass &= ~LIST_PASS_AGAIN;
}

// ---- Three-operand ROPs as passes ----

BOOL bBlitR3simul(SURFOBJ* psoTrg, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc,
                  BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4, BOOL* pbDrew) {
  *pbDrew = FALSE;
  // As in the pattern passes above, a ROP whose two bytes differ needs a mask and is refused.
  if (!psoTrg || !prclTrg || ((rop4 >> 8) & 0xFF) != (rop4 & 0xFF)) return FALSE;
  // Each ROP has up to four steps: the low byte is the ROP3 to run, and flag bits mark a step that
  // reads the source and the last step.
  const USHORT* steps = gaRopSplit[rop4 & 0xFF];
  if (steps[0] & ROPSPLIT_NONE) return FALSE;
  bool source = false;
  // Scans up to the last step to learn whether a source is read at all; if not, no scratch bitmap
  // is made and the source may be null.
  for (ULONG i = 0; i < 4; ++i) {
    source |= (steps[i] & ROPSPLIT_SOURCE) != 0;
    if (steps[i] & ROPSPLIT_LAST) break;
  }
  const RECTL trg = rclOrdered(*prclTrg);
  const SIZEL size{trg.right - trg.left, trg.bottom - trg.top};
  if (size.cx <= 0 || size.cy <= 0) return TRUE;
  // The source rectangle goes into an offscreen scratch bitmap first.
  HBITMAP hbm = nullptr;
  SURFOBJ* psoScratch = nullptr;
  if (source) {
    PDEV* ppdev = ppdevFromSurface(psoTrg, psoSrc);
    if (!ppdev || !psoSrc || !pptlSrc) return FALSE;
    hbm = DrvCreateDeviceBitmap(ppdev, size, ppdev->iBitmapFormat);
    if (!hbm) return FALSE;
    psoScratch = EngLockSurface(hbm);
    RECTL all{0, 0, size.cx, size.cy};
    // The source point belongs to the corner as received. If the rectangle came with left 50 and
    // right 10, the ordered left is 10 and the source starts 40 pixels further left.
    POINTL from{pptlSrc->x + (trg.left - prclTrg->left), pptlSrc->y + (trg.top - prclTrg->top)};
    // The copy applies the colour translation once, which is why the steps below pass none. It
    // also freezes the source, so drawing over an overlapping area of the same surface does not
    // disturb later steps.
    if (!psoScratch || !DrvCopyBits(psoScratch, psoSrc, nullptr, pxlo, &all, &from)) {
      if (psoScratch) {
        // Read before unlocking, because the surface object must not be used afterwards. The
        // device bitmap goes first, then the engine's surface handle.
        DHSURF dhsurf = psoScratch->dhsurf;
        EngUnlockSurface(psoScratch);
        DrvDeleteDeviceBitmap(dhsurf);
      }
      EngDeleteSurface(hbm);
      return FALSE;
    }
  }
  RECTL rcl = trg;
  POINTL zero{0, 0};
  BOOL result = TRUE;
  // Stops at the first failing step. *pbDrew then tells the caller whether the target was already
  // changed.
  for (ULONG i = 0; i < 4 && result; ++i) {
    const ULONG step = steps[i], rop3 = step & 0xFF;
    const bool from_scratch = (step & ROPSPLIT_SOURCE) != 0;
    // The step's ROP3 is repeated in both bytes, 0x5A becoming 0x5A5A, so no mask is involved. The
    // scratch bitmap starts at the source rectangle's corner, hence the zero point.
    result = DrvBitBlt(psoTrg, from_scratch ? psoScratch : nullptr, nullptr, pco, nullptr, &rcl,
                       from_scratch ? &zero : nullptr, nullptr, pbo, pptlBrush, rop3 << 8 | rop3);
    if (result) *pbDrew = TRUE;
    if (step & ROPSPLIT_LAST) break;
  }
  // Same release order as on the failure path above, reached after success and failure alike.
  if (psoScratch) {
    DHSURF dhsurf = psoScratch->dhsurf;
    EngUnlockSurface(psoScratch);
    DrvDeleteDeviceBitmap(dhsurf);
    EngDeleteSurface(hbm);
  }
  return result;
}

// ---- CPU rectangle moves ----

VOID T_RectMov_SW(PBYTE pjDst, LONG lDstDelta, const BYTE* pjSrc, LONG lSrcDelta, ULONG cjWidth, ULONG cy) {
  if (!pjDst || !pjSrc) return;
  // Or-ing both addresses and the width tests them at once: if any has one of its two low bits
  // set, the rows are moved byte by byte.
  const bool dwords = ((reinterpret_cast<uintptr_t>(pjDst) | reinterpret_cast<uintptr_t>(pjSrc) | cjWidth) & 3) == 0;
  for (ULONG y = 0; y < cy; ++y) {
    if (dwords) {
      auto* d = reinterpret_cast<ULONG*>(pjDst);
      const auto* s = reinterpret_cast<const ULONG*>(pjSrc);
      for (ULONG i = 0; i < cjWidth / 4; ++i) d[i] = s[i];
    } else {
      for (ULONG i = 0; i < cjWidth; ++i) pjDst[i] = pjSrc[i];
    }
    // The deltas are signed, so a negative one walks the rows upwards. Within a row the copy runs
    // from low to high addresses, which matters to a caller whose two areas overlap.
    pjDst += lDstDelta;
    pjSrc += lSrcDelta;
  }
}

VOID T_RectMovXlate8ToX_SW(PBYTE pjDst, LONG lDstDelta, ULONG cjPixel, const BYTE* pjSrc, LONG lSrcDelta, ULONG cx,
                           ULONG cy, const ULONG* pulXlate, ULONG cEntries) {
  if (!pjDst || !pjSrc || !pulXlate || (cjPixel != 1 && cjPixel != 2 && cjPixel != 4)) return;
  for (ULONG y = 0; y < cy; ++y) {
    for (ULONG x = 0; x < cx; ++x) {
      // A source byte beyond the table gives pixel value 0 instead of reading past its end.
      const ULONG v = pjSrc[x] < cEntries ? pulXlate[pjSrc[x]] : 0;
      // Little-endian pixels of cjPixel bytes, at any alignment.
      for (ULONG b = 0; b < cjPixel; ++b) pjDst[x * cjPixel + b] = static_cast<BYTE>(v >> (8 * b));
    }
    pjDst += lDstDelta;
    pjSrc += lSrcDelta;
  }
}
