// Init-code generation framework: frames the program (header, mode name,
// info block, end), installs the family generation slots of each present
// device and runs the phases over devices 0, 1, 2. The buffer is written and
// measured in one pass; a short buffer reports the size needed.
#include <cstring>

#include "gfxfamily.h"
#include "gfxlib.h"
#include "gfxspec.h"

namespace {

bool device_present(HDL* h, u16 dev) {
  return GfxOptionQuery(h, (u16)(GFX_OPT_DEV0_PRESENT + dev)) && h->rec[dev];
}

GFX_ERR emit_simple(HDL* h, emit_state* s, u32 opcode, u32 operand = 0) {
  return _i_emitcode(h, s, IC_FIRST(opcode, 1), {emit_operand(operand)});
}

// What a pass may change outside the mode spec: the device records (clocks
// written back, shadow registers) and the board's option bits. Kept so that
// an overflow leaves the board as it was and the retry makes the same program.
struct board_snapshot {
  hdw_record rec[GFX_MAX_DEVICES];
  bool has_rec[GFX_MAX_DEVICES];
  u32 opt_bits[3];
  bool has_opt;
};

void take_snapshot(HDL* h, board_snapshot* b) {
  for (u16 d = 0; d < GFX_MAX_DEVICES; d++) {
    b->has_rec[d] = h->rec[d] != nullptr;
    if (b->has_rec[d]) std::memcpy(&b->rec[d], h->rec[d], sizeof(hdw_record));
  }
  b->has_opt = h->opt != nullptr;
  if (b->has_opt) std::memcpy(b->opt_bits, h->opt->bits, sizeof(b->opt_bits));
}

// Puts the values back; pointers the pass may have set up (name copy,
// EEPROM cache and records) stay as they are now, so nothing is leaked.
void restore_snapshot(HDL* h, const board_snapshot* b) {
  for (u16 d = 0; d < GFX_MAX_DEVICES; d++) {
    hdw_record* r = h->rec[d];
    if (!b->has_rec[d] || !r) continue;
    char* name = r->board_name;
    u16* records = r->timing_records;
    u16* shadow = r->eerom_shadow;
    std::memcpy(r, &b->rec[d], sizeof(hdw_record));
    r->board_name = name;
    r->timing_records = records;
    r->eerom_shadow = shadow;
  }
  if (b->has_opt && h->opt) std::memcpy(h->opt->bits, b->opt_bits, sizeof(b->opt_bits));
}

}  // namespace

// Slots in GFX_GEN_* order: initial, basic, frame, palette, timing, final,
// VGA return, VGA fix-up.
gfx_gen_family gfx_gen_table[GFX_GEN_FAMILY_ROWS] = {
    {.family = GFX_FAMILY_S3,
     .slot = {_i_ks3_gen_initial, _i_ks3_gen_basic, _i_ks3_gen_frame, _i_ks3_gen_palette, _i_ks3_gen_timing,
              _i_ks3_gen_final, _i_ks3_gen_vga, _i_ks3_gen_vga_fixup},
     .spec_frame = _i_ks3_spec_frame},
    {.family = GFX_FAMILY_3D,
     .slot = {_i_glint_gen_initial, _i_glint_gen_basic, _i_glint_gen_frame, _i_glint_gen_palette,
              _i_glint_gen_timing, _i_glint_gen_final, _i_glint_gen_vga, _i_glint_gen_vga_fixup},
     .spec_frame = _i_glint_spec_frame},
};

const gfx_gen_family* _i_gen_family(u16 family) {
  for (const gfx_gen_family& f : gfx_gen_table)
    if (f.family == family) return &f;
  return nullptr;
}

gfx_gen_fn* _i_gen_slot(hdw_record* rec, u32 slot) {
  gfx_gen_fn* first = &rec->gen_initial;
  return slot < GFX_GEN_SLOTS ? first + slot : nullptr;
}

GFX_ERR _i_gen_init_hdw(HDL* h, u16 dev) {
  if (!h || dev >= GFX_MAX_DEVICES || !h->rec[dev]) return GFX_ERR_BAD_HANDLE;
  hdw_record* r = h->rec[dev];
  const gfx_gen_family* row = _i_gen_family(r->family);
  for (u32 i = 0; i < GFX_GEN_SLOTS; i++) *_i_gen_slot(r, i) = row ? row->slot[i] : nullptr;
  return GFX_OK;
}

