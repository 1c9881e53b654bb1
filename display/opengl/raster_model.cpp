// The host copy of the rasteriser's edge walking: the dominant and
// subordinate edges of a trapezoid (or a line or a point) stepped in 16.16
// fixed point, the spans of each scanline, S, T and Q interpolated along
// the span and down the dominant edge, the sampling pipeline called for
// each visible pixel and one step message per pixel sent to the chip.
// Edge and interpolant sums wrap as the chip's adders do.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "glstate.h"
#include "hosttex.h"

namespace {

// While this is null, Post drops each message. SetHostTexPdev is the one place that changes it,
// and it empties the run first.
PDEV* g_ppdevHostTex = nullptr;
// The messages sent and not yet written: they go to the board as runs of
// stores, the same words in the same order as one message at a time.
GLPAIRRUN g_runHostTex = {};

// Just under one half in 16.16. Added to a coordinate before Int, it rounds to the nearest whole
// pixel with an exact half going down: 2.5 is 0x28000, which becomes 0x2FFFF and gives 2, while
// 0x28001 becomes 0x30000 and gives 3.
constexpr LONG kHalf = 0x7FFF;

// The sum is made unsigned because signed overflow is undefined in C++, whereas the walk relies on
// wrapping.
LONG Add(LONG a, LONG b) { return static_cast<LONG>(static_cast<ULONG>(a) + static_cast<ULONG>(b)); }
LONG Sub(LONG a, LONG b) { return static_cast<LONG>(static_cast<ULONG>(a) - static_cast<ULONG>(b)); }
LONG Int(LONG v) { return v >> 16; }  // the integer part (arithmetic)
// Both coordinates keep only 16 bits, y in the high half: x = -1, y = 2 packs to 0x0002FFFF. The
// sign of x is lost here, so callers test for negative positions before they choose a draw tag.
ULONG Pack(LONG x, LONG y) { return (static_cast<ULONG>(y) << 16) | (static_cast<ULONG>(x) & 0xFFFFu); }

// SendGLINTAMessage's way, in place in the walk.
[[gnu::always_inline]] inline VOID Post(ULONG tag, ULONG value) {
  if (g_ppdevHostTex) vGlPairRunAdd(g_ppdevHostTex, &g_runHostTex, tag, value);
}
[[gnu::always_inline]] inline VOID Msg(ULONG tag, LONG x, LONG y) { Post(tag, Pack(x, y)); }

// Bits needed for the integer part of a value (0 for 0).
ULONG SignificantBits(float f) {
  f = std::fabs(f);
  // The negated comparison also catches NaN, which would otherwise reach the integer conversion
  // below. A value of 5.0 gives 3 bits.
  if (!(f < 2147483648.0f)) return 32;
  ULONG v = static_cast<ULONG>(f), b = 0;
  while (v) ++b, v >>= 1;
  return b;
}

float Ratio(float a, float q) { return q == 0.0f ? 0.0f : a / q; }

// Advances the float or fixed interpolants by one pixel, or by a part of
// one (sub-pixel correction).
VOID StepPixelF(RasterModel* pm) {
  pm->afS[RM_INTERP_CURRENT] += pm->afS[RM_INTERP_DX];
  pm->afT[RM_INTERP_CURRENT] += pm->afT[RM_INTERP_DX];
  pm->afQ[RM_INTERP_CURRENT] += pm->afQ[RM_INTERP_DX];
}
VOID StepPixelI(RasterModel* pm) {
  pm->alS[RM_INTERP_CURRENT] = Add(pm->alS[RM_INTERP_CURRENT], pm->alS[RM_INTERP_DX]);
  pm->alT[RM_INTERP_CURRENT] = Add(pm->alT[RM_INTERP_CURRENT], pm->alT[RM_INTERP_DX]);
  pm->alQ[RM_INTERP_CURRENT] = Add(pm->alQ[RM_INTERP_CURRENT], pm->alQ[RM_INTERP_DX]);
}

// The sub-pixel correction nibble of the span from a to b.
LONG Correction(const RasterModel* pm, LONG a, LONG b) {
  // The top four bits of what the dominant edge's fraction lacks to the next whole pixel, in
  // sixteenths. A fraction of 0x4000 leaves 0xBFFF and gives 11. Bit 4 marks a right-to-left span,
  // where the part is subtracted.
  LONG n = (0xFFFF - (pm->lXDom & 0xFFFF)) >> 12;
  if (a > b) n += 0x10;
  return n;
}

// Draws the same pixels in either direction, the right-hand bound left out: a = 3, b = 6 draws 3,
// 4, 5 and a = 6, b = 3 draws 5, 4, 3. DX is added once per step of the walk whichever way it
// goes, so it must be given for the walking direction.
template <bool kFixed>
VOID Span(RasterModel* pm, LONG a, LONG b, LONG y) {
  if (a == b) {
    // An empty span still ends its row with one message, though nothing is drawn.
    Msg(GLTAG_HOST_PASS_END, a, y);
    return;
  }
  if (pm->ulRender & RM_RENDER_SUBPIXEL) {
    // Moves the interpolants from the edge to the first pixel's centre. An edge at 3.25 is held as
    // about 3.75 after kHalf, so n is 4 and the values advance by 4/16, to 3.5.
    const LONG n = Correction(pm, a, b);
    SendGLINTAMessage(GLTAG_HOST_CORRECTION, static_cast<ULONG>(n));
    const bool neg = (n & 0x10) != 0;
    if constexpr (kFixed) {
      LONG* v[3] = {pm->alS, pm->alT, pm->alQ};
      for (LONG* p : v) {
        LONG d = p[RM_INTERP_DX];
        // Multiplies DX by n/16 with shifts, so no product can exceed 32 bits: n = 11 adds DX/2,
        // DX/8 and DX/16. Each shift drops low bits, so the result can differ slightly from a true
        // product.
        for (int bit = 3; bit >= 0; --bit) {
          d >>= 1;
          if (n & (1 << bit)) p[RM_INTERP_CURRENT] = neg ? Sub(p[RM_INTERP_CURRENT], d) : Add(p[RM_INTERP_CURRENT], d);
        }
      }
    } else {
      float c = static_cast<float>(n & 15) / 16.0f;
      if (neg) c = -c;
      pm->afS[RM_INTERP_CURRENT] += c * pm->afS[RM_INTERP_DX];
      pm->afT[RM_INTERP_CURRENT] += c * pm->afT[RM_INTERP_DX];
      pm->afQ[RM_INTERP_CURRENT] += c * pm->afQ[RM_INTERP_DX];
    }
  }
  // Settled once per span so that an unclipped span makes no indirect call per pixel.
  const bool always = pm->pfnVisible == PixelIsAlwaysVisible;
  if constexpr (!kFixed) {
    // A left-to-right span whose pixels are all visible and send the
    // primitive's constant pairs (the 500TX's and MX's one-level filters):
    // the same messages as below, the interpolants kept in locals.
    if (a < b && a >= 0 && always && pm->cPixelPairs == 2 && g_ppdevHostTex) {
      PDEV* const ppdev = g_ppdevHostTex;
      // Three tag and value pairs per pixel. The draw message is last, and its value, aul[5], is
      // the one word that changes along the span.
      ULONG aul[6] = {pm->aulPixelPairs[0], pm->aulPixelPairs[1], pm->aulPixelPairs[2], pm->aulPixelPairs[3],
                      GLTAG_HOST_DRAW, 0};
      float s = pm->afS[RM_INTERP_CURRENT], t = pm->afT[RM_INTERP_CURRENT], q = pm->afQ[RM_INTERP_CURRENT];
      const float ds = pm->afS[RM_INTERP_DX], dt = pm->afT[RM_INTERP_DX], dq = pm->afQ[RM_INTERP_DX];
      GLPAIRRUN& run = g_runHostTex;
      for (LONG x = a; x < b; ++x) {
        // Added up pixel by pixel, not multiplied out, so that the rounding matches StepPixelF and
        // the values stored back are those of the general path.
        s += ds;
        t += dt;
        q += dq;
        aul[5] = Pack(x, y);
        vGlPairRunAddPairs(ppdev, &run, aul, 3);
      }
      pm->afS[RM_INTERP_CURRENT] = s, pm->afT[RM_INTERP_CURRENT] = t, pm->afQ[RM_INTERP_CURRENT] = q;
      Msg(GLTAG_HOST_PASS_END, b, y);
      return;
    }
  }
  auto pixel = [&](LONG x, ULONG drawTag, ULONG passTag) {
    // A negative x is refused before the clip test, which compares 16-bit values and would take -1
    // for 65535.
    const bool visible = x >= 0 && (always || pm->pfnVisible(pm, x, y));
    if (visible) {
      if constexpr (kFixed) {
        if (pm->pfnPixelFixed)
          pm->pfnPixelFixed(pm, pm->alS[RM_INTERP_CURRENT], pm->alT[RM_INTERP_CURRENT], pm->alQ[RM_INTERP_CURRENT]);
      } else if (pm->cPixelPairs) {
        for (ULONG i = 0; i < pm->cPixelPairs; ++i) Post(pm->aulPixelPairs[2 * i], pm->aulPixelPairs[2 * i + 1]);
      } else if (pm->pfnPixel) {
        pm->pfnPixel(pm, pm->afS[RM_INTERP_CURRENT], pm->afT[RM_INTERP_CURRENT], pm->afQ[RM_INTERP_CURRENT]);
      }
    }
    // Stepping comes after sampling and happens for hidden pixels too. If it were skipped for
    // them, the texture would shift on the visible pixels behind a covering window.
    if constexpr (kFixed)
      StepPixelI(pm);
    else
      StepPixelF(pm);
    Msg(visible ? drawTag : passTag, x, y);
  };
  if (a < b) {
    for (LONG x = a; x < b; ++x) pixel(x, GLTAG_HOST_DRAW, GLTAG_HOST_PASS);
    // Pixel b lies outside the span, so the end of the row is a message of its own that draws
    // nothing.
    Msg(GLTAG_HOST_PASS_END, b, y);
  } else {
    // Right to left, the first pixel drawn is a - 1, one full step from a. With the edge at 6.25,
    // n is 4 and the correction takes back 4/16; this step then nets 12/16, which is the distance
    // to the centre of pixel 5.
    if constexpr (kFixed)
      StepPixelI(pm);
    else
      StepPixelF(pm);
    Msg(GLTAG_HOST_PASS, a, y);
    for (LONG x = a - 1; x > b; --x) pixel(x, GLTAG_HOST_DRAW, GLTAG_HOST_PASS);
    // The last pixel is itself part of the span, so drawing it and ending the row share one
    // message.
    pixel(b, GLTAG_HOST_DRAW_END, GLTAG_HOST_PASS_END);
  }
}

// Sends one message per step, each ending its own row, and samples no texture. It counts by lCount
// and leaves lRemaining alone; a count of zero or less sends nothing.
VOID LineWalk(RasterModel* pm) {
  LONG row = Int(pm->lY), x = Int(pm->lXDom);
  for (LONG i = 0; i < pm->lCount; ++i) {
    Msg(x < 0 || row < 0 ? GLTAG_HOST_PASS_END : GLTAG_HOST_DRAW_END, x, row);
    pm->lY = Add(pm->lY, pm->ldY);
    pm->lXDom = Add(pm->lXDom, pm->ldXDom);
    row = Int(pm->lY);
    x = Int(pm->lXDom);
  }
}

// Opens a pixel row with its first sub-scanline. Equal edges give direction 1 provisionally; the
// first later sub-scanline with any width sets it anew.
VOID StartSubSpans(RasterModel* pm) {
  pm->alSubStart[0] = pm->lXDom;
  pm->alSubEnd[0] = pm->lXSub;
  pm->lRow = Int(pm->lY);
  pm->lSpanStart = pm->lXDom & ~0xFFFF;
  pm->lSpanEnd = pm->lXSub & ~0xFFFF;
  pm->lDirection = pm->lXDom >= pm->lXSub ? 1 : 0;
  pm->cSubSpans = 1;
}

// The antialiased walk: sub-scanlines gathered per pixel row, each row's
// coverage flushed when a sub-scanline falls on the next row.
VOID AntialiasedWalk(RasterModel* pm) {
  // The last row gathered is not flushed when the count runs out. It stays in the model, so that a
  // continue message can add sub-scanlines to it or processFlushMessage can send it.
  while (pm->lRemaining > 0) {
    if (pm->cSubSpans == 0) {
      StartSubSpans(pm);
    } else if (Int(pm->lY) == pm->lRow) {
      const ULONG i = static_cast<ULONG>(pm->cSubSpans) & (RM_SUB_SPANS - 1);
      pm->alSubStart[i] = pm->lXDom;
      pm->alSubEnd[i] = pm->lXSub;
      if (pm->lXDom != pm->lXSub) pm->lDirection = pm->lXDom > pm->lXSub ? 1 : 0;
      const LONG fd = pm->lXDom & ~0xFFFF, fs = pm->lXSub & ~0xFFFF;
      if (pm->lDirection == 0) {
        // The row's extent is the union of its sub-spans: outermost start to outermost end, as
        // seen in the walking direction.
        pm->lSpanStart = std::min(pm->lSpanStart, fd);
        pm->lSpanEnd = std::max(pm->lSpanEnd, fs);
      } else {
        pm->lSpanStart = std::max(pm->lSpanStart, fd);
        pm->lSpanEnd = std::min(pm->lSpanEnd, fs);
      }
      pm->cSubSpans = pm->cSubSpans == 15 ? 0 : pm->cSubSpans + 1;
    } else {
      FlushCoverageRow(pm);
      pm->cSubSpans = 0;
      continue;  // the same sub-scanline again, without stepping
    }
    if (pm->ulRender & RM_RENDER_POINT_TABLE) {
      // Must run before lRemaining is decremented, since StepPointTable knows the first step by
      // lRemaining still being equal to lCount.
      StepPointTable(pm);
    } else {
      pm->lXDom = Add(pm->lXDom, pm->ldXDom);
      pm->lXSub = Add(pm->lXSub, pm->ldXSub);
    }
    --pm->lRemaining;
    pm->lY = Add(pm->lY, pm->ldY);
  }
}

}  // namespace

