// Command submission: the client's command buffer, read once into kernel
// memory and checked (header, range, block-length table, the words it may
// send by the client register policy), then moved to the chip by the
// render context's transport: DMA of the checked copy from the driver's
// staging buffer (queued for the interrupt routine, queued in the Gamma's
// own input FIFO, or started directly) or copies into the input FIFO in
// chunks of the free space. A complex clip replays the buffer block by block per clip
// rectangle. Every wait is bounded and fails the send.
#include <cstring>

#include "gfxhw.h"
#include "hal.h"
#include "glstate.h"
#include "glsubmit.h"

namespace {

// Clip-rectangle registers loaded before each replay of a per-clip block.
LONG LoadClipRect(PDEV* ppdev, ULONG ulMin, ULONG ulMax) {
  const ULONG failures = ppdev->ulGlintWaitFailures;
  bGLintDmaWaitComplete(ppdev);
  const bool sx = ppdev->flChipClass & CC_300SX;
  T_GLintIFifoWait(ppdev, sx ? 2 : 4);
  vIFifoRegWrite_GL(ppdev, GLTAG_SCISSOR_MIN, ulMin);
  vIFifoRegWrite_GL(ppdev, GLTAG_SCISSOR_MAX, ulMax);
  if (!sx) {
    vIFifoRegWrite_GL(ppdev, GLTAG_Y_LIMITS, (ulMax & 0xFFFF0000u) | (ulMin >> 16));
    vIFifoRegWrite_GL(ppdev, GLTAG_X_LIMITS, (ulMax << 16) | (ulMin & 0xFFFFu));
  }
  return ppdev->ulGlintWaitFailures == failures ? 1 : -1;
}

// The room the Gamma's input FIFO must show before another transfer is
// queued in it: the FIFO depth less two entries per queue slot plus two,
// kept between the two entries of one DMA pair and what the FIFO can ever
// report (a long queue would otherwise ask for nothing or for the
// impossible).
LONG GammaRoomNeeded(PDEV* ppdev, ULONG ulLength) {
  const LONG depth = static_cast<LONG>(ppdev->pGLInfo ? ppdev->pGLInfo->ulFifoDepth : 0);
  const LONG most = depth - static_cast<LONG>(ppdev->ulFifoReserve);
  LONG need = depth - 2 * static_cast<LONG>(ulLength) + 2;
  if (need > most) need = most;
  if (need < 2) need = 2;
  return need;
}

// The work in flight in the Gamma is bounded by the room it leaves in its
// input FIFO; an idle Gamma has nothing in flight. A DMACount read spaces
// the polls; the wait is bounded.
BOOL bGammaQueueRoom(PDEV* ppdev, ULONG ulLength) {
  const LONG need = GammaRoomNeeded(ppdev, ulLength);
  return bGlintWaitUntil(
      ppdev,
      [&] {
        const LONG space = static_cast<LONG>(T_GLintCtrlRegRead(ppdev, GLINT_IN_FIFO_SPACE)) -
                           static_cast<LONG>(ppdev->ulFifoReserve);
        return space >= need || (T_GLintCtrlRegRead(ppdev, GAMMA_COMMAND_STATUS) & ~2u) == 4u;
      },
      [&] { T_GLintCtrlRegRead(ppdev, GLINT_DMA_COUNT); });
}

}  // namespace

// ---- The command buffer ----

BOOL bIcdReadUser(PVOID pvDst, const VOID* pvSrc, ULONG cb) {
  if (!cb) return TRUE;
  if (!pvDst || !pvSrc) return FALSE;
  return EngCopyFromUser(pvDst, pvSrc, cb);
}

