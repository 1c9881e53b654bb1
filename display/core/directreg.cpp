// What the direct-access escape may reach of the chip-0 control region.
// Any process may send that escape, and it is there for tools: reads of
// the status, timing and memory-control registers and of the core
// registers, and writes of the few core registers the client register
// policy lets it write (its direct-access column, clientregs.cpp). An
// allow-list: everything else (the FIFO window, whose reads pop the output
// FIFO, the RAMDAC, whose reads step its index, every write of a control
// register, the DMA, interrupt, address-translation and memory-control
// units) is refused.
#include "trovad.h"

namespace {

// Control-region ranges whose reads change nothing.
struct ReadRange {
  ULONG ulFirst, ulEnd;
};
constexpr ReadRange kReadable[] = {
    {0x0000, GLINT_FIFO_WINDOW},        // control, status, front ends, memory control
    {GLINT_FIFO_WINDOW + GLINT_FIFO_WINDOW_BYTES, 0x4000},  // video timing
    {GLINT_LOCAL_BUFFER_STRAP, GLINT_VGA_SEQ_INDEX},      // board strap and display select
};

// The core register an access lies in (the 4 bytes at 0x8000 + 8 x tag),
// or GLINT_CLIENT_TAGS when it lies in none or straddles two.
ULONG CoreTag(ULONG ulOffset, ULONG cb) {
  if (ulOffset < GLINT_CORE_BASE) return GLINT_CLIENT_TAGS;
  const ULONGLONG at = ULONGLONG{ulOffset} - GLINT_CORE_BASE;
  const ULONGLONG tag = at / 8;
  if (tag >= GLINT_CLIENT_TAGS || (at % 8) + cb > 4) return GLINT_CLIENT_TAGS;
  return static_cast<ULONG>(tag);
}

}  // namespace

BOOL bDirectRegisterAllowed(PDEV* ppdev, ULONG ulOffset, ULONG cb, BOOL bWrite) {
  if (!ppdev || !cb || ulOffset + cb < ulOffset) return FALSE;
  const ULONG tag = CoreTag(ulOffset, cb);
  if (tag < GLINT_CLIENT_TAGS) {
    const ULONG rule = ulDirectRegRule(ppdev->flChipClass, tag);
    if (!bWrite) return (rule & DIRECT_REG_READ) != 0;
    // A write whose fields are forced is taken whole.
    if ((rule & DIRECT_REG_FORCED) && (cb != 4 || (ulOffset & 7))) return FALSE;
    return (rule & DIRECT_REG_WRITE) != 0;
  }
  if (bWrite || ulOffset >= GLINT_CORE_BASE) return FALSE;
  for (const ReadRange& r : kReadable)
    if (ulOffset >= r.ulFirst && ULONGLONG{ulOffset} + cb <= r.ulEnd) return TRUE;
  return FALSE;
}

ULONG ulDirectRegisterValue(PDEV* ppdev, ULONG ulOffset, ULONG ulValue) {
  const ULONG tag = CoreTag(ulOffset, 4);
  if (!ppdev || tag >= GLINT_CLIENT_TAGS || !(ulDirectRegRule(ppdev->flChipClass, tag) & DIRECT_REG_FORCED))
    return ulValue;
  return ulDirectRegForce(tag, ulValue);
}
