// The engine's drawing calls on a surface: the order and form in which the
// engine hands drawing requests to a driver (engdraw.h).
#include <algorithm>
#include <vector>

#include "engdraw.h"
#include "rectops.h"

namespace eng {

namespace {

using I64 = long long;

// A driver without a function for the index leaves the slot as it was, so the slot must already
// hold a callable default.
template <typename F>
void Take(const Driver* driver, ULONG index, F* slot) {
  if (PFN f = DriverFunction(driver, index)) *slot = reinterpret_cast<F>(f);
}

}  // namespace

DrawCalls DrawCalls::Engine() {
  DrawCalls c;
  c.bitblt_ = &EngBitBlt;
  c.copybits_ = &EngCopyBits;
  c.stretchblt_ = &EngStretchBlt;
  c.paint_ = &EngPaint;
  c.strokepath_ = &EngStrokePath;
  c.lineto_ = &EngLineTo;
  c.fillpath_ = &EngFillPath;
  c.textout_ = &EngTextOut;
  return c;
}

// Starting from the engine's table means every slot stays callable: a driver that offers only
// DrvBitBlt gets its own BitBlt and the engine's functions for the other seven.
DrawCalls DrawCalls::OfDriver(const Driver* driver) {
  DrawCalls c = Engine();
  Take(driver, INDEX_DrvBitBlt, &c.bitblt_);
  Take(driver, INDEX_DrvCopyBits, &c.copybits_);
  Take(driver, INDEX_DrvStretchBlt, &c.stretchblt_);
  Take(driver, INDEX_DrvPaint, &c.paint_);
  Take(driver, INDEX_DrvStrokePath, &c.strokepath_);
  Take(driver, INDEX_DrvLineTo, &c.lineto_);
  Take(driver, INDEX_DrvFillPath, &c.fillpath_);
  Take(driver, INDEX_DrvTextOut, &c.textout_);
  c.realize_ = true;
  return c;
}

void DrawCalls::Realize(Brush* brush, SURFOBJ* target) const {
  // A solid brush is never realized: only a pattern brush reads its target.
  if (brush && realize_) brush->SetTarget(target);
}

// The rectangle is ordered into a local copy whose address goes to the drawing function. An empty
// one succeeds before the brush is given its target or the function is called.
BOOL DrawCalls::BitBlt(SURFOBJ* target, SURFOBJ* source, CLIPOBJ* pco, XLATEOBJ* pxlo, const RECTL& rect,
                       POINTL* pptlSrc, Brush* brush, POINTL* pptlBrush, ROP4 rop4) const {
  RECTL r = rects::Ordered(rect);
  if (rects::Empty(r)) return TRUE;  // nothing to draw
  Realize(brush, target);
  return bitblt_(target, source, nullptr, pco, pxlo, &r, pptlSrc, nullptr, brush ? brush->get() : nullptr, pptlBrush,
                 rop4);
}

BOOL DrawCalls::Copy(SURFOBJ* so, CLIPOBJ* pco, const RECTL& rect, POINTL from, ROP4 rop4, SURFOBJ* source) const {
  const RECTL o = rects::Ordered(rect);
  if (rects::Empty(o)) return TRUE;
  // The target shrinks to what has a source on the surface; taken in 64
  // bits, as source and target may lie far apart.
  const I64 cx = so->sizlBitmap.cx, cy = so->sizlBitmap.cy;
  // Source minus target, so a target pixel p reads from p + d. On a 100 by 100 surface, target
  // columns 10 to 60 read from x 70 give dx = 60. The right edge becomes min(60, 100, 40) = 40,
  // and columns 70 to 99 are copied to 10 to 39.
  const I64 dx = I64{from.x} - o.left, dy = I64{from.y} - o.top;
  const I64 l = std::max({I64{o.left}, I64{0}, -dx}), t = std::max({I64{o.top}, I64{0}, -dy}),
            rt = std::min({I64{o.right}, cx, cx - dx}), b = std::min({I64{o.bottom}, cy, cy - dy});
  if (l >= rt || t >= b) return TRUE;
  // Within the surface now, target and source.
  RECTL r{static_cast<LONG>(l), static_cast<LONG>(t), static_cast<LONG>(rt), static_cast<LONG>(b)};
  // The source point is rebuilt from the clamped corner. Using the caller's point would shift the
  // picture whenever the left or top edge was cut.
  POINTL src{static_cast<LONG>(l + dx), static_cast<LONG>(t + dy)};
  SURFOBJ* from_so = source ? source : so;
  // 0xCCCC is the plain source copy and goes to the copy entry; other raster operations need the
  // BitBlt entry, which takes a ROP4.
  return rop4 == 0xCCCC ? copybits_(so, from_so, pco, nullptr, &r, &src)
                        : bitblt_(so, from_so, nullptr, pco, nullptr, &r, &src, nullptr, nullptr, nullptr, rop4);
}

// Neither rectangle is ordered or clipped here, so a mirrored target reaches the function as the
// caller gave it.
BOOL DrawCalls::StretchBlt(SURFOBJ* target, SURFOBJ* source, CLIPOBJ* pco, XLATEOBJ* pxlo, const RECTL& target_rect,
                           const RECTL& source_rect, ULONG iMode) const {
  RECTL r = target_rect, sr = source_rect;
  return stretchblt_(target, source, nullptr, pco, pxlo, nullptr, nullptr, &r, &sr, nullptr, iMode);
}

BOOL DrawCalls::LineTo(SURFOBJ* target, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2,
                       MIX mix) const {
  // Right and bottom are exclusive, hence the added 1: a line from (5, 9) to (2, 3) gets the
  // bounds 2, 3, 6, 10.
  RECTL bounds{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2) + 1, std::max(y1, y2) + 1};
  if (lineto_(target, pco, pbo, x1, y1, x2, y2, &bounds, mix)) return TRUE;
  // When the slot is the engine's own LineTo, its failure is final and the path below is not
  // tried.
  if (lineto_ == &EngLineTo) return FALSE;
  // A line the driver hands back becomes a path of its one segment, stroked
  // solid and one pixel wide through the driver's DrvStrokePath where it has
  // one, and by the engine's own stroke when that declines too.
  Path path;
  path.MoveTo(Path::Px(x1, y1));
  path.LineTo(Path::Px(x2, y2));
  LINEATTRS la{};
  la.elWidth = 1;
  if (strokepath_(target, path.get(), pco, nullptr, pbo, nullptr, &la, mix)) return TRUE;
  if (strokepath_ == &EngStrokePath) return FALSE;
  // The declined stroke may have read part of the path, so its enumeration is restarted before the
  // engine walks it.
  PATHOBJ_vEnumStart(path.get());
  return EngStrokePath(target, path.get(), pco, nullptr, pbo, nullptr, &la, mix);
}