LONG lIcdReadRange(const ULONG* pulBuf, ULONG cBufWords, BOOL bUser, ICD_RANGE* pr) {
  if (!pulBuf || !pr) return -1;
  std::memset(pr, 0, sizeof *pr);
  ULONG hdr[ICB_HEADER_WORDS_2] = {};
  const ULONG n = cBufWords < ICB_HEADER_WORDS_2 ? cBufWords : ICB_HEADER_WORDS_2;
  if (n == 0) return -1;
  if (bUser) {
    if (!bIcdReadUser(hdr, pulBuf, 4 * n)) return -1;
  } else {
    std::memcpy(hdr, pulBuf, 4 * n);
  }
  pr->ulLayout = hdr[ICB_WORD_LAYOUT];
  ULONG first;
  if (pr->ulLayout == 2) {
    first = ICB_RANGE_FIRST_2;
    if (cBufWords < ICB_HEADER_WORDS_2) return -1;
  } else if (pr->ulLayout <= 3) {
    first = ICB_RANGE_FIRST_013;
    if (cBufWords < ICB_HEADER_WORDS_013) return -1;
  } else {
    return -1;
  }
  pr->cBlocks = hdr[first + ICB_RANGE_BLOCKS];
  pr->ulMarker = hdr[first + ICB_RANGE_MARKER];
  pr->ulTable = hdr[first + ICB_RANGE_TABLE];
  pr->cWords = hdr[first + ICB_RANGE_COUNT];
  pr->ulStart = hdr[first + ICB_RANGE_START];
  // The range lies inside the buffer, computed without wrapping.
  if (static_cast<ULONGLONG>(pr->ulStart) + pr->cWords > cBufWords) return -1;
  return 1;
}

VOID vIcdClientForce(PDEV* ppdev, const RenderContext* prc, CLIENT_FORCE* pf) {
  const GlintExtInfo* ext = ppdev ? ppdev->pGlintExt : nullptr;
  const bool up = prc && prc->bBottomUp;
  pf->ulFBReadMode = (ext ? ext->ulFBReadMode : 0) | (up ? GL_FB_READ_BOTTOM_UP : 0);
  pf->ulLBReadMode = (ext ? ext->ulLBReadMode : 0) | (up ? GL_LB_READ_BOTTOM_UP : 0);
}

BOOL bIcdClientWordsAllowed(PDEV* ppdev, const RenderContext* prc, PULONG pul, ULONG cWords) {
  CLIENT_FORCE force;
  vIcdClientForce(ppdev, prc, &force);
  return bClientWordsAllowed(ppdev ? ppdev->flChipClass : 0, pul, cWords, &force);
}

// ---- Transports ----

VOID vIcdSyncPendingCopy(PDEV* ppdev) {
  if (!(ppdev->ul3DCaps & CAPS3D_COPY_PENDING)) return;
  ppdev->ul3DCaps &= ~CAPS3D_COPY_PENDING;
  if (ppdev->fn.pfnSync) ppdev->fn.pfnSync(ppdev);
}

// The queue producer: one transfer of the driver's own DMA buffers, queued
// in the Gamma's input FIFO, in the InterruptCmdBuf ring for the interrupt
// routine, or started directly.
BOOL DMASendData(PDEV* ppdev, ULONG ulBusAddress, ULONG ulWords) {
  // The chip fetches only from the driver's own DMA buffers.
  if (!ulWords || !bDmaRangeIsOwn(ulBusAddress, ulWords)) return FALSE;
  GlintInfo* gli = ppdev->pGLInfo;
  InterruptCmdBuf* icb = gli ? gli->pInterruptCmdBuf : nullptr;
  const ULONG length = ulGlintQueueLength(icb);
  const ULONG failures = ppdev->ulGlintWaitFailures;
  if (bGlintBoardStatus(ppdev, GBS_QUEUE) && length && bGlintBoardStatus(ppdev, GBS_GAMMA)) {
    // The Gamma queues the transfer itself: its address and count go into
    // its input FIFO as DMA tags.
    vGlintRegWriteWaited(ppdev, GLTAG_GAMMA_DMA_ADDRESS, ulBusAddress);
    T_GLintDmaCountSet(ppdev, ulWords);
    return bGammaQueueRoom(ppdev, length);
  }
  if (bGlintBoardStatus(ppdev, GBS_QUEUE) && length) {
    if (!bGlintQueueWaitRoom(ppdev, icb, length)) return FALSE;
    const ULONG head = icb->ulHead % length;
    icb->Queue[head].ulBusAddress = ulBusAddress;
    icb->Queue[head].ulWords = ulWords;
    icb->ulHead = (head + 1) % length;
    vGlintBoardStatusClear(ppdev, GBS_IDLE);
    // The error interrupt this raises makes the interrupt routine start an
    // idle queue.
    T_GLintCtrlRegWrite(ppdev, GLINT_ERROR_FLAGS, GLINT_ERROR_CLEAR_ALL);
    if (ppdev->pvRegisterBase)
      READ_REGISTER_ULONG(reinterpret_cast<PULONG>(static_cast<uint8_t*>(ppdev->pvRegisterBase) + GLINT_FIFO_WINDOW));
    return TRUE;
  }
  // Without the queue: one transfer at a time.
  bGLintDmaWaitComplete(ppdev);
  if (ppdev->ulGlintWaitFailures != failures) return FALSE;
  if (bGlintBoardStatus(ppdev, GBS_GAMMA)) {
    vGlintRegWriteWaited(ppdev, GLTAG_GAMMA_DMA_ADDRESS, ulBusAddress);
  } else {
    T_GLintCtrlRegWrite(ppdev, GLINT_DMA_ADDRESS, ulBusAddress);
  }
  T_GLintDmaCountSet(ppdev, ulWords);
  return ppdev->ulGlintWaitFailures == failures;
}

