// The S3 streams-overlay code: surface callbacks that count primary,
// offscreen and overlay surfaces; flip, lock and status through the VGA
// timing and the S3 engine; the overlay window, position and colour key
// through the streams registers; switching the streams processor on and
// off (with its registers saved and restored across a mode switch and the
// CRTC fix-up while it is on); its FIFO timing; the colour-adjustment
// fixed point; and the palette, delay and FIFO helpers. No board of these
// drivers installs the callbacks or turns the overlay on.
#include <cstring>

#include "ddint.h"
#include "gfxs3ids.h"

namespace {

PDEV* Pdev(const DD_DIRECTDRAW_GLOBAL* lpDD) { return pDdPdev(lpDD); }
// The PDEV of a callback's data block, none without one.
template <class T>
PDEV* PdevOf(const T* pd) {
  return pd ? Pdev(pd->lpDD) : nullptr;
}
// The callback handled the call with this answer.
template <class T>
DWORD dwAnswer(T* pd, HRESULT hr) {
  pd->ddRVal = hr;
  return DDHAL_DRIVER_HANDLED;
}

S3STREAMS gaStreams[TROVAD_MAX_BOARDS];

BOOL bStreamsHw(const PDEV* ppdev) { return (ppdev->DdState.flOverlayCaps & OVC_STREAMS_HW) != 0; }
BOOL bStreamsActive(const PDEV* ppdev) {
  return bStreamsHw(ppdev) && (ppdev->DdState.flDirectDraw & DDRAW_STREAMS_ACTIVE) != 0;
}
BOOL bVirgeVx(const PDEV* ppdev) { return ppdev->DdState.ulDdChipCode == S3_VIRGE_VX; }

// ---- Register and port access ----

VOID vWriteSp(PDEV* ppdev, ULONG ulOffset, ULONG ulValue) {
  if (!ppdev->pvRegisterBase) return;
  WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(static_cast<PUCHAR>(ppdev->pvRegisterBase) + ulOffset), ulValue);
}
ULONG ulReadSp(PDEV* ppdev, ULONG ulOffset) {
  if (!ppdev->pvRegisterBase) return 0;
  return READ_REGISTER_ULONG(reinterpret_cast<PULONG>(static_cast<PUCHAR>(ppdev->pvRegisterBase) + ulOffset));
}
USHORT usReadSpWord(PDEV* ppdev, ULONG ulOffset) {
  if (!ppdev->pvRegisterBase) return 0;
  return READ_REGISTER_USHORT(reinterpret_cast<PUSHORT>(static_cast<PUCHAR>(ppdev->pvRegisterBase) + ulOffset));
}

PUCHAR Port(PDEV* ppdev, USHORT usPort) { return static_cast<PUCHAR>(ppdev->pvIoBase) + usPort; }
UCHAR jInPort(PDEV* ppdev, USHORT usPort) { return READ_PORT_UCHAR(Port(ppdev, usPort)); }
VOID vOutPort(PDEV* ppdev, USHORT usPort, UCHAR j) { WRITE_PORT_UCHAR(Port(ppdev, usPort), j); }

UCHAR jReadCrtc(PDEV* ppdev, UCHAR jIndex) {
  vOutPort(ppdev, S3_VGA_CRTC_INDEX, jIndex);
  return jInPort(ppdev, S3_VGA_CRTC_DATA);
}
VOID vWriteCrtc(PDEV* ppdev, UCHAR jIndex, UCHAR j) {
  vOutPort(ppdev, S3_VGA_CRTC_INDEX, jIndex);
  vOutPort(ppdev, S3_VGA_CRTC_DATA, j);
}
// The S3 extension registers (CR40 and up) take writes only while both
// lock keys are given.
VOID vUnlockExtensions(PDEV* ppdev) {
  vWriteCrtc(ppdev, S3_CR_LOCK1, S3_CR_LOCK1_KEY);
  vWriteCrtc(ppdev, S3_CR_LOCK2, S3_CR_LOCK2_KEY);
}

// CR0-CR7 take writes only while CR11 bit 7 is clear: clears it and
// returns CR11 as it was, for the caller to write back.
UCHAR jOpenTiming(PDEV* ppdev) {
  const UCHAR j = jReadCrtc(ppdev, S3_CR_VSYNC_END);
  vWriteCrtc(ppdev, S3_CR_VSYNC_END, static_cast<UCHAR>(j & ~S3_CR_PROTECT));
  return j;
}

BOOL bInRetrace(PDEV* ppdev) { return (jInPort(ppdev, S3_VGA_STATUS1) & S3_VGA_STATUS1_VRETRACE) != 0; }

// Spins while the vertical retrace is (bActive) or is not; FALSE when it
// never changed within the bound.
BOOL bSpinRetrace(PDEV* ppdev, BOOL bActive) {
  return bPollUntil([&] { return bInRetrace(ppdev) != !!bActive; }, DDS3_POLLS);
}
// To the start of the next vertical retrace (bounded).
BOOL bWaitRetraceStart(PDEV* ppdev) { return bSpinRetrace(ppdev, TRUE) && bSpinRetrace(ppdev, FALSE); }

BOOL bEngineBusy(PDEV* ppdev) { return (usReadSpWord(ppdev, S3SP_ENGINE_STATUS) & S3SP_ENGINE_BUSY) != 0; }
// A bounded wait for the engine; FALSE when it stayed busy.
BOOL bWaitEngineIdle(PDEV* ppdev) {
  return bPollUntil([&] { return !bEngineBusy(ppdev); }, DDS3_POLLS);
}

FLATPTR FpOf(const DD_SURFACE_LOCAL* p) { return p && p->lpGbl ? p->lpGbl->fpVidMem : 0; }

LONG ScreenWidth(const PDEV* ppdev) { return ppdev->sbFront.rcl.right - ppdev->sbFront.rcl.left; }
LONG ScreenHeight(const PDEV* ppdev) { return ppdev->sbFront.rcl.bottom - ppdev->sbFront.rcl.top; }
ULONG ScreenBytesPP(const PDEV* ppdev) { return ppdev->ulBitsPerPixel > 8 ? (ppdev->ulBitsPerPixel + 7) / 8 : 1; }

// ---- Formats ----

