// Modes, monitor timings and palette. Every candidate of a fixed grid of
// resolutions, depths and refresh rates is handed to the hardware library,
// which completes a mode specification or refuses it; setting a mode runs the
// same validation, then generates the init-code program and executes it.
// The registry can add user timings (Monitor.Timings) that are preferred or
// used exclusively (Monitor.Select).
#include <cstring>

#include "gfxspec.h"
#include "trovam.h"

// Default memory clocks of devices 0..2 (Hz), read from the library once per
// load when first needed and shared by all boards.
ULONG ulDefaultMCLK[3];

namespace {

// Set after the first attempt with a library handle, so a clock that could not be read then stays
// 0 until vModesForgetDefaultMCLK clears both this flag and the array.
BOOLEAN bDefaultMCLKRead;

struct Resolution {
  USHORT width, height;
};
// Must stay in ascending order of width. The frame-width search in bVideoModeIsValidAndSet walks
// this table from the front and takes the first width the library accepts, so an entry out of
// order could give a wider frame, and a larger stride, than needed. Repeated widths are harmless
// there: they repeat the same attempt.
constexpr Resolution kResolutions[] = {{640, 480},   {800, 600},   {1024, 768},  {1152, 864},
                                       {1280, 1024}, {1536, 1152}, {1600, 1000}, {1600, 1200},
                                       {1600, 1280}, {1920, 1080}, {1920, 1200}, {2048, 1536}};
constexpr ULONG kDepths[] = {8, 15, 24, 32};
constexpr ULONG kRefreshRates[] = {60, 70, 75, 80, 85, 100, 120, 130, 140};
constexpr ULONG kMaxRefresh = 100;   // candidates above are always refused

constexpr ULONG kProgramBytes = 4096;
// The size of a regrown program comes back from the library, so it is bounded before it is handed
// to the allocator.
constexpr ULONG kProgramMaxBytes = 1u << 20;  // bound of the regrown program buffer

constexpr ULONG kTimingRecordBytes = 56;
// 4294967: that many kHz give 4294967000 Hz, which still fits, while 4294968 would wrap in
// vTimingEntryFromRecord.
constexpr ULONG kMaxPixelClockKHz = 0xFFFFFFFFu / 1000;  // kHz x 1000 must fit a u32

bool InRange(USHORT v, USHORT lo, USHORT hi) { return v >= lo && v <= hi; }

// Boards with frame-width search (and whose user timings of 16 or 12 bits
// per pixel are listed as 15).
BOOLEAN bBoardHasFrameSearch(USHORT board) {
  return board == GFX_BOARD_COMBI_980 || board == GFX_BOARD_COMBI_981 ||
         InRange(board, GFX_BOARD_GLINT_FIRST, GFX_BOARD_GLINT_LAST);
}

// Depth 16 is absent from the grid but can arrive in a caller's record or a user timing. A depth
// not listed here, 12 for instance, falls to GFX_CM_8_6, the same mode that serves as second
// choice for 8 bits.
ULONG ulColorMode(USHORT board, ULONG depth) {
  switch (depth) {
    case 8: return GFX_CM_8_8;
    case 15: return GFX_CM_16_555;
    case 16: return GFX_CM_16_565;
    case 24: return GFX_CM_24_888;
    case 32:
      return (board == GFX_BOARD_VELARA_PRO_DUAL || board == GFX_BOARD_VELARA_PRO_GEOMETRY) ? GFX_CM_32_888OL
                                                                                            : GFX_CM_32_888;
    default: return GFX_CM_8_6;
  }
}

// The user timing depth as the miniport lists and matches it.
ULONG ulUserTimingDepth(USHORT board, ULONG depth) {
  // Listing and matching both go through this mapping, so a 16-bit user timing listed as 15 on a
  // frame-search board is found again when the caller asks for 15. On other boards the depth
  // passes unchanged.
  return (bBoardHasFrameSearch(board) && (depth == 16 || depth == 12)) ? 15 : depth;
}

// Returns TRUE for a combination the board must not offer, before the library is asked. The rules
// ahead of the with_timing test bind user timings as well; those after it thin out modes without a
// timing block.
BOOLEAN bExcludedByBoard(PHW_DEVICE_EXTENSION hwde, USHORT board, ULONG w, ULONG h, ULONG d, ULONG r,
                         BOOLEAN with_timing) {
  if (board == GFX_BOARD_KORVEN_NOTE_PANEL && d == 32) return TRUE;
  if ((board == GFX_BOARD_VELARA_LITE_2 || board == GFX_BOARD_VELARA_LITE_2_AGP || board == GFX_BOARD_VELARA_LITE_2V) &&
      d == 24)
    return TRUE;
  if (with_timing) return FALSE;
  // On this board 8 bits remain for 640x480 at 60 Hz alone.
  if (board == GFX_BOARD_VELARA_PRO_DUAL && d == 8 && !(w == 640 && h == 480 && r == 60)) return TRUE;
  if (board == GFX_BOARD_VELARA_PRO_GEOMETRY) {
    if (d == 8) return TRUE;
    if (w == 640 && !(r == 60 && d == 32)) return TRUE;
    // Under this flag what remains of the grid is 640x480 at 60 Hz and 1024x768, 1280x1024 and
    // 1600x1200 at 75 or 85 Hz, all in 32 bits. The 640 case was settled two tests above, which is
    // why the last rate test leaves it out.
    if (hwde->pContext && (hwde->pContext->ulFlags & TAVO_FLAG_RESTRICTED_GAMMA)) {
      if (d != 32) return TRUE;
      if (w == 800 || w == 1152 || w == 1536 || w == 1920 || w == 2048) return TRUE;
      if (w == 1600 && (h == 1000 || h == 1280)) return TRUE;
      if (w != 640 && r != 75 && r != 85) return TRUE;
    }
  }
  return FALSE;
}

// Must run before the first GfxHwMCLKSet, or an overridden clock would be recorded as the default;
// bOverrideMCLK keeps that order. A null handle returns without setting the flag, so a later call
// can still do the read.
void vReadDefaultMCLK(HDL* h) {
  if (bDefaultMCLKRead || !h) return;
  for (u16 d = 0; d < 3; ++d) {
    u32 hz = 0;
    if (h->hdw[d] && GfxHwMCLKGet(h, d, &hz) == GFX_OK) ulDefaultMCLK[d] = hz;
  }
  bDefaultMCLKRead = TRUE;
}

// Describes an accepted specification to the caller. The stride and bitmap size come from what the
// library settled on, not from the request, since a frame can be wider than the visible screen. h
// must not be 0, as it divides below.
void vFillModeRecord(PVIDEO_MODE_INFORMATION rec, const mode_spec& spec, ULONG w, ULONG h, ULONG d, ULONG r,
                     ULONG cm) {
  std::memset(rec, 0, sizeof(*rec));
  rec->Length = sizeof(VIDEO_MODE_INFORMATION);
  rec->ModeIndex = 0;
  rec->VisScreenWidth = w;
  rec->VisScreenHeight = h;
  // Bytes per line: a frame 1024 pixels wide at 32 bits gives 1024 * 32 / 8 = 4096.
  rec->ScreenStride = static_cast<ULONG>(spec.frame_width) * spec.bpp / 8;
  rec->NumberOfPlanes = 1;
  rec->BitsPerPlane = d;
  rec->Frequency = r;
  // The height is fixed at 240 mm and the width follows the aspect ratio: 1024x768 gives 320 mm,
  // 1280x1024 gives 300 mm.
  rec->XMillimeter = w * 240 / h;
  rec->YMillimeter = 240;
  // Everything but GFX_CM_8_6 reports 8 bits per gun. ulPaletteShift later reads this 6 or 8 from
  // CurrentMode, so the count decides how palette bytes are scaled.
  const BOOLEAN eight = cm == GFX_CM_8_8 || cm == GFX_CM_16_555 || cm == GFX_CM_16_565 || cm == GFX_CM_24_888 ||
                        cm == GFX_CM_32_888 || cm == GFX_CM_32_888OL;
  rec->NumberRedBits = rec->NumberGreenBits = rec->NumberBlueBits = eight ? 8 : 6;
  if (cm == GFX_CM_16_555) {
    rec->RedMask = 0x7C00, rec->GreenMask = 0x3E0, rec->BlueMask = 0x1F;
  } else if (cm == GFX_CM_16_565) {
    rec->RedMask = 0xF800, rec->GreenMask = 0x7E0, rec->BlueMask = 0x1F;
  } else if (cm == GFX_CM_24_888 || cm == GFX_CM_32_888 || cm == GFX_CM_32_888OL) {
    rec->RedMask = 0xFF0000, rec->GreenMask = 0xFF00, rec->BlueMask = 0xFF;
  }
  rec->AttributeFlags = VIDEO_MODE_COLOR | VIDEO_MODE_GRAPHICS;
  // The masks stay 0 from the memset for palette modes, because pixels there are indices.
  if (d <= 8) rec->AttributeFlags |= VIDEO_MODE_PALETTE_DRIVEN | VIDEO_MODE_MANAGED_PALETTE;
  rec->VideoMemoryBitmapWidth = spec.frame_width;
  rec->VideoMemoryBitmapHeight = spec.frame_height;
  rec->DriverSpecificAttributeFlags = 0;
}

// One GfxModeCreate attempt on a zeroed specification.
GFX_ERR CreateSpec(HDL* h, mode_spec* spec, USHORT board, ULONG w, ULONG hgt, ULONG r, const CRT* timing,
                   ULONG frame_width, ULONG cm) {
  // Callers retry with the same object, so leftovers of a refused attempt must be cleared before
  // the next one.
  std::memset(spec, 0, sizeof(*spec));
  // Key and value pairs closed by GFX_SPEC_END. With every optional pair present 14 of the 16
  // slots are used, so one more pair still fits and a second needs a larger array.
  u32 list[16];
  u32 n = 0;
  list[n++] = GFX_SPEC_XRES, list[n++] = w;
  list[n++] = GFX_SPEC_YRES, list[n++] = hgt;
  if (timing)
    list[n++] = GFX_SPEC_TIMING, list[n++] = static_cast<u32>(reinterpret_cast<uintptr_t>(timing));
  else
    list[n++] = GFX_SPEC_REFRESH, list[n++] = r;
  // A frame width of 0 leaves the key out, and the choice of width to the library.
  if (frame_width) list[n++] = GFX_SPEC_FRAME_WIDTH, list[n++] = frame_width;
  list[n++] = GFX_SPEC_COLORMODE, list[n++] = cm;
  // Graphics on the flat panel of that board.
  if (board == GFX_BOARD_KORVEN_NOTE_PANEL)
    list[n++] = GFX_SPEC_FLAGS, list[n++] = GFX_MODE_GRAPHICS | GFX_MODE_FLAT_PANEL;
  list[n++] = GFX_SPEC_END, list[n++] = 0;
  return GfxModeCreateList(h, spec, list);
}

// Generates the program of a specification (one regrowth when the first
// buffer is short) and runs it; the buffer is freed either way.
GFX_ERR GenerateAndExecute(HDL* h, mode_spec* spec, BOOLEAN* alloc_failed, BOOLEAN report_execute) {
  // In and out: the library is given the buffer's size and, on overflow, the value it leaves here
  // is taken as the size to allocate.
  u32 size = kProgramBytes;
  u32* buffer = static_cast<u32*>(pvAllocate(size));
  if (!buffer) {
    *alloc_failed = TRUE;
    return GFX_ERR_ALLOC;
  }
  GFX_ERR st = GfxInitcodeGenerate(h, spec, buffer, &size);
  if (st == GFX_ERR_INITCODE_OVERFLOW) {
    // The short buffer is released before the larger one is requested, and the pointer is cleared
    // so that a size outside the bounds ends in the allocation-failure path. That path covers a
    // reported size that is not larger than the first, which could not help.
    vFree(buffer);
    buffer = nullptr;
    if (size > kProgramBytes && size <= kProgramMaxBytes) buffer = static_cast<u32*>(pvAllocate(size));
    if (!buffer) {
      *alloc_failed = TRUE;
      return GFX_ERR_ALLOC;
    }
    // There is no second regrowth: an overflow here is returned as the error.
    st = GfxInitcodeGenerate(h, spec, buffer, &size);
  }
  if (st == GFX_OK) {
    // The program runs only if generation succeeded. With report_execute FALSE its result is
    // dropped and the caller sees GFX_OK, which is how bVgaModeSet uses it.
    GFX_ERR ex = GfxInitcodeExecute(h, buffer);
    if (report_execute) st = ex;
  }
  vFree(buffer);
  return st;
}

// ---- Monitor timings ----------------------------------------------------------

// 56-byte record of the registry value Monitor.Timings.
struct MONITOR_TIMING_RECORD {
  ULONG ulWidth;
  ULONG ulHeight;
  ULONG ulBitsPerPixel;
  ULONG ulRefresh;
  ULONG ulPixelClockKHz;
  // The order must match the eight u16 fields that start at htotal in CRT, because
  // vTimingEntryFromRecord copies them by position.
  ULONG ulTiming[8];   // htotal, hfp, hsync, hbp, vtotal, vfp, vsync, vbp
  ULONG ulSyncFlags;
};
static_assert(sizeof(MONITOR_TIMING_RECORD) == kTimingRecordBytes);

// One accepted user timing (72 bytes): mode and the library's timing block.
struct TAVO_TIMING_ENTRY {
  ULONG ulWidth;
  ULONG ulHeight;
  ULONG ulBitsPerPixel;
  // Stays 0 from the memset. It is the fourth of five ULONGs that put Timing at offset 20.
  ULONG ulZero;
  ULONG ulRefresh;
  CRT Timing;
};
static_assert(sizeof(TAVO_TIMING_ENTRY) == 72 && offsetof(TAVO_TIMING_ENTRY, Timing) == 20);

// A record that would make the timing divide by zero, wrap or underflow is
// refused before it reaches the library.
BOOLEAN bTimingRecordUsable(const MONITOR_TIMING_RECORD& m) {
  // Zero width, height, depth and refresh together would make bVideoModeIsValidAndSet take the
  // mode from its record argument, and any single zero would be refused there.
  if (!m.ulWidth || !m.ulHeight || !m.ulBitsPerPixel || !m.ulRefresh) return FALSE;
  if (m.ulWidth > 0xFFFF || m.ulHeight > 0xFFFF) return FALSE;
  if (!m.ulPixelClockKHz || m.ulPixelClockKHz > kMaxPixelClockKHz) return FALSE;
  // Each value is narrowed to u16 later, so a larger one would be silently cut.
  for (ULONG v : m.ulTiming)
    if (v > 0xFFFF) return FALSE;
  // Summed in 64 bits. The total must hold the visible part, front porch, sync and back porch: 640
  // + 16 + 96 + 48 = 800, so a horizontal total of 800 passes and 799 is refused. A larger total
  // passes too.
  const ULONGLONG hsum = static_cast<ULONGLONG>(m.ulWidth) + m.ulTiming[1] + m.ulTiming[2] + m.ulTiming[3];
  const ULONGLONG vsum = static_cast<ULONGLONG>(m.ulHeight) + m.ulTiming[5] + m.ulTiming[6] + m.ulTiming[7];
  return m.ulTiming[0] && m.ulTiming[4] && m.ulTiming[0] >= hsum && m.ulTiming[4] >= vsum;
}

// Expects a record that passed bTimingRecordUsable: neither the narrowing to u16 nor the
// multiplication by 1000 is checked here.
void vTimingEntryFromRecord(TAVO_TIMING_ENTRY* e, const MONITOR_TIMING_RECORD& m, USHORT board) {
  std::memset(e, 0, sizeof(*e));
  e->ulWidth = m.ulWidth;
  e->ulHeight = m.ulHeight;
  e->ulBitsPerPixel = ulUserTimingDepth(board, m.ulBitsPerPixel);
  e->ulRefresh = m.ulRefresh;
  e->Timing.sync_flags = m.ulSyncFlags;
  // kHz to Hz: 25175 becomes 25175000.
  e->Timing.pixel_clock = m.ulPixelClockKHz * 1000;
  e->Timing.hfreq = 0;
  e->Timing.refresh = static_cast<u16>(m.ulRefresh);
  // Treats the eight fields from htotal on as an array, so they must stay consecutive u16 members
  // of CRT.
  u16* t = &e->Timing.htotal;
  for (int i = 0; i < 8; ++i) t[i] = static_cast<u16>(m.ulTiming[i]);
}

// Compares without regard to ASCII case. A shorter name stops the loop at its terminator, which
// differs from the expected character, so nothing beyond it is read.
BOOLEAN bNameIs(PCWSTR name, const char* expected) {
  if (!name) return FALSE;
  size_t i = 0;
  for (; expected[i]; ++i) {
    WCHAR a = name[i], b = static_cast<unsigned char>(expected[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<WCHAR>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<WCHAR>(b + 32);
    if (a != b) return FALSE;
  }
  return name[i] == 0;
}

// Exact comparison of a REG_SZ value (value_length bytes) with a text.
BOOLEAN bValueTextIs(const WCHAR* data, ULONG value_length, const char* text) {
  // Works in whole characters and does not rely on a terminator. "Exclusive" matches with 18 bytes
  // as well as with 20 bytes that include the final zero, whereas "Exclusive2" fails on the
  // character after the text. Case matters here, unlike in bNameIs.
  ULONG chars = value_length / sizeof(WCHAR), i = 0;
  for (; text[i]; ++i)
    if (i >= chars || data[i] != static_cast<unsigned char>(text[i])) return FALSE;
  return i == chars || data[i] == 0;
}

// Context shared by the three Monitor.Timings callbacks. Counting needs hwde, filling adds entries
// and capacity, matching uses match and found instead. Callers zero it first, since count is only
// ever incremented.
struct TimingsQuery {
  PHW_DEVICE_EXTENSION hwde;
  ULONG count;                  // records accepted
  TAVO_TIMING_ENTRY* entries;   // NULL: count only
  ULONG capacity;
  const VIDEO_MODE_INFORMATION* match;  // the record to match (matching query)
  TAVO_TIMING_ENTRY* found;
};

// Walks the value's records and calls fn for each usable one with its entry.
template <class Fn>
VP_STATUS ForEachTimingRecord(PHW_DEVICE_EXTENSION hwde, PVOID value_data, ULONG value_length, Fn fn) {
  const USHORT board = usBoardCodeGet(hwde);
  // A trailing partial record is ignored: 120 bytes hold two records and 8 spare bytes. A value
  // shorter than one record still ends in NO_ERROR, which is why callers test count besides the
  // status.
  const ULONG records = value_length / kTimingRecordBytes;
  for (ULONG i = 0; i < records; ++i) {
    MONITOR_TIMING_RECORD m;
    // Copied out because the registry data need not be aligned for ULONG access.
    std::memcpy(&m, static_cast<const UCHAR*>(value_data) + i * kTimingRecordBytes, sizeof(m));
    if (!bTimingRecordUsable(m)) continue;
    TAVO_TIMING_ENTRY e;
    vTimingEntryFromRecord(&e, m, board);
    // fn returns false to stop the walk. The entry lives on this stack frame, so a callback that
    // keeps it must copy it.
    if (!fn(e)) break;
  }
  return NO_ERROR;
}

// Checks without setting. The timing block is honoured only while ulMonitorSelect is nonzero, so
// that field must be set before the counting and filling queries run.
BOOLEAN bTimingEntryValid(PHW_DEVICE_EXTENSION hwde, TAVO_TIMING_ENTRY& e) {
  return bVideoModeIsValidAndSet(hwde, nullptr, FALSE, e.ulWidth, e.ulHeight, e.ulBitsPerPixel, e.ulRefresh,
                                 &e.Timing);
}

}  // namespace

// ---- Registry callbacks -------------------------------------------------------------

VP_STATUS T_RegistryMonitorSelectCallback(PVOID, PVOID context, PWSTR value_name, PVOID value_data,
                                          ULONG value_length) {
  if (!context || !value_data || !value_length || !bNameIs(value_name, "Monitor.Select"))
    return ERROR_INVALID_PARAMETER;
  const WCHAR* text = static_cast<const WCHAR*>(value_data);
  // Any other text gives 0, meaning no selection, and still counts as success.
  ULONG state = 0;
  if (bValueTextIs(text, value_length, "Prefere"))
    state = 1;
  else if (bValueTextIs(text, value_length, "Exclusive"))
    state = 2;
  *static_cast<PULONG>(context) = state;
  return NO_ERROR;
}

// First of two passes over the value; the result sizes the array that
// T_RegistryMonitorTimingsQueryAvailableCallback fills.
VP_STATUS T_RegistryMonitorTimingsQueryNumberAvailableCallback(PVOID, PVOID context, PWSTR value_name,
                                                               PVOID value_data, ULONG value_length) {
  auto* q = static_cast<TimingsQuery*>(context);
  if (!q || !q->hwde || !value_data || !value_length || !bNameIs(value_name, "Monitor.Timings"))
    return ERROR_INVALID_PARAMETER;
  return ForEachTimingRecord(q->hwde, value_data, value_length, [&](TAVO_TIMING_ENTRY& e) {
    if (bTimingEntryValid(q->hwde, e)) ++q->count;
    return true;
  });
}

VP_STATUS T_RegistryMonitorTimingsQueryAvailableCallback(PVOID, PVOID context, PWSTR value_name, PVOID value_data,
                                                         ULONG value_length) {
  auto* q = static_cast<TimingsQuery*>(context);
  if (!q || !q->hwde || !q->entries || !value_data || !value_length || !bNameIs(value_name, "Monitor.Timings"))
    return ERROR_INVALID_PARAMETER;
  return ForEachTimingRecord(q->hwde, value_data, value_length, [&](TAVO_TIMING_ENTRY& e) {
    // Guards the array should the second pass accept more records than the first one counted.
    if (q->count >= q->capacity) return false;
    if (bTimingEntryValid(q->hwde, e)) q->entries[q->count++] = e;
    return true;
  });
}

VP_STATUS T_RegistryMonitorTimingsQueryMatchingCallback(PVOID, PVOID context, PWSTR value_name, PVOID value_data,
                                                        ULONG value_length) {
  auto* q = static_cast<TimingsQuery*>(context);
  if (!q || !q->hwde || !q->match || !q->found || !value_data || !value_length ||
      !bNameIs(value_name, "Monitor.Timings"))
    return ERROR_INVALID_PARAMETER;
  const VIDEO_MODE_INFORMATION* r = q->match;
  // Multiplied in 64 bits so that odd plane and bit counts from the caller cannot wrap into a
  // matching depth.
  const ULONGLONG depth = static_cast<ULONGLONG>(r->NumberOfPlanes) * r->BitsPerPlane;
  return ForEachTimingRecord(q->hwde, value_data, value_length, [&](TAVO_TIMING_ENTRY& e) {
    // The first match wins and later duplicates are not looked at. The library is not asked here;
    // bSetVideoMode validates the entry it gets back.
    if (e.ulWidth == r->VisScreenWidth && e.ulHeight == r->VisScreenHeight && e.ulBitsPerPixel == depth &&
        e.ulRefresh == r->Frequency) {
      *q->found = e;
      ++q->count;
      return false;
    }
    return true;
  });
}

// ---- Validation and mode set -----------------------------------------------------------

BOOLEAN bOverrideMCLK(PHW_DEVICE_EXTENSION hwde, ULONG width, ULONG, ULONG, ULONG) {
  // Called by bVideoModeIsValidAndSet ahead of the specification, for plain checks as well as for
  // real sets, so listing modes also programs the clocks of these boards.
  HDL* h = hwde ? hwde->pHandle : nullptr;
  if (!h) return FALSE;
  const USHORT board = usBoardCodeGet(hwde);
  const BOOLEAN permedia = board == GFX_BOARD_VELARA_LITE_2 || board == GFX_BOARD_VELARA_LITE_2_AGP ||
                           board == GFX_BOARD_VELARA_LITE_2V || board == GFX_BOARD_VELARA_LITE_2R;
  if (!permedia && board != GFX_BOARD_VELARA_PRO_GEOMETRY) return FALSE;
  vReadDefaultMCLK(h);
  if (permedia) {
    ulHzGetAndSetMCLK(hwde, 0, pwTavoWide(u"PermediaClockSpeed"), ulDefaultMCLK[0], 40000000, 120000000);
  } else {
    ulHzGetAndSetMCLK(hwde, 0, pwTavoWide(u"GlintGammaClockSpeed"), ulDefaultMCLK[0], 40000000, 120000000);
    // At width 640 the default for device 1 is a fixed 60 MHz instead of the clock read from the
    // library; a registry value can still replace either.
    ulHzGetAndSetMCLK(hwde, 1, pwTavoWide(u"GlintClockSpeed"), width == 640 ? 60000000 : ulDefaultMCLK[1], 40000000,
                      120000000);
  }
  return TRUE;
}

ULONG ulHzGetAndSetMCLK(PHW_DEVICE_EXTENSION hwde, ULONG device, PCWSTR value_name, ULONG default_hz, ULONG min_hz,
                        ULONG max_hz) {
  HDL* h = hwde ? hwde->pHandle : nullptr;
  if (!h || device >= 3) return 0;
  // Rounded up to whole MHz: 66666666 Hz gives 67.
  const ULONG default_mhz = static_cast<ULONG>((static_cast<ULONGLONG>(default_hz) + 999999) / 1000000);
  ULONG mhz = default_mhz;
  if (!NT_SUCCESS(Reg_GetValue_REG_DWORD(hwde, value_name, &mhz, default_mhz, TAVO_KEY_SERVICE))) mhz = default_mhz;
  // Compared in MHz so that a large registry value cannot wrap into range.
  ULONG hz = default_hz;
  // A value equal to the rounded default keeps the exact default, so 67 leaves 66666666 Hz rather
  // than 67000000. With limits of 40 and 120 MHz, 80 gives 80000000 and 130 falls back to the
  // default, which is itself not held to the limits.
  if (mhz != default_mhz && mhz >= min_hz / 1000000 && mhz <= max_hz / 1000000) hz = mhz * 1000000;
  GfxHwMCLKSet(h, static_cast<u16>(device), hz);
  return hz;
}

// One path for listing, checking and setting. With all four numbers 0 the mode is read from
// record, otherwise record is output only. It may be null for a check, but a set needs it.
BOOLEAN bVideoModeIsValidAndSet(PHW_DEVICE_EXTENSION hwde, PVIDEO_MODE_INFORMATION record, BOOLEAN set, ULONG width,
                                ULONG height, ULONG depth, ULONG refresh, const CRT* timing) {
  HDL* h = hwde ? hwde->pHandle : nullptr;
  if (!h || !h->hdw[0]) return FALSE;
  if (!width && !height && !depth && !refresh) {
    if (!record) return FALSE;
    const ULONGLONG d = static_cast<ULONGLONG>(record->NumberOfPlanes) * record->BitsPerPlane;
    width = record->VisScreenWidth;
    height = record->VisScreenHeight;
    // More than 32 bits becomes 0, which the test for zero values below refuses.
    depth = d > 32 ? 0 : static_cast<ULONG>(d);
    refresh = record->Frequency;
  }
  // The limits hold for the values actually used.
  if (!width || !height || !depth || !refresh) return FALSE;
  if (refresh > kMaxRefresh || width > 0xFFFF || height > 0xFFFF) return FALSE;

  const USHORT board = usBoardCodeGet(hwde);
  const ULONG cm = ulColorMode(board, depth);
  if (bExcludedByBoard(hwde, board, width, height, depth, refresh, timing != nullptr)) return FALSE;
  const BOOLEAN search = bBoardHasFrameSearch(board);
  bOverrideMCLK(hwde, width, height, depth, refresh);

  // The block is used only with a selection in force and a nonzero pixel clock; otherwise the
  // library gets the plain refresh rate. The board exclusions above looked at the pointer alone.
  const CRT* block = (hwde->ulMonitorSelect != 0 && timing && timing->pixel_clock) ? timing : nullptr;
  mode_spec spec;
  // Stands if the search tries nothing, as happens with a width above 2048, so the mode is refused
  // and the unfilled spec is not used.
  GFX_ERR st = GFX_ERR_BAD_MODE;
  ULONG used_cm = cm;
  if (search) {
    // Tries frame widths from the first that holds the visible width: 1152 tries 1152, then 1280,
    // then 1536 and so on. Leaving on success keeps that attempt's specification in spec.
    for (const Resolution& fw : kResolutions) {
      if (fw.width < width) continue;
      st = CreateSpec(h, &spec, board, width, height, refresh, block, fw.width, cm);
      if (st == GFX_OK) break;
    }
  } else {
    st = CreateSpec(h, &spec, board, width, height, refresh, block, 0, cm);
    // Without the search, an 8-bit mode refused with 8-bit guns gets a second try with 6-bit guns.
    // used_cm carries the outcome into the record and from there to the palette code.
    if (st != GFX_OK && cm == GFX_CM_8_8) {
      used_cm = GFX_CM_8_6;
      st = CreateSpec(h, &spec, board, width, height, refresh, block, 0, used_cm);
    }
  }
  if (st != GFX_OK) return FALSE;

  // Only modes that leave room for a second buffer, when asked for.
  if (hwde->pContext && (hwde->pContext->ulFlags & TAVO_FLAG_DOUBLE_BUFFER_ONLY) && search &&
      board != GFX_BOARD_VELARA_220 && board != GFX_BOARD_VELARA_LITE_2 && board != GFX_BOARD_VELARA_LITE_2_AGP &&
      board != GFX_BOARD_VELARA_LITE_2V) {
    const ULONGLONG bpl = static_cast<ULONGLONG>(spec.frame_width) * spec.bpp / 8;
    const ULONGLONG mem = static_cast<ULONGLONG>(h->hdw[0]->mem_size) * 1024;
    // Two screens plus 16 spare lines must fit. 1024x768 with 4096 bytes per line needs 1552 *
    // 4096 = 6356992 bytes: 8192 KB are enough, 6144 KB are not.
    if (height * 2ull * bpl + 16 * bpl > mem) return FALSE;
  }

  // Written before the program runs, so record is changed even if the set fails afterwards.
  if (record) vFillModeRecord(record, spec, width, height, depth, refresh, used_cm);
  if (!set) return TRUE;
  if (!record) return FALSE;

  BOOLEAN alloc_failed = FALSE;
  st = GenerateAndExecute(h, &spec, &alloc_failed, TRUE);
  if (st != GFX_OK) return FALSE;
  // Whether the mode is double-buffered is known once the program ran.
  record->DriverSpecificAttributeFlags =
      hwde->ulCapabilities | (GfxOptionQuery(h, GFX_OPT_DOUBLE_BUFFER) ? GLINT_CAPS_DOUBLE_BUFFERED : 0);
  // Updated only after a successful run; the palette functions take their shift from this copy.
  hwde->CurrentMode = *record;
  return TRUE;
}

// With a selection in force the user timing for the requested mode is tried first. If none matches
// or it fails, the record goes through the ordinary path with a refresh rate; a failed try may
// have refilled it, but with the same size, depth and rate.
BOOLEAN bSetVideoMode(PHW_DEVICE_EXTENSION hwde, PVIDEO_MODE_INFORMATION record) {
  if (!hwde || !record) return FALSE;
  if (hwde->ulMonitorSelect == 1 || hwde->ulMonitorSelect == 2) {
    TAVO_TIMING_ENTRY e;
    TimingsQuery q{};
    q.hwde = hwde;
    q.match = record;
    q.found = &e;
    if (VideoPortGetRegistryParameters(hwde, pwTavoWide(u"Monitor.Timings"), FALSE,
                                       T_RegistryMonitorTimingsQueryMatchingCallback, &q) == NO_ERROR &&
        q.count &&
        bVideoModeIsValidAndSet(hwde, record, TRUE, e.ulWidth, e.ulHeight, e.ulBitsPerPixel, e.ulRefresh, &e.Timing))
      return TRUE;
  }
  return bVideoModeIsValidAndSet(hwde, record, TRUE, 0, 0, 0, 0, nullptr);
}

// Returns the number of valid modes, which can exceed max_records; surplus modes are counted but
// not stored. With null records it only counts, which lets a caller size its buffer by the same
// walk. Selection 1 lists the grid: its timings come into play in bSetVideoMode.
ULONG ulGetValidVideoModes(PHW_DEVICE_EXTENSION hwde, PVIDEO_MODE_INFORMATION records, ULONG max_records) {
  if (!hwde || !hwde->pHandle) return 0;
  ULONG n = 0;
  VIDEO_MODE_INFORMATION rec;
  auto add = [&]() {
    if (records && n < max_records) records[n] = rec;
    ++n;
  };
  if (hwde->ulMonitorSelect == 2 && hwde->pMonitorTimings) {
    auto* entries = static_cast<TAVO_TIMING_ENTRY*>(hwde->pMonitorTimings);
    for (ULONG i = 0; i < hwde->ulMonitorTimingCount; ++i) {
      TAVO_TIMING_ENTRY& e = entries[i];
      if (bVideoModeIsValidAndSet(hwde, &rec, FALSE, e.ulWidth, e.ulHeight, e.ulBitsPerPixel, e.ulRefresh,
                                  &e.Timing))
        add();
    }
    if (n) return n;
    // No user timing is usable: list the grid from now on.
    hwde->ulMonitorSelect = 0;
  }
  // Resolution varies slowest and refresh fastest. The rate limit leaves six of the nine rates, so
  // 12 * 4 * 6 = 288 candidates are validated on each walk.
  for (const Resolution& res : kResolutions)
    for (ULONG d : kDepths)
      for (ULONG r : kRefreshRates)
        if (r <= kMaxRefresh && bVideoModeIsValidAndSet(hwde, &rec, FALSE, res.width, res.height, d, r, nullptr))
          add();
  return n;
}

ULONG ulGetNumOfValidVideoModes(PHW_DEVICE_EXTENSION hwde) { return ulGetValidVideoModes(hwde, nullptr, 0); }

BOOLEAN bGetValidVideoModes(PHW_DEVICE_EXTENSION hwde, PVIDEO_MODE_INFORMATION records, ULONG max_records) {
  return records && max_records && ulGetValidVideoModes(hwde, records, max_records) != 0;
}

VOID vSelectBoard(PHW_DEVICE_EXTENSION hwde, ULONG index) {
  if (!hwde || !hwde->pContext || index >= TAVO_MAX_BOARDS) return;
  // Recorded even when that slot has no handle. bVgaModeSet reads it to decide on the BIOS call.
  hwde->pContext->ulCurrentBoard = index;
  if (HDL* h = hwde->pContext->pHandle[index]) GfxBoardSelect(h);
}

// Reloads the selection and the accepted timings. Earlier state is dropped first, so it can be
// called again, and each failure ends with selection 0 and no array. On success the array belongs
// to hwde and is freed by the next call.
VOID vbMonitorTimingsGetParameters(PHW_DEVICE_EXTENSION hwde) {
  if (!hwde) return;
  if (hwde->pMonitorTimings) vFree(hwde->pMonitorTimings);
  hwde->pMonitorTimings = nullptr;
  hwde->ulMonitorTimingCount = 0;
  hwde->ulMonitorSelect = 0;

  ULONG state = 0;
  if (VideoPortGetRegistryParameters(hwde, pwTavoWide(u"Monitor.Select"), FALSE,
                                     T_RegistryMonitorSelectCallback, &state) != NO_ERROR)
    state = 0;
  if (state != 1 && state != 2) return;
  // Validation of a user timing uses its block only with a selection in force.
  hwde->ulMonitorSelect = state;

  TimingsQuery q{};
  q.hwde = hwde;
  if (VideoPortGetRegistryParameters(hwde, pwTavoWide(u"Monitor.Timings"), FALSE,
                                     T_RegistryMonitorTimingsQueryNumberAvailableCallback, &q) != NO_ERROR ||
      !q.count) {
    hwde->ulMonitorSelect = 0;
    return;
  }
  // 72 bytes for each entry counted by the first pass, which also becomes the capacity of the
  // second.
  auto* entries = static_cast<TAVO_TIMING_ENTRY*>(pvAllocate(q.count * sizeof(TAVO_TIMING_ENTRY)));
  if (!entries) {
    hwde->ulMonitorSelect = 0;
    return;
  }
  TimingsQuery fill{};
  fill.hwde = hwde;
  fill.entries = entries;
  fill.capacity = q.count;
  if (VideoPortGetRegistryParameters(hwde, pwTavoWide(u"Monitor.Timings"), FALSE,
                                     T_RegistryMonitorTimingsQueryAvailableCallback, &fill) != NO_ERROR ||
      !fill.count) {
    vFree(entries);
    hwde->ulMonitorSelect = 0;
    return;
  }
  hwde->pMonitorTimings = entries;
  // The number actually stored, which may be below the number allocated.
  hwde->ulMonitorTimingCount = fill.count;
}

// ---- VGA text mode --------------------------------------------------------------------

BOOLEAN bVgaModeSet(PHW_DEVICE_EXTENSION hwde, BOOLEAN no_bios_call) {
  HDL* h = hwde ? hwde->pHandle : nullptr;
  if (!h || !h->hdw[0]) return FALSE;
  mode_spec spec;
  std::memset(&spec, 0, sizeof(spec));
  spec.flags = GFX_MODE_TEXT | GFX_MODE_VGA;
  if (usBoardCodeGet(hwde) == GFX_BOARD_KORVEN_NOTE_PANEL) spec.flags |= GFX_MODE_FLAT_PANEL;
  spec.vga_mode = 3;
  BOOLEAN alloc_failed = FALSE;
  GenerateAndExecute(h, &spec, &alloc_failed, FALSE);
  if (alloc_failed) return FALSE;
  if (hwde->pContext && hwde->pContext->ulCurrentBoard == 0 && !no_bios_call) {
    VIDEO_X86_BIOS_ARGUMENTS regs{};
    // AH 0 selects the BIOS set-mode function and AL 3 the 80x25 colour text mode. The call is
    // made for board 0 only, and can be suppressed by the caller.
    regs.Eax = 3;
    VideoPortInt10(hwde, &regs);
  }
  return TRUE;
}

// ---- Palette ------------------------------------------------------------------------------

namespace {

// The request's bounds: 4 header bytes and 4 bytes per entry, at least one
// entry, inside the 256 registers.
VP_STATUS stsPaletteCheck(const VIDEO_CLUT* clut, ULONG input_length) {
  if (!clut || input_length < 4) return ERROR_INSUFFICIENT_BUFFER;
  // 256 entries need 256 * 4 + 4 = 1028 bytes. The four-byte test above comes first because
  // NumEntries itself lies in that header.
  if (static_cast<ULONGLONG>(clut->NumEntries) * 4 + 4 > input_length) return ERROR_INSUFFICIENT_BUFFER;
  // Entry 250 with a count of 6 ends exactly at 256 and passes; a count of 7 is refused.
  if (!clut->NumEntries || clut->FirstEntry > 255 || static_cast<ULONG>(clut->FirstEntry) + clut->NumEntries > 256)
    return ERROR_INVALID_PARAMETER;
  return NO_ERROR;
}

// A palette-driven mode with 6-bit guns takes the top 6 bits of each component.
ULONG ulPaletteShift(PHW_DEVICE_EXTENSION hwde) {
  // 255 >> 2 gives 63, the largest 6-bit value.
  return (hwde->CurrentMode.BitsPerPlane == 8 && hwde->CurrentMode.NumberRedBits == 6) ? 2 : 0;
}

// Registers of the DAC window (at the DAC's base of region 0), and the
// board-control register read after each palette byte as a delay.
constexpr ULONG kDacPaletteData = GLINT_DAC_REG(DAC_PALETTE_DATA) - GLINT_DAC_BASE;
constexpr ULONG kDacBoardControl = GLINT_BOARD_CONTROL - GLINT_DAC_BASE;
static_assert(kDacPaletteData == 8 && kDacBoardControl == 0x800);

// Finds the first mapped control aperture and returns its DAC base, or null, which the callers
// take as no DAC to write.
PUCHAR pucGlintDacWindow(HDL* h) {
  MEMBASES* mb = h->membases;
  if (!mb) return nullptr;
  for (i16 i = 0; i < mb->count && i < GFX_MAX_APERTURES; ++i)
    if (mb->entry[i].kind == GFX_AP_GLINT_CTRL && mb->entry[i].mapped)
      return reinterpret_cast<PUCHAR>(static_cast<ULONG_PTR>(mb->entry[i].mapped)) + GLINT_DAC_BASE;
  return nullptr;
}

// The mapped address of a port through the board's access-range table.
PUCHAR pucPortAddress(PHW_DEVICE_EXTENSION hwde, ULONG port) {
  LONG i = lAccessRangeIsAlreadyMapped(hwde, hwde->AccessRanges,
                                       hwde->ulAccessRangeCount < TAVO_MAX_ACCESS_RANGES ? hwde->ulAccessRangeCount
                                                                                          : TAVO_MAX_ACCESS_RANGES,
                                       port);
  // No range holds the port, or below, the range is unmapped or was released; the marker for a
  // released range is not null and needs its own test.
  if (i < 0) return nullptr;
  PVOID m = hwde->pAccessRangeMapped[i];
  if (!m || reinterpret_cast<ULONG_PTR>(m) == TAVO_RANGE_RELEASED) return nullptr;
  // The offset of the port in its range is kept: with a range starting at 0x3C0, port 0x3C8 lies 8
  // bytes past the mapping.
  return static_cast<PUCHAR>(m) + (port - hwde->AccessRanges[i].RangeStart.u.LowPart);
}

}  // namespace

// Does not check first and count; T_PaletteSet_GLINT has done so with stsPaletteCheck.
VOID vPaletteSetLUT_GLINT(PHW_DEVICE_EXTENSION hwde, ULONG first, ULONG count, const VIDEO_CLUTDATA* colours) {
  PUCHAR window = hwde && hwde->pHandle ? pucGlintDacWindow(hwde->pHandle) : nullptr;
  if (!window || !colours) return;
  const ULONG shift = ulPaletteShift(hwde);
  // The index is written once. The loop then relies on the DAC moving to the next entry after red,
  // green and blue, so the order and number of data writes matter.
  VideoPortWriteRegisterUchar(window, static_cast<UCHAR>(first));
  for (ULONG i = 0; i < count; ++i) {
    const UCHAR rgb[3] = {colours[i].Red, colours[i].Green, colours[i].Blue};
    for (UCHAR c : rgb) {
      VideoPortWriteRegisterUchar(window + kDacPaletteData, static_cast<UCHAR>(c >> shift));
      VideoPortReadRegisterUchar(window + kDacBoardControl);
    }
  }
}

// Same sequence as vPaletteSetLUT_GLINT without the delaying read after each byte.
VOID vPaletteSetLUT_GLP2(PHW_DEVICE_EXTENSION hwde, ULONG first, ULONG count, const VIDEO_CLUTDATA* colours) {
  PUCHAR window = hwde && hwde->pHandle ? pucGlintDacWindow(hwde->pHandle) : nullptr;
  if (!window || !colours) return;
  const ULONG shift = ulPaletteShift(hwde);
  VideoPortWriteRegisterUchar(window, static_cast<UCHAR>(first));
  for (ULONG i = 0; i < count; ++i) {
    VideoPortWriteRegisterUchar(window + kDacPaletteData, static_cast<UCHAR>(colours[i].Red >> shift));
    VideoPortWriteRegisterUchar(window + kDacPaletteData, static_cast<UCHAR>(colours[i].Green >> shift));
    VideoPortWriteRegisterUchar(window + kDacPaletteData, static_cast<UCHAR>(colours[i].Blue >> shift));
  }
}

VP_STATUS T_PaletteSet_GLINT(PHW_DEVICE_EXTENSION hwde, const VIDEO_CLUT* clut, ULONG input_length) {
  VP_STATUS st = stsPaletteCheck(clut, input_length);
  if (st != NO_ERROR) return st;
  HDL* h = hwde ? hwde->pHandle : nullptr;
  // Without a handle nothing is written, yet the request counts as done; a missing DAC window, by
  // contrast, is reported.
  if (!h) return NO_ERROR;
  if (!pucGlintDacWindow(h)) return ERROR_INVALID_PARAMETER;
  const auto* colours = reinterpret_cast<const VIDEO_CLUTDATA*>(clut->LookupTable);
  // Picks the writer without the delay reads when the library reports this option.
  if (GfxOptionQuery(h, GFX_OPT_PERMEDIA2))
    vPaletteSetLUT_GLP2(hwde, clut->FirstEntry, clut->NumEntries, colours);
  else
    vPaletteSetLUT_GLINT(hwde, clut->FirstEntry, clut->NumEntries, colours);
  return NO_ERROR;
}

VP_STATUS T_PaletteSet_S3(PHW_DEVICE_EXTENSION hwde, const VIDEO_CLUT* clut, ULONG input_length) {
  VP_STATUS st = stsPaletteCheck(clut, input_length);
  if (st != NO_ERROR) return st;
  if (!hwde) return ERROR_INVALID_PARAMETER;
  // Each port through the range that holds it, wherever that range starts.
  PUCHAR index_port = pucPortAddress(hwde, 0x3C8), data_port = pucPortAddress(hwde, 0x3C9);
  if (!index_port || !data_port) return ERROR_INVALID_PARAMETER;
  const ULONG shift = ulPaletteShift(hwde);
  const auto* colours = reinterpret_cast<const VIDEO_CLUTDATA*>(clut->LookupTable);
  for (ULONG i = 0; i < clut->NumEntries; ++i) {
    // The index is set again for each entry, so this loop does not depend on the DAC advancing
    // between entries, only within one colour. The sum stays within 255 thanks to stsPaletteCheck.
    VideoPortWritePortUchar(index_port, static_cast<UCHAR>(clut->FirstEntry + i));
    VideoPortWritePortUchar(data_port, static_cast<UCHAR>(colours[i].Red >> shift));
    VideoPortWritePortUchar(data_port, static_cast<UCHAR>(colours[i].Green >> shift));
    VideoPortWritePortUchar(data_port, static_cast<UCHAR>(colours[i].Blue >> shift));
  }
  return NO_ERROR;
}

// Makes the next bOverrideMCLK on a board it handles read the clocks afresh. Both must be reset
// together: with the flag left set, the zeros would be used as defaults.
VOID vModesForgetDefaultMCLK(void) {
  std::memset(ulDefaultMCLK, 0, sizeof(ulDefaultMCLK));
  bDefaultMCLKRead = FALSE;
}