// The words are the kernel copy the send checked. They are copied into the
// board set's staging buffer, which no process maps, and fetched by the
// chip from there: nothing a client writes after the check reaches the
// chip. The staging buffer is reused only once the chip has finished with
// it; without one the words go through the input FIFO.
LONG DMASendData(PDEV* ppdev, RenderContext* prc, PULONG pulBuf, ULONG ulStart, ULONG cWords) {
  if (!ppdev || !prc || !prc->ulDMABusAddress || !pulBuf) return -1;
  // The context's own buffer holds only its own words.
  if (pulBuf == prc->pulCmdBuffer && ULONGLONG{ulStart} + cWords > prc->cBufferWords) return -1;
  vIcdSyncPendingCopy(ppdev);
  if (!cWords) return 1;
  const ULONG* words = pulBuf + ulStart;
  const DMA_BUFFER_DESC* st = nullptr;
#ifdef MULTI_BOARD
  // The pool serves board 0's chips alone: another board is fed its words
  // through its FIFO.
  if (ppdev->ulBoard == 0) st = pGlintStagingBuffer(ppdev);
#else
  st = pGlintStagingBuffer(ppdev);
#endif
  if (!st) return lIcdFifoWrite(ppdev, words, cWords) == 1 ? 1 : -1;
  const ULONG room = st->ulSize / 4;
  const ULONG failures = ppdev->ulGlintWaitFailures;
  for (ULONG done = 0; done < cWords;) {
    const ULONG n = cWords - done < room ? cWords - done : room;
    bGLintDmaWaitComplete(ppdev);
    if (ppdev->ulGlintWaitFailures != failures) return -1;
    std::memcpy(st->pvKernelAddress, words + done, 4 * n);
    if (!DMASendData(ppdev, st->ulBusAddressLow, n)) return -1;
    done += n;
  }
  return ppdev->ulGlintWaitFailures == failures ? 1 : -1;
}

LONG lIcdFifoWrite(PDEV* ppdev, const ULONG* pul, ULONG cWords) {
  GlintInfo* gli = ppdev->pGLInfo;
  if (!ppdev->pvRegisterBase || !gli) return -1;
  const bool sync = ppdev->pbs && ppdev->pbs->EngineSynchronization;
  ULONG done = 0;
  while (done < cWords) {
    ULONG chunk = cWords - done;
    if (sync) {
      LONG free = ppdev->lFifoFree;
      if (free <= 0) {
        if (!bGlintWaitUntil(ppdev, [&] {
              free = static_cast<LONG>(T_GLintCtrlRegRead(ppdev, GLINT_IN_FIFO_SPACE)) -
                     static_cast<LONG>(ppdev->ulFifoReserve);
              return free > 0;
            }))
          return -1;
      }
      if (free != GLINT_FIFO_NO_WAIT) ppdev->lFifoFree = 0;
      if (static_cast<ULONG>(free) < chunk) chunk = static_cast<ULONG>(free);
    }
    vIFifoWordsWrite_GL(ppdev, pul + done, chunk);
    done += chunk;
  }
  return 1;
}

LONG GCFifoSendData(PDEV* ppdev, RenderContext*, PULONG pulBuf, ULONG ulStart, ULONG cWords) {
  if (!ppdev || !pulBuf) return -1;
  vIcdSyncPendingCopy(ppdev);
  return lIcdFifoWrite(ppdev, pulBuf + ulStart, cWords);
}

