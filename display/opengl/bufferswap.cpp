// Buffer swaps of OpenGL windows: the blit swap (the back buffer's visible
// rectangles copied to the screen by the rasteriser, as little as the
// drawn extent or the swap hints allow), the page-flip swap (the other
// display buffer shown), double write, the double-buffer strategies that
// move a window between the two, the screen-to-screen copy slot, and the
// layer-swap, page-flip and swap-hint escapes.
#include <cstring>

#include "gfxhw.h"
#include "trovad.h"
#include "gldraw.h"
#include "rectl.h"
#include "heap.h"

namespace {

// Both bytes of a ROP4 hold the same ROP3 here (0xCC copies the source, 0xF0 the pattern), so
// foreground and background are treated alike and no mask is needed.
constexpr ULONG kRopSrcCopy = 0xCCCC, kRopPatCopy = 0xF0F0;
constexpr ULONG kStatisticBox = 0x2;
// The colour and overlay masks split a 32-bit pixel into its low 24 bits and its top byte. They do
// not overlap and together equal kWriteMaskAll, so work under one leaves the other planes alone.
constexpr ULONG kWriteMaskAll = 0xFFFFFFFFu, kWriteMaskColour = 0x00FFFFFF, kWriteMaskOverlay = 0xFF000000u;
constexpr ULONG kSoftimage = 0x1, kSoftimage351 = 0x2, kHeidi = 0x4;
// GlintAddSwapHintRect gives 1 when the hint is stored or the whole window is to be copied, and 0
// when it recorded nothing: no window, an empty rectangle or no memory.
constexpr LONG kSwapHintFull = 1, kSwapHintNone = 0;
// Colour-space double buffering: the nibble masks of the two halves, and
// the colour-format field of the alpha-blend word for each half.
constexpr ULONG kCsMaskLow = 0x0F0F0F0Fu, kCsMaskHigh = 0xF0F0F0F0u;
constexpr ULONG kColourFormatShift = 8, kColourFormatBits = 0xFu << kColourFormatShift;
constexpr ULONG kColourFormatHigh = 3, kColourFormatLow = 4;

bool bWndObjGiven(const WNDOBJ* pwo) {
  // A window object handle of all ones counts as absent just like NULL, so both are tested before
  // the pointer is used.
  return pwo && reinterpret_cast<intptr_t>(pwo) != static_cast<intptr_t>(-1);
}

GlintInfo* Gli(PDEV* ppdev) { return ppdev->pGLInfo; }
// Without GL info the flags read as 0, so callers that test for a set flag take the "not
// available" branch and need no null test of their own.
ULONG ulGliFlags(PDEV* ppdev) { return ppdev->pGLInfo ? ppdev->pGLInfo->flFlags : 0; }
bool b300SXRev2(PDEV* ppdev) {
  return (ppdev->flChipClass & CC_300SX) && ppdev->pGLInfo && ppdev->pGLInfo->aulDeviceInfo[GLDI_REVISION] == 2;
}
bool bSoftimageMode(PDEV* ppdev) {
  GlintInfo* gli = Gli(ppdev);
  return gli && (gli->flSoftimage & kSoftimage351) && gli->ulOverlayMode == 1;
}
bool bHeidi(PDEV* ppdev) { return ppdev->pGLInfo && (ppdev->pGLInfo->flSoftimage & kHeidi); }

VOID vLoad3DContext(PDEV* ppdev) {
  GlintExtInfo* ext = ppdev->pGlintExt;
  // The current context is tracked per board. Switching only on a difference spares a needless
  // context change when the 3-D context is already loaded.
  if (ext && lGlintCurrentContext(ppdev->ulBoard) != ext->l3DContext) vGlintSwitchContext(ppdev, ext->l3DContext);
}

VOID vLoadGdiContext(PDEV* ppdev) {
  GlintInfo* gli = Gli(ppdev);
  // Register writes go to the loaded context, so this has to run before double write is changed
  // for GDI drawing; otherwise the setting would land in a render context.
  if (gli && lGlintCurrentContext(ppdev->ulBoard) != gli->l2DContext) vGlintSwitchContext(ppdev, gli->l2DContext);
}

// The window's board-0 clip identity and its contexts' clip serials are
// cleared, so that the next send reloads the clip.
VOID vClearClipIds(OglWindow* pwnd) {
  pwnd->aulClipId[0] = 0;
  for (RCNODE* n = &pwnd->rcFirst; n; n = n->pNext) {
    // The first node is embedded in the window, so the loop starts even when no context exists. It
    // ends at the first node without a live context, and nodes behind that one are not visited.
    if (!n->prc || n->prc->ulMagic != RC_MAGIC) break;
    n->prc->aulClipSerial[0] = 0;
  }
}

// The double write of GDI drawing on or off for the GDI register context.
VOID vGdiDoubleWrite(PDEV* ppdev, OglWindow* pwnd, bool on) {
  // Without a double-buffered board there is no second buffer to write, so a request to turn
  // double write on changes nothing, not even the window's flag.
  if (ulGliFlags(ppdev) & GLI_DOUBLE_BUFFERED) {
    vLoadGdiContext(ppdev);
    vSync_GL(ppdev);
    vSetDoubleWrite_GL(ppdev, on ? 1 : 0, -1);
    // On this chip revision the state is also kept as a software flag in the GL info, which has to
    // follow the register setting in both directions.
    if (b300SXRev2(ppdev)) {
      if (on)
        ppdev->pGLInfo->flFlags |= GLI_300SX_DOUBLE_WRITE;
      else
        ppdev->pGLInfo->flFlags &= ~GLI_300SX_DOUBLE_WRITE;
    }
    pwnd->bDoubleWrite = on ? 1 : 0;
  }
  // Turning off clears the window's flag even on a board without double buffering, where the block
  // above was skipped.
  if (!on) pwnd->bDoubleWrite = 0;
}

// Leaves page flipping as the strategies do: the buffers exchanged back
// when the back buffer is shown, double write off, blit mode.
VOID vLeavePageFlip(PDEV* ppdev, OglWindow* pwnd) {
  GlintInfo* gli = Gli(ppdev);
  const bool overlay = ppdev->pGlintExt && ppdev->pGlintExt->ulPlaneMode == GLEXT_PLANES_OVERLAY;
  const ULONG saved = gli ? gli->ulCurrentWriteMask : 0;
  // With overlay planes the exchange runs under the colour mask, so the top byte of the pixels is
  // not exchanged. The caller's mask is put back straight afterwards.
  if (overlay && gli) gli->ulCurrentWriteMask = kWriteMaskColour;
  // This must come before bBackShown is cleared below, since that flag is the only record that the
  // picture on screen is in the back buffer.
  if (pwnd->bBackShown) bExchangeBuffers(ppdev, 0);
  if (overlay && gli) gli->ulCurrentWriteMask = saved;
  vGdiDoubleWrite(ppdev, pwnd, false);
  vDisablePageflipMode(pwnd);
  pwnd->bBackShown = 0;
  // bFullScreenSwap exchanges these two pointers at each flip, so after an odd number of flips
  // they are crossed. Blit mode needs them back at their fixed front and back buffers.
  ppdev->psbCurrent = &ppdev->sbFront;
  ppdev->psbCurrentBack = &ppdev->hb.sbBack;
  vClearClipIds(pwnd);
}

// Loads every live context's pixel offset for its draw buffer.
VOID vReloadPixelOffsets(PDEV* ppdev, OglWindow* pwnd) {
  for (RCNODE* n = &pwnd->rcFirst; n; n = n->pNext) {
    RenderContext* prc = n->prc;
    if (!prc || prc->ulMagic != RC_MAGIC) break;
    // The offset is a per-context register, so the context must be loaded before it is written.
    // The last context visited stays loaded on return.
    if (lGlintCurrentContext(ppdev->ulBoard) != lRcContextId(prc, ppdev)) vGlintSwitchContext(ppdev, lRcContextId(prc, ppdev));
    vSync_GL(ppdev);
    ULONG v;
    // Entry 0 is the offset of the shown buffer and entry 1 of the hidden one. If a flip turned
    // offsets 0 and 1000 into 1000 and 0, a context drawing to buffer 2 is now given 0.
    switch (prc->ulDrawBuffer) {
      case 1: v = pwnd->aulBufOffset[0]; break;
      case 2: v = pwnd->aulBufOffset[1]; break;
      case 3: v = ppdev->ulBppScale; break;
      // This continues the loop over the contexts, not the switch: a context with another draw
      // buffer keeps the offset it has.
      default: continue;
    }
    T_GLintIFifoWait(ppdev, 1);
    vIFifoRegWrite_GL(ppdev, GLTAG_FB_PIXEL_OFFSET, v);
  }
}

VOID vCopySlot(PDEV* ppdev, RECTL* prcl, ULONG c, POINTL* pptl, RECTL* pref) {
  auto pfn = reinterpret_cast<PFN_COPYSCRN2SCRN>(ppdev->fn.pfnCopyScrn2Scrn);
  // An empty slot falls back to the generic copy, so callers can use the slot without testing it.
  if (!pfn) pfn = vGlintCopyScrn2Scrn;
  pfn(ppdev, prcl, c, pptl, pref);
}

}  // namespace

