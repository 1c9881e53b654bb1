// The GLINT text functions behind pfnTextOut. Every glyph is one rectangle
// of render command 0x840 (a trapezoid with one fragment per bit-mask bit)
// fed with the glyph's bits; the foreground colour is loaded once per
// string. bTextOut_GL writes its words into the GDI command stream (the
// input-FIFO window), restarting at the stream's start before a group that
// would reach its end; bTextOutReg_GL writes the same registers one by one;
// bTextOut_GLSX, for the 300SX, repacks each glyph's rows to exactly its
// width and places it by coordinates.
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "hal.h"

#include "blit.h"
#include "glint2d.h"
#include "rectl.h"
#include "text.h"

namespace {

constexpr ULONG kRopPatCopy = 0xF0F0;
constexpr ULONG kNoSolidColor = 0xFFFFFFFF;

constexpr ULONG kScissorUser = 1, kScissorOff = 0;

// Stream room: a glyph's commands (with the clip) besides its bits, the
// set-up groups, the words of an opaque piece.
constexpr ULONG kGlyphBytes = 28, kGlyphClipBytes = 48, kSetupBytes = 48, kPieceWords = 6;
// Bit-mask words between two FIFO waits.
constexpr ULONG kBitWordsPerWait = 8;
// Register writes between two waits of the register variant.
constexpr ULONG kRegsPerWait = 4;

LONG Max(LONG a, LONG b) { return a > b ? a : b; }
LONG Min(LONG a, LONG b) { return a < b ? a : b; }

ULONG Fixed(LONG v) { return static_cast<ULONG>(v) << 16; }
// y << 16 | x as the scissor takes it (signed 16-bit halves).
ULONG XY(LONG x, LONG y) { return static_cast<ULONG>(y) << 16 | (static_cast<ULONG>(x) & 0xFFFF); }

// What every variant works from.
struct TextCall {
  PDEV* ppdev;
  SURFOBJ* pso;
  LONG lOffset;  // pixel offset of the target
  LONG dx, dy;   // surface adjustment
  LONG lStride;  // pixels per line of video memory
  ULONG ulFore;  // foreground pixel value
  BYTE jClip;
};

// Declines (FALSE) what the chip does not draw: other ROPs, extra
// rectangles (underline and strike-out: the engine draws them), a
// foreground brush that is a pattern, a target without a PDEV. Inline: a
// string's fixed cost.
[[gnu::always_inline]] inline bool Begin(SURFOBJ* pso, STROBJ* pstro, CLIPOBJ* pco, RECTL* prclExtra,
                                         BRUSHOBJ* pboFore, ULONG ulRop4, TextCall* tc) {
  if (ulRop4 != kRopPatCopy || !pso || !pstro || !pso->dhpdev || !pso->dhsurf || prclExtra) return false;
  if (!pboFore || pboFore->iSolidColor == kNoSolidColor) return false;
  const BYTE c = jClipComplexity(pco);
  if (c != DC_TRIVIAL && c != DC_RECT && c != DC_COMPLEX) return false;
  tc->ppdev = ppdevFromSurface(pso);
  tc->pso = pso;
  tc->lOffset = lGlPixelOffset(tc->ppdev, pso);
  vGlSurfaceAdjust(tc->ppdev, pso, &tc->dx, &tc->dy);
  tc->lStride = lGlStride(tc->ppdev);
  tc->ulFore = pboFore->iSolidColor;
  tc->jClip = c;
  return true;
}

// A glyph the chip can take as one bit-mask rectangle.
bool Drawable(const TEXTGLYPH& g) { return g.cy <= TEXT_GLYPH_MAX_HEIGHT && g.cx <= TEXT_GLYPH_MAX_WIDTH; }

// Without a clip object the engine promises that the string lies on the
// surface; a glyph that does not is left to the engine, which clips it.
bool OnSurface(const TextCall& tc, const TEXTGLYPH& g) {
  return g.x >= 0 && g.y >= 0 && g.x + g.cx <= tc.pso->sizlBitmap.cx && g.y + g.cy <= tc.pso->sizlBitmap.cy;
}

bool Overlaps(const TEXTGLYPH& g, const RECTL& r) {
  return g.x < r.right && g.x + g.cx > r.left && g.y < r.bottom && g.y + g.cy > r.top;
}

// A glyph within the rectangle (the common case) is not cut: its scissor is
// its own extent, (0, 0) to its size, which the overlap test and the
// scissor's computation need not find.
bool Within(const TEXTGLYPH& g, const RECTL& r) {
  return g.x >= r.left && g.y >= r.top && g.x + g.cx <= r.right && g.y + g.cy <= r.bottom;
}

// Scissor of a clip rectangle relative to the glyph's top-left pixel.
ULONG ScissorMin(const TEXTGLYPH& g, const RECTL& r) { return XY(Max(r.left - g.x, 0), Max(r.top - g.y, 0)); }
ULONG ScissorMax(const TEXTGLYPH& g, const RECTL& r) {
  return XY(Min(r.right - g.x, g.cx), Min(r.bottom - g.y, g.cy));
}

// The pixel offset of a glyph's top-left pixel.
LONG GlyphOffset(const TextCall& tc, const TEXTGLYPH& g) {
  return static_cast<LONG>(static_cast<ULONG>(tc.lOffset) + static_cast<ULONG>(tc.lStride) *
                                                                static_cast<ULONG>(g.y + tc.dy) +
                           static_cast<ULONG>(g.x + tc.dx));
}

// GlyphOffset in two parts: the target's, the same for every glyph of a
// string, then the glyph's own added (the same sum).
ULONG TargetOffset(const TextCall& tc) {
  return static_cast<ULONG>(tc.lOffset) + static_cast<ULONG>(tc.lStride) * static_cast<ULONG>(tc.dy) +
         static_cast<ULONG>(tc.dx);
}
LONG GlyphOffset(ULONG ulTarget, LONG lStride, const TEXTGLYPH& g) {
  return static_cast<LONG>(ulTarget + static_cast<ULONG>(lStride) * static_cast<ULONG>(g.y) + static_cast<ULONG>(g.x));
}

// Bytes of a glyph's bits and the bit-mask words that carry them.
ULONG GlyphBytes(const TEXTGLYPH& g) { return g.cjRow * static_cast<ULONG>(g.cy); }
ULONG GlyphWords(const TEXTGLYPH& g) { return (GlyphBytes(g) + 3) / 4; }

// The last word of a glyph's bits from the left (1 to 3) bytes at p, the
// first in the low byte, zero above them. Inline: the register variant
// takes it for nearly every glyph.
[[gnu::always_inline]] inline ULONG TailWord(const BYTE* p, ULONG left) {
  ULONG w = p[0];
  if (left > 1) w |= static_cast<ULONG>(p[1]) << 8;
  if (left > 2) w |= static_cast<ULONG>(p[2]) << 16;
  return w;
}

// Word k of the glyph's bits: four bytes, the first in the low byte; the
// last word filled up with zero bytes (nothing is read past the bits).
ULONG GlyphWord(const TEXTGLYPH& g, ULONG k) {
  const ULONG t = GlyphBytes(g), at = 4 * k;
  const BYTE* p = g.pjBits + at;
  if (at + 4 <= t) {
    ULONG w;
    std::memcpy(&w, p, 4);
    return w;
  }
  // One to three bytes left (none past the last word).
  if (at >= t) return 0;
  return TailWord(p, t - at);
}

// Word k of a glyph's bits where k is below GlyphWords and whole is
// GlyphBytes / 4 (the register variant's loops hold both).
[[gnu::always_inline]] inline ULONG BitWord(const TEXTGLYPH& g, ULONG k, ULONG whole) {
  if (k < whole) {
    ULONG w;
    std::memcpy(&w, g.pjBits + 4 * k, 4);
    return w;
  }
  return TailWord(g.pjBits + 4 * k, GlyphBytes(g) - 4 * k);
}

// The opaque rectangle through the fill slot, clipped by the enumeration
// (a pattern opaque brush, and every opaque rectangle on the 300SX).
bool FillThroughSlot(const TextCall& tc, CLIPOBJ* pco, RECTL* prclOpaque, BRUSHOBJ* pboOpaque, POINTL* pptlOrg) {
  PDEV* ppdev = tc.ppdev;
  if (!ppdev->fn.pfnRectDrawSingle) return false;
  RECTL r;
  if (!bRclIntersect(*prclOpaque, RECTL{0, 0, tc.pso->sizlBitmap.cx, tc.pso->sizlBitmap.cy}, &r)) return true;
  return bRectsEnum(ppdev->fn.pfnRectDrawSingle, pco, tc.pso, &r, pboOpaque, pptlOrg, kRopPatCopy) != FALSE;
}

// Calls piece(r) for each part of the opaque rectangle that the clip lets
// through, batch by batch (batch(n) before n pieces of a complex clip);
// the opaque rectangle is first cut to the surface.
template <class Batch, class Piece>
void OpaquePieces(const TextCall& tc, CLIPOBJ* pco, const RECTL& rclOpaque, Batch batch, Piece piece) {
  RECTL r;
  if (!bRclIntersect(rclOpaque, RECTL{0, 0, tc.pso->sizlBitmap.cx, tc.pso->sizlBitmap.cy}, &r)) return;
  if (tc.jClip == DC_TRIVIAL) {
    batch(1);
    piece(r);
    return;
  }
  RECTL in;
  if (!bRclIntersect(r, pco->rclBounds, &in)) return;
  if (tc.jClip == DC_RECT) {
    batch(1);
    piece(in);
    return;
  }
  // The bounds narrowed to the rectangle for the enumeration.
  bClipBatchesWithin<ENUMRECTS8>(pco, in, TRUE, CD_ANY, [&](ULONG c, RECTL* prcl) {
    batch(c);
    for (ULONG i = 0; i < c; ++i)
      if (bRclIntersect(prcl[i], in, &r)) piece(r);
    return true;
  });
}

// Calls f(r) for each clip rectangle of a non-trivial clip (the bounds of
// a single rectangle; a complex clip enumerated afresh, in batches of 50)
// until f returns false; false then.
template <class F>
bool ForClipRects(CLIPOBJ* pco, F f) {
  if (pco->iDComplexity == DC_RECT) return f(pco->rclBounds);
  return bClipBatches<ENUMRECTS50>(pco, TRUE, CD_ANY, [&](ULONG c, RECTL* prcl) {
    for (ULONG i = 0; i < c; ++i)
      if (!f(prcl[i])) return false;
    return true;
  });
}

// ---- The GDI command stream ----
// Groups go through vGlGroup, which waits for FIFO room and never stores a
// word beyond the window. A glyph is kept in one piece: when its words
// would reach the stream's limit, writing starts again at the start.

bool StreamUsable(const PDEV* ppdev) {
  const GDIDMA& s = ppdev->GdiDma;
  return s.pulStart && s.pulLimit && s.pulLimit - s.pulStart > static_cast<ptrdiff_t>(GL_GROUP_MAX);
}

ULONG StreamBytes(const PDEV* ppdev) {
  return static_cast<ULONG>(ppdev->GdiDma.pulLimit - ppdev->GdiDma.pulStart) * 4;
}

// cb more bytes fit before the limit, else writing starts again at the start.
void StreamRoom(PDEV* ppdev, ULONG cb) {
  const GDIDMA& s = ppdev->GdiDma;
  if (s.pulCurrent < s.pulStart || s.pulCurrent > s.pulLimit ||
      static_cast<ULONG>(s.pulLimit - s.pulCurrent) * 4 <= cb)
    pulInlGdiDmaSendAll_GL(ppdev);
}

// cb bytes fit into the empty stream.
bool StreamFits(const PDEV* ppdev, ULONG cb) { return cb < StreamBytes(ppdev); }

// The glyph's bits: the hold header for n bit-mask words, then the words,
// a FIFO wait before every 8.
void StreamBits(PDEV* ppdev, const TEXTGLYPH& g) {
  const ULONG n = GlyphWords(g);
  const ULONG hold = (n - 1) << 16 | GLTAG_BIT_MASK_PATTERN;
  vGlGroup(ppdev, &hold, 1);
  ULONG w[kBitWordsPerWait];
  for (ULONG k = 0; k < n;) {
    ULONG c = 0;
    for (; c < kBitWordsPerWait && k < n; ++c, ++k) w[c] = GlyphWord(g, k);
    vGlGroup(ppdev, w, c);
  }
}

// ---- Register writes ----

// A group of register writes after an ordinary FIFO wait for them (pairs
// through the window in front of a Gamma take two entries each).
struct Reg {
  ULONG ulTag, ulValue;
};
constexpr ULONG kRegsAtOnce = 8;  // registers written by one call
void Regs(PDEV* ppdev, std::initializer_list<Reg> regs) {
  const LONG per = (ppdev->flChipClass & CC_GAMMA_FIFO) ? 2 : 1;
  T_GLintIFifoWait(ppdev, per * static_cast<LONG>(regs.size()));
  ULONG pairs[2 * kRegsAtOnce];
  ULONG c = 0;
  for (const Reg& r : regs) {
    pairs[2 * c] = r.ulTag;
    pairs[2 * c + 1] = r.ulValue;
    if (++c == kRegsAtOnce) {
      vIFifoRegWrites_GL(ppdev, pairs, c);
      c = 0;
    }
  }
  if (c) vIFifoRegWrites_GL(ppdev, pairs, c);
}

// Regs with its pairs gathered into a run (written before a FIFO wait that
// reads the chip, and at the end of the call). Inline: the lists are
// constant, a few pairs each, and the clipped path takes several a glyph.
[[gnu::always_inline]] inline void Regs(PDEV* ppdev, GLPAIRRUN* pr, std::initializer_list<Reg> regs) {
  const LONG per = (ppdev->flChipClass & CC_GAMMA_FIFO) ? 2 : 1;
  vGlPairRunWait(ppdev, pr, per * static_cast<LONG>(regs.size()));
  for (const Reg& r : regs) vGlPairRunAdd(ppdev, pr, r.ulTag, r.ulValue);
}

// The target's pixel offset as a register, when it differs from the cache.
void PixelOffsetReg(PDEV* ppdev, LONG lOffset) {
  if (ulGlCachedPixelOffset(ppdev) == static_cast<ULONG>(lOffset)) return;
  Regs(ppdev, {{GLTAG_FB_PIXEL_OFFSET, static_cast<ULONG>(lOffset)}});
  ulGlCachedPixelOffset(ppdev) = static_cast<ULONG>(lOffset);
}

bool IsMx(const PDEV* ppdev) { return ppdev->flChipClass & CC_MX; }

// The opaque colour: the opaque brush's solid colour (0 without one),
// replicated for the block fill.
ULONG OpaqueColor(PDEV* ppdev, BRUSHOBJ* pboOpaque) {
  return ulGlReplicateColor(ppdev, pboOpaque ? pboOpaque->iSolidColor : 0);
}

}  // namespace

