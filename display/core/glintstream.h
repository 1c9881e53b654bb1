// The GLINT command stream of TROVAD: everything that gets words to the
// chip. Core-register writes (direct, or as tag/value pairs through the
// input FIFO window in front of a Gamma), the FIFO waits, the writers of
// pairs, groups and indexed or hold headers into the GDI command stream, the
// DMA address and count, the pending register list, the engine sync and the
// hand-over of the chip between its owners. The 2-D, OpenGL and DirectDraw
// parts reach the chip through these functions only.
//
// Stream rules: a function starts at the stream's start (vGlStreamBegin),
// writes its words in groups, and ends with pulInlGdiDmaSendAll_GL, which
// sets the current pointer back to the start. Before each group the writer
// waits for FIFO room (vInlIFifoSpaceWait) and, when the group would pass
// the end of the window, starts again at the window's start: every address
// of the window feeds the same FIFO, so no word is ever stored beyond it
// whatever the size of the call. A group is at most GL_GROUP_MAX words.
#pragma once
#include <concepts>
#include <cstddef>
#include <initializer_list>

#include "hal.h"
#include "trovad.h"

// ---- Bounded polls ----
// Every wait for the chip: asks bDone, and while it does not hold runs
// between and asks again, at most ulPolls times more. TRUE when it came to
// hold; FALSE when the chip never answered (the caller decides what that
// costs).
template <class Done, std::invocable Between>
bool bPollUntil(Done bDone, Between between, ULONG ulPolls = GLINT_POLL_LIMIT) {
  for (ULONG polls = 0; !bDone(); ++polls) {
    if (polls >= ulPolls) return false;
    between();
  }
  return true;
}
template <class Done>
bool bPollUntil(Done bDone, ULONG ulPolls = GLINT_POLL_LIMIT) {
  return bPollUntil(bDone, [] {}, ulPolls);
}
// The same for a wait whose end the engine needs: a chip that never
// answers counts as one failed wait of the PDEV (bGlintWaitFailed).
template <class Done, std::invocable Between>
BOOL bGlintWaitUntil(PDEV* ppdev, Done bDone, Between between, ULONG ulPolls = GLINT_POLL_LIMIT) {
  if (bPollUntil(bDone, between, ulPolls)) return TRUE;
  ++ppdev->ulGlintWaitFailures;
  return FALSE;
}
template <class Done>
BOOL bGlintWaitUntil(PDEV* ppdev, Done bDone, ULONG ulPolls = GLINT_POLL_LIMIT) {
  return bGlintWaitUntil(ppdev, bDone, [] {}, ulPolls);
}