POINTL* pptlCopyTranslation(PDEV* ppdev) {
  // The caller gets the address of the live field, not a copy: what it stores there shifts the
  // destination of later copies until it is changed again.
  return ppdev && ppdev->pGlintExt ? &ppdev->pGlintExt->ptlCopyTranslation : nullptr;
}

namespace {

// The screen-to-screen copies of the copy slot with the given render word.
VOID vCopyScrn2Scrn(PDEV* ppdev, RECTL* prcl, ULONG c, POINTL* pptlSrc, RECTL* prclRef, ULONG render) {
  if (!ppdev || !prcl || !pptlSrc || !prclRef || !c) return;
  GlintExtInfo* ext = ppdev->pGlintExt;
  const LONG width = ppdev->rclMemory.right - ppdev->rclMemory.left;
  // Distance in pixels from destination to source, as if memory were one long row. With width
  // 1280, a source at (10, 1030) and a reference at (10, 6), it is 1024 * 1280 = 1310720. One
  // value serves all rectangles of the call. The product is formed in 64 bits before it is
  // narrowed.
  const int64_t off64 = static_cast<int64_t>(pptlSrc->y - prclRef->top) * width + (pptlSrc->x - prclRef->left);
  const LONG off = static_cast<LONG>(off64);
  // When source and destination overlap, pixels must be read before they are overwritten. A source
  // above the destination is therefore copied from the bottom line up, and one to its left from
  // right to left.
  const bool up = pptlSrc->y < prclRef->top;
  const bool rtl = pptlSrc->x < prclRef->left;
  T_GLintIFifoWait(ppdev, 7);
  vIFifoRegWrite_GL(ppdev, GLTAG_LOGICAL_OP_MODE, 7);
  vIFifoRegWrite_GL(ppdev, GLTAG_FB_READ_MODE, (ext ? ext->ulFBReadMode : 0) | 0x200);
  // With both edge slopes zero the edges are vertical, so the trapezoid drawn below is a plain
  // rectangle.
  vIFifoRegWrite_GL(ppdev, GLTAG_DX_DOM, 0);
  vIFifoRegWrite_GL(ppdev, GLTAG_DX_SUB, 0);
  vIFifoRegWrite_GL(ppdev, GLTAG_COLOR_DDA_MODE, 0);
  vIFifoRegWrite_GL(ppdev, GLTAG_FB_SOURCE_OFFSET, static_cast<ULONG>(off));
  // One line per step in 16.16 fixed point, negative when the copy runs upwards.
  vIFifoRegWrite_GL(ppdev, GLTAG_DY, up ? static_cast<ULONG>(-0x10000) : 0x10000);
  const POINTL t = ext ? ext->ptlCopyTranslation : POINTL{0, 0};
  const RECTL board = rclBoardOf(ppdev);
  for (ULONG i = 0; i < c; ++i) {
    // Only the destination is translated. The source needs no shift of its own, because it is
    // reached through the offset computed above, which is the same wherever the pair is moved.
    RECTL r{prcl[i].left + t.x, prcl[i].top + t.y, prcl[i].right + t.x, prcl[i].bottom + t.y};
    if (!bRclIntersect(r, board, &r)) continue;
    T_GLintIFifoWait(ppdev, 5);
    vIFifoRegWrite_GL(ppdev, GLTAG_START_X_DOM, static_cast<ULONG>(rtl ? r.right : r.left) << 16);
    vIFifoRegWrite_GL(ppdev, GLTAG_START_X_SUB, static_cast<ULONG>(rtl ? r.left : r.right) << 16);
    vIFifoRegWrite_GL(ppdev, GLTAG_START_Y, static_cast<ULONG>(up ? r.bottom - 1 : r.top) << 16);
    vIFifoRegWrite_GL(ppdev, GLTAG_COUNT, static_cast<ULONG>(r.bottom - r.top));
    vIFifoRegWrite_GL(ppdev, GLTAG_RENDER, render);
  }
}

}  // namespace

