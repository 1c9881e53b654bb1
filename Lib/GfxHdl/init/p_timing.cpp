// Timing lookup for a mode specification: the board's EEPROM timing records,
// then the built-in table, then a CRT timing computed by formula; and the
// helpers that unpack a record, move the back porch and derive frequencies.
#include <cstring>

#include "gfxint.h"
#include "gfxspec.h"

using u64 = uint64_t;
using i64 = int64_t;

// Built-in records (packed as in the EEPROM; back porches derived).
constexpr timing_record fixed_et[GFX_FIXED_TIMINGS] = {
    {{0x00B4, 0x821C, 0x0D2F, 0x0360, 0x5040, 0x0271, 0x1405, 0, 0}},  //  0 720x540 13500 kHz
    {{0x00B4, 0x81E0, 0x0D2F, 0x0360, 0x5040, 0x020D, 0x1806, 0, 0}},  //  1 720x480 13500 kHz
    {{0x00A0, 0x01E0, 0x1895, 0x0320, 0x4060, 0x020D, 0x2802, 0, 0}},  //  2 640x480 25172 kHz
    {{0x00A0, 0x01E0, 0x1EC3, 0x0340, 0x4028, 0x0208, 0x0403, 0, 0}},  //  3 640x480 31500 kHz
    {{0x00A0, 0x01E0, 0x1EC3, 0x0348, 0x4040, 0x01F4, 0x0403, 0, 0}},  //  4 640x480 31500 kHz
    {{0x00A0, 0x01E0, 0x2328, 0x0340, 0xE038, 0x01FD, 0x0403, 0, 0}},  //  5 640x480 36000 kHz
    {{0x00A0, 0x01E0, 0x2215, 0x0308, 0x4830, 0x01F4, 0x0403, 0, 0}},  //  6 640x480 34900 kHz
    {{0x00C8, 0x3258, 0x2710, 0x0420, 0xA080, 0x0274, 0x0404, 0, 0}},  //  7 800x600 40000 kHz
    {{0x00C8, 0x3258, 0x30D4, 0x0410, 0xE078, 0x029A, 0x9406, 0, 0}},  //  8 800x600 50000 kHz
    {{0x00C8, 0x3258, 0x3057, 0x0420, 0x4050, 0x0271, 0x0403, 0, 0}},  //  9 800x600 49500 kHz
    {{0x00C8, 0x3258, 0x36EE, 0x0418, 0x8040, 0x0277, 0x0403, 0, 0}},  // 10 800x600 56248 kHz
    {{0x00C8, 0x0258, 0x3F7A, 0x0400, 0x8060, 0x027A, 0x0403, 0, 0}},  // 11 800x600 65000 kHz
    {{0x0100, 0x8300, 0x2BD9, 0x04F0, 0x38B0, 0x0331, 0x0408, 0, 0}},  // 12 1024x768 44900 kHz
    {{0x0100, 0x0300, 0x3F7A, 0x0540, 0x6088, 0x0326, 0x0C06, 0, 0}},  // 13 1024x768 65000 kHz
    {{0x0100, 0x0300, 0x493E, 0x0530, 0x6088, 0x0326, 0x0C06, 0, 0}},  // 14 1024x768 75000 kHz
    {{0x0100, 0x3300, 0x4CE7, 0x0520, 0x4060, 0x0320, 0x0403, 0, 0}},  // 15 1024x768 78748 kHz
    {{0x0100, 0x3300, 0x5C49, 0x0560, 0xC060, 0x0328, 0x0403, 0, 0}},  // 16 1024x768 94500 kHz
    {{0x0100, 0x0300, 0x672E, 0x0520, 0x8070, 0x0324, 0x0403, 0, 0}},  // 17 1024x768 105656 kHz
    {{0x0120, 0x3360, 0x4E20, 0x05C0, 0x8060, 0x0389, 0x0403, 0, 0}},  // 18 1152x864 80000 kHz
    {{0x0120, 0x3360, 0x5BFE, 0x05C0, 0x8060, 0x0392, 0x0403, 0, 0}},  // 19 1152x864 94200 kHz
    {{0x0120, 0x0360, 0x6978, 0x1640, 0x0080, 0x0384, 0x0403, 0, 0}},  // 20 1152x864 108000 kHz
    {{0x0120, 0x3360, 0x781E, 0x1620, 0x0080, 0x038F, 0x0403, 0, 0}},  // 21 1152x864 123000 kHz
    {{0x0120, 0x0360, 0x83D6, 0x05C0, 0x4080, 0x0395, 0x281B, 0, 0}},  // 22 1152x864 135000 kHz
    {{0x0140, 0xB400, 0x4E20, 0x0620, 0x40D8, 0x048D, 0x040C, 0, 0}},  // 23 1280x1024 80000 kHz
    {{0x0140, 0x3400, 0x6978, 0x0698, 0xC070, 0x042A, 0x0403, 0, 0}},  // 24 1280x1024 108000 kHz
    {{0x0140, 0x3400, 0x83D6, 0x0698, 0x4090, 0x042A, 0x0403, 0, 0}},  // 25 1280x1024 135000 kHz
    {{0x0140, 0x3400, 0x99CF, 0x16C0, 0x00A0, 0x0430, 0x0403, 0, 0}},  // 26 1280x1024 157500 kHz
    {{0x0140, 0x3400, 0xB42D, 0x06C0, 0x40B0, 0x0430, 0x0403, 0, 0}},  // 27 1280x1024 184500 kHz
    {{0x0190, 0x84B0, 0x83D6, 0x1810, 0x4060, 0x04FE, 0x5005, 0, 0}},  // 28 1600x1200 135000 kHz
    {{0x0190, 0x34B0, 0x9E34, 0x1870, 0x00C0, 0x04E2, 0x0403, 0, 0}},  // 29 1600x1200 162000 kHz
    {{0x0190, 0x04B0, 0xAAE6, 0x0820, 0x80A0, 0x04EE, 0x0403, 0, 0}},  // 30 1600x1200 175000 kHz
    {{0x0190, 0x34B0, 0xC5C1, 0x1870, 0x00C0, 0x04E2, 0x0403, 0, 0}},  // 31 1600x1200 202500 kHz
    {{0x0190, 0x34B0, 0xD522, 0x0850, 0x40B0, 0x04E2, 0x0403, 0, 0}},  // 32 1600x1200 218248 kHz
    {{0x0190, 0x34B0, 0xE01F, 0x1870, 0x00C0, 0x04E2, 0x0403, 0, 0}},  // 33 1600x1200 229500 kHz
    {{0x0190, 0x34B0, 0xD522, 0x0850, 0x40B0, 0x0535, 0x0403, 0, 0}},  // 34 1600x1200 218248 kHz
    {{0x0190, 0x34B0, 0xCA26, 0x0818, 0x60A0, 0x04DB, 0x0403, 0, 0}},  // 35 1600x1200 207000 kHz
    {{0x01E0, 0x0438, 0xD2F0, 0x0A00, 0xC0D8, 0x0494, 0x0C03, 0, 0}},  // 36 1920x1080 216000 kHz
    {{0x01E0, 0x0438, 0xAFC8, 0x0A00, 0xC0D8, 0x0494, 0x0C03, 0, 0}},  // 37 1920x1080 180000 kHz
    {{0x01E0, 0x04B0, 0xEFBA, 0x1A18, 0x0100, 0x04E2, 0x0C03, 0, 0}},  // 38 1920x1200 245480 kHz
};

