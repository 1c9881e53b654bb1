/*
 * Software blits on DirectDraw surfaces, and the choice between them and the driver. DdRuntimeBlt
 * asks the driver first unless the blit needs a colour key its caps lack; when the driver is
 * passed over or declines, DdSoftOf describes each surface as plain memory and DdSoftBlt draws
 * pixel by pixel. Pixels travel as raw values of one to four bytes, and DdSoftKeyed decides which
 * of them a key matches.
 */
#include "ddsoft.h"

#include <cstring>
#include <vector>

namespace eng {

namespace {

DWORD Bytes(const DdSoftSurface& s) { return (s.bits_per_pixel + 7) / 8; }
// Four-byte pixels are split off because shifting a 32-bit value by 32 is undefined; two bytes
// give 0xFFFF.
DWORD DepthMask(const DdSoftSurface& s) { return Bytes(s) >= 4 ? ~0u : (1u << (8 * Bytes(s))) - 1; }

// Empty and reversed rectangles fail too, so callers can divide by the width and height.
bool Inside(const DdSoftSurface& s, const RECTL& r) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
         static_cast<int64_t>(r.right) <= static_cast<int64_t>(s.width) &&
         static_cast<int64_t>(r.bottom) <= static_cast<int64_t>(s.height);
}

uint8_t* At(const DdSoftSurface& s, LONG x, LONG y) {
  return s.bits + static_cast<int64_t>(y) * s.pitch + static_cast<int64_t>(x) * Bytes(s);
}

DWORD Get(const DdSoftSurface& s, LONG x, LONG y) {
  // Starts at 0 because the copy fills just the pixel's own bytes, leaving the upper ones clear.
  DWORD v = 0;
  std::memcpy(&v, At(s, x, y), Bytes(s));
  return v;
}

void Put(const DdSoftSurface& s, LONG x, LONG y, DWORD v) { std::memcpy(At(s, x, y), &v, Bytes(s)); }

DWORD Field(DWORD v, DWORD mask) {
  // A zero mask has no lowest set bit, so the loop below would never find one. With mask 0x07E0,
  // the value 0x1234 gives 0x0220 >> 5 = 17.
  if (!mask) return 0;
  DWORD shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  return (v & mask) >> shift;
}

}  // namespace

// Both ends of a key range are inclusive. With channel masks every channel must lie in its own
// range: for 5-6-5 masks and a key of 0x0000 to 0x0821, pixel 0x001F is smaller as a number, but
// its blue of 31 exceeds 1, so it does not match.
bool DdSoftKeyed(const DdSoftSurface& s, DWORD pixel, const DDCOLORKEY& key) {
  const DWORD masks[3] = {s.red_mask, s.green_mask, s.blue_mask};
  if (!(masks[0] | masks[1] | masks[2])) {
    const DWORD m = DepthMask(s), p = pixel & m;
    return (key.dwColorSpaceLowValue & m) <= p && p <= (key.dwColorSpaceHighValue & m);
  }
  for (DWORD mask : masks) {
    const DWORD c = Field(pixel, mask);
    if (c < Field(key.dwColorSpaceLowValue, mask) || c > Field(key.dwColorSpaceHighValue, mask)) return false;
  }
  return true;
}

// All refusals come before the first write, so false means the target is untouched.
bool DdSoftBlt(const DdSoftSurface& dest, const RECTL& rDest, const DdSoftSurface* src, const RECTL* rSrc,
               DWORD flags, const DDBLTFX& fx) {
  if (!dest.bits || !Inside(dest, rDest)) return false;
  const bool dest_key = flags & DDBLT_KEYDESTOVERRIDE;
  if (flags & DDBLT_COLORFILL) {
    const DWORD colour = fx.dwFillColor & DepthMask(dest);
    for (LONG y = rDest.top; y < rDest.bottom; ++y)
      for (LONG x = rDest.left; x < rDest.right; ++x)
        if (!dest_key || DdSoftKeyed(dest, Get(dest, x, y), fx.ddckDestColorkey)) Put(dest, x, y, colour);
    return true;
  }
  // Values are copied without conversion, hence the demand for equal pixel sizes.
  if (!src || !rSrc || !src->bits || !Inside(*src, *rSrc) || Bytes(*src) != Bytes(dest)) return false;
  const LONG sw = rSrc->right - rSrc->left, sh = rSrc->bottom - rSrc->top;
  const LONG dw = rDest.right - rDest.left, dh = rDest.bottom - rDest.top;
  // The source as it was before the copy.
  std::vector<DWORD> before(static_cast<size_t>(sw) * static_cast<size_t>(sh));
  for (LONG y = 0; y < sh; ++y)
    for (LONG x = 0; x < sw; ++x) before[static_cast<size_t>(y * sw + x)] = Get(*src, rSrc->left + x, rSrc->top + y);
  const bool src_key = flags & DDBLT_KEYSRCOVERRIDE;
  for (LONG y = 0; y < dh; ++y) {
    const LONG sy = static_cast<LONG>(static_cast<int64_t>(y) * sh / dh);
    for (LONG x = 0; x < dw; ++x) {
      // Rounds down, so sx stays below sw: stretching 2 pixels to 5 reads 0, 0, 0, 1, 1.
      const LONG sx = static_cast<LONG>(static_cast<int64_t>(x) * sw / dw);
      const DWORD v = before[static_cast<size_t>(sy * sw + sx)];
      if (src_key && DdSoftKeyed(*src, v, fx.ddckSrcColorkey)) continue;
      // Each target pixel is visited once, so this tests its value from before the blit.
      if (dest_key && !DdSoftKeyed(dest, Get(dest, rDest.left + x, rDest.top + y), fx.ddckDestColorkey)) continue;
      Put(dest, rDest.left + x, rDest.top + y, v);
    }
  }
  return true;
}

