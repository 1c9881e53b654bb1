// GLINT DIB-to-screen copies through host data: the source pixels are
// stored straight into the chip's colour register, one word per fragment
// or packed (four pixels at 8 bpp, two at 16 bpp) on the 500TX and MX, with
// palette translation and 5-5-5 expansion for sources of other formats.
// Plain copies go to the CPU instead. While a host-data blit runs the
// engine has drained and PCI disconnect is on, so a full FIFO stalls the
// bus; the host words are metered with T_GLintIFifoWaitNotFull.
#include <cstring>

#include "blitcommon.h"

using namespace blit;

namespace {

constexpr ULONG kHostColorOffset = GLINT_CORE_BASE + 8 * GLTAG_COLOR;
constexpr ULONG kDisconnectOn = 1, kDisconnectOff = 0, kDisconnectReserve = 3;
constexpr LONG kRunWords = 64;  // host words stored by one access call

bool Trivial(const XLATEOBJ* pxlo) { return !pxlo || (pxlo->flXlate & XO_TRIVIAL); }

// The translation table of an XLATEOBJ (fetched into it when missing), or
// NULL when it has none.
const ULONG* Table(XLATEOBJ* pxlo) {
  if (!pxlo || (pxlo->flXlate & XO_TRIVIAL) || !(pxlo->flXlate & XO_TABLE)) return nullptr;
  if (!pxlo->pulXlate) pxlo->pulXlate = XLATEOBJ_piVector(pxlo);
  return pxlo->pulXlate && pxlo->cEntries ? pxlo->pulXlate : nullptr;
}

bool MxOrTx(const PDEV* ppdev) { return ppdev->flChipClass & (CC_500TX | CC_MX); }

// What every host-data blit does around its words: the engine drained
// and PCI disconnect on for the blit's lifetime, the FIFO free count left at 0 and
// the pending registers written back at the end, whatever the way out.
class HostSession {
 public:
  explicit HostSession(PDEV* ppdev) : ppdev_(ppdev) {
    const ULONG raster = ulGlDefaultRasterizerMode(ppdev);
    Wait(ppdev, 1);
    Reg(ppdev, GLTAG_RASTERIZER_MODE, raster ^ kRasterDrainBit);
    // The register reads back the new value once the engine has consumed
    // everything queued before it.
    bGlintWaitUntil(ppdev, [&] { return ulGlintCoreRegRead(ppdev, GLTAG_RASTERIZER_MODE) == (raster ^ kRasterDrainBit); });
    Reg(ppdev, GLTAG_RASTERIZER_MODE, raster);
    const LONG depth = ppdev->pGLInfo ? static_cast<LONG>(ppdev->pGLInfo->ulFifoDepth) : 0;
    ppdev->lFifoFree = depth - static_cast<LONG>(ppdev->ulFifoReserve) - 1;
    if (ppdev->ulFifoReserve == 0) {
      T_GLintCtrlRegWrite(ppdev, GLINT_DELTA_FIFO_DISCONNECT, kDisconnectOn);
      ppdev->ulFifoReserve = kDisconnectReserve;
      disconnect_ = true;
    }
    ppdev->lFifoFree = GLINT_FIFO_NO_WAIT;
    host_ = ppdev->pvRegisterBase
                ? reinterpret_cast<PULONG>(static_cast<uint8_t*>(ppdev->pvRegisterBase) + kHostColorOffset)
                : nullptr;
  }
  // The registers go back first, so that the count the next wait starts
  // from is 0 whatever the replay's own waits left.
  ~HostSession() {
    ulInlRestoreRegsDirect_GL(ppdev_);
    if (disconnect_) {
      T_GLintCtrlRegWrite(ppdev_, GLINT_DELTA_FIFO_DISCONNECT, kDisconnectOff);
      ppdev_->ulFifoReserve = 0;
    }
    ppdev_->lFifoFree = 0;
  }
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // One host word, metered.
  void Put(ULONG word) {
    if (left_ <= 0) left_ = T_GLintIFifoWaitNotFull(ppdev_);
    --left_;
    if (host_) WRITE_REGISTER_ULONG(host_, word);
  }
  // The n words word(0) ... word(n - 1), metered as Put meters them: a
  // wait only when the room counted at the last one is used up.
  template <class Word>
  void PutRun(LONG n, Word word) {
    for (LONG i = 0; i < n;) {
      if (left_ <= 0) left_ = T_GLintIFifoWaitNotFull(ppdev_);
      const LONG c = left_ < n - i ? left_ : n - i;
      left_ -= c;
      const LONG end = i + c;
      if (!host_) {
        i = end;
        continue;
      }
      // The words go to the colour register in runs of a small buffer.
      while (i < end) {
        ULONG run[kRunWords];
        const LONG k = end - i < kRunWords ? end - i : kRunWords;
        for (LONG j = 0; j < k; ++j) run[j] = word(i + j);
        WRITE_REGISTER_STREAM_ULONG(host_, run, static_cast<ULONG>(k));
        i += k;
      }
    }
  }