GFX_ERR _i_gen_phase(HDL* h, emit_state* s, mode_spec* spec, u32 slot) {
  for (u16 d = 0; d < GFX_MAX_DEVICES; d++) {
    if (!device_present(h, d)) continue;
    gfx_gen_fn* fn = _i_gen_slot(h->rec[d], slot);
    if (!fn || !*fn) continue;
    GFX_ERR st = (*fn)(h, d, s, spec);
    // The warning only says the slot adapted the mode spec; it is no failure.
    if (st != GFX_OK && st != GFX_WARN_SPEC_MODIFIED) return st;
  }
  return GFX_OK;
}

// ---- Program frame ------------------------------------------------------------

GFX_ERR _i_gen_initial(HDL* h, emit_state* s, mode_spec* spec) {
  // The caller's name need not be terminated within its field.
  char name[sizeof(spec->name) + 1];
  std::memcpy(name, spec->name, sizeof(spec->name));
  name[sizeof(spec->name)] = '\0';
  GFX_ERR st = _i_emitcode(h, s, IC_HEADER, {});
  if (!st) st = _i_emitcode(h, s, IC_FIRST(OPC_MODE_NAME, 0), {emit_lo(spec->vga_mode), emit_text(name)});
  return st;
}

GFX_ERR _i_gen_final(HDL* h, emit_state* s, mode_spec*) { return _i_emitcode(h, s, IC_END, {}); }

namespace {

GFX_ERR emit_hardware_info(HDL* h, emit_state* s) {
  hdw_record* r = h->rec[0];
  return _i_emitcode(h, s, IC_FIRST(OPC_HARDWARE_INFO, 5),
                     {emit_word(r ? r->board_code : 0), emit_word(r ? r->mclk : 0), emit_word(r ? r->dac_code : 0),
                      emit_word(r ? r->clock_code : 0)});
}

}  // namespace

GFX_ERR _i_gen_info(HDL* h, emit_state* s, mode_spec* spec) {
  const CRT& c = spec->timing;
  const u32 pitch = (u32)spec->frame_width * spec->bpp / 8;
  GFX_ERR st = _i_emitcode(h, s, IC_FIRST(OPC_MODE_INFO, 5),
                           {emit_word(spec->xres), emit_word(spec->yres), emit_word(spec->colormode),
                            emit_word((spec->flags & 0xFFF) | GFX_MODE_GRAPHICS)});
  if (!st)
    st = _i_emitcode(h, s, IC_FIRST(OPC_FRAME_INFO, 5),
                     {emit_operand(spec->pages), emit_word(pitch), emit_word(spec->frame_width),
                      emit_word(spec->frame_height), emit_word(spec->bpp)});
  if (!st)
    st = _i_emitcode(h, s, IC_FIRST(OPC_MONITOR_INFO, 5),
                     {emit_word(spec->clock), emit_word(spec->hfreq), emit_word(spec->refresh), emit_word(c.sync_flags)});
  if (!st) st = emit_hardware_info(h, s);
  if (!st)
    st = _i_emitcode(h, s, IC_FIRST(OPC_TIMING_INFO, 10),
                     {emit_word(c.htotal), emit_word(c.hfp), emit_word(c.hsync), emit_word(c.hbp), emit_word(c.vtotal),
                      emit_word(c.vfp), emit_word(c.vsync), emit_word(c.vbp), emit_word(c.sync_flags)});
  return st;
}

// ---- Program kinds ----------------------------------------------------------------

GFX_ERR _i_gen_mode(HDL* h, emit_state* s, mode_spec* spec) {
  emit_state head = *s;
  GFX_ERR st = _i_gen_initial(h, s, spec);
  if (!st) st = _i_gen_info(h, s, spec);
  for (u32 slot = GFX_GEN_INITIAL; slot <= GFX_GEN_FINAL && !st; slot++) st = _i_gen_phase(h, s, spec, slot);
  if (!st) st = _i_gen_final(h, s, spec);

  // The generators may have changed the clocks: the program's head is
  // written again with the final values, whatever the status.
  _i_gen_initial(h, &head, spec);
  _i_crt_recalc(h, spec, spec->timing.pixel_clock);
  _i_gen_info(h, &head, spec);
  _i_export_hdw(h);
  return st;
}

GFX_ERR _i_gen_timing_only(HDL* h, emit_state* s, mode_spec* spec) {
  emit_state head = *s;
  GFX_ERR st = _i_gen_info(h, s, spec);
  if (!st) st = _i_gen_phase(h, s, spec, GFX_GEN_PALETTE);
  if (!st) st = _i_gen_phase(h, s, spec, GFX_GEN_TIMING);
  if (!st) st = _i_gen_final(h, s, spec);
  _i_crt_recalc(h, spec, spec->timing.pixel_clock);
  _i_gen_info(h, &head, spec);
  return st;
}

