// The OpenGL escapes: OPENGL_GETINFO answers the client driver's registry
// name; OPENGL_CMD carries a numbered sub-command, checked against its row
// of the table (input and output sizes) and handed to its handler with
// the chip taken for OpenGL. Also the module's small helpers.
#include <cstring>

#include "glext.h"
#include "oglwindow.h"

namespace {

// How a row treats the output buffer.
enum OutRule : BYTE {
  // CheckRow clears both the pointer and the size, so a buffer the caller sent anyway stays out of
  // the handler's reach.
  kOutNone,       // the handler gets no output
  kOutRequired,   // cjOut below n: -19; NULL: -13; the first n bytes are zeroed
  kOutExact8,     // passed only when cjOut is exactly 8, else NULL
  kOutPassedCj,   // passed with cjOut (NULL: a cjOut of 0)
  // This rule and the next differ only in the status for a short buffer. Unlike kOutRequired,
  // neither zeroes the buffer, so its old bytes remain wherever the handler writes nothing.
  kOutAtLeast19,  // cjOut below n: -19, NULL: -13
  kOutAtLeast18,  // cjOut below n: -18, NULL: -13
};

// Which input size rule a row has beyond its fixed minimum.
enum InRule : BYTE { kInFixed, kInPalette };

// How the handler is reached.
enum Call : BYTE {
  kCallIn,         // (input, PDEV)
  kCallInOut,      // (input, PDEV, output)
  kCallTagData,    // (input, PDEV, cjIn)
  kCallInCjOut,    // (input, PDEV, cjOut, output)
  kCallCreate,     // the create sub-commands
  kCallDelete,     // 113
  kCallNop,        // 110
  kCallLock,       // 303
  kCallUnlock,     // 304
  kCallClock,      // 305
  kCallHookNew,    // 163
  kCallHook,       // 164 to 166
  kCallInCj,       // (input, PDEV, cjIn): texels inline
  kCallInCjOut2,   // (input, PDEV, cjIn, output): texels inline
};

using PFN_IN = LONG (*)(PVOID, PDEV*);
using PFN_INOUT = LONG (*)(PVOID, PDEV*, PVOID);

// One sub-command's contract. CheckRow applies the size rules and Dispatch picks the handler from
// call. pfnIn is set only for kCallIn and pfnInOut only for kCallInOut, and Dispatch calls them
// without a null test, so a new row must fill the pointer that matches its kind.
struct Row {
  USHORT usCode;
  // Fixed minimum input size in bytes. It is what lets Dispatch and the handlers read request
  // words at fixed offsets: a word at offset 24 needs a minimum of at least 28.
  USHORT cjMinIn;
  InRule in;
  OutRule out;
  // The n of the output rules. It is 0 where no fixed size applies, as for
  // GLINT_CMD_GET_LAYER_PALETTE, whose need CheckRow works out from the request.
  ULONG cjOut;
  Call call;
  PFN_IN pfnIn;
  PFN_INOUT pfnInOut;
};

// The rows, by sub-command. Handlers not named here are reached through
// their call kind.
constexpr Row kRows[] = {
    {GLINT_CMD_SEND_DATA, 20, kInFixed, kOutNone, 0, kCallIn, GlintSendData, nullptr},
    {GLINT_CMD_TAG_DATA, 28, kInFixed, kOutNone, 0, kCallTagData, nullptr, nullptr},
    {GLINT_CMD_READ_PIXELS, 48, kInFixed, kOutNone, 0, kCallIn, GlintReadPixels, nullptr},
    {GLINT_CMD_CONTROL_SCISSOR, 24, kInFixed, kOutNone, 0, kCallIn, GlintControlScissor, nullptr},
    {GLINT_CMD_DEFINE_SCISSOR, 36, kInFixed, kOutNone, 0, kCallIn, GlintDefineScissor, nullptr},
    {GLINT_CMD_PUT_PIXEL, 32, kInFixed, kOutNone, 0, kCallIn, GlintPutPixel, nullptr},
    {GLINT_CMD_GET_PIXEL, 32, kInFixed, kOutNone, 0, kCallIn, GlintGetPixel, nullptr},
    {GLINT_CMD_FAST_CLEAR, 40, kInFixed, kOutNone, 0, kCallIn, GlintFastClear, nullptr},
    {GLINT_CMD_QUERY_CONFIG, 16, kInFixed, kOutRequired, 144, kCallInOut, nullptr, GlintQueryConfig},
    {GLINT_CMD_NOP, 20, kInFixed, kOutNone, 0, kCallNop, nullptr, nullptr},
    {GLINT_CMD_SET_CONTEXT, 20, kInFixed, kOutRequired, 4, kCallInOut, nullptr, GlintSetContext},
    {GLINT_CMD_CREATE_CONTEXT, 20, kInFixed, kOutRequired, 24, kCallCreate, nullptr, nullptr},
    {GLINT_CMD_DELETE_CONTEXT, 20, kInFixed, kOutNone, 0, kCallDelete, nullptr, nullptr},
    {GLINT_CMD_MAP_MEMORY, 24, kInFixed, kOutNone, 0, kCallIn, GlintMapMemory, nullptr},
    {GLINT_CMD_SYNC, 20, kInFixed, kOutNone, 0, kCallIn, GlintSync, nullptr},
    {GLINT_CMD_USER_WRITEMASK, 24, kInFixed, kOutExact8, 8, kCallInOut, nullptr, GlintUserWritemask},
    {GLINT_CMD_CONTROL_FBUFFER, 24, kInFixed, kOutExact8, 8, kCallInOut, nullptr, GlintControlFBuffer},
    {GLINT_CMD_ALPHA_BLEND_MODE, 24, kInFixed, kOutNone, 0, kCallIn, GlintAlphaBlendMode, nullptr},
    {GLINT_CMD_COPY_FBUFFER, 48, kInFixed, kOutNone, 0, kCallIn, GlintCopyFbuffer, nullptr},
    {GLINT_CMD_DRIVER_COPY_PIXELS, 120, kInFixed, kOutNone, 0, kCallIn, GlintDriverCopyPixels, nullptr},
    {GLINT_CMD_READ_PIXELS_FAST16, 48, kInFixed, kOutNone, 0, kCallIn, GlintReadPixelsFast16, nullptr},
    {GLINT_CMD_DESCRIBE_LAYER_PLANE, 24, kInFixed, kOutRequired, 32, kCallInOut, nullptr, GlintDescribeLayerPlane},
    {GLINT_CMD_SET_LAYER_PALETTE, 28, kInPalette, kOutNone, 0, kCallIn, GlintSetLayerPalette, nullptr},
    {GLINT_CMD_GET_LAYER_PALETTE, 28, kInFixed, kOutRequired, 0, kCallInOut, nullptr, GlintGetLayerPalette},
    {GLINT_CMD_REALIZE_LAYER_PALETTE, 24, kInFixed, kOutNone, 0, kCallIn, GlintRealizeLayerPalette, nullptr},
    {GLINT_CMD_SWAP_LAYER_BUFFERS, 20, kInFixed, kOutNone, 0, kCallIn, GlintSwapLayerBuffers, nullptr},
    {GLINT_CMD_CREATE_CONTEXT_EX, 24, kInFixed, kOutRequired, 24, kCallCreate, nullptr, nullptr},
    {GLINT_CMD_LB_CLEAR, 48, kInFixed, kOutNone, 0, kCallIn, GlintLBClear, nullptr},
    {GLINT_CMD_HEIDI_PAGE_FLIP, 24, kInFixed, kOutNone, 0, kCallIn, GlintHeidiPageFlip, nullptr},
    {GLINT_CMD_CREATE_TMAP, 20, kInFixed, kOutNone, 0, kCallIn, GlintCreateTmap, nullptr},
    {GLINT_CMD_UPDATE_TMAP_PARAMS, 32, kInFixed, kOutNone, 0, kCallIn, GlintUpdateTmapParams, nullptr},
    {GLINT_CMD_UPDATE_TMAP_DATA, 80, kInFixed, kOutNone, 0, kCallInCj, nullptr, nullptr},
    {GLINT_CMD_DELETE_TMAP, 24, kInFixed, kOutNone, 0, kCallIn, GlintDeleteTmap, nullptr},
    {GLINT_CMD_SET_TMAP, 24, kInFixed, kOutNone, 0, kCallIn, GlintSetTmap, nullptr},
    {GLINT_CMD_READ_TMAP_DATA, 24, kInFixed, kOutPassedCj, 0, kCallInCjOut, nullptr, nullptr},
    {GLINT_CMD_CONTROL_TMAP, 24, kInFixed, kOutNone, 0, kCallIn, GlintControlTmap, nullptr},
    {GLINT_CMD_UPDATE_ALL_TMAP_PARAMS, 60, kInFixed, kOutNone, 0, kCallIn, GlintUpdateAllTmapParams, nullptr},
    {GLINT_CMD_SEND_TEXTURE_DATA, 20, kInFixed, kOutNone, 0, kCallIn, GlintSendTextureData, nullptr},
    {GLINT_CMD_UPDATE_TMAP_LB_DATA, 80, kInFixed, kOutAtLeast19, 4, kCallInCjOut2, nullptr, nullptr},
    {GLINT_CMD_SEND_DATA_TEX_TRANSIENT, 32, kInFixed, kOutNone, 0, kCallIn, GlintSendDataTexTransient, nullptr},
    {GLINT_CMD_SEND_TEXTURE_DATA_RELOAD_TRANSIENT, 32, kInFixed, kOutNone, 0, kCallIn,
     GlintSendTextureDataReloadTransient, nullptr},
    {GLINT_CMD_UPDATE_TMAP_LB_DATA_FAST, 80, kInFixed, kOutAtLeast19, 4, kCallInOut, nullptr,
     GlintUpdateTmapLBDataFast},
    {GLINT_CMD_UPDATE_SUB_TMAP_LB_DATA_FAST, 116, kInFixed, kOutNone, 0, kCallIn, GlintUpdateSubTmapLBDataFast,
     nullptr},
    {GLINT_CMD_CREATE_CONTEXT_DMA, 28, kInFixed, kOutRequired, 24, kCallCreate, nullptr, nullptr},
    {GLINT_CMD_MAP_DMA_MEMORY, 28, kInFixed, kOutAtLeast18, 8, kCallInOut, nullptr, GlintMapDMAMemory},
    {GLINT_CMD_UNMAP_DMA_MEMORY, 28, kInFixed, kOutNone, 0, kCallIn, GlintUnmapDMAMemory, nullptr},
    {GLINT_CMD_ADD_SWAP_HINT_RECT, 32, kInFixed, kOutNone, 0, kCallIn, GlintAddSwapHintRect, nullptr},
    {GLINT_CMD_SET_CONTEXT_GID, 20, kInFixed, kOutRequired, 8, kCallInOut, nullptr, GlintSetContextGID},
    {GLINT_CMD_NEW_BUFFER_REGION, 28, kInFixed, kOutAtLeast19, 4, kCallHookNew, nullptr, nullptr},
    {GLINT_CMD_DELETE_BUFFER_REGION, 24, kInFixed, kOutNone, 0, kCallHook, nullptr, nullptr},
    {GLINT_CMD_READ_BUFFER_REGION, 40, kInFixed, kOutNone, 0, kCallHook, nullptr, nullptr},
    {GLINT_CMD_DRAW_BUFFER_REGION, 48, kInFixed, kOutNone, 0, kCallHook, nullptr, nullptr},
    {GLINT_CMD_GAMMA_SELECT, 28, kInFixed, kOutAtLeast19, 8, kCallInOut, nullptr, GammaSelect},
    {GLINT_CMD_GAMMA_FEEDBACK, 28, kInFixed, kOutAtLeast19, 8, kCallInOut, nullptr, GammaFeedback},
    {GLINT_CMD_GAMMA_DUMP_CONTEXT, 24, kInFixed, kOutNone, 0, kCallIn, GammaDumpContext, nullptr},
    {GLINT_CMD_GAMMA_LOCK_MEMORY, 28, kInFixed, kOutAtLeast18, 8, kCallLock, nullptr, nullptr},
    {GLINT_CMD_GAMMA_UNLOCK_MEMORY, 28, kInFixed, kOutNone, 0, kCallUnlock, nullptr, nullptr},
    {GLINT_CMD_GAMMA_SET_CLOCK_SPEED, 28, kInFixed, kOutNone, 0, kCallClock, nullptr, nullptr},
    {GLINT_CMD_SHARE_LISTS, 24, kInFixed, kOutNone, 0, kCallIn, GlintShareLists, nullptr},
};
// One row for every sub-command of the contract's list, in its order.
constexpr bool bRowsFollowList() {
  // The counts are compared first, so the loop never indexes past the end of either list.
  if (sizeof(kRows) / sizeof(kRows[0]) != cGlintCmds) return false;
  for (ULONG i = 0; i < cGlintCmds; ++i)
    if (kRows[i].usCode != kGlintCmdNames[i].ulCode) return false;
  return true;
}
// A sub-command added to the contract's list without a row at the same position stops the build
// here, instead of being answered as unknown at run time.
static_assert(bRowsFollowList(), "the row table must list every sub-command in the contract's order");

// Linear search by sub-command. The result points into the constant table, so nobody frees it, and
// NULL means the number is unknown.
const Row* FindRow(ULONG ulSub) {
  for (const Row& r : kRows)
    if (r.usCode == ulSub) return &r;
  return nullptr;
}

// The sub-commands whose reply starts with a handle. lGlEscape uses this to hand out a zero handle
// while the PDEV is disabled.
bool IsCreate(ULONG ulSub) {
  return ulSub == GLINT_CMD_CREATE_CONTEXT || ulSub == GLINT_CMD_CREATE_CONTEXT_EX ||
         ulSub == GLINT_CMD_CREATE_CONTEXT_DMA;
}

// The input size a create request needs to carry a sub-buffer count.
ULONG CreateCountSize(ULONG ulSub) {
  // Each size is the row's fixed minimum plus one ULONG: 20 + 4, 24 + 4 and 28 + 4. Any other
  // sub-command would fall into the last case, so call this for creates only.
  return ulSub == GLINT_CMD_CREATE_CONTEXT ? 24u : ulSub == GLINT_CMD_CREATE_CONTEXT_EX ? 28u : 32u;
}

// Stores one ULONG at a byte offset. Going through memcpy means the buffer needs no alignment; the
// caller must already know that four bytes fit there.
VOID PutWord(PVOID pv, ULONG ulOffset, ULONG ul) { std::memcpy(static_cast<BYTE*>(pv) + ulOffset, &ul, 4); }

// Answers OPENGL_GETINFO, the one escape that does not go through the row table. It accepts only a
// request whose first word is 0, and needs neither the extension record nor an enabled PDEV.
LONG GetInfo(ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  // The input is tested before it is read.
  if (!pvIn || cjIn < 4 || ulRequestWord(pvIn, 0) != 0) return GLS_FAILED;
  if (!pvOut || cjOut < OGL_GETINFO_MIN_OUT) return GLS_FAILED;
  // The value initialisation matters: the name loop writes no terminator and relies on the zeros
  // already in awcName.
  OglGetInfoReply reply{};
  reply.ulVersion = OGL_GETINFO_VERSION;
  reply.ulDriverVersion = OGL_DRIVER_VERSION;
  const char* name = OGL_CLIENT_DRIVER_NAME;
  // Stops one element before the end of awcName, so a name that is too long is cut but stays
  // terminated. The cast through BYTE keeps a character such as 0xE9 as 0x00E9; a signed char
  // would widen to 0xFFE9.
  for (ULONG i = 0; name[i] && i + 1 < sizeof(reply.awcName) / sizeof(WCHAR); ++i)
    reply.awcName[i] = static_cast<WCHAR>(static_cast<BYTE>(name[i]));
  std::memcpy(pvOut, &reply, sizeof(reply));
  return GLS_SUCCESS;
}

// The size rules of a row; GLS_SUCCESS when the request may go on, with
// the output the handler gets.
LONG CheckRow(const Row& r, ULONG cjIn, PVOID pvIn, ULONG* pcjOut, PVOID* ppvOut) {
  // Must come first: the palette rules below read the word at offset 24, which only the row's
  // minimum of 28 bytes guarantees.
  if (cjIn < r.cjMinIn) return GLS_SHORT_INPUT;
  if (r.in == kInPalette) {
    // 28 + 4 n bytes, n from the request: counted in 64 bits.
    const unsigned long long need = 28ull + 4ull * ulRequestWord(pvIn, 24);
    // With n = 16 the request must hold 28 + 64 = 92 bytes. With n = 0x40000000, 4 n is 2^32,
    // which would wrap to 0 in 32 bits and let a 28-byte request through.
    if (cjIn < need) return GLS_SHORT_INPUT;
  }
  ULONG need = r.cjOut;
  // The reply size depends on the entry count in the request, four bytes each, so it replaces the
  // row's 0.
  if (r.usCode == GLINT_CMD_GET_LAYER_PALETTE) {
    const unsigned long long n4 = 4ull * ulRequestWord(pvIn, 24);
    // Compared in 64 bits before the narrowing below. Once n4 is known to fit the caller's buffer
    // it also fits a ULONG, so the cast loses nothing.
    if (n4 > *pcjOut) return GLS_SHORT_OUTPUT;
    need = static_cast<ULONG>(n4);
  }
  switch (r.out) {
    case kOutNone:
      *ppvOut = nullptr;
      *pcjOut = 0;
      break;
    case kOutRequired:
      // Size and pointer are both tested before the memset, which writes need bytes. A request
      // refused later, for a foreign window for example, has therefore already had its reply
      // zeroed.
      if (*pcjOut < need) return GLS_SHORT_OUTPUT;
      if (!*ppvOut) return GLS_NO_OUTPUT;
      // Replies are zeroed before they are filled.
      std::memset(*ppvOut, 0, need);
      break;
    case kOutExact8:
      // A wrong size is not an error here: the handler still runs, without an output. It must
      // accept NULL, which also arrives when the caller gave a size of 8 but no buffer.
      if (*pcjOut != 8) *ppvOut = nullptr;
      break;
    case kOutPassedCj:
      // Keeps pointer and size consistent, so the handler never sees a non-zero size with a NULL
      // buffer.
      if (!*ppvOut) *pcjOut = 0;
      break;
    case kOutAtLeast19:
    case kOutAtLeast18:
      // The same shortage gives -18 or -19 depending on the rule, so changing a row from one to
      // the other changes the status its callers see.
      if (*pcjOut < need) return r.out == kOutAtLeast18 ? GLS_SHORT_INPUT : GLS_SHORT_OUTPUT;
      if (!*ppvOut) return GLS_NO_OUTPUT;
      break;
  }
  return GLS_SUCCESS;
}

// Calls the handler for a request that CheckRow has accepted. The fixed offsets read below and the
// unchecked writes to pvOut rest on the row's sizes, so lowering a size in the table can break a
// case here.
LONG Dispatch(const Row& r, SURFOBJ* pso, PDEV* ppdev, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  const ULONG sub = r.usCode;
  switch (r.call) {
    case kCallIn:
      return r.pfnIn(pvIn, ppdev);
    case kCallInOut:
      return r.pfnInOut(pvIn, ppdev, pvOut);
    case kCallTagData:
      return GlintTagData(pvIn, ppdev, cjIn);
    case kCallInCjOut:
      return GlintReadTmapData(pvIn, ppdev, cjOut, pvOut);
    case kCallNop:
      return GLS_SUCCESS;
    case kCallInCj:
      return GlintUpdateTmapData(pvIn, ppdev, cjIn);
    case kCallInCjOut2:
      return GlintUpdateTmapLBData(pvIn, ppdev, cjIn, pvOut);
    case kCallCreate: {
      // The first reply word tells whether the request was long enough to carry a sub-buffer
      // count. It is set before GlintCreateContext receives the same buffer; kOutRequired has made
      // sure of its 24 bytes.
      PutWord(pvOut, 0, cjIn >= CreateCountSize(sub) ? 1u : 0u);
      if (sub == GLINT_CMD_CREATE_CONTEXT_EX) {
        BYTE copy[24];
        std::memcpy(copy, pvIn, sizeof(copy));
        return GlintCreateContext(copy, ulRequestWord(pvIn, GLREQ_PAYLOAD), pso, pvOut);
      }
      return GlintCreateContext(pvIn, 0, pso, pvOut);
    }
    case kCallDelete: {
      RenderContext* prc = pRenderContextFromHandleEx(ppdev, ulRequestWord(pvIn, GLREQ_HANDLE), TRUE);
      if (!prc) return GLS_BAD_CONTEXT;
      prc->ulMagic = RC_MAGIC;
      // The first FALSE keeps the engine from running the driver object's cleanup callback, so the
      // context's resources are released by the explicit call below.
      if (prc->hDrvObj) EngDeleteDriverObj(prc->hDrvObj, FALSE, FALSE);
      // Cleared before the resources are freed, so the record no longer carries the handle of a
      // deleted object.
      prc->hDrvObj = nullptr;
      return FreeRenderContextResources(ppdev, prc);
    }
    case kCallLock: {
      RenderContext* prc = pRenderContextFromRequest(ppdev, pvIn);
      if (!prc) return GLS_BAD_CONTEXT;
      // Both words are passed by address: the first starts at 0, the second at the value the
      // request asks for.
      ULONG out[2] = {0, ulRequestWord(pvIn, 24)};
      const LONG ok = GammaLockMemoryForContext(ppdev, prc, ulRequestWord(pvIn, GLREQ_PAYLOAD), &out[0], &out[1], TRUE);
      // Copied back whether or not the lock succeeded, so a caller must go by the status and not
      // by the two words.
      std::memcpy(pvOut, out, sizeof(out));
      return ok ? GLS_SUCCESS : GLS_NO_MEMORY;
    }
    case kCallUnlock: {
      RenderContext* prc = pRenderContextFromRequest(ppdev, pvIn);
      if (!prc) return GLS_BAD_CONTEXT;
      return GammaUnlockMemoryForContext(ppdev, prc, ulRequestWord(pvIn, GLREQ_PAYLOAD)) ? GLS_SUCCESS
                                                                                         : GLS_NO_MEMORY;
    }
    case kCallClock: {
      RenderContext* prc = pRenderContextFromRequest(ppdev, pvIn);
      if (!prc) return GLS_BAD_CONTEXT;
      return GammaSetClockSpeed(ppdev, prc, ulRequestWord(pvIn, GLREQ_PAYLOAD), ulRequestWord(pvIn, 24))
                 ? GLS_SUCCESS
                 : GLS_NO_MEMORY;
    }
    case kCallHookNew: {
      // The buffer-region handlers are looked up in the PDEV's function table at each call, so
      // they can differ from one PDEV to another; an empty slot answers as not handled.
      auto pfn = reinterpret_cast<PFN_BUFREGION_NEW>(ppdev->fn.apfnBufferRegion[BUFREGION_NEW]);
      return pfn ? pfn(pvIn, pvOut, ppdev) : GLS_NOT_HANDLED;
    }
    case kCallHook: {
      // The last choice stands for every sub-command that is neither delete nor read. That holds
      // because only the three rows 164 to 166 use kCallHook; a fourth would end up in the draw
      // slot.
      const ULONG slot = sub == GLINT_CMD_DELETE_BUFFER_REGION ? BUFREGION_DELETE
                         : sub == GLINT_CMD_READ_BUFFER_REGION ? BUFREGION_READ
                                                                : BUFREGION_DRAW;
      auto pfn = reinterpret_cast<PFN_BUFREGION>(ppdev->fn.apfnBufferRegion[slot]);
      return pfn ? pfn(pvIn, ppdev) : GLS_NOT_HANDLED;
    }
  }
  // Every call kind returns from the switch, so this is reached only if a new kind is added
  // without a case.
  return GLS_NOT_HANDLED;
}

// Whether the row's extension is switched off (the sub-command answers 0).
bool ExtensionOff(const Row& r, PDEV* ppdev) {
  // Asked before the size checks, so a switched-off extension answers 0 even to a malformed
  // request. The buffer-region sub-commands are tested slot by slot: each can be off while the
  // others work.
  switch (r.usCode) {
    case GLINT_CMD_ADD_SWAP_HINT_RECT:
      return !(ppdev->ul3DCaps & CAPS3D_KTX_SWAP_HINTS);
    case GLINT_CMD_NEW_BUFFER_REGION:
      return !ppdev->fn.apfnBufferRegion[BUFREGION_NEW];
    case GLINT_CMD_READ_BUFFER_REGION:
      return !ppdev->fn.apfnBufferRegion[BUFREGION_READ];
    case GLINT_CMD_DRAW_BUFFER_REGION:
      return !ppdev->fn.apfnBufferRegion[BUFREGION_DRAW];
    case GLINT_CMD_DELETE_BUFFER_REGION:
      return !ppdev->fn.apfnBufferRegion[BUFREGION_DELETE];
    default:
      return false;
  }
}

}  // namespace

