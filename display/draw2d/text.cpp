// DrvTextOut: the preamble of every drawing entry point (PDEV, chip owner,
// mirroring), the dispatch to the pfnTextOut slot for copy-pen text on video
// memory, and the punt that hands everything else to the engine's own text
// drawing over a shadow surface. Also the glyph walk the slot functions
// share and the glyph slots' dummy.
#include "text.h"
// The GDI mirroring replays of the OpenGL drawables.
#include "drawables.h"

namespace {

constexpr ULONG kRopPatCopy = 0xF0F0, kRopPatOverDest = 0xAAF0;
constexpr ULONG kMixLastCode = 16;

bool IsDevice(const SURFOBJ* pso) { return pso && pso->dhpdev && pso->dhsurf; }

}  // namespace

// ---- The glyph walk ----

BOOL bGlyphWalkNext(GLYPHWALK* pgw) {
  STROBJ* pstro = pgw->pstro;
  pgw->iFirst = pgw->iNext;
  pgw->pgp = nullptr;
  pgw->c = 0;
  while (pgw->bMore) {
    if (pstro->pgp) {
      // The string carries its positions: one batch of all of them.
      pgw->pgp = pstro->pgp;
      pgw->c = pstro->cGlyphs;
      pgw->bMore = FALSE;
    } else {
      ULONG c = 0;
      GLYPHPOS* pgp = nullptr;
      pgw->bMore = STROBJ_bEnum(pstro, &c, &pgp);
      pgw->pgp = pgp;
      pgw->c = pgp ? c : 0;
    }
    if (pgw->c == 0) continue;
    return bGlyphWalkTook(pgw);
  }
  return FALSE;
}


// ---- Glyph slots ----

BOOL T_GlyphDummy(PDEV*, GLYPHPOS*) { return TRUE; }

// ---- Punt ----

BOOL PuntTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                 BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) {
  if (!pso || !pstro) return FALSE;
  // The engine redraws the opaque rectangle; without one it draws over what
  // the surface holds.
  const ULONG rop4 = prclOpaque ? kRopPatCopy : kRopPatOverDest;
  RECTL bounds = jClipComplexity(pco) != DC_TRIVIAL ? pco->rclBounds : prclOpaque ? *prclOpaque : pstro->rclBkGround;
  SURFOBJ *t = nullptr, *s = nullptr;
  HSURF ht = nullptr, hs = nullptr;
  ULONG types = 0;
  if (!bShadowSurfaceCreate(&t, &s, &ht, &hs, &types, pso, nullptr, pco, &bounds, nullptr, rop4)) return FALSE;
  if (!pstro->pgp) STROBJ_vEnumStart(pstro);
  const BOOL r = EngTextOut(t, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
  bShadowSurfaceDestroy(&t, &s, &ht, &hs, &types, pso, nullptr, pco, &bounds, nullptr, rop4);
  return r;
}

// ---- Entry point ----

namespace {

// A call's result, the call made as no tail call: the caller's arguments
// are then read where they came, not copied from its entry on for a tail
// call's arguments.
[[gnu::always_inline]] inline BOOL NoTail(BOOL r) {
  asm("" : "+r"(r));
  return r;
}

// The engine draws what the slot declined or was not given.
[[gnu::noinline]] BOOL PuntDeclined(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                                    RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                                    MIX mix) {
  STROBJ_vEnumStart(pstro);
  return PuntTextOut(pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
}

// The slot for copy-pen text on video memory (mix codes beyond the table
// are the engine's business), else the punt.
[[gnu::always_inline]] inline BOOL TextOutSlot(PDEV* ppdev, SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco,
                                               RECTL* prclExtra, RECTL* prclOpaque, BRUSHOBJ* pboFore,
                                               BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) {
  const ULONG fg = mix & 0xFF, bg = (mix >> 8) & 0xFF;
  const auto* pdsurf = static_cast<const DFBSURF*>(pso->dhsurf);
  if (pdsurf->ulLocation == DFB_IN_VIDEO_MEMORY && !(ppdev->flPunt & PUNT_TEXTOUT) && ppdev->fn.pfnTextOut &&
      fg <= kMixLastCode && bg <= kMixLastCode) {
    const ULONG rop4 = static_cast<ULONG>(Rop2_2_Rop3[bg]) << 8 | Rop2_2_Rop3[fg];
    if (ppdev->fn.pfnTextOut(pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, rop4))
      return TRUE;
  }
  return NoTail(PuntDeclined(pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix));
}

// DrvTextOut on a target without a PDEV, or while the GDI mirroring
// replays the call.
[[gnu::noinline]] BOOL TextOutOther(PDEV* ppdev, SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco,
                                    RECTL* prclExtra, RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque,
                                    POINTL* pptlOrg, MIX mix) {
  if (!ppdev) return PuntTextOut(pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
  ULONG fl = 0;
  const BOOL r = bSWBC_DrvTextOut(ppdev, jClipComplexity(pco), &fl, pso, pstro, pfo, pco, prclExtra, prclOpaque,
                                  pboFore, pboOpaque, pptlOrg, mix);
  if (!(fl & SWBC_NOT_MIRRORED)) return r;
  return TextOutSlot(ppdev, pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
}

}  // namespace

BOOL DrvTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) {
  if (!pso || !pstro) return FALSE;
  if (!IsDevice(pso)) [[unlikely]]
    return NoTail(TextOutOther(nullptr, pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix));
  auto* ppdev = ppdevFromSurface(pso);
  if (ppdev->ulChipOwner & ~OWNER_GDI_SIDE) bSyncEscape_HW(ppdev);
  ppdev->ulChipOwner = OWNER_TEXTOUT;
  if (ppdev->pbs && ppdev->pbs->ulGdiMirroring && !ppdev->pbs->ulMirroringGuard) [[unlikely]]
    return NoTail(TextOutOther(ppdev, pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix));
  return TextOutSlot(ppdev, pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
}
