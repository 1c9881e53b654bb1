// Direct register access for tools (the direct-access escape): a request
// copied out of the escape's own buffers, checked against the mapped
// register region and the client register policy, and served; the video
// requests go on to the DirectDraw part. The request never travels through
// an address from the caller.
#include <cstring>

#include "trovad.h"
#include "escape.h"

namespace {

using DirectAccessRequest = DIRECT_ACCESS_REQUEST;
// The core's copy of a request: one of its own, or a longer one it passes
// on to the DirectDraw part.
union DirectAccessBuffer {
  DirectAccessRequest r;
  ULONG aul[DIRECT_ACCESS_REQUEST_MAX / sizeof(ULONG)];
};
static_assert(sizeof(DirectAccessBuffer) == DIRECT_ACCESS_REQUEST_MAX);


// The mapped register region a direct register request may reach, and
// its length from the copy's aperture record.
uint8_t* RegisterRegion(PDEV* ppdev, ULONG* pcb) {
  PVOID base = bOption(ppdev, GFX_OPT_GLINT_BOARD) ? ppdev->pvCtrlRegs0 : ppdev->pvRegisterMapping;
  *pcb = 0;
  MEMBASES* mb = ppdev->pHdl ? ppdev->pHdl->membases : nullptr;
  if (!base || !mb) return nullptr;
  for (LONG i = 0; i < mb->count && i < GFX_MAX_APERTURES; ++i)
    if (mb->entry[i].mapped == reinterpret_cast<u32>(base) || mb->entry[i].mapped2 == reinterpret_cast<u32>(base)) {
      *pcb = mb->entry[i].length;
      return static_cast<uint8_t*>(base);
    }
  return nullptr;
}

ULONG Width(ULONG flags) { return (flags & DA_32) ? 4 : (flags & DA_16) ? 2 : (flags & DA_8) ? 1 : 0; }

// Whether a request may make this access: inside the region, and only on a
// register the direct-access rule leaves to user mode. The rule knows the
// GLINT-family control region alone; another region's registers cannot be
// shown harmless, so none is reached.
BOOL bRegisterAccessAllowed(PDEV* ppdev, ULONG offset, ULONG width, bool write) {
  ULONG cb = 0;
  if (!RegisterRegion(ppdev, &cb) || !width || offset > cb || width > cb - offset) return FALSE;
  return bOption(ppdev, GFX_OPT_GLINT_BOARD) && bDirectRegisterAllowed(ppdev, offset, width, write);
}

// One register read or write inside the region; FALSE when it lies outside.
BOOL bRegisterAccess(PDEV* ppdev, ULONG offset, ULONG width, bool write, ULONG* pulValue) {
  ULONG cb = 0;
  uint8_t* base = RegisterRegion(ppdev, &cb);
  if (!base || !width || offset > cb || width > cb - offset) return FALSE;
  uint8_t* p = base + offset;
  if (write) {
    if (width == 4) WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(p), *pulValue);
    if (width == 2) WRITE_REGISTER_USHORT(reinterpret_cast<PUSHORT>(p), static_cast<USHORT>(*pulValue));
    if (width == 1) WRITE_REGISTER_UCHAR(p, static_cast<UCHAR>(*pulValue));
  } else {
    *pulValue = width == 4   ? READ_REGISTER_ULONG(reinterpret_cast<PULONG>(p))
                : width == 2 ? READ_REGISTER_USHORT(reinterpret_cast<PUSHORT>(p))
                             : READ_REGISTER_UCHAR(p);
  }
  return TRUE;
}

