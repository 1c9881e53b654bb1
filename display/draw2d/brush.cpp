// Brushes and the pattern cache: realization of the engine's 8 by 8 brushes
// into RealizedBrush records, the cache rows in the offscreen pattern strip
// (looked up by brush unique, replaced round-robin), the loaders that put a
// colour pattern into its row expanded to 16 by 16 pixels or a monochrome
// pattern into the area-stipple registers, and the six hatch bitmaps.
#include <cstring>

#include "brush.h"
#include "glint2d.h"

namespace {

constexpr LONG kPatSize = 8;              // brushes are 8 by 8 pixels
constexpr LONG kPatHalf = 8, kPatFull = 16;  // a cache slot holds 16 by 16 on GLINT boards
constexpr ULONG kReadModeKeep = 0x8000u;  // cleared in the read mode of the slot copies
constexpr ULONG kStippleReplicate = 0x01010101u;
constexpr LONG kHatchStride = 4;          // scan-line bytes of a hatch bitmap

// The next brush unique. The counter runs on across mode sets (brushes
// outlive them) and never yields the mark of an empty cache row.
ULONG ulNextBrushUnique(PDEV* ppdev) {
  ULONG u = ppdev->ulBrushUnique + 1;
  if (u == PATTERN_ROW_EMPTY) u = 1;
  ppdev->ulBrushUnique = u;
  return u;
}

// Tag/value pairs as one group of the GDI stream (n pairs).
void vPairs(PDEV* ppdev, std::initializer_list<ULONG> words) {
  ULONG w[GL_GROUP_MAX];
  ULONG c = 0;
  for (ULONG v : words)
    if (c < GL_GROUP_MAX) w[c++] = v;
  vGlGroup(ppdev, w, c & ~1u);
}

}  // namespace

// ---- Realization ----

BOOL bBrushRealize_S3(BRUSHOBJ* pbo, SURFOBJ* psoTrg, SURFOBJ* psoPattern, SURFOBJ* psoMask, XLATEOBJ* pxlo, ULONG) {
  // 1. The mask must be the pattern itself; the pattern an engine bitmap,
  //    the target not one.
  if (!pbo || !psoPattern || (psoMask && psoMask->hsurf != psoPattern->hsurf)) return FALSE;
  if (psoPattern->iType != STYPE_BITMAP || !psoTrg || psoTrg->iType == STYPE_BITMAP || !psoTrg->dhpdev) return FALSE;
  auto* ppdev = static_cast<PDEV*>(psoTrg->dhpdev);

  // 2. 8 by 8 at 1, 8, 16, 24 or 32 bpp, and a cache with a row.
  const ULONG iFormat = psoPattern->iBitmapFormat;
  const bool mono = iFormat == BMF_1BPP;
  if (!mono && (iFormat < BMF_8BPP || iFormat > BMF_32BPP)) return FALSE;
  if (psoPattern->sizlBitmap.cx != kPatSize || psoPattern->sizlBitmap.cy != kPatSize) return FALSE;
  if (ppdev->hb.cPatternRows < 1) return FALSE;
  if (mono) {
    // The two colours come from the translation table; without one there
    // is nothing to take them from.
    const ULONG* pul = XLATEOBJ_piVector(pxlo);
    if (!pul || pxlo->cEntries < 2) return FALSE;
  }

  // 3. The record, built in a zeroed temporary.
  const ULONG cjRow = mono ? RB_MONO_ROW_BYTES : ((ppdev->ulBitsPerPixel + 7) & ~7u);
  const ULONG cj = RB_HEADER_BYTES + RB_ROWS * cjRow;
  auto* prb = static_cast<RealizedBrush*>(EngAllocMem(FL_ZERO_MEMORY, cj, ulAllocTag));
  if (!prb) return FALSE;
  prb->ulSize = cj;
  prb->ulUnique = ulNextBrushUnique(ppdev);
  for (USHORT& s : prb->ausSlot) s = RB_NO_SLOT;
  prb->iBitmapFormat = mono ? static_cast<ULONG>(BMF_1BPP) : ppdev->iBitmapFormat;
  prb->cjRow = cjRow;

  BOOL bOk = FALSE;
  if (mono) {
    // 4. Colours of the 1 and 0 bits, and the first byte of each row.
    const ULONG* pul = XLATEOBJ_piVector(pxlo);
    prb->ulForeColor = pul[1];
    prb->ulBackColor = pul[0];
    prb->flBrush = RB_MONOCHROME;
    const auto* pjSrc = static_cast<const BYTE*>(psoPattern->pvScan0);
    if (pjSrc) {
      // The rows run past the record's declared 4 bytes, into its allocation.
      for (ULONG y = 0; y < RB_ROWS; ++y)
        static_cast<BYTE*>(prb->ajBits)[y * cjRow] = pjSrc[static_cast<LONG>(y) * psoPattern->lDelta];
      bOk = TRUE;
    }
  } else {
    // 5. The pattern in the screen's format, copied through the
    //    translation into a bitmap over the record's bits.
    prb->flBrush = RB_COLOR;
    HBITMAP hbm = EngCreateBitmap(SIZEL{kPatSize, kPatSize}, static_cast<LONG>(cjRow), ppdev->iBitmapFormat,
                                  BMF_TOPDOWN, prb->ajBits);
    if (hbm) {
      if (SURFOBJ* pso = EngLockSurface(hbm)) {
        RECTL rcl{0, 0, kPatSize, kPatSize};
        POINTL ptl{0, 0};
        bOk = EngCopyBits(pso, psoPattern, nullptr, pxlo, &rcl, &ptl);
        EngUnlockSurface(pso);
      }
      EngDeleteSurface(hbm);
    }
  }

  // 6. The engine's record.
  if (bOk) {
    PVOID pv = BRUSHOBJ_pvAllocRbrush(pbo, cj);
    if (pv)
      std::memcpy(pv, prb, cj);
    else
      bOk = FALSE;
  }
  EngFreeMem(prb);
  return bOk;
}

