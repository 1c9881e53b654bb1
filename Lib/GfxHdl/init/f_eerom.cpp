// Family-independent layer over the board parameter store: its 16-bit
// checksum, item access behind the checksum test, and the packed timing
// records kept from word 26 on. The physical store and its shadow copy belong
// to the family backend, reached through device 0's eerom_read / eerom_write.
#include "gfxint.h"

namespace {

// Largest shadow a family keeps (GLINT 64 words, S3 up to 128): a store size
// beyond it cannot describe the shadow and is refused.
constexpr u16 kMaxShadowWords = 128;
constexpr u16 kTimingFirstItem = 26;
constexpr u16 kTimingWords = 9;

hdw_record* rec0(HDL* h) { return h ? h->rec[0] : nullptr; }

u16 store_size(const hdw_record* r) {
  i16 n = r ? (i16)r->eerom_size : 0;
  return n > 0 ? (u16)n : 0;
}

// The shadow words and their count when they can be checked.
const u16* shadow(HDL* h, u16* count) {
  const hdw_record* r = rec0(h);
  u16 n = store_size(r);
  if (!r || !r->eerom_shadow || n == 0 || n > kMaxShadowWords) return nullptr;
  *count = n;
  return r->eerom_shadow;
}

bool eerom_usable(HDL* h) { return GfxOptionQuery(h, GFX_OPT_EEROM) && rec0(h); }

}  // namespace

u16 _i_crc_calc(const u16* words, u32 count) {
  u32 c = 0;
  if (!words) return 0;
  for (u32 k = 0; k < count; k++) {
    u16 w = words[k];
    for (u32 i = 0; i < 16; i++) {
      u32 bit = ((c >> 1) ^ (c >> 14) ^ (c >> 15) ^ (w >> i)) & 1;
      c = ((c << 1) | (bit ^ 1)) & 0xFFFF;
    }
  }
  return (u16)c;
}

u16 _i_eerom_crc_gen(HDL* h) {
  u16 n = 0;
  const u16* s = shadow(h, &n);
  if (!s) return 0;  // no shadow to protect
  u16 crc = _i_crc_calc(s + 1, n - 1u);
  h->rec[0]->eerom_shadow[0] = crc;
  return crc;
}

GFX_ERR _i_eerom_crc_check(HDL* h) {
  u16 n = 0;
  const u16* s = shadow(h, &n);
  if (!s) return GFX_ERR_CRC_EEROM;
  return s[0] == _i_crc_calc(s + 1, n - 1u) ? GFX_OK : GFX_ERR_CRC_EEROM;
}

// ---- Items ----------------------------------------------------------------

GFX_ERR _i_obsolete_1(HDL* h, u16 item, u32* value) {
  if (!value) return GFX_ERR_NULL;
  *value = 0;
  if (!eerom_usable(h)) return GFX_ERR_UNSUPPORTED_EEROM;
  hdw_record* r = rec0(h);
  u16 n = store_size(r);
  if (item >= n) return GFX_ERR_RANGE_EEROM;
  GFX_ERR e = _i_eerom_crc_check(h);
  if (e) return e;
  if (!r->eerom_read) return GFX_ERR_UNSUPPORTED_EEROM;
  u32 v = r->eerom_read(h, item) & 0xFFFF;
  // Item 3 is the 32-bit serial number, word 4 its high half.
  if (item == 3 && 4 < n) v |= (r->eerom_read(h, 4) & 0xFFFF) << 16;
  *value = v;
  return GFX_OK;
}

GFX_ERR _i_obsolete_2(HDL* h, u16 item, u32 value) {
  if (!eerom_usable(h)) return GFX_ERR_UNSUPPORTED_EEROM;
  hdw_record* r = rec0(h);
  u16 n = store_size(r);
  if (item >= n) return GFX_ERR_RANGE_EEROM;
  // The checksum word itself may be written over a broken checksum.
  if (item != 0) {
    GFX_ERR e = _i_eerom_crc_check(h);
    if (e) return e;
  }
  if (!r->eerom_write) return GFX_ERR_UNSUPPORTED_EEROM;
  GFX_ERR e = r->eerom_write(h, item, (u16)value);
  if (e) return e;
  if (item == 3 && 4 < n) return r->eerom_write(h, 4, (u16)(value >> 16));
  return GFX_OK;
}

GFX_ERR _i_obsolete_3(HDL* h, u16* words) {
  if (!eerom_usable(h)) return GFX_ERR_UNSUPPORTED_EEROM;
  if (!words) return GFX_ERR_NULL;
  *words = rec0(h)->eerom_size;
  return GFX_OK;
}

