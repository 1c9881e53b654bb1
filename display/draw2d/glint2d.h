// The GLINT 2-D word helpers every 2-D drawing file uses: the indexed
// headers of the 2-D tags, the rectangle primitive, the pixel offset and
// coordinate adjustment of a surface, block-fill colour replication and the
// table of logic ops that read the destination. The words reach the chip
// through the core's command stream (glintstream.h).
#pragma once
#include <cstring>

#include "glintstream.h"

// Logic op -> 1 where the op reads the destination (all but clear, copy,
// copy inverted and set).
inline constexpr ULONG T_GlOpReadDest[16] = {0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0};

// GLINT logic ops named by the fills.
#define GLOP_CLEAR 0u
#define GLOP_COPY 3u
#define GLOP_NOOP 5u
#define GLOP_INVERT 10u
#define GLOP_COPY_INVERTED 12u
#define GLOP_SET 15u
constexpr ULONG ulGlLogicOpMode(ULONG op) { return ((op & 0xF) << 1) | 1u; }

// Rectangle primitive: header GLHDR_RECT with l << 16, r << 16, t << 16,
// the line count and the render command.
inline VOID vGlRect(PDEV* ppdev, LONG l, LONG t, LONG r, LONG b, ULONG ulRender) {
  vGlIndexed(ppdev, GLHDR_RECT,
             {static_cast<ULONG>(l) << 16, static_cast<ULONG>(r) << 16, static_cast<ULONG>(t) << 16,
              static_cast<ULONG>(b - t), ulRender});
}

// ---- Board defaults ----
// A 32-bit word of the rendering device's HDW (device 1 with option 24).
inline ULONG ulGlHdwWord(PDEV* ppdev, ULONG ulOffset) {
  HDL* h = ppdev->pHdl;
  if (!h) return 0;
  HDW* hdw = bOption(ppdev, GFX_OPT_DEV1_PRESENT) && h->hdw[1] ? h->hdw[1] : h->hdw[0];
  if (!hdw || ulOffset + 4 > sizeof(HDW)) return 0;
  ULONG v;
  memcpy(&v, reinterpret_cast<const BYTE*>(hdw) + ulOffset, sizeof v);
  return v;
}
inline ULONG ulGlDefaultReadMode(PDEV* ppdev) { return ulGlHdwWord(ppdev, GLHDW_DEFAULT_READ_MODE); }
inline ULONG ulGlDefaultRasterizerMode(PDEV* ppdev) { return ulGlHdwWord(ppdev, GLHDW_DEFAULT_RASTERIZER_MODE); }
inline ULONG ulGlBlockFillRender(PDEV* ppdev) { return ulGlHdwWord(ppdev, GLHDW_BLOCK_FILL_RENDER); }
inline ULONG ulGlWriteMask(PDEV* ppdev) { return ppdev->pGLInfo ? ppdev->pGLInfo->ulCurrentWriteMask : 0xFFFFFFFFu; }
// The white pixel value (0xFF in palette modes, else the colour masks).
inline ULONG ulGlWhite(PDEV* ppdev) { return ppdev->flColorMaskUnion; }

// ---- Caches of the chip's pixel offset and block-fill colour ----
inline ULONG& ulGlCachedBlockColor(PDEV* ppdev) { return ppdev->ul2DSavedValues[0]; }
inline ULONG& ulGlCachedPixelOffset(PDEV* ppdev) { return ppdev->ul2DSavedValues[1]; }

// The pair (0x152, e) when e differs from the cached pixel offset.
inline VOID vGlPixelOffsetUpdate(PDEV* ppdev, LONG e) {
  if (ulGlCachedPixelOffset(ppdev) == static_cast<ULONG>(e)) return;
  vGlPair(ppdev, GLTAG_FB_PIXEL_OFFSET, static_cast<ULONG>(e));
  ulGlCachedPixelOffset(ppdev) = static_cast<ULONG>(e);
}

// Header 0x02048150 with e and the block colour when either differs from
// its cache.
inline VOID vGlOffsetBlockColorUpdate(PDEV* ppdev, LONG e, ULONG ulColor) {
  if (ulGlCachedPixelOffset(ppdev) == static_cast<ULONG>(e) && ulGlCachedBlockColor(ppdev) == ulColor) return;
  vGlIndexed(ppdev, GLHDR_OFFSET_BLOCK, {static_cast<ULONG>(e), ulColor});
  ulGlCachedPixelOffset(ppdev) = static_cast<ULONG>(e);
  ulGlCachedBlockColor(ppdev) = ulColor;
}

// ---- Surface geometry ----
// Stride: the width of the video-memory rectangle in pixels.
inline LONG lGlStride(const PDEV* ppdev) { return ppdev->rclMemory.right - ppdev->rclMemory.left; }

// The OH node of a surface in video memory (NULL otherwise).
inline OH* pohGlSurface(const SURFOBJ* pso) {
  const auto* pdsurf = pso ? static_cast<const DFBSURF*>(pso->dhsurf) : nullptr;
  return pdsurf && pdsurf->ulLocation == DFB_IN_VIDEO_MEMORY ? pdsurf->poh : nullptr;
}

// Pixel offset of a surface: stride x (node y - origin y) + node x - origin x.
inline LONG lGlPixelOffset(const PDEV* ppdev, const SURFOBJ* pso) {
  const OH* poh = pohGlSurface(pso);
  if (!poh) return 0;
  return lGlStride(ppdev) * (poh->y - ppdev->yOrigin) + (poh->x - ppdev->xOrigin);
}

// Adjustment of a surface's coordinates: (-origin) for the device surface,
// (0, 0) for device bitmaps.
inline VOID vGlSurfaceAdjust(const PDEV* ppdev, const SURFOBJ* pso, LONG* pdx, LONG* pdy) {
  const bool device = pso && pso->iType == STYPE_DEVICE;
  *pdx = device ? -ppdev->xOrigin : 0;
  *pdy = device ? -ppdev->yOrigin : 0;
}

// A rectangle of a surface moved by its adjustment.
inline RECTL rclGlAdjusted(const PDEV* ppdev, const SURFOBJ* pso, const RECTL& rcl) {
  LONG dx, dy;
  vGlSurfaceAdjust(ppdev, pso, &dx, &dy);
  return RECTL{rcl.left + dx, rcl.top + dy, rcl.right + dx, rcl.bottom + dy};
}

// ---- Colours ----
// Block-fill colour: the low byte in all four bytes at pixel shift 0, the
// low half in both halves at shift 1, unchanged otherwise.
inline ULONG ulGlReplicateColor(const PDEV* ppdev, ULONG ulColor) {
  switch (ppdev->lPixelShift) {
    case 0: return (ulColor & 0xFFu) * 0x01010101u;
    case 1: return (ulColor & 0xFFFFu) * 0x00010001u;
    default: return ulColor;
  }
}