// ---- Register access and synchronization ----
VOID vIFifoRegWrite_GL(PDEV* ppdev, ULONG ulTag, ULONG ulValue);
// c registers, tag pulPairs[2k] with value pulPairs[2k + 1], written as c
// calls of vIFifoRegWrite_GL write them (the caller has waited for their
// room); through the FIFO window the pairs go as runs of stores.
VOID vIFifoRegWrites_GL(PDEV* ppdev, const ULONG* pulPairs, ULONG c);
// cWords words as they are (a command stream's own tags and data) into the
// FIFO window, from where its ring stands; the caller has waited for their
// room.
VOID vIFifoWordsWrite_GL(PDEV* ppdev, const ULONG* pul, ULONG cWords);
VOID T_GLintIFifoWait(PDEV* ppdev, LONG n);
// Register pairs gathered for vIFifoRegWrites_GL: what a caller writes
// between two FIFO waits that read the chip goes as one run of stores (the
// same stores in the same order as pair by pair).
// Whether T_GLintIFifoWait waits at all (engine synchronisation on, the
// GDI stream not active), and for how many entries at most (the FIFO's
// depth less its reserve).
inline BOOL bGlFifoWaits(PDEV* ppdev) {
  return !ppdev->GdiDma.bActive && ppdev->pbs && ppdev->pbs->EngineSynchronization;
}
inline LONG lGlFifoWaitLimit(PDEV* ppdev) {
  return static_cast<LONG>(ppdev->pGLInfo ? ppdev->pGLInfo->ulFifoDepth : 16) - static_cast<LONG>(ppdev->ulFifoReserve);
}
#define GL_PAIR_RUN_MAX 32
typedef struct _GLPAIRRUN {
  ULONG c;            // pairs gathered
  BOOL bWaits;        // the FIFO waits wait (engine synchronisation on, the GDI stream not active)
  LONG lWaitLimit;    // entries a wait waits for at most: the FIFO's depth less its reserve
  ULONG aulPairs[2 * GL_PAIR_RUN_MAX];
} GLPAIRRUN;
// An empty run, with what decides its waits as T_GLintIFifoWait finds it
// now (nothing the run's caller does in between changes it).
inline VOID vGlPairRunStart(PDEV* ppdev, GLPAIRRUN* pr) {
  pr->c = 0;
  pr->bWaits = bGlFifoWaits(ppdev);
  pr->lWaitLimit = lGlFifoWaitLimit(ppdev);
}
// Writes the pairs gathered.
VOID vGlPairRunFlush(PDEV* ppdev, GLPAIRRUN* pr);
// The pairs gathered written, then T_GLintIFifoWait(ppdev, n).
VOID vGlPairRunWaitRead(PDEV* ppdev, GLPAIRRUN* pr, LONG n);
// T_GLintIFifoWait(ppdev, n); when that wait reads the free count, the
// pairs gathered are written first. Where it waits for nothing or finds
// the room it needs already counted, it is done here.
// vGlPairRunWait of a run that waits, with the free count held in
// *plFree (a caller's local between waits, or ppdev->lFifoFree itself):
// stored back for the read and taken again after it.
inline VOID vGlPairRunWaitFree(PDEV* ppdev, GLPAIRRUN* pr, LONG n, LONG* plFree) {
  const LONG e = n > pr->lWaitLimit ? pr->lWaitLimit : n;
  if (*plFree >= e) {
    *plFree -= e;
    return;
  }
  ppdev->lFifoFree = *plFree;
  vGlPairRunWaitRead(ppdev, pr, n);
  *plFree = ppdev->lFifoFree;
}
inline VOID vGlPairRunWait(PDEV* ppdev, GLPAIRRUN* pr, LONG n) {
  if (pr->bWaits) vGlPairRunWaitFree(ppdev, pr, n, &ppdev->lFifoFree);
}
// One more pair (a full run is written first).
inline VOID vGlPairRunAdd(PDEV* ppdev, GLPAIRRUN* pr, ULONG ulTag, ULONG ulValue) {
  if (pr->c == GL_PAIR_RUN_MAX) vGlPairRunFlush(ppdev, pr);
  pr->aulPairs[2 * pr->c] = ulTag;
  pr->aulPairs[2 * pr->c + 1] = ulValue;
  ++pr->c;
}
// c more pairs (tag, value, ...) as vGlPairRunAdd adds them one by one:
// at once while the run has room for all, where no add would write it.
inline VOID vGlPairRunAddPairs(PDEV* ppdev, GLPAIRRUN* pr, const ULONG* pul, ULONG c) {
  if (pr->c + c <= GL_PAIR_RUN_MAX) {
    for (ULONG i = 0; i < 2 * c; ++i) pr->aulPairs[2 * pr->c + i] = pul[i];
    pr->c += c;
    return;
  }
  for (ULONG i = 0; i < c; ++i) vGlPairRunAdd(ppdev, pr, pul[2 * i], pul[2 * i + 1]);
}
ULONG T_GLintCtrlRegRead(PDEV* ppdev, ULONG ulOffset);
// Control-register read of rendering chip ulChip (0 or 1); chip 0's where
// the board has no second chip's region.
ULONG ulGlintChipCtrlRegRead(PDEV* ppdev, ULONG ulChip, ULONG ulOffset);
// Words from chip ulChip's output FIFO into pul, in order: as many as its
// count reports at a time (at most ulBurst), each a read of the FIFO
// window, until n arrived; FALSE when it reports none for the whole poll
// limit (a failed wait).
BOOL bGlintChipOutputFifoRead(PDEV* ppdev, ULONG ulChip, PULONG pul, ULONG n, ULONG ulBurst);
BOOL bGLintDmaWaitComplete(PDEV* ppdev);
// The two halves of a DMA start: the bus address, then the count of words
// (the count starts the transfer).
VOID T_GLintDmaAddressSet(PDEV* ppdev, ULONG ulAddress);
VOID T_GLintDmaCountSet(PDEV* ppdev, ULONG ulCount);
VOID T_GLintSync(PDEV* ppdev);
VOID vSync_GL(PDEV* ppdev);
ULONG ulInlRestoreRegsDirect_GL(PDEV* ppdev);
BOOL bSync_HW(PDEV* ppdev, ULONG ulNewOwner);
BOOL bSyncMulti_HW(_BOARDSET* pbs, ULONG ulNewOwner);
BOOL bSyncEscape_HW(PDEV* ppdev);
VOID vValidate2DContext_GL(PDEV* ppdev);
VOID vValidate2DContext_HW(PDEV* ppdev);
BOOL bSyncGDI_HW(PDEV* ppdev);
BOOL bVBlankIsActive_GL(PDEV* ppdev);
BOOL bDisplayIsActive_GL(PDEV* ppdev);
VOID vVBlankWait_GL(PDEV* ppdev);
LONG lGetScanLine_GL(PDEV* ppdev);
ULONG ulGetIFifos_GL(PDEV* ppdev);
// Control-register write of chip 0 (the register-region counterpart of
// T_GLintCtrlRegRead).
VOID T_GLintCtrlRegWrite(PDEV* ppdev, ULONG ulOffset, ULONG ulValue);
// Reads back the core register of a tag (below GLINT_CORE_TAGS) of chip 0.
ULONG ulGlintCoreRegRead(PDEV* ppdev, ULONG ulTag);
// Writes one register with the FIFO wait it needs (1 entry, or 2 as a
// pair through the FIFO window).
VOID vGlintRegWriteWaited(PDEV* ppdev, ULONG ulTag, ULONG ulValue);
// Records a deferred register write in the pending list; FALSE when the
// list is full (the caller writes the register now instead).
BOOL bPendingRegAdd(PDEV* ppdev, ULONG ulTag, ULONG ulValue);
// Whether the last wait of this PDEV ran out of polls (a stuck chip).
BOOL bGlintWaitFailed(PDEV* ppdev);
// Waits until the chip has taken its input: the Gamma's command status on a
// Gamma board, else DMACount at 0 (bounded; a stuck chip counts a failure).
VOID vGlintInputDrain(PDEV* ppdev);
// The queue wait of the DMA producer: TRUE once the InterruptCmdBuf ring
// has room for one more entry, FALSE when the chip never drains it.
BOOL bGlintQueueWaitRoom(PDEV* ppdev, InterruptCmdBuf* picb, ULONG ulLength);
// The queue drain (head == tail, no action pending); FALSE when the chip
// never drains it.
BOOL bGlintQueueDrain(PDEV* ppdev);
// The ring length the queue may use: 1..ICB_QUEUE_CAPACITY, or 0 when the
// block offers no queue.
ULONG ulGlintQueueLength(const InterruptCmdBuf* picb);