VOID SendGLINTAMessage(ULONG ulTag, ULONG ulValue) { Post(ulTag, ulValue); }
// Messages may wait in the run until this is called, so the board has not necessarily received
// what Post was given.
VOID FlushGLINTMessages(void) {
  if (g_ppdevHostTex) vGlPairRunFlush(g_ppdevHostTex, &g_runHostTex);
}
PDEV* GetHostTexPdev(void) { return g_ppdevHostTex; }
VOID SetHostTexPdev(PDEV* ppdev) {
  // The waiting words belong to the old board and must go out before the pointer changes.
  FlushGLINTMessages();
  g_ppdevHostTex = ppdev;
}

LONG lTruncFloat(float f) {
  // NaN and values out of range give 0x80000000 in place of an undefined conversion. Others
  // truncate towards zero: -1.75 gives -1.
  if (!(f > -2147483648.0f && f < 2147483648.0f)) return static_cast<LONG>(0x80000000u);
  return static_cast<LONG>(f);
}

// Splits 32 bits into integer and fraction bits so that the largest S, T, Q or quotient at the
// primitive's corners fits. The result goes into the texture target's aulFixed, where Prepare
// picks up the scale, so this must run before texturePrepareToRender_I.
VOID calcFixedAccuracy(const HostTexPrimitive* pr, RasterModel* pm) {
  TMap* ptm = pm->pTex ? pTMapOfTarget(pm->pTex->pCurrent) : nullptr;
  const float n = static_cast<float>(pr->ulCount);
  const float m = static_cast<float>(pr->ulCount) + static_cast<float>(pr->ulNewCount);
  // The width in pixels after n scanlines, from the edge slopes alone. Slopes of 1.5 and 0.5 over
  // 10 lines give 10. The difference is taken in 64 bits because two LONG slopes can be further
  // apart than a LONG holds.
  const float g = static_cast<float>(static_cast<LONGLONG>(pr->ldXSub) - pr->ldXDom) * n / 65536.0f;
  const float S = pr->fS, T = pr->fT, Q = pr->fQ;
  const float Sf = S + n * pr->fdSdyDom + g * pr->fdSdx, Tf = T + n * pr->fdTdyDom + g * pr->fdTdx;
  const float Qf = Q + n * pr->fdQdyDom + g * pr->fdQdx;
  const float Se = S + m * pr->fdSdyDom, Te = T + m * pr->fdTdyDom, Qe = Q + m * pr->fdQdyDom;
  // The widest integer part allowed, leaving 12 fraction bits. It stands when Q is zero at a
  // corner, where the quotients say nothing about the range.
  ULONG I = 20;
  if (!(Q == 0.0f || Qf == 0.0f || Qe == 0.0f)) {
    float big = 0.0f;
    auto take = [&](float v) { big = std::max(big, std::fabs(v)); };
    for (float v : {S, T, Q, Ratio(S, Q), Ratio(T, Q), Sf, Tf, Qf, Ratio(Sf, Qf), Ratio(Tf, Qf)}) take(v);
    if (pr->bContinue)
      for (float v : {Se, Te, Qe, Ratio(Se, Qe), Ratio(Te, Qe)}) take(v);
    I = std::min<ULONG>(SignificantBits(std::trunc(big)) + 2, 20);
  }
  if (!ptm) return;
  const ULONG F = 32 - I, one = 1u << F;
  const float fone = static_cast<float>(one);
  ULONG* w = ptm->aulFixed;
  w[TMFX_FRACTION] = F;
  w[TMFX_HALF] = one >> 1;
  w[TMFX_ONE] = one;
  w[TMFX_INTEGER] = I;
  w[TMFX_MASK] = one - 1;
  w[TMFX_MINUS_ONE] = 0u - one;
  // Stored as the float's bit pattern, not as a number; Prepare copies it back the same way.
  std::memcpy(&w[TMFX_ONE_FLOAT], &fone, 4);
  w[TMFX_ONE_SIXTEENTH] = one >> 4;
  w[TMFX_ONE2] = one;
}