VOID vGlintCopyScrn2Scrn(PDEV* ppdev, RECTL* prcl, ULONG c, POINTL* pptlSrc, RECTL* prclRef) {
  // The test stands here because the chip code is read from ppdev before the shared copy makes its
  // own test.
  if (!ppdev) return;
  const ULONG chip = ulGlintChipCode(ppdev);
  vCopyScrn2Scrn(ppdev, prcl, c, pptlSrc, prclRef,
                 chip == GLCHIP_500TX || chip == GLCHIP_MX ? GLRENDER_SPAN_FILL : GLRENDER_TRAPEZOID);
}

VOID vGlintFXCopyScrn2Scrn(PDEV* ppdev, RECTL* prcl, ULONG c, POINTL* pptlSrc, RECTL* prclRef) {
  vCopyScrn2Scrn(ppdev, prcl, c, pptlSrc, prclRef, GLRENDER_TRAPEZOID);
}

BOOL vGlintRenderFastRect(PDEV* ppdev, const RECTL* prcl, ULONG ulColor) {
  // Only pixel shifts 0 to 2 are handled here. FALSE tells the caller that nothing was drawn,
  // while a rectangle wholly off the board counts as done.
  if (!ppdev || !prcl || ppdev->lPixelShift < 0 || ppdev->lPixelShift > 2) return FALSE;
  const RECTL board = rclBoardOf(ppdev);
  RECTL r;
  if (!bRclIntersect(*prcl, board, &r)) return TRUE;
  // Pixels per 32-bit word: 4, 2 or 1; an edge word keeps the pixels its
  // mask selects, that is the part of it inside the rectangle.
  const LONG per = 4 >> ppdev->lPixelShift;
  // The left edge is rounded up and the right edge down to whole words. With 4 pixels per word, 5
  // to 18 gives 8 and 16, so the pieces are 5 to 8, 8 to 16 and 16 to 18.
  const LONG inner0 = (r.left + per - 1) / per * per, inner1 = r.right / per * per;
  RECTL pieces[3];
  ULONG n = 0;
  // No whole word lies inside: 5 to 7 gives 8 and 4. The rectangle is then drawn as one piece, as
  // splitting it would produce reversed rectangles.
  if (inner0 >= inner1) {
    pieces[n++] = r;
  } else {
    if (r.left < inner0) pieces[n++] = RECTL{r.left, r.top, inner0, r.bottom};
    pieces[n++] = RECTL{inner0, r.top, inner1, r.bottom};
    if (inner1 < r.right) pieces[n++] = RECTL{inner1, r.top, r.right, r.bottom};
  }
  BOOL ok = TRUE;
  // A failed piece does not stop the others; it only makes the result FALSE.
  for (ULONG i = 0; i < n; ++i)
    if (!bRectDrawMemory_GL(ppdev, &pieces[i], ulColor, kRopPatCopy)) ok = FALSE;
  return ok;
}

VOID vCopyScrn2Scrn_HW(PDEV* ppdev, RECTL* prcl, ULONG c, POINTL* pptlSrc, RECTL* prclRef) {
  if (!ppdev || !prcl || !pptlSrc || !prclRef) return;
  if (ppdev->fn.pfnSyncOwnerChange) ppdev->fn.pfnSyncOwnerChange(ppdev);
  PFN_BLITSINGLE pfn = ppdev->fn.apfnBlitFromScreen[0];
  SURFOBJ* pso = ppdev->sbFront.pso;
  if (pfn && pso) {
    for (ULONG i = 0; i < c; ++i) {
      // The source point belongs to the corner of the reference rectangle, so each rectangle reads
      // from the same distance into the source as it lies from that corner.
      POINTL src{pptlSrc->x + prcl[i].left - prclRef->left, pptlSrc->y + prcl[i].top - prclRef->top};
      RECTL r = prcl[i];
      // The first blit that fails ends the loop; the remaining rectangles are not copied and the
      // caller is not told.
      if (!pfn(pso, pso, nullptr, &r, &src, nullptr, nullptr, kRopSrcCopy)) break;
    }
  }
  ppdev->ul3DCaps |= CAPS3D_COPY_PENDING;
}

