// Negative back-buffer rectangles: the parts of a page-flipped window's
// client rectangle that other windows cover. They belong to the other
// windows and must look the same in both screen buffers, so they are kept
// per render context, rebuilt when the clip changes, and copied from one
// screen buffer into the other before flips and when flipping ends.
#include <cstring>

#include "gfxhw.h"
#include "trovad.h"
#include "gldraw.h"
#include "rectl.h"

namespace {

// Passed to CLIPOBJ_cEnumStart as its counting limit. A region with more rectangles answers
// kCountUnknown instead of a count, and the caller then has to count them itself.
constexpr ULONG kEnumLimit = 200;
constexpr ULONG kBatch = 8;
constexpr ULONG kRopSrcCopy = 0xCCCC;
constexpr ULONG kCountUnknown = 0xFFFFFFFFu;
// The register shadow words of a device's HDW and the slots read here.
constexpr size_t kHdwShadows = 144;
constexpr ULONG kShadowFBRead = 5, kShadowFBWrite = 6, kShadowTextureColor = 11, kShadowRasterizer = 26;

// Laid out as CLIPOBJ_bEnum fills its buffer, a count followed by the rectangles, so sizeof a
// Batch limits each call to kBatch rectangles.
struct Batch {
  ULONG c;
  RECTL arcl[kBatch];
};

// The board's rectangle in the desktop: the list and the 2-D copies work in
// desktop coordinates, and on a desktop of several boards each board keeps
// only its own part.
RECTL rclBoardInDesktop(const PDEV* ppdev) { return ppdev->sbFront.rcl; }

// The hardware record whose defaults the 2-D copy state takes.
const HDW* pHdwDefaults(PDEV* ppdev) {
  // A board without the hardware record yields NULL, which the register lookup in
  // bUpdateNegBackbufferRects turns into defaults of 0.
  if (!ppdev->pHdl) return nullptr;
  return ppdev->pHdl->hdw[bOption(ppdev, GFX_OPT_DEV1_PRESENT) ? 1 : 0];
}

}  // namespace

// Cuts prclSub out of one list entry. The first remaining strip replaces the entry and the others
// go to prclNext, which needs room for three. The answer is the change in the list's length: 0 to
// 3 when something remains or nothing was hit, -1 when the last entry vanished.
LONG lRectSubtract(RECTL* prclNext, RECTL* prclPiece, const RECTL* prclSub) {
  // Both rectangles are copied first because *prclPiece is overwritten while its old edges are
  // still needed.
  const RECTL p = *prclPiece, c = *prclSub;
  // An empty piece (a covered entry in the middle of the list) is skipped.
  if (bRclEmpty(p)) return 0;
  if (c.left >= p.right || c.top >= p.bottom || c.right <= p.left || c.bottom <= p.top) return 0;
  if (c.left <= p.left && c.top <= p.top && c.right >= p.right && c.bottom >= p.bottom) {
    // Only the last entry can be dropped by shortening the list. One in the middle is emptied in
    // place, so the entries behind it keep their indices and the count still includes it.
    if (prclNext == prclPiece + 1) return -1;
    *prclPiece = RECTL{0, 0, 0, 0};
    return 0;
  }
  RECTL pieces[4];
  LONG n = 0;
  // The strips above and below take the full width, and those at the sides only the shared height,
  // so none overlap. Cutting {2,3,6,8} from {0,0,10,10} gives {0,0,10,3}, {0,3,2,8}, {6,3,10,8}
  // and {0,8,10,10}, and the answer is 3.
  const LONG top = p.top > c.top ? p.top : c.top, bottom = p.bottom < c.bottom ? p.bottom : c.bottom;
  if (p.top < c.top) pieces[n++] = RECTL{p.left, p.top, p.right, c.top};
  if (p.left < c.left) pieces[n++] = RECTL{p.left, top, c.left, bottom};
  if (c.right < p.right) pieces[n++] = RECTL{c.right, top, p.right, bottom};
  if (c.bottom < p.bottom) pieces[n++] = RECTL{p.left, c.bottom, p.right, p.bottom};
  *prclPiece = pieces[0];
  for (LONG i = 1; i < n; ++i) prclNext[i - 1] = pieces[i];
  return n - 1;
}