// Unlike LineTo and FillPath, a FALSE goes straight back to the caller with no second try by the
// engine.
BOOL DrawCalls::StrokePath(SURFOBJ* target, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, LINEATTRS* plineattrs,
                           MIX mix) const {
  return strokepath_(target, ppo, pco, nullptr, pbo, nullptr, plineattrs, mix);
}

BOOL DrawCalls::FillPath(SURFOBJ* target, PATHOBJ* ppo, CLIPOBJ* pco, Brush* brush, POINTL* pptlBrush, MIX mix,
                         FLONG flOptions) const {
  Realize(brush, target);
  BRUSHOBJ* pbo = brush ? brush->get() : nullptr;
  if (fillpath_(target, ppo, pco, pbo, pptlBrush, mix, flOptions)) return TRUE;
  // The driver may have enumerated some of the path before declining; without the restart the
  // engine could fill only the rest of it.
  PATHOBJ_vEnumStart(ppo);
  // The comparison keeps the engine's fill from running twice on the same request when it was
  // already the function in the slot.
  return fillpath_ != &EngFillPath && EngFillPath(target, ppo, pco, pbo, pptlBrush, mix, flOptions);
}

BOOL DrawCalls::TextOut(SURFOBJ* target, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclOpaque,
                        BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, MIX mix) const {
  return textout_(target, pstro, pfo, pco, nullptr, prclOpaque, pboFore, pboOpaque, nullptr, mix);
}

// The paint entry takes no rectangle, only a clip that is the area to fill. The rectangle, cut to
// the surface, is therefore merged with the caller's clip into a new one.
BOOL DrawCalls::Paint(SURFOBJ* target, CLIPOBJ* pco, const RECTL& rect, BRUSHOBJ* pbo, MIX mix) const {
  const RECTL area_rect =
      rects::Intersect(rects::Ordered(rect), RECTL{0, 0, target->sizlBitmap.cx, target->sizlBitmap.cy});
  std::vector<RECTL> region;
  if (!pco || pco->iDComplexity == DC_TRIVIAL) {
    region.push_back(area_rect);
  } else {
    CLIPOBJ_cEnumStart(pco, TRUE, CT_RECTANGLES, CD_ANY, 0);
    struct {
      ULONG c;
      RECTL r[8];
    } buf;
    bool more;
    do {
      // The clip arrives in batches of at most eight rectangles. The batch that ends the
      // enumeration can hold rectangles too, so each is stored before the flag is tested.
      more = CLIPOBJ_bEnum(pco, sizeof buf, reinterpret_cast<ULONG*>(&buf));
      for (ULONG i = 0; i < buf.c; ++i) region.push_back(rects::Intersect(buf.r[i], area_rect));
    } while (more);
  }
  // A clip that enumerates nothing still yields one empty rectangle, so Clip is not built from an
  // empty list.
  if (region.empty()) region.push_back(RECTL{0, 0, 0, 0});
  Clip area(region);
  return paint_(target, area.get(), pbo, nullptr, mix);
}

}  // namespace eng