VOID vGlintCopyBltNativeExt(PDEV* ppdev, PVOID pv) {
  auto* pwo = static_cast<WNDOBJ*>(pv);
  if (!ppdev || !bWndObjGiven(pwo) || !ppdev->pGlintExt) return;
  OglWindow* pwnd = pwndFromWndObj(ppdev, pwo);
  if (!pwnd) return;
  GlintExtInfo* ext = ppdev->pGlintExt;
  GlintInfo* gli = Gli(ppdev);
  // The registers set below belong to the 3-D context, so it is loaded before the first of them is
  // written.
  vLoad3DContext(ppdev);
  // The copy slot works in the board's own coordinates.
  ext->ptlCopyTranslation = POINTL{-ppdev->xOrigin, -ppdev->yOrigin};
  // The source is the window's own place inside the second display buffer. The client rectangle is
  // the reference in all copies below, so a partial copy uses the same source offset as a full
  // one.
  POINTL src{static_cast<LONG>(ext->xDisplayBuffer1) + pwnd->rclClient.left,
             static_cast<LONG>(ext->yDisplayBuffer1) + pwnd->rclClient.top};
  if (gli) gli->ulSyncPending = 0;
  T_GLintIFifoWait(ppdev, 8);
  // Bits 4 and 5 of the stored mode move down to bits 1 and 2, and bit 0 is set: 0x00 gives 1,
  // 0x10 gives 3 and 0x30 gives 7. Without GL info the result is the plain 1.
  vIFifoRegWrite_GL(ppdev, GLTAG_FB_WRITE_MODE, gli ? ((gli->ulWriteMode & 0x30) | 8) >> 3 : 1);
  vIFifoRegWrite_GL(ppdev, GLTAG_LB_WRITE_MODE, 0);
  vIFifoRegWrite_GL(ppdev, GLTAG_LB_READ_MODE, 0);
  // GlintSwapLayerBuffers chooses the planes of a layer swap by setting this mask before it calls
  // down to here.
  vIFifoRegWrite_GL(ppdev, GLTAG_FB_HW_WRITE_MASK, gli ? gli->ulCurrentWriteMask : kWriteMaskAll);
  vIFifoRegWrite_GL(ppdev, GLTAG_FB_PIXEL_OFFSET, ext->aulDisplayBufferOffset[0]);
  vIFifoRegWrite_GL(ppdev, GLTAG_FB_WINDOW_BASE, 0);
  vIFifoRegWrite_GL(ppdev, GLTAG_WINDOW_ORIGIN, 0);
  // The copy left the 3-D context with window base and origin 0: the next
  // read-back loads the window registers again.
  ext->ulReadClipSerial = 0;

  RECTL client = pwnd->rclClient;
  const BYTE dc = pwo->coClient.iDComplexity;
  // The drawn extent the chip recorded, from the context's saved registers.
  bool shortcut = false;
  RECTL box{};
  if (RenderContext* prc = prcFirstOfWindow(pwnd)) {
    const ULONG stat = QueryContextTagValue(ppdev, GLTAG_STATISTIC_MODE, lRcContextId(prc, ppdev));
    // The recorded extent is used only if the clip region is the one seen at the previous swap.
    // After a clip change, the first swap therefore does not rely on the extent; the stamp taken
    // below makes it usable for the next.
    shortcut = (stat & kStatisticBox) && pwo->coClient.iUniq == prc->aulBlitSwapStamp[0];
    prc->aulBlitSwapStamp[0] = pwo->coClient.iUniq;
    if (shortcut) {
      const ULONG mx = QueryContextTagValue(ppdev, GLTAG_MAX_REGION, lRcContextId(prc, ppdev));
      const ULONG mn = QueryContextTagValue(ppdev, GLTAG_MIN_REGION, lRcContextId(prc, ppdev));
      // The registers hold x in the low half and y in the high half, with y counted up from the
      // client bottom and the maximum inclusive. With client left 100 and bottom 500, a minimum of
      // (10, 20) and a maximum of (59, 119) give x 110 to 160 and y 380 to 480.
      box = RECTL{client.left + static_cast<LONG>(mn & 0xFFFF), client.bottom - static_cast<LONG>(mx >> 16) - 1,
                  client.left + static_cast<LONG>(mx & 0xFFFF) + 1, client.bottom - static_cast<LONG>(mn >> 16)};
      // The client loads these registers itself: the box never reaches
      // outside its own window.
      if (!bRclIntersect(box, client, &box)) box = RECTL{0, 0, 0, 0};
    }
  }
  // An empty box does not mean that nothing is copied: it fails this test and the swap goes on to
  // the hints or the whole window. A complex clip region also goes that way, since one box cannot
  // describe it.
  if (shortcut && dc != DC_COMPLEX && box.top < box.bottom) {
    // With a single clip rectangle the box is cut down to it first, and a box that misses it
    // copies nothing.
    if (dc != DC_RECT || bRclIntersect(box, pwo->coClient.rclBounds, &box)) vCopySlot(ppdev, &box, 1, &src, &client);
  } else if (pwnd->cSwapHints && pwnd->cSwapHints <= pwnd->cSwapHintsMax && pwnd->prclSwapHints) {
    // (More hints than the array holds copy the whole window, below.)
    for (ULONG i = 0; i < pwnd->cSwapHints; ++i) {
      // Hints are kept relative to the client's top left corner, so they stay valid when the
      // window moves. They become desktop coordinates here and are clipped to the client area.
      const RECTL& h = pwnd->prclSwapHints[i];
      RECTL d{h.left + client.left, h.top + client.top, h.right + client.left, h.bottom + client.top};
      if (!bRclIntersect(d, client, &d)) continue;
      if (dc == DC_TRIVIAL) {
        vCopySlot(ppdev, &d, 1, &src, &client);
      } else if (dc == DC_RECT) {
        RECTL p;
        if (bRclIntersect(d, pwo->coClient.rclBounds, &p)) vCopySlot(ppdev, &p, 1, &src, &client);
      } else {
        // For a complex region a hint is cut against each clip rectangle in turn, so covered parts
        // of the window are not painted over.
        vEachClipBatch(pwo, CD_ANY, [&](RECTL* prcl, ULONG c) {
          for (ULONG k = 0; k < c; ++k) {
            RECTL p;
            if (bRclIntersect(d, prcl[k], &p)) vCopySlot(ppdev, &p, 1, &src, &client);
          }
        });
      }
    }
  } else if (dc == DC_TRIVIAL) {
    vCopySlot(ppdev, &client, 1, &src, &client);
  } else if (dc == DC_RECT) {
    RECTL b = pwo->coClient.rclBounds;
    vCopySlot(ppdev, &b, 1, &src, &client);
  } else {
    vEachClipBatch(pwo, CD_ANY, [&](RECTL* prcl, ULONG c) { vCopySlot(ppdev, prcl, c, &src, &client); });
  }
  T_GLintIFifoWait(ppdev, 1);
  // The mask used for the copy may cover only some planes, so the GDI mask is loaded again before
  // anything else draws.
  vIFifoRegWrite_GL(ppdev, GLTAG_FB_HW_WRITE_MASK, gli ? gli->ulGdiWriteMask : kWriteMaskAll);
}

// Installed on a 300SX whose pitch and back offset allow a faster copy;
// it does the full copy, so that a swap there shows the picture.
VOID vGlintCopyBltFastExt(PDEV* ppdev, PVOID pv) { vGlintCopyBltNativeExt(ppdev, pv); }

BOOL bEnableDoubleWrite(PDEV* ppdev, OglWindow* pwnd) {
  if (!ppdev || !pwnd) return FALSE;
  // A board with a single buffer has nothing to double, and this is reported as success. FALSE is
  // left for missing arguments.
  if (!(ulGliFlags(ppdev) & GLI_DOUBLE_BUFFERED)) return TRUE;
  vGdiDoubleWrite(ppdev, pwnd, true);
  return TRUE;
}

VOID vDisableDoubleWrite(PDEV* ppdev, OglWindow* pwnd) {
  if (!pwnd) return;
  if (ppdev) vGdiDoubleWrite(ppdev, pwnd, false);
  // Needed for a call without a PDEV, where the helper above did not run.
  pwnd->bDoubleWrite = 0;
}