namespace {

constexpr u32 kRefreshDefault = 75000;      // mHz
constexpr u32 kRefreshMax = 500000;         // mHz
constexpr u32 kHfreqMax = 200000;           // Hz
constexpr u32 kRefreshWindow = 1201;        // mHz: a record matches within this
constexpr u32 kClockStep = 2250000;         // Hz: formula clocks are multiples of this
constexpr u32 kMinSyncNs = 800;             // horizontal sync of wide fast modes
constexpr u32 kSyncWidenLimit = 256;        // widening steps (a bound; the loop ends long before)

u16 granularity(HDL* h) {
  hdw_record* r = h ? h->rec[0] : nullptr;
  return r && r->h_gran ? r->h_gran : 1;
}

// Nearest multiple of the formula's clock step, saturated to 32 bits.
u32 round_clock(u64 p) {
  u64 r = (p + kClockStep / 2) / kClockStep * kClockStep;
  return r > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)r;
}

// The EEPROM records of device 0, bounded by the store when they lie in its
// shadow copy.
u32 eeprom_record_count(hdw_record* r) {
  if (!r || !r->timing_records) return 0;
  u32 count = r->timing_count;
  if (r->eerom_shadow && r->timing_records >= r->eerom_shadow) {
    u32 first = (u32)(r->timing_records - r->eerom_shadow);
    u32 room = r->eerom_size > first ? (r->eerom_size - first) / 9 : 0;
    if (count > room) count = room;
  }
  return count;
}