LONG MultiClipRectSendData(RenderContext* prc, PULONG pulBuf, ULONG cBlocks, ULONG ulMarker,
                           const USHORT* pusLengths, ULONG ulStart, ULONG cWords, PDEV* ppdev) {
  if (ulMarker != ICB_MARKER_ONCE && ulMarker != ICB_MARKER_PER_CLIP) return GLS_BAD_BLOCK_MARKER;
  ULONGLONG sum = 0;
  for (ULONG b = 0; b < cBlocks; ++b) sum += pusLengths[b];
  if (sum != cWords) return GLS_BAD_BLOCK_LENGTHS;
  PFN_GLSENDDATA send = prc->pfnSendData;
  ULONG at = ulStart;
  for (ULONG b = 0; b < cBlocks; ++b) {
    const ULONG length = pusLengths[b];
    if (ulMarker == ICB_MARKER_ONCE) {
      if (length && send(ppdev, prc, pulBuf, at, length) != 1) return -1;
      ulMarker = ICB_MARKER_PER_CLIP;
    } else {
      const ULONG c = prc->pClip ? (prc->cClip <= prc->cClipCapacity ? prc->cClip : prc->cClipCapacity) : 0;
      for (ULONG r = 0; r < c && length; ++r) {
        if (LoadClipRect(ppdev, prc->pClip[r].ulMin, prc->pClip[r].ulMax) != 1) return -1;
        if (send(ppdev, prc, pulBuf, at, length) != 1) return -1;
      }
      ulMarker = ICB_MARKER_ONCE;
    }
    at += length;
  }
  return 1;
}

// ---- The send escapes ----

namespace {

// The wait of a window that a page-flip swap left waiting for the retrace
// that shows its new buffer: bit 4 of IntFlags (cleared by the swap), or on
// a PERMEDIA-class chip whose video control has bit 9 or 10 the retrace
// bit 7 of that register reading 0. Bounded: a chip that never retraces
// fails the send.
// A GID-clipped window whose clip is complex. No word a client may send
// turns the chip's GID test on, so the GID planes alone would not keep
// the buffer off the windows over this one: the visible rectangles clip
// it, the whole buffer sent under each one's scissor (they do not
// overlap, so each pixel is drawn once), and the window's GID scissor is
// loaded again after.
LONG lSendPerVisibleRect(PDEV* ppdev, RenderContext* prc, const ICD_SEND& s) {
  if (!s.r.cWords) return GLS_SUCCESS;
  const ULONG c = prc->pClip ? (prc->cClip <= prc->cClipCapacity ? prc->cClip : prc->cClipCapacity) : 0;
  LONG status = 1;
  for (ULONG r = 0; r < c && status == 1; ++r)
    if (LoadClipRect(ppdev, prc->pClip[r].ulMin, prc->pClip[r].ulMax) != 1 ||
        prc->pfnSendData(ppdev, prc, s.pulWords, s.ulBase, s.r.cWords) != 1)
      status = -1;
  const OglWindow* pwnd = prc->pwnd;
  if (LoadClipRect(ppdev, pwnd->ulGidScissorMin, pwnd->ulGidScissorMax) != 1) status = -1;
  return status;
}

}  // namespace

LONG lIcdTakeRange(PDEV* ppdev, RenderContext* prc, ICD_SEND* ps) {
  std::memset(ps, 0, sizeof *ps);
  if (!prc->pulCmdBuffer || !prc->cBufferWords) return -1;
  const BOOL user = prc->ulTransport != RC_TRANSPORT_DMA;
  if (lIcdReadRange(prc->pulCmdBuffer, prc->cBufferWords, user, &ps->r) != 1) return -1;
  if (!ps->r.cWords) return 1;
  // The range is copied into kernel memory once, from a user view or from
  // the DMA buffer the client keeps mapped: what is checked is what is
  // sent, whatever the client writes afterwards.
  ps->pulCopy = static_cast<PULONG>(EngAllocMem(0, 4 * ps->r.cWords, ulAllocTag));
  if (!ps->pulCopy) return GLS_NO_MEMORY;
  if (user) {
    if (!bIcdReadUser(ps->pulCopy, prc->pulCmdBuffer + ps->r.ulStart, 4 * ps->r.cWords)) {
      vIcdReleaseRange(ps);
      return -1;
    }
  } else {
    std::memcpy(ps->pulCopy, prc->pulCmdBuffer + ps->r.ulStart, 4 * ps->r.cWords);
  }
  ps->pulWords = ps->pulCopy;
  ps->ulBase = 0;
  (void)ppdev;
  return 1;
}