// ---- Register contexts: who holds the chip ----
// Saved register contexts per board (glintcontext.cpp): a switch saves the
// loaded one and loads the next; the 2-D code, OpenGL and the client
// library each own one. A context id is a slot of the board's table.

// Ids of vGlintSwitchContext besides the slots: none loaded, and sync only
// (the engine drained, the loaded context remembered, nothing saved).
#define GLINT_CONTEXT_NONE (-1)
#define GLINT_CONTEXT_SYNC_ONLY 0x7FFFFFFF
// Words of a Gamma context image (its 3 header words included) and the
// most context words a dump may give.
#define GLINT_GAMMA_IMAGE_BYTES 4000u
#define GLINT_GAMMA_CONTEXT_MAX 997u
#define GLINT_LUT_ENTRIES 256u

// One saved register context; its (tag, value) pairs follow the record.
typedef struct _GlintContext {
  ULONG cTags;
  ULONG ulOwner;           // the owning render context's key, 0: none
  ULONG ul300SXControl;    // 300SX: control register 0x1808
  ULONG ulDoubleWrite;
  ULONG ulDmaControl;      // control register 0x60
  ULONG ulGammaControl;    // Gamma: control register 0x40
  ULONG ulQueueLength;     // InterruptCmdBuf queue length when loaded, 0: none
  PULONG pulDual;          // dual GLINT: chip 1's 32 (34) words, else NULL
  ULONG ulVideoControl;    // PERMEDIA class: control register 0x3058
  ULONG cTable;            // GLINT_LUT_ENTRIES when the lookup table is saved, else 0
  PULONG pulTable;
  ULONG cGammaWords;       // words of the Gamma image, header included
  PULONG pulGammaImage;    // GLINT_GAMMA_IMAGE_BYTES, or NULL
  ULONG ulGammaLock;       // Gamma logical address of the locked image, 0: not locked
  ULONG ulMXClockMode;     // 0: the default 0x10000
  ULONG aulPairs[2];       // (tag, value) x cTags, in load order
} GlintContext;
static_assert(sizeof(GlintContext) == 68 && offsetof(GlintContext, pulDual) == 28 &&
              offsetof(GlintContext, cGammaWords) == 44 && offsetof(GlintContext, ulMXClockMode) == 56 &&
              offsetof(GlintContext, aulPairs) == 60);