namespace {
VOID Prepare(RasterModel* pm, bool fixed) {
  SendGLINTAMessage(GLTAG_HOST_START, pm->ulRender);
  const float* v = pm->afTexture;
  float* f[3] = {pm->afS, pm->afT, pm->afQ};
  LONG* l[3] = {pm->alS, pm->alT, pm->alQ};
  TMap* ptm = pm->pTex ? pTMapOfTarget(pm->pTex->pCurrent) : nullptr;
  // Without a texture target the fixed interpolants fall back to 16.16.
  float one = 65536.0f;
  if (ptm) std::memcpy(&one, &ptm->aulFixed[TMFX_ONE_FLOAT], 4);
  for (int i = 0; i < 3; ++i) {
    const float start = v[3 * i], dx = v[3 * i + 1], dy = v[3 * i + 2];
    if (fixed) {
      // SPAN holds the value at the dominant edge and CURRENT the one that moves along the
      // scanline; both begin at the start value. afTexture lists start, dx and dy for S, then for
      // T, then for Q.
      l[i][RM_INTERP_CURRENT] = l[i][RM_INTERP_SPAN] = lTruncFloat(start * one);
      l[i][RM_INTERP_DX] = lTruncFloat(dx * one);
      l[i][RM_INTERP_DY] = lTruncFloat(dy * one);
    } else {
      f[i][RM_INTERP_CURRENT] = f[i][RM_INTERP_SPAN] = start;
      f[i][RM_INTERP_DX] = dx;
      f[i][RM_INTERP_DY] = dy;
    }
  }
}
}  // namespace

