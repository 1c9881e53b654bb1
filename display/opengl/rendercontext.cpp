// Render contexts: the kernel side of one rendering context of the OpenGL
// client. A context is made for a window of the calling process, bound to
// windows of its pixel format, given its command buffer (a DMA buffer at
// creation, or the client's section later), and freed by the client, by
// the engine when the process ends, or with the extension record. The
// client holds a handle of the PDEV's table; a record's address never
// leaves the kernel. Also the configuration query and the freeing of a
// window record.
#include <cstring>

#include "glext.h"
#include "glsubmit.h"
#include "glmulti.h"
#include "drawables.h"
#include "oglwindow.h"

namespace {

// Each entry point resolves a request to a context record, a window record or both, then works on
// the extension record's two lists, prcList and pWindows. GlintCreateContext leaves a context
// unbound; SetContext ties it to a window, and from then on the context's pwnd and the window's
// node list point at each other and must change together. Either side may go first: freeing a
// context takes its node off the window, and freeing a window clears pwnd in its contexts.
// GlintQueryConfig also stores the broadcast mask that the first bind loads on a dual board.
constexpr ULONG kMxClassA = 0x82010004u, kMxClassB = 0x80020004u;
constexpr ULONG kMxClockDefault = 0x10000u;
constexpr ULONG kDmaControlAgp = 14u;
constexpr ULONG kFifoBufferWordsDefault = 8192u;
// Both limits count dwords, so a FIFO command buffer is between 1024 and 262144 bytes long.
constexpr ULONG kFifoBufferWordsMin = 256u, kFifoBufferWordsMax = 65536u;
constexpr ULONG kCsMaskFront = 0x0F0F0F0Fu;

// Passes a null PDEV through as null, so callers need just one test of the result.
GlintExtInfo* Ext(PDEV* ppdev) { return ppdev ? ppdev->pGlintExt : nullptr; }

// The board's miniport; none for a board number past the board set's rows.
HANDLE Miniport(PDEV* ppdev) {
  return ppdev->pbs && ppdev->ulBoard < TROVAD_MAX_BOARDS ? ppdev->pbs->hDriver[ppdev->ulBoard] : nullptr;
}

bool Dual(PDEV* ppdev) { return (ppdev->flChipClass & CC_DUAL) != 0; }

bool SetUpChip(PDEV* ppdev) {
  const GlintInfo* gli = ppdev->pGLInfo;
  return gli && (gli->aulDeviceInfo[GLDI_DELTA] || gli->aulDeviceInfo[GLDI_GAMMA]);
}

// Both word helpers take an index in dwords, not bytes, and copy bytewise, so the request and
// reply buffers need no particular alignment.
VOID PutWord(PVOID pv, ULONG ulIndex, ULONG ul) { std::memcpy(static_cast<BYTE*>(pv) + 4 * ulIndex, &ul, 4); }
ULONG GetWord(const VOID* pv, ULONG ulIndex) {
  ULONG ul;
  std::memcpy(&ul, static_cast<const BYTE*>(pv) + 4 * ulIndex, 4);
  return ul;
}

// Takes the context out of its window's list; the node that held it (or
// the second node, moved into the record) is freed.
VOID DetachFromWindow(RenderContext* prc) {
  OglWindow* pwnd = prc->pwnd;
  prc->pwnd = nullptr;
  if (!pwnd) return;
  RCNODE& first = pwnd->rcFirst;
  if (first.prc == prc) {
    // The first node is part of the window record and cannot be freed, so its successor is copied
    // over it instead. With A, B and C bound, removing A copies B into the record and frees B's
    // old node, which leaves B, C.
    if (RCNODE* next = first.pNext) {
      first = *next;
      EngFreeMem(next);
    } else {
      first.prc = nullptr;
    }
    return;
  }
  // Walks the addresses of the links rather than the nodes, so the unlinking needs no separate
  // pointer to the predecessor.
  for (RCNODE** pp = &first.pNext; *pp; pp = &(*pp)->pNext) {
    if ((*pp)->prc != prc) continue;
    RCNODE* node = *pp;
    *pp = node->pNext;
    EngFreeMem(node);
    return;
  }
}

// Only compares addresses and never reads through pwnd; an address that is not on the list gives
// false.
bool OnWindowList(GlintExtInfo* ext, OglWindow* pwnd) {
  for (OglWindow* w = ext ? ext->pWindows : nullptr; w; w = w->pwndNext)
    if (w == pwnd) return true;
  return false;
}

// Frees what a failed creation had taken, in the reverse order.
LONG UndoCreate(PDEV* ppdev, RenderContext* prc, LONG lStatus) {
  // Every step depends on a field that still has its starting value (null, or -1 for the register
  // context) when creation stopped early, so this can be called from any stage after the transport
  // was chosen. The first FALSE keeps the engine from calling the object's free callback, because
  // the record is freed right here. The context is not yet on prcList, so there is nothing to
  // unlink.
  if (prc->hDrvObj) EngDeleteDriverObj(prc->hDrvObj, FALSE, FALSE);
  vRenderContextRemoveHandle(ppdev, prc);
  if (prc->lGlintContext >= 0) vGlintFreeContext(ppdev, prc->lGlintContext);
  GammaUnlockAllMemoryForContext(ppdev, prc);
  if (prc->pClip) EngFreeMem(prc->pClip);
  if (prc->ulTransport == RC_TRANSPORT_DMA) vFreeDMAPartition(ppdev, prc);
  GLINT_DeleteTMapList(ppdev, prc);
  prc->ulMagic = 0;
  EngFreeMem(prc);
  return lStatus;
}

}  // namespace