BOOL bBrushRealize_NOP(BRUSHOBJ*, SURFOBJ*, SURFOBJ*, SURFOBJ*, XLATEOBJ*, ULONG) { return TRUE; }

// ---- The cache ----

BOOL TAVO_DownLoadBrushIntoPatternCache(SURFOBJ* psoTrg, LONG* px, LONG* py, RealizedBrush* prb, POINTL* pptlBrush) {
  // 1. No 4-bpp brushes; the origin defaults to (0, 0).
  if (!psoTrg || !px || !py || !prb || !psoTrg->dhpdev) return FALSE;
  if (prb->iBitmapFormat == BMF_4BPP) return FALSE;
  auto* ppdev = static_cast<PDEV*>(psoTrg->dhpdev);
  PDEV_HEAP_BLOCK& b = ppdev->hb;
  const OH* poh = pohGlSurface(psoTrg);
  if (!poh || b.cPatternRows < 1 || b.cPatternRows > PATTERN_CACHE_ROWS) return FALSE;
  const POINTL org = pptlBrush ? *pptlBrush : POINTL{0, 0};

  // 2. The brush's alignment in the frame buffer.
  const ULONG xa = static_cast<ULONG>(org.x + poh->x) & 7u;
  const ULONG ya = static_cast<ULONG>(org.y + poh->y) & 7u;

  // 3. One copy per alignment without a GLINT chip; on GLINT chips the
  //    16 by 16 copy serves every alignment.
  const bool glint = ppdev->flChipClass != 0;
  const ULONG index = glint ? 0 : xa;
  const LONG dy = glint ? 0 : static_cast<LONG>(kPatHalf - ya);

  // 4. and 5. Lookup. Monochrome brushes live in the stipple registers and
  //    never hit on GLINT chips.
  const ULONG r = prb->ausSlot[index];
  if (r != RB_NO_SLOT) {
    const PatternCacheEntry* pe = r < b.cPatternRows ? &b.aPattern[r] : nullptr;
    if (pe && pe->ulBrushUnique == prb->ulUnique) {
      if (glint ? (prb->flBrush & RB_COLOR) != 0 : pe->ulXAlign == xa) {
        *px = pe->x;
        *py = pe->y + dy;
        return TRUE;
      }
    } else {
      prb->ausSlot[index] = RB_NO_SLOT;
    }
  }

  // 6. Miss: the next row of the rotation. With fewer than two rows the
  //    rotation is empty and every miss takes its first row.
  ULONG n = b.iPatternNext;
  if (n >= b.cPatternRows) n = b.iPatternFirst < b.cPatternRows ? b.iPatternFirst : 0;
  PatternCacheEntry& e = b.aPattern[n];
  e.ulBrushUnique = prb->ulUnique;
  e.ulXAlign = xa;
  e.ulYAlign = ya;
  prb->ausSlot[index] = static_cast<USHORT>(n);
  *px = e.x;
  *py = e.y + dy;
  b.iPatternNext = n + 1 >= b.iPatternFirst + b.cPatternUsable ? b.iPatternFirst : n + 1;

  BOOL bOk = FALSE;
  if (prb->iBitmapFormat == BMF_1BPP) {
    if (auto pfn = reinterpret_cast<PFN_PATCACHELOAD1BPP>(ppdev->fn.apfnPatCacheLoad[0]))
      bOk = pfn(ppdev, &e, prb->ajBits, prb->ulForeColor, prb->ulBackColor, RB_MONO_ROW_BYTES);
  } else if (prb->iBitmapFormat >= BMF_8BPP && prb->iBitmapFormat <= BMF_32BPP) {
    static constexpr ULONG kBpp[] = {8, 16, 24, 32};
    const ULONG i = prb->iBitmapFormat - BMF_8BPP;
    if (auto pfn = reinterpret_cast<PFN_PATCACHELOAD>(ppdev->fn.apfnPatCacheLoad[1 + i]))
      bOk = pfn(ppdev, &e, prb->ajBits, kBpp[i]);
  }
  if (!bOk) {
    // The row does not hold the pattern: it must not answer the next lookup.
    e.ulBrushUnique = PATTERN_ROW_EMPTY;
    prb->ausSlot[index] = RB_NO_SLOT;
  }
  return bOk;
}