// The context's (tag, value) pairs: they run on past the record's one-pair
// array into the rest of its allocation, so they are reached through a
// pointer rather than by indexing the array.
inline PULONG pulContextPairs(GlintContext* c) { return c->aulPairs; }
inline const ULONG* pulContextPairs(const GlintContext* c) { return c->aulPairs; }

// The growing table of a board's contexts.
typedef struct _GlintContextTable {
  ULONG cWords;            // header and slots, in words
  ULONG cSlots;
  GlintContext* apctx[1];  // cSlots entries, NULL when free
} GlintContextTable;
static_assert(offsetof(GlintContextTable, apctx) == 8 && sizeof(PVOID) == 4);
#define GLINT_CONTEXT_SLOTS_FIRST 8u
#define GLINT_CONTEXT_SLOTS_GROWTH 8u

extern GlintContextTable* boardContextTable[TROVAD_MAX_BOARDS];
// Per board: the id a sync-only switch found loaded.
extern LONG boardSyncOnlyContext[TROVAD_MAX_BOARDS];

// A new context: the chip's present values of its tags (pulTags NULL: the
// chip's default list), owned by the render context of key ulOwner (0:
// none; only an owned context keeps a Gamma image). -1 when memory runs
// out or the list is refused.
LONG GlintAllocateNewContext(PDEV* ppdev, const ULONG* pulTags, ULONG cTags, ULONG cSubBuffers, ULONG ulOwner);
VOID vGlintFreeContext(PDEV* ppdev, LONG lId);
// Frees every context of the board but lKeep, the client library's with
// its DMA buffer.
VOID vGlintFreeContextsExcept(PDEV* ppdev, LONG lKeep);
VOID vGlintSwitchContext(PDEV* ppdev, LONG lId);
// The switch without the save and load: the engine drained and synced,
// the id's queue set up and the id made current.
VOID vGlintSwitchContextCheap(PDEV* ppdev, LONG lId);
// The saved value of a tag (0: no such tag or context); a loaded context
// is saved first and left unloaded (none loaded afterwards).
ULONG QueryContextTagValue(PDEV* ppdev, ULONG ulTag, LONG lId);
// Records the MX clock mode a context wants (0x10000 or 0x20000).
VOID vUpdateCtxtMXClockSelect_GL(PDEV* ppdev, LONG lId, ULONG ulMode);
// The loaded context of the PDEV's board, or NULL.
GlintContext* GetCurrentContext(PDEV* ppdev);
// Writes a context as (tag, value) pairs into pulBuffer (cWords words at
// most), BroadcastMask pairs around the dual block; the words written.
ULONG pGlintCopyContextIntoBuffer(PDEV* ppdev, PULONG pulBuffer, ULONG cWords, LONG lId);
// Frees every context of every board and the tables.
VOID vGlintFreeContextTable(PDEV* ppdev);
// Loads every board's client-library context, then its 2-D context again.
VOID vGlintSetVOXARlibContextDoubleWrite(PDEV* ppdev);
LONG lAllocateVOXARlibCtxt_GL(PDEV* ppdev);
LONG lFreeVOXARlibCtxt_GL(PDEV* ppdev);
VOID vSwitchVOXARlibCtxt_GL(PDEV* ppdev);
// Records a context as the one loaded on the PDEV's board without
// touching the chip (a context made from the chip's present state).
VOID vGlintRecordCurrentContext(PDEV* ppdev, LONG lId);
// The context loaded on a board (-1: none).
LONG lGlintCurrentContext(ULONG ulBoard);
// Saved register values of a context (for tools and tests): the tag list
// and the values as last saved, as pairs (stride 2); FALSE for an unknown id.
BOOL bGlintContextInfo(ULONG ulBoard, LONG lId, const ULONG** ppulTags, const ULONG** ppulValues, ULONG* pc);
// The default tag list of a chip code (2 500TX, 6 MX, 4 and 7 the PERMEDIA
// class, any other the 300SX's) and its length with the set-up block.
const ULONG* pulGlintDefaultTags(ULONG ulChip, ULONG* pcTags);
#define GLINT_SETUP_BLOCK_TAGS 41u