OglWindow* pOglWindowFromWndObj(PDEV* ppdev, const _WNDOBJ* pwo) {
  // The window is found by its WNDOBJ among the PDEV's own records; the
  // WNDOBJ itself is not read. Only the calling process's own window:
  // contexts are made on and bound to the caller's windows alone.
  return pwndOwnFromWndObj(ppdev, const_cast<_WNDOBJ*>(pwo));
}

// Fills a zeroed local reply and copies it out at the end, so a failed query leaves pvOut as it
// was and a pixel size outside the switch reports 0 bits. It also has a lasting effect: on a dual
// board with a set-up chip it chooses ulOpenGLBroadcastMask, which SetContext writes when a
// context is first bound.
LONG GlintQueryConfig(PVOID, PDEV* ppdev, PVOID pvOut) {
  if (!pvOut) return GLS_FAILED;
  GlintInfo* gli = ppdev->pGLInfo;
  GlintExtInfo* ext = Ext(ppdev);
  if (!gli || !ext) return GLS_FAILED;
  GlintQueryConfigReply r{};
  const ULONG chip = ulGlintChipCode(ppdev);
  const ULONG vendor = gli->aulDeviceInfo[2];
  r.aul[GLQC_VENDOR_ID] = vendor;
  r.aul[GLQC_CHIP_CODE] = chip;
  r.aul[GLQC_BOARD_REVISION] = gli->aulDeviceInfo[GLDI_REVISION];
  r.aul[GLQC_VENDOR_ID_AGAIN] = vendor;
  r.aul[GLQC_DRIVER_VERSION] = OGL_DRIVER_VERSION;
  r.aul[GLQC_LB_WORDS] = gli->ulLBSize / 4;
  // Moves bit 1 down to bit 0: flags of 2 give 1, flags of 5 give 0.
  r.aul[GLQC_STATE_FLAG_BIT1] = (gli->flFlags >> 1) & 1;
  // The Permedia test comes first, so the wide option has no influence on those chips.
  r.aul[GLQC_LB_WIDTH_BITS] = (chip == GLCHIP_PERMEDIA || chip == GLCHIP_PERMEDIA2) ? 16u
              : bOption(ppdev, GFX_OPT_WIDE_LB)                     ? 48u
                                                                    : 32u;
  switch (wgl_GetcPelSize(ppdev->ulBitsPerPixel)) {
    case 0:
      r.aul[GLQC_BITS_PER_PIXEL] = 8;
      break;
    case 1:
      r.aul[GLQC_BITS_PER_PIXEL] = 16;
      break;
    case 2:
      r.aul[GLQC_BITS_PER_PIXEL] = 32;
      break;
    default:
      break;
  }
  // The board's part of the desktop (its own mode's screen).
  r.aul[GLQC_BOARD_WIDTH] = ppdev->vmi.VisScreenWidth;
  r.aul[GLQC_BOARD_HEIGHT] = ppdev->vmi.VisScreenHeight;
  r.aul[GLQC_SCREEN_WIDTH] = static_cast<ULONG>(ppdev->sbFront.rcl.right - ppdev->sbFront.rcl.left);
  r.aul[GLQC_SCREEN_HEIGHT] = static_cast<ULONG>(ppdev->sbFront.rcl.bottom - ppdev->sbFront.rcl.top);
  // The double-buffer option reports twice the height, for example 1536 for a surface of 768
  // lines; the board height above stays undoubled.
  if (bOption(ppdev, GFX_OPT_DOUBLE_BUFFER)) r.aul[GLQC_SCREEN_HEIGHT] *= 2;
  ULONG fl = GLQC_FL_ALWAYS;
  if (gli->l2DContext < 0) fl |= GLQC_FL_NO_2D_CONTEXT;
  if (gli->aulDeviceInfo[GLDI_DELTA]) fl |= GLQC_FL_DELTA;
  if (gli->aulDeviceInfo[GLDI_GAMMA]) fl |= GLQC_FL_GAMMA;
  if (ext->bUseGidClipping) fl |= GLQC_FL_GID_CLIPPING;
  if (ext->bLBPatched) fl |= GLQC_FL_LB_PATCHED;
  if (Dual(ppdev) && (ppdev->GLINT_CAPS & GLINT_CAPS_SCANLINE_INTERLEAVE)) fl |= GLQC_FL_DUAL_INTERLEAVED;
  if (ppdev->GLINT_CAPS & GLINT_CAPS_AGP) fl |= GLQC_FL_AGP;
  if (Dual(ppdev) && SetUpChip(ppdev)) {
    ULONG single = 0;
    // A failed registry read counts as 0, which selects both rasterisers: mask 3 is bit 0 and bit
    // 1 together.
    if (!T_RegGetValueULong(ppdev, "ICDInterface.UseSingleTX", &single, 0, TAVO_KEY_SERVICE)) single = 0;
    if (single) {
      ext->ulOpenGLBroadcastMask = gli->aulBroadcastMask[0];
    } else {
      ext->ulOpenGLBroadcastMask = 3;
      fl |= GLQC_FL_BOTH_RASTERISERS;
      r.aul[GLQC_SECOND_BROADCAST_MASK] = 2;  // the second rasteriser
    }
  }
  r.aul[GLQC_FEATURES] = fl;
  r.aul[GLQC_DELTA] = gli->aulDeviceInfo[GLDI_DELTA];
  ULONG maxLog2 = 0, heap = 0, transient = 0;
  vGlintTextureMemoryInfo(ppdev, &maxLog2, &heap, &transient);
  r.aul[GLQC_MAX_TEXTURE_LOG2] = maxLog2;
  r.aul[GLQC_GAMMA] = gli->aulDeviceInfo[GLDI_GAMMA];
  r.aul[GLQC_TEXTURE_HEAP_WORDS] = heap;
  r.aul[GLQC_TRANSIENT_POOL_WORDS] = transient;
  std::memcpy(pvOut, &r, sizeof(r));
  return GLS_SUCCESS;
}