// Subtracts c rectangles from *prclStart one after another and answers the number of entries in
// prclOut, or -1 on bad arguments or too little room. Entries emptied in the middle are counted,
// so a caller must expect empty rectangles.
LONG lRemainingRectListBuild(const RECTL* prclStart, ULONG c, const RECTL* prclSub, ULONG cCapacity, RECTL* prclOut) {
  if (!prclStart || !prclOut || cCapacity < 1) return -1;
  ULONG pieces = 1;
  prclOut[0] = *prclStart;
  for (ULONG s = 0; s < c; ++s) {
    const ULONG before = pieces;
    // Pieces appended during this pass already lie outside the current rectangle, so only the
    // entries present at its start are visited.
    for (ULONG i = 0; i < before && i < pieces; ++i) {
      // The worst case of three new entries is reserved before each cut, even if the cut then adds
      // none. With anything to subtract, a capacity below 4 therefore fails.
      if (cCapacity < pieces + 3) return -1;
      const LONG r = lRectSubtract(prclOut + pieces, prclOut + i, prclSub + s);
      pieces = static_cast<ULONG>(static_cast<LONG>(pieces) + r);
      if (r < 0) break;
    }
  }
  return static_cast<LONG>(pieces);
}

// The list handed out still belongs to the context: a rebuild or vFreeNegBackbufferRects can free
// it, so it must not be kept across either.
ULONG cNegBackbufferRects(const RenderContext* prc, const RECTL** pprcl) {
  if (pprcl) *pprcl = prc ? prc->prclNeg : nullptr;
  return prc && prc->prclNeg ? prc->cNeg : 0;
}

// The stamp is cleared along with the list, so the clip it was built from no longer counts as
// already handled.
VOID vFreeNegBackbufferRects(PDEV*, RenderContext* prc) {
  if (!prc) return;
  if (prc->prclNeg) EngFreeMem(prc->prclNeg);
  prc->prclNeg = nullptr;
  prc->cNeg = 0;
  prc->cNegCapacity = 0;
  prc->ulNegClipStamp = 0;
}