struct S3Format {
  ULONG ulField;  // the stream format field
  ULONG ulBytes;  // bytes per pixel
};

// The format of a surface description: FOURCC YUY2 or Y211, 15, 16 or 32
// bits of RGB; FALSE for anything else.
BOOL bS3Format(const DDPIXELFORMAT& pf, S3Format* pOut) {
  if (pf.dwFlags & DDPF_FOURCC) {
    if (pf.dwFourCC == DdFourCC('Y', 'U', 'Y', '2')) {
      *pOut = {S3SP_FMT_YCBCR422, 2};
      return TRUE;
    }
    if (pf.dwFourCC == DdFourCC('Y', '2', '1', '1')) {
      *pOut = {S3SP_FMT_YUV211, 1};
      return TRUE;
    }
    return FALSE;
  }
  if (!(pf.dwFlags & DDPF_RGB) || (pf.dwFlags & DDPF_PALETTEINDEXED8)) return FALSE;
  if (pf.dwRGBBitCount == 16 && pf.dwRBitMask == 0x7C00 && pf.dwGBitMask == 0x3E0 && pf.dwBBitMask == 0x1F) {
    *pOut = {S3SP_FMT_KRGB15, 2};
    return TRUE;
  }
  if (pf.dwRGBBitCount == 16 && pf.dwRBitMask == 0xF800 && pf.dwGBitMask == 0x7E0 && pf.dwBBitMask == 0x1F) {
    *pOut = {S3SP_FMT_RGB16, 2};
    return TRUE;
  }
  if (pf.dwRGBBitCount == 32 && pf.dwRBitMask == 0xFF0000 && pf.dwGBitMask == 0xFF00 && pf.dwBBitMask == 0xFF) {
    *pOut = {S3SP_FMT_XRGB32, 4};
    return TRUE;
  }
  return FALSE;
}

// The primary stream's format field of the screen.
ULONG ulPrimaryFormat(const PDEV* ppdev) {
  switch (ppdev->ulBitsPerPixel) {
    case 15: return S3SP_FMT_KRGB15;
    case 16: return ppdev->ulGreenMask == 0x3E0 ? S3SP_FMT_KRGB15 : S3SP_FMT_RGB16;
    case 24: return S3SP_FMT_RGB24;
    case 32: return S3SP_FMT_XRGB32;
    default: return S3SP_FMT_RGB8;
  }
}

S3DDSURF* pS3Record(const DD_DIRECTDRAW_GLOBAL* lpDD, const DD_SURFACE_LOCAL* pLcl, BOOL* pbBad) {
  return reinterpret_cast<S3DDSURF*>(pDdSurfaceRecord(lpDD, pLcl, pbBad));
}

// The overlay record of a surface: none for a bad record, the primary, or
// a surface that is no overlay.
S3DDSURF* pS3Overlay(const DD_DIRECTDRAW_GLOBAL* lpDD, const DD_SURFACE_LOCAL* pLcl) {
  BOOL bBad = FALSE;
  S3DDSURF* p = pS3Record(lpDD, pLcl, &bBad);
  return !bBad && p && p->flKind == DDS3_KIND_OVERLAY ? p : nullptr;
}

VOID vFreeS3Record(PDEV* ppdev, S3DDSURF* p) {
  if (p->gl.poh) pohFree(ppdev, p->gl.poh);
  p->gl.poh = nullptr;
  p->gl.ulMagic = 0;
  EngFreeMem(p);
  if (DdStateOf(ppdev).cDdSurfaces) --DdStateOf(ppdev).cDdSurfaces;
}

// A colour key of the screen as the streams processor compares it: RGB
// 8:8:8 (a palette index through the DAC), with the compared precision.
ULONG ulKeyWord(PDEV* ppdev, DWORD dwKey, ULONG* pulPrecision) {
  switch (ppdev->ulBitsPerPixel) {
    case 8:
      *pulPrecision = 7;
      return dwGetPaletteEntry(ppdev, dwKey & 0xFF);
    case 15:
    case 16:
      if (ppdev->ulGreenMask == 0x3E0) {
        *pulPrecision = 4;
        return ((dwKey >> 10) & 0x1F) << 19 | ((dwKey >> 5) & 0x1F) << 11 | (dwKey & 0x1F) << 3;
      }
      *pulPrecision = 4;  // green's sixth bit is not compared
      return ((dwKey >> 11) & 0x1F) << 19 | ((dwKey >> 5) & 0x3F) << 10 | (dwKey & 0x1F) << 3;
    default:
      *pulPrecision = 7;
      return dwKey & 0xFFFFFF;
  }
}

VOID vSetDestKey(PDEV* ppdev, DWORD dwKey) {
  ULONG ulPrecision = 7;
  const ULONG ulKey = ulKeyWord(ppdev, dwKey, &ulPrecision);
  vWriteSp(ppdev, S3SP_CKEY_CONTROL, ulKey | ulPrecision << S3SP_CKEY_PRECISION_SHIFT | S3SP_CKEY_ON);
  vWriteSp(ppdev, S3SP_BLEND_CONTROL, S3SP_BLEND_KEY_ON_PRIMARY << S3SP_BLEND_SHIFT);
}

VOID vHideOverlay(PDEV* ppdev) {
  S3STREAMS& s = *pS3Streams(ppdev);
  if (bStreamsActive(ppdev)) {
    vWriteSp(ppdev, S3SP_SECONDARY_START, S3SP_WINDOW_OFF);
    vWriteSp(ppdev, S3SP_SECONDARY_SIZE, 0);
  }
  s.bVisible = FALSE;
  s.fpOverlay = 0;
}

constexpr LONG kWindowMax = 0x7FF;  // window fields are 11 bits

// The sine table in hundredths, whole degrees 0 to 90.
constexpr signed char kSin100[91] = {0,  2,  3,  5,  7,  9,  10, 12, 14, 16,  17,  19,  21,  22,  24, 26, 28, 29, 31,
                                     33, 34, 36, 37, 39, 41, 42, 44, 45, 47,  48,  50,  52,  53,  54, 56, 57, 59, 60,
                                     62, 63, 64, 66, 67, 68, 69, 71, 72, 73,  74,  75,  77,  78,  79, 80, 81, 82, 83,
                                     84, 85, 86, 87, 87, 88, 89, 90, 91, 91,  92,  93,  93,  94,  95, 95, 96, 96, 97,
                                     97, 97, 98, 98, 98, 99, 99, 99, 99, 100, 100, 100, 100, 100, 100};

