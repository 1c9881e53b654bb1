// Window and screen-buffer tools: the queries and finders over a PDEV's
// OpenGL windows, the copies between the two screen buffers (the whole
// board, the screen outside a window, a window's client area), their
// exchange through a 32-line strip, and double write.
#include "gfxhw.h"
#include "trovad.h"
#include "drawables.h"
#include "glext.h"
#include "oglwindow.h"
#include "gldraw.h"

namespace {

// Passed as the last argument of each blit here; under Windows GDI's two-byte raster codes, 0xCCCC
// copies the source unchanged for foreground and background alike.
constexpr ULONG kRopSrcCopy = 0xCCCC;
constexpr ULONG kBoardA41 = GFX_BOARD_VELARA_PRO_DUAL, kBoardA42 = GFX_BOARD_VELARA_PRO_GEOMETRY;
// A 0xA42 clears and tests both bits, the other boards that use this register only bit 0.
// Switching on sets bit 0 alone on either kind.
constexpr ULONG kDoubleWriteBit = 0x1, kDoubleWriteBits = 0x3;
// Flag word bits of the board record that make a 0xA42 keep the register's
// other bits.
constexpr ULONG kHdwKeepStrap = 0x6;

// The search starts at pwndStart itself, not after it, so a caller that wants the next match
// passes the pwndNext of the last one. Null starts at the head of the list, and a start that is
// not in the list finds nothing.
template <typename Pick>
OglWindow* pwFind(PDEV* ppdev, OglWindow* pwndStart, Pick pick) {
  if (!ppdev || !ppdev->pGlintExt) return nullptr;
  OglWindow* w = ppdev->pGlintExt->pWindows;
  if (pwndStart) {
    while (w && w != pwndStart) w = w->pwndNext;
  }
  // A record without the live magic is passed over, but its link is still followed.
  for (; w; w = w->pwndNext)
    if (w->ulMagic == OGLWINDOW_MAGIC && pick(*w)) return w;
  return nullptr;
}

// The three modes that count as having a back buffer. A page-flipping window is therefore found by
// both pwPageFlipedOGL and pwBackBufferedOGL.
bool bBackBuffered(ULONG m) { return m == OGLDB_BLIT || m == OGLDB_PAGEFLIP || m == OGLDB_COLOURSPACE; }

// Null and the all-ones pointer both mean that no window was given; neither may be dereferenced.
bool bWndObjGiven(const WNDOBJ* pwo) {
  return pwo && reinterpret_cast<intptr_t>(pwo) != static_cast<intptr_t>(-1);
}

// The board code (EEPROM word 2) as the chip class carries it.
const HDW* pHdw0(PDEV* ppdev) { return ppdev->pHdl ? ppdev->pHdl->hdw[0] : nullptr; }
// The chip class flag wins over the board record. Without a record the answer is 0.
ULONG ulBoardCode(PDEV* ppdev) {
  if (ppdev->flChipClass & CC_BOARD_A41) return kBoardA41;
  const HDW* w = pHdw0(ppdev);
  return w ? w->board_code : 0;
}

// The copies' common frame: the GDI register context with the current
// write mask, then back to the saved mask and the context that was loaded.
class GdiFrame {
 public:
  // The loaded context is noted before the switch, since the destructor needs it. The switch
  // precedes the mask write so that the mask lands in the GDI context.
  explicit GdiFrame(PDEV* ppdev) : ppdev_(ppdev) {
    GlintInfo* gli = ppdev->pGLInfo;
    entry_ = lGlintCurrentContext(ppdev->ulBoard);
    if (gli && entry_ != gli->l2DContext) vGlintSwitchContext(ppdev, gli->l2DContext);
    T_GLintIFifoWait(ppdev, 1);
    if (gli) vIFifoRegWrite_GL(ppdev, GLTAG_FB_HW_WRITE_MASK, gli->ulCurrentWriteMask);
  }
  // Undoes the constructor in reverse: the mask goes back while the GDI context is still loaded,
  // then the entry context returns. A negative entry means there was no context to return to.
  ~GdiFrame() {
    GlintInfo* gli = ppdev_->pGLInfo;
    T_GLintIFifoWait(ppdev_, 1);
    if (gli) vIFifoRegWrite_GL(ppdev_, GLTAG_FB_HW_WRITE_MASK, gli->ulGdiWriteMask);
    if (gli && entry_ != gli->l2DContext && entry_ >= 0) vGlintSwitchContext(ppdev_, entry_);
  }
  // A copy would run the destructor twice and so switch contexts at the wrong moment.
  GdiFrame(const GdiFrame&) = delete;
  GdiFrame& operator=(const GdiFrame&) = delete;

