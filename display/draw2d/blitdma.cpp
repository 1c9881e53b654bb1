// The PERMEDIA 2 screen-to-DIB copies through a DMA buffer, and the line-DMA
// buffer they would use. The blit tables never install them (screen-to-DIB
// copies punt on the PERMEDIA 2), and the chip's upload of pixels into host
// memory is not part of this driver: the set-up declines, so the single
// copy declines and the list form is never reached. The buffer itself is
// real: a buffer of the driver's DMA table held in the board set under its
// owner key, released again by bDisableLineDMABuffer_GLP2.
#include "blitcommon.h"

namespace {

constexpr ULONG kLineDmaOwnerBits = 0xF;

ULONG LineDmaKey(const PDEV* ppdev) { return reinterpret_cast<ULONG>(ppdev->pbs) | kLineDmaOwnerBits; }

}  // namespace

BOOL bEnableLineDMABuffer_GLP2(PDEV* ppdev) {
  if (!ppdev || !ppdev->pbs || !bOption(ppdev, GFX_OPT_PERMEDIA2)) return FALSE;
  DMA_BUFFER_DESC& d = ppdev->pbs->dmaLine;
  if (d.ulSize && d.ulOwner == LineDmaKey(ppdev)) return TRUE;  // already held
  DMA_BUFFER_DESC got{};
  if (!T_GLintDMABuffersAlloc(ppdev, &got, LineDmaKey(ppdev))) return FALSE;
  d = got;
  return TRUE;
}

BOOL bBlitSxMxSetupDMA_GLP2(SURFOBJ*, SURFOBJ*, XLATEOBJ*, ULONG) { return FALSE; }

BOOL bBlitSxMxSingleDMA_GLP2(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL*, POINTL*, PVOID, PVOID,
                             ULONG ulRop4) {
  return bBlitSxMxSetupDMA_GLP2(psoTrg, psoSrc, pxlo, ulRop4);
}

VOID vBlitSxMxListDMA_GLP2(SURFOBJ*, SURFOBJ*, XLATEOBJ*, ULONG, RECTL*, POINTL*) {}