// Computes the client rectangle within the board minus the visible rectangles of the window's
// clip. TRUE also covers the cases with nothing to do, which leave the existing list alone; FALSE
// means that memory or list capacity ran out.
BOOL bCalulateNegBackbufferRects(RenderContext* prc, RECTL* prclClient, WNDOBJ* pwo) {
  if (!prc || !prclClient || bRclEmpty(*prclClient)) return TRUE;
  const bool given = pwo && reinterpret_cast<intptr_t>(pwo) != static_cast<intptr_t>(-1);
  if (!given) return TRUE;
  CLIPOBJ* pco = &pwo->coClient;
  if (pco->iDComplexity == DC_TRIVIAL) return TRUE;
  if (bRclEmpty(pco->rclBounds)) return TRUE;
  // The engine changes iUniq when the region changes, so an equal stamp means this clip has
  // already been processed.
  if (pco->iUniq == prc->ulNegClipStamp) return TRUE;
  PDEV* ppdev = prc->ppdev;
  if (!ppdev) return TRUE;

  // The visible rectangles.
  RECTL one = pco->rclBounds;
  Batch batch{};
  RECTL* pV = &one;
  RECTL* pTemp = nullptr;
  ULONG cV = 1;
  if (pco->iDComplexity != DC_RECT) {
    ULONG n = CLIPOBJ_cEnumStart(pco, TRUE, CT_RECTANGLES, CD_ANY, kEnumLimit);
    // Past the limit, the region is walked once just to add up the batch counts, then the
    // enumeration is restarted to read the rectangles.
    if (n == kCountUnknown) {
      n = 0;
      BOOL more;
      do {
        more = CLIPOBJ_bEnum(pco, sizeof batch, reinterpret_cast<ULONG*>(&batch));
        n += batch.c;
      } while (more);
      CLIPOBJ_cEnumStart(pco, TRUE, CT_RECTANGLES, CD_ANY, kEnumLimit);
    }
    if (n == 0) return TRUE;
    const BOOL more = CLIPOBJ_bEnum(pco, sizeof batch, reinterpret_cast<ULONG*>(&batch));
    // Up to eight rectangles arrive in one call and are used straight from the stack. From here pV
    // points into batch, so batch must not be refilled before the subtraction ends.
    if (!more && batch.c == n) {
      pV = batch.arcl;
      cV = batch.c;
    } else {
      pTemp = static_cast<RECTL*>(EngAllocMem(FL_ZERO_MEMORY, n * sizeof(RECTL), ulAllocTag));
      if (!pTemp) {
        CLIPOBJ_cEnumStart(pco, TRUE, CT_RECTANGLES, CD_ANY, kEnumLimit);
        return FALSE;
      }
      ULONG k = 0;
      for (ULONG i = 0; i < batch.c && k < n; ++i) pTemp[k++] = batch.arcl[i];
      BOOL go = more;
      // The test against n keeps the copy inside the allocation whatever number of rectangles the
      // enumeration delivers.
      while (go && k < n) {
        go = CLIPOBJ_bEnum(pco, sizeof batch, reinterpret_cast<ULONG*>(&batch));
        for (ULONG i = 0; i < batch.c && k < n; ++i) pTemp[k++] = batch.arcl[i];
      }
      pV = pTemp;
      cV = k;
    }
    CLIPOBJ_cEnumStart(pco, TRUE, CT_RECTANGLES, CD_ANY, kEnumLimit);
  }

  // An estimate, not a bound, since one visible rectangle can cut several pieces; the loop below
  // still checks the capacity. For three visible rectangles need is 16, and an old buffer of 16 to
  // 32 entries is reused while a smaller or larger one is replaced.
  const ULONG need = 4 * cV + 4;
  if (prc->prclNeg && (prc->cNegCapacity < need || prc->cNegCapacity > 2 * need)) {
    EngFreeMem(prc->prclNeg);
    prc->prclNeg = nullptr;
    prc->cNegCapacity = 0;
  }
  prc->cNeg = 0;
  const RECTL board = rclBoardInDesktop(ppdev);
  // Bounds that miss the board become empty.
  if (!bRclIntersect(pco->rclBounds, board, &prc->rclNegClipBounds)) prc->rclNegClipBounds = RECTL{0, 0, 0, 0};
  prc->ulNegClipStamp = pco->iUniq;
  if (!prc->prclNeg) {
    prc->prclNeg = static_cast<RECTL*>(EngAllocMem(FL_ZERO_MEMORY, need * sizeof(RECTL), ulAllocTag));
    if (!prc->prclNeg) {
      if (pTemp) EngFreeMem(pTemp);
      prc->cNegCapacity = 0;
      return FALSE;
    }
    prc->cNegCapacity = need;
  }
  RECTL* a = prc->prclNeg;
  ULONG pieces = 0;
  // A client rectangle that misses this board leaves no pieces, and the list is released below.
  if (bRclIntersect(*prclClient, board, &a[0])) pieces = 1;
  bool failed = false;
  for (ULONG v = 0; v < cV && pieces && !failed; ++v) {
    const ULONG before = pieces;
    for (ULONG i = 0; i < before && i < pieces; ++i) {
      if (prc->cNegCapacity < pieces + 3) {
        failed = true;
        break;
      }
      const LONG r = lRectSubtract(a + pieces, a + i, pV + v);
      pieces = static_cast<ULONG>(static_cast<LONG>(pieces) + r);
      if (r < 0) break;  // the last entry went; the ones before were visited
    }
  }
  if (pTemp) EngFreeMem(pTemp);
  // A window with nothing covered keeps no list at all, which the readers take as a count of 0.
  // The stamp stays, so the same clip is not worked out again.
  if (failed || pieces == 0) {
    EngFreeMem(prc->prclNeg);
    prc->prclNeg = nullptr;
    prc->cNeg = 0;
    prc->cNegCapacity = 0;
    return failed ? FALSE : TRUE;
  }
  prc->cNeg = pieces;
  return TRUE;
}