 private:
  PDEV* ppdev_;
  LONG entry_;
};

// One screen-to-screen copy of r between the pair's buffers, same position.
BOOL bCopyPiece(PDEV* ppdev, const RECTL& r, bool bToFront) {
  // An empty or inverted rectangle is a success with nothing drawn. Callers rely on this and pass
  // clamped rectangles unchecked.
  if (r.left >= r.right || r.top >= r.bottom) return TRUE;
  // While no current pair has been set, the fixed front and back buffers stand in. After a flip
  // the current pair may have swapped roles.
  ScreenBuffer* psbF = ppdev->psbCurrent ? ppdev->psbCurrent : &ppdev->sbFront;
  ScreenBuffer* psbB = ppdev->psbCurrentBack ? ppdev->psbCurrentBack : &ppdev->hb.sbBack;
  PFN_BLITSINGLE pfn = ppdev->fn.apfnBlitFromScreen[0];
  if (!pfn || !psbF->pso || !psbB->pso) return FALSE;
  RECTL rcl = r;
  POINTL ptl{r.left, r.top};
  return bToFront ? pfn(psbF->pso, psbB->pso, nullptr, &rcl, &ptl, nullptr, nullptr, kRopSrcCopy)
                  : pfn(psbB->pso, psbF->pso, nullptr, &rcl, &ptl, nullptr, nullptr, kRopSrcCopy);
}

}  // namespace

// Moves the front buffer's rectangle to the origin: {0, 1024, 1280, 2048} becomes {0, 0, 1280,
// 1024}. Callers read the board's width and height straight from right and bottom.
RECTL rclBoardOf(PDEV* ppdev) {
  const RECTL& s = ppdev->sbFront.rcl;
  return RECTL{0, 0, s.right - s.left, s.bottom - s.top};
}

// out needs room for four rectangles. With a = {0,0,100,100} and b = {20,30,60,70} the pieces are
// {0,0,100,30}, {0,30,20,70}, {60,30,100,70} and {0,70,100,100}.
LONG lRectPiecesOutside(RECTL* out, const RECTL& a, const RECTL& b) {
  // a minus b, at most four pieces; 0 pieces when b covers a; the whole of
  // a when they do not meet.
  if (a.left >= a.right || a.top >= a.bottom) return 0;
  // Right and bottom are exclusive, so rectangles that only share an edge do not meet. An empty b
  // cuts nothing out either.
  if (b.left >= a.right || b.right <= a.left || b.top >= a.bottom || b.bottom <= a.top || b.left >= b.right ||
      b.top >= b.bottom) {
    out[0] = a;
    return 1;
  }
  LONG n = 0;
  // The side pieces are held to the lines that a and b share. The top and bottom pieces take the
  // full width, so no pixel lies in two pieces.
  const LONG top = b.top > a.top ? b.top : a.top, bottom = b.bottom < a.bottom ? b.bottom : a.bottom;
  if (a.top < b.top) out[n++] = RECTL{a.left, a.top, a.right, b.top};
  if (a.left < b.left) out[n++] = RECTL{a.left, top, b.left, bottom};
  if (b.right < a.right) out[n++] = RECTL{b.right, top, a.right, bottom};
  if (b.bottom < a.bottom) out[n++] = RECTL{a.left, b.bottom, a.right, a.bottom};
  return n;
}

// The first context node is embedded in the window record, so a window without a context still has
// a node; the null and magic tests tell the two apart.
RenderContext* prcFirstOfWindow(OglWindow* pwnd) {
  if (!pwnd) return nullptr;
  RenderContext* prc = pwnd->rcFirst.prc;
  return prc && prc->ulMagic == RC_MAGIC ? prc : nullptr;
}