bool DdSoftOf(const DirectDraw& dd, uint32_t id, uint8_t* base, DdSoftSurface* out) {
  const DD_SURFACE_LOCAL* l = dd.local(id);
  if (!l || !l->lpGbl || !out) return false;
  const DD_SURFACE_GLOBAL& g = *l->lpGbl;
  *out = DdSoftSurface{};
  // With a base, fpVidMem is taken as an offset from it.
  out->bits = base ? base + g.fpVidMem : dd.PixelAddress(id, 0, 0);
  out->pitch = g.lPitch;
  out->width = g.wWidth;
  out->height = g.wHeight;
  const DDPIXELFORMAT& f = g.ddpfSurface;
  // Rounds up to whole bytes, so 15 bits become 16.
  out->bits_per_pixel = (f.dwFlags & DDPF_FOURCC) ? 16 : ((f.dwRGBBitCount + 7) / 8) * 8;
  // Palette indices and FOURCC data have no colour channels to compare separately.
  if (!(f.dwFlags & (DDPF_PALETTEINDEXED8 | DDPF_FOURCC))) {
    out->red_mask = f.dwRBitMask;
    out->green_mask = f.dwGBitMask;
    out->blue_mask = f.dwBBitMask;
  }
  return out->bits != nullptr;
}

DdResult DdRuntimeBlt(DirectDraw& dd, uint32_t dest, const RECTL& rDest, uint32_t src, const RECTL* rSrc,
                      DWORD flags, const DDBLTFX& fx, bool* emulated) {
  if (emulated) *emulated = false;
  // Colour keys the driver does not offer are DirectDraw's own business: the
  // driver is not asked.
  const DWORD ckeys = dd.halinfo().ddCaps.dwCKeyCaps;
  const bool own = ((flags & (DDBLT_KEYDEST | DDBLT_KEYDESTOVERRIDE)) && !(ckeys & DDCKEYCAPS_DESTBLT)) ||
                   ((flags & (DDBLT_KEYSRC | DDBLT_KEYSRCOVERRIDE)) && !(ckeys & DDCKEYCAPS_SRCBLT));
  DdResult r;
  if (own) {
    DdSurfaceInfo i;
    if (!dd.surface(dest, &i) || (src && !dd.surface(src, &i)) || (src && !rSrc)) {
      r.ddRVal = DDERR_INVALIDPARAMS;
      return r;
    }
  } else {
    r = dd.Blt(dest, rDest, src, rSrc, flags, fx);
    // The driver's answer is final unless it was called and declined with DD_OK.
    if (!r.called || r.handled != DDHAL_DRIVER_NOTHANDLED || r.ddRVal != DD_OK) return r;
  }
  DdSoftSurface d, s;
  if (!DdSoftOf(dd, dest, nullptr, &d) || (src && !DdSoftOf(dd, src, nullptr, &s))) return r;
  const bool drawn = DdSoftBlt(d, rDest, src ? &s : nullptr, rSrc, flags, fx);
  // After a driver declines, a refused draw leaves its result as it was, and only emulated shows
  // that nothing was drawn.
  if (own && !drawn) r.ddRVal = DDERR_INVALIDRECT;
  if (emulated) *emulated = drawn;
  return r;
}

}  // namespace eng