// Copies the covered rectangles of the window's first context between the two screen buffers,
// limited to prclBounds or, when that is NULL, to the whole board. Having no list counts as
// success.
BOOL bUpdateNegBackbufferRects(PDEV* ppdev, OglWindow* pwnd, RECTL* prclBounds, ULONG ulDirection) {
  if (!ppdev || !pwnd || ulDirection > 1) return FALSE;
  RenderContext* prc = prcFirstOfWindow(pwnd);
  if (!prc || !prc->prclNeg || prc->cNeg == 0) return TRUE;
  const RECTL board = rclBoardInDesktop(ppdev);
  RECTL B = board;
  if (prclBounds && !bRclIntersect(*prclBounds, board, &B)) return TRUE;  // misses the board: nothing to copy

  GlintExtInfo* ext = ppdev->pGlintExt;
  GlintInfo* gli = ppdev->pGLInfo;
  // The register writes below must land in the driver's 3-D context, so it is made current first.
  if (ext && lGlintCurrentContext(ppdev->ulBoard) != ext->l3DContext) vGlintSwitchContext(ppdev, ext->l3DContext);
  const HDW* w = pHdwDefaults(ppdev);
  // The register defaults of the record's shadow words.
  auto dflt = [&](ULONG tag) -> ULONG {
    ULONG slot = 0;
    switch (tag) {
      case GLTAG_RASTERIZER_MODE: slot = kShadowRasterizer; break;
      case GLTAG_FB_READ_MODE: slot = kShadowFBRead; break;
      case GLTAG_FB_WRITE_MODE: slot = kShadowFBWrite; break;
      default: slot = kShadowTextureColor; break;
    }
    ULONG v = 0;
    // A shadow word lies at byte 144 + 4 * slot: slot 26, the rasterizer mode, is read at byte
    // 248.
    if (w) std::memcpy(&v, reinterpret_cast<const uint8_t*>(w) + kHdwShadows + 4 * slot, sizeof v);
    return v;
  };
  // Each wait asks for exactly as many FIFO entries as there are register writes up to the next
  // wait, so adding or removing a write means changing its count.
  T_GLintIFifoWait(ppdev, 6);
  vIFifoRegWrite_GL(ppdev, GLTAG_COLOR_DDA_MODE, 0);
  vIFifoRegWrite_GL(ppdev, GLTAG_DITHER_MODE, 0);
  vIFifoRegWrite_GL(ppdev, GLTAG_LOGICAL_OP_MODE, 0);
  vIFifoRegWrite_GL(ppdev, GLTAG_DX_DOM, 0);
  vIFifoRegWrite_GL(ppdev, GLTAG_DX_SUB, 0);
  // One scanline per step in 16.16 fixed point; with both edge deltas 0 the edges are vertical.
  vIFifoRegWrite_GL(ppdev, GLTAG_DY, 0x10000);
  T_GLintIFifoWait(ppdev, 7);
  vIFifoRegWrite_GL(ppdev, GLTAG_FB_FAST_FILL_SELECT, 0);
  vIFifoRegWrite_GL(ppdev, GLTAG_AREA_STIPPLE_MODE, 0);
  vIFifoRegWrite_GL(ppdev, GLTAG_RASTERIZER_MODE, dflt(GLTAG_RASTERIZER_MODE));
  vIFifoRegWrite_GL(ppdev, GLTAG_SCISSOR_MODE, 0);
  vIFifoRegWrite_GL(ppdev, GLTAG_FB_READ_MODE, dflt(GLTAG_FB_READ_MODE));
  vIFifoRegWrite_GL(ppdev, GLTAG_FB_WRITE_MODE, dflt(GLTAG_FB_WRITE_MODE));
  vIFifoRegWrite_GL(ppdev, GLTAG_FB_HW_WRITE_MASK, gli ? gli->ulCurrentWriteMask : ~0u);
  if (ppdev->flChipClass & CC_PERMEDIA_CLASS) {
    T_GLintIFifoWait(ppdev, 10);
    vIFifoRegWrite_GL(ppdev, GLTAG_TEXTURE_ADDRESS_MODE, 0);
    vIFifoRegWrite_GL(ppdev, GLTAG_TEXTURE_COLOR_MODE, dflt(GLTAG_TEXTURE_COLOR_MODE));
    vIFifoRegWrite_GL(ppdev, GLTAG_PM_TEXTURE_READ_MODE, 0);
    vIFifoRegWrite_GL(ppdev, 0x1E0, 0);
    vIFifoRegWrite_GL(ppdev, GLTAG_DS_DY_DOM, 0);
    vIFifoRegWrite_GL(ppdev, GLTAG_DT_DX, 0);
    vIFifoRegWrite_GL(ppdev, GLTAG_S_START, 0);
    vIFifoRegWrite_GL(ppdev, GLTAG_T_START, 0);
    // S advances only along x and T only from line to line, by equal amounts, so the texture axes
    // stay aligned with the screen.
    vIFifoRegWrite_GL(ppdev, GLTAG_DT_DY_DOM, 0x100000);
    vIFifoRegWrite_GL(ppdev, GLTAG_DS_DX, 0x100000);
  }
  T_GLintIFifoWait(ppdev, 6);
  // All planes are opened for the copy, so covered windows are copied with every bit of their
  // pixels.
  vIFifoRegWrite_GL(ppdev, GLTAG_FB_HW_WRITE_MASK, ~0u);
  vIFifoRegWrite_GL(ppdev, GLTAG_FB_PIXEL_OFFSET, ppdev->ul2DSavedValues[1]);
  vIFifoRegWrite_GL(ppdev, GLTAG_FB_WINDOW_BASE, 0);
  vIFifoRegWrite_GL(ppdev, GLTAG_WINDOW_ORIGIN, 0);
  vIFifoRegWrite_GL(ppdev, GLTAG_LB_WRITE_MODE, 0);
  vIFifoRegWrite_GL(ppdev, GLTAG_LB_READ_MODE, 0);
  if (gli) gli->ulSyncPending = 0;
  // Window base and origin are 0 now: the next read-back loads them again.
  if (ext) ext->ulReadClipSerial = 0;

  ScreenBuffer* psbF = ppdev->psbCurrent ? ppdev->psbCurrent : &ppdev->sbFront;
  ScreenBuffer* psbB = ppdev->psbCurrentBack ? ppdev->psbCurrentBack : &ppdev->hb.sbBack;
  PFN_BLITSINGLE pfn = ppdev->fn.apfnBlitFromScreen[0];
  if (pfn && psbF->pso && psbB->pso) {
    for (ULONG i = 0; i < prc->cNeg; ++i) {
      RECTL r;
      if (!bRclIntersect(prc->prclNeg[i], B, &r)) continue;
      // Source and destination share the same desktop coordinates, so the source point is simply
      // the clipped rectangle's corner.
      POINTL ptl{r.left, r.top};
      if (ulDirection == 0)
        pfn(psbB->pso, psbF->pso, nullptr, &r, &ptl, nullptr, nullptr, kRopSrcCopy);
      else
        pfn(psbF->pso, psbB->pso, nullptr, &r, &ptl, nullptr, nullptr, kRopSrcCopy);
    }
  }
  T_GLintIFifoWait(ppdev, 1);
  // The 2-D side's write mask is put back before returning, as the copy left all planes open.
  vIFifoRegWrite_GL(ppdev, GLTAG_FB_HW_WRITE_MASK, gli ? gli->ulGdiWriteMask : ~0u);
  return TRUE;
}

