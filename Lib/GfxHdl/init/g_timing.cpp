// GLINT and PERMEDIA screen timing: the gen_timing slot that programs the
// video timing generator from the mode spec's timing block, writes back what the
// hardware's precision reached, hands over to the clock step, and sets the
// auxiliary registers; and the sync-polarity writers of the final phase.
#include "g_gen.h"

namespace {

// Pixels per timing unit (D) and the multiplier (M) of device 0, as the
// palette phase's DAC setter left them. A DAC setter that never ran leaves
// zeros: one pixel per unit is used then, so nothing divides by zero.
struct units {
  u32 d, m;
  u32 u(u32 x) const { return (x + d / 2) / d * m; }
  u32 px(u32 v) const { return v * d / m; }
};

units device_units(HDL* h) {
  const hdw_record* r = h->rec[0];
  units k{r ? r->h_div : 1u, r ? r->h_mul : 1u};
  if (k.d == 0) k.d = 1;
  if (k.m == 0) k.m = 1;
  return k;
}

// Keeps the line frequency when the line length changed: the pixel clock
// follows the rounded line.
void rescale_clock(mode_spec* spec, u32 old_htotal) {
  if (spec->timing.htotal == old_htotal || old_htotal == 0) return;
  u32 clock = (u32)(((uint64_t)spec->clock + old_htotal / 2) / old_htotal * spec->timing.htotal);
  spec->clock = clock;
  spec->timing.pixel_clock = clock;
}

}  // namespace

void _i_glint_vtg_values(HDL* h, const mode_spec* spec, u16* v) {
  const units k = device_units(h);
  const CRT& c = spec->timing;
  v[0] = (u16)k.u(c.htotal);
  v[1] = (u16)k.u(c.hfp);
  v[2] = (u16)k.u(c.hfp + c.hsync);
  v[3] = (u16)k.u(c.hfp + c.hsync + c.hbp);
  v[4] = c.vtotal;
  v[5] = (u16)(c.vfp + 1);
  v[6] = (u16)(c.vfp + c.vsync + 1);
  v[7] = (u16)(c.vfp + c.vsync + c.vbp);
  v[8] = (u16)(v[3] - 2);
  v[9] = (u16)(v[0] - 2);
  v[10] = (u16)(v[7] - 1);
  v[11] = v[7];
}

void _i_glint_vtg_values_permedia(HDL* h, const mode_spec* spec, u16* v) {
  const units k = device_units(h);
  const CRT& c = spec->timing;
  const u32 blank = k.u(c.hfp + c.hsync + c.hbp);
  v[0] = (u16)((u32)spec->frame_width * spec->bpp / 64);
  v[1] = (u16)(k.u(c.htotal) - 1);
  v[2] = (u16)blank;
  v[3] = (u16)blank;
  v[4] = (u16)k.u(c.hfp);
  v[5] = (u16)k.u(c.hfp + c.hsync);
  v[6] = (u16)(c.vtotal - 1);
  v[7] = (u16)(c.vfp + c.vsync + c.vbp);
  v[8] = c.vfp;
  v[9] = (u16)(c.vfp + c.vsync);
  v[10] = 0;
}

GFX_ERR _i_glint_vtg_setall(HDL* h, u16 dev, emit_state* s, const u16* values) {
  _i_glint_emit_out_ctl(h, dev, s, GLINT_VTG_SERIAL_CLK, 1);
  _i_glint_emit_out_ctl(h, dev, s, GLINT_VTG_MODE_CTL, 0);
  for (u32 i = 0; i < GLINT_VTG_VALUES; i++) _i_glint_emit_out_ctl(h, dev, s, GLINT_VTG_REG(i), values[i]);
  return _i_glint_emit_out_ctl(h, dev, s, GLINT_VTG_FRAME_ROW_ADDR, 0);
}

GFX_ERR _i_glint_vtg_setall_permedia(HDL* h, u16 dev, emit_state* s, const u16* values) {
  GFX_ERR st = GFX_OK;
  for (u32 i = 0; i < PERMEDIA_VTG_VALUES - 1; i++) st = _i_glint_emit_out_ctl(h, dev, s, GLINT_VTG_REG(1 + i), values[i]);
  if (st == GFX_OK) st = _i_glint_emit_out_ctl(h, dev, s, GLINT_VTG_REG(0), values[PERMEDIA_VTG_VALUES - 1]);  // screen base
  return st;
}

GFX_ERR _i_glint_gen_timing_primary(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
  u16 v[GLINT_VTG_VALUES];
  _i_glint_vtg_values(h, spec, v);
  _i_glint_vtg_setall(h, dev, s, v);

  const units k = device_units(h);
  CRT& c = spec->timing;
  const u32 old_htotal = c.htotal;
  c.htotal = (u16)k.px(v[0]);
  c.hfp = (u16)k.px(v[1]);
  c.hsync = (u16)k.px((u16)(v[2] - v[1]));
  c.hbp = (u16)k.px((u16)(v[3] - v[2]));
  rescale_clock(spec, old_htotal);
  _i_glint_set_clock(h, dev, s, spec);
  return GFX_OK;
}

