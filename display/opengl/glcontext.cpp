// The OpenGL-context services the core calls, with their least behaviour
// until the OpenGL side is built: the extension record, the MX clock
// select, rectangle intersection, the DMA-queue producer, the OpenGL
// escapes (declined), and saved GLINT register contexts that are real: a
// switch reads every register of the loaded context back and writes every
// register of the new one.
#include <cstring>

#include "gfxhw.h"
#include "hal.h"
#include "trovad.h"

namespace {

constexpr ULONG kMaxContexts = 32;     // per board
constexpr ULONG kMaxContextTags = 256;
constexpr ULONG kVxrlibKey = 0x5658524Cu;  // "VXRL" + board: the client library's DMA buffer
constexpr ULONG kMxClockFirst = 0x10000, kMxClockSecond = 0x20000;

struct Context {
  ULONG ulOwner;
  ULONG cTags;
  ULONG ulQueueLength;  // ring length of the InterruptCmdBuf queue, 0: no queue
  ULONG aulTags[kMaxContextTags];
  ULONG aulValues[kMaxContextTags];
};

struct BoardContexts {
  Context* apctx[kMaxContexts];
};

BoardContexts gBoards[TROVAD_MAX_BOARDS];

ULONG BoardIndex(PDEV* ppdev) { return ppdev->ulBoard < TROVAD_MAX_BOARDS ? ppdev->ulBoard : 0; }
BoardContexts& BoardOf(PDEV* ppdev) { return gBoards[BoardIndex(ppdev)]; }
LONG& CurrentOf(PDEV* ppdev) { return boardCurrentContext[BoardIndex(ppdev)]; }

Context* Find(BoardContexts& b, LONG id) {
  return id >= 0 && static_cast<ULONG>(id) < kMaxContexts ? b.apctx[id] : nullptr;
}

ULONG& BoardStatus(PDEV* ppdev) { return GlintBoardStatus[ppdev->ulBoard < 16 ? ppdev->ulBoard : 0]; }

VOID Save(PDEV* ppdev, Context* c) {
  for (ULONG i = 0; i < c->cTags; ++i) c->aulValues[i] = ulGlintCoreRegRead(ppdev, c->aulTags[i]);
}

VOID Load(PDEV* ppdev, const Context* c) {
  for (ULONG i = 0; i < c->cTags; ++i) vGlintRegWriteWaited(ppdev, c->aulTags[i], c->aulValues[i]);
}

// Turns the InterruptCmdBuf queue on for a context with a ring, off
// otherwise.
VOID SetQueue(PDEV* ppdev, const Context* c) {
  ULONG& st = BoardStatus(ppdev);
  GlintInfo* gli = ppdev->pGLInfo;
  InterruptCmdBuf* icb = gli ? gli->pInterruptCmdBuf : nullptr;
  if (!c || !c->ulQueueLength || !icb) {
    st &= ~GBS_QUEUE;
    return;
  }
  icb->ulHead = 0;
  icb->ulTail = 0;
  icb->ulQueueLength = c->ulQueueLength;
  st |= GBS_QUEUE;
  if (!(st & GBS_GAMMA)) {
    const ULONG bits = GLINT_INTEN_DMA | GLINT_INTEN_ERROR;
    T_GLintCtrlRegWrite(ppdev, GLCTL_INT_ENABLE, T_GLintCtrlRegRead(ppdev, GLCTL_INT_ENABLE) | bits);
    if (ppdev->flChipClass & CC_DELTA)
      T_GLintCtrlRegWrite(ppdev, GLCTL_DELTA_INT_ENABLE, T_GLintCtrlRegRead(ppdev, GLCTL_DELTA_INT_ENABLE) | bits);
  }
}

BOOL bGlintBoard(PDEV* ppdev) { return bOption(ppdev, GFX_OPT_GLINT_BOARD); }

// The Gamma's queue is its own input FIFO: the work in flight is bounded by
// the room it leaves, InFIFOSpace less the reserve at least the FIFO depth
// less two entries per queue slot, plus two. An idle Gamma has nothing in
// flight. A DMACount read spaces the polls; the wait is bounded.
BOOL bGammaQueueRoom(PDEV* ppdev, ULONG ulLength) {
  GlintInfo* gli = ppdev->pGLInfo;
  const LONG depth = static_cast<LONG>(gli ? gli->ulFifoDepth : 0);
  const LONG need = depth - 2 * static_cast<LONG>(ulLength) + 2;
  for (ULONG polls = 0;; ++polls) {
    const LONG space = static_cast<LONG>(T_GLintCtrlRegRead(ppdev, GLCTL_IN_FIFO_SPACE)) -
                       static_cast<LONG>(ppdev->ulFifoReserve);
    if (space >= need || (T_GLintCtrlRegRead(ppdev, GLCTL_GAMMA_COMMAND_STATUS) & ~2u) == 4u) return TRUE;
    if (polls >= GLINT_POLL_LIMIT) {
      ++ppdev->ulGlintWaitFailures;
      return FALSE;
    }
    T_GLintCtrlRegRead(ppdev, GLCTL_DMA_COUNT);
  }
}

}  // namespace