// ---- Timing records -------------------------------------------------------

u32 _i_timing_is_zero(const timing_record* rec) {
  if (!rec) return 0;
  for (u16 w : rec->w)
    if (w) return 0;
  return 1;
}

void _i_timing_decode(const timing_record* rec, timing_values* out) {
  if (!out) return;
  *out = {};
  if (!rec) return;
  const u16* w = rec->w;
  out->x = _i_timing_x(rec);
  out->y = _i_timing_y(rec);
  out->sync_flags = ((w[1] >> 12) & 1 ? 0x8u : 0u) | ((w[1] >> 13) & 1 ? 0x4u : 0u) | ((w[1] >> 15) & 1 ? 0x1u : 0u);
  out->pixel_clock = (u32)w[2] * 4000;
  out->htotal = w[3] & 0xFFF;
  out->hfp = (u16)(((w[3] & 0xF000) >> 6) | (w[4] >> 10));
  out->hsync = w[4] & 0x3FF;
  out->vtotal = w[5] & 0xFFF;
  out->vfp = (u16)(((w[5] & 0xF000) >> 6) | (w[6] >> 10));
  out->vsync = w[6] & 0x3FF;
  i32 hbp = (i32)out->htotal - out->x - out->hfp - out->hsync;
  i32 vbp = (i32)out->vtotal - out->y - out->vfp - out->vsync;
  out->hbp = hbp > 0 ? (u16)hbp : 0;
  out->vbp = vbp > 0 ? (u16)vbp : 0;
  if (out->htotal && out->vtotal) out->refresh_mhz = (out->pixel_clock / out->htotal) * 1000 / out->vtotal;
}

// Besides the field checks, a record must leave room for its porches and
// sync in both totals: a zero total would divide by zero and a short one
// make the back porch negative where the record is used.
u32 _i_timing_decode_valid(const timing_record* rec, timing_values* out) {
  _i_timing_decode(rec, out);
  if (!rec) return 0;
  const u16* w = rec->w;
  if (w[0] == 0xFFFF || (w[0] & 0x3FF) < 4) return 0;
  if (w[1] == 0xFFFF || (w[1] & 0xFFF) < 16) return 0;
  if (w[2] == 0xFFFF || w[2] == 0) return 0;
  const timing_values& t = *out;
  if (t.htotal == 0 || t.vtotal == 0) return 0;
  if ((u32)t.htotal < (u32)t.x + t.hfp + t.hsync) return 0;
  if ((u32)t.vtotal < (u32)t.y + t.vfp + t.vsync) return 0;
  return 1;
}

u32 _i_timing_is_valid(const timing_record* rec) {
  timing_values t;
  return _i_timing_decode_valid(rec, &t);
}

GFX_ERR _i_obsolete_4(HDL* h, u16 k, timing_record* out) {
  if (!eerom_usable(h)) return GFX_ERR_UNSUPPORTED_EEROM;
  if (!out) return GFX_ERR_NULL;
  GFX_ERR e = GFX_OK;
  if (k >= rec0(h)->timing_count) {
    e = GFX_ERR_RANGE_EEROM;
  } else {
    for (u16 i = 0; i < kTimingWords && !e; i++) {
      u32 v = 0;
      e = _i_obsolete_1(h, (u16)(kTimingFirstItem + kTimingWords * k + i), &v);
      out->w[i] = (u16)v;
    }
    if (!e && !_i_timing_is_valid(out)) e = GFX_ERR_BAD_EEROM;
  }
  if (e) *out = {};
  return e;
}

GFX_ERR _i_obsolete_5(HDL* h, u16 k, const timing_record* rec) {
  if (!eerom_usable(h)) return GFX_ERR_UNSUPPORTED_EEROM;
  if (k >= rec0(h)->timing_count) return GFX_ERR_RANGE_EEROM;
  if (!rec) return GFX_ERR_NULL;
  if (!_i_timing_is_valid(rec) && !_i_timing_is_zero(rec)) return GFX_ERR_BAD_EEROM;
  for (u16 i = 0; i < kTimingWords; i++) {
    GFX_ERR e = _i_obsolete_2(h, (u16)(kTimingFirstItem + kTimingWords * k + i), rec->w[i]);
    if (e) return e;
  }
  return GFX_OK;
}

GFX_ERR _i_obsolete_6(HDL* h, u16* count) {
  if (!eerom_usable(h)) return GFX_ERR_UNSUPPORTED_EEROM;
  if (!count) return GFX_ERR_NULL;
  *count = rec0(h)->timing_count;
  return GFX_OK;
}