 private:
  PDEV* ppdev_;
  bool disconnect_ = false;
  PULONG host_ = nullptr;
  LONG left_ = 0;
};

// The five registers of the rectangle [x, x + w) x [y, y + h).
void Rectangle(PDEV* ppdev, LONG x, LONG y, LONG w, LONG h, ULONG render) {
  Wait(ppdev, 5);
  Reg(ppdev, GLTAG_START_X_DOM, Fix(x));
  Reg(ppdev, GLTAG_START_X_SUB, Fix(x + w));
  Reg(ppdev, GLTAG_START_Y, Fix(y));
  Reg(ppdev, GLTAG_COUNT, static_cast<ULONG>(h));
  Reg(ppdev, GLTAG_RENDER, render);
}

// The scissor on the exact target rectangle, and off again.
void ScissorOn(PDEV* ppdev, LONG x, LONG y, LONG w, LONG h) {
  Wait(ppdev, 3);
  Reg(ppdev, GLTAG_SCISSOR_MODE, 1);
  Reg(ppdev, GLTAG_SCISSOR_MIN, YX(y, x));
  Reg(ppdev, GLTAG_SCISSOR_MAX, YX(y + h, x + w));
}
void ScissorOff(PDEV* ppdev) {
  Wait(ppdev, 1);
  Reg(ppdev, GLTAG_SCISSOR_MODE, 0);
  if (ppdev->flChipClass & CC_MX) {
    Wait(ppdev, 1);
    Reg(ppdev, GLTAG_SYNC, 0);
  }
}

const uint8_t* SourceRow(const SURFOBJ* pso, LONG y) {
  return static_cast<const uint8_t*>(pso->pvScan0) + static_cast<ptrdiff_t>(y) * pso->lDelta;
}

ULONG Load(const uint8_t* p, LONG bytes) {
  ULONG v = 0;
  std::memcpy(&v, p, static_cast<size_t>(bytes));
  return v;
}
// The same for sizes the call names (the copy then is a plain load).
template <LONG kBytes>
ULONG Load(const uint8_t* p) {
  ULONG v = 0;
  std::memcpy(&v, p, kBytes);
  return v;
}

// The source formats of the host-data blits.
enum class Kind { kSame, k16To32, k8To32, k4To32, k8To16, k4To16 };

struct Args {
  SURFOBJ* psoTrg;
  SURFOBJ* psoSrc;
  XLATEOBJ* pxlo;
  RECTL* prclTrg;
  POINTL* pptlSrc;
  ULONG rop4;
};

ULONG SourceFormatOf(Kind k, const PDEV* ppdev) {
  switch (k) {
    case Kind::kSame: return ppdev->iBitmapFormat;
    case Kind::k16To32: return BMF_16BPP;
    case Kind::k8To32:
    case Kind::k8To16: return BMF_8BPP;
    default: return BMF_4BPP;
  }
}

ULONG TargetFormatOf(Kind k, const PDEV* ppdev) {
  switch (k) {
    case Kind::kSame: return ppdev->iBitmapFormat;
    case Kind::k8To16:
    case Kind::k4To16: return BMF_16BPP;
    default: return BMF_32BPP;
  }
}

// 5-5-5 to 0x00RRGGBB, each channel c as c << 3 | c >> 2.
ULONG Expand555(ULONG v) {
  auto ch = [](ULONG c) { return (c << 3) | (c >> 2); };
  return ch((v >> 10) & 0x1F) << 16 | ch((v >> 5) & 0x1F) << 8 | ch(v & 0x1F);
}

// A DIB of the screen's format, packed or a word per pixel.
void DrawSame(PDEV* ppdev, HostSession& s, const SURFOBJ* src, const ULONG* T, ULONG cT, bool packed, LONG x, LONG y,
              LONG w, LONG h, LONG sx, LONG sy) {
  const LONG b = static_cast<LONG>(ppdev->iBitmapFormat) - 2;
  if (packed) {
    const uintptr_t addr = reinterpret_cast<uintptr_t>(SourceRow(src, sy)) + static_cast<uintptr_t>(sx * b);
    const LONG n = static_cast<LONG>((addr & 3) / static_cast<uintptr_t>(b));
    const bool scissor = n > 0;
    if (scissor) ScissorOn(ppdev, x, y, w, h);
    const LONG xw = x - n, ww = w + n, sxw = sx - n;
    const LONG words = (b * ww + 3) / 4;
    Rectangle(ppdev, xw, y, ww, h, GLRENDER_HOST_PACKED);
    for (LONG r = 0; r < h; ++r) {
      const uint8_t* p = SourceRow(src, sy + r) + sxw * b;
      s.PutRun(words, [&](LONG i) { return Load<4>(p + 4 * i); });
    }
    if (scissor) ScissorOff(ppdev);
    return;
  }
  Rectangle(ppdev, x, y, w, h, GLRENDER_HOST_COLOR);
  for (LONG r = 0; r < h; ++r) {
    const uint8_t* p = SourceRow(src, sy + r) + sx * b;
    // A pixel of a known size is read as that many bytes, not by a copy of
    // a size known only at run time.
    if (b == 1 && T && cT >= 256) {  // every byte has its entry
      s.PutRun(w, [&](LONG i) { return T[p[i]]; });
    } else if (b == 1 && T) {
      s.PutRun(w, [&](LONG i) { return Lookup(T, cT, p[i]); });
    } else if (b == 1) {
      s.PutRun(w, [&](LONG i) { return static_cast<ULONG>(p[i]); });
    } else if (b == 2) {
      s.PutRun(w, [&](LONG i) { return Load<2>(p + 2 * i); });
    } else if (b == 4) {
      s.PutRun(w, [&](LONG i) { return Load<4>(p + 4 * i); });
    } else {
      for (LONG i = 0; i < w; ++i) s.Put(Load(p + i * b, b));
    }
  }
}

// Whether the packed path's whole aligned words of every row lie inside the
// DIB's rows.
bool PackedFits(const SURFOBJ* src, LONG b, LONG sx, LONG w) {
  const LONG stride = src->lDelta < 0 ? -src->lDelta : src->lDelta;
  if ((stride & 3) || (reinterpret_cast<uintptr_t>(src->pvScan0) & 3)) return false;
  const LONG first = (sx * b) & ~3, last = (sx + w) * b;
  return first + ((last - first + 3) & ~3) <= stride;
}

BOOL HostBlit(Kind k, const Args& a) {
  PDEV* ppdev = ppdevFromSurface(a.psoTrg);
  if (!ppdev || !a.prclTrg || !a.pptlSrc || !a.psoSrc || !InVideo(a.psoTrg)) return FALSE;
  HostSession s(ppdev);
  UpdatePixelOffset(ppdev, a.psoTrg);
  const POINTL at = Adjusted(ppdev, a.psoTrg, a.prclTrg->left, a.prclTrg->top);
  LONG x = at.x, y = at.y;
  LONG w = a.prclTrg->right - a.prclTrg->left, h = a.prclTrg->bottom - a.prclTrg->top;
  if (w <= 0 || h <= 0) return TRUE;

  // Declines: the ROP, the translation, and a source this blit cannot read.
  const LONG op = SourceOp(a.rop4);
  if (op < 0) return FALSE;
  const ULONG* T = nullptr;
  ULONG cT = 0;
  if (!Trivial(a.pxlo)) {
    T = Table(a.pxlo);
    if (!T) return FALSE;
    cT = a.pxlo->cEntries;
  }
  const bool translating = k != Kind::kSame && k != Kind::k16To32;
  if (translating && !T) return FALSE;
  // A table is defined for palette sources only: at 16 and 32 bpp it would
  // be ignored and the colours drawn untranslated.
  if (k == Kind::kSame && T && ppdev->iBitmapFormat != BMF_8BPP) return FALSE;
  if (k == Kind::k16To32 && T) return FALSE;
  if (a.psoSrc->iBitmapFormat != SourceFormatOf(k, ppdev) || ppdev->iBitmapFormat != TargetFormatOf(k, ppdev))
    return FALSE;
  LONG sx = a.pptlSrc->x, sy = a.pptlSrc->y;
  if (!SourceInside(a.psoSrc, sx, sy, w, h)) return FALSE;
  const LONG cxSrc = a.psoSrc->sizlBitmap.cx;
  if (static_cast<ULONG>(op) != GLOP_COPY) LogicOpSetup(ppdev, static_cast<ULONG>(op));
  const bool pack = static_cast<ULONG>(op) == GLOP_COPY && MxOrTx(ppdev);

  switch (k) {
    case Kind::kSame: {
      const LONG b = static_cast<LONG>(ppdev->iBitmapFormat) - 2;
      const bool packed = pack && !T && (b == 1 || b == 2 || b == 4) && PackedFits(a.psoSrc, b, sx, w);
      DrawSame(ppdev, s, a.psoSrc, T, cT, packed, x, y, w, h, sx, sy);
      return TRUE;
    }
    case Kind::k16To32:
      Rectangle(ppdev, x, y, w, h, GLRENDER_HOST_COLOR);
      for (LONG r = 0; r < h; ++r) {
        const uint8_t* p = SourceRow(a.psoSrc, sy + r) + 2 * sx;
        s.PutRun(w, [&](LONG i) { return Expand555(Load<2>(p + 2 * i)); });
      }
      return TRUE;
    case Kind::k8To32:
      Rectangle(ppdev, x, y, w, h, GLRENDER_HOST_COLOR);
      for (LONG r = 0; r < h; ++r) {
        const uint8_t* p = SourceRow(a.psoSrc, sy + r) + sx;
        if (cT >= 256)
          s.PutRun(w, [&](LONG i) { return T[p[i]]; });
        else
          s.PutRun(w, [&](LONG i) { return Lookup(T, cT, p[i]); });
      }
      return TRUE;
    case Kind::k8To16: {
      // An odd width is drawn one pixel wider, the scissor hiding it; that
      // pixel reads 0 where the source row ends.
      const bool odd = w & 1;
      if (odd) ScissorOn(ppdev, x, y, w, h);
      const LONG ww = w + (odd ? 1 : 0);
      Rectangle(ppdev, x, y, ww, h, pack ? GLRENDER_HOST_PACKED : GLRENDER_HOST_COLOR);
      for (LONG r = 0; r < h; ++r) {
        const uint8_t* p = SourceRow(a.psoSrc, sy + r);
        auto px = [&](LONG i) { return sx + i < cxSrc ? Lookup(T, cT, p[sx + i]) : 0; };
        for (LONG i = 0; i < ww; i += pack ? 2 : 1) s.Put(pack ? (px(i + 1) & 0xFFFF) << 16 | (px(i) & 0xFFFF) : px(i));
      }
      if (odd) ScissorOff(ppdev);
      return TRUE;
    }
    case Kind::k4To32:
    case Kind::k4To16: {
      // Whole source bytes: an odd start moves one pixel left, an odd
      // width one pixel right, the scissor hiding both.
      const bool widen = (sx & 1) || (w & 1);
      if (widen) ScissorOn(ppdev, x, y, w, h);
      if (sx & 1) --x, --sx, ++w;
      if (w & 1) ++w;
      const bool packed = k == Kind::k4To16 && pack;
      Rectangle(ppdev, x, y, w, h, packed ? GLRENDER_HOST_PACKED : GLRENDER_HOST_COLOR);
      const LONG bytes = w / 2, lastByte = (cxSrc + 1) / 2;
      for (LONG r = 0; r < h; ++r) {
        const uint8_t* p = SourceRow(a.psoSrc, sy + r) + (sx >> 1);
        for (LONG i = 0; i < bytes; ++i) {
          const ULONG v = (sx >> 1) + i < lastByte ? p[i] : 0;
          const ULONG hi = Lookup(T, cT, v >> 4), lo = Lookup(T, cT, v & 0xF);
          if (packed) {
            s.Put((lo & 0xFFFF) << 16 | (hi & 0xFFFF));
          } else {
            s.Put(hi);
            s.Put(lo);
          }
        }
      }
      if (widen) ScissorOff(ppdev);
      return TRUE;
    }
  }
  return TRUE;
}

}  // namespace