BOOL bTextOut_GL(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                 BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, ULONG ulRop4) {
  TextCall tc;
  if (!Begin(pso, pstro, pco, prclExtra, pboFore, ulRop4, &tc)) return FALSE;
  PDEV* ppdev = tc.ppdev;
  if (!StreamUsable(ppdev)) return FALSE;
  // A pattern opaque brush fills through the fill slot; the block-fill
  // colour is then left as it is.
  const bool pattern = prclOpaque && pboOpaque && pboOpaque->iSolidColor == kNoSolidColor;
  if (pattern && !FillThroughSlot(tc, pco, prclOpaque, pboOpaque, pptlOrg)) return FALSE;
  const ULONG opaque = pattern ? ulGlCachedBlockColor(ppdev) : OpaqueColor(ppdev, pboOpaque);
  vGlStreamBegin(ppdev);

  // The target's pixel offset and the block-fill colour, when they changed.
  vGlOffsetBlockColorUpdate(ppdev, tc.lOffset, opaque);

  // The opaque rectangle, a block fill per piece.
  if (prclOpaque && !pattern) {
    const ULONG render = ulGlBlockFillRender(ppdev);
    OpaquePieces(
        tc, pco, *prclOpaque, [&](ULONG c) { StreamRoom(ppdev, c * kPieceWords * 4); },
        [&](const RECTL& r) { vGlRect(ppdev, r.left + tc.dx, r.top + tc.dy, r.right + tc.dx, r.bottom + tc.dy, render); });
  }

  // Every glyph's rectangle starts at (0, 0) of its pixel offset.
  StreamRoom(ppdev, kSetupBytes);
  vGlIndexed(ppdev, GLHDR_GLYPH_ORIGIN, {0, 0, TEXT_GLYPH_MAX_HEIGHT});
  vGlPair(ppdev, GLTAG_COLOR, tc.ulFore);

  GLYPHWALK gw;
  vGlyphWalkStart(&gw, pstro, pfo);
  TEXTGLYPH g;
  bool ok = true;
  if (tc.jClip == DC_TRIVIAL) {
    ULONG width = 0;  // of the last rectangle sent (none yet)
    while (ok && bGlyphWalkBatch(&gw)) {
      for (ULONG i = 0; i < gw.c && ok; ++i) {
        if (!bGlyphWalkGlyph(&gw, i, &g)) continue;
        const ULONG need = kGlyphBytes + 4 * GlyphWords(g);
        if (!Drawable(g) || !OnSurface(tc, g) || !StreamFits(ppdev, need)) {
          ok = false;
          break;
        }
        StreamRoom(ppdev, need);
        const LONG offset = GlyphOffset(tc, g);
        vGlPair(ppdev, GLTAG_FB_PIXEL_OFFSET, static_cast<ULONG>(offset));
        ulGlCachedPixelOffset(ppdev) = static_cast<ULONG>(offset);
        const ULONG w = g.cjRow * 8;
        if (w != width)
          vGlIndexed(ppdev, GLHDR_WIDTH_RENDER, {Fixed(static_cast<LONG>(w)), GLRENDER_MASK_TRAPEZOID});
        else
          vGlIndexed(ppdev, GLHDR_RENDER, {GLRENDER_MASK_TRAPEZOID});
        width = w;
        StreamBits(ppdev, g);
      }
    }
    pulInlGdiDmaSendAll_GL(ppdev);
    return ok ? TRUE : FALSE;
  }

  // Clipped: each glyph once per clip rectangle it meets, the scissor
  // cutting it to that rectangle.
  vGlPair(ppdev, GLTAG_SCISSOR_MODE, kScissorUser);
  while (ok && bGlyphWalkBatch(&gw)) {
    ok = ForClipRects(pco, [&](const RECTL& clip) {
      for (ULONG i = 0; i < gw.c; ++i) {
        if (!bGlyphWalkGlyph(&gw, i, &g)) continue;
        const bool within = Within(g, clip);
        if (!within && !Overlaps(g, clip)) continue;
        const ULONG need = kGlyphClipBytes + 4 * GlyphWords(g);
        if (!Drawable(g) || !StreamFits(ppdev, need)) return false;
        StreamRoom(ppdev, need);
        const LONG offset = GlyphOffset(tc, g);
        vGlPair(ppdev, GLTAG_FB_PIXEL_OFFSET, static_cast<ULONG>(offset));
        ulGlCachedPixelOffset(ppdev) = static_cast<ULONG>(offset);
        if (within)
          vGlIndexed(ppdev, GLHDR_SCISSOR_BOUNDS, {0, XY(g.cx, g.cy)});
        else
          vGlIndexed(ppdev, GLHDR_SCISSOR_BOUNDS, {ScissorMin(g, clip), ScissorMax(g, clip)});
        vGlIndexed(ppdev, GLHDR_WIDTH_RENDER, {Fixed(static_cast<LONG>(g.cjRow * 8)), GLRENDER_MASK_TRAPEZOID});
        StreamBits(ppdev, g);
        if (IsMx(ppdev)) vGlPair(ppdev, GLTAG_SYNC, 0);
      }
      return true;
    });
  }
  vGlPair(ppdev, GLTAG_SCISSOR_MODE, kScissorOff);
  pulInlGdiDmaSendAll_GL(ppdev);
  return ok ? TRUE : FALSE;
}