// Per board: the id of the register context loaded in the chip and the id
// whose Gamma context the Gamma holds, -1 when none.
LONG boardCurrentContext[TROVAD_MAX_BOARDS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
LONG boardCurrentGammaContext[TROVAD_MAX_BOARDS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
static_assert(TROVAD_MAX_BOARDS == 16, "one -1 per board above");

LONG lGlintCurrentContext(ULONG ulBoard) { return ulBoard < TROVAD_MAX_BOARDS ? boardCurrentContext[ulBoard] : -1; }

BOOL bGlintContextInfo(ULONG ulBoard, LONG lId, const ULONG** ppulTags, const ULONG** ppulValues, ULONG* pc) {
  if (ulBoard >= TROVAD_MAX_BOARDS) return FALSE;
  const Context* c = Find(gBoards[ulBoard], lId);
  if (!c) return FALSE;
  if (ppulTags) *ppulTags = c->aulTags;
  if (ppulValues) *ppulValues = c->aulValues;
  if (pc) *pc = c->cTags;
  return TRUE;
}

VOID vGlintRecordCurrentContext(PDEV* ppdev, LONG lId) {
  BoardContexts& b = BoardOf(ppdev);
  Context* c = Find(b, lId);
  CurrentOf(ppdev) = c ? lId : -1;
  boardCurrentGammaContext[BoardIndex(ppdev)] = -1;
  ppdev->plCurrentContext = &CurrentOf(ppdev);
  ppdev->plCurrentGammaContext = &boardCurrentGammaContext[BoardIndex(ppdev)];
  ppdev->pvCurrentContext = c;
}

// ---- Extension record ----

BOOL bEnableGlintExt(PDEV* ppdev) {
  if (ppdev->pGlintExt) return TRUE;
  ppdev->pGlintExt = static_cast<GlintExtInfo*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(GlintExtInfo), ulAllocTag));
  return ppdev->pGlintExt != nullptr;
}

VOID vDisableGlintExt(PDEV* ppdev) {
  // Every register context of the board but the GDI one goes with the
  // extension, the client library's too: nothing outlives the surface.
  BoardContexts& b = BoardOf(ppdev);
  const LONG keep = ppdev->pGLInfo ? ppdev->pGLInfo->l2DContext : -1;
  for (ULONG id = 0; id < kMaxContexts; ++id)
    if (b.apctx[id] && static_cast<LONG>(id) != keep) vGlintFreeContext(ppdev, static_cast<LONG>(id));
  if (ppdev->lVxrlibContext >= 0) {
    T_GLintDMABuffersFree(ppdev, kVxrlibKey + ppdev->ulBoard);
    ppdev->lVxrlibContext = -1;
  }
  if (!ppdev->pGlintExt) return;
  // No window records are made until the OpenGL side exists.
  EngFreeMem(ppdev->pGlintExt);
  ppdev->pGlintExt = nullptr;
}

