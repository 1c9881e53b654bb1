// The saved GLINT register contexts of each board, and which one the chip
// holds: a switch reads every register of the loaded context back and
// writes every register of the new one. The 2-D code, OpenGL and the
// client library each own one; switching is how the chip changes hands.
#include <cstring>

#include "gfxhw.h"
#include "hal.h"
#include "trovad.h"

namespace {

constexpr ULONG kMaxContexts = 32;     // per board
constexpr ULONG kMaxContextTags = 256;
constexpr ULONG kVxrlibKey = 0x5658524Cu;  // "VXRL" + board: the client library's DMA buffer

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
    const ULONG bits = GLINT_INT_DMA | GLINT_INT_ERROR;
    T_GLintCtrlRegWrite(ppdev, GLINT_INT_ENABLE, T_GLintCtrlRegRead(ppdev, GLINT_INT_ENABLE) | bits);
    if (ppdev->flChipClass & CC_DELTA)
      T_GLintCtrlRegWrite(ppdev, GLINT_DELTA_INT_ENABLE, T_GLintCtrlRegRead(ppdev, GLINT_DELTA_INT_ENABLE) | bits);
  }
}

BOOL bGlintBoard(PDEV* ppdev) { return bOption(ppdev, GFX_OPT_GLINT_BOARD); }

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

// The saved value of a tag (0: no such tag or context); a loaded context
// is saved first and left unloaded.
ULONG QueryContextTagValue(PDEV* ppdev, ULONG ulTag, LONG lId) {
  const Context* c = Find(BoardOf(ppdev), lId);
  if (!c) return 0;
  if (CurrentOf(ppdev) == lId) vGlintSwitchContext(ppdev, -1);
  for (ULONG i = 0; i < c->cTags; ++i)
    if (c->aulTags[i] == ulTag) return c->aulValues[i];
  return 0;
}

VOID vGlintFreeContextsExcept(PDEV* ppdev, LONG lKeep) {
  BoardContexts& b = BoardOf(ppdev);
  for (ULONG id = 0; id < kMaxContexts; ++id)
    if (b.apctx[id] && static_cast<LONG>(id) != lKeep) vGlintFreeContext(ppdev, static_cast<LONG>(id));
  if (ppdev->lVxrlibContext >= 0) {
    T_GLintDMABuffersFree(ppdev, kVxrlibKey + ppdev->ulBoard);
    ppdev->lVxrlibContext = -1;
  }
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