VOID texturePrepareToRender_F(RasterModel* pm) { Prepare(pm, false); }
VOID texturePrepareToRender_I(RasterModel* pm) { Prepare(pm, true); }

VOID WalkSpanFloat(RasterModel* pm, LONG a, LONG b, LONG y) { Span<false>(pm, a, b, y); }
VOID WalkSpanFixed(RasterModel* pm, LONG a, LONG b, LONG y) { Span<true>(pm, a, b, y); }

// Leaves edges, row and interpolants at the line after the last one drawn, which is where a
// continue message carries on.
VOID WalkTrapezoid(RasterModel* pm) {
  for (; pm->lRemaining > 0; --pm->lRemaining) {
    pm->lSpanStart = pm->lXDom & ~0xFFFF;
    pm->lSpanEnd = pm->lXSub & ~0xFFFF;
    pm->lRow = Int(pm->lY);
    if (pm->bFixed)
      WalkSpanFixed(pm, Int(pm->lSpanStart), Int(pm->lSpanEnd), pm->lRow);
    else
      WalkSpanFloat(pm, Int(pm->lSpanStart), Int(pm->lSpanEnd), pm->lRow);
    pm->lXDom = Add(pm->lXDom, pm->ldXDom);
    pm->lXSub = Add(pm->lXSub, pm->ldXSub);
    pm->lY = Add(pm->lY, pm->ldY);
    if (pm->bFixed) {
      for (LONG* p : {pm->alS, pm->alT, pm->alQ}) {
        p[RM_INTERP_SPAN] = Add(p[RM_INTERP_SPAN], p[RM_INTERP_DY]);
        // The span has used up CURRENT, so each new line starts again from the dominant edge. This
        // also keeps rounding errors along one line out of the next.
        p[RM_INTERP_CURRENT] = p[RM_INTERP_SPAN];
      }
    } else {
      for (float* p : {pm->afS, pm->afT, pm->afQ}) {
        p[RM_INTERP_SPAN] += p[RM_INTERP_DY];
        p[RM_INTERP_CURRENT] = p[RM_INTERP_SPAN];
      }
    }
  }
}