// pvOut is input as well as output: its first word, when 1, says that the payload holds a
// sub-buffer count. It therefore has to be read before the reply is copied over it. The window
// supplies the pixel format and buffer mode only; the new context is not bound to it until
// SetContext runs.
LONG GlintCreateContext(PVOID pvIn, ULONG ulCreateArg, SURFOBJ* pso, PVOID pvOut) {
  PDEV* ppdev = ppdevFromSurface(pso);
  GlintExtInfo* ext = Ext(ppdev);
  if (!ext || !pvIn || !pvOut) return GLS_FAILED;
  _WNDOBJ* pwo = pwoFromRequest(pvIn);
  if (!pwo) return GLS_NO_WNDOBJ;
  OglWindow* pwnd = pOglWindowFromWndObj(ppdev, pwo);
  if (!pwnd) return GLS_BAD_WINDOW;

  auto* prc = static_cast<RenderContext*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(RenderContext), ulAllocTag));
  if (!prc) return GLS_NO_MEMORY;
  // The allocation is zero-filled, but 0 passes the tests for a valid register context (>= 0), so
  // "none" has to be stored as -1 before anything can fail.
  prc->lGlintContext = -1;
  for (LONG& l : prc->alGlintContextBoard) l = -1;
  const LONG tmap = GLINT_InitialiseTMapState(prc);
  // Only the value 1 means success; anything else is handed on as the status. Nothing but the
  // record itself is held at this point, so a plain free is enough.
  if (tmap != 1) {
    EngFreeMem(prc);
    return tmap;
  }
  prc->ulMagic = RC_MAGIC;
  prc->iPixelFormat = pwnd->iPixelFormat;
  prc->ulCreateArg = ulCreateArg;
  prc->bBottomUp = ulRequestWord(pvIn, GLREQ_HANDLE);
  prc->ppdev = ppdev;
  prc->ulWriteMask = 0xFFFFFFFFu;
  const ULONG cc = ppdev->flChipClass;
  // All bits of one of the two class masks must be set, not just some of them, and only the 15-bit
  // depth takes the GDI write mask. Every other case keeps all 32 planes writable.
  if (((cc & kMxClassA) == kMxClassA || (cc & kMxClassB) == kMxClassB) && ppdev->ulBitsPerPixel == 15)
    prc->ulWriteMask = ppdev->pGLInfo->ulGdiWriteMask;
  prc->cSubBuffers = GetWord(pvOut, 0) == 1 ? ulRequestWord(pvIn, GLREQ_PAYLOAD) : 0;

  // A negative index is no error: without a DMA partition the context falls back to the FIFO
  // transport, whose buffer the client maps later through GlintMapMemory. The index is kept for
  // the reply.
  const LONG index = SelectDMAPartition(ppdev, prc);
  if (index >= 0) {
    prc->ulTransport = RC_TRANSPORT_DMA;
    prc->pfnSendData = DMASendData;
  } else {
    prc->ulTransport = RC_TRANSPORT_FIFO;
    prc->pfnSendData = GCFifoSendData;
  }
  if (ManageClipMemory(prc, 3) != GLS_SUCCESS) return UndoCreate(ppdev, prc, GLS_NO_MEMORY);
  prc->aulLockWords[0] = prc->aulLockWords[1] = prc->aulLockWords[2] = 0;
  prc->ulDrawBuffer =
      (pwnd->ulDBMode == 1 || pwnd->ulDBMode == 2 || pwnd->ulDBMode == 4) ? RC_DRAW_BACK : RC_DRAW_FRONT;

  ext->ulScreenBufferIndex = 0;
  prc->lGlintContext =
      GlintAllocateNewContext(ppdev, nullptr, 0, prc->cSubBuffers, ulRenderContextKey(prc));
  if (prc->lGlintContext < 0) {
    // A core without a default list: the 3-D context's tags.
    ULONG tags[40];
    // A count of 0 skips the second attempt and leaves the context number negative, so creation
    // ends in the undo path below.
    const ULONG c = ulGlint3DContextTags(ppdev, tags);
    if (c) prc->lGlintContext = GlintAllocateNewContext(ppdev, tags, c, prc->cSubBuffers, ulRenderContextKey(prc));
  }
  if (prc->lGlintContext < 0) return UndoCreate(ppdev, prc, GLS_NO_REGISTER_CONTEXT);
  // The new register context starts from the live registers of whichever
  // context was current (another client's, or the driver's own after a
  // read-back, bottom-up whatever this context counts): the read modes'
  // forced fields take this context's pitch and orientation, as they do in
  // the client's own words, or its drawing would land mirrored about its
  // window's edge, outside the window. Only a mode that differs is
  // written (the query saves the context).
  CLIENT_FORCE force;
  vIcdClientForce(ppdev, prc, &force);
  const ULONG aulTags[] = {GLTAG_FB_READ_MODE, GLTAG_LB_READ_MODE};
  ULONG aulLive[2], aulModes[2];
  // Both live values are read before either register is written, and each is kept beside its
  // forced form so that the loop further down can tell whether a write is needed.
  for (ULONG i = 0; i < 2; ++i) {
    aulLive[i] = QueryContextTagValue(ppdev, aulTags[i], prc->lGlintContext);
    aulModes[i] = ulClientRegForce(aulTags[i], aulLive[i], &force);
  }
  // The register writes that follow go to whichever context is current, so the new one has to be
  // switched in first.
  if (lGlintCurrentContext(ppdev->ulBoard) != prc->lGlintContext) vGlintSwitchContext(ppdev, prc->lGlintContext);
  for (ULONG i = 0; i < 2; ++i)
    if (aulModes[i] != aulLive[i]) vGlintRegWriteWaited(ppdev, aulTags[i], aulModes[i]);
  if (ppdev->GLINT_CAPS & GLINT_CAPS_AGP) T_GLintCtrlRegWrite(ppdev, GLINT_DMA_CONTROL, kDmaControlAgp);

  GammaInitializeLockMemoryForContext(ppdev, prc);
  if (!bRenderContextAddHandle(ppdev, prc)) return UndoCreate(ppdev, prc, GLS_NO_MEMORY);
  // The engine ties the object to the calling process and calls the free callback if the process
  // ends without deleting it. DrvFreeRenderContext finds the record again through the pointer
  // stored here.
  prc->hDrvObj = EngCreateDriverObj(prc, gpfnFreeRenderContext, pso->hdev ? pso->hdev : ppdev->pbs->hdev);
  if (!prc->hDrvObj) return UndoCreate(ppdev, prc, GLS_NO_MEMORY);

  GlintCreateContextReply reply{};
  // Taken again from pvOut while it still holds the request; the copy of the reply below
  // overwrites that word.
  const bool counted = GetWord(pvOut, 0) == 1;
  reply.ulHandle = prc->ulHandle;
  reply.ulDBMode = pwnd->ulDBMode;
  reply.ulTransport = prc->ulTransport;
  if (prc->ulTransport == RC_TRANSPORT_FIFO) {
    ULONG words = 0;
    // Sizes from 256 to 65536 dwords are taken as they are. A failed read, or a value such as 128
    // or 70000, gives 8192 dwords, which the reply reports as 32768 bytes.
    if (!T_RegGetValueULong(ppdev, "ICDInterface.SizeOfBuffer", &words, 0x40000, TAVO_KEY_SERVICE) ||
        words < kFifoBufferWordsMin || words > kFifoBufferWordsMax)
      words = kFifoBufferWordsDefault;
    prc->cBufferWords = words;
  } else {
    reply.ulBufferIndex = static_cast<ULONG>(index);
    // The same reply field carries the sub-buffer count for a caller that asked for counting, and
    // otherwise the bus address of the buffer. On the FIFO transport it stays 0.
    reply.ulSubBuffersOrAddress = counted ? prc->cSubBuffers : prc->ulDMABusAddress;
  }
  reply.cjBuffer = prc->cBufferWords * 4;
  std::memcpy(pvOut, &reply, sizeof(reply));
  // Linked in last, when nothing can fail any more, so no error path has to take the context off
  // the list.
  prc->prcNext = ext->prcList;
  ext->prcList = prc;
  return GLS_SUCCESS;
}

