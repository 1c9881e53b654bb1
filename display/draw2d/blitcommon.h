// What the GLINT blit files share beyond the 2-D word helpers: register
// writes with their FIFO waits, the pending-list records, the pixel offset,
// the ROP classification and the logic-op set-up. Private to
// display/draw2d/blit*.cpp.
#pragma once
#include "blit.h"
#include "draw2d.h"
#include "glint2d.h"

namespace blit {

constexpr ULONG kRasterInvertMask = 0x2, kRasterDrainBit = 0x1;
constexpr ULONG kYStepDown = 0x10000, kYStepUp = 0xFFFF0000;  // +1.0 and -1.0 in 16.16
constexpr ULONG kOpAnd = 1, kOpXor = 6;
constexpr ULONG kRopClassSourceDest = 2;
constexpr ULONG kRopCopy = 0xCCCC;

inline ULONG Fix(LONG v) { return static_cast<ULONG>(v) << 16; }
inline ULONG YX(LONG y, LONG x) { return (static_cast<ULONG>(y) << 16) | (static_cast<ULONG>(x) & 0xFFFF); }

// A surface of video memory this PDEV draws on: the screen or a device
// bitmap held in its heap.
inline bool InVideo(const SURFOBJ* pso) { return pso && pso->dhpdev && pohGlSurface(pso); }

// One register write (straight to its register, or as a pair through the
// FIFO window in front of a Gamma), and a wait for n entries before a group
// of such writes.
inline void Reg(PDEV* ppdev, ULONG tag, ULONG value) { vIFifoRegWrite_GL(ppdev, tag, value); }
inline void Wait(PDEV* ppdev, LONG n) { T_GLintIFifoWait(ppdev, n); }

// Records (tag, default) in the pending register list; a full list is
// written back first, so that no default is lost.
inline void Record(PDEV* ppdev, ULONG tag, ULONG value) {
  if (bGlPendingRecord(ppdev, tag, value)) return;
  ulInlRestoreRegsDirect_GL(ppdev);
  bGlPendingRecord(ppdev, tag, value);
}

inline bool OpReadsDest(ULONG op) { return T_GlOpReadDest[op & 15]; }

// Surface corner after the adjustment.
inline POINTL Adjusted(const PDEV* ppdev, const SURFOBJ* pso, LONG x, LONG y) {
  LONG dx, dy;
  vGlSurfaceAdjust(ppdev, pso, &dx, &dy);
  return POINTL{x + dx, y + dy};
}

// Tag 0x152 for the target surface when its pixel offset is not the cached one.
inline void UpdatePixelOffset(PDEV* ppdev, const SURFOBJ* pso) {
  const ULONG offset = static_cast<ULONG>(lGlPixelOffset(ppdev, pso));
  if (ulGlCachedPixelOffset(ppdev) == offset) return;
  Wait(ppdev, 1);
  Reg(ppdev, GLTAG_FB_PIXEL_OFFSET, offset);
  ulGlCachedPixelOffset(ppdev) = offset;
}

// The GLINT op of a ROP4 of source and destination only, or -1.
inline LONG SourceOp(ULONG ulRop4) {
  const ULONG rop3 = ulRop4 & 0xFF;
  if (((ulRop4 >> 8) & 0xFF) != rop3 || ropTable[rop3][0] != kRopClassSourceDest) return -1;
  return ropTable[rop3][1] & 15;
}

// The logic-op set-up: read mode with the op's destination bit and the
// logic-op mode, both recorded (wait 2).
inline void LogicOpSetup(PDEV* ppdev, ULONG op) {
  const ULONG def = ulGlDefaultReadMode(ppdev);
  Wait(ppdev, 2);
  Record(ppdev, GLTAG_FB_READ_MODE, def);
  Reg(ppdev, GLTAG_FB_READ_MODE, (def & ~GLREAD_DEST) | (OpReadsDest(op) ? GLREAD_DEST : 0));
  Record(ppdev, GLTAG_LOGICAL_OP_MODE, 0);
  Reg(ppdev, GLTAG_LOGICAL_OP_MODE, ulGlLogicOpMode(op));
}

// A translation table entry, 0 beyond the table.
inline ULONG Lookup(const ULONG* pul, ULONG c, ULONG i) { return i < c ? pul[i] : 0; }

// The source rectangle [x, x + w) x [y, y + h) lies inside the DIB.
inline bool SourceInside(const SURFOBJ* pso, LONG x, LONG y, LONG w, LONG h) {
  return pso && pso->pvScan0 && x >= 0 && y >= 0 && w >= 0 && h >= 0 && x <= pso->sizlBitmap.cx - w &&
         y <= pso->sizlBitmap.cy - h;
}

}  // namespace blit