BOOL bFullScreenSwap(PDEV* ppdev, WNDOBJ* pwo, OglWindow* pwnd) {
  if (!ppdev || !pwnd) return FALSE;
  // A window that asks for it waits until the chip has completed the drawing already sent, before
  // the buffers are touched.
  if (pwnd->flWindow & OGLWND_FORCE_SYNC_FLIP) {
    vSync_GL(ppdev);
    T_GLintIFifoWait(ppdev, 1);
    vIFifoRegWrite_GL(ppdev, GLTAG_WAIT_FOR_COMPLETION, 0);
    bGLintDmaWaitComplete(ppdev);
    T_GLintSync(ppdev);
  }
  if (pwnd->flPending & PENDING_COPY_NON_CLIENT) {
    // The buffer about to be shown must also hold what lies outside the client area. On failure
    // flPending keeps its bits, so the next swap tries again.
    if (!bCopyNonClientScreenBuffer(ppdev, pwo, 0)) return FALSE;
  }
  if (pwnd->flPending & PENDING_SIZE_CHANGED) vCopyChangedClipRegions(ppdev, pwnd);
  // vVerifyBlitDB leaves this flag for the first flip. The screen outside the window is copied
  // first, then double write keeps both buffers equal for later GDI drawing; in the other order
  // older contents would be absent from the back buffer.
  if (pwnd->bDoubleWriteAtSwap) {
    if (!bCopyNonClientScreenBuffer(ppdev, pwo, 0)) return FALSE;
    if (ulGliFlags(ppdev) & GLI_DOUBLE_BUFFERED) {
      vLoadGdiContext(ppdev);
      T_GLintSync(ppdev);
      vSetDoubleWrite_GL(ppdev, 1, -1);
      if (b300SXRev2(ppdev)) ppdev->pGLInfo->flFlags |= GLI_300SX_DOUBLE_WRITE;
      pwnd->bDoubleWrite = 1;
    }
    pwnd->bDoubleWriteAtSwap = 0;
  }
  if (!prcFirstOfWindow(pwnd)) return FALSE;
  GlintExtInfo* ext = ppdev->pGlintExt;
  // flPending is cleared only below, so a swap that has just made the non-client copy still has
  // its bit set and skips this update.
  if (ext && !bGidClipsWindow(ext, pwnd) && ppdev->ulExtendedPageFlip && !(pwnd->flPending & PENDING_COPY_NON_CLIENT) &&
      !pwnd->bClipBackBuffer)
    bUpdateNegBackbufferRects(ppdev, pwnd, nullptr, 0);
  pwnd->flPending = 0;
  // The other buffer is selected: 0 becomes 1 and 1 becomes 0. The window's record is changed only
  // after this succeeds, so a refused flip leaves it matching the screen.
  if (!bGlintSelectHWBuffer(ppdev, pwnd->bBackShown ^ 1, pwnd->bVBlankSwap)) return FALSE;
  pwnd->bBackShown ^= 1;
  const ULONG t = pwnd->aulBufOffset[0];
  pwnd->aulBufOffset[0] = pwnd->aulBufOffset[1];
  pwnd->aulBufOffset[1] = t;
  // Pointers that are not set yet stand for the starting order, front buffer shown and back buffer
  // hidden.
  ScreenBuffer* f = ppdev->psbCurrent ? ppdev->psbCurrent : &ppdev->sbFront;
  ScreenBuffer* b = ppdev->psbCurrentBack ? ppdev->psbCurrentBack : &ppdev->hb.sbBack;
  ppdev->psbCurrent = b;
  ppdev->psbCurrentBack = f;
  const bool gamma = ppdev->pGLInfo && ppdev->pGLInfo->aulDeviceInfo[GLDI_GAMMA];
  const bool queue = ppdev->pulBoardStatus && (*ppdev->pulBoardStatus & GBS_QUEUE);
  if (!gamma && pwnd->bVBlankSwap && (!(ulGliFlags(ppdev) & (0x100u | GLI_DOUBLE_BUFFERED2)) || !queue)) {
    pwnd->bWaitRetrace = 1;
    T_GLintCtrlRegWrite(ppdev, GLINT_INT_FLAGS, GLINT_INT_RETRACE);
  }
  // This has to follow the exchange of the offsets above; otherwise contexts drawing to the back
  // buffer would draw into the one now shown.
  vReloadPixelOffsets(ppdev, pwnd);
  return TRUE;
}

// Colour-space double buffering: each 8-bit pixel holds two 4-bit
// buffers, the window's buffer words hold the nibble masks of the front
// (entry 0) and back (entry 1). Every live context gets the colour format
// and write mask of its draw buffer for the new front, then the RAMDAC
// shows the other half from the next retrace.
BOOL bColourSpaceSwap(PDEV* ppdev, OglWindow* pwnd) {
  if (!ppdev || !pwnd) return FALSE;
  RenderContext* first = prcFirstOfWindow(pwnd);
  if (!first) return FALSE;
  // If the first context is already loaded no switch takes place, so pending DMA and the chip are
  // waited for explicitly before its registers change.
  if (lGlintCurrentContext(ppdev->ulBoard) == lRcContextId(first, ppdev)) {
    bGLintDmaWaitComplete(ppdev);
    T_GLintSync(ppdev);
  } else {
    vGlintSwitchContext(ppdev, lRcContextId(first, ppdev));
  }
  const ULONG front = pwnd->aulBufOffset[0], back = pwnd->aulBufOffset[1];
  const ULONG maskTag = (ulGliFlags(ppdev) & GLI_HW_WRITE_MASK) ? GLTAG_FB_HW_WRITE_MASK : GLTAG_FB_SOFTWARE_WRITE_MASK;
  for (RCNODE* n = &pwnd->rcFirst; n; n = n->pNext) {
    RenderContext* prc = n->prc;
    if (!prc || prc->ulMagic != RC_MAGIC) break;
    ULONG ref, mask;
    switch (prc->ulDrawBuffer) {
      case 0: ref = front, mask = 0; break;
      // Drawing to the front must reach the half that is about to be shown, which is the old back
      // half, and drawing to the back the old front half. With a front of 0x0F0F0F0F and a full
      // write mask, draw buffer 1 gets 0xF0F0F0F0 and draw buffer 2 gets 0x0F0F0F0F.
      case 1: ref = front, mask = prc->ulWriteMask & back; break;
      case 2: ref = back, mask = prc->ulWriteMask & front; break;
      case 3: ref = front, mask = prc->ulWriteMask; break;
      default: return FALSE;
    }
    // The words go into this context's own registers.
    if (lGlintCurrentContext(ppdev->ulBoard) != lRcContextId(prc, ppdev)) vGlintSwitchContext(ppdev, lRcContextId(prc, ppdev));
    prc->ulAlphaBlendMode = (prc->ulAlphaBlendMode & ~kColourFormatBits) |
                            (ref == kCsMaskHigh ? kColourFormatHigh : kColourFormatLow) << kColourFormatShift;
    T_GLintIFifoWait(ppdev, 2);
    vIFifoRegWrite_GL(ppdev, GLTAG_ALPHA_BLEND_MODE, prc->ulAlphaBlendMode);
    vIFifoRegWrite_GL(ppdev, maskTag, mask);
  }
  const ULONG newFront = front == kCsMaskLow ? kCsMaskHigh : kCsMaskLow;
  if (!bGlintSelectCSBuffer(ppdev, front == kCsMaskLow ? 1 : 0)) return FALSE;
  pwnd->aulBufOffset[0] = newFront;
  // The two nibble masks are complements, so inverting the new front gives the new back:
  // 0xF0F0F0F0 becomes 0x0F0F0F0F. Both words change only after the display accepted the
  // selection.
  pwnd->aulBufOffset[1] = ~newFront;
  return TRUE;
}

