// The DirectDraw video requests of the direct-access draw escape: overlay
// capabilities, the video option bits, the surface counts, colour
// adjustment and the statistics. The request is the core's copy of what the
// caller sent (a buffer of DIRECT_ACCESS_REQUEST_MAX bytes whose size word
// is at most that); answers are written into it in place, and the core
// hands the copy back. Every request's size is checked against its type
// before a payload word is read or written.
//
// The overlay these requests describe is a streams processor that no board
// of these drivers has: nothing sets its active bit, so on every board the
// requests report and store values and change no hardware.
#include <cstring>

#include "ddint.h"
#include "services.h"

// Statistics shared by every board (the lock count is the lock callback's).
DWORD m_dwStretch1000 = 0;
DWORD m_dwFlipCount = 0;
DWORD m_dwBlitCount = 0;

namespace {

// The request types and the request record are the contract with user
// mode (trovadif.h).
constexpr ULONG kRequestHeader = offsetof(DDVIDEO_REQUEST, aulPayload);  // size and type words
constexpr ULONG kDone = 1, kNotDone = 0, kBad = 0xFFFFFFFFu;

// Byte size of each type that has one (0: any size, or not served).
ULONG ulTypeSize(ULONG type) {
  switch (type) {
    case DDVIDEO_GET_OVERLAY_CAPS:
    case DDVIDEO_GET_OPTIONS:
    case DDVIDEO_SET_OPTIONS: return 16;
    case DDVIDEO_GET_SURFACE_COUNTS: return 20;
    case DDVIDEO_GET_COLOR_ADJUST: return 28;
    case DDVIDEO_SET_COLOR_ADJUST: return 24;
    case DDVIDEO_GET_STATISTICS:
    case DDVIDEO_RESERVED_16: return 32;
    case DDVIDEO_TEST_FLAGS: return 12;
    default: return 0;
  }
}
static_assert(DIRECT_ACCESS_REQUEST_MAX >= 32, "the longest request must fit the core's copy");

// flOverlayCaps bits.
constexpr FLONG OVC_STREAMS = 0x01, OVC_VISION86X = 0x02, OVC_REPORT_2 = 0x04, OVC_COLOR_ADJUST = 0x10,
                OVC_OPTION_8000 = 0x20, OVC_OPTION_10000 = 0x40;
// flDirectDraw video option bits.
constexpr FLONG DDO_40 = 0x40, DDO_80 = 0x80, DDO_100 = 0x100, DDO_200 = 0x200, DDO_400 = 0x400;
constexpr LONG kColorAdjustMax = 9999;

// The payload words of the copy (index 0 at byte 8).
class Payload {
 public:
  explicit Payload(BYTE* p) : p_(p) {}
  ULONG Get(ULONG i) const {
    ULONG v;
    std::memcpy(&v, p_ + kRequestHeader + 4 * i, 4);
    return v;
  }
  VOID Set(ULONG i, ULONG v) { std::memcpy(p_ + kRequestHeader + 4 * i, &v, 4); }

 private:
  BYTE* p_;
};

ULONG ulOverlayReport(PDEV* ppdev) {
  const DDSTATE& dd = DdStateOf(ppdev);
  const FLONG caps = dd.flOverlayCaps;
  ULONG r = 0;
  if (caps & OVC_STREAMS) {
    if (dd.cDdOverlay) r = 0x3A;
  } else if (caps & OVC_VISION86X) {
    if (ppdev->ulBitsPerPixel > 8) r = 0x3A;
    r |= 0x1;
  }
  if (caps & OVC_REPORT_2) r |= 0x2;
  if (caps & OVC_OPTION_10000) r |= 0x400;
  if (caps & OVC_OPTION_8000) r |= 0x1;
  if (caps & OVC_COLOR_ADJUST) r |= 0x300;
  return r;
}

ULONG ulOptionReport(PDEV* ppdev) {
  const FLONG fl = DdStateOf(ppdev).flDirectDraw;
  ULONG r = 0;
  if (fl & DDO_40) r |= 0x2;
  if (fl & DDO_80) r |= 0x8;
  if (fl & DDO_100) r |= 0x10;
  if (fl & DDO_200) r |= 0x20;
  if (fl & DDRAW_OPTION_8000) r |= 0x1;
  if (fl & DDRAW_OPTION_10000) r |= 0x400;
  if (fl & DDO_400) r |= 0x4;
  return r;
}

VOID vSetOptions(PDEV* ppdev, ULONG p) {
  DDSTATE& dd = DdStateOf(ppdev);
  FLONG fl = dd.flDirectDraw;
  if (p & 0x2) {
    fl |= DDO_40;
    fl = (fl & ~(DDO_80 | DDO_100 | DDO_200)) | ((p & 0x8) ? DDO_80 : 0) | ((p & 0x10) ? DDO_100 : 0) |
         ((p & 0x20) ? DDO_200 : 0);
  } else {
    fl &= ~(DDO_40 | DDO_80 | DDO_100 | DDO_200);
  }
  if (dd.flOverlayCaps & OVC_OPTION_8000) fl = (p & 0x1) ? (fl | DDRAW_OPTION_8000) : (fl & ~DDRAW_OPTION_8000);
  if (dd.flOverlayCaps & OVC_OPTION_10000)
    fl = (p & 0x400) ? (fl | DDRAW_OPTION_10000) : (fl & ~DDRAW_OPTION_10000);
  dd.flDirectDraw = fl;
  // The streams chips' filter follows the options.
  if (dd.flOverlayCaps & OVC_STREAMS) vUpdateOverlayFilterParams(ppdev);
}

}  // namespace