// The built-in records of one width lie from the first record of that width
// to the last: a search of the built-in table for a width walks only those
// (no other record has the width), in the same order. The index holds the
// table's widths ascending, made once from the constant table.
constexpr key_index<GFX_FIXED_TIMINGS> make_width_index() {
  key_index<GFX_FIXED_TIMINGS> ix;
  for (u32 i = 0; i < GFX_FIXED_TIMINGS; i++) ix.add((u16)((fixed_et[i].w[0] & 0x3FF) * 4), i);  // as _i_timing_x
  return ix;
}
constexpr key_index<GFX_FIXED_TIMINGS> kFixedWidths = make_width_index();

}  // namespace

u32 _i_timing_refresh(const timing_record* record) {
  timing_values t;
  _i_timing_decode(record, &t);
  return t.refresh_mhz;
}

const timing_record* _i_find_tim(HDL*, mode_spec* spec, u32 count, const timing_record* records) {
  if (!spec || !records || (!spec->xres && !spec->yres)) return nullptr;
  u32 first = 0, end = count;
  if (records == fixed_et && count == GFX_FIXED_TIMINGS && spec->xres) {
    const key_rows rows = kFixedWidths.find(spec->xres);
    first = rows.first;
    end = rows.end;
  }
  for (u32 i = end; i-- > first;) {
    const timing_record* rec = &records[i];
    // The size first: it rejects most records without decoding them.
    if (spec->xres && spec->xres != _i_timing_x(rec)) continue;
    if (spec->yres && spec->yres != _i_timing_y(rec)) continue;
    // Validity includes nonzero totals with room for porches and sync.
    timing_values t;
    if (!_i_timing_decode_valid(rec, &t)) continue;
    i64 diff = (i64)t.refresh_mhz - (i64)spec->refresh;
    if (diff <= -(i64)kRefreshWindow || diff >= (i64)kRefreshWindow) continue;
    spec->timing.sync_flags |= GFX_SYNC_FIXED;
    return rec;
  }
  return nullptr;
}

void _i_eeromtim2vm(mode_spec* spec, const timing_record* record) {
  if (!spec || !record) return;
  timing_values t;
  _i_timing_decode(record, &t);
  spec->xres = t.x;
  spec->yres = t.y;
  CRT& c = spec->timing;
  c.pixel_clock = t.pixel_clock;
  c.htotal = t.htotal;
  c.hfp = t.hfp;
  c.hsync = t.hsync;
  c.hbp = t.hbp;
  c.vtotal = t.vtotal;
  c.vfp = t.vfp;
  c.vsync = t.vsync;
  c.vbp = t.vbp;
  c.sync_flags |= t.sync_flags;
}