VOID processRenderMessage(RasterModel* pm) {
  pm->lXDom = Add(pm->lStartXDom, kHalf);
  pm->lXSub = Add(pm->lStartXSub, kHalf);
  pm->lY = Add(pm->lStartY, kHalf);
  pm->lRemaining = pm->lCount;
  pm->lBitIndex = 32;
  pm->lDirection = -100;
  const ULONG type = pm->ulRender & RM_RENDER_TYPE;
  if (type == RM_RENDER_LINE) return LineWalk(pm);
  if (type == RM_RENDER_POINT) {
    const LONG x = Int(pm->lXDom), y = Int(pm->lY);
    Msg(x < 0 || y < 0 ? GLTAG_HOST_PASS : GLTAG_HOST_DRAW, x, y);
    return;
  }
  if (pm->ulRender & RM_RENDER_AA) {
    // Discards any sub-scanlines still gathered from an earlier primitive.
    pm->cSubSpans = 0;
    return AntialiasedWalk(pm);
  }
  WalkTrapezoid(pm);
}

// Replaces the subordinate edge's start and keeps the dominant edge, row and interpolants. The
// caller must have set lRemaining again, because the walk before ran it down to zero.
VOID processContinueNewSubMessage(RasterModel* pm) {
  pm->lXSub = Add(pm->lStartXSub, kHalf);
  if (pm->ulRender & RM_RENDER_AA) return AntialiasedWalk(pm);
  WalkTrapezoid(pm);
}