// ---- GLINT loaders ----

// Monochrome: the eight rows into the area-stipple registers, each row's
// byte in all four bytes; nothing when the registers hold the brush.
BOOL T_PatCacheLoadBMF1BPP_GLINT(PDEV* ppdev, PatternCacheEntry* pce, BYTE* pjBits, ULONG, ULONG, ULONG cjRow) {
  if (!pce || !pjBits) return FALSE;
  if (pce->ulBrushUnique == static_cast<ULONG>(ppdev->hb.lPatternLastUsed)) return TRUE;
  ppdev->hb.lPatternLastUsed = static_cast<LONG>(pce->ulBrushUnique);
  T_GLintIFifoWait(ppdev, RB_ROWS);
  for (ULONG i = 0; i < RB_ROWS; ++i)
    vIFifoRegWrite_GL(ppdev, GLTAG_AREA_STIPPLE_PATTERN0 + i, pjBits[i * cjRow] * kStippleReplicate);
  return TRUE;
}

// Colour: the 8 by 8 pattern as 64 host colours into the slot's top-left
// quarter, then copied by the engine to its right (16 by 8) and below
// (16 by 16), so that a fill may start at any phase of the slot.
BOOL T_PatCacheLoadBMF_GLINT(PDEV* ppdev, PatternCacheEntry* pce, BYTE* pjBits, ULONG ulBpp) {
  if (!ppdev->hb.pohPattern || !pce || !pjBits) return FALSE;
  // One host word per pixel of the screen's size; a brush whose pixels are
  // not that size (24 bpp: 3 bytes a pixel) is declined and the fill punts.
  const LONG shift = ppdev->lPixelShift;
  if (shift < 0 || shift > 2 || ulBpp != (8u << shift)) return FALSE;
  const ULONG cjPixel = 1u << shift, cjRow = kPatSize * cjPixel;

  // The loader's words are a stream of their own, sent before the fill's.
  vGlStreamBegin(ppdev);
  const LONG stride = lGlStride(ppdev);
  vGlPixelOffsetUpdate(ppdev, pce->x + stride * (pce->y - ppdev->yOrigin) - ppdev->xOrigin);
  vPairs(ppdev, {GLTAG_START_X_DOM, 0, GLTAG_START_X_SUB, static_cast<ULONG>(kPatHalf) << 16, GLTAG_START_Y, 0,
                 GLTAG_COUNT, static_cast<ULONG>(kPatHalf), GLTAG_RENDER, GLRENDER_HOST_COLOR});
  for (ULONG y = 0; y < RB_ROWS; ++y)
    for (ULONG x = 0; x < static_cast<ULONG>(kPatSize); ++x) {
      const BYTE* pj = pjBits + y * cjRow + x * cjPixel;
      ULONG ul = 0;
      if (cjPixel == 1) {
        ul = *pj;
      } else if (cjPixel == 2) {
        USHORT us;
        std::memcpy(&us, pj, sizeof us);
        ul = us;
      } else {
        std::memcpy(&ul, pj, sizeof ul);
      }
      vGlPair(ppdev, GLTAG_COLOR, ul);
    }

  const ULONG ulReadMode = ulGlDefaultReadMode(ppdev);
  vPairs(ppdev, {GLTAG_FB_READ_MODE, (ulReadMode & ~kReadModeKeep) | GLREAD_SOURCE, GLTAG_START_X_DOM,
                 static_cast<ULONG>(kPatHalf) << 16, GLTAG_START_X_SUB, static_cast<ULONG>(kPatFull) << 16,
                 GLTAG_FB_SOURCE_OFFSET, static_cast<ULONG>(-kPatHalf), GLTAG_RENDER, GLRENDER_TRAPEZOID});
  vPairs(ppdev, {GLTAG_START_X_DOM, 0, GLTAG_START_Y, static_cast<ULONG>(kPatHalf) << 16, GLTAG_FB_SOURCE_OFFSET,
                 static_cast<ULONG>(-kPatHalf * stride), GLTAG_COUNT, static_cast<ULONG>(kPatHalf), GLTAG_RENDER,
                 GLRENDER_TRAPEZOID});
  vGlPair(ppdev, GLTAG_FB_READ_MODE, ulReadMode);
  pulInlGdiDmaSendAll_GL(ppdev);
  return TRUE;
}