// Sine of a whole degree 0..359 from the quarter table.
LONG lSinDegree(LONG d) {
  if (d <= 90) return kSin100[d];
  if (d <= 180) return kSin100[180 - d];
  if (d <= 270) return -kSin100[d - 180];
  return -kSin100[360 - d];
}

LONG lClamp(LONG v, LONG lo, LONG hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

const ULONG aulS3StreamsRegs[DDS3_STREAMS_SAVED] = {
    S3SP_PRIMARY_CONTROL, S3SP_CKEY_CONTROL,    S3SP_SECONDARY_CONTROL, S3SP_CKEY_UPPER,       S3SP_SECONDARY_STRETCH,
    S3SP_COLOR_ADJUST,    S3SP_BLEND_CONTROL,   S3SP_PRIMARY_FB0,       S3SP_PRIMARY_FB1,      S3SP_PRIMARY_STRIDE,
    S3SP_DOUBLE_BUFFER,   S3SP_SECONDARY_FB0,   S3SP_SECONDARY_FB1,     S3SP_SECONDARY_STRIDE, S3SP_OPAQUE_CONTROL,
    S3SP_K1_VSCALE,       S3SP_K2_VSCALE,       S3SP_DDA_VERTICAL,      S3SP_FIFO_RAS,         S3SP_PRIMARY_START,
    S3SP_PRIMARY_SIZE,    S3SP_SECONDARY_START, S3SP_SECONDARY_SIZE,    S3SP_FIFO_CONTROL,     S3SP_FIFO_THRESHOLD,
    S3SP_FIFO_TIMING,     S3SP_MIU_TIMING};

S3STREAMS* pS3Streams(PDEV* ppdev) { return &gaStreams[ppdev->ulBoard < TROVAD_MAX_BOARDS ? ppdev->ulBoard : 0]; }

// ---- Fixed point ----

LONG TruncFix100(LONG l) { return l / 100 * 100; }

LONG SinFix100(LONG lAngle) {
  LONG a = lAngle % 36000;
  if (a < 0) a += 36000;
  const LONG d = a / 100, frac = a % 100;
  const LONG v0 = lSinDegree(d), v1 = lSinDegree(d == 359 ? 0 : d + 1);
  return v0 + (v1 - v0) * frac / 100;
}

LONG CosFix100(LONG lAngle) { return SinFix100(lAngle % 36000 + 9000); }

ULONG ulS3ColorAdjustWord(const LONG* pl) {
  // Contrast 0..9999 to 0..31; brightness centred on 5000 to -128..127.
  const LONG lContrast = lClamp(pl[0] * 32 / 10000, 0, 31);
  const LONG lBright = lClamp((pl[1] - 5000) * 128 / 5000, -128, 127);
  // Saturation in hundredths with 5000 as 1.00, turned by the hue angle;
  // each product in eighths.
  const LONG lSat = Fix10000ToFix100(lClamp(pl[2], 0, 9999) * 2);
  const LONG lKc = lClamp(TruncFix100(Mul3Fix100(lSat, CosFix100(pl[3]), 800)) / 100, -16, 15);
  const LONG lKs = lClamp(TruncFix100(Mul3Fix100(lSat, SinFix100(pl[3]), 800)) / 100, -16, 15);
  return (static_cast<ULONG>(lBright) & 0xFF) | static_cast<ULONG>(lContrast) << S3SP_CADJ_CONTRAST_SHIFT |
         (static_cast<ULONG>(lKc) & 0x1F) << S3SP_CADJ_KC_SHIFT |
         (static_cast<ULONG>(lKs) & 0x1F) << S3SP_CADJ_KS_SHIFT | S3SP_CADJ_ON;
}

// ---- Helpers ----

DWORD dwGetPaletteEntry(PDEV* ppdev, ULONG ulIndex) {
  vOutPort(ppdev, S3_VGA_DAC_READ_INDEX, static_cast<UCHAR>(ulIndex));
  DWORD dw = 0;
  for (int i = 0; i < 3; ++i) {
    const ULONG v = jInPort(ppdev, S3_VGA_DAC_DATA) & 0x3F;  // 6 bits per gun
    dw = dw << 8 | (v << 2 | v >> 4);
  }
  return dw;
}

VOID vStreamsDelay(PDEV* ppdev) {
  for (int i = 0; i < 32; ++i) jInPort(ppdev, S3_VGA_STATUS1);
}

BOOL vFifoTestAndSub_S3D(PDEV* ppdev, LONG n) {
  S3STREAMS& s = *pS3Streams(ppdev);
  if (n <= 0) return TRUE;
  if (n > DDS3_FIFO_SLOTS) n = DDS3_FIFO_SLOTS;
  if (!bPollUntil([&] { return s.lFifoFree >= n; },
                  [&] {
                    s.lFifoFree = static_cast<LONG>((ulReadSp(ppdev, S3SP_SUBSYSTEM_STATUS) >> S3SP_FIFO_FREE_SHIFT) &
                                                    S3SP_FIFO_FREE_MASK);
                  },
                  DDS3_POLLS)) {
    ++s.cFifoTimeouts;
    return FALSE;
  }
  s.lFifoFree -= n;
  return TRUE;
}

// ---- Timing parameters ----

namespace {

// The FIFO control word of the chip's generation.
ULONG ulFifoTiming(PDEV* ppdev) {
  return (ppdev->DdState.flOverlayCaps & OVC_STREAMS_V2) ? ulGetTimingParamV2DX(ppdev) : ulGetTimingParam(ppdev);
}

// Bytes a second the screen fetches, in MB.
ULONG ulScreenBandwidth(const PDEV* ppdev) { return ppdev->DdState.ulDdPixelClock / 1000000u * ScreenBytesPP(ppdev); }

// FIFO control: the primary stream's threshold in bits 5-9 and the
// secondary's in bits 0-4 (slots of 16), the memory cycles in bits 10-14.
ULONG ulFifoWord(ULONG ulPrimary, ULONG ulCycles) {
  const ULONG ulSecondary = 16u - ulPrimary;
  return (ulSecondary & 0x1F) | (ulPrimary & 0x1F) << 5 | (ulCycles & 0x1F) << 10;
}

}  // namespace

ULONG ulGetTimingParam(PDEV* ppdev) {
  const ULONG bw = ulScreenBandwidth(ppdev);
  if (bw <= 80) return ulFifoWord(4, 0);
  if (bw <= 160) return ulFifoWord(8, 1);
  return ulFifoWord(12, 2);
}

// The second-generation chips fetch wide modes in longer bursts: from
// 1024 pixels on, one threshold step later.
ULONG ulGetTimingParamV2DX(PDEV* ppdev) {
  const ULONG bw = ulScreenBandwidth(ppdev);
  ULONG ulStep = bw <= 80 ? 0 : bw <= 160 ? 1 : 2;
  if (ScreenWidth(ppdev) >= 1024 && ulStep < 2) ++ulStep;
  return ulFifoWord(4 + 4 * ulStep, ulStep) | 0x8000u;  // bit 15: burst fetch
}

VOID vUpdateOverlayFilterParams(PDEV* ppdev) {
  if (!bStreamsHw(ppdev)) return;
  vWriteSp(ppdev, S3SP_FIFO_CONTROL, ulFifoTiming(ppdev));
  S3STREAMS& s = *pS3Streams(ppdev);
  if (!s.bVisible || s.cxSrc <= 0) return;
  // Filter by the horizontal stretch: none at 1x, linear up to 2x, bilinear
  // beyond; video option 0x80 (with the options on) asks for none.
  ULONG ulFilter = s.cxDst <= s.cxSrc ? 0 : s.cxDst <= 2 * s.cxSrc ? 1 : 2;
  const FLONG fl = ppdev->DdState.flDirectDraw;
  if ((fl & 0x40) && (fl & 0x80)) ulFilter = 0;
  const ULONG ul = ulReadSp(ppdev, S3SP_SECONDARY_CONTROL) & ~(7u << S3SP_FILTER_SHIFT);
  vWriteSp(ppdev, S3SP_SECONDARY_CONTROL, ul | ulFilter << S3SP_FILTER_SHIFT);
}

// ---- CRTC fix-up ----

VOID vFixMissingPixels(PDEV* ppdev) {
  S3STREAMS& s = *pS3Streams(ppdev);
  if (s.bPixelsFixed) return;
  vUnlockExtensions(ppdev);
  s.jHBlankStart = jReadCrtc(ppdev, S3_CR_HBLANK_START);
  s.jHBlankEnd = jReadCrtc(ppdev, S3_CR_HBLANK_END);
  s.jExtHorizontal = jReadCrtc(ppdev, S3_CR_EXT_HORIZONTAL);
  // The streams processor loses the last character of a line: blank one
  // character later (bit 8 of the blank start is CR5D bit 2).
  ULONG ulStart = s.jHBlankStart | ((s.jExtHorizontal & 0x04u) ? 0x100u : 0u);
  ulStart = (ulStart + 1) & 0x1FF;
  const UCHAR jProtect = jOpenTiming(ppdev);
  vWriteCrtc(ppdev, S3_CR_HBLANK_START, static_cast<UCHAR>(ulStart));
  vWriteCrtc(ppdev, S3_CR_EXT_HORIZONTAL,
             static_cast<UCHAR>((s.jExtHorizontal & ~0x04u) | ((ulStart & 0x100u) ? 0x04u : 0u)));
  vWriteCrtc(ppdev, S3_CR_VSYNC_END, jProtect);
  s.bPixelsFixed = TRUE;
}

VOID vUnfixMissingPixels(PDEV* ppdev) {
  S3STREAMS& s = *pS3Streams(ppdev);
  if (!s.bPixelsFixed) return;
  vUnlockExtensions(ppdev);
  const UCHAR jProtect = jOpenTiming(ppdev);
  vWriteCrtc(ppdev, S3_CR_HBLANK_START, s.jHBlankStart);
  vWriteCrtc(ppdev, S3_CR_HBLANK_END, s.jHBlankEnd);
  vWriteCrtc(ppdev, S3_CR_EXT_HORIZONTAL, s.jExtHorizontal);
  vWriteCrtc(ppdev, S3_CR_VSYNC_END, jProtect);
  s.bPixelsFixed = FALSE;
}

// ---- Streams processor on and off ----

VOID vInitializeStreamsRegister(PDEV* ppdev) {
  if (!bStreamsHw(ppdev)) return;
  const ULONG ulStride = static_cast<ULONG>(ppdev->lDelta) & 0xFFF;
  const LONG cx = ScreenWidth(ppdev), cy = ScreenHeight(ppdev);
  const ULONG ulSize =
      static_cast<ULONG>(lClamp(cx - 1, 0, kWindowMax)) << 16 | static_cast<ULONG>(lClamp(cy, 0, kWindowMax));
  const ULONG seq[][2] = {
      {S3SP_PRIMARY_CONTROL, ulPrimaryFormat(ppdev) << S3SP_FORMAT_SHIFT},
      {S3SP_CKEY_CONTROL, 0},
      {S3SP_SECONDARY_CONTROL, S3SP_FMT_YCBCR422 << S3SP_FORMAT_SHIFT},
      {S3SP_CKEY_UPPER, 0},
      {S3SP_SECONDARY_STRETCH, 0},
      {S3SP_COLOR_ADJUST, 0},
      {S3SP_BLEND_CONTROL, 0},
      {S3SP_PRIMARY_FB0, 0},
      {S3SP_PRIMARY_FB1, 0},
      {S3SP_PRIMARY_STRIDE, ulStride},
      {S3SP_DOUBLE_BUFFER, 0},
      {S3SP_SECONDARY_FB0, 0},
      {S3SP_SECONDARY_FB1, 0},
      {S3SP_SECONDARY_STRIDE, 0},
      {S3SP_OPAQUE_CONTROL, 0},
      {S3SP_K1_VSCALE, 0},
      {S3SP_K2_VSCALE, 0},
      {S3SP_DDA_VERTICAL, 0},
      {S3SP_PRIMARY_START, 0x00010001},
      {S3SP_PRIMARY_SIZE, ulSize},
      {S3SP_SECONDARY_START, S3SP_WINDOW_OFF},
      {S3SP_SECONDARY_SIZE, 0},
  };
  for (const auto& r : seq) vWriteSp(ppdev, r[0], r[1]);
  vUpdateOverlayFilterParams(ppdev);
}

VOID vSaveStreamsRegister(PDEV* ppdev) {
  if (!bStreamsHw(ppdev)) return;
  S3STREAMS& s = *pS3Streams(ppdev);
  for (int i = 0; i < DDS3_STREAMS_SAVED; ++i) s.aulSaved[i] = ulReadSp(ppdev, aulS3StreamsRegs[i]);
  s.bSaved = TRUE;
}

VOID vRestoreStreamsRegister(PDEV* ppdev) {
  S3STREAMS& s = *pS3Streams(ppdev);
  if (!bStreamsHw(ppdev) || !s.bSaved) return;
  for (int i = 0; i < DDS3_STREAMS_SAVED; ++i) vWriteSp(ppdev, aulS3StreamsRegs[i], s.aulSaved[i]);
  s.bSaved = FALSE;
}

// The ViRGE/VX switches its streams mode at a retrace, with its FIFO
// timing first set for the mode.
VOID VX_TurnToStreamsMode(PDEV* ppdev) {
  S3STREAMS& s = *pS3Streams(ppdev);
  vUnlockExtensions(ppdev);
  s.jCr67 = jReadCrtc(ppdev, S3_CR_STREAMS);
  vWriteSp(ppdev, S3SP_FIFO_CONTROL, ulFifoTiming(ppdev));
  bWaitRetraceStart(ppdev);
  vWriteCrtc(ppdev, S3_CR_STREAMS, static_cast<UCHAR>(s.jCr67 | S3_CR_STREAMS_ON));
  vStreamsDelay(ppdev);
}

VOID VX_ReturnFromStreamsMode(PDEV* ppdev) {
  S3STREAMS& s = *pS3Streams(ppdev);
  vUnlockExtensions(ppdev);
  bWaitRetraceStart(ppdev);
  vWriteCrtc(ppdev, S3_CR_STREAMS, static_cast<UCHAR>(s.jCr67 & ~S3_CR_STREAMS_ON));
  vStreamsDelay(ppdev);
}

VOID vTurnOnStreamsProcessorMode(PDEV* ppdev) {
  if (!bStreamsHw(ppdev)) return;
  S3STREAMS& s = *pS3Streams(ppdev);
  if (bVirgeVx(ppdev)) {
    VX_TurnToStreamsMode(ppdev);
  } else {
    vUnlockExtensions(ppdev);
    s.jCr67 = jReadCrtc(ppdev, S3_CR_STREAMS);
    bWaitRetraceStart(ppdev);
    vWriteCrtc(ppdev, S3_CR_STREAMS, static_cast<UCHAR>(s.jCr67 | S3_CR_STREAMS_ON));
  }
  vInitializeStreamsRegister(ppdev);
  vFixMissingPixels(ppdev);
}

VOID vTurnOffStreamsProcessorMode(PDEV* ppdev) {
  if (!bStreamsHw(ppdev)) return;
  S3STREAMS& s = *pS3Streams(ppdev);
  vUnfixMissingPixels(ppdev);
  if (bVirgeVx(ppdev)) {
    VX_ReturnFromStreamsMode(ppdev);
  } else {
    vUnlockExtensions(ppdev);
    bWaitRetraceStart(ppdev);
    vWriteCrtc(ppdev, S3_CR_STREAMS, static_cast<UCHAR>(jReadCrtc(ppdev, S3_CR_STREAMS) & ~S3_CR_STREAMS_ON));
  }
  s.bVisible = FALSE;
}

// ---- Surfaces ----

DWORD DdCanCreateSurface_S3(DD_CANCREATESURFACEDATA* pd) {
  PDEV* ppdev = PdevOf(pd);
  if (!ppdev) return DDHAL_DRIVER_NOTHANDLED;
  const DDSURFACEDESC* psd = pd->lpDDSurfaceDesc;
  if (!psd) return dwAnswer(pd, DDERR_INVALIDPARAMS);
  pd->ddRVal = DD_OK;
  const DWORD dwCaps = psd->ddsCaps.dwCaps;
  if (dwCaps & DDSCAPS_OVERLAY) {
    S3Format f{};
    if (!bStreamsHw(ppdev))
      pd->ddRVal = DDERR_UNSUPPORTED;
    else if ((psd->dwFlags & DDSD_PIXELFORMAT) && !bS3Format(psd->ddpfPixelFormat, &f))
      pd->ddRVal = DDERR_INVALIDPIXELFORMAT;
  } else if (pd->bIsDifferentPixelFormat) {
    // The engine draws only in the screen's format.
    pd->ddRVal = DDERR_INVALIDPIXELFORMAT;
  }
  if (pd->ddRVal == DD_OK && (dwCaps & DDSCAPS_PRIMARYSURFACE)) {
    if (ppdev->cDdPrimary++ == 0)
      if (auto pfn = LAYER_SERVICE(ppdev, pfnPageFlipModeUpdate)) pfn(ppdev);
  }
  return DDHAL_DRIVER_HANDLED;
}

DWORD DdCreateSurface_S3(DD_CREATESURFACEDATA* pd) {
  PDEV* ppdev = PdevOf(pd);
  if (!ppdev || !pd->lplpSList || !pd->lplpSList[0] || !pd->lplpSList[0]->lpGbl) return DDHAL_DRIVER_NOTHANDLED;
  DD_SURFACE_LOCAL* pLcl = pd->lplpSList[0];
  DD_SURFACE_GLOBAL* pGbl = pLcl->lpGbl;
  const DWORD dwCaps = pLcl->ddsCaps.dwCaps;
  if (dwCaps & DDSCAPS_PRIMARYSURFACE) return DDHAL_DRIVER_NOTHANDLED;  // the runtime stands for it
  const BOOL bOverlay = (dwCaps & DDSCAPS_OVERLAY) != 0;
  S3Format f{ulPrimaryFormat(ppdev), ScreenBytesPP(ppdev)};
  if (pLcl->dwFlags & DDRAWISURF_HASPIXELFORMAT) {
    if (!bS3Format(pGbl->ddpfSurface, &f) || (!bOverlay && f.ulBytes != ScreenBytesPP(ppdev)))
      return dwAnswer(pd, DDERR_INVALIDPIXELFORMAT);
  }
  if (bOverlay && !bStreamsHw(ppdev)) return dwAnswer(pd, DDERR_UNSUPPORTED);
  // Sizes are bounded by the memory before the row bytes are formed.
  const LONG lMemWidth = ppdev->rclMemory.right - ppdev->rclMemory.left;
  const LONG lMemRows = ppdev->rclMemory.bottom - ppdev->rclMemory.top;
  if (pGbl->wWidth == 0 || pGbl->wHeight == 0 || pGbl->wWidth > static_cast<DWORD>(lMemWidth) * 4u ||
      pGbl->wHeight > static_cast<DWORD>(lMemRows))
    return DDHAL_DRIVER_NOTHANDLED;
  const ULONG ulRowBytes = pGbl->wWidth * f.ulBytes;
  const ULONG ulScreenBytes = ScreenBytesPP(ppdev);
  const LONG cx = static_cast<LONG>((ulRowBytes + ulScreenBytes - 1) / ulScreenBytes);
  if (cx > lMemWidth) return DDHAL_DRIVER_NOTHANDLED;
  auto* p = static_cast<S3DDSURF*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(S3DDSURF), ulAllocTag));
  if (!p) return DDHAL_DRIVER_NOTHANDLED;
  ++DdStateOf(ppdev).cDdSurfaces;
  OH* poh = pohAllocate(ppdev, nullptr, cx, static_cast<LONG>(pGbl->wHeight), FLOH_PERMANENT, 0);
  if (!poh) {
    vFreeS3Record(ppdev, p);
    return DDHAL_DRIVER_NOTHANDLED;
  }
  p->gl.poh = poh;
  p->gl.ulFormat = f.ulField;
  p->gl.bFormatDiffers = f.ulField != ulPrimaryFormat(ppdev);
  p->gl.lpDD = pd->lpDD;
  p->gl.hProcess = EngGetProcessHandle();
  p->gl.ulMagic = GLDDSURF_MAGIC;
  p->flKind = bOverlay ? DDS3_KIND_OVERLAY : DDS3_KIND_OFFSCREEN;
  p->ulBytesPP = f.ulBytes;
  pGbl->dwReserved1 = reinterpret_cast<ULONG_PTR>(p);
  pGbl->fpVidMem = static_cast<FLATPTR>(static_cast<BYTE*>(poh->pvAddress) - static_cast<BYTE*>(ppdev->pvFrameBuffer));
  pGbl->xHint = poh->x;
  pGbl->yHint = poh->y;
  pGbl->lPitch = ppdev->lDelta;
  if (pd->lpDDSurfaceDesc) {
    pd->lpDDSurfaceDesc->lPitch = ppdev->lDelta;
    pd->lpDDSurfaceDesc->dwFlags |= DDSD_PITCH;
  }
  DDSTATE& d = DdStateOf(ppdev);
  if (bOverlay)
    ++d.cDdOverlay;
  else
    ++d.cDdOffscreen;
  return dwAnswer(pd, DD_OK);
}