namespace {

// Whether the waits of m registers in groups of at most kRegsPerWait (per
// entries each) find all their entries counted: then the free count is
// less all of them, as the waits one by one would leave it. A run that
// does not wait takes them; a wait limit below a group's entries (which
// would cut a wait short) leaves them to the waits one by one.
[[gnu::always_inline]] inline bool EntriesTaken(PDEV* ppdev, const GLPAIRRUN* pr, LONG per, ULONG m) {
  if (!pr->bWaits) return true;
  const LONG entries = per * static_cast<LONG>(m);
  if (pr->lWaitLimit < per * static_cast<LONG>(kRegsPerWait) || ppdev->lFifoFree < entries) return false;
  ppdev->lFifoFree -= entries;
  return true;
}

// One glyph's registers into the run: the width when it changed (*pulWidth
// the last one sent), its pixel offset and the render, then its bit-mask
// words, a FIFO wait before every kRegsPerWait of them; the whole words
// straight from the bits, the last one filled up. per: FIFO entries a
// register takes.
[[gnu::always_inline]] inline void RegGlyph(PDEV* ppdev, GLPAIRRUN* pr, const TextCall& tc, const TEXTGLYPH& gl,
                                            LONG per, ULONG* pulWidth) {
  const ULONG w = gl.cjRow * 8;
  const bool width = w != *pulWidth;
  *pulWidth = w;
  const LONG offset = GlyphOffset(tc, gl);
  const ULONG n = GlyphWords(gl), whole = GlyphBytes(gl) / 4;
  // The common case: every wait below finds its entries counted and the run
  // has room for all the pairs (no wait reads, no add writes the run), so
  // they go in at once, the free count less the entries of all the waits.
  const ULONG m = (width ? 3 : 2) + n;
  if (pr->c + m <= GL_PAIR_RUN_MAX && EntriesTaken(ppdev, pr, per, m)) {
    ULONG* p = pr->aulPairs + 2 * pr->c;
    pr->c += m;
    if (width) p[0] = GLTAG_START_X_SUB, p[1] = Fixed(static_cast<LONG>(w)), p += 2;
    p[0] = GLTAG_FB_PIXEL_OFFSET, p[1] = static_cast<ULONG>(offset), p[2] = GLTAG_RENDER, p[3] = GLRENDER_MASK_TRAPEZOID;
    p += 4;
    const BYTE* const bits = gl.pjBits;
    ULONG k = 0;
    for (; k < whole; ++k, p += 2) {
      p[0] = GLTAG_BIT_MASK_PATTERN;
      std::memcpy(&p[1], bits + 4 * k, 4);
    }
    if (k < n) p[0] = GLTAG_BIT_MASK_PATTERN, p[1] = TailWord(bits + 4 * k, GlyphBytes(gl) - 4 * k);
    ulGlCachedPixelOffset(ppdev) = static_cast<ULONG>(offset);
    return;
  }
  if (width) Regs(ppdev, pr, {{GLTAG_START_X_SUB, Fixed(static_cast<LONG>(w))}});
  vGlPairRunWait(ppdev, pr, 2 * per);
  vGlPairRunAdd(ppdev, pr, GLTAG_FB_PIXEL_OFFSET, static_cast<ULONG>(offset));
  vGlPairRunAdd(ppdev, pr, GLTAG_RENDER, GLRENDER_MASK_TRAPEZOID);
  ulGlCachedPixelOffset(ppdev) = static_cast<ULONG>(offset);
  for (ULONG k = 0; k < n;) {
    const ULONG c = n - k < kRegsPerWait ? n - k : kRegsPerWait;
    vGlPairRunWait(ppdev, pr, per * static_cast<LONG>(c));
    for (const ULONG end = k + c; k < end; ++k) vGlPairRunAdd(ppdev, pr, GLTAG_BIT_MASK_PATTERN, BitWord(gl, k, whole));
  }
}

// A clipped glyph's scissor (ulMin, ulMax) and whether a Sync follows its
// bits (the MX's wait for the cut glyph to be drawn).
struct GlyphClip {
  ULONG ulMin, ulMax;
  bool bSync;
};

// A clipped glyph's pairs in order: its head (the scissor, the width when
// it changed, the pixel offset and the render), its bit-mask words, then
// the Sync.
struct ClippedPairs {
  ULONG ulMin, ulMax, ulWidth, ulOffset;  // ulWidth in pixels
  bool bWidth, bSync;
  ULONG cHead, cWords, cWhole;  // head pairs, bit-mask words, whole words among them
  const TEXTGLYPH* pgl;
  ULONG Count() const { return cHead + cWords + (bSync ? 1 : 0); }
};

// TailWord(p, left) after k whole words: where k is not 0, one load of the
// four bytes up to the end, shifted down to the left ones (nothing is read
// outside the bits).
[[gnu::always_inline]] inline ULONG LastWord(const BYTE* p, ULONG left, ULONG k) {
  if (!k) return TailWord(p, left);
  ULONG w;
  std::memcpy(&w, p + left - 4, 4);
  return w >> (8 * (4 - left));
}

// Stores the glyph's bit-mask pairs at p; returns the end of them.
[[gnu::always_inline]] inline ULONG* PutBitPairs(const ClippedPairs& cp, ULONG* p) {
  const BYTE* const bits = cp.pgl->pjBits;
  ULONG k = 0;
  for (; k < cp.cWhole; ++k, p += 2) {
    p[0] = GLTAG_BIT_MASK_PATTERN;
    std::memcpy(&p[1], bits + 4 * k, 4);
  }
  if (k < cp.cWords)
    p[0] = GLTAG_BIT_MASK_PATTERN, p[1] = LastWord(bits + 4 * k, GlyphBytes(*cp.pgl) - 4 * k, k), p += 2;
  return p;
}

// All of the glyph's pairs stored at p.
[[gnu::always_inline]] inline void PutClippedGlyph(const ClippedPairs& cp, ULONG* p) {
  p[0] = GLTAG_SCISSOR_MIN, p[1] = cp.ulMin, p[2] = GLTAG_SCISSOR_MAX, p[3] = cp.ulMax;
  p += 4;
  if (cp.bWidth) p[0] = GLTAG_START_X_SUB, p[1] = Fixed(static_cast<LONG>(cp.ulWidth)), p += 2;
  p[0] = GLTAG_FB_PIXEL_OFFSET, p[1] = cp.ulOffset, p[2] = GLTAG_RENDER, p[3] = GLRENDER_MASK_TRAPEZOID;
  p = PutBitPairs(cp, p + 4);
  if (cp.bSync) p[0] = GLTAG_SYNC, p[1] = 0;
}

// Each of the glyph's pairs in order, one by one through put(tag, value).
template <class Put>
[[gnu::always_inline]] inline void ForClippedPairs(const ClippedPairs& cp, Put& put) {
  put(GLTAG_SCISSOR_MIN, cp.ulMin);
  put(GLTAG_SCISSOR_MAX, cp.ulMax);
  if (cp.bWidth) put(GLTAG_START_X_SUB, Fixed(static_cast<LONG>(cp.ulWidth)));
  put(GLTAG_FB_PIXEL_OFFSET, cp.ulOffset);
  put(GLTAG_RENDER, GLRENDER_MASK_TRAPEZOID);
  const BYTE* const bits = cp.pgl->pjBits;
  ULONG k = 0;
  for (; k < cp.cWhole; ++k) {
    ULONG w;
    std::memcpy(&w, bits + 4 * k, 4);
    put(GLTAG_BIT_MASK_PATTERN, w);
  }
  if (k < cp.cWords) put(GLTAG_BIT_MASK_PATTERN, LastWord(bits + 4 * k, GlyphBytes(*cp.pgl) - 4 * k, k));
  if (cp.bSync) put(GLTAG_SYNC, 0);
}

// One clipped glyph's registers into the run: its scissor, the width when
// it changed, its pixel offset (offset) and the render, its bit-mask words,
// then the Sync. A glyph whose entries the free count already covers takes
// them at once; else each register waits for its own, so that the count
// read is used up before the next read (a glyph takes more than half of
// what one read finds). A glyph that needs no read and fits into the run
// goes in at once (no register of it would write the run).
[[gnu::always_inline]] inline void RegClippedGlyph(PDEV* ppdev, GLPAIRRUN* pr, LONG offset, const TEXTGLYPH& gl,
                                                   LONG per, ULONG* pulWidth, const GlyphClip& gc) {
  const ULONG w = gl.cjRow * 8;
  const bool width = w != *pulWidth;
  *pulWidth = w;
  ClippedPairs cp;
  cp.ulMin = gc.ulMin, cp.ulMax = gc.ulMax, cp.ulWidth = w;
  cp.ulOffset = static_cast<ULONG>(offset), cp.bWidth = width, cp.bSync = gc.bSync;
  cp.cHead = width ? 5 : 4, cp.cWords = GlyphWords(gl), cp.cWhole = GlyphBytes(gl) / 4, cp.pgl = &gl;
  const ULONG m = cp.Count();
  const LONG entries = per * static_cast<LONG>(m);
  bool each = false;
  if (pr->bWaits) {
    if (ppdev->lFifoFree >= entries)
      ppdev->lFifoFree -= entries;
    else
      each = true;
  }
  if (!each && pr->c + m <= GL_PAIR_RUN_MAX) {
    // The common case: all of them at once.
    PutClippedGlyph(cp, pr->aulPairs + 2 * pr->c);
    pr->c += m;
    return;
  }
  if (each && pr->c + m <= GL_PAIR_RUN_MAX && pr->lWaitLimit >= per) {
    // The run has room for all of them and a read only empties it, so no
    // add writes the run: each register's wait as vGlPairRunWaitFree makes
    // it (per entries, below the wait limit), its pair stored in place, the
    // run's count and the free count in locals between two reads.
    LONG free = ppdev->lFifoFree;
    ULONG c = pr->c;
    auto put = [&](ULONG ulTag, ULONG ulValue) {
      if (free >= per) {
        free -= per;
      } else {
        pr->c = c;
        ppdev->lFifoFree = free;
        vGlPairRunWaitRead(ppdev, pr, per);
        free = ppdev->lFifoFree;
        c = pr->c;
      }
      pr->aulPairs[2 * c] = ulTag, pr->aulPairs[2 * c + 1] = ulValue, ++c;
    };
    ForClippedPairs(cp, put);
    pr->c = c;
    ppdev->lFifoFree = free;
    return;
  }
  // Else one by one, each register's wait as vGlPairRunWait(ppdev, pr,
  // per) makes it, the free count in free between two reads (the pairs
  // gathered cannot change a local).
  LONG free = ppdev->lFifoFree;
  auto put = [&](ULONG ulTag, ULONG ulValue) {
    if (each) vGlPairRunWaitFree(ppdev, pr, per, &free);
    vGlPairRunAdd(ppdev, pr, ulTag, ulValue);
  };
  ForClippedPairs(cp, put);
  if (each) ppdev->lFifoFree = free;
}

BOOL TextOutRegGlyphs(const TextCall& tc, GLPAIRRUN* pr, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, LONG per);

// bTextOutReg_GL's drawing, its pairs gathered into pr.
BOOL TextOutReg(const TextCall& tc, GLPAIRRUN* pr, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclOpaque,
                BRUSHOBJ* pboOpaque, bool pattern) {
  PDEV* ppdev = tc.ppdev;
  const ULONG opaque = pattern ? ulGlCachedBlockColor(ppdev) : OpaqueColor(ppdev, pboOpaque);
  const LONG per = (ppdev->flChipClass & CC_GAMMA_FIFO) ? 2 : 1;

  if ((!prclOpaque || pattern) && pr->c == 0) {
    // Without opaque pieces the pairs before the glyphs (the pixel offset
    // and the block colour when they changed, the glyphs' origin and count,
    // the colour) go in at once when their waits find the entries counted.
    const bool offset = ulGlCachedPixelOffset(ppdev) != static_cast<ULONG>(tc.lOffset);
    const bool block = ulGlCachedBlockColor(ppdev) != opaque;
    const ULONG m = 4 + (offset ? 1 : 0) + (block ? 1 : 0);
    if (EntriesTaken(ppdev, pr, per, m)) {
      ULONG* p = pr->aulPairs;
      pr->c = m;
      if (offset) p[0] = GLTAG_FB_PIXEL_OFFSET, p[1] = static_cast<ULONG>(tc.lOffset), p += 2;
      if (block) p[0] = GLTAG_FB_BLOCK_COLOR, p[1] = opaque, p += 2;
      p[0] = GLTAG_START_X_DOM, p[1] = 0, p[2] = GLTAG_START_Y, p[3] = 0;
      p[4] = GLTAG_COUNT, p[5] = TEXT_GLYPH_MAX_HEIGHT, p[6] = GLTAG_COLOR, p[7] = tc.ulFore;
      ulGlCachedPixelOffset(ppdev) = static_cast<ULONG>(tc.lOffset);
      ulGlCachedBlockColor(ppdev) = opaque;
      return TextOutRegGlyphs(tc, pr, pstro, pfo, pco, per);
    }
  }

  if (ulGlCachedPixelOffset(ppdev) != static_cast<ULONG>(tc.lOffset)) {
    Regs(ppdev, pr, {{GLTAG_FB_PIXEL_OFFSET, static_cast<ULONG>(tc.lOffset)}});
    ulGlCachedPixelOffset(ppdev) = static_cast<ULONG>(tc.lOffset);
  }
  if (ulGlCachedBlockColor(ppdev) != opaque) {
    Regs(ppdev, pr, {{GLTAG_FB_BLOCK_COLOR, opaque}});
    ulGlCachedBlockColor(ppdev) = opaque;
  }
  if (prclOpaque && !pattern) {
    const ULONG render = ulGlBlockFillRender(ppdev);
    OpaquePieces(
        tc, pco, *prclOpaque, [](ULONG) {},
        [&](const RECTL& r) {
          Regs(ppdev, pr,
               {{GLTAG_START_X_DOM, Fixed(r.left + tc.dx)},
                {GLTAG_START_X_SUB, Fixed(r.right + tc.dx)},
                {GLTAG_START_Y, Fixed(r.top + tc.dy)},
                {GLTAG_COUNT, static_cast<ULONG>(r.bottom - r.top)}});
          Regs(ppdev, pr, {{GLTAG_RENDER, render}});
        });
  }
  Regs(ppdev, pr,
       {{GLTAG_START_X_DOM, 0}, {GLTAG_START_Y, 0}, {GLTAG_COUNT, TEXT_GLYPH_MAX_HEIGHT}, {GLTAG_COLOR, tc.ulFore}});
  return TextOutRegGlyphs(tc, pr, pstro, pfo, pco, per);
}

// TextOutReg's glyphs, after the pairs of the string's set-up.
[[gnu::always_inline]] inline BOOL TextOutRegGlyphs(const TextCall& tc, GLPAIRRUN* pr, STROBJ* pstro, FONTOBJ* pfo,
                                                    CLIPOBJ* pco, LONG per) {
  PDEV* ppdev = tc.ppdev;
  GLYPHWALK gw;
  vGlyphWalkStart(&gw, pstro, pfo);
  TEXTGLYPH g;
  ULONG width = 0;

  if (tc.jClip == DC_TRIVIAL) {
    while (bGlyphWalkBatch(&gw))
      for (ULONG i = 0; i < gw.c; ++i) {
        if (!bGlyphWalkGlyph(&gw, i, &g)) continue;
        if (!Drawable(g) || !OnSurface(tc, g)) return FALSE;
        RegGlyph(ppdev, pr, tc, g, per, &width);
      }
    return TRUE;
  }
  Regs(ppdev, pr, {{GLTAG_SCISSOR_MODE, kScissorUser}});
  const bool mx = IsMx(ppdev);
  bool ok = true;
  while (ok && bGlyphWalkBatch(&gw)) {
    ok = ForClipRects(pco, [&](const RECTL& rclClip) {
      // What is the same for every glyph of the batch in locals, which the
      // pairs stored into the run cannot change.
      const RECTL clip = rclClip;
      const ULONG c = gw.c;
      ULONG w = width;
      PDEV* const pd = ppdev;
      GLPAIRRUN* const run = pr;
      const ULONG target = TargetOffset(tc);
      const LONG stride = tc.lStride;
      // The last glyph's pixel offset, the cache's once the batch is done
      // (nothing in between reads it).
      LONG offset = static_cast<LONG>(ulGlCachedPixelOffset(pd));
      const LONG perReg = per;
      const bool bSync = mx;
      GLYPHWALK walk = gw;  // the batch, read only here
      TEXTGLYPH gl;
      // The loop for the entries a register takes (1 or 2) as a constant;
      // inline (the attribute in this place takes the old spelling), so that
      // the locals stay the loop's own.
      auto glyphs = [&](auto kPer) __attribute__((always_inline)) {
        for (ULONG i = 0; i < c; ++i) {
          if (!bGlyphWalkGlyph(&walk, i, &gl)) continue;
          const bool within = Within(gl, clip);
          if (!within && !Overlaps(gl, clip)) continue;
          if (!Drawable(gl)) return false;
          const GlyphClip gc = within ? GlyphClip{0, XY(gl.cx, gl.cy), bSync}
                                      : GlyphClip{ScissorMin(gl, clip), ScissorMax(gl, clip), bSync};
          offset = GlyphOffset(target, stride, gl);
          RegClippedGlyph(pd, run, offset, gl, kPer, &w, gc);
        }
        return true;
      };
      const bool done =
          perReg == 2 ? glyphs(std::integral_constant<LONG, 2>{}) : glyphs(std::integral_constant<LONG, 1>{});
      width = w;
      ulGlCachedPixelOffset(pd) = static_cast<ULONG>(offset);
      return done;
    });
  }
  Regs(ppdev, pr, {{GLTAG_SCISSOR_MODE, kScissorOff}});
  return ok ? TRUE : FALSE;
}

}  // namespace