BOOL GlintSwapBuffers(SURFOBJ* pso, WNDOBJ* pwo) {
  PDEV* ppdev = ppdevFromSurface(pso);
  OglWindow* pwnd = pwndFromWndObj(ppdev, pwo);
  if (!pwnd) return FALSE;
  switch (pwnd->ulDBMode) {
    case OGLDB_BLIT: {
      // A swap tied to the vertical blank holds the copy back until the line counter is at or
      // below the blank limit, so that the copy starts near the top of the scan.
      if (pwnd->bVBlankSwap && (ppdev->ul3DCaps & CAPS3D_VBLANK_WAIT)) {
        // Every poll ends: the line counter runs on the virtual clock.
        bPollUntil([&] { return T_GLintCtrlRegRead(ppdev, GLINT_VTG_LINE_NUMBER) <= GL_VBLANK_LINE_LIMIT; });
      }
      GlintExtInfo* ext = ppdev->pGlintExt;
      // The buffer index is kept across the copy, so the copy routine may change it without effect
      // on later drawing.
      const ULONG saved = ext->ulScreenBufferIndex;
      if (ext->pfnCopyBlt) ext->pfnCopyBlt(ppdev, pwo);
      ext->ulScreenBufferIndex = saved;
      return TRUE;
    }
    case OGLDB_PAGEFLIP:
      // The two other modes report their own failures, while the blit path above answers TRUE even
      // when no copy routine is installed.
      return bFullScreenSwap(ppdev, pwo, pwnd);
    case OGLDB_COLOURSPACE:
      return bColourSpaceSwap(ppdev, pwnd);
    default:
      return FALSE;
  }
}

// ---- Strategies ----

VOID vVerifyNullDB(PDEV*, OglWindow*) {}

VOID vVerifyBlitDB(PDEV* ppdev, OglWindow* pwnd) {
  if (!ppdev || !pwnd || !ppdev->pGlintExt) return;
  const RECTL board = rclBoardOf(ppdev);
  const RECTL& b = pwnd->rclBounds;
  const ULONG fl = ulGliFlags(ppdev);
  // "Not clipped, or overlapping no other window": either keeps the
  // window's picture whole in both buffers.
  const bool unclipped = !pwnd->bClipped || !pwnd->bOverlap;
  // A window may flip only when it is the sole active one and no other window can spoil the hidden
  // buffer. A hint array size of 0 means that no hint was ever stored, since a flip cannot honour
  // partial swaps.
  if (ppdev->pGlintExt->cActiveWindows == 1 && pwnd->bVisible && (fl & GLI_DOUBLE_BUFFERED) &&
      !pwnd->pBufRegionsHost && pwnd->cSwapHintsMax == 0 && unclipped && !bHeidi(ppdev) && !bSoftimageMode(ppdev)) {
    if (bEnablePageflipMode(pwnd)) {
      pwnd->pfnVerifyDB = vVerifyOnlyVisible3DAppPageFlipDB;
      // Double write is not turned on here but at the first flip, where bFullScreenSwap also fills
      // the hidden buffer.
      pwnd->bDoubleWriteAtSwap = 1;
      vClearClipIds(pwnd);
      return;
    }
  }
  // Entering needs a top strictly above lTopBorder, while vVerifyFullScreenPageFlipDB also accepts
  // equality. A window exactly on the border therefore keeps its mode and does not toggle.
  if (b.left == 0 && b.right == board.right && b.bottom == board.bottom && b.top < pwnd->lTopBorder &&
      pwnd->cSwapHints == 0 && (pwnd->iDComplexity == DC_TRIVIAL || pwnd->iDComplexity == DC_RECT)) {
    if (bEnablePageflipMode(pwnd)) {
      pwnd->pfnVerifyDB = vVerifyFullScreenPageFlipDB;
      // The copy of the screen outside the client is left to the next swap, which acts on this
      // bit.
      pwnd->flPending |= PENDING_COPY_NON_CLIENT;
      vClearClipIds(pwnd);
      return;
    }
  }
  if (bSoftimageMode(ppdev) && b.left == 0 && b.right == board.right && b.top == 0 && pwnd->iFComplexity == FC_RECT4 &&
      (fl & GLI_DOUBLE_BUFFERED)) {
    if (bEnablePageflipMode(pwnd)) {
      GlintInfo* gli = Gli(ppdev);
      const ULONG saved = gli->ulCurrentWriteMask;
      gli->ulCurrentWriteMask = kWriteMaskColour;
      const BOOL ok = bCopyNonClientScreenBuffer(ppdev, pwnd->pwo, 0);
      gli->ulCurrentWriteMask = saved;
      if (!ok) return;
      vGdiDoubleWrite(ppdev, pwnd, true);
      pwnd->pfnVerifyDB = vVerifySoftimagePageFlipDB;
      vClearClipIds(pwnd);
    }
  }
}

VOID vVerifyOnlyVisible3DAppPageFlipDB(PDEV* ppdev, OglWindow* pwnd) {
  if (!ppdev || !pwnd || !ppdev->pGlintExt) return;
  // The tests match those for entering, so a first stored hint, a second active window or an
  // overlapping clip ends flipping. Falling back to vVerifyBlitDB lets the window qualify again
  // later.
  if (ppdev->pGlintExt->cActiveWindows <= 1 && pwnd->bVisible && pwnd->cSwapHintsMax == 0 && !pwnd->pBufRegionsHost &&
      (!pwnd->bClipped || !pwnd->bOverlap))
    return;
  vLeavePageFlip(ppdev, pwnd);
  pwnd->pfnVerifyDB = vVerifyBlitDB;
}

VOID vVerifyFullScreenPageFlipDB(PDEV* ppdev, OglWindow* pwnd) {
  if (!ppdev || !pwnd) return;
  const RECTL board = rclBoardOf(ppdev);
  const RECTL& b = pwnd->rclBounds;
  if (b.left == 0 && b.right == board.right && b.bottom == board.bottom && b.top <= pwnd->lTopBorder &&
      pwnd->iDComplexity != DC_COMPLEX && pwnd->cSwapHints == 0)
    return;
  vDisablePageflipMode(pwnd);
  pwnd->pfnVerifyDB = vVerifyBlitDB;
  vClearClipIds(pwnd);
}

