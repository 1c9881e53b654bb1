// The engine's software text: EngTextOut (opaque rectangle, glyph bits with
// the foreground brush and mix, extra rectangles). Rules in draw.h.
#include "eng/draw.h"

namespace eng::detail {
bool GlyphsOf(STROBJ* pstro, const GLYPHPOS** pos, ULONG* count);
}

using namespace eng::detail;

PLAT_API BOOL EngTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                         RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) {
  CountSoftwareDraw();
  Pixels dst;
  const GLYPHPOS* pos = nullptr;
  ULONG count = 0;
  if (!PixelsOf(pso, &dst) || !GlyphsOf(pstro, &pos, &count)) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const RECTL all{0, 0, dst.cx, dst.cy};
  if (prclOpaque) {
    BrushPixels opaque;
    if (!BrushPixelsOf(pboOpaque, pptlOrg, &opaque)) return FALSE;
    std::vector<RECTL> rects;
    // Cutting the rectangle to the surface first keeps the direct writes below within the bitmap.
    ClipRects(pco, Intersect(Ordered(*prclOpaque), all), &rects);
    // The opaque brush replaces the pixels outright; the mix applies to the foreground only. This
    // runs before the glyphs, which would otherwise be covered.
    for (const RECTL& r : rects)
      for (LONG y = r.top; y < r.bottom; ++y)
        for (LONG x = r.left; x < r.right; ++x) Put(dst, x, y, opaque.At(x, y) & dst.mask);
  }
  const ULONG rop3 = MixRop3(mix & 0xFF);
  BrushPixels fore;
  if (RopUsesPattern(rop3) && !BrushPixelsOf(pboFore, pptlOrg, &fore)) return FALSE;
  PointClip clip;
  clip.Set(pco, all);
  // Shared by the glyph bits and the extra rectangles, so both get the same clip, brush and mix.
  auto plot = [&](LONG x, LONG y) {
    if (clip.In(x, y)) Put(dst, x, y, Rop3(rop3, fore.At(x, y), 0, Get(dst, x, y)) & dst.mask);
  };
  for (ULONG i = 0; i < count; ++i) {
    const GLYPHPOS& gp = pos[i];
    // A glyph position may carry its own definition; otherwise the bits are looked up in the font
    // by handle.
    const GLYPHBITS* gb = gp.pgdf ? gp.pgdf->pgb : GlyphBitsOf(pfo, gp.hg);
    if (!gb || gb->sizlBitmap.cx <= 0 || gb->sizlBitmap.cy <= 0) continue;  // an empty glyph
    // Rows are padded to whole bytes with the leftmost pixel in the high bit: a width of 10 takes
    // 2 bytes, and x = 9 tests 0x40 of the second.
    const LONG stride = (gb->sizlBitmap.cx + 7) / 8;
    const LONG x0 = gp.ptl.x + gb->ptlOrigin.x, y0 = gp.ptl.y + gb->ptlOrigin.y;
    for (LONG y = 0; y < gb->sizlBitmap.cy; ++y)
      for (LONG x = 0; x < gb->sizlBitmap.cx; ++x)
        if (gb->aj[y * stride + x / 8] & (0x80 >> (x & 7))) plot(x0 + x, y0 + y);
  }
  // The array carries no count: a rectangle of four zeros must end it, as nothing else stops the
  // loop.
  if (prclExtra)
    for (const RECTL* r = prclExtra; r->left | r->top | r->right | r->bottom; ++r) {
      const RECTL o = Intersect(Ordered(*r), all);
      for (LONG y = o.top; y < o.bottom; ++y)
        for (LONG x = o.left; x < o.right; ++x) plot(x, y);
    }
  return TRUE;
}