LONG lWindowCountGet(PDEV* ppdev) {
  if (!ppdev || !ppdev->pGlintExt) return 0;
  LONG c = 0;
  for (const OglWindow* w = ppdev->pGlintExt->pWindows; w; w = w->pwndNext)
    if (w->ulMagic == OGLWINDOW_MAGIC) ++c;
  return c;
}

BOOL bStereoUsed(PDEV*) { return FALSE; }

BOOL bAlphaPlaneUsed(PDEV* ppdev) {
  return ppdev && ppdev->pGlintExt && ppdev->pGlintExt->ulPlaneMode == GLEXT_PLANES_ALPHA;
}

BOOL bOverlayPlaneUsed(PDEV* ppdev) {
  return ppdev && ppdev->pGlintExt && ppdev->pGlintExt->ulPlaneMode == GLEXT_PLANES_OVERLAY;
}

OglWindow* pwPageFlipedOGL(PDEV* ppdev, OglWindow* pwndStart) {
  return pwFind(ppdev, pwndStart, [](const OglWindow& w) { return w.ulDBMode == OGLDB_PAGEFLIP; });
}

OglWindow* pwBackBufferedOGL(PDEV* ppdev, OglWindow* pwndStart) {
  return pwFind(ppdev, pwndStart, [](const OglWindow& w) { return bBackBuffered(w.ulDBMode); });
}

OglWindow* pwSingleBufferedOGL(PDEV* ppdev, OglWindow* pwndStart) {
  return pwFind(ppdev, pwndStart, [](const OglWindow& w) { return w.ulDBMode == OGLDB_SINGLE; });
}

// Each live window counts as a depth buffer user, whatever its contexts do with depth.
BOOL bZBufferUsed(PDEV* ppdev) { return lWindowCountGet(ppdev) > 0; }

BOOL bBackBufferUsed(PDEV* ppdev) { return pwBackBufferedOGL(ppdev, nullptr) != nullptr; }

// Walks the extension record's own context list and needs no window. pGetRCFromCtxtId instead sees
// only contexts chained to a live window.
RenderContext* prcFindCtxtId(PDEV* ppdev, LONG lId) {
  if (!ppdev || !ppdev->pGlintExt) return nullptr;
  for (RenderContext* prc = ppdev->pGlintExt->prcList; prc; prc = prc->prcNext)
    if (prc->lGlintContext == lId) return prc;
  return nullptr;
}

namespace {

// Calls visit for each context of each live window until it answers true; the result tells whether
// it did.
template <typename Visit>
bool bEachWindowContext(PDEV* ppdev, Visit visit) {
  if (!ppdev || !ppdev->pGlintExt) return false;
  for (OglWindow* w = ppdev->pGlintExt->pWindows; w; w = w->pwndNext) {
    if (w->ulMagic != OGLWINDOW_MAGIC) continue;
    for (RCNODE* n = &w->rcFirst; n; n = n->pNext) {
      // A node without a valid context ends this window's chain only; the walk goes on with the
      // next window.
      if (!n->prc || n->prc->ulMagic != RC_MAGIC) break;
      if (visit(w, n->prc)) return true;
    }
  }
  return false;
}

}  // namespace

RenderContext* pGetRCFromCtxtId(PDEV* ppdev, LONG lId) {
  RenderContext* found = nullptr;
  // The assignment runs only on a match, and its non-null value ends the walk.
  bEachWindowContext(ppdev, [&](OglWindow*, RenderContext* prc) { return prc->lGlintContext == lId && (found = prc); });
  return found;
}

OglWindow* pGetWindowFromCtxtId(PDEV* ppdev, LONG lId) {
  OglWindow* found = nullptr;
  bEachWindowContext(ppdev, [&](OglWindow* w, RenderContext* prc) { return prc->lGlintContext == lId && (found = w); });
  return found;
}

// Answers for the window's first context, or -1 when it has none.
LONG lGetCtxtIdFromWindow(PDEV*, OglWindow* pwnd) {
  RenderContext* prc = prcFirstOfWindow(pwnd);
  return prc ? prc->lGlintContext : -1;
}

