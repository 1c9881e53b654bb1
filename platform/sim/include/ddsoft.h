// The engine stand-in's own drawing of a DirectDraw blit on surfaces in
// video memory (or a copy of it): what DirectDraw draws itself when the
// driver leaves a blit to it, and the reference the driver's blits are
// compared with. Written once, per pixel, from these rules:
//
// - A colour fill (DDBLT_COLORFILL) stores bltFX.dwFillColor, cut to the
//   destination's depth, into every pixel of the destination rectangle.
// - Otherwise a copy: destination pixel (x, y) of the rectangle takes the
//   source pixel (rSrc.left + (x - rDest.left) * sw / dw, rSrc.top +
//   (y - rDest.top) * sh / dh) with sw, dw, sh, dh the rectangles' widths and
//   heights (a stretch or shrink takes the nearest pixel to the left and
//   above). The whole source rectangle is read before anything is written,
//   so an overlapping copy within one surface copies what was there before.
//   Source and destination have the same depth.
// - DDBLT_KEYSRCOVERRIDE: a source pixel whose colour lies within
//   bltFX.ddckSrcColorkey is not copied. DDBLT_KEYDESTOVERRIDE: only
//   destination pixels whose colour lies within bltFX.ddckDestColorkey
//   are written.
// - A colour lies within a key [low, high] when each of its red, green
//   and blue components (by the surface's masks, as plain field values)
//   lies between the components of low and high, both included; for a
//   surface without masks (a palette) the pixel value must lie between
//   low and high, cut to the depth. Bits outside the masks (alpha) do not
//   count.
// A rectangle that is empty or not wholly inside its surface draws
// nothing (false).
#pragma once
#include <cstdint>

#include "ddsim.h"
#include "winddi.h"

namespace eng {

struct DdSoftSurface {
  uint8_t* bits = nullptr;  // pixel (0, 0)
  LONG pitch = 0;           // bytes from one line to the next
  DWORD width = 0, height = 0;
  DWORD bits_per_pixel = 0;  // 8, 16, 24 or 32 (a 15-bit surface is 16)
  DWORD red_mask = 0, green_mask = 0, blue_mask = 0;  // 0: a palette
};

bool DdSoftBlt(const DdSoftSurface& dest, const RECTL& rDest, const DdSoftSurface* src, const RECTL* rSrc,
               DWORD flags, const DDBLTFX& fx);

// Whether a pixel value lies within a colour key on a surface, as above.
bool DdSoftKeyed(const DdSoftSurface& s, DWORD pixel, const DDCOLORKEY& key);

// The drawing's view of a runtime surface: its pixels at base + fpVidMem
// (base NULL: in the process's mapping), its size, pitch and format.
bool DdSoftOf(const DirectDraw& dd, uint32_t id, uint8_t* base, DdSoftSurface* out);

// A blit as the runtime makes it: through the driver's Blt callback, and
// drawn by the engine in the process's mapping when the driver leaves it to
// DirectDraw (NOTHANDLED with DD_OK; *emulated then says so). A colour key
// of a kind the driver's capabilities do not offer (DDCKEYCAPS_SRCBLT,
// DDCKEYCAPS_DESTBLT) is drawn by the engine without asking the driver.
DdResult DdRuntimeBlt(DirectDraw& dd, uint32_t dest, const RECTL& rDest, uint32_t src, const RECTL* rSrc,
                      DWORD flags, const DDBLTFX& fx, bool* emulated = nullptr);

}  // namespace eng