// ---- Indexed headers: (mask << 16) | 0x8000 | base ----
#define GLHDR_INDEXED 0x8000u
constexpr ULONG ulGlIndexedHeader(ULONG ulBase, ULONG ulMask) { return (ulMask << 16) | GLHDR_INDEXED | ulBase; }
// The headers the display layers send; bit k of the mask is tag base + k.
// StartXDom, StartXSub, StartY, Count, Render: the rectangle primitive.
#define GLHDR_RECT ulGlIndexedHeader(GLTAG_START_X_DOM, 0x00D5u)
// The same with dY after StartY.
#define GLHDR_RECT_DY ulGlIndexedHeader(GLTAG_START_X_DOM, 0x00F5u)
#define GLHDR_X_RENDER ulGlIndexedHeader(GLTAG_START_X_DOM, 0x0085u)    // StartXDom, StartXSub, Render
#define GLHDR_X ulGlIndexedHeader(GLTAG_START_X_DOM, 0x0005u)           // StartXDom, StartXSub
#define GLHDR_Y_RENDER ulGlIndexedHeader(GLTAG_START_X_DOM, 0x00D0u)    // StartY, Count, Render
#define GLHDR_GLYPH_ORIGIN ulGlIndexedHeader(GLTAG_START_X_DOM, 0x0051u)  // StartXDom, StartY, Count
#define GLHDR_WIDTH_RENDER ulGlIndexedHeader(GLTAG_START_X_DOM, 0x0084u)  // StartXSub, Render
#define GLHDR_RENDER ulGlIndexedHeader(GLTAG_START_X_DOM, 0x0080u)        // Render
#define GLHDR_OFFSET_BLOCK ulGlIndexedHeader(GLTAG_FB_READ_MODE, 0x0204u)  // FBPixelOffset, FBBlockColor
#define GLHDR_READ_OFFSETS ulGlIndexedHeader(GLTAG_FB_READ_MODE, 0x0007u)  // FBReadMode, FBSourceOffset, FBPixelOffset
#define GLHDR_READ_OFFSET ulGlIndexedHeader(GLTAG_FB_READ_MODE, 0x0005u)   // FBReadMode, FBPixelOffset
#define GLHDR_OFFSET ulGlIndexedHeader(GLTAG_FB_READ_MODE, 0x0004u)        // FBPixelOffset
#define GLHDR_SCISSOR ulGlIndexedHeader(GLTAG_SCISSOR_MODE, 0x0007u)       // ScissorMode, its min and max
#define GLHDR_SCISSOR_BOUNDS ulGlIndexedHeader(GLTAG_SCISSOR_MODE, 0x0006u)  // the scissor's min and max
#define GLHDR_SCISSOR_MODE ulGlIndexedHeader(GLTAG_SCISSOR_MODE, 0x0001u)  // ScissorMode
#define GLHDR_ALPHA_BLEND ulGlIndexedHeader(GLTAG_ALPHA_BLEND_MODE & ~0xFu, 0x0004u)  // AlphaBlendMode
// ChromaUpperBound, ChromaLowerBound, ChromaTestMode.
#define GLHDR_CHROMA ulGlIndexedHeader(GLTAG_CHROMA_UPPER_BOUND & ~0xFu, 0x000Eu)