// Binds a context to a window of the same pixel format. All checks and the one allocation come
// before the old binding is undone, so a refusal up to that point changes nothing. A context
// already bound to this window returns at once, without a context switch or register load.
LONG SetContext(PDEV* ppdev, RenderContext* prc, _WNDOBJ* pwo) {
  if (!prc || prc->ulMagic != RC_MAGIC) return GLS_BAD_CONTEXT;
  if (!pwo || pwo == reinterpret_cast<_WNDOBJ*>(static_cast<uintptr_t>(GLREQ_NO_WNDOBJ))) return GLS_NO_WNDOBJ;
  OglWindow* pwnd = pOglWindowFromWndObj(ppdev, pwo);
  if (!pwnd) return GLS_BAD_WINDOW;
  if (pwnd->iPixelFormat != prc->iPixelFormat) return GLS_FORMAT_MISMATCH;
  if (prc->pwnd == pwnd) return GLS_SUCCESS;
  // The list node first: a failed allocation leaves the context as it was.
  RCNODE* node = nullptr;
  // The first context of a window uses the node inside the window record; only further ones need
  // an allocated node.
  if (pwnd->rcFirst.prc) {
    node = static_cast<RCNODE*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(RCNODE), ulAllocTag));
    if (!node) return GLS_NO_MEMORY;
  }
  if (prc->pwnd) DetachFromWindow(prc);
  prc->pwnd = pwnd;
  // The serials were noted for the previous window and say nothing about the new one.
  for (ULONG& serial : prc->aulClipSerial) serial = 0;
  if (!node) {
    pwnd->rcFirst.prc = prc;
    pwnd->rcFirst.pNext = nullptr;
  } else {
    node->prc = prc;
    // Appends at the tail, so the contexts stay in the order in which they were bound.
    RCNODE** pp = &pwnd->rcFirst.pNext;
    while (*pp) pp = &(*pp)->pNext;
    *pp = node;
  }
  // Everything loaded below is written to the current register context, so this context must be
  // switched in before the first write.
  if (lGlintCurrentContext(ppdev->ulBoard) != prc->lGlintContext) vGlintSwitchContext(ppdev, prc->lGlintContext);
  // Done once in the life of a context: the scissor limits come from the first window it is bound
  // to, and a later bind to another window does not copy them again. The flag is set only after
  // the loads have succeeded.
  if (!prc->bRegistersInitialised) {
    if (Dual(ppdev)) vGlintRegWriteWaited(ppdev, GLTAG_BROADCAST_MASK, ppdev->pGlintExt->ulOpenGLBroadcastMask);
    prc->ulScissorMin = pwnd->ulScissorMin;
    prc->ulScissorMax = pwnd->ulScissorMax;
    if (InitScissorRegs(ppdev) <= 0) return GLS_LOAD_FAILED;
    const ULONG chip = ulGlintChipCode(ppdev);
    if ((chip == GLCHIP_500TX || chip == GLCHIP_MX || chip == GLCHIP_PERMEDIA || chip == GLCHIP_PERMEDIA2) &&
        InitPixelSizeRegs(ppdev) <= 0)
      return GLS_LOAD_FAILED;
    prc->bRegistersInitialised = 1;
  }
  // The pixel offset and the write mask are loaded at each change of window, not just the first.
  // If the offset fails, the write mask is not attempted.
  return (UpdateFBPixelOffsetReg(ppdev, prc) > 0 && InitWritemask(ppdev, prc) > 0) ? GLS_SUCCESS : GLS_LOAD_FAILED;
}

