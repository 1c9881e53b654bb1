// The engine stand-in's drawing calls: a drawing request made on a surface
// as the engine makes it, through a driver's entry points where it has them
// and through the engine's own drawing where it has none. The simulator,
// the fuzz targets and the tests all draw through these, so that a driver
// sees calls only in the form the engine hands them:
//   - a blit gets an ordered target rectangle, and one that is empty is not
//     made at all (a stretch keeps its rectangle: a flipped one mirrors);
//   - a copy on one surface keeps its source on that surface: the target
//     shrinks to the part whose source lies within it (DrvCopyBits for the
//     plain copy ROP 0xCCCC, DrvBitBlt for any other);
//   - a pattern brush is realized by the target surface's driver;
//   - a line the driver hands back (FALSE from DrvLineTo) becomes a path of
//     one segment for DrvStrokePath, and the engine strokes it itself when
//     the driver declines that too; a path fill the driver hands back is
//     filled by the engine's own path drawing;
//   - a paint gets a region: the rectangle within the surface, met with
//     every rectangle of the clip (never a trivial region, which would
//     paint everything).
#pragma once
#include "engsim.h"
#include "winddi.h"

namespace eng {

class DrawCalls {
 public:
  // The engine's own drawing for every call (brushes stay unrealized by a
  // driver: the engine's drawing reads the pattern itself).
  static DrawCalls Engine();
  // The driver's entry points where it has them, the engine's otherwise.
  static DrawCalls OfDriver(const Driver* driver);

  // DrvBitBlt with the ordered target rectangle; TRUE without a call when
  // it is empty. A pattern brush is realized on the target first.
  BOOL BitBlt(SURFOBJ* target, SURFOBJ* source, CLIPOBJ* pco, XLATEOBJ* pxlo, const RECTL& rect, POINTL* pptlSrc,
              Brush* brush, POINTL* pptlBrush, ROP4 rop4) const;
  // A copy within one surface from `from` to rect (any order of its
  // corners); TRUE without a call when nothing of it has a source on the
  // surface. With `source` (a surface of the target's size and format) the
  // pixels come from there instead, as from the target.
  BOOL Copy(SURFOBJ* so, CLIPOBJ* pco, const RECTL& rect, POINTL from, ROP4 rop4, SURFOBJ* source = nullptr) const;
  BOOL StretchBlt(SURFOBJ* target, SURFOBJ* source, CLIPOBJ* pco, XLATEOBJ* pxlo, const RECTL& target_rect,
                  const RECTL& source_rect, ULONG iMode) const;
  // DrvLineTo with the line's bounds; a FALSE makes the engine stroke it as
  // a path of one segment (DrvStrokePath, then its own stroke).
  BOOL LineTo(SURFOBJ* target, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2, MIX mix) const;
  BOOL StrokePath(SURFOBJ* target, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, LINEATTRS* plineattrs, MIX mix) const;
  // DrvFillPath; a FALSE makes the engine fill the path (enumerated again
  // from its start). A pattern brush is realized on the target first.
  BOOL FillPath(SURFOBJ* target, PATHOBJ* ppo, CLIPOBJ* pco, Brush* brush, POINTL* pptlBrush, MIX mix,
                FLONG flOptions) const;
  BOOL TextOut(SURFOBJ* target, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclOpaque, BRUSHOBJ* pboFore,
               BRUSHOBJ* pboOpaque, MIX mix) const;
  // DrvPaint over the region of rect within the surface and the clip.
  BOOL Paint(SURFOBJ* target, CLIPOBJ* pco, const RECTL& rect, BRUSHOBJ* pbo, MIX mix) const;

 private:
  void Realize(Brush* brush, SURFOBJ* target) const;

  PFN_DrvBitBlt bitblt_ = nullptr;
  PFN_DrvCopyBits copybits_ = nullptr;
  PFN_DrvStretchBlt stretchblt_ = nullptr;
  PFN_DrvPaint paint_ = nullptr;
  PFN_DrvStrokePath strokepath_ = nullptr;
  PFN_DrvLineTo lineto_ = nullptr;
  PFN_DrvFillPath fillpath_ = nullptr;
  PFN_DrvTextOut textout_ = nullptr;
  bool realize_ = false;  // brushes realized by the target's driver
};

}  // namespace eng
