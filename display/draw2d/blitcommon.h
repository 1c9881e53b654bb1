// What the GLINT blit files share: register writes with their FIFO waits,
// the pending-list records, the pixel offset, surface geometry and the ROP
// classification of the blits. Private to display/draw2d/blit*.cpp.
#pragma once
#include "blit.h"
#include "draw2d.h"

namespace blit {

// Register tags the blits write.
enum : ULONG {
  kTagStartXDom = 0x000,
  kTagStartXSub = 0x002,
  kTagStartY = 0x004,
  kTagdY = 0x005,
  kTagCount = 0x006,
  kTagRender = 0x007,
  kTagBitMask = 0x00D,
  kTagRasterizerMode = 0x014,
  kTagScissorMode = 0x030,
  kTagScissorMin = 0x031,
  kTagScissorMax = 0x032,
  kTagColor = 0x0FE,
  kTagLogicalOpMode = 0x105,
  kTagReadMode = 0x150,
  kTagSourceOffset = 0x151,
  kTagPixelOffset = 0x152,
  kTagBlockColor = 0x159,
  kTagFastFillSelect = 0x15F,
  kTagFastFillColor = 0x160,
  kTagSync = 0x188,
};

// Render commands.
enum : ULONG {
  kRenderTrapezoid = 0x40,
  kRenderFastFill = 0x08,
  kRenderBitMask = 0x800,
  kRenderHostData = 0x1000,
  kRenderSpan = 0x40000,
  kRenderFastCopy = kRenderSpan | kRenderTrapezoid | kRenderFastFill,          // 0x40048
  kRenderHostWords = kRenderHostData | kRenderTrapezoid,                       // 0x1040
  kRenderHostPacked = kRenderSpan | kRenderHostData | kRenderTrapezoid | kRenderFastFill,  // 0x41048
  kRenderMaskFill = kRenderSpan | kRenderBitMask | kRenderTrapezoid | kRenderFastFill,     // 0x40848
  kRenderMask = kRenderBitMask | kRenderTrapezoid,                             // 0x840
};
static_assert(kRenderFastCopy == 0x40048 && kRenderHostWords == 0x1040 && kRenderHostPacked == 0x41048 &&
              kRenderMaskFill == 0x40848 && kRenderMask == 0x840);

constexpr ULONG kReadSource = 0x200, kReadDest = 0x400;
constexpr ULONG kRasterInvertMask = 0x2, kRasterDrainBit = 0x1;
constexpr ULONG kYStepDown = 0x10000, kYStepUp = 0xFFFF0000;  // +1.0 and -1.0 in 16.16
constexpr ULONG kOpCopy = 3, kOpNoop = 5, kOpAnd = 1, kOpXor = 6, kOpCopyInverted = 12;
constexpr ULONG kRopClassSourceDest = 2;
constexpr ULONG kRopCopy = 0xCCCC;
constexpr LONG kFixShift = 16;

inline ULONG Fix(LONG v) { return static_cast<ULONG>(v) << kFixShift; }
inline ULONG YX(LONG y, LONG x) { return (static_cast<ULONG>(y) << 16) | (static_cast<ULONG>(x) & 0xFFFF); }

inline PDEV* Pdev(const SURFOBJ* pso) { return pso ? static_cast<PDEV*>(pso->dhpdev) : nullptr; }
inline DFBSURF* Dfb(const SURFOBJ* pso) { return pso ? static_cast<DFBSURF*>(pso->dhsurf) : nullptr; }
// A surface of video memory this PDEV draws on: the screen or a device
// bitmap held in its heap.
inline bool InVideo(const SURFOBJ* pso) {
  const DFBSURF* d = Dfb(pso);
  return pso && pso->dhpdev && d && d->ulLocation == DFB_IN_VIDEO_MEMORY && d->poh;
}

// One register write, and a wait for n entries before a group of writes.
inline void Reg(PDEV* ppdev, ULONG tag, ULONG value) { vIFifoRegWrite_GL(ppdev, tag, value); }
inline void Wait(PDEV* ppdev, LONG n) { T_GLintIFifoWait(ppdev, n); }

// Records (tag, default) in the pending register list once per blit.
void Record(PDEV* ppdev, ULONG tag, ULONG value);

// The board defaults of the frame-buffer read mode and the rasterizer mode.
ULONG DefaultReadMode(PDEV* ppdev);
ULONG DefaultRasterizerMode(PDEV* ppdev);

// The op of a ROP3 reads the destination.
bool OpReadsDest(ULONG op);

// Surface geometry in pixels: stride, pixel offset and adjustment.
LONG Stride(const PDEV* ppdev);
LONG PixelOffset(const PDEV* ppdev, const SURFOBJ* pso);
POINTL Adjustment(const PDEV* ppdev, const SURFOBJ* pso);
// Writes tag 0x152 when the surface's pixel offset differs from the cache.
void UpdatePixelOffset(PDEV* ppdev, const SURFOBJ* pso);

// The GLINT op of a ROP4 of source and destination only, or -1.
LONG SourceOp(ULONG ulRop4);

// The logic-op set-up: read mode with the op's destination bit, logic-op
// mode, both recorded (wait 2).
void LogicOpSetup(PDEV* ppdev, ULONG op);

// A translation table entry, 0 beyond the table.
inline ULONG Lookup(const ULONG* pul, ULONG c, ULONG i) { return i < c ? pul[i] : 0; }

// The source rectangle [x, x + w) x [y, y + h) lies inside the DIB.
bool SourceInside(const SURFOBJ* pso, LONG x, LONG y, LONG w, LONG h);

// The pixel's replication over a 32-bit memory word at the screen's depth.
ULONG Replicate(const PDEV* ppdev, ULONG c);

}  // namespace blit