BOOL bSetMXClockSelect_GL(PDEV* ppdev, ULONG, ULONG ulMode) {
  GlintInfo* gli = ppdev->pGLInfo;
  if (!gli || gli->aulDeviceInfo[GLDI_CHIP] != GLINT_CHIP_MX) return FALSE;
  if (gli->ulMXClock == ulMode) return TRUE;
  T_GLintSync(ppdev);
  if (ulMode != kMxClockFirst && ulMode != kMxClockSecond) return FALSE;
  ULONG mode = ulMode;
  if (T_Ioctl(ppdev->pbs->hDriver[ppdev->ulBoard], IOCTL_VIDEO_TAVO_MX_CLOCK_SELECT, &mode, 4, nullptr, 0) !=
      NO_ERROR)
    return FALSE;
  gli->ulMXClock = ulMode;
  return TRUE;
}

ULONG cIntersect(const RECTL* prcl, RECTL* prclArray, ULONG c) {
  if (!prcl || !prclArray) return 0;
  ULONG kept = 0;
  for (ULONG i = 0; i < c; ++i) {
    RECTL r = prclArray[i];
    if (r.left < prcl->left) r.left = prcl->left;
    if (r.top < prcl->top) r.top = prcl->top;
    if (r.right > prcl->right) r.right = prcl->right;
    if (r.bottom > prcl->bottom) r.bottom = prcl->bottom;
    if (r.left < r.right && r.top < r.bottom) prclArray[kept++] = r;
  }
  return kept;
}

// ---- DMA-queue producer ----

BOOL DMASendData(PDEV* ppdev, ULONG ulBusAddress, ULONG ulWords) {
  // The chip fetches only from the driver's own DMA buffers.
  if (!ulWords || !bDmaRangeIsOwn(ulBusAddress, ulWords)) return FALSE;
  GlintInfo* gli = ppdev->pGLInfo;
  InterruptCmdBuf* icb = gli ? gli->pInterruptCmdBuf : nullptr;
  const ULONG length = ulGlintQueueLength(icb);
  if ((BoardStatus(ppdev) & GBS_QUEUE) && length && (BoardStatus(ppdev) & GBS_GAMMA)) {
    // The Gamma queues the transfer itself: its address and count go into
    // its input FIFO as DMA tags.
    vGlintRegWriteWaited(ppdev, GLTAG_GAMMA_DMA_ADDRESS, ulBusAddress);
    T_GLintDmaCountSet(ppdev, ulWords);
    return bGammaQueueRoom(ppdev, length);
  }
  if ((BoardStatus(ppdev) & GBS_QUEUE) && length) {
    if (!bGlintQueueWaitRoom(ppdev, icb, length)) return FALSE;
    const ULONG head = icb->ulHead % length;
    icb->Queue[head].ulBusAddress = ulBusAddress;
    icb->Queue[head].ulWords = ulWords;
    icb->ulHead = (head + 1) % length;
    BoardStatus(ppdev) &= ~GBS_IDLE;
    // The error interrupt this raises makes the interrupt routine start an
    // idle queue.
    T_GLintCtrlRegWrite(ppdev, GLCTL_ERROR_FLAGS, GLINT_ERROR_CLEAR_ALL);
    if (ppdev->pvRegisterBase)
      READ_REGISTER_ULONG(reinterpret_cast<PULONG>(static_cast<uint8_t*>(ppdev->pvRegisterBase) + GLCTL_FIFO_WINDOW));
    return TRUE;
  }
  // Without the queue: one transfer at a time.
  bGLintDmaWaitComplete(ppdev);
  if (BoardStatus(ppdev) & GBS_GAMMA) {
    vGlintRegWriteWaited(ppdev, GLTAG_GAMMA_DMA_ADDRESS, ulBusAddress);
  } else {
    T_GLintCtrlRegWrite(ppdev, GLCTL_DMA_ADDRESS, ulBusAddress);
  }
  T_GLintDmaCountSet(ppdev, ulWords);
  return !bGlintWaitFailed(ppdev);
}

ULONG GlEscape(SURFOBJ*, ULONG, ULONG, PVOID, ULONG, PVOID) { return 0; }

// ---- Register contexts ----