// Keeps the four colour-adjustment values within range and, while the
// streams overlay is active (never on these boards), sets the streams
// processor's colour adjustment from them (1); else 0.
ULONG bSetupColorAdjustment(PDEV* ppdev) {
  DDSTATE& dd = DdStateOf(ppdev);
  for (int i = 0; i < 4; ++i)
    if (dd.alColorAdjust[i] > kColorAdjustMax) dd.alColorAdjust[i] = kColorAdjustMax;
  if (!(dd.flDirectDraw & DDRAW_STREAMS_ACTIVE) || !(dd.flOverlayCaps & OVC_STREAMS) || !ppdev->pvRegisterBase)
    return 0;
  WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(static_cast<PUCHAR>(ppdev->pvRegisterBase) + S3SP_COLOR_ADJUST),
                       ulS3ColorAdjustWord(dd.alColorAdjust));
  return 1;
}

ULONG DdEscape(PDEV* ppdev, PVOID pvRequest) {
  if (!pvRequest) return kNotDone;
  auto* p = static_cast<BYTE*>(pvRequest);
  ULONG size, type;
  std::memcpy(&size, p + offsetof(DDVIDEO_REQUEST, ulSize), 4);
  std::memcpy(&type, p + offsetof(DDVIDEO_REQUEST, ulType), 4);
  if (type < DDVIDEO_FIRST || type > DDVIDEO_LAST) {
    EngSetLastError(ERROR_BAD_COMMAND);
    return kNotDone;
  }
  const ULONG want = ulTypeSize(type);
  if (want && (size != want || size > DIRECT_ACCESS_REQUEST_MAX)) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return ppdev ? kBad : kNotDone;
  }
  if (type == DDVIDEO_NOP) {
    EngSetLastError(0);
    return kNotDone;
  }
  if (!want || !ppdev) {
    EngSetLastError(ERROR_BAD_COMMAND);
    return kNotDone;
  }
  Payload pl(p);
  DDSTATE& dd = DdStateOf(ppdev);
  switch (type) {
    case DDVIDEO_GET_OVERLAY_CAPS:
      pl.Set(0, ulOverlayReport(ppdev));
      pl.Set(1, 0);
      break;
    case DDVIDEO_GET_OPTIONS:
      pl.Set(0, ulOptionReport(ppdev));
      pl.Set(1, 0);
      break;
    case DDVIDEO_SET_OPTIONS:
      vSetOptions(ppdev, pl.Get(0));
      break;
    case DDVIDEO_GET_SURFACE_COUNTS:
      pl.Set(0, ppdev->cDdPrimary);
      pl.Set(1, dd.cDdOffscreen);
      pl.Set(2, dd.cDdOverlay ? 1 : 0);
      break;
    case DDVIDEO_GET_COLOR_ADJUST:
      EngSetLastError(0);
      if (!(dd.flOverlayCaps & OVC_COLOR_ADJUST)) return kNotDone;
      for (ULONG i = 0; i < 5; ++i) pl.Set(i, static_cast<ULONG>(dd.alColorAdjust[i]));
      return kDone;
    case DDVIDEO_SET_COLOR_ADJUST:
      EngSetLastError(0);
      if (!(dd.flOverlayCaps & OVC_COLOR_ADJUST)) return kNotDone;
      for (ULONG i = 0; i < 4; ++i) dd.alColorAdjust[i] = static_cast<LONG>(pl.Get(i));
      return bSetupColorAdjustment(ppdev);
    case DDVIDEO_GET_STATISTICS:
      pl.Set(0, (dd.flDirectDraw & DDRAW_STREAMS_ACTIVE) ? 1 : 0);
      pl.Set(1, 0);
      pl.Set(2, m_dwStretch1000);
      pl.Set(3, m_dwFlipCount);
      pl.Set(4, m_dwLockCount);
      pl.Set(5, m_dwBlitCount);
      m_dwStretch1000 = m_dwFlipCount = m_dwLockCount = m_dwBlitCount = 0;
      break;
    case DDVIDEO_TEST_FLAGS:
      if (!(pl.Get(0) & 0x3)) {
        EngSetLastError(ERROR_INVALID_PARAMETER);
        return kBad;
      }
      break;
    case DDVIDEO_RESERVED_16:
      EngSetLastError((ppdev->flChipClass & CC_PERMEDIA2) ? ERROR_BAD_COMMAND : 0);
      return kNotDone;
    default:
      EngSetLastError(ERROR_BAD_COMMAND);
      return kNotDone;
  }
  EngSetLastError(0);
  return kDone;
}