// Entry point of the OpenGL escapes. The order of tests decides which status a caller sees: board
// and 3D capability, escape number, enable state, extension record, then the request itself. The
// chip is taken only once those about the PDEV have passed.
LONG lGlEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  PDEV* ppdev = ppdevFromSurface(pso);
  // No surface, no board to serve.
  if (!ppdev) return GLS_NOT_HANDLED;
  // Stands before the escape number is looked at, so a board without 3D refuses OPENGL_GETINFO as
  // well.
  if (!(ppdev->ul3DCaps & CAPS3D_PRESENT)) return GLS_FAILED;
  if (iEsc == OPENGL_GETINFO) return GetInfo(cjIn, pvIn, cjOut, pvOut);
  if (iEsc != OPENGL_CMD) return GLS_FAILED;
  // Tested before anything touches the chip. The request still reports success, so a client sees a
  // failed create only by its zero handle.
  if (ppdev->ulEnableState == PDEV_DISABLED) {
    // Switched away: nothing runs; a create hands out no handle.
    if (pvIn && cjIn >= 4 && IsCreate(ulRequestWord(pvIn, GLREQ_SUBESC)) && pvOut && cjOut >= 4)
      PutWord(pvOut, 0, 0);
    return GLS_SUCCESS;
  }
  if (!ppdev->pGlintExt) return GLS_NOT_HANDLED;
  // Four bytes are enough to find the row; the rest of the request may be read only after
  // CheckRow.
  if (!pvIn || cjIn < 4) return GLS_BAD_INPUT;
  // Comes before the row lookup, so unknown sub-commands, and requests refused for their sizes,
  // take the chip for OpenGL too.
  bSync_HW(ppdev, OWNER_OPENGL);
  // A changed iUniq tells GDI and drivers that copies cached from this surface are out of date. It
  // is raised before the handler runs, whatever the outcome.
  ++pso->iUniq;
  const Row* r = FindRow(ulRequestWord(pvIn, GLREQ_SUBESC));
  if (!r) return GLS_NOT_HANDLED;
  if (ExtensionOff(*r, ppdev)) return GLS_NOT_HANDLED;
  // May change cjOut and pvOut to what the row allows; Dispatch must get these values and not the
  // caller's original ones.
  LONG status = CheckRow(*r, cjIn, pvIn, &cjOut, &pvOut);
  if (status != GLS_SUCCESS) return status;
  // A window belongs to the process that set its pixel format: an escape
  // that names another process's window is refused, whatever it asks.
  if (bForeignWindow(ppdev, pwoFromRequest(pvIn))) return GLS_BAD_WINDOW;
  // Reached only with the sizes checked and the window found not to be foreign, so the handlers
  // need not repeat either test.
  return Dispatch(*r, pso, ppdev, cjIn, pvIn, cjOut, pvOut);
}