DWORD DdDestroySurface(DD_DESTROYSURFACEDATA* pd) {
  PDEV* ppdev = PdevOf(pd);
  if (!ppdev) return DDHAL_DRIVER_NOTHANDLED;
  BOOL bBad = FALSE;
  S3DDSURF* p = pS3Record(pd->lpDD, pd->lpDDSurface, &bBad);
  if (bBad) return dwAnswer(pd, DDERR_INVALIDPARAMS);
  if (!p) return DDHAL_DRIVER_NOTHANDLED;  // the primary: its count stays until DirectDraw is disabled
  DDSTATE& d = DdStateOf(ppdev);
  S3STREAMS& s = *pS3Streams(ppdev);
  if (p->flKind == DDS3_KIND_OVERLAY) {
    if (s.bVisible && s.fpOverlay == pd->lpDDSurface->lpGbl->fpVidMem) vHideOverlay(ppdev);
    if (d.cDdOverlay) --d.cDdOverlay;
  } else if (d.cDdOffscreen) {
    --d.cDdOffscreen;
  }
  vFreeS3Record(ppdev, p);
  pd->lpDDSurface->lpGbl->dwReserved1 = 0;
  return dwAnswer(pd, DD_OK);
}

// ---- Flip, lock and status ----

HRESULT ddrvalUpdateFlipStatus(PDEV* ppdev, FLATPTR fpVidMem) {
  DDSTATE& d = DdStateOf(ppdev);
  if (!d.bFlipPending || (fpVidMem != DD_ANY_SURFACE && fpVidMem != d.fpFlipOldSurface)) return DD_OK;
  // Done once a retrace began after the display was seen; else by time.
  if (bInRetrace(ppdev)) {
    if (d.bInDisplaySeen) d.bBlankSinceFlip = TRUE;
  } else {
    d.bInDisplaySeen = TRUE;
  }
  if (!d.bBlankSinceFlip && llDdNow() - d.llFlipStamp < d.llFramePeriod) return DDERR_WASSTILLDRAWING;
  d.bFlipPending = FALSE;
  return DD_OK;
}