// Broadcast is on when the pixel offset register holds ulBppScale, the value
// vSetBroadCastPixeloffset_GL loads to switch it on. The sync comes first so that queued writes
// have reached the register.
BOOL bCheckBroadCastPixeloffset_GL(PDEV* ppdev) {
  if (!ppdev || ulBoardCode(ppdev) != kBoardA41) return FALSE;
  T_GLintSync(ppdev);
  return QueryContextTagValue(ppdev, GLTAG_FB_PIXEL_OFFSET, -1) == ppdev->ulBppScale;
}

// Bit 0 gives the direction: 0 copies front to back, 1 back to front.
BOOL bCopyScreenBuffer(PDEV* ppdev, ULONG fl) {
  // Bit 1 (a first copy through the back record's surface word) is not
  // offered: nothing passes it.
  if (!ppdev || fl > 3 || (fl & 2)) return FALSE;
  GdiFrame frame(ppdev);
  return bCopyPiece(ppdev, rclBoardOf(ppdev), fl & 1);
}

BOOL bCopyFrameBuffer(PDEV* ppdev, ULONG fl) { return bCopyScreenBuffer(ppdev, fl); }

BOOL bCopyNonClientScreenBuffer(PDEV* ppdev, WNDOBJ* pwo, ULONG fl) {
  // Only the two directions exist; the flags go on as the direction of
  // the negative rectangles' copy.
  if (!ppdev || !bWndObjGiven(pwo) || fl > 1) return FALSE;
  OglWindow* pwnd = pwndFromWndObj(ppdev, pwo);
  if (!pwnd) return FALSE;
  GdiFrame frame(ppdev);
  if (pwo->coClient.iDComplexity == DC_COMPLEX) bUpdateNegBackbufferRects(ppdev, pwnd, &pwo->coClient.rclBounds, fl);
  // With a trivial clip the hole is the recorded client rectangle, otherwise the bounds of the
  // visible region. What lies inside those bounds but outside a complex region is left to the call
  // above.
  const RECTL& cut = pwo->coClient.iDComplexity == DC_TRIVIAL ? pwnd->rclClient : pwo->coClient.rclBounds;
  RECTL pieces[4];
  // A window that misses the board leaves the whole board as one piece.
  const LONG n = lRectPiecesOutside(pieces, rclBoardOf(ppdev), cut);
  for (LONG i = 0; i < n; ++i) bCopyPiece(ppdev, pieces[i], fl & 1);
  return TRUE;
}

BOOL bCopyClientScreenBuffer(PDEV* ppdev, WNDOBJ* pwo, ULONG fl) {
  if (!ppdev || !bWndObjGiven(pwo) || fl > 1) return FALSE;
  OglWindow* pwnd = pwndFromWndObj(ppdev, pwo);
  if (!pwnd) return FALSE;
  GdiFrame frame(ppdev);
  if (pwnd->bClipped) {
    if (ppdev->pGlintExt->pfnCopyBlt) ppdev->pGlintExt->pfnCopyBlt(ppdev, pwo);
  } else {
    RECTL r = pwnd->rclClient;
    const RECTL b = rclBoardOf(ppdev);
    // Clamping a window that lies wholly off the board inverts the rectangle: on a board 1280
    // wide, 1300 to 1500 becomes 1300 to 1280, which bCopyPiece takes as empty.
    if (r.left < b.left) r.left = b.left;
    if (r.top < b.top) r.top = b.top;
    if (r.right > b.right) r.right = b.right;
    if (r.bottom > b.bottom) r.bottom = b.bottom;
    bCopyPiece(ppdev, r, fl & 1);
  }
  return TRUE;
}