// Repeats those tests of lGlEscape that need neither the output buffer nor the chip, and itself
// takes no chip and leaves iUniq alone. Success is no promise that the escape will be accepted:
// the extension switches, the palette length and the output rules are not looked at.
// OPENGL_GETINFO is answered as not handled.
LONG lGlEscapePrecheck(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn) {
  PDEV* ppdev = ppdevFromSurface(pso);
  if (!ppdev) return GLS_NOT_HANDLED;
  if (!(ppdev->ul3DCaps & CAPS3D_PRESENT)) return GLS_FAILED;
  if (iEsc != OPENGL_CMD || ppdev->ulEnableState == PDEV_DISABLED || !ppdev->pGlintExt) return GLS_NOT_HANDLED;
  if (!pvIn || cjIn < 4) return GLS_BAD_INPUT;
  const Row* r = FindRow(ulRequestWord(pvIn, GLREQ_SUBESC));
  if (!r) return GLS_NOT_HANDLED;
  // Only the fixed minimum is tested, which has to happen before the window is looked up in the
  // request.
  if (cjIn < r->cjMinIn) return GLS_SHORT_INPUT;
  // Refused before any board is touched (the escape then refuses it too).
  if (bForeignWindow(ppdev, pwoFromRequest(pvIn))) return GLS_BAD_WINDOW;
  return GLS_SUCCESS;
}