LONG GlintSetContext(PVOID pvIn, PDEV* ppdev, PVOID pvOut) {
  RenderContext* prc = pRenderContextFromRequest(ppdev, pvIn);
  if (!prc) return GLS_BAD_CONTEXT;
  const LONG r = SetContext(ppdev, prc, pwoFromRequest(pvIn));
  // The buffer mode is written only on success, and a caller that does not want it may pass a null
  // pvOut.
  if (r == GLS_SUCCESS && pvOut) PutWord(pvOut, 0, prc->pwnd->ulDBMode);
  return r;
}

LONG GlintSetContextGID(PVOID pvIn, PDEV* ppdev, PVOID pvOut) {
  RenderContext* prc = pRenderContextFromRequest(ppdev, pvIn);
  if (!prc) return GLS_BAD_CONTEXT;
  const LONG r = SetContext(ppdev, prc, pwoFromRequest(pvIn));
  if (r == GLS_SUCCESS && pvOut) {
    PutWord(pvOut, 0, prc->pwnd->ulDBMode);
    PutWord(pvOut, 1, prc->pwnd->ulGID);
  }
  return r;
}

// Returns the address of the view, or 0 for any failure; a reply shorter than one dword counts as
// a failure too. The handle travels to the miniport as a 32-bit value.
ULONG MapViewOfSection(PDEV* ppdev, HANDLE hSection, ULONG cjSize) {
  TAVO_MAP_FILE_REQUEST in{cjSize, static_cast<ULONG>(reinterpret_cast<uintptr_t>(hSection))};
  ULONG view = 0;
  ULONG got = 0;
  if (T_Ioctl(Miniport(ppdev), IOCTL_VIDEO_TAVO_MAP_FILE_HANDLE, &in, sizeof(in), &view, sizeof(view), &got) !=
          NO_ERROR ||
      got < sizeof(view))
    return 0;
  return view;
}

LONG GlintMapMemory(PVOID pvIn, PDEV* ppdev) {
  RenderContext* prc = pRenderContextFromRequest(ppdev, pvIn);
  if (!prc) return GLS_BAD_CONTEXT;
  // A context takes one command buffer only. A failed mapping leaves the pointer null, so the
  // client may try again.
  if (prc->pulCmdBuffer) return GLS_ALREADY_MAPPED;
  const ULONG section = ulRequestWord(pvIn, GLREQ_PAYLOAD);
  const ULONG view =
      MapViewOfSection(ppdev, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(section)), prc->cBufferWords * 4);
  if (!view) return GLS_MINIPORT_FAILED;
  prc->pulCmdBuffer = reinterpret_cast<PULONG>(static_cast<uintptr_t>(view));
  return GLS_SUCCESS;
}

