// The engine stand-in's drawing objects and its own software drawing on
// bitmap surfaces (DIBs of 1, 4, 8, 16, 24 and 32 bpp, or a device surface
// that presents its bits as one). The software drawing serves punted calls
// and is the reference the drivers' output is compared with, so it is
// written once, per pixel, from these rules:
//
// Coordinates. Pixel (x, y) covers [x, x+1) x [y, y+1) for rectangles
// (exclusive right and bottom); in 28.4 paths its centre is the point
// (16x, 16y), i.e. pixel centres lie on whole coordinates.
//
// Raster operations. A ROP4's low byte is the ROP3 where the mask bit is 1,
// the high byte where it is 0; equal bytes need no mask. A ROP3 bit i gives
// the result for pattern bit (i >> 2) & 1, source bit (i >> 1) & 1 and
// destination bit i & 1, applied to every bit of the pixel value. A MIX byte
// r (R2_*, 1 to 16) is the ROP2 of pattern and destination whose bit
// (P << 1 | D) is bit of r - 1, taken as a ROP3 that ignores the source.
// Brush pixel at (x, y) = pattern[(y - origin.y) mod cy][(x - origin.x) mod
// cx] (a missing origin is (0, 0)); a solid brush is its iSolidColor.
// Source and mask pixels lie at the same offset from pptlSrc / pptlMask as
// the target pixel from the target rectangle's top left; target pixels
// whose source or mask pixel lies outside that surface are left alone.
// Overlapping copies on one surface read the source as it was before the
// call. Translation: none or XO_TRIVIAL keeps the value; a table maps an
// index below its entry count and gives 0 for any other; palettes
// translate through the colour.
//
// Stretching. Each axis maps destination pixel i of the normalized
// rectangle (width dw, source width sw) to the source pixels [i*sw/dw,
// (i+1)*sw/dw) (at least one); an axis reversed in exactly one of the two
// rectangles is mirrored. COLORONCOLOR and HALFTONE take the pixel at
// (2i+1)*sw/(2dw) (the centre); BLACKONWHITE ANDs and WHITEONBLACK ORs the
// source values of the whole range before translation. A mask is sampled at
// the centre pixel; pixels whose sample lies outside the source are left.
//
// Cosmetic lines (the grid-intersection rule). Each pixel owns the diamond
// |dx| + |dy| < 1/2 about its centre; a line lights the pixels whose
// diamond it leaves, in the order it leaves them. For an x-major line
// (|dx| >= |dy|) that is one pixel per column: the row nearest to the line
// at the column's centre, a halfway case going to the upper row; for a
// y-major line one pixel per row, a halfway case going to the left column.
// The first column (row) is drawn when the start lies before the point
// where the line leaves that pixel's diamond; the last when the end lies
// on or past it, so a line ending inside a diamond does not draw it and a
// line lying inside one diamond draws nothing. Walking a line right to
// left, the same holds from the other end. The cases exactly on a diamond's
// corner follow the rounding flags of the line's octant (draw_giq.h): an
// end on the corner ahead counts as inside that diamond, except for y-major
// lines going up and diagonals going down, and an exact diagonal's end on
// the corner between two diamonds belongs to the one it reaches first.
//
// Styles count pixels along the line in its own direction: LA_ALTERNATE is one pixel on, one
// off; a style array's entries are units of denStyleStep pixels (3 unless
// the target desktop says otherwise; x and y steps of 1), the state's high
// word whole units and its low word the pixels into the next one; the
// first entry is a dash (a gap with LA_STARTGAP); with an odd count the
// pattern alternates on its repeat. PD_RESETSTYLE restarts the style at 0;
// the state carries across segments and subpaths and is written back.
//
// Fills. A pixel is filled when its centre lies inside the path, a centre
// exactly on an edge counting as inside on the edge's right (left edges and
// top edges are in, right and bottom edges out): on scan line y the
// crossings at x = c fill [ceil(c_left), ceil(c_right)). Alternate fills
// between odd and even crossings, winding where the edge directions do not
// sum to 0. Every subpath is closed.
//
// Text. An opaque rectangle is filled first with the opaque brush (copy);
// the glyph bits that are 1 are then drawn with the foreground brush and
// the foreground mix, at character origin + the glyph's origin offset;
// extra rectangles (a list ended by an all-zero one) last, as foreground.
// Background mixes are not used.
//
// Everything is clipped to the target surface and the clip region. No
// drawing allocates per pixel or calls through a table per pixel.
#pragma once
#include <atomic>
#include <cstring>
#include <vector>