ULONG GlEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  // The negative GLS codes pass through the cast as large unsigned values; a caller has to convert
  // back to LONG to read them.
  return static_cast<ULONG>(lGlEscape(pso, iEsc, cjIn, pvIn, cjOut, pvOut));
}

// Refuses every draw escape without looking at its arguments.
ULONG GlDrawEscape(SURFOBJ*, ULONG, ULONG, PVOID, ULONG, PVOID) { return static_cast<ULONG>(GLS_FAILED); }

// Gives the base-2 logarithm of the bytes per pixel, for use as a shift: at 32 bits the result is
// 2, and 1 << 2 is 4 bytes. Depths 12 and 15 count as two-byte pixels. Any other depth, 24
// included, gives -1, which must be tested before shifting.
LONG wgl_GetcPelSize(ULONG ulBitsPerPixel) {
  switch (ulBitsPerPixel) {
    case 8:
      return 0;
    case 12:
    case 15:
    case 16:
      return 1;
    case 32:
      return 2;
    default:
      return -1;
  }
}

// No name is ever given, so callers must cope with NULL.
const char* szGetApplicationName(void) { return nullptr; }

VOID vSetViewableScanline(PDEV* ppdev, ULONG ulLine) {
  // Lines above 0x7FFFFFFF are clamped, because the cast would turn 0x80000000 into a negative
  // start line.
  if (ppdev) bSetDisplayStartLine(ppdev, ulLine > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<LONG>(ulLine));
}

// Clips each rectangle to *prcl in place and returns how many are left, in their old order. With a
// clip of (10, 10, 100, 100), (0, 0, 50, 50) becomes (10, 10, 50, 50), while (100, 0, 120, 50)
// ends with left = right = 100 and is dropped. Entries from the returned count onwards are
// leftovers and must not be used.
ULONG cIntersect(const RECTL* prcl, RECTL* prclArray, ULONG c) {
  if (!prcl || !prclArray) return 0;
  ULONG kept = 0;
  for (ULONG i = 0; i < c; ++i) {
    // Works on a copy, and kept never exceeds i, so packing the survivors towards the front cannot
    // overwrite an entry that is still to be read.
    RECTL r = prclArray[i];
    if (r.left < prcl->left) r.left = prcl->left;
    if (r.top < prcl->top) r.top = prcl->top;
    if (r.right > prcl->right) r.right = prcl->right;
    if (r.bottom > prcl->bottom) r.bottom = prcl->bottom;
    // Right and bottom are exclusive, so equal edges mean an empty rectangle. Rectangles that were
    // empty or inverted on input fall out here as well.
    if (r.left < r.right && r.top < r.bottom) prclArray[kept++] = r;
  }
  return kept;
}