// For a page-flipped window on a board with mirroring bit 0 set, copies the parts of the old
// client rectangle that the new bounds no longer cover, at most four pieces.
VOID vCopyChangedClipRegions(PDEV* ppdev, OglWindow* pwnd) {
  if (!ppdev || !pwnd || pwnd->ulDBMode != OGLDB_PAGEFLIP || !ppdev->pbs || !(ppdev->pbs->ulGdiMirroring & 1)) return;
  RECTL pieces[4];
  // Old and new that do not meet leave the whole old rectangle to copy.
  const LONG n = lRectPiecesOutside(pieces, pwnd->rclClientOld, pwnd->rclBounds);
  if (n <= 0) return;
  GlintExtInfo* ext = ppdev->pGlintExt;
  GlintInfo* gli = ppdev->pGLInfo;
  if (ext && lGlintCurrentContext(ppdev->ulBoard) != ext->l3DContext) vGlintSwitchContext(ppdev, ext->l3DContext);
  // The copy slot works in the board's own coordinates: the pieces move by
  // minus the board's desktop origin, and the back buffer's place (kept with
  // that origin added) becomes an offset in the board's memory.
  POINTL* ptr = pptlCopyTranslation(ppdev);
  if (ptr) *ptr = POINTL{-ppdev->xOrigin, -ppdev->yOrigin};
  if (gli) gli->ulSyncPending = 0;
  if (ext) ext->ulReadClipSerial = 0;
  const RECTL& back = ppdev->hb.sbBack.rcl;
  const LONG bx = ppdev->xOrigin, by = ppdev->yOrigin;
  // The offset changes sign with the buffer being shown. With the board at (0,0) and the back
  // buffer at (0,1200), it is (0,1200) while the back buffer is shown and (0,-1200) otherwise.
  POINTL src = pwnd->bBackShown ? POINTL{back.left - bx, back.top - by} : POINTL{bx - back.left, by - back.top};
  RECTL ref = rclBoardOf(ppdev);
  T_GLintIFifoWait(ppdev, 6);
  // Bits 4 and 5 of the write mode move down to bits 1 and 2, and the 8 becomes bit 0: 0x10 gives
  // 3, and 0 gives 1, the same value as without a GlintInfo.
  vIFifoRegWrite_GL(ppdev, GLTAG_FB_WRITE_MODE, gli ? ((gli->ulWriteMode & 0x30) | 8) >> 3 : 1);
  vIFifoRegWrite_GL(ppdev, GLTAG_LB_WRITE_MODE, 0);
  vIFifoRegWrite_GL(ppdev, GLTAG_LB_READ_MODE, 0);
  vIFifoRegWrite_GL(ppdev, GLTAG_FB_WINDOW_BASE, 0);
  vIFifoRegWrite_GL(ppdev, GLTAG_WINDOW_ORIGIN, 0);
  vIFifoRegWrite_GL(ppdev, GLTAG_FB_PIXEL_OFFSET, pwnd->aulBufOffset[1]);
  vGlintCopyScrn2Scrn(ppdev, pieces, static_cast<ULONG>(n), &src, &ref);
}
