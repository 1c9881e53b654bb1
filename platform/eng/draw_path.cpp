// The engine's software strokes and fills: EngStrokePath (cosmetic lines by
// the grid-intersection rule, styles), EngLineTo and EngFillPath (alternate
// and winding). Rules in draw.h; the line rule itself in draw_giq.h.
#include <algorithm>

#include "eng/draw.h"

namespace eng::detail {
namespace {

BOOL Fail() {
  EngSetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// Holds what one pixel write needs, so the line walkers only hand over coordinates. MakePen must
// have filled it before the first Plot.
struct Pen {
  Pixels dst;
  PointClip clip;
  BrushPixels brush;
  ULONG rop3 = 0xF0;
  // Clips first, so a pixel outside is neither read nor written. The old pixel is read back
  // because the mix may combine it with the brush, and the mask keeps the result within the
  // target's pixel bits.
  void Plot(LONG x, LONG y) const {
    if (!clip.In(x, y)) return;
    Put(dst, x, y, Rop3(rop3, brush.At(x, y), 0, Get(dst, x, y)) & dst.mask);
  }
};

bool MakePen(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, const POINTL* org, MIX mix, Pen* pen) {
  if (!PixelsOf(pso, &pen->dst)) return false;
  pen->rop3 = MixRop3(mix & 0xFF);
  // A mix that does not use the pattern never looks at the brush object, so the brush then stays
  // in its default state.
  if (RopUsesPattern(pen->rop3) && !BrushPixelsOf(pbo, org, &pen->brush)) return false;
  pen->clip.Set(pco, RECTL{0, 0, pen->dst.cx, pen->dst.cy});
  return true;
}

}  // namespace
}  // namespace eng::detail

using namespace eng::detail;

PLAT_API BOOL EngStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ*, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                            LINEATTRS* plineattrs, MIX mix) {
  CountSoftwareDraw();
  const std::vector<Subpath>* subs = SubpathsOf(ppo);
  LineStyle style;
  Pen pen;
  // All that can fail is checked here, before the first pixel, so a failing call leaves the
  // surface untouched.
  if (!subs || !style.Set(plineattrs, StyleDensity(pso)) || !MakePen(pso, pco, pbo, pptlBrushOrg, mix, &pen))
    return Fail();
  // The running position in the dash pattern, in the units GiqLine returns. A styled stroke
  // resumes where the caller's style state left off.
  LONGLONG pos = style.styled ? style.PositionOf(plineattrs->elStyleState) : 0;
  for (const Subpath& s : *subs) {
    if (s.reset_style) pos = 0;
    const size_t n = s.pts.size();
    // Four points make four edges when closed, the last one wrapping to point 0 through the
    // modulo, and three when open. The test for zero keeps the unsigned n - 1 from wrapping on an
    // empty subpath.
    const size_t edges = s.closed ? n : (n ? n - 1 : 0);
    for (size_t i = 0; i < edges; ++i) {
      // The edge's start is kept apart from pos: k counts from this start, and GiqLine's result
      // then moves pos on, so dashes run on around corners.
      const LONGLONG at = pos;
      pos += GiqLine(
          s.pts[i], s.pts[(i + 1) % n], [&](LONG x, LONG y, LONG k) {
            if (style.Dash(at + k)) pen.Plot(x, y);
          },
          &pen.clip.bounds);
    }
  }
  // Written back so that the next stroke with the same attributes continues the pattern. Solid
  // lines leave the state alone.
  if (style.styled) plineattrs->elStyleState = style.StateOf(pos);
  return TRUE;
}

PLAT_API BOOL EngLineTo(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2, RECTL*,
                        MIX mix) {
  CountSoftwareDraw();
  Pen pen;
  if (!MakePen(pso, pco, pbo, nullptr, mix, &pen)) return Fail();
  // Must come before the multiplication by 16: 0x7FFFFFF * 16 is 0x7FFFFFF0 and still fits a LONG,
  // while one more would overflow.
  if (x1 < -0x7FFFFFF || x1 > 0x7FFFFFF || y1 < -0x7FFFFFF || y1 > 0x7FFFFFF || x2 < -0x7FFFFFF || x2 > 0x7FFFFFF ||
      y2 < -0x7FFFFFF || y2 > 0x7FFFFFF)
    return Fail();  // beyond 28.4
  GiqLine(
      POINTFIX{x1 * 16, y1 * 16}, POINTFIX{x2 * 16, y2 * 16}, [&](LONG x, LONG y, LONG) { pen.Plot(x, y); },
      &pen.clip.bounds);
  return TRUE;
}