VOID vIcdReleaseRange(ICD_SEND* ps) {
  if (ps->pulCopy) EngFreeMem(ps->pulCopy);
  if (ps->pusLengths) EngFreeMem(ps->pusLengths);
  ps->pulCopy = nullptr;
  ps->pusLengths = nullptr;
}

LONG lIcdTakeBlocks(PDEV* ppdev, RenderContext* prc, ICD_SEND* ps) {
  const ICD_RANGE& r = ps->r;
  if (r.ulMarker != ICB_MARKER_ONCE && r.ulMarker != ICB_MARKER_PER_CLIP) return GLS_BAD_BLOCK_MARKER;
  // No more blocks than words, and the table inside the buffer.
  if (r.cBlocks > r.cWords) return GLS_BAD_BLOCK_LENGTHS;
  const ULONG tableWords = (r.cBlocks + 1) / 2;
  if (static_cast<ULONGLONG>(r.ulTable) + tableWords > prc->cBufferWords) return GLS_BAD_BLOCK_LENGTHS;
  if (!r.cBlocks) return r.cWords ? -31 : 1;
  ps->pusLengths = static_cast<USHORT*>(EngAllocMem(0, 4 * tableWords, ulAllocTag));
  if (!ps->pusLengths) return GLS_NO_MEMORY;
  const PULONG table = prc->pulCmdBuffer + r.ulTable;
  if (prc->ulTransport != RC_TRANSPORT_DMA) {
    if (!bIcdReadUser(ps->pusLengths, table, 4 * tableWords)) return -1;
  } else {
    std::memcpy(ps->pusLengths, table, 4 * tableWords);
  }
  ULONGLONG sum = 0;
  for (ULONG b = 0; b < r.cBlocks; ++b) sum += ps->pusLengths[b];
  if (sum != r.cWords) return GLS_BAD_BLOCK_LENGTHS;
  // Each block is a whole run of packets: the driver's clip words go
  // between blocks.
  ULONG at = ps->ulBase;
  for (ULONG b = 0; b < r.cBlocks; ++b) {
    if (!bIcdClientWordsAllowed(ppdev, prc, ps->pulWords + at, ps->pusLengths[b])) return -1;
    at += ps->pusLengths[b];
  }
  return 1;
}