// The covered part of pixel x in sixteenths, then weighted. From 2.25 to 5.5, left to right, pixel
// 2 gets 12, pixels 3 and 4 get 16 and pixel 5 gets 8. A sub-span that runs against the row's
// direction counts only where both ends fall in one pixel.
LONG SubSpanCoverage(const RasterModel* pm, ULONG ulSub, LONG x) {
  const LONG s = pm->alSubStart[ulSub & (RM_SUB_SPANS - 1)], e = pm->alSubEnd[ulSub & (RM_SUB_SPANS - 1)];
  const LONG sp = Int(s), sf = (s >> 12) & 15, ep = Int(e), ef = (e >> 12) & 15;
  LONG c;
  if (pm->lDirection == 0) {
    if (sp > x || ep < x) c = 0;
    else if (sp < x && x < ep) c = 16;
    else if (sp < x) c = ef;  // x == ep
    else if (x < ep) c = 16 - sf;  // sp == x
    else c = std::abs(ef - sf);
  } else {
    if (sp < x || ep > x) c = 0;
    else if (ep < x && x < sp) c = 16;
    else if (ep == x && x < sp) c = 16 - ef;
    else if (ep < x) c = sf;  // x == sp
    else c = std::abs(ef - sf);
  }
  // A full pixel weighs 64 per sub-scanline, or 32 with the quality flag, so four or eight full
  // ones add up to 256.
  return c * ((pm->ulRender & RM_RENDER_AA_QUALITY) ? 2 : 4);
}