BOOL bTextOutReg_GL(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                    BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, ULONG ulRop4) {
  TextCall tc;
  if (!Begin(pso, pstro, pco, prclExtra, pboFore, ulRop4, &tc)) return FALSE;
  const bool pattern = prclOpaque && pboOpaque && pboOpaque->iSolidColor == kNoSolidColor;
  if (pattern && !FillThroughSlot(tc, pco, prclOpaque, pboOpaque, pptlOrg)) return FALSE;
  // Every pair reaches the chip before the call returns, also when a glyph
  // is declined (the engine then draws the string again).
  GLPAIRRUN run;
  vGlPairRunStart(tc.ppdev, &run);
  const BOOL ok = TextOutReg(tc, &run, pstro, pfo, pco, prclOpaque, pboOpaque, pattern);
  vGlPairRunFlush(tc.ppdev, &run);
  return ok;
}

namespace {

// The 300SX count register takes a glyph's height exactly.
constexpr LONG kSxMaxHeight = 0xFFFF;

// A glyph's rows as one bit stream of exactly cx bits per row, first pixel
// first, in 32-bit words whose bit 31 is the earliest pixel; the last word
// carries the remaining bits at its top end.
template <class Put>
void RepackRows(const TEXTGLYPH& g, Put put) {
  unsigned long long acc = 0;  // the pending bits, the earliest highest
  ULONG held = 0;
  for (LONG y = 0; y < g.cy; ++y) {
    const BYTE* row = g.pjBits + static_cast<size_t>(y) * g.cjRow;
    LONG left = g.cx;
    for (ULONG j = 0; left > 0; ++j) {
      const ULONG bits = left < 8 ? static_cast<ULONG>(left) : 8;
      acc = acc << bits | (static_cast<ULONG>(row[j]) >> (8 - bits));
      held += bits;
      left -= static_cast<LONG>(bits);
      if (held >= 32) {
        held -= 32;
        put(static_cast<ULONG>(acc >> held));
        acc &= (1ull << held) - 1;
      }
    }
  }
  if (held) put(static_cast<ULONG>(acc << (32 - held)));
}

// One glyph by coordinates: its rectangle, then its repacked bits, metered
// by the cached FIFO free count.
void SxGlyph(const TextCall& tc, const TEXTGLYPH& g) {
  PDEV* ppdev = tc.ppdev;
  const LONG x = g.x + tc.dx, y = g.y + tc.dy;
  Regs(ppdev, {{GLTAG_START_X_DOM, Fixed(x)},
               {GLTAG_START_X_SUB, Fixed(x + g.cx)},
               {GLTAG_START_Y, Fixed(y)},
               {GLTAG_COUNT, static_cast<ULONG>(g.cy)},
               {GLTAG_RENDER, GLRENDER_MASK_TRAPEZOID}});
  LONG left = ppdev->lFifoFree;
  RepackRows(g, [&](ULONG w) {
    if (left <= 0) {
      ppdev->lFifoFree = left;
      left = T_GLintIFifoWaitNotFull(ppdev);
    }
    --left;
    vIFifoRegWrite_GL(ppdev, GLTAG_BIT_MASK_PATTERN, w);
  });
  ppdev->lFifoFree = left;
}

}  // namespace

