// TROVAD's brushes: the realized-brush record the engine keeps for the
// driver, the rows of the pattern cache (a strip of offscreen memory that
// holds recently used colour patterns expanded to 16 by 16 pixels, whose
// rows the heap keeps: heap.h), and the functions that realize brushes,
// fill the cache and load monochrome patterns into the area-stipple
// registers.
#pragma once
#include <cstddef>

#include "heap.h"
#include "winddi.h"

struct PDEV;

// ---- Realized brush ----
#define RB_MONOCHROME 0x40000000u
#define RB_COLOR 0x20000000u
#define RB_NO_SLOT 0xFFFFu
#define RB_SLOTS 8            // one cache row per x alignment 0 to 7
#define RB_MONO_ROW_BYTES 4   // a monochrome row: its byte, then 3 bytes nothing reads
#define RB_ROWS 8

// The record the engine allocates through BRUSHOBJ_pvAllocRbrush: a header
// of 48 bytes whose last word is the start of the pattern, then the rest of
// the 8 rows (the allocation is RB_HEADER_BYTES + 8 x cjRow).
typedef struct _RealizedBrush {
  ULONG ulSize;             // total size in bytes
  FLONG flBrush;            // RB_MONOCHROME or RB_COLOR
  ULONG ulUnique;           // the PDEV's realized-brush counter after increment
  ULONG ulForeColor;        // monochrome: colour of 1 bits
  ULONG ulBackColor;        // monochrome: colour of 0 bits
  ULONG iBitmapFormat;      // BMF_1BPP or the screen's format
  ULONG cjRow;              // bytes per pattern row
  USHORT ausSlot[RB_SLOTS]; // cache row per x alignment, RB_NO_SLOT = none
  BYTE ajBits[4];           // 8 rows of cjRow bytes, top row first
} RealizedBrush;
#define RB_HEADER_BYTES 48u
static_assert(sizeof(RealizedBrush) == RB_HEADER_BYTES);
static_assert(offsetof(RealizedBrush, flBrush) == 4 && offsetof(RealizedBrush, ulUnique) == 8 &&
              offsetof(RealizedBrush, ulForeColor) == 12 && offsetof(RealizedBrush, ulBackColor) == 16 &&
              offsetof(RealizedBrush, iBitmapFormat) == 20 && offsetof(RealizedBrush, cjRow) == 24 &&
              offsetof(RealizedBrush, ausSlot) == 28 && offsetof(RealizedBrush, ajBits) == 44);

// The loaders of apfnPatCacheLoad: entry 0 for monochrome brushes, entries
// 1 to 4 for 8, 16, 24 and 32 bpp.
typedef BOOL (*PFN_PATCACHELOAD1BPP)(PDEV* ppdev, PatternCacheEntry* pce, BYTE* pjBits, ULONG ulFore, ULONG ulBack,
                                     ULONG cjRow);
typedef BOOL (*PFN_PATCACHELOAD)(PDEV* ppdev, PatternCacheEntry* pce, BYTE* pjBits, ULONG ulBpp);

// ---- Realization ----
BOOL bBrushRealize_S3(BRUSHOBJ* pbo, SURFOBJ* psoTrg, SURFOBJ* psoPattern, SURFOBJ* psoMask, XLATEOBJ* pxlo,
                      ULONG iHatch);
BOOL bBrushRealize_NOP(BRUSHOBJ* pbo, SURFOBJ* psoTrg, SURFOBJ* psoPattern, SURFOBJ* psoMask, XLATEOBJ* pxlo,
                       ULONG iHatch);

// Makes the brush's pattern available (cache row or stipple registers) and
// returns the position of its cache slot in (*px, *py). FALSE: the brush
// cannot be drawn by the engine (the fill punts).
BOOL TAVO_DownLoadBrushIntoPatternCache(SURFOBJ* psoTrg, LONG* px, LONG* py, RealizedBrush* prb, POINTL* pptlBrush);

// ---- Cache loaders ----
BOOL T_PatCacheLoadBMF1BPP_GLINT(PDEV* ppdev, PatternCacheEntry* pce, BYTE* pjBits, ULONG ulFore, ULONG ulBack,
                                 ULONG cjRow);
BOOL T_PatCacheLoadBMF_GLINT(PDEV* ppdev, PatternCacheEntry* pce, BYTE* pjBits, ULONG ulBpp);
// The S3 loaders (by ports; _S3ALT by the engine's memory-mapped registers).
// Nothing installs them.
BOOL T_PatCacheLoadBMF1BPP_S3(PDEV* ppdev, PatternCacheEntry* pce, BYTE* pjBits, ULONG ulFore, ULONG ulBack,
                              ULONG cjRow);
BOOL T_PatCacheLoadBMF1BPP_S3ALT(PDEV* ppdev, PatternCacheEntry* pce, BYTE* pjBits, ULONG ulFore, ULONG ulBack,
                                 ULONG cjRow);
BOOL T_PatCacheLoadBMF8BPP_S3(PDEV* ppdev, PatternCacheEntry* pce, BYTE* pjBits, ULONG ulBpp);
BOOL T_PatCacheLoadBMF16BPP_S3(PDEV* ppdev, PatternCacheEntry* pce, BYTE* pjBits, ULONG ulBpp);
BOOL T_PatCacheLoadBMF24BPP_S3(PDEV* ppdev, PatternCacheEntry* pce, BYTE* pjBits, ULONG ulBpp);
BOOL T_PatCacheLoadBMF32BPP_S3(PDEV* ppdev, PatternCacheEntry* pce, BYTE* pjBits, ULONG ulBpp);
// Stubs: TRUE without loading anything.
BOOL T_PatCacheLoadBMF1BPP_NOP(PDEV* ppdev, PatternCacheEntry* pce, BYTE* pjBits, ULONG ulFore, ULONG ulBack,
                               ULONG cjRow);
BOOL T_PatCacheLoadBMF8BPP_NOP(PDEV* ppdev, PatternCacheEntry* pce, BYTE* pjBits, ULONG ulBpp);
BOOL T_PatCacheLoadBMF16BPP_NOP(PDEV* ppdev, PatternCacheEntry* pce, BYTE* pjBits, ULONG ulBpp);
BOOL T_PatCacheLoadBMF24BPP_NOP(PDEV* ppdev, PatternCacheEntry* pce, BYTE* pjBits, ULONG ulBpp);
BOOL T_PatCacheLoadBMF32BPP_NOP(PDEV* ppdev, PatternCacheEntry* pce, BYTE* pjBits, ULONG ulBpp);
BOOL T_ExpandStdPatternToOffScreen_NOP(PDEV* ppdev);
BOOL T_ExpandStdPatternToOffScreen_S3(PDEV* ppdev);

// ---- Cache state and the hatch brushes ----
BOOL bInitPatterns(PDEV* ppdev, ULONG cPatterns);
VOID vDisablePatterns(PDEV* ppdev);
extern const BYTE gaajPat[6][32];