LONG GlintMapDMAMemory(PVOID pvIn, PDEV* ppdev, PVOID pvOut) {
  RenderContext* prc = pRenderContextFromRequest(ppdev, pvIn);
  if (!prc) return GLS_BAD_CONTEXT;
  // Only the context's own buffer, and only once.
  const LONG own = prc->ulTransport == RC_TRANSPORT_DMA ? T_GLintDMABuffersGetIndexOf(ppdev, ulRenderContextKey(prc))
                                                         : -1;
  const ULONG index = ulRequestWord(pvIn, GLREQ_PAYLOAD);
  // The sign is tested before the cast; otherwise an own index of -1 would match a client word of
  // 0xFFFFFFFF.
  if (own < 0 || index != static_cast<ULONG>(own)) return GLS_FAILED;
  if (prc->ulUserMapping) return GLS_ALREADY_MAPPED;
  TAVO_DMA_MAP_REQUEST in{ulRequestWord(pvIn, 24), index};
  TAVO_DMA_MAP_REPLY out{};
  ULONG got = 0;
  if (T_Ioctl(Miniport(ppdev), IOCTL_VIDEO_TAVO_MAP_DMA_MEMORY, &in, sizeof(in), &out, sizeof(out), &got) !=
          NO_ERROR ||
      got < sizeof(out) || !out.ulUserAddress)
    return GLS_MINIPORT_FAILED;
  // Recorded only after the miniport has succeeded. The non-zero address marks the buffer as
  // mapped, and the index is kept for GlintUnmapDMAMemory.
  prc->ulUserMapping = out.ulUserAddress;
  prc->ulUserMappingIndex = index;
  std::memcpy(pvOut, &out, sizeof(out));
  return GLS_SUCCESS;
}

LONG UnmapUserDMABuffer(PDEV* ppdev, ULONG ulAddress, ULONG ulIndex) {
  TAVO_DMA_MAP_REQUEST in{ulAddress, ulIndex};
  return T_Ioctl(Miniport(ppdev), IOCTL_VIDEO_TAVO_UNMAP_DMA_MEMORY, &in, sizeof(in), nullptr, 0) == NO_ERROR
             ? GLS_SUCCESS
             : GLS_MINIPORT_FAILED;
}

LONG GlintUnmapDMAMemory(PVOID pvIn, PDEV* ppdev) {
  RenderContext* prc = pRenderContextFromRequest(ppdev, pvIn);
  if (!prc) return GLS_BAD_CONTEXT;
  // Unmapping a buffer that is not mapped succeeds, so the call can be repeated.
  if (!prc->ulUserMapping) return GLS_SUCCESS;
  const ULONG address = prc->ulUserMapping;
  // Cleared before the miniport is asked, so the context counts as unmapped whatever the result of
  // that call.
  prc->ulUserMapping = 0;
  // The index the buffer was mapped with, not the client's word.
  return UnmapUserDMABuffer(ppdev, address, prc->ulUserMappingIndex);
}

LONG GlintShareLists(PVOID pvIn, PDEV* ppdev) {
  RenderContext* first = pRenderContextFromHandle(ppdev, ulRequestWord(pvIn, GLREQ_HANDLE));
  RenderContext* second = pRenderContextFromHandle(ppdev, ulRequestWord(pvIn, GLREQ_PAYLOAD));
  // Both handles must lead to live contexts, and a context cannot share with itself.
  if (!first || !second || first == second) return GLS_BAD_CONTEXT;
  GLINT_ShareTMapList(first, second);
  return GLS_SUCCESS;
}