LONG T_GLintIFifoWaitNotFull(PDEV* ppdev) {
  if (!ppdev->pbs || !ppdev->pbs->EngineSynchronization) return GLINT_FIFO_NO_WAIT;
  LONG n = ppdev->lFifoFree;
  if (!ppdev->GdiDma.bActive && n <= 0) {
    const LONG reserve = static_cast<LONG>(ppdev->ulFifoReserve);
    LONG space = 0;
    // A stuck chip: one word at a time, counted as a failed wait.
    n = bGlintWaitUntil(ppdev, [&] { return (space = static_cast<LONG>(T_GLintCtrlRegRead(ppdev, GLINT_IN_FIFO_SPACE))) > reserve; })
            ? space - reserve
            : 1;
  }
  ppdev->lFifoFree = 0;
  return n;
}

BOOL bBlitMxSxSingle_GL(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID pv1,
                        PVOID pv2, ULONG ulRop4) {
  if (ulRop4 == kRopCopy && Trivial(pxlo)) return bBlitMxSxSingle_SW(psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, pv1, pv2, ulRop4);
  return HostBlit(Kind::kSame, Args{psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, ulRop4});
}

BOOL bBlitM16S32Single_GL(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc,
                          PVOID pv1, PVOID pv2, ULONG ulRop4) {
  if (!Trivial(pxlo)) return FALSE;
  if (ulRop4 == kRopCopy) return bBlitM16S32Single_SW(psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, pv1, pv2, ulRop4);
  return HostBlit(Kind::k16To32, Args{psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, ulRop4});
}