GFX_ERR _i_crt_synth(HDL* h, mode_spec* spec) {
  GFX_ERR status = GFX_OK;
  const u32 g = granularity(h);
  u32 x = spec->xres, y = spec->yres;

  if (x && x % g) {
    x = (x + g / 2) / g * g;
    status = GFX_WARN_SPEC_MODIFIED;
  }
  if (!x && !y) {
    x = 1024;
  } else if (!x) {
    x = y == 1024 ? 1280 : (y / 3) * 4;
    if (x % g) x = (x + g / 2) / g * g;
  }
  if (!y) y = (x != 1280 && x < 1820) ? (x / 4) * 3 : 1024;
  if (x < 120 || x > 2048 || y < 120 || y > 1536) return GFX_ERR_BAD_FRAME | status;
  spec->xres = (u16)x;
  spec->yres = (u16)y;

  u32 yy = y;
  if (GfxOptionQuery(h, GFX_OPT_DOUBLE_SCAN) && yy <= 240) {
    yy *= 2;
    spec->scan |= 1;
  }

  if (!spec->refresh && !spec->hfreq && !spec->clock) spec->refresh = kRefreshDefault;
  if (spec->refresh > kRefreshMax) {
    spec->refresh = kRefreshMax;
    status |= GFX_WARN_SPEC_MODIFIED;
  }
  if (spec->hfreq > kHfreqMax) {
    spec->hfreq = kHfreqMax;
    status |= GFX_WARN_SPEC_MODIFIED;
  }

  u32 hfp = 16;
  u32 hsync = yy > 480 ? ((yy / 7) - 2) & ~15u : 64;
  u32 hbp;
  if (x <= 640) hbp = 120;
  else if (x <= 800) hbp = x / 4 - 40;
  else if (x <= 1024) hbp = x / 14 + 103;
  else hbp = x * 2 / 7 - 116;
  hbp &= ~7u;
  u32 htotal = x + hfp + hsync + hbp;

  u32 vfp = 1, vsync = 3;
  u32 vbp = yy > 480 ? yy / 24 - 4 : 16;
  u32 vtotal = yy + vfp + vsync + vbp;

  spec->timing.sync_flags = 0;

  if (x >= 1280) {
    u32 r = spec->refresh ? spec->refresh / 1000 : spec->hfreq ? spec->hfreq / vtotal : 0;
    if (r > 75) {
      hfp = (hfp + 31) & ~31u;
      hsync = (hsync + 31) & ~31u;
      hbp = (hbp + 31) & ~31u;
      // k: pixels per millisecond; the sync must last at least 800 ns.
      u64 k = (u64)r * vtotal * htotal / 1000;
      for (u32 step = 0; k && step < kSyncWidenLimit; step++) {
        if ((u64)hsync * 1000000 / k >= kMinSyncNs) break;
        hsync += 32;
        htotal = x + hfp + hsync + hbp;
        k = (u64)r * vtotal * htotal / 1000;
      }
    }
    htotal = x + hfp + hsync + hbp;
  }

  CRT& c = spec->timing;
  c.htotal = (u16)htotal;
  c.hfp = (u16)hfp;
  c.hsync = (u16)hsync;
  c.hbp = (u16)hbp;
  c.vtotal = (u16)vtotal;
  c.vfp = (u16)vfp;
  c.vsync = (u16)vsync;
  c.vbp = (u16)vbp;

  if (spec->refresh) {
    u32 p = round_clock((u64)htotal * vtotal * (spec->refresh / 1000));
    if (!(spec->clock && spec->clock <= p)) spec->clock = p;
  }
  if (spec->hfreq) {
    u32 p = round_clock((u64)htotal * spec->hfreq);
    if (spec->clock && spec->clock <= p) {
      c.pixel_clock = spec->clock;
      return status;
    }
    spec->clock = p;
  }
  c.pixel_clock = spec->clock;
  return status;
}

void _i_crt_adjust(HDL*, mode_spec* spec) {
  CRT& c = spec->timing;
  u32 b = ((u32)spec->backporch + 4) & ~7u;
  spec->backporch = (u16)b;
  if (b && b != c.hbp && b < c.htotal) {
    u32 f = (c.pixel_clock + c.htotal / 2) / c.htotal;
    c.htotal = (u16)(c.htotal - c.hbp + b);
    c.hbp = (u16)b;
    u64 p = (u64)f * c.htotal;
    c.pixel_clock = p > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)p;
  } else {
    spec->backporch = 0;
  }
}

void _i_crt_recalc(HDL*, mode_spec* spec, u32 pixel_clock) {
  CRT& c = spec->timing;
  u32 hfreq = c.htotal ? (pixel_clock + c.htotal / 2) / c.htotal : 0;
  u32 refresh = c.vtotal ? (u32)(((u64)hfreq * 1000 + c.vtotal / 2) / c.vtotal) : 0;
  spec->clock = pixel_clock;
  spec->hfreq = hfreq;
  spec->refresh = refresh;
  c.pixel_clock = pixel_clock;
  c.hfreq = hfreq;
  c.refresh = (u16)(refresh / 1000);
}

GFX_ERR _i_mktim(HDL* h, mode_spec* spec) {
  if (!spec->refresh && !spec->hfreq && !spec->clock) spec->refresh = kRefreshDefault;

  const timing_record* match = nullptr;
  if (!(spec->flags & GFX_MODE_FORMULA_ONLY)) {
    hdw_record* r = h ? h->rec[0] : nullptr;
    u32 count = eeprom_record_count(r);
    if (count) {
      match = _i_find_tim(h, spec, count, reinterpret_cast<const timing_record*>(r->timing_records));
      if (match) spec->flags |= GFX_MODE_TRUSTED_TIMING;
    }
    if (!match) match = _i_find_tim(h, spec, GFX_FIXED_TIMINGS, fixed_et);
  }

  GFX_ERR status = GFX_OK;
  if (match) _i_eeromtim2vm(spec, match);
  else status = _i_crt_synth(h, spec);
  if (status != GFX_OK && status != GFX_WARN_SPEC_MODIFIED) return status;

  if (spec->backporch) _i_crt_adjust(h, spec);
  _i_crt_recalc(h, spec, spec->timing.pixel_clock);
  return status;
}