BOOL bTextOut_GLSX(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                   BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, ULONG ulRop4) {
  TextCall tc;
  if (!Begin(pso, pstro, pco, prclExtra, pboFore, ulRop4, &tc)) return FALSE;
  PDEV* ppdev = tc.ppdev;
  // The opaque rectangle through the fill slot, which clips it.
  if (prclOpaque && (!pboOpaque || !FillThroughSlot(tc, pco, prclOpaque, pboOpaque, pptlOrg))) return FALSE;
  Regs(ppdev, {{GLTAG_COLOR, tc.ulFore}});
  PixelOffsetReg(ppdev, tc.lOffset);
  auto drawable = [](const TEXTGLYPH& g) { return g.cx <= TEXT_GLYPH_MAX_WIDTH && g.cy <= kSxMaxHeight; };

  GLYPHWALK gw;
  vGlyphWalkStart(&gw, pstro, pfo);
  TEXTGLYPH g;
  if (tc.jClip == DC_TRIVIAL) {
    while (bGlyphWalkBatch(&gw))
      for (ULONG i = 0; i < gw.c; ++i) {
        if (!bGlyphWalkGlyph(&gw, i, &g)) continue;
        if (!drawable(g) || !OnSurface(tc, g)) return FALSE;
        SxGlyph(tc, g);
      }
    return TRUE;
  }
  // Clipped: the scissor over the video memory, then per clip rectangle.
  const RECTL& m = ppdev->rclMemory;
  Regs(ppdev, {{GLTAG_SCISSOR_MIN, XY(m.left + tc.dx, m.top + tc.dy)},
               {GLTAG_SCISSOR_MAX, XY(m.right + tc.dx, m.bottom + tc.dy)},
               {GLTAG_SCISSOR_MODE, kScissorUser}});
  bool ok = true;
  while (ok && bGlyphWalkBatch(&gw)) {
    ok = ForClipRects(pco, [&](const RECTL& clip) {
      Regs(ppdev, {{GLTAG_SCISSOR_MIN, XY(clip.left + tc.dx, clip.top + tc.dy)},
                   {GLTAG_SCISSOR_MAX, XY(clip.right + tc.dx, clip.bottom + tc.dy)}});
      for (ULONG i = 0; i < gw.c; ++i) {
        if (!bGlyphWalkGlyph(&gw, i, &g) || !Overlaps(g, clip)) continue;
        if (!drawable(g)) return false;
        SxGlyph(tc, g);
      }
      return true;
    });
  }
  Regs(ppdev, {{GLTAG_SCISSOR_MODE, kScissorOff}});
  return ok ? TRUE : FALSE;
}