#include "eng/engint.h"
#include "rectops.h"

namespace eng::detail {

// Counts a call of the software drawing (eng::SoftwareDrawCalls).
void CountSoftwareDraw();
// Takes back n counted calls (a driver's own copies while it realizes a
// brush draw nothing of the caller's).
void UncountSoftwareDraws(uint32_t n);

// ---- Pixels ----

struct Pixels {
  uint8_t* scan0 = nullptr;
  LONG delta = 0;
  ULONG format = 0;
  LONG cx = 0, cy = 0;
  ULONG mask = 0;  // the bits of a pixel value
};
// False for a surface without bits or of an unknown format.
bool PixelsOf(const SURFOBJ* so, Pixels* out);

inline ULONG Get(const Pixels& p, LONG x, LONG y) {
  const uint8_t* row = p.scan0 + static_cast<ptrdiff_t>(y) * p.delta;
  switch (p.format) {
    case BMF_1BPP: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case BMF_4BPP: return (x & 1) ? row[x >> 1] & 0xF : row[x >> 1] >> 4;
    case BMF_8BPP: return row[x];
    case BMF_16BPP: { uint16_t v; std::memcpy(&v, row + 2 * x, 2); return v; }
    case BMF_24BPP: return row[3 * x] | (row[3 * x + 1] << 8) | (static_cast<ULONG>(row[3 * x + 2]) << 16);
    case BMF_32BPP: { uint32_t v; std::memcpy(&v, row + 4 * x, 4); return v; }
  }
  return 0;
}

inline void Put(const Pixels& p, LONG x, LONG y, ULONG v) {
  uint8_t* row = p.scan0 + static_cast<ptrdiff_t>(y) * p.delta;
  switch (p.format) {
    case BMF_1BPP: {
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      row[x >> 3] = static_cast<uint8_t>((v & 1) ? row[x >> 3] | bit : row[x >> 3] & ~bit);
      break;
    }
    case BMF_4BPP:
      row[x >> 1] = static_cast<uint8_t>((x & 1) ? (row[x >> 1] & 0xF0) | (v & 0xF) : (row[x >> 1] & 0x0F) | ((v & 0xF) << 4));
      break;
    case BMF_8BPP: row[x] = static_cast<uint8_t>(v); break;
    case BMF_16BPP: { const uint16_t w = static_cast<uint16_t>(v); std::memcpy(row + 2 * x, &w, 2); break; }
    case BMF_24BPP:
      row[3 * x] = static_cast<uint8_t>(v);
      row[3 * x + 1] = static_cast<uint8_t>(v >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(v >> 16);
      break;
    case BMF_32BPP: { const uint32_t w = v; std::memcpy(row + 4 * x, &w, 4); break; }
  }
}

// The per-format halves of Get and Put on a row, for loops that pick the
// format once for a whole span (under the fuzzers' comparison tracing a
// choice made per pixel costs more than the pixel).
template <ULONG F>
inline ULONG GetIn(const uint8_t* row, LONG x) {
  if constexpr (F == BMF_1BPP) return (row[x >> 3] >> (7 - (x & 7))) & 1;
  if constexpr (F == BMF_4BPP) return (x & 1) ? row[x >> 1] & 0xF : row[x >> 1] >> 4;
  if constexpr (F == BMF_8BPP) return row[x];
  if constexpr (F == BMF_16BPP) {
    uint16_t v;
    std::memcpy(&v, row + 2 * x, 2);
    return v;
  }
  if constexpr (F == BMF_24BPP) return row[3 * x] | (row[3 * x + 1] << 8) | (static_cast<ULONG>(row[3 * x + 2]) << 16);
  if constexpr (F == BMF_32BPP) {
    uint32_t v;
    std::memcpy(&v, row + 4 * x, 4);
    return v;
  }
  return 0;
}

template <ULONG F>
inline void PutIn(uint8_t* row, LONG x, ULONG v) {
  if constexpr (F == BMF_1BPP) {
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    row[x >> 3] = static_cast<uint8_t>((v & 1) ? row[x >> 3] | bit : row[x >> 3] & ~bit);
  } else if constexpr (F == BMF_4BPP) {
    row[x >> 1] = static_cast<uint8_t>((x & 1) ? (row[x >> 1] & 0xF0) | (v & 0xF) : (row[x >> 1] & 0x0F) | ((v & 0xF) << 4));
  } else if constexpr (F == BMF_8BPP) {
    row[x] = static_cast<uint8_t>(v);
  } else if constexpr (F == BMF_16BPP) {
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(row + 2 * x, &w, 2);
  } else if constexpr (F == BMF_24BPP) {
    row[3 * x] = static_cast<uint8_t>(v);
    row[3 * x + 1] = static_cast<uint8_t>(v >> 8);
    row[3 * x + 2] = static_cast<uint8_t>(v >> 16);
  } else if constexpr (F == BMF_32BPP) {
    const uint32_t w = v;
    std::memcpy(row + 4 * x, &w, 4);
  }
}

// Calls fn.template operator()<F>() for the format F of p; false (and no
// call) for a format no surface has.
template <typename Fn>
inline bool WithFormat(const Pixels& p, Fn&& fn) {
  switch (p.format) {
    case BMF_1BPP: fn.template operator()<BMF_1BPP>(); return true;
    case BMF_4BPP: fn.template operator()<BMF_4BPP>(); return true;
    case BMF_8BPP: fn.template operator()<BMF_8BPP>(); return true;
    case BMF_16BPP: fn.template operator()<BMF_16BPP>(); return true;
    case BMF_24BPP: fn.template operator()<BMF_24BPP>(); return true;
    case BMF_32BPP: fn.template operator()<BMF_32BPP>(); return true;
  }
  return false;
}

// ---- Raster operations ----

// The ROP3 applied bit by bit to pattern, source and destination values.
inline ULONG Rop3(ULONG rop, ULONG p, ULONG s, ULONG d) {
  // The common ones directly (the same bits as the general form below).
  switch (rop & 0xFF) {
    case 0x00: return 0;
    case 0xFF: return ~ULONG{0};
    case 0xCC: return s;
    case 0xF0: return p;
    case 0xAA: return d;
    case 0x33: return ~s;
    case 0x0F: return ~p;
    case 0x55: return ~d;
    case 0x66: return s ^ d;
    case 0x5A: return p ^ d;
    case 0x88: return s & d;
    case 0xEE: return s | d;
  }
  // Each bit of the ROP selects its term through a mask, without a branch
  // (under the fuzzers' comparison tracing eight tests a pixel).
  ULONG r = 0;
  for (ULONG i = 0; i < 8; ++i)
    r |= (ULONG{0} - ((rop >> i) & 1)) & ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  return r;
}
inline bool RopUsesSource(ULONG rop3) { return ((rop3 >> 2) ^ rop3) & 0x33; }
inline bool RopUsesPattern(ULONG rop3) { return ((rop3 >> 4) ^ rop3) & 0x0F; }
// The ROP3 of a mix byte (1 to 16); 0xAA (leave) for any other value.
ULONG MixRop3(ULONG r2);

// ---- Geometry ----

using rects::Empty;
using rects::Intersect;
using rects::Ordered;

// The region a drawing call may touch inside bound: the clip object's
// rectangles (DC_TRIVIAL or no clip object: bound itself), not
// overlapping, in CD_RIGHTDOWN order, empty ones dropped.
void ClipRects(CLIPOBJ* pco, const RECTL& bound, std::vector<RECTL>* out);

// A point test against such a list (for lines and glyphs).
struct PointClip {
  std::vector<RECTL> rects;
  RECTL bounds{0, 0, 0, 0};
  void Set(CLIPOBJ* pco, const RECTL& bound);
  bool In(LONG x, LONG y) const {
    if (x < bounds.left || x >= bounds.right || y < bounds.top || y >= bounds.bottom) return false;
    for (const RECTL& r : rects)
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
    return false;
  }
};

// ---- Colour translation ----

struct Translator {
  enum Kind : uint8_t { kNone, kTable, kColor } kind = kNone;
  const ULONG* table = nullptr;
  ULONG entries = 0;
  XLATEOBJ* xlo = nullptr;
  ULONG operator()(ULONG v) const {
    if (kind == kNone) return v;
    if (kind == kTable) return v < entries ? table[v] : 0;
    return XLATEOBJ_iXlate(xlo, v);
  }
};
// False when the translation is not one the engine made and not a table.
bool TranslatorOf(XLATEOBJ* pxlo, Translator* out);

// ---- Brushes ----

struct BrushPixels {
  bool solid = true;
  ULONG color = 0;
  std::vector<ULONG> px;  // cx * cy target pixel values
  LONG cx = 1, cy = 1, ox = 0, oy = 0;
  ULONG At(LONG x, LONG y) const {
    if (solid) return color;
    LONG u = (x - ox) % cx, v = (y - oy) % cy;
    if (u < 0) u += cx;
    if (v < 0) v += cy;
    return px[static_cast<size_t>(v) * cx + u];
  }
};
// The brush's pixels in the target's values (false: a pattern brush the
// engine did not make, or whose pattern cannot be read).
bool BrushPixelsOf(BRUSHOBJ* pbo, const POINTL* origin, BrushPixels* out);

// ---- Paths ----

struct Subpath {
  std::vector<POINTFIX> pts;
  bool closed = false;
  bool reset_style = false;
};
// The subpaths of a path the engine made (nullptr otherwise).
const std::vector<Subpath>* SubpathsOf(PATHOBJ* ppo);

// ---- Cosmetic lines ----

// Style of a cosmetic line in pixels.
struct LineStyle {
  bool styled = false;
  bool start_gap = false;
  std::vector<LONG> entries;  // pixels
  LONG length = 0;            // sum of the entries
  LONG density = 1;           // pixels per style unit
  bool Set(const LINEATTRS* la, LONG density_units);  // false for a style the engine cannot draw
  // Whether the pixel at style position p (any value) is in a dash.
  bool Dash(LONGLONG p) const;
  LONG StateOf(LONGLONG p) const;     // LINEATTRS form of a position
  LONGLONG PositionOf(LONG state) const;
};
// Pixels per style unit on the surface (the desktop's denStyleStep when its
// x and y steps are 1 and it is at most 1024; 3 otherwise and for other
// surfaces).
LONG StyleDensity(const SURFOBJ* pso);

// Calls pixel(x, y, k) for the k-th pixel (0, 1, ...) that the cosmetic
// line from a to b lights, in the line's own direction, leaving out pixels
// whose major coordinate lies outside the window (if any); returns the
// count of the whole line.
template <typename F>
LONG GiqLine(POINTFIX a, POINTFIX b, F&& pixel, const RECTL* window = nullptr);

// The text object and font helpers of font.cpp.
const GLYPHBITS* GlyphBitsOf(FONTOBJ* pfo, HGLYPH hg);

// One more call of the engine's software drawing (eng::SoftwareDrawCalls).
void CountSoftwareDraw();

}  // namespace eng::detail

#include "eng/draw_giq.h"