DWORD DdFlip_S3(DD_FLIPDATA* pd) {
  PDEV* ppdev = PdevOf(pd);
  if (!ppdev) return DDHAL_DRIVER_NOTHANDLED;
  if (!pd->lpSurfTarg || !pd->lpSurfTarg->lpGbl || !bDdSurfaceOwned(pd->lpDD, pd->lpSurfTarg) ||
      !bDdSurfaceOwned(pd->lpDD, pd->lpSurfCurr)) {
    return dwAnswer(pd, DDERR_INVALIDPARAMS);
  }
  if (ddrvalUpdateFlipStatus(ppdev, DD_ANY_SURFACE) != DD_OK || !bWaitEngineIdle(ppdev))
    return dwAnswer(pd, DDERR_WASSTILLDRAWING);
  // The enable measures no frame time on these chips: the first flip does.
  if (!DdStateOf(ppdev).llFramePeriod) vGetDisplayDuration(ppdev);
  const FLATPTR fp = FpOf(pd->lpSurfTarg);
  S3STREAMS& s = *pS3Streams(ppdev);
  if (pd->lpSurfTarg->ddsCaps.dwCaps & DDSCAPS_OVERLAY) {
    if (!bStreamsActive(ppdev)) return dwAnswer(pd, DDERR_UNSUPPORTED);
    vWriteSp(ppdev, S3SP_SECONDARY_FB0, static_cast<ULONG>(fp) + s.ulSrcOffset);
    if (s.bVisible) s.fpOverlay = fp;
  } else if (bStreamsActive(ppdev)) {
    vWriteSp(ppdev, S3SP_PRIMARY_FB0, static_cast<ULONG>(fp));
  } else {
    // The CRTC's display start, in double words.
    const ULONG ul = static_cast<ULONG>(fp) >> 2;
    vUnlockExtensions(ppdev);
    vWriteCrtc(ppdev, S3_CR_START_LOW, static_cast<UCHAR>(ul));
    vWriteCrtc(ppdev, S3_CR_START_HIGH, static_cast<UCHAR>(ul >> 8));
    vWriteCrtc(ppdev, S3_CR_START_EXT,
               static_cast<UCHAR>((jReadCrtc(ppdev, S3_CR_START_EXT) & ~0x1Fu) | ((ul >> 16) & 0x1F)));
  }
  DDSTATE& d = DdStateOf(ppdev);
  d.fpFlipOldSurface = FpOf(pd->lpSurfCurr);
  d.llFlipStamp = llDdNow();
  d.bFlipPending = TRUE;
  d.bBlankSinceFlip = FALSE;
  d.bInDisplaySeen = !bInRetrace(ppdev);
  ++m_dwFlipCount;
  return dwAnswer(pd, DD_OK);
}