VOID vVerifySoftimagePageFlipDB(PDEV* ppdev, OglWindow* pwnd) {
  if (!ppdev || !pwnd) return;
  const RECTL board = rclBoardOf(ppdev);
  const RECTL& b = pwnd->rclBounds;
  if (b.left == 0 && b.right == board.right && b.top == 0 && pwnd->iFComplexity == FC_RECT4) return;
  vLeavePageFlip(ppdev, pwnd);
  pwnd->pfnVerifyDB = vVerifyBlitDB;
}

VOID vVerifyHeidiUnclippedPageFlipDB(PDEV* ppdev, OglWindow* pwnd) {
  if (!ppdev || !pwnd || !pwnd->bClipped) return;
  vLeavePageFlip(ppdev, pwnd);
  // The null strategy is installed, not the blit one, so the window does not start flipping again
  // by itself when it is uncovered. The client has to ask for it.
  pwnd->pfnVerifyDB = vVerifyNullDB;
}

// ---- Escapes ----

LONG GlintHeidiPageFlip(PVOID pvIn, PDEV* ppdev) {
  WNDOBJ* pwo = pwoFromRequest(pvIn);
  if (!pwo) return GLS_NO_WNDOBJ;
  OglWindow* pwnd = pwndFromWndObj(ppdev, pwo);
  if (!pwnd) return GLS_BAD_WINDOW;
  const ULONG fl = ulGliFlags(ppdev);
  // This gate stands before all requests, the query included. It also makes gli valid below,
  // because the flags read as 0 when there is no GL info.
  if (!(fl & GLI_DISPLAY_SELECT) || !(fl & GLI_DOUBLE_BUFFERED) || !(ppdev->ul3DCaps & CAPS3D_PAGE_FLIPPING))
    return GL_PAGEFLIP_REFUSED;
  GlintInfo* gli = Gli(ppdev);
  switch (ulRequestWord(pvIn, GLREQ_HEIDI_TYPE)) {
    case GL_PAGEFLIP_ENTER:
      if (pwnd->ulDBMode != OGLDB_BLIT) return GL_PAGEFLIP_REFUSED;
      if (pwnd->bClipped) {
        pwnd->pfnVerifyDB = vVerifyNullDB;
        return GL_PAGEFLIP_REFUSED;
      }
      if (!bCopyNonClientScreenBuffer(ppdev, pwo, 0)) return GL_PAGEFLIP_REFUSED;
      vPageFlipModeUpdate(ppdev);
      // The update returns no result, so success is read from the window's mode.
      if (pwnd->ulDBMode != OGLDB_PAGEFLIP) return GL_PAGEFLIP_REFUSED;
      // Double write goes on only for a window that page-flips now.
      vGdiDoubleWrite(ppdev, pwnd, true);
      pwnd->pfnVerifyDB = vVerifyHeidiUnclippedPageFlipDB;
      return GL_PAGEFLIP_FLIPPING;
    case GL_PAGEFLIP_LEAVE:
      // Leaving is allowed in either mode, and also brings back the automatic strategy that a
      // refused or ended flip had replaced by the null one.
      if (pwnd->ulDBMode == OGLDB_PAGEFLIP) vLeavePageFlip(ppdev, pwnd);
      pwnd->pfnVerifyDB = vVerifyBlitDB;
      return GL_PAGEFLIP_BLITTING;
    case GL_PAGEFLIP_QUERY:
      return pwnd->ulDBMode == OGLDB_PAGEFLIP ? GL_PAGEFLIP_FLIPPING : GL_PAGEFLIP_BLITTING;
    case GL_PAGEFLIP_CLIENT_ON:
      // While this bit is set, vVerifyBlitDB does not choose flipping for a sole active window.
      gli->flSoftimage |= kHeidi;
      return GL_PAGEFLIP_CLIENT_IS_ON;
    case GL_PAGEFLIP_CLIENT_OFF:
      gli->flSoftimage &= ~kHeidi;
      return GL_PAGEFLIP_CLIENT_IS_OFF;
    default:
      return GL_PAGEFLIP_REFUSED;
  }
}

LONG GlintAddSwapHintRect(PVOID pvIn, PDEV* ppdev) {
  WNDOBJ* pwo = pwoFromRequest(pvIn);
  OglWindow* pwnd = pwo ? pwndFromWndObj(ppdev, pwo) : nullptr;
  if (!pwnd) return kSwapHintNone;
  const int64_t w = pwnd->rclClient.right - pwnd->rclClient.left, h = pwnd->rclClient.bottom - pwnd->rclClient.top;
  const int64_t x = static_cast<LONG>(ulRequestWord(pvIn, GLREQ_HINT_X));
  const int64_t y = static_cast<LONG>(ulRequestWord(pvIn, GLREQ_HINT_Y));
  const int64_t cx = static_cast<LONG>(ulRequestWord(pvIn, GLREQ_HINT_W));
  const int64_t cy = static_cast<LONG>(ulRequestWord(pvIn, GLREQ_HINT_H));
  // A hint for the whole client area is answered without being stored.
  if (x == 0 && y == 0 && cx == w && cy == h) return kSwapHintFull;
  // In 64 bits: no sum of client words can overflow.
  auto clamp = [](int64_t v, int64_t hi) { return v < 0 ? 0 : v > hi ? hi : v; };
  // The request counts y from the bottom, the stored rectangle from the top. In a client 400 high,
  // y 50 with height 100 becomes 250 to 350; x -10 with width 30 is cut to 0 to 20.
  const RECTL r{static_cast<LONG>(clamp(x, w)), static_cast<LONG>(clamp(h - y - cy, h)),
                static_cast<LONG>(clamp(x + cx, w)), static_cast<LONG>(clamp(h - y, h))};
  if (r.left >= r.right || r.top >= r.bottom) return kSwapHintNone;
  if (pwnd->cSwapHints >= GL_SWAP_HINTS_MAX) {
    // The array stops growing; the next swap copies the whole window, and
    // later hints until then change nothing.
    pwnd->cSwapHints = GL_SWAP_HINTS_WHOLE;
    return kSwapHintFull;
  }
  if (pwnd->cSwapHints >= pwnd->cSwapHintsMax) {
    const ULONG cap = pwnd->cSwapHintsMax + GL_SWAP_HINTS_STEP < GL_SWAP_HINTS_MAX
                          ? pwnd->cSwapHintsMax + GL_SWAP_HINTS_STEP
                          : GL_SWAP_HINTS_MAX;
    // The larger array is obtained before the old one is freed, so if memory runs out the hints
    // already stored stay intact.
    auto* p = static_cast<RECTL*>(EngAllocMem(FL_ZERO_MEMORY, cap * sizeof(RECTL), ulAllocTag));
    if (!p) return kSwapHintNone;
    if (pwnd->prclSwapHints) {
      std::memcpy(p, pwnd->prclSwapHints, pwnd->cSwapHints * sizeof(RECTL));
      EngFreeMem(pwnd->prclSwapHints);
    }
    pwnd->prclSwapHints = p;
    pwnd->cSwapHintsMax = cap;
  }
  pwnd->prclSwapHints[pwnd->cSwapHints++] = r;
  // A flipping window has its strategy run at once: the sole-window and full-screen ones both give
  // up flipping when they find a hint, and the next swap can then copy only the hinted parts.
  if (pwnd->ulDBMode == OGLDB_PAGEFLIP && pwnd->pfnVerifyDB) pwnd->pfnVerifyDB(ppdev, pwnd);
  return kSwapHintFull;
}