// ---- S3 loaders (nothing installs them) ----
namespace {

// S3 engine ports (also the offsets of its memory-mapped registers).
constexpr USHORT kS3CurY = 0x82E8, kS3CurX = 0x86E8, kS3MajorAxis = 0x96E8, kS3Command = 0x9AE8,
                 kS3BackColor = 0xA2E8, kS3ForeColor = 0xA6E8, kS3BackMix = 0xB6E8, kS3ForeMix = 0xBAE8,
                 kS3Multifunction = 0xBEE8, kS3PixelTransfer = 0xE2E8;
constexpr USHORT kS3StatusBusy = 0x0200;
constexpr USHORT kS3MinorAxis = 0x0000, kS3PixelControl = 0xA000;  // multifunction indices
constexpr USHORT kS3PixelCpuMix = 0x0080;  // pixel control: the CPU data's bits pick the mix
constexpr USHORT kS3MixOverpaint = 0x0007, kS3MixForeColor = 0x0020, kS3MixBackColor = 0x0000,
                 kS3MixCpuData = 0x0040;
// Rectangle fill from CPU data, 16-bit transfers, left to right, top down.
constexpr USHORT kS3CmdRectCpu = 0x4000 | 0x0200 | 0x0100 | 0x0080 | 0x0020 | 0x0010 | 0x0001;
constexpr ULONG kS3PollLimit = 10000;

// The engine's registers by ports (a base of 0 addresses them by number)
// or by memory-mapped registers (none without the register mapping).
struct S3Regs {
  PUCHAR pjBase;
  bool bMmio;
  bool Usable() const { return !bMmio || pjBase != nullptr; }
  void Write(USHORT port, USHORT v) const {
    auto* p = reinterpret_cast<PUSHORT>(pjBase + port);
    if (bMmio)
      WRITE_REGISTER_USHORT(p, v);
    else
      WRITE_PORT_USHORT(p, v);
  }
  USHORT Read(USHORT port) const {
    auto* p = reinterpret_cast<PUSHORT>(pjBase + port);
    return bMmio ? READ_REGISTER_USHORT(p) : READ_PORT_USHORT(p);
  }
  // A bounded wait for the engine to finish its last command.
  void WaitIdle() const {
    for (ULONG i = 0; i < kS3PollLimit && (Read(kS3Command) & kS3StatusBusy); ++i) {
    }
  }
  // A 32-bit colour: two writes, the high half first.
  void Color(USHORT port, ULONG ul) const {
    Write(port, static_cast<USHORT>(ul >> 16));
    Write(port, static_cast<USHORT>(ul));
  }
  // The slot's 8 by 16 pixels as one rectangle fed by the CPU.
  void Begin(const PatternCacheEntry* pce) const {
    Write(kS3CurX, static_cast<USHORT>(pce->x));
    Write(kS3CurY, static_cast<USHORT>(pce->y));
    Write(kS3MajorAxis, static_cast<USHORT>(kPatSize - 1));
    Write(kS3Multifunction, static_cast<USHORT>(kS3MinorAxis | (kPatFull - 1)));
    Write(kS3Command, kS3CmdRectCpu);
  }
};

S3Regs S3Ports(PDEV* ppdev) { return S3Regs{static_cast<PUCHAR>(ppdev->pvIoBase), false}; }
S3Regs S3Mmio(PDEV* ppdev) { return S3Regs{static_cast<PUCHAR>(ppdev->pvRegisterBase), true}; }

// Monochrome: the slot's 16 rows (the pattern twice, each row turned by the
// row's x alignment) expanded by the engine in the two colours.
BOOL bS3LoadMono(const S3Regs& s3, PatternCacheEntry* pce, const BYTE* pjBits, ULONG ulFore, ULONG ulBack,
                 ULONG cjRow) {
  if (!s3.Usable() || !pce || !pjBits) return FALSE;
  const ULONG xa = pce->ulXAlign & 7u;
  s3.WaitIdle();
  s3.Color(kS3ForeColor, ulFore);
  s3.Color(kS3BackColor, ulBack);
  s3.Write(kS3ForeMix, kS3MixForeColor | kS3MixOverpaint);
  s3.Write(kS3BackMix, kS3MixBackColor | kS3MixOverpaint);
  s3.Write(kS3Multifunction, kS3PixelControl | kS3PixelCpuMix);
  s3.Begin(pce);
  for (LONG y = 0; y < kPatFull; ++y) {
    const ULONG j = pjBits[static_cast<ULONG>(y & 7) * cjRow];
    const ULONG turned = ((j >> xa) | (j << (8 - xa))) & 0xFFu;
    s3.Write(kS3PixelTransfer, static_cast<USHORT>(turned << 8));
  }
  return TRUE;
}

// Colour: the slot's 16 rows of 8 pixels from the CPU, each row turned by
// the row's x alignment, in 16-bit transfers.
BOOL bS3LoadColor(const S3Regs& s3, PatternCacheEntry* pce, const BYTE* pjBits, ULONG ulBpp) {
  if (!s3.Usable() || !pce || !pjBits || (ulBpp != 8 && ulBpp != 16 && ulBpp != 24 && ulBpp != 32)) return FALSE;
  const ULONG cjPixel = ulBpp / 8, cjRow = kPatSize * cjPixel, xa = pce->ulXAlign & 7u;
  s3.WaitIdle();
  s3.Write(kS3ForeMix, kS3MixCpuData | kS3MixOverpaint);
  s3.Write(kS3Multifunction, kS3PixelControl);
  s3.Begin(pce);
  BYTE ajRow[8 * 4];
  for (LONG y = 0; y < kPatFull; ++y) {
    const BYTE* pjSrc = pjBits + static_cast<ULONG>(y & 7) * cjRow;
    for (ULONG x = 0; x < static_cast<ULONG>(kPatSize); ++x)
      std::memcpy(ajRow + ((x + xa) & 7u) * cjPixel, pjSrc + x * cjPixel, cjPixel);
    for (ULONG i = 0; i < cjRow; i += 2) s3.Write(kS3PixelTransfer, static_cast<USHORT>(ajRow[i] | ajRow[i + 1] << 8));
  }
  return TRUE;
}

}  // namespace