// The display start: the screen base moved by a number of lines (or, with
// bAbsolute, set to line lDelta), kept inside video memory and on the
// scan-out's alignment.
ULONG ulProgramDisplayStart(PDEV* ppdev, LONG lDelta, bool bAbsolute) {
  constexpr ULONG kModeSelShadow = 160;  // HDW byte offset of the frame-buffer mode-select shadow
  constexpr ULONG kFrameSelect = 0x8;
  auto unsupported = [] {
    EngSetLastError(ERROR_NOT_SUPPORTED);
    return 0ul;
  };
  auto* regs = static_cast<uint8_t*>(ppdev->pvCtrlRegs0);
  if (!bOption(ppdev, GFX_OPT_GLINT_BOARD) || !regs || ppdev->lDelta <= 0) return unsupported();
  const bool glint = (ppdev->flChipClass & (CC_300SX | CC_500TX | CC_MX)) != 0;
  ULONG align, base_reg;
  if (glint) {
    const ULONG device = bOption(ppdev, GFX_OPT_DEV1_PRESENT) ? 1 : 0;
    const HDW* hdw = ppdev->pHdl->hdw[device];
    if (!hdw || ulHdlBlockSize(ppdev->pHdl, TAVO_REC_HDW, device) < kModeSelShadow + 4) return unsupported();
    const ULONG c = ulEscapeWord(const_cast<HDW*>(hdw), kModeSelShadow);
    align = 4096u << ((c >> 8) & 3);
    base_reg = GLINT_VTG_FRAME_ROW_ADDR;
  } else if (ppdev->flChipClass & CC_PERMEDIA_CLASS) {
    align = 8;
    base_reg = GLINT_VTG_BASE;
  } else {
    return unsupported();
  }
  if (ppdev->fn.pfnSync) ppdev->fn.pfnSync(ppdev);
  auto reg = [&](ULONG offset) { return reinterpret_cast<PULONG>(regs + offset); };
  const LONGLONG stride = ppdev->lDelta;
  const LONGLONG last = static_cast<LONGLONG>(ppdev->rclMemory.bottom - ppdev->rclMemory.top) -
                        (ppdev->rclDesktop.bottom - ppdev->rclDesktop.top);
  const LONGLONG max_line = last > 0 ? last : 0;
  LONG& stored = ppdev->lDisplayStartLine;
  LONGLONG n = bAbsolute ? static_cast<LONGLONG>(lDelta) : static_cast<LONGLONG>(stored) + lDelta;
  if (!bAbsolute && glint && bOption(ppdev, GFX_OPT_DOUBLE_BUFFER)) {
    const ULONG v = READ_REGISTER_ULONG(reg(GLINT_VTG_SERIAL_CLK));
    // Past either end of a frame the other frame is shown from its top;
    // the stored line is the one shown.
    if ((n > 0 && stored == max_line && (v & ~7u) == 0) || (n < 0 && stored == 0 && (v & kFrameSelect))) {
      WRITE_REGISTER_ULONG(reg(base_reg), 0);
      WRITE_REGISTER_ULONG(reg(GLINT_VTG_SERIAL_CLK), v ^ kFrameSelect);
      stored = 0;
      EngSetLastError(0);
      return TRUE;
    }
  }
  n = n < 0 ? 0 : n > max_line ? max_line : n;
  // The nearest aligned line in the direction of the move that keeps the
  // whole screen in memory, else the nearest one the other way (line 0
  // always is). A line set outright starts at the aligned line at or above
  // it.
  const LONGLONG step = !bAbsolute && lDelta > 0 ? 1 : -1;
  auto aligned = [&](LONGLONG l) { return (l * stride) % align == 0; };
  LONGLONG line = n;
  while (line >= 0 && line <= max_line && !aligned(line)) line += step;
  if (line < 0 || line > max_line) {
    line = n;
    while (line >= 0 && line <= max_line && !aligned(line)) line -= step;
  }
  if (line < 0 || line > max_line) line = 0;
  WRITE_REGISTER_ULONG(reg(base_reg), static_cast<ULONG>(line * stride / align));
  stored = static_cast<LONG>(n);
  EngSetLastError(0);
  return TRUE;
}

ULONG ulDisplayStart(PDEV* ppdev, LONG lDelta) { return ulProgramDisplayStart(ppdev, lDelta, false); }