LONG GlintSwapLayerBuffers(PVOID pvIn, PDEV* ppdev) {
  GlintInfo* gli = Gli(ppdev);
  WNDOBJ* pwo = pwoFromRequest(pvIn);
  if (!pwo || !gli || !ppdev->pGlintExt) {
    // The GDI mask is put back even when the request is refused, so no layer mask outlives the
    // call.
    if (gli) gli->ulCurrentWriteMask = gli->ulGdiWriteMask;
    return 0;
  }
  GlintExtInfo* ext = ppdev->pGlintExt;
  OglWindow* pwnd = pwndFromWndObj(ppdev, pwo);
  const ULONG planes = ulRequestWord(pvIn, GLREQ_LAYER_PLANES);
  // -1 means that no path has done the swap yet; the ordinary swap near the end then does it.
  LONG answer = -1;
  if (ext->ulPlaneMode != GLEXT_PLANES_OVERLAY) {
    gli->ulCurrentWriteMask = kWriteMaskAll;
  } else {
    gli->ulCurrentWriteMask = planes == 1 ? kWriteMaskColour : planes == 2 ? kWriteMaskOverlay : kWriteMaskAll;
    const ULONG old = ext->flExt;
    // The low half keeps a history of two bits per swap, newest lowest, and the high half is
    // untouched. A history of 1 (colour) followed by an overlay swap becomes (1 << 2) | 2 = 6.
    ext->flExt = (old & 0xFFFF0000u) | ((old & 0x3FFF) << 2) | (planes == 1 ? 1 : planes == 2 ? 2 : 0);
    const bool flipping = pwnd && pwnd->ulDBMode == OGLDB_PAGEFLIP;
    if (gli->flSoftimage & kSoftimage351) {
      if (flipping) {
        if (planes == 2) {
          gli->ulCurrentWriteMask = gli->ulGdiWriteMask;
          return 1;
        }
        // The previous swap was of the overlay alone, which is answered without a flip. Its planes
        // are copied now, under the overlay mask, before the colour swap shows the other buffer.
        if ((old & 0x2) && !(old & GLEXT_FL_CREATE_ARG)) {
          const ULONG saved = gli->ulCurrentWriteMask;
          gli->ulCurrentWriteMask = kWriteMaskOverlay;
          bCopyScreenBuffer(ppdev, 0);
          gli->ulCurrentWriteMask = saved;
        }
        ext->flExt &= ~GLEXT_FL_CREATE_ARG;
      }
    } else if (gli->flSoftimage & kSoftimage) {
      if (planes == 1 && (ext->flExt & GLEXT_FL_CREATE_ARG)) {
        vLoadGdiContext(ppdev);
        vSync_GL(ppdev);
        // Double write is off while the overlay regions are cleared, so that the clear does not
        // reach both buffers. The waits below let it finish before double write comes on again.
        vSetDoubleWrite_GL(ppdev, 0, -1);
        RECTL board = rclBoardOf(ppdev);
        bClearOverlayRegions(ppdev, &board, 1, 1);
        bGLintDmaWaitComplete(ppdev);
        T_GLintSync(ppdev);
        vSetDoubleWrite_GL(ppdev, 1, -1);
        ext->flExt &= ~GLEXT_FL_CREATE_ARG;
      }
    } else if (pwnd && !flipping && (ppdev->ul3DCaps & CAPS3D_PFD_SWAP_LAYER)) {
      // The copy did the swap: answered as done.
      answer = bCopyClientScreenBuffer(ppdev, pwo, 1) ? 1 : 0;
    }
  }
  if (answer < 0) answer = GlintSwapBuffers(ppdev->sbFront.pso, pwo) ? 1 : 0;
  // Hints count for one swap only. Without this reset the next one would copy just the old
  // rectangles.
  if (pwnd) pwnd->cSwapHints = 0;
  gli->ulCurrentWriteMask = gli->ulGdiWriteMask;
  return answer;
}

// Bank switching: the screen outside the window is copied into the back
// buffer, then GDI drawing goes to both buffers as with double write.
// The second form copies under the colour-only write mask.
namespace {
BOOL bBankSwitchOn(PDEV* ppdev, WNDOBJ* pwo, bool bColourOnly) {
  OglWindow* pwnd = ppdev && pwo ? pwndFromWndObj(ppdev, pwo) : nullptr;
  if (!pwnd) return FALSE;
  GlintInfo* gli = ppdev->pGLInfo;
  const ULONG saved = gli ? gli->ulCurrentWriteMask : 0;
  if (bColourOnly && gli) gli->ulCurrentWriteMask = kWriteMaskColour;
  const BOOL copied = bCopyNonClientScreenBuffer(ppdev, pwo, 0);
  // The mask is restored before the result is looked at, so a failed copy does not leave the
  // colour mask behind.
  if (bColourOnly && gli) gli->ulCurrentWriteMask = saved;
  // Double write starts only after a successful copy, because it carries over new drawing alone
  // and not what was on the screen before.
  return copied ? bEnableDoubleWrite(ppdev, pwnd) : FALSE;
}
}  // namespace

BOOL bEnableBankSwitching(PDEV* ppdev, WNDOBJ* pwo) { return bBankSwitchOn(ppdev, pwo, false); }

BOOL bEnableSoftimageBankSwitching(PDEV* ppdev, WNDOBJ* pwo) { return bBankSwitchOn(ppdev, pwo, true); }

// The screen surfaces exchanged back when the back buffer is shown, then
// double write off.
VOID vDisableBankSwitching(PDEV* ppdev, OglWindow* pwnd) {
  if (!ppdev || !pwnd) return;
  if (pwnd->bBackShown) bExchangeBuffers(ppdev, 0);
  // Going through vDisableDoubleWrite also clears the window's own flag on a board without double
  // buffering.
  vDisableDoubleWrite(ppdev, pwnd);
}