DWORD DdLock(DD_LOCKDATA* pd) {
  PDEV* ppdev = PdevOf(pd);
  if (!ppdev) return DDHAL_DRIVER_NOTHANDLED;
  if (!bDdSurfaceOwned(pd->lpDD, pd->lpDDSurface) ||
      (pd->bHasRect && !bDdRectInSurface(pd->lpDDSurface->lpGbl, &pd->rArea))) {
    return dwAnswer(pd, DDERR_INVALIDPARAMS);
  }
  if (ddrvalUpdateFlipStatus(ppdev, FpOf(pd->lpDDSurface)) != DD_OK || !bWaitEngineIdle(ppdev))
    return dwAnswer(pd, DDERR_WASSTILLDRAWING);
  ++m_dwLockCount;
  pd->ddRVal = DD_OK;
  return DDHAL_DRIVER_NOTHANDLED;  // the runtime computes the pointer
}

DWORD DdGetBltStatus(DD_GETBLTSTATUSDATA* pd) {
  PDEV* ppdev = PdevOf(pd);
  if (!ppdev) return DDHAL_DRIVER_NOTHANDLED;
  if (!bDdSurfaceOwned(pd->lpDD, pd->lpDDSurface)) return dwAnswer(pd, DDERR_INVALIDPARAMS);
  if (pd->dwFlags == DDGBS_CANBLT)
    pd->ddRVal = ddrvalUpdateFlipStatus(ppdev, FpOf(pd->lpDDSurface));
  else
    pd->ddRVal = bEngineBusy(ppdev) ? DDERR_WASSTILLDRAWING : DD_OK;
  return DDHAL_DRIVER_HANDLED;
}