BOOL T_PatCacheLoadBMF1BPP_S3(PDEV* ppdev, PatternCacheEntry* pce, BYTE* pjBits, ULONG ulFore, ULONG ulBack,
                              ULONG cjRow) {
  return bS3LoadMono(S3Ports(ppdev), pce, pjBits, ulFore, ulBack, cjRow);
}
BOOL T_PatCacheLoadBMF1BPP_S3ALT(PDEV* ppdev, PatternCacheEntry* pce, BYTE* pjBits, ULONG ulFore, ULONG ulBack,
                                 ULONG cjRow) {
  return bS3LoadMono(S3Mmio(ppdev), pce, pjBits, ulFore, ulBack, cjRow);
}
BOOL T_PatCacheLoadBMF8BPP_S3(PDEV* ppdev, PatternCacheEntry* pce, BYTE* pjBits, ULONG) {
  return bS3LoadColor(S3Ports(ppdev), pce, pjBits, 8);
}
BOOL T_PatCacheLoadBMF16BPP_S3(PDEV* ppdev, PatternCacheEntry* pce, BYTE* pjBits, ULONG) {
  return bS3LoadColor(S3Ports(ppdev), pce, pjBits, 16);
}
BOOL T_PatCacheLoadBMF24BPP_S3(PDEV* ppdev, PatternCacheEntry* pce, BYTE* pjBits, ULONG) {
  return bS3LoadColor(S3Ports(ppdev), pce, pjBits, 24);
}
BOOL T_PatCacheLoadBMF32BPP_S3(PDEV* ppdev, PatternCacheEntry* pce, BYTE* pjBits, ULONG) {
  return bS3LoadColor(S3Ports(ppdev), pce, pjBits, 32);
}