LONG GlintAllocateNewContext(PDEV* ppdev, const ULONG* pulTags, ULONG cTags, ULONG cSubBuffers, ULONG ulOwner) {
  if (!pulTags || cTags == 0 || cTags > kMaxContextTags) return -1;
  for (ULONG i = 0; i < cTags; ++i)
    if (pulTags[i] >= GLINT_CORE_TAGS) return -1;
  BoardContexts& b = BoardOf(ppdev);
  ULONG id = 0;
  while (id < kMaxContexts && b.apctx[id]) ++id;
  if (id == kMaxContexts) return -1;
  auto* c = static_cast<Context*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(Context), ulAllocTag));
  if (!c) return -1;
  c->ulOwner = ulOwner;
  c->cTags = cTags;
  // The ring never outgrows the block's queue; a ring of one entry could
  // never take one, so it means no queue.
  const ULONG length = cSubBuffers < ICB_QUEUE_CAPACITY ? cSubBuffers : ICB_QUEUE_CAPACITY;
  c->ulQueueLength = length >= 2 ? length : 0;
  std::memcpy(c->aulTags, pulTags, cTags * sizeof(ULONG));
  // A new context starts from the chip's present state.
  Save(ppdev, c);
  b.apctx[id] = c;
  return static_cast<LONG>(id);
}

VOID vGlintFreeContext(PDEV* ppdev, LONG lId) {
  BoardContexts& b = BoardOf(ppdev);
  Context* c = Find(b, lId);
  if (!c) return;
  if (CurrentOf(ppdev) == lId) {
    CurrentOf(ppdev) = -1;
    ppdev->pvCurrentContext = nullptr;
    BoardStatus(ppdev) &= ~GBS_QUEUE;
  }
  b.apctx[lId] = nullptr;
  EngFreeMem(c);
}

VOID vGlintSwitchContext(PDEV* ppdev, LONG lId) {
  BoardContexts& b = BoardOf(ppdev);
  Context* next = lId == -1 ? nullptr : Find(b, lId);
  if (lId != -1 && !next) return;
  if (CurrentOf(ppdev) == lId) return;
  bGLintDmaWaitComplete(ppdev);
  if (Context* old = Find(b, CurrentOf(ppdev))) Save(ppdev, old);
  if (next) Load(ppdev, next);
  CurrentOf(ppdev) = lId;
  ppdev->pvCurrentContext = next;
  SetQueue(ppdev, next);
}

// ---- The client library's register context ----

LONG lAllocateVOXARlibCtxt_GL(PDEV* ppdev) {
  GlintInfo* gli = ppdev->pGLInfo;
  if (!gli || !gli->pul2DTags || ppdev->lVxrlibContext >= 0) return ppdev->lVxrlibContext;
  const LONG id = GlintAllocateNewContext(ppdev, gli->pul2DTags, gli->c2DTags, 0, OWNER_CLIENT_LIBRARY);
  if (id < 0) return -1;
  DMA_BUFFER_DESC desc{};
  T_GLintDMABuffersAlloc(ppdev, &desc, kVxrlibKey + ppdev->ulBoard);  // optional: FIFO transfers without it
  ppdev->lVxrlibContext = id;
  return id;
}

LONG lFreeVOXARlibCtxt_GL(PDEV* ppdev) {
  if (ppdev->lVxrlibContext >= 0) {
    vGlintFreeContext(ppdev, ppdev->lVxrlibContext);
    T_GLintDMABuffersFree(ppdev, kVxrlibKey + ppdev->ulBoard);
  }
  ppdev->lVxrlibContext = -1;
  return 0;
}

VOID vSwitchVOXARlibCtxt_GL(PDEV* ppdev) {
  if (!ppdev->flChipClass || !ppdev->pbs) return;
  BOARDSET* pbs = ppdev->pbs;
  bool selected = false;
  for (ULONG i = 0; i < pbs->ulBoardCount && i < TROVAD_MAX_BOARDS; ++i) {
    PDEV* p = pbs->ppdev[i];
    if (!p || p->lVxrlibContext < 0 || !bGlintBoard(p) || boardCurrentContext[i] == p->lVxrlibContext) continue;
    if (!TAVO_SetCurrentBoard(p, i)) continue;
    selected = true;
    vGlintSwitchContext(p, p->lVxrlibContext);
  }
  if (selected) TAVO_SetCurrentBoard(ppdev, ppdev->ulBoard);
}