// Swaps the two buffers band by band through an off-screen strip. fl matters only when no strip
// can be had, as the direction of the copy made instead.
BOOL bExchangeBuffers(PDEV* ppdev, ULONG fl) {
  if (!ppdev || fl > 1) return FALSE;
  const RECTL board = rclBoardOf(ppdev);
  const LONG width = board.right, height = board.bottom;
  OH* poh = pohAllocate(ppdev, nullptr, width, GL_EXCHANGE_STRIP_LINES, FLOH_PERMANENT, 0);
  const bool own = poh != nullptr;
  if (!poh && ppdev->hb.pohPattern) {
    // The fallback borrows the pattern cache's memory. The exchange overwrites it, so the cached
    // patterns are dropped first.
    vPatCacheInvalidate(ppdev);
    poh = ppdev->hb.pohPattern;
  }
  ScreenBuffer* psbF = ppdev->psbCurrent ? ppdev->psbCurrent : &ppdev->sbFront;
  ScreenBuffer* psbB = ppdev->psbCurrentBack ? ppdev->psbCurrentBack : &ppdev->hb.sbBack;
  PFN_BLITSINGLE pfn = ppdev->fn.apfnBlitFromScreen[0];
  bool done = false;
  if (poh && pfn && psbF->pso && psbB->pso && ppdev->pbs) {
    SURFOBJ* pso = nullptr;
    HSURF hsurf = nullptr;
    DFBSURF* pdsurf = nullptr;
    if (bSurfaceCreate(ppdev->pbs->hdev, ppdev->flHooks, ppdev->lDelta, ppdev->iBitmapFormat, poh,
                       ppdev->pvFrameBuffer, ppdev, &pso, &hsurf, &pdsurf)) {
      {
        GdiFrame frame(ppdev);
        // A strip narrower than the board (the pattern cache's node) is
        // stepped across it.
        const LONG sw = poh->cx < width ? poh->cx : width;
        const LONG sh = poh->cy < GL_EXCHANGE_STRIP_LINES ? poh->cy : GL_EXCHANGE_STRIP_LINES;
        for (LONG y = 0; sw > 0 && sh > 0 && y < height; y += sh) {
          // With 1050 lines and a strip of 32, 32 full bands cover 1024 lines and the last band
          // has 26.
          const LONG h = height - y < sh ? height - y : sh;  // the last band is shortened
          for (LONG x = 0; x < width; x += sw) {
            const LONG w = width - x < sw ? width - x : sw;
            RECTL strip{0, 0, w, h};
            RECTL band{x, y, x + w, y + h};
            POINTL atBand{x, y}, atStrip{0, 0};
            // The front band is saved in the strip before the back overwrites it, and the back
            // then takes the saved copy. Any other order would lose one of the images.
            pfn(pso, psbF->pso, nullptr, &strip, &atBand, nullptr, nullptr, kRopSrcCopy);
            pfn(psbF->pso, psbB->pso, nullptr, &band, &atBand, nullptr, nullptr, kRopSrcCopy);
            pfn(psbB->pso, pso, nullptr, &band, &atStrip, nullptr, nullptr, kRopSrcCopy);
          }
        }
      }
      // The frame's block has closed by now, so the entry context is back before the strip's
      // surface is destroyed.
      bSurfaceDestroy(ppdev->pbs->hdev, &pso, &hsurf, &pdsurf);
      done = true;
    }
  }
  // Only a strip allocated here is freed; the pattern cache keeps its node.
  if (own) pohFree(ppdev, poh);
  // Without a strip the answer is that of a one-way copy.
  return done ? TRUE : bCopyScreenBuffer(ppdev, fl);
}

VOID vSetDoubleWrite_GL(PDEV* ppdev, ULONG ulOn, LONG lContextId) {
  if (!ppdev) return;
  const LONG l2D = ppdev->pGLInfo ? ppdev->pGLInfo->l2DContext : -1;
  const bool on = (ulOn & 3) != 0;
  // For the GDI context double write is only a flag that the drawing code consults, and no
  // register changes. A context of -1 means the one now loaded.
  if (lContextId == l2D || (lContextId == -1 && lGlintCurrentContext(ppdev->ulBoard) == l2D)) {
    if (ppdev->pbs) ppdev->pbs->ulGdiMirroring = on ? (ppdev->pbs->ulGdiMirroring | 1u) : (ppdev->pbs->ulGdiMirroring & ~1u);
    return;
  }
  const ULONG code = ulBoardCode(ppdev);
  if (code == kBoardA41) {
    vSetBroadCastPixeloffset_GL(ppdev, ulOn & 1, lContextId);
    return;
  }
  // Only a 0xA42 without the strap flags has the whole register overwritten; elsewhere the other
  // bits survive.
  const bool keep = !(code == kBoardA42) || (pHdw0(ppdev) && (pHdw0(ppdev)->state_flags & kHdwKeepStrap));
  const ULONG v = T_GLintCtrlRegRead(ppdev, GLINT_LOCAL_BUFFER_STRAP);
  if (on) {
    if (code == kBoardA42) {
      T_GLintIFifoWait(ppdev, 1);
      vIFifoRegWrite_GL(ppdev, GLTAG_FB_PIXEL_OFFSET, 0);
    }
    T_GLintCtrlRegWrite(ppdev, GLINT_LOCAL_BUFFER_STRAP, keep ? (v | kDoubleWriteBit) : kDoubleWriteBit);
  } else if (code == kBoardA42) {
    // With the other bits kept, 0x13 becomes 0x10; otherwise the register is cleared.
    T_GLintCtrlRegWrite(ppdev, GLINT_LOCAL_BUFFER_STRAP, keep ? (v & ~kDoubleWriteBits) : 0);
  } else {
    T_GLintCtrlRegWrite(ppdev, GLINT_LOCAL_BUFFER_STRAP, v & ~kDoubleWriteBit);
  }
}