ULONG bDirectAccessEscape(PDEV* ppdev, DirectAccessRequest* r) {
  if (!r) return 0;
  switch (r->ulType) {
    case DA_READ:
    case DA_WRITE:
    case DA_MASKED_WRITE: {
      const bool masked = r->ulType == DA_MASKED_WRITE;
      if (r->ulSize != (masked ? 24u : 20u)) return ulEscapeRefuse();
      const ULONG width = Width(r->ulFlags);
      // A port request may reach only ports the miniport claimed for the
      // board. Neither its client interface nor the hardware-description
      // copy reports claimed ports (the copy's VGA port record names the
      // ports the library would use, not what was claimed, and the boards
      // the miniport serves claim none), so no port request can be shown
      // to be allowed. A request without a width would do nothing.
      if ((r->ulFlags & DA_PORT) || !width) return ulEscapeRefuse();
      // A masked write reads the register first: both must be allowed,
      // and a refused request touches nothing.
      const bool reads = r->ulType != DA_WRITE, writes = r->ulType != DA_READ;
      if ((reads && !bRegisterAccessAllowed(ppdev, r->ulAddress, width, false)) ||
          (writes && !bRegisterAccessAllowed(ppdev, r->ulAddress, width, true)))
        return ulEscapeRefuse();
      ULONG value = r->ulValue;
      if (r->ulType == DA_READ) {
        if (!bRegisterAccess(ppdev, r->ulAddress, width, false, &value)) return ulEscapeRefuse();
        r->ulValue = value;
      } else if (!masked) {
        value = ulDirectRegisterValue(ppdev, r->ulAddress, value);
        if (!bRegisterAccess(ppdev, r->ulAddress, width, true, &value)) return ulEscapeRefuse();
      } else {
        ULONG old = 0;
        if (!bRegisterAccess(ppdev, r->ulAddress, width, false, &old)) return ulEscapeRefuse();
        ULONG shifted = r->ulValue;
        for (ULONG i = 0; i < 32 && r->ulMask && !((r->ulMask >> i) & 1); ++i) shifted <<= 1;
        value = ulDirectRegisterValue(ppdev, r->ulAddress, (old & ~r->ulMask) | (r->ulMask & shifted));
        bRegisterAccess(ppdev, r->ulAddress, width, true, &value);
      }
      EngSetLastError(0);
      return TRUE;
    }
    case DA_DISPLAY_START:
      // A request of the wrong size is refused as every other bad size.
      if (r->ulSize != 12) return ulEscapeRefuse();
      return ulDisplayStart(ppdev, static_cast<LONG>(r->ulAddress));
    case DA_OPTION: {
      if (r->ulSize != 12) return ulEscapeRefuse();
      const USHORT option = static_cast<USHORT>(r->ulAddress);
      r->ulAddress = ppdev->pHdl ? (GfxOptionQuery(ppdev->pHdl, option) & 0xFFFF) : 0;
      EngSetLastError(0);
      return TRUE;
    }
    default:
      return 0;
  }
}

// The direct-access request inside the escape input: the header, then the
// request record, wholly inside the input. The record's size and type words
// are always there (a request of any size may be a no-operation); each
// type checks its own size.
DirectAccessRequest* RequestIn(ULONG cjIn, PVOID pvIn, DirectAccessBuffer* copy) {
  constexpr ULONG kSizeAndType = offsetof(DirectAccessRequest, ulAddress);
  if (cjIn < DIRECT_HEADER_BYTES + kSizeAndType) return nullptr;
  const ULONG size = ulEscapeWord(pvIn, DIRECT_HEADER_BYTES);
  if (size > sizeof(DirectAccessBuffer) || size > cjIn - DIRECT_HEADER_BYTES) return nullptr;
  *copy = DirectAccessBuffer{};
  std::memcpy(copy, static_cast<uint8_t*>(pvIn) + DIRECT_HEADER_BYTES, size < kSizeAndType ? kSizeAndType : size);
  return &copy->r;
}

}  // namespace


ULONG ulDirectAccess(PDEV* ppdev, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  if (!pvIn || cjIn < DIRECT_HEADER_BYTES || ulEscapeWord(pvIn, DIRECT_TAG_OFFSET) != DIRECT_TAG) return ESC_FAILED;
  if (ulEscapeWord(pvIn, 0) != DIRECT_MAGIC) return 0;
  DirectAccessBuffer req;
  DirectAccessRequest* r = RequestIn(cjIn, pvIn, &req);
  if (!r) return ulEscapeRefuse();
#ifdef MULTI_BOARD
  // Every board of the desktop in turn, until one does not serve it; board
  // 0 is selected again afterwards. This build has no DirectDraw.
  ULONG result = 0;
  BOARDSET* pbs = ppdev->pbs;
  for (ULONG i = 0; i < pbs->ulBoardCount; ++i) {
    PDEV* pb = pbs->ppdev[i];
    if (!pb || !TAVO_SetCurrentBoard(pb, i)) {
      result = 0;
      break;
    }
    result = bDirectAccessEscape(pb, r);
    if (static_cast<LONG>(result) <= 0) break;
  }
  TAVO_SetCurrentBoard(pbs->ppdev[0], 0);
#else
  ULONG result = bDirectAccessEscape(ppdev, r);
  if (!result) {
    // What the core does not serve goes to DirectDraw.
    if (const auto pfn = LAYER_SERVICE(ppdev, pfnDdEscape)) result = pfn(ppdev, r);
  }
#endif
  // The request as it stands after the access goes back in the output.
  const ULONG cjBack = r->ulSize < sizeof req ? r->ulSize : static_cast<ULONG>(sizeof req);
  if (pvOut && cjOut >= cjBack) std::memcpy(pvOut, &req, cjBack);
  return result;
}

BOOL bSetDisplayStartLine(PDEV* ppdev, LONG lLine) {
  return ppdev && lLine >= 0 && ulProgramDisplayStart(ppdev, lLine, true) != 0;
}