BOOL bBlitM8S32Single_GL(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID pv1,
                         PVOID pv2, ULONG ulRop4) {
  if (ulRop4 == kRopCopy && Table(pxlo)) return bBlitM8S32Single_SW(psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, pv1, pv2, ulRop4);
  return HostBlit(Kind::k8To32, Args{psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, ulRop4});
}

BOOL bBlitM4S32Single_GL(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID pv1,
                         PVOID pv2, ULONG ulRop4) {
  if (ulRop4 == kRopCopy && Table(pxlo)) return bBlitM4S32Single_SW(psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, pv1, pv2, ulRop4);
  return HostBlit(Kind::k4To32, Args{psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, ulRop4});
}

BOOL bBlitM8S16Single_GL(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID pv1,
                         PVOID pv2, ULONG ulRop4) {
  if (ulRop4 == kRopCopy && Table(pxlo)) return bBlitM8S16Single_SW(psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, pv1, pv2, ulRop4);
  return HostBlit(Kind::k8To16, Args{psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, ulRop4});
}

BOOL bBlitM4S16Single_GL(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID pv1,
                         PVOID pv2, ULONG ulRop4) {
  if (ulRop4 == kRopCopy && Table(pxlo)) return bBlitM4S16Single_SW(psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, pv1, pv2, ulRop4);
  return HostBlit(Kind::k4To16, Args{psoTrg, psoSrc, pxlo, prclTrg, pptlSrc, ulRop4});
}