DWORD DdGetFlipStatus(DD_GETFLIPSTATUSDATA* pd) {
  PDEV* ppdev = PdevOf(pd);
  if (!ppdev) return DDHAL_DRIVER_NOTHANDLED;
  pd->ddRVal = ddrvalUpdateFlipStatus(ppdev, DD_ANY_SURFACE);
  if (pd->dwFlags == DDGFS_CANFLIP && pd->ddRVal == DD_OK && bEngineBusy(ppdev)) pd->ddRVal = DDERR_WASSTILLDRAWING;
  return DDHAL_DRIVER_HANDLED;
}

// ---- Overlay ----

DWORD DdSetColorKey_S3(DD_SETCOLORKEYDATA* pd) {
  PDEV* ppdev = PdevOf(pd);
  if (!ppdev) return DDHAL_DRIVER_NOTHANDLED;
  if (!bDdSurfaceOwned(pd->lpDD, pd->lpDDSurface)) return dwAnswer(pd, DDERR_INVALIDPARAMS);
  if (!(pd->dwFlags & (DDCKEY_DESTOVERLAY | DDCKEY_SRCOVERLAY))) return DDHAL_DRIVER_NOTHANDLED;
  if (!bStreamsActive(ppdev)) return dwAnswer(pd, DDERR_UNSUPPORTED);
  if (pd->dwFlags & DDCKEY_DESTOVERLAY) {
    vSetDestKey(ppdev, pd->ckNew.dwColorSpaceLowValue);
  } else {
    // A key on the overlay: its range, compared at full precision.
    vWriteSp(ppdev, S3SP_CKEY_CONTROL,
             (pd->ckNew.dwColorSpaceLowValue & 0xFFFFFF) | 7u << S3SP_CKEY_PRECISION_SHIFT | S3SP_CKEY_ON);
    vWriteSp(ppdev, S3SP_CKEY_UPPER, pd->ckNew.dwColorSpaceHighValue & 0xFFFFFF);
  }
  return dwAnswer(pd, DD_OK);
}