// ---- Render commands: the word written to the Render tag ----
#define GLRENDER_LINE 0x00u          // the line primitive
#define GLRENDER_TRAPEZOID 0x40u     // the trapezoid primitive
#define GLRENDER_FAST_FILL 0x08u     // fast (block) fill
#define GLRENDER_BIT_MASK 0x800u     // a fragment per bit of the bit mask the host sends
#define GLRENDER_HOST_DATA 0x1000u   // a fragment per colour word the host sends
#define GLRENDER_TEXTURE_ON 0x2000u  // through the texture unit
#define GLRENDER_SPAN 0x40000u       // span operation (fast fill with span reads)
#define GLRENDER_STIPPLE (GLRENDER_TRAPEZOID | 0x01u)  // trapezoid through the area stipple
#define GLRENDER_BLOCK_FILL (GLRENDER_TRAPEZOID | GLRENDER_FAST_FILL)
// Fast fill with span reads; with a source read, the span copy.
#define GLRENDER_SPAN_FILL (GLRENDER_SPAN | GLRENDER_BLOCK_FILL)
#define GLRENDER_HOST_COLOR (GLRENDER_HOST_DATA | GLRENDER_TRAPEZOID)  // one host colour word per fragment
#define GLRENDER_HOST_PACKED (GLRENDER_HOST_COLOR | GLRENDER_SPAN | GLRENDER_FAST_FILL)
#define GLRENDER_MASK_FILL (GLRENDER_SPAN_FILL | GLRENDER_BIT_MASK)
#define GLRENDER_MASK_TRAPEZOID (GLRENDER_BIT_MASK | GLRENDER_TRAPEZOID)
#define GLRENDER_TEXTURE (GLRENDER_TEXTURE_ON | GLRENDER_TRAPEZOID)

// ---- FBReadMode fields ----
#define GLREAD_PP_MASK 0x1FFu  // the partial products of the pitch
#define GLREAD_SOURCE 0x200u   // the source pixel is read
#define GLREAD_DEST 0x400u     // the destination pixel is read

// Rendering-device HDW words (byte offsets of the exported layout).
#define GLHDW_DEFAULT_READ_MODE 164u
#define GLHDW_FB_WRITE_MODE 168u
#define GLHDW_BLOCK_FILL_RENDER 228u
#define GLHDW_DEFAULT_RASTERIZER_MODE 248u

// Words of the largest group a writer hands to the stream at once.
#define GL_GROUP_MAX 32u

// ---- FIFO room ----
// Waits before cWords words of the stream are stored into the FIFO window:
// PERMEDIA 2 counts a word as an entry; other chips a pair as one (one more
// entry while the FIFO reserve is non-zero, given back afterwards). No wait
// while the stream is active or engine synchronization is off.
inline VOID vInlIFifoSpaceWait(PDEV* ppdev, ULONG cWords) {
  if (!bGlFifoWaits(ppdev)) return;
  if (ppdev->flChipClass & CC_PERMEDIA2) {
    T_GLintIFifoWait(ppdev, static_cast<LONG>(cWords));
  } else if (ppdev->ulFifoReserve) {
    T_GLintIFifoWait(ppdev, static_cast<LONG>((cWords + 3) / 2));
    ++ppdev->lFifoFree;
  } else {
    T_GLintIFifoWait(ppdev, static_cast<LONG>((cWords + 1) / 2));
  }
}

// ---- The GDI command stream ----
// Sets the current pointer to the stream's start.
inline VOID vGlStreamBegin(PDEV* ppdev) { ppdev->GdiDma.pulCurrent = ppdev->GdiDma.pulStart; }

// Hands an active stream to the chip by DMA and sets the current pointer
// back to the start (the stream of this system is the FIFO window, whose
// words the chip has taken already).
inline PULONG pulInlGdiDmaSendAll_GL(PDEV* ppdev) {
  GDIDMA& s = ppdev->GdiDma;
  if (s.bActive && s.pulStart && s.pulCurrent > s.pulStart) {
    T_GLintDmaAddressSet(ppdev, s.ulBusAddress);
    T_GLintDmaCountSet(ppdev, static_cast<ULONG>(s.pulCurrent - s.pulStart));
  }
  s.pulCurrent = s.pulStart;
  return s.pulCurrent;
}
// The same, and waits until the chip has taken the stream.
inline PULONG pulInlGdiDmaSendWait_GL(PDEV* ppdev) {
  const bool sent = ppdev->GdiDma.bActive && ppdev->GdiDma.pulCurrent > ppdev->GdiDma.pulStart;
  PULONG pul = pulInlGdiDmaSendAll_GL(ppdev);
  if (sent) bGLintDmaWaitComplete(ppdev);
  return pul;
}