GFX_ERR _i_glint_gen_timing_permedia(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
  u16 v[PERMEDIA_VTG_VALUES];
  _i_glint_vtg_values_permedia(h, spec, v);
  _i_glint_vtg_setall_permedia(h, dev, s, v);

  const units k = device_units(h);
  CRT& c = spec->timing;
  const u32 old_htotal = c.htotal;
  const u32 front = v[4], sync_end = v[5], blank = v[2];
  c.htotal = (u16)k.px((u32)v[1] + 1);
  c.hfp = (u16)k.px(front);
  c.hsync = (u16)k.px((u16)(sync_end - front));
  c.hbp = (u16)k.px((u16)(blank - sync_end));
  rescale_clock(spec, old_htotal);
  _i_glint_set_clock(h, dev, s, spec);
  return GFX_OK;
}

u32 _i_glint_calc_fifo_threshold_p2(HDL* h, const mode_spec* spec) {
  const u32 mclk = h->rec[0] ? h->rec[0]->mclk : 0;
  const i32 k = (i32)(spec->clock / 1000);
  i32 high, low;
  if (mclk <= 60000000) {
    high = 10;
    low = 6;
  } else {
    // Signed: a fast pixel clock drives the subtraction below zero, which
    // must clamp to the bottom of the range, not wrap to its top.
    switch (spec->bpp) {
      case 8: high = 33 - k * 13 / 180000; break;
      case 15:
      case 16: high = 32 - k * 21 / 180000; break;
      case 24: high = 30 - k * 22 / 150000; break;
      case 32: high = 31 - k * 31 / 135000; break;
      default: high = 5; break;
    }
    if (high < 6) high = 6;
    if (high > 31) high = 31;
    low = high - 4;
  }
  return 0x10000u | (u32)high << 8 | (u32)low;
}

GFX_ERR _i_glint_set_aux_regs(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
  const u16 chip = h->rec[dev]->chip_code;
  const u16 board = h->rec[0]->board_code;
  const bool dbl = (spec->flags & GFX_MODE_DOUBLE_BUFFER) != 0;
  switch (chip) {
    case GLINT_CHIP_300SX: _i_glint_emit_out_ctl(h, dev, s, GLINT_VTG_SERIAL_CLK, h->rec[0]->mem_size <= 2048 ? 1 : 5); break;
    case GLINT_CHIP_500TX:
    case GLINT_CHIP_MX: {
      _i_glint_emit_out_ctl(h, dev, s, GLINT_VTG_SERIAL_CLK, 5);
      // 4 on the boards named and for any double-buffered mode.
      const bool four = board == GFX_BOARD_VELARA_LITE || board == GFX_BOARD_VELARA_PRO_DUAL ||
                        board == GFX_BOARD_VELARA_PRO_GEOMETRY || dbl;
      _i_glint_emit_out_ctl(h, dev, s, GLINT_VTG_MODE_CTL, four ? 4 : 0x44);
      break;
    }
    case GLINT_CHIP_P2:
    case GLINT_CHIP_P2A:
    case GLINT_CHIP_P2V: _i_glint_emit_out_ctl(h, dev, s, GLINT_VTG_SERIAL_CLK, _i_glint_calc_fifo_threshold_p2(h, spec)); break;
    default: break;
  }
  if (dbl) GfxOptionSet(h, GFX_OPT_DOUBLE_BUFFER);
  else GfxOptionClear(h, GFX_OPT_DOUBLE_BUFFER);
  return GFX_OK;
}

GFX_ERR _i_glint_gen_timing(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
  const bool permedia = GfxOptionQuery(h, GFX_OPT_PERMEDIA) || GfxOptionQuery(h, GFX_OPT_PERMEDIA2);
  if (!permedia) {
    if (!GfxOptionQuery(h, GFX_OPT_GLINT_BOARD)) return GFX_OK;
    if (dev == 0) _i_glint_gen_timing_primary(h, dev, s, spec);
  } else if (dev == 0) {
    _i_glint_gen_timing_permedia(h, dev, s, spec);
  }
  _i_glint_set_aux_regs(h, dev, s, spec);
  return GFX_OK;
}

GFX_ERR _i_glint_set_sync_polarity_glint(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
  const u32 f = spec->timing.sync_flags;
  u32 v = 0x90;
  if (!(f & GFX_SYNC_HPOS)) v |= 0x02;  // horizontal sync active low
  if (!(f & GFX_SYNC_VPOS)) v |= 0x08;  // vertical sync active low
  return _i_glint_emit_out_ctl(h, dev, s, GLINT_VTG_POLARITY, v);
}

GFX_ERR _i_glint_set_sync_polarity_permedia(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
  const u16 chip = GfxHwQueryGlintChipCode(h);
  const u32 f = spec->timing.sync_flags;
  u32 v = 1;
  if (glint_is_p2(chip)) {
    // The sync fields stay active high; the DAC sets the polarity.
    v |= 1u << 3 | 1u << 5;
  } else {
    v |= (f & GFX_SYNC_HPOS ? 1u : 3u) << 3;
    v |= (f & GFX_SYNC_VPOS ? 1u : 3u) << 5;
  }
  if (spec->scan & 1) v |= 1u << 2;
  if (((chip == GLINT_CHIP_P2 || chip == GLINT_CHIP_P2A) && spec->bpp > 8) || chip == GLINT_CHIP_P2V) v |= 1u << 16;
  _i_glint_emit_out_ctl(h, dev, s, GLINT_VIDEO_CONTROL, v);
  return _i_glint_emit_ctl_store_word(h, dev, s, GLINT_VGA_SEQ_INDEX, 0x4005);
}