DWORD DdUpdateOverlay_S3D(DD_UPDATEOVERLAYDATA* pd) {
  PDEV* ppdev = PdevOf(pd);
  if (!ppdev) return DDHAL_DRIVER_NOTHANDLED;
  S3DDSURF* p = pS3Overlay(pd->lpDD, pd->lpDDSrcSurface);
  if (!p || !bDdSurfaceOwned(pd->lpDD, pd->lpDDDestSurface)) return dwAnswer(pd, DDERR_INVALIDPARAMS);
  if (!bStreamsActive(ppdev)) return dwAnswer(pd, DDERR_UNSUPPORTED);
  S3STREAMS& s = *pS3Streams(ppdev);
  const FLATPTR fp = pd->lpDDSrcSurface->lpGbl->fpVidMem;
  if (pd->dwFlags & DDOVER_HIDE) {
    if (s.bVisible && s.fpOverlay == fp) vHideOverlay(ppdev);
    pd->ddRVal = DD_OK;
    return DDHAL_DRIVER_HANDLED;
  }
  if (!(pd->dwFlags & DDOVER_SHOW) && !(s.bVisible && s.fpOverlay == fp)) {
    pd->ddRVal = DD_OK;  // nothing shown: the rectangles are given again with the show
    return DDHAL_DRIVER_HANDLED;
  }
  const RECTL& rs = pd->rSrc;
  const RECTL& rd = pd->rDest;
  const long long cxd = static_cast<long long>(rd.right) - rd.left, cyd = static_cast<long long>(rd.bottom) - rd.top;
  // The source lies in the surface; the window on the screen's fields; the
  // processor stretches and never shrinks.
  if (!bDdRectInSurface(pd->lpDDSrcSurface->lpGbl, &rs) || rd.left < 0 || rd.top < 0 || cxd <= 0 || cyd <= 0 ||
      rd.right > kWindowMax || rd.bottom > kWindowMax) {
    return dwAnswer(pd, DDERR_INVALIDRECT);
  }
  const LONG cxs = rs.right - rs.left, cys = rs.bottom - rs.top;
  if (cxd < cxs || cyd < cys) return dwAnswer(pd, DDERR_UNSUPPORTED);
  if (!vFifoTestAndSub_S3D(ppdev, 8)) return dwAnswer(pd, DDERR_WASSTILLDRAWING);
  const LONG lPitch = pd->lpDDSrcSurface->lpGbl->lPitch;
  s.ulSrcOffset = static_cast<ULONG>(rs.top) * static_cast<ULONG>(lPitch) + static_cast<ULONG>(rs.left) * p->ulBytesPP;
  s.cxSrc = cxs, s.cySrc = cys, s.cxDst = static_cast<LONG>(cxd), s.cyDst = static_cast<LONG>(cyd);
  s.xDst = rd.left, s.yDst = rd.top;
  s.fpOverlay = fp;
  s.bVisible = TRUE;
  const ULONG ulDda = static_cast<ULONG>(2 * (cxs - 1) - (s.cxDst - 1)) & 0xFFF;
  vWriteSp(ppdev, S3SP_SECONDARY_CONTROL, p->gl.ulFormat << S3SP_FORMAT_SHIFT | ulDda);
  vWriteSp(ppdev, S3SP_SECONDARY_STRETCH,
           static_cast<ULONG>(cxs - 1) | (static_cast<ULONG>(cxs - s.cxDst) & 0x7FF) << 16);
  vWriteSp(ppdev, S3SP_SECONDARY_FB0, static_cast<ULONG>(fp) + s.ulSrcOffset);
  vWriteSp(ppdev, S3SP_SECONDARY_STRIDE, static_cast<ULONG>(lPitch) & 0xFFF);
  vWriteSp(ppdev, S3SP_K1_VSCALE, static_cast<ULONG>(cys - 1));
  vWriteSp(ppdev, S3SP_K2_VSCALE, static_cast<ULONG>(cys - s.cyDst) & 0x7FF);
  vWriteSp(ppdev, S3SP_DDA_VERTICAL, static_cast<ULONG>(2 * (cys - 1) - (s.cyDst - 1)) & 0xFFF);
  vWriteSp(ppdev, S3SP_SECONDARY_START, static_cast<ULONG>(rd.left + 1) << 16 | static_cast<ULONG>(rd.top + 1));
  vWriteSp(ppdev, S3SP_SECONDARY_SIZE, static_cast<ULONG>(s.cxDst - 1) << 16 | static_cast<ULONG>(s.cyDst));
  if (pd->dwFlags & DDOVER_KEYDESTOVERRIDE)
    vSetDestKey(ppdev, pd->overlayFX.dckDestColorkey.dwColorSpaceLowValue);
  else if (pd->dwFlags & DDOVER_KEYDEST)
    vSetDestKey(ppdev, pd->lpDDDestSurface->ddckCKDestBlt.dwColorSpaceLowValue);
  else
    vWriteSp(ppdev, S3SP_BLEND_CONTROL, 0);  // the overlay over the screen
  vUpdateOverlayFilterParams(ppdev);
  return dwAnswer(pd, DD_OK);
}

DWORD DdSetOverlayPosition_S3D(DD_SETOVERLAYPOSITIONDATA* pd) {
  PDEV* ppdev = PdevOf(pd);
  if (!ppdev) return DDHAL_DRIVER_NOTHANDLED;
  S3DDSURF* p = pS3Overlay(pd->lpDD, pd->lpDDSrcSurface);
  if (!p) return dwAnswer(pd, DDERR_INVALIDPARAMS);
  if (!bStreamsActive(ppdev)) return dwAnswer(pd, DDERR_UNSUPPORTED);
  S3STREAMS& s = *pS3Streams(ppdev);
  if (pd->lXPos < 0 || pd->lYPos < 0 || static_cast<long long>(pd->lXPos) + s.cxDst > kWindowMax ||
      static_cast<long long>(pd->lYPos) + s.cyDst > kWindowMax) {
    return dwAnswer(pd, DDERR_INVALIDPARAMS);
  }
  if (s.bVisible && s.fpOverlay == pd->lpDDSrcSurface->lpGbl->fpVidMem) {
    if (!vFifoTestAndSub_S3D(ppdev, 1)) return dwAnswer(pd, DDERR_WASSTILLDRAWING);
    s.xDst = pd->lXPos, s.yDst = pd->lYPos;
    vWriteSp(ppdev, S3SP_SECONDARY_START, static_cast<ULONG>(s.xDst + 1) << 16 | static_cast<ULONG>(s.yDst + 1));
  }
  return dwAnswer(pd, DD_OK);
}

BOOL bDdStreamsOn(PDEV* ppdev) { return (jReadCrtc(ppdev, S3_CR_STREAMS) & S3_CR_STREAMS_ON) == S3_CR_STREAMS_ON; }

BOOL bS3WaitRetraceStart(PDEV* ppdev) { return bWaitRetraceStart(ppdev); }

BOOL bDdS3Family(const PDEV* ppdev) {
  const HDW* w = ppdev->pHdl ? ppdev->pHdl->hdw[0] : nullptr;
  return w && w->family == GFX_FAMILY_S3;
}