PLAT_API BOOL EngFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                          FLONG flOptions) {
  CountSoftwareDraw();
  const std::vector<Subpath>* subs = SubpathsOf(ppo);
  Pixels dst;
  if (!subs || !PixelsOf(pso, &dst) || (flOptions != FP_ALTERNATEMODE && flOptions != FP_WINDINGMODE)) return Fail();
  // Points within 2^27 (in 28.4) keep the crossing products within 64 bits.
  for (const Subpath& s : *subs)
    for (const POINTFIX& p : s.pts)
      if (p.x <= -(1 << 27) || p.x >= (1 << 27) || p.y <= -(1 << 27) || p.y >= (1 << 27)) return Fail();
  const ULONG rop3 = MixRop3(mix & 0xFF);
  BrushPixels brush;
  if (RopUsesPattern(rop3) && !BrushPixelsOf(pbo, pptlBrushOrg, &brush)) return Fail();
  // Edges top to bottom with their direction; horizontal ones cross no scan line.
  struct Edge {
    // y0 is less than y1 in each stored edge; dir keeps the original direction, 1 for down and -1
    // for up.
    LONGLONG x0, y0, x1, y1;
    int dir;
  };
  std::vector<Edge> edges;
  LONGLONG top = 0, bottom = 0;
  for (const Subpath& s : *subs) {
    const size_t n = s.pts.size();
    // The modulo joins the last point to the first, so open subpaths are filled as if closed.
    for (size_t i = 0; i < n; ++i) {
      const POINTFIX a = s.pts[i], b = s.pts[(i + 1) % n];
      if (a.y == b.y) continue;
      Edge e = a.y < b.y ? Edge{a.x, a.y, b.x, b.y, 1} : Edge{b.x, b.y, a.x, a.y, -1};
      // The first edge seeds both limits. Starting from 0 instead would stretch a path spanning
      // 160 to 320 up to 0.
      if (edges.empty()) {
        top = e.y0;
        bottom = e.y1;
      }
      top = std::min(top, e.y0);
      bottom = std::max(bottom, e.y1);
      edges.push_back(e);
    }
  }
  if (edges.empty()) return TRUE;
  std::vector<RECTL> rects;
  ClipRects(pco, RECTL{0, 0, dst.cx, dst.cy}, &rects);
  // Division truncates towards zero, so the signs need separate forms: 17 / 16 gives 2 and -17 /
  // 16 gives -1.
  auto ceil_div = [](LONGLONG a, LONGLONG b) {  // b > 0
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
  };
  // Scan lines whose centre 16y lies in [top, bottom).
  const LONGLONG y_first = std::max<LONGLONG>(ceil_div(top, 16), 0);
  const LONGLONG y_last = std::min<LONGLONG>(ceil_div(bottom, 16), dst.cy);
  struct Cross {
    LONGLONG x;
    int dir;
  };
  std::vector<Cross> cross;
  for (LONGLONG y = y_first; y < y_last; ++y) {
    const LONGLONG Y = 16 * y;
    cross.clear();
    for (const Edge& e : edges) {
      // The lower end is excluded, so a vertex where one edge ends and the next goes on downwards
      // counts once.
      if (Y < e.y0 || Y >= e.y1) continue;
      // First pixel at or right of the crossing: ceil(x / 16) of the exact x.
      const LONGLONG num = e.x0 * (e.y1 - e.y0) + (Y - e.y0) * (e.x1 - e.x0);
      // Scaling by the edge's height keeps the crossing exact. From (0,0) to (32,64) at Y = 16,
      // num is 512 and the divisor 1024, so the span starts at pixel 1.
      cross.push_back(Cross{ceil_div(num, 16 * (e.y1 - e.y0)), e.dir});
    }
    std::sort(cross.begin(), cross.end(), [](const Cross& a, const Cross& b) { return a.x < b.x; });
    int wind = 0;
    for (size_t i = 0; i + 1 < cross.size(); ++i) {
      // Two nested outlines of equal direction count 1, 2, 1 in winding mode, which fills the
      // middle; alternate mode counts 1, 2, 3 and leaves it empty.
      wind += flOptions == FP_WINDINGMODE ? cross[i].dir : 1;
      const bool inside = flOptions == FP_WINDINGMODE ? wind != 0 : (wind & 1);
      // Spans exclude their right end, so shapes sharing an edge do not paint its pixels twice.
      if (!inside || cross[i].x >= cross[i + 1].x) continue;
      for (const RECTL& r : rects) {
        if (y < r.top || y >= r.bottom) continue;
        const LONGLONG l = std::max<LONGLONG>(cross[i].x, r.left), rt = std::min<LONGLONG>(cross[i + 1].x, r.right);
        // The target's format is picked once for the span.
        const LONG py = static_cast<LONG>(y);
        uint8_t* row = dst.scan0 + static_cast<ptrdiff_t>(py) * dst.delta;
        WithFormat(dst, [&]<ULONG F>() {
          for (LONGLONG x = l; x < rt; ++x) {
            const LONG px = static_cast<LONG>(x);
            PutIn<F>(row, px, Rop3(rop3, brush.At(px, py), 0, GetIn<F>(row, px)) & dst.mask);
          }
        });
      }
    }
  }
  return TRUE;
}