// Takes a context apart and frees its record; prc is invalid afterwards. A null prc counts as
// success. The driver object is not deleted here, so whoever calls this has to deal with hDrvObj
// beforehand, as DrvFreeRenderContext does.
LONG FreeRenderContextResources(PDEV* ppdev, RenderContext* prc) {
  GlintExtInfo* ext = Ext(ppdev);
  if (!prc) return GLS_SUCCESS;
  bSetMXClockSelect_GL(ppdev, ulRenderContextKey(prc), kMxClockDefault);
  GLINT_RemoveTextureSharing(ppdev, prc);
  GLINT_DeleteTMapList(ppdev, prc);
  if (ext) ext->bCleanUp = 0;
  if (prc->pClip) EngFreeMem(prc->pClip);
  prc->pClip = nullptr;
  prc->cClipCapacity = 0;
  prc->cClip = 0;
  if (ppdev->ulExtendedPageFlip) vFreeNegBackbufferRects(ppdev, prc);
  if (prc->ulTransport == RC_TRANSPORT_DMA && prc->pulCmdBuffer) vFreeDMAPartition(ppdev, prc);
  // Must happen before the record is freed: the window's node would otherwise keep pointing at it,
  // and FreeWindowResources follows those pointers.
  DetachFromWindow(prc);
  GammaUnlockAllMemoryForContext(ppdev, prc);
  if (prc->lGlintContext >= 0) vGlintFreeContext(ppdev, prc->lGlintContext);
  prc->lGlintContext = -1;
  if (ext) {
    // The unlinking comes before the tests for an empty list below, which are meant to see the
    // list without this context.
    for (RenderContext** pp = &ext->prcList; *pp; pp = &(*pp)->prcNext) {
      if (*pp != prc) continue;
      *pp = prc->prcNext;
      break;
    }
    // With the last context gone the staging buffer goes back to the pool
    // (once the chip has finished reading it), so that nothing stays held
    // for contexts that are no more.
    if (!ext->prcList) {
      bGLintDmaWaitComplete(ppdev);
      vGlintStagingRelease(ppdev);
    }
    // With no context left and the flag clear, the memory manager is taken down and started again
    // with the flag set. The flag then keeps the next last context from repeating this while it
    // stays set.
    if (!ext->prcList && !(ext->flTexManagerState & GLEXT_TM_ENABLED)) {
      bDelGlintMemoryManager(ppdev);
      ext->bTexManagerEnabled = 1;
      ext->flTexManagerState |= GLEXT_TM_ENABLED;
      bInitGlintMemoryManager(ppdev);
    }
  }
  // The handle leaves the table before the memory is freed, so no later request can reach the
  // record through it.
  vRenderContextRemoveHandle(ppdev, prc);
  prc->ulMagic = 0;
  EngFreeMem(prc);
  return GLS_SUCCESS;
}

BOOL DrvFreeRenderContext(DRIVEROBJ* pdo) {
  if (!pdo || !pdo->pvObj) return FALSE;
  auto* ppdev = static_cast<PDEV*>(pdo->dhpdev);
  GlintExtInfo* ext = Ext(ppdev);
  // The object names one of this PDEV's contexts, or nothing.
  RenderContext* prc = nullptr;
  // pvObj is only compared with the listed contexts and is not read until a match is found. A
  // match also proves that ext is not null, which the code below relies on.
  for (RenderContext* p = ext ? ext->prcList : nullptr; p; p = p->prcNext)
    if (p == pdo->pvObj) prc = p;
  // A context marked by bInvalidateRenderContext is accepted too: it can no longer be bound, but
  // its resources still have to be given back.
  if (!prc || (prc->ulMagic != RC_MAGIC && prc->ulMagic != RC_MAGIC_INVALID)) return FALSE;
  prc->ulMagic = RC_MAGIC;
  prc->hDrvObj = nullptr;  // the engine forgets the object after this call
  ext->bCleanUp = 1;
  return FreeRenderContextResources(ppdev, prc) > 0;
}

// Marks the context unusable without freeing anything; SetContext refuses it from then on. A
// second call returns FALSE because the magic has already changed.
BOOL bInvalidateRenderContext(RenderContext* prc) {
  if (!prc || prc->ulMagic != RC_MAGIC) return FALSE;
  prc->ulMagic = RC_MAGIC_INVALID;
  return TRUE;
}