VOID FlushCoverageRow(RasterModel* pm) {
  const LONG y = pm->lRow, first = Int(pm->lSpanStart), last = Int(pm->lSpanEnd);
  const LONG step = pm->lDirection == 0 ? 1 : -1;
  // A row spans at most the window (the escape bounds the edges).
  for (LONG x = first;; x += step) {
    LONG coverage = 0;
    for (LONG i = 0; i < pm->cSubSpans; ++i) coverage += SubSpanCoverage(pm, static_cast<ULONG>(i), x);
    const bool end = x == last, off = x < 0 || y < 0;
    if (coverage == 0) {
      // Uncovered pixels inside the row send nothing, but the last one must still end the row.
      if (end) Msg(GLTAG_HOST_PASS_END, x, y);
    } else {
      // The coverage goes out before the step message it applies to. Nine bits are kept because
      // 256 does not fit in eight.
      SendGLINTAMessage(GLTAG_HOST_COVERAGE, static_cast<ULONG>(coverage) & 0x1FFu);
      Msg(end ? (off ? GLTAG_HOST_PASS_END : GLTAG_HOST_DRAW_END) : (off ? GLTAG_HOST_PASS : GLTAG_HOST_DRAW), x, y);
    }
    // The second test stops a row whose start already lies beyond its end, which would never meet
    // x == last.
    if (end || (step > 0 ? x > last : x < last)) break;
  }
}

// Widens both edges by the table entries up to the middle of the point, then narrows them in
// reverse. With lCount 5, entries 0 and 1 widen, then 1 and 0 narrow; with 6, entries 0, 1 and 2
// widen, then 1 and 0 narrow.
VOID StepPointTable(RasterModel* pm) {
  if (pm->lRemaining == pm->lCount) {
    pm->lPointDirection = 1;
    pm->lPointIndex = 0;
  }
  // The index stays inside the table whatever the count.
  const LONG i = std::clamp<LONG>(pm->lPointIndex, 0, RM_POINT_TABLE_ENTRIES - 1);
  const LONG e = pm->alPointTable[i];
  if (pm->lPointDirection) {
    pm->lXDom = Sub(pm->lXDom, e);
    pm->lXSub = Add(pm->lXSub, e);
  } else {
    pm->lXDom = Add(pm->lXDom, e);
    pm->lXSub = Sub(pm->lXSub, e);
  }
  if ((pm->lCount >> 1) == pm->lPointIndex + 1) {
    if (!pm->lPointDirection || !(pm->lCount & 1)) --pm->lPointIndex;
    pm->lPointDirection = 0;
  } else if (pm->lPointDirection) {
    pm->lPointIndex = std::min<LONG>(pm->lPointIndex + 1, RM_POINT_TABLE_ENTRIES - 1);
  } else {
    pm->lPointIndex = std::max<LONG>(pm->lPointIndex - 1, 0);
  }
}