BOOL bGetDoubleWrite_GL(PDEV* ppdev, LONG lContextId) {
  if (!ppdev) return FALSE;
  const LONG l2D = ppdev->pGLInfo ? ppdev->pGLInfo->l2DContext : -1;
  if (lContextId == l2D) return ppdev->pbs && (ppdev->pbs->ulGdiMirroring & 1);
  const ULONG code = ulBoardCode(ppdev);
  if (code == kBoardA41) return bCheckBroadCastPixeloffset_GL(ppdev);
  const ULONG v = T_GLintCtrlRegRead(ppdev, GLINT_LOCAL_BUFFER_STRAP);
  return code == kBoardA42 ? (v & kDoubleWriteBits) != 0 : (v & kDoubleWriteBit) != 0;
}

// Switching on loads ulBppScale. Switching off must bring back an ordinary offset: that of the
// named context's draw buffer, or, for GDI or an unknown context, the position of the current
// screen buffer.
VOID vSetBroadCastPixeloffset_GL(PDEV* ppdev, ULONG ulOn, LONG lContextId) {
  if (!ppdev) return;
  const LONG l2D = ppdev->pGLInfo ? ppdev->pGLInfo->l2DContext : -1;
  const bool gdi = lContextId == l2D;
  OglWindow* pwnd = nullptr;
  RenderContext* prc = nullptr;
  if (gdi) {
    pwnd = pwPageFlipedOGL(ppdev, nullptr);
  } else if (lContextId != -1) {
    prc = pGetRCFromCtxtId(ppdev, lContextId);
    pwnd = pGetWindowFromCtxtId(ppdev, lContextId);
  }
  ULONG offset = 0;
  if (ulOn) {
    offset = ppdev->ulBppScale;
  } else if (!gdi && pwnd) {
    // The context that was named decides, not the window's first one.
    const RenderContext* pick = prc ? prc : prcFirstOfWindow(pwnd);
    // Draw buffer codes that select neither group, and a window without a context, give offset 0.
    switch (pick ? pick->ulDrawBuffer : 0) {
      case 1: case 16: case 32: offset = pwnd->aulBufOffset[0]; break;
      case 2: case 64: case 128: offset = pwnd->aulBufOffset[1]; break;
      default: offset = 0; break;
    }
  } else {
    const ScreenBuffer* psb = ppdev->psbCurrent ? ppdev->psbCurrent : &ppdev->sbFront;
    const LONG w = ppdev->rclMemory.right - ppdev->rclMemory.left;
    // The distance in pixels from the front buffer to the current one: with memory 1280 wide and a
    // buffer 1024 lines further down, 1024 * 1280 = 1310720. A negative distance is taken as 0.
    const LONG v = (psb->rcl.top - ppdev->sbFront.rcl.top) * w + psb->rcl.left - ppdev->sbFront.rcl.left;
    offset = v > 0 ? static_cast<ULONG>(v) : 0;
  }
  T_GLintIFifoWait(ppdev, 1);
  vIFifoRegWrite_GL(ppdev, GLTAG_FB_PIXEL_OFFSET, offset);
  // The GDI context's saved copy is kept equal to the register.
  if (gdi) ppdev->ul2DSavedValues[1] = offset;
}