// Works in two parts. The display, the counters and the shared state are touched only when the
// window is on the PDEV's list; its own memory and the bindings are released in either case. A
// failure to reset the overlay mode is reported in the result but does not stop the freeing.
LONG FreeWindowResources(OglWindow* pwnd) {
  if (!pwnd) return GLS_FAILED;
  LONG result = GLS_SUCCESS;
  PDEV* ppdev = pwnd->ppdev;
  GlintExtInfo* ext = Ext(ppdev);
  if (ext && OnWindowList(ext, pwnd)) {
    if (pwnd->ulDBMode == 4) {
      if (ext->lCSState == 1) ext->lCSState = 0;
      if (pwnd->aulBufOffset[ext->ulScreenBufferIndex & 1] != kCsMaskFront) bGlintSelectCSBuffer(ppdev, 0);
    } else if (pwnd->ulDBMode == 2 && pwnd->bBackShown) {
      bGlintSelectHWBuffer(ppdev, 0, pwnd->bVBlankSwap);
      ppdev->psbCurrent = &ppdev->sbFront;
      ppdev->psbCurrentBack = &ppdev->hb.sbBack;
    }
    if (pwnd->bDoubleWrite) vDisableDoubleWrite(ppdev, pwnd);
    // Moves the count one step towards zero from either side: 3 becomes 2, -2 becomes -1, and 0
    // stays 0.
    if (ext->cActiveWindows > 0) --ext->cActiveWindows;
    else if (ext->cActiveWindows < 0) ++ext->cActiveWindows;
    for (OglWindow** pp = &ext->pWindows; *pp; pp = &(*pp)->pwndNext) {
      if (*pp != pwnd) continue;
      *pp = pwnd->pwndNext;
      break;
    }
    if (!ext->pWindows) {
      if (ext->ulPlaneMode == GLEXT_PLANES_OVERLAY && !bGlintSetOverlayMode(ppdev, 0, 0)) result = GLS_FAILED;
      ext->ulPlaneMode = GLEXT_PLANES_NONE_YET;
      // The last window takes the colour-space mode of the display along.
      if (ppdev->pGLInfo) ppdev->pGLInfo->flFlags &= ~GLI_COLOUR_SPACE;
      bSetMXClockSelect_GL(ppdev, 0, kMxClockDefault);
    }
    // The scratch buffer belongs to the extension record, not to this window, yet it goes with
    // every listed window. Pointer and size are reset together so that neither outlives the other.
    if (ext->pvScratch) EngFreeMem(ext->pvScratch);
    ext->pvScratch = nullptr;
    ext->cjScratch = 0;
    if (auto pfn = reinterpret_cast<PFN_BUFREGION_FREE_ALL>(ppdev->fn.apfnBufferRegion[BUFREGION_FREE_ALL]))
      pfn(pwnd);
    // Regions of the variant the slots held before a switch (or before the
    // slots were emptied) go too.
    vFreeWindowBufferRegions(pwnd);
    // GID 1 is not given back; only a window holding another GID releases it.
    if (ext->bUseGidClipping && pwnd->ulGID != 1) vFreeWindowGID(ppdev, pwnd);
  }
  if (pwnd->prclSwapHints) EngFreeMem(pwnd->prclSwapHints);
  pwnd->prclSwapHints = nullptr;
  // Every context bound to the window loses it.
  if (RenderContext* prc = pwnd->rcFirst.prc) {
    if (ppdev) vFreeNegBackbufferRects(ppdev, prc);
    if (prc->pwnd == pwnd) prc->pwnd = nullptr;
  }
  for (RCNODE* node = pwnd->rcFirst.pNext; node;) {
    // The link is read first, since the node is gone after the free.
    RCNODE* next = node->pNext;
    if (node->prc && node->prc->pwnd == pwnd) node->prc->pwnd = nullptr;
    EngFreeMem(node);
    node = next;
  }
  pwnd->rcFirst = RCNODE{};
  if (ext) {
    vPageFlipModeUpdate(ppdev);
    ext->bPfdValid = 0;
  }
  pwnd->ulMagic = 0;
  EngFreeMem(pwnd);
  // ppdev and ext were copied out of the window at the top, so they can still be used after its
  // record is freed.
  if (ext) bGet3DBuffers(ppdev, TRUE, FALSE);
  return result;
}

// Both outputs are optional and are written only on success; after an error the caller's variables
// hold what they held before.
LONG lRequestContextAndWindow(PDEV* ppdev, const VOID* pvIn, RenderContext** pprc, OglWindow** ppwnd) {
  RenderContext* prc = pRenderContextFromRequest(ppdev, pvIn);
  if (!prc) return GLS_BAD_CONTEXT;
  _WNDOBJ* pwo = pwoFromRequest(pvIn);
  if (!pwo) return GLS_NO_WNDOBJ;
  OglWindow* pwnd = pOglWindowFromWndObj(ppdev, pwo);
  // The escape's window must be the one the context is bound to.
  if (!pwnd || pwnd != prc->pwnd) return GLS_BAD_WINDOW;
  if (pprc) *pprc = prc;
  if (ppwnd) *ppwnd = pwnd;
  return GLS_SUCCESS;
}

// Knows nothing of any context: a caller that unmaps a command buffer has to clear the context's
// pulCmdBuffer itself.
BOOL UnmapViewOfSection(PDEV* ppdev, ULONG ulAddress, ULONG cjSize) {
  const ULONG in[2] = {ulAddress, cjSize};
  return T_Ioctl(Miniport(ppdev), IOCTL_VIDEO_TAVO_UNMAP_FILE_HANDLE, const_cast<ULONG*>(in), sizeof(in), nullptr,
                 0) == NO_ERROR;
}

// Returns the mapped address, or 0 on failure. *pLock is filled only on success and must be kept,
// because UnmapUserBuffer needs its lock handle.
ULONG MapUserBuffer(PDEV* ppdev, ULONG ulAddress, ULONG cjLength, TAVO_USER_LOCK* pLock) {
  if (!pLock) return 0;
  TAVO_USER_LOCK in{ulAddress, cjLength, 0};
  TAVO_USER_LOCK out{};
  ULONG got = 0;
  if (T_Ioctl(Miniport(ppdev), IOCTL_VIDEO_TAVO_LOCK_USER_MEMORY, &in, sizeof(in), &out, sizeof(out), &got) !=
          NO_ERROR ||
      got < sizeof(out))
    return 0;
  *pLock = out;
  return out.ulAddress;
}

BOOL UnmapUserBuffer(PDEV* ppdev, TAVO_USER_LOCK* pLock) {
  if (!pLock || !pLock->ulLockHandle) return FALSE;
  const BOOL ok = T_Ioctl(Miniport(ppdev), IOCTL_VIDEO_TAVO_UNLOCK_USER_MEMORY, pLock, sizeof(*pLock), nullptr, 0) ==
                  NO_ERROR;
  // Clearing the record makes a second unlock return FALSE instead of reaching the miniport again.
  // After a failure the handle is kept, so the call can be repeated.
  if (ok) *pLock = TAVO_USER_LOCK{};
  return ok;
}