BOOL IsPixelVisible(const RasterModel* pm, LONG x, LONG y) {
  const ULONG ux = static_cast<ULONG>(x) & 0xFFFFu, uy = static_cast<ULONG>(y) & 0xFFFFu;
  for (ULONG i = 0; i < pm->cClip; ++i) {
    const CLIPPAIR& c = pm->pClip[i];
    // Minimum inclusive, maximum exclusive, x in the low half and y in the high half. With no
    // rectangles the pixel is hidden.
    if ((c.ulMin & 0xFFFFu) <= ux && ux < (c.ulMax & 0xFFFFu) && (c.ulMin >> 16) <= uy && uy < (c.ulMax >> 16))
      return TRUE;
  }
  return FALSE;
}

// Its address also serves as a mark: Span compares pfnVisible with it and then leaves out the
// call.
BOOL PixelIsAlwaysVisible(const RasterModel*, LONG, LONG) { return TRUE; }

// ---- Entry points the escapes do not use ----

VOID processContinueNewDomMessage(RasterModel* pm) {
  pm->lXDom = Add(pm->lStartXDom, kHalf);
  if (pm->ulRender & RM_RENDER_AA) return AntialiasedWalk(pm);
  WalkTrapezoid(pm);
}

VOID processContinueMessage(RasterModel* pm) {
  if (pm->ulRender & RM_RENDER_AA) return AntialiasedWalk(pm);
  WalkTrapezoid(pm);
}

VOID processFlushMessage(RasterModel* pm) { FlushCoverageRow(pm); }

VOID processLinePrimitive(RasterModel* pm) { LineWalk(pm); }

VOID flushPolygon(RasterModel* pm) { SendGLINTAMessage(GLTAG_HOST_START, pm->ulRender); }

// Bit `lBitIndex` of the bit-mask pattern (mirrored by RasterizerMode bit 0,
// inverted by bit 1); an index outside the word tests as a clear bit.
BOOL checkBitMask(const RasterModel* pm) {
  const LONG i = pm->lBitIndex;
  BOOL set = FALSE;
  if (i >= 0 && i < 32) {
    const LONG bit = (pm->ulRasterizerMode & 1u) ? 31 - i : i;
    set = (pm->ulBitMask >> bit) & 1u ? TRUE : FALSE;
  }
  // Inversion applies to an index outside the word as well, so that case tests as set when bit 1
  // is on. processRenderMessage starts the index at 32, which is outside.
  return (pm->ulRasterizerMode & 2u) ? !set : set;
}

// Tags 0x010 to 0x013 load eight point-table entries each, one nibble of the
// value per entry in units of 1/8 pixel; other tags are ignored.
VOID SetRasterPointTable(RasterModel* pm, ULONG ulTag, ULONG ulValue) {
  if (ulTag < 0x010u || ulTag > 0x013u) return;
  const ULONG first = 8u * (ulTag - 0x010u);
  // 0x2000 is 1/8 in 16.16. Tag 0x011 with value 0x25 sets entry 8 to 5/8 and entry 9 to 2/8, and
  // clears entries 10 to 15.
  for (ULONG i = 0; i < 8; ++i) pm->alPointTable[first + i] = static_cast<LONG>(((ulValue >> (4 * i)) & 15u) * 0x2000u);
}

VOID abortRendering(RasterModel*) {}

// One raster message with the value its tag takes from the model; x and y
// are the pixel of the step messages.
VOID SendRasterMessage(RasterModel* pm, ULONG ulTag, LONG x, LONG y) {
  ULONG value;
  switch (ulTag) {
    case GLTAG_HOST_COVERAGE: value = static_cast<ULONG>(pm->lCoverage) & 0x1FFu; break;
    case GLTAG_HOST_START: value = pm->ulRender; break;
    case GLTAG_HOST_CORRECTION: value = static_cast<ULONG>(pm->lCorrection); break;
    case 0x026: value = Pack(Int(pm->lXDom), Int(pm->lXSub)); break;
    case 0x027: value = Pack(x, Int(pm->lY)); break;
    case 0x0FE:
    case 0x133:
    case 0x135:
    case 0x154: value = static_cast<ULONG>(pm->lExtra); break;
    default: value = Pack(x, y); break;
  }
  SendGLINTAMessage(ulTag, value);
}