LONG GlintSendData(PVOID pvIn, PDEV* ppdev) {
  RenderContext* prc = pRenderContextFromRequest(ppdev, pvIn);
  if (!prc) return GLS_BAD_CONTEXT;
  OglWindow* pwnd = prc->pwnd;
  if (!pwnd || pwnd->ulMagic != OGLWINDOW_MAGIC) return GLS_BAD_WINDOW;
  WNDOBJ* pwo = pwoFromRequest(pvIn);
  if (!pwo) return GLS_NO_WNDOBJ;
  // Clip, client rectangle and GID come from the escape's window: it must
  // be the one the context draws into.
  if (pwnd->pwo != pwo) return GLS_BAD_WINDOW;
  if (!prc->pulCmdBuffer || !prc->pfnSendData) return GLS_FAILED;
  GlintExtInfo* ext = ppdev->pGlintExt;
  if (!ext) return GLS_FAILED;
  const ULONG board = ppdev->ulBoard < TROVAD_MAX_BOARDS ? ppdev->ulBoard : 0;
  const ULONG uniq = pwo->coClient.iUniq;

  // Read and check everything the client gave before anything moves.
  ICD_SEND s;
  LONG status = lIcdTakeRange(ppdev, prc, &s);
  if (status != 1) {
    vIcdReleaseRange(&s);
    return status == -14 ? GLS_NO_MEMORY : GLS_FAILED;
  }
  const bool gid = bGidClipsWindow(ext, pwnd);
  const bool multi = !gid && pwo->coClient.iDComplexity == DC_COMPLEX;
  if (multi) {
    status = lIcdTakeBlocks(ppdev, prc, &s);
  } else if (!bIcdClientWordsAllowed(ppdev, prc, s.pulWords + s.ulBase, s.r.cWords)) {
    status = GLS_FAILED;
  }
  if (status != 1) {
    vIcdReleaseRange(&s);
    return status == -14 ? GLS_NO_MEMORY : status;
  }

  if (gid) {
    if (pwnd->aulClipId[board] != uniq || (pwnd->bGidShared && ext->pwndGidLast != pwnd)) {
      UpdateWindowGidPlanes(ppdev, prc, pwo);
      pwnd->aulClipId[board] = uniq;
    }
    ext->pwndGidLast = pwnd;
  }
  if (lGlintCurrentContext(board) != lRcContextId(prc, ppdev)) vGlintSwitchContext(ppdev, lRcContextId(prc, ppdev));
  if (prc->ulCreateArg) ext->flExt |= GLEXT_FL_CREATE_ARG;
  if (prc->aulClipSerial[board] != uniq || prc->ulClipDrawBuffer != prc->ulDrawBuffer) {
    RECTL client = pwo->rclClient;
    status = UpdateCachedClipInfo(prc, pwo, &client) == 1 ? 1 : GLS_FAILED;
    if (status == 1) {
      prc->aulClipSerial[board] = uniq;
      prc->ulClipDrawBuffer = prc->ulDrawBuffer;
      if (UpdateScissorRegs(prc, ppdev, prc->bScissorEnabled) != 1 ||
          UpdateWindowRegisters(ppdev, prc, &client, 1) != 1 ||
          (bGlintBoardStatus(ppdev, GBS_GAMMA) && UpdateRectangle2DControl(ppdev, prc, pwo) != 1))
        status = GLS_FAILED;
      else if (ppdev->GLINT_CAPS & GLINT_CAPS_SCANLINE_INTERLEAVE)
        UpdateScanLineOwnership(ppdev, static_cast<ULONG>(prc->bBottomUp ? client.bottom - 1 : client.top));
    }
    if (status != 1) {
      vIcdReleaseRange(&s);
      return status;
    }
  }
  if (pwnd->bWaitRetrace) {
    if (!bGlWaitRetrace(ppdev)) {
      vIcdReleaseRange(&s);
      return GLS_FAILED;
    }
    pwnd->bWaitRetrace = 0;
  }

  if (gid && pwo->coClient.iDComplexity == DC_COMPLEX) {
    status = lSendPerVisibleRect(ppdev, prc, s);
  } else if (gid || pwo->coClient.iDComplexity == DC_TRIVIAL || pwo->coClient.iDComplexity == DC_RECT) {
    status = s.r.cWords ? prc->pfnSendData(ppdev, prc, s.pulWords, s.ulBase, s.r.cWords) : GLS_SUCCESS;
  } else if (multi) {
    status = MultiClipRectSendData(prc, s.pulWords, s.r.cBlocks, s.r.ulMarker, s.pusLengths, s.ulBase,
                                   s.r.cWords, ppdev);
  } else {
    // A clip complexity the engine does not define: nothing is drawn.
    status = GLS_SUCCESS;
  }
  vIcdReleaseRange(&s);
  return status;
}

LONG GlintSendDataTexTransient(PVOID pvIn, PDEV* ppdev) {
  RenderContext* prc = pRenderContextFromRequest(ppdev, pvIn);
  if (!prc) return GLS_BAD_CONTEXT;
  ReloadTexTransient(ppdev, prc, ulRequestWord(pvIn, 20), ulRequestWord(pvIn, 28), ulRequestWord(pvIn, 24));
  return GlintSendData(pvIn, ppdev);
}

// A PERMEDIA-class chip whose video control watches the retrace clears its
// pending bit when the retrace came; any other chip latches the retrace
// flag. Bounded: FALSE (the failure counted) when the chip never answered.
BOOL bGlWaitRetrace(PDEV* ppdev, ULONG ulPolls) {
  if ((ppdev->flChipClass & CC_PERMEDIA_CLASS) &&
      (T_GLintCtrlRegRead(ppdev, GLINT_VIDEO_CONTROL) & GLINT_VC_RETRACE_WATCH))
    return bGlintWaitUntil(
        ppdev, [&] { return (T_GLintCtrlRegRead(ppdev, GLINT_VIDEO_CONTROL) & GLINT_VC_RETRACE_PENDING) == 0; },
        ulPolls);
  return bGlintWaitUntil(
      ppdev, [&] { return (T_GLintCtrlRegRead(ppdev, GLINT_INT_FLAGS) & GLINT_INT_RETRACE) != 0; }, ulPolls);
}