// Without a stream (no register aperture) a group is written register by
// register, decoded from its pair or indexed-header form.
inline VOID vGlGroupDirect(PDEV* ppdev, const ULONG* pul, ULONG c) {
  ULONG i = 0;
  while (i < c) {
    const ULONG w = pul[i++];
    if (w & GLHDR_INDEXED) {
      const ULONG base = w & 0x7FF0u;
      for (ULONG bit = 0; bit < 16 && i < c; ++bit)
        if (w & (0x10000u << bit)) vGlintRegWriteWaited(ppdev, base + bit, pul[i++]);
    } else if (i < c) {
      // Hold form: (count - 1) << 16 | tag, count values of the one tag.
      const ULONG tag = w & 0xFFFFu;
      for (ULONG n = (w >> 16) + 1; n && i < c; --n) vGlintRegWriteWaited(ppdev, tag, pul[i++]);
    }
  }
}

// Stores one group of c words (c <= GL_GROUP_MAX) at the stream's current
// pointer after the FIFO wait; a group that would pass the end of the
// window starts again at its start (an active stream is sent first).
inline VOID vGlGroup(PDEV* ppdev, const ULONG* pul, ULONG c) {
  GDIDMA& s = ppdev->GdiDma;
  if (!s.pulStart || !s.pulLimit || s.pulLimit - s.pulStart < static_cast<ptrdiff_t>(c)) {
    vGlGroupDirect(ppdev, pul, c);
    return;
  }
  vInlIFifoSpaceWait(ppdev, c);
  if (!s.pulCurrent || s.pulCurrent < s.pulStart || s.pulCurrent + c > s.pulLimit) {
    if (s.bActive) pulInlGdiDmaSendAll_GL(ppdev);
    s.pulCurrent = s.pulStart;
  }
  WRITE_REGISTER_BUFFER_ULONG(s.pulCurrent, const_cast<PULONG>(pul), c);
  s.pulCurrent += c;
}

// A tag/value pair (hold form with a count of one).
inline VOID vGlPair(PDEV* ppdev, ULONG ulTag, ULONG ulValue) {
  const ULONG w[2] = {ulTag, ulValue};
  vGlGroup(ppdev, w, 2);
}

// An indexed header and its values, lowest tag first (one value per set
// bit of the header's mask).
inline VOID vGlIndexed(PDEV* ppdev, ULONG ulHeader, std::initializer_list<ULONG> values) {
  ULONG w[17];
  ULONG c = 0;
  w[c++] = ulHeader;
  for (ULONG v : values)
    if (c < 17) w[c++] = v;
  vGlGroup(ppdev, w, c);
}

// ---- Pending register list ----
// Records (tag, default) to be written back by the restore. A tag already
// recorded is not recorded twice (set-ups that run twice before one
// clean-up record the same defaults), so the 2-D code's handful of tags
// cannot fill the fixed list; FALSE only when it is full all the same.
inline BOOL bGlPendingRecord(PDEV* ppdev, ULONG ulTag, ULONG ulDefault) {
  GLINT_PENDING_REGS& p = ppdev->PendingRegs;
  const ULONG n = p.cWords <= 2 * GLINT_PENDING_PAIRS ? p.cWords & ~1u : 2 * GLINT_PENDING_PAIRS;
  for (ULONG i = 0; i < n; i += 2)
    if (p.aul[i] == ulTag) return TRUE;
  return bPendingRegAdd(ppdev, ulTag, ulDefault);
}

// Writes the pending register list into the stream as tag/value pairs and
// empties it.
inline VOID vGlRestoreRegs(PDEV* ppdev) {
  GLINT_PENDING_REGS& p = ppdev->PendingRegs;
  const ULONG n = p.cWords <= 2 * GLINT_PENDING_PAIRS ? p.cWords & ~1u : 2 * GLINT_PENDING_PAIRS;
  for (ULONG i = 0; i < n; i += 2) vGlPair(ppdev, p.aul[i], p.aul[i + 1]);
  p.cWords = 0;
}