BOOL T_PatCacheLoadBMF1BPP_NOP(PDEV*, PatternCacheEntry*, BYTE*, ULONG, ULONG, ULONG) { return TRUE; }
BOOL T_PatCacheLoadBMF8BPP_NOP(PDEV*, PatternCacheEntry*, BYTE*, ULONG) { return TRUE; }
BOOL T_PatCacheLoadBMF16BPP_NOP(PDEV*, PatternCacheEntry*, BYTE*, ULONG) { return TRUE; }
BOOL T_PatCacheLoadBMF24BPP_NOP(PDEV*, PatternCacheEntry*, BYTE*, ULONG) { return TRUE; }
BOOL T_PatCacheLoadBMF32BPP_NOP(PDEV*, PatternCacheEntry*, BYTE*, ULONG) { return TRUE; }
BOOL T_ExpandStdPatternToOffScreen_NOP(PDEV*) { return TRUE; }
BOOL T_ExpandStdPatternToOffScreen_S3(PDEV*) { return TRUE; }

// ---- The hatch brushes ----

// The six standard hatch patterns, 8 rows of 4 bytes each (the row's bits
// in the first byte, leftmost pixel in the most significant bit).
const BYTE gaajPat[TROVAD_HATCHES][32] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0x08, 0, 0, 0, 0x08, 0, 0, 0, 0x08, 0, 0, 0, 0x08, 0, 0, 0, 0x08, 0, 0, 0, 0x08, 0, 0, 0, 0x08, 0, 0, 0, 0x08, 0, 0, 0},
    {0x80, 0, 0, 0, 0x40, 0, 0, 0, 0x20, 0, 0, 0, 0x10, 0, 0, 0, 0x08, 0, 0, 0, 0x04, 0, 0, 0, 0x02, 0, 0, 0, 0x01, 0, 0, 0},
    {0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x04, 0, 0, 0, 0x08, 0, 0, 0, 0x10, 0, 0, 0, 0x20, 0, 0, 0, 0x40, 0, 0, 0, 0x80, 0, 0, 0},
    {0x08, 0, 0, 0, 0x08, 0, 0, 0, 0x08, 0, 0, 0, 0xFF, 0, 0, 0, 0x08, 0, 0, 0, 0x08, 0, 0, 0, 0x08, 0, 0, 0, 0x08, 0, 0, 0},
    {0x81, 0, 0, 0, 0x42, 0, 0, 0, 0x24, 0, 0, 0, 0x18, 0, 0, 0, 0x18, 0, 0, 0, 0x24, 0, 0, 0, 0x42, 0, 0, 0, 0x81, 0, 0, 0},
};

// The hatch bitmaps: 8 by 8 monochrome engine bitmaps over the patterns
// above. A failed creation keeps the ones made so far (and their count).
BOOL bInitPatterns(PDEV* ppdev, ULONG cPatterns) {
  if (cPatterns > TROVAD_HATCHES) cPatterns = TROVAD_HATCHES;
  for (ULONG i = 0; i < cPatterns; ++i) {
    ppdev->ahbmPat[i] =
        EngCreateBitmap(SIZEL{kPatSize, kPatSize}, kHatchStride, BMF_1BPP, BMF_TOPDOWN, const_cast<BYTE*>(gaajPat[i]));
    if (!ppdev->ahbmPat[i]) {
      ppdev->cPatterns = i;
      return FALSE;
    }
  }
  ppdev->cPatterns = cPatterns;
  return TRUE;
}

VOID vDisablePatterns(PDEV* ppdev) {
  for (HBITMAP& h : ppdev->ahbmPat) {
    if (h) EngDeleteSurface(h);
    h = nullptr;
  }
  ppdev->cPatterns = 0;
}