GFX_ERR _i_gen_info_vga(HDL* h, emit_state* s, mode_spec* spec) {
  GFX_ERR st;
  switch (spec->vga_mode) {
    case 0:  // the interpreter runs mode 0 as mode 3
    case 3:
      st = _i_emitcode(h, s, IC_FIRST(OPC_MODE_INFO, 5), {emit_word(80), emit_word(25), emit_word(1), emit_word(0x5)});
      break;
    case 0x12:
      st = _i_emitcode(h, s, IC_FIRST(OPC_MODE_INFO, 5), {emit_word(640), emit_word(480), emit_word(1), emit_word(0x4)});
      break;
    default: return GFX_ERR_BAD_MODE;
  }
  if (!st) st = emit_hardware_info(h, s);
  return st;
}

GFX_ERR _i_gen_common_vga(HDL* h, emit_state* s, mode_spec* spec) {
  const bool no_vga = GfxOptionQuery(h, GFX_OPT_NO_VGA) != 0;
  GFX_ERR st = GFX_OK;
  if (!no_vga) {
    st = emit_simple(h, s, OPC_FIND_ADDR);
    if (!st) st = _i_emit_rmw_sr(h, s, 1, 0xDF, 0x20);   // screen off
    if (!st) st = _i_emit_delay(h, s, 100);
    if (!st) st = _i_emit_rmw_cr(h, s, 0x17, 0x7F, 0);   // sync stopped
    if (!st) st = _i_emit_delay(h, s, 100);
  }
  if (!st) st = _i_gen_phase(h, s, spec, GFX_GEN_VGA);
  if (no_vga || st) return st;

  st = emit_simple(h, s, OPC_INIT_VGA, spec->vga_mode & 0xFF);
  if (!st) st = emit_simple(h, s, OPC_LOAD_PLT_VGA);
  if (!st && (spec->flags & GFX_MODE_TEXT)) st = emit_simple(h, s, OPC_LOAD_FONT_VGA);
  if (!st) st = _i_gen_phase(h, s, spec, GFX_GEN_VGA_FIXUP);
  if (!st) st = _i_emit_delay(h, s, 1000);
  if (!st) st = _i_emit_rmw_cr(h, s, 0x17, 0x7F, 0x80);  // sync running
  if (!st) st = _i_emit_rmw_sr(h, s, 1, 0xDF, 0);        // screen on
  return st;
}

GFX_ERR _i_gen_vga_mode(HDL* h, emit_state* s, mode_spec* spec) {
  // A mode the interpreter cannot set is refused now: run, the program would
  // blank the screen and stop the sync before it failed.
  if (spec->vga_mode != 0 && spec->vga_mode != 3 && spec->vga_mode != 0x12) return GFX_ERR_BAD_MODE;
  GFX_ERR st = _i_gen_initial(h, s, spec);
  if (!st) st = _i_gen_info_vga(h, s, spec);
  if (!st) st = _i_gen_common_vga(h, s, spec);
  if (!st) st = _i_gen_final(h, s, spec);
  return st;
}

// ---- Entry --------------------------------------------------------------------------

GFX_ERR GfxInitcodeGenerate(HDL* h, mode_spec* spec, u32* buffer, u32* size) {
  if (!h) return GFX_ERR_NULL_HANDLE;
  if (!spec) return GFX_ERR_NULL_SPEC;
  if (!size) return GFX_ERR_NULL;

  mode_spec saved = *spec;
  const u32 flags = spec->flags;
  for (u16 d = 0; d < GFX_MAX_DEVICES; d++)
    if (device_present(h, d)) _i_gen_init_hdw(h, d);

  GFX_ERR st;
  if (!GfxOptionQuery(h, GFX_OPT_INITCODE)) {
    st = GFX_ERR_UNSUPPORTED_BOARD;
  } else {
    board_snapshot board;
    take_snapshot(h, &board);
    emit_state s;
    _i_emit_init(&s, buffer, *size);
    const bool full = !(flags & GFX_MODE_VGA) && !(flags & GFX_MODE_TIMING_ONLY);
    if (flags & GFX_MODE_VGA) st = _i_gen_vga_mode(h, &s, spec);
    else if (flags & GFX_MODE_TIMING_ONLY) st = _i_gen_timing_only(h, &s, spec);
    else st = _i_gen_mode(h, &s, spec);

    *size = s.count * 4;
    if (_i_emit_overflow(&s)) {
      *spec = saved;
      restore_snapshot(h, &board);
      if (full) _i_export_hdw(h);   // the export matches the restored records again
      st = GFX_ERR_INITCODE_OVERFLOW;
    }
  }
  spec->flags = flags;
  return st;
}
