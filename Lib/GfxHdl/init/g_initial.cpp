// GLINT and PERMEDIA initial, final and VGA-return code: display off before
// a mode is programmed; after it the engine clears the frame, the palette
// is loaded, the sync polarity set, the VGA loop-through switched and, on a
// PERMEDIA 2, the palette read back; and the hand-back to the VGA.
#include "g_gen.h"

namespace {

bool is_permedia_board(HDL* h) { return GfxOptionQuery(h, GFX_OPT_PERMEDIA) || GfxOptionQuery(h, GFX_OPT_PERMEDIA2); }

// Leaves out GLINT_CHIP_P2V, which glint_is_p2 counts as a PERMEDIA 2. The palette read-back check
// and the VGA fix-up hang on this narrower test.
bool is_p2_not_2v(u16 chip) { return chip == GLINT_CHIP_P2 || chip == GLINT_CHIP_P2A; }

GFX_ERR emit_one(HDL* h, emit_state* s, u32 opcode) { return _i_emitcode(h, s, IC_FIRST(opcode, 1), {}); }

// Drops the emitter's status, so a failed emit goes unnoticed by code that calls this.
void out(HDL* h, u16 dev, emit_state* s, u32 reg, u32 value) { _i_glint_emit_out_ctl(h, dev, s, reg, value); }

// Points into the device's live record, which must exist. The values are copied into the program
// as it is emitted, so later changes to the shadows do not reach it.
const u32* shadow(HDL* h, u16 dev) { return gw(h->rec[dev])->shadow; }

// The PERMEDIA 2 palette read-back check (the interpreter restarts the
// program when the palette reads back wrong).
GFX_ERR emit_check_plt(HDL* h, emit_state* s) { return emit_one(h, s, OPC_CHECK_PLT); }

}  // namespace

GFX_ERR _i_glint_gen_initial_gamma(HDL* h, u16 dev, emit_state* s, mode_spec*) {
  out(h, dev, s, GLINT_TAG_REG(GLTAG_GAMMA_GEOMETRY_MODE), 0);
  out(h, dev, s, GLINT_TAG_REG(GLTAG_GAMMA_TRANSFORM_MODE), 0x03FFFC00);
  return _i_glint_emit_out_ctl(h, dev, s, GLINT_TAG_REG(GLTAG_GAMMA_NORMALIZE_MODE), 0);
}

// The branches exclude each other and their order counts: a Gamma board that also has
// GFX_OPT_GLINT_BOARD must meet the Gamma test first, or its geometry set-up would be skipped.
GFX_ERR _i_glint_gen_initial(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
  if (dev != 0) return GFX_OK;
  if (!GfxOptionQuery(h, GFX_OPT_NO_VGA)) emit_one(h, s, OPC_FIND_ADDR);
  if (GfxOptionQuery(h, GFX_OPT_PERMEDIA)) {
    // One word store fills the index and data ports together: the low byte 05 picks the register,
    // the high byte is its value. 0x4B05 in _i_glint_gen_vga works the same way.
    _i_glint_emit_ctl_store_word(h, dev, s, GLINT_VGA_SEQ_INDEX, 0x0005);  // sequencer register 5 = 0
    out(h, dev, s, GLINT_VIDEO_CONTROL, 0);
  } else if (GfxOptionQuery(h, GFX_OPT_PERMEDIA2)) {
    out(h, dev, s, GLINT_VIDEO_CONTROL, 0);
    out(h, dev, s, GLINT_VCLK_CTL, 0x3FE);
    _i_glint_emit_ctl_store_word(h, dev, s, GLINT_VGA_SEQ_INDEX, 0x0005);
  } else if (GfxOptionQuery(h, GFX_OPT_GAMMA)) {
    _i_glint_gen_initial_gamma(h, dev, s, spec);
    out(h, dev, s, GLINT_VTG_POLARITY, 0xD5);
  } else if (GfxOptionQuery(h, GFX_OPT_GLINT_BOARD)) {
    out(h, dev, s, GLINT_VTG_POLARITY, 0xD5);
  }
  return GFX_OK;
}

GFX_ERR _i_glint_gen_load_palette(HDL* h, u16, emit_state* s, mode_spec* spec) {
  // A numeric comparison: a ramp is loaded just for colour modes numbered above GFX_CM_8_8, so the
  // numbering of the modes matters here.
  const bool ramp = spec->colormode > GFX_CM_8_8 && GfxOptionQuery(h, GFX_OPT_DAC_RAMP);
  return emit_one(h, s, ramp ? OPC_LOAD_RAMP : OPC_LOAD_PLT);
}

GFX_ERR _i_glint_gen_loop_switch(HDL* h, u16 dev, emit_state* s, u32 mode) {
  // The mask clears bits 4 and 5 and the last argument sets them anew. From the 0xD5 written by
  // _i_glint_gen_initial, mode 0 gives 0xC5, then 0xF5; mode 1 gives 0xD5 again. Modes other than
  // 0 and 1 emit nothing.
  if (mode == 0) return _i_glint_emit_rmw_ctl(h, dev, s, GLINT_VTG_POLARITY, 0xFFFFFFCF, 0x30);
  if (mode == 1) {
    _i_glint_emit_rmw_ctl(h, dev, s, GLINT_VTG_POLARITY, 0xFFFFFFCF, 0x10);
    return _i_glint_emit_rmw_ctl(h, dev, s, GLINT_BOARD_CONTROL, 0xFFFFFFBF, 0);
  }
  return GFX_OK;
}

// Fills the frame with colour 0 by drawing one rectangle. The colour DDA, dither and local-buffer
// write modes are changed for the fill and put back from the shadows at the end.
GFX_ERR _i_glint_gen_clear_screen(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
  const u16 chip = GfxHwQueryGlintChipCode(h);
  if (chip == GLINT_CHIP_PERMEDIA || glint_is_p2(chip)) return _i_glint_permedia_gen_clear_screen(h, dev, s, spec);
  const u32* sh = shadow(h, dev);
  const bool dbl = (spec->flags & GFX_MODE_DOUBLE_BUFFER) != 0;
  const u16 board = h->rec[0]->board_code;
  const u32 fw = spec->frame_width, fh = spec->frame_height;

  out(h, dev, s, GLINT_TAG_REG(GLTAG_COLOR_DDA_MODE), 1);
  // Bit 0 is forced on and bit 1 off while the pixel-format bits stay: a shadow of 0x0F would be
  // sent as 0x0D.
  out(h, dev, s, GLINT_TAG_REG(GLTAG_DITHER_MODE), (sh[8] | 1u) & ~2u);
  out(h, dev, s, GLINT_TAG_REG(GLTAG_LB_WRITE_MODE), 0);
  out(h, dev, s, GLINT_TAG_REG(GLTAG_CONSTANT_COLOR), 0);
  out(h, dev, s, GLINT_CORE_BASE, 0);
  out(h, dev, s, GLINT_TAG_REG(GLTAG_DX_DOM), 0);
  // Coordinates carry their whole part in the upper 16 bits, so a width of 1280 is sent as
  // 0x05000000.
  out(h, dev, s, GLINT_TAG_REG(GLTAG_START_X_SUB), fw << 16);
  out(h, dev, s, GLINT_TAG_REG(GLTAG_DX_SUB), 0);
  if (dbl) out(h, dev, s, GLINT_LOCAL_BUFFER_STRAP, 1);
  out(h, dev, s, GLINT_TAG_REG(GLTAG_START_Y), (fh - 1) << 16);
  out(h, dev, s, GLINT_TAG_REG(GLTAG_COUNT), fh);
  out(h, dev, s, GLINT_TAG_REG(GLTAG_RENDER), 0x40);  // draw the rectangle
  // The offset counts pixels: at 32 bpp, 0x1000000 / 32 * 8 is 0x400000 pixels of 4 bytes, which
  // is 16 MB. The bpp test keeps the division from failing on zero.
  if (dbl && (board == GFX_BOARD_VELARA_PRO_DUAL || board == GFX_BOARD_VELARA_PRO_GEOMETRY) && spec->bpp) {
    // The second buffer, 16 MB further.
    out(h, dev, s, GLINT_TAG_REG(GLTAG_FB_PIXEL_OFFSET), 0x1000000u / spec->bpp * 8);
    out(h, dev, s, GLINT_TAG_REG(GLTAG_RENDER), 0x40);
    // Without this reset, later drawing would land in the second buffer.
    out(h, dev, s, GLINT_TAG_REG(GLTAG_FB_PIXEL_OFFSET), 0);
  }
  // A Sync marker through the output FIFO: the fill is done when its two
  // words (tag and value) arrive; they are read away.
  const u32 ap = _i_glint_ctl_aperture(h, 0);
  // The wait and the reads use device 0's aperture while the tag goes to dev; _i_glint_gen_final
  // calls with dev 0, so the two agree.
  out(h, dev, s, GLINT_TAG_REG(GLTAG_SYNC), 0);
  _i_emit_wait_mmio_dword(h, s, ap, 0x20, 0xFF, 2);
  _i_emit_read_dword(h, s, ap, 0x2000);
  _i_emit_read_dword(h, s, ap, 0x2000);

  out(h, dev, s, GLINT_TAG_REG(GLTAG_COLOR_DDA_MODE), sh[10]);
  out(h, dev, s, GLINT_TAG_REG(GLTAG_DITHER_MODE), sh[8]);
  out(h, dev, s, GLINT_TAG_REG(GLTAG_LB_WRITE_MODE), sh[2]);
  if (dbl) out(h, dev, s, GLINT_LOCAL_BUFFER_STRAP, 0);
  return GFX_OK;
}

GFX_ERR _i_glint_permedia_gen_clear_screen(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
  const u32* sh = shadow(h, dev);
  const u32 fw = spec->frame_width, fh = spec->frame_height;
  // The render command is cleared before and after the set-up.
  out(h, dev, s, GLINT_TAG_REG(GLTAG_WAIT_FOR_COMPLETION), 0);
  out(h, dev, s, GLINT_TAG_REG(GLTAG_FB_BLOCK_COLOR), 0);
  // Bit 10 of the read mode is switched off for the fill; the other bits keep their shadow value.
  out(h, dev, s, GLINT_TAG_REG(GLTAG_FB_READ_MODE), sh[5] & ~0x400u);
  out(h, dev, s, GLINT_TAG_REG(GLTAG_LOGICAL_OP_MODE), 0);
  out(h, dev, s, GLINT_TAG_REG(GLTAG_RASTERIZER_MODE), 0);
  out(h, dev, s, GLINT_TAG_REG(GLTAG_SCISSOR_MODE), 0);
  out(h, dev, s, GLINT_TAG_REG(GLTAG_CONSTANT_COLOR), 0);
  out(h, dev, s, GLINT_CORE_BASE, 0);
  out(h, dev, s, GLINT_TAG_REG(GLTAG_DX_DOM), 0);
  out(h, dev, s, GLINT_TAG_REG(GLTAG_START_X_SUB), fw << 16);
  out(h, dev, s, GLINT_TAG_REG(GLTAG_DX_SUB), 0);
  out(h, dev, s, GLINT_TAG_REG(GLTAG_DY), 0x10000);
  out(h, dev, s, GLINT_TAG_REG(GLTAG_WAIT_FOR_COMPLETION), 0);
  // Bands of at most 1024 lines (the frame height is a u16: at most 64).
  for (u32 b = 0, done = 0; done < fh; b++) {
    // A height of 1200 gives bands of 1024 and 176 lines; a height of zero draws nothing.
    const u32 n = fh - done < 1024 ? fh - done : 1024;
    out(h, dev, s, GLINT_TAG_REG(GLTAG_COUNT), n);
    out(h, dev, s, GLINT_TAG_REG(GLTAG_START_Y), 0);
    // Each band starts at Y 0 and is moved down by its pixel offset, b * 1024 lines of fw pixels.
    // Band 1 of a 1280-pixel frame begins at pixel 1310720.
    out(h, dev, s, GLINT_TAG_REG(GLTAG_FB_PIXEL_OFFSET), (b * fw) << 10);
    out(h, dev, s, GLINT_TAG_REG(GLTAG_RENDER), 0x48);
    done += n;
  }
  out(h, dev, s, GLINT_TAG_REG(GLTAG_WAIT_FOR_COMPLETION), 0x48);
  out(h, dev, s, GLINT_TAG_REG(GLTAG_SCISSOR_MODE), sh[7]);
  return GFX_OK;
}

// The steps keep their order: frame and palette are ready before the sync polarity is set, and a
// GLINT board switches its loop-through last of all.
GFX_ERR _i_glint_gen_final(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
  if (dev != 0) return GFX_OK;
  if (!is_permedia_board(h)) {
    if (!GfxOptionQuery(h, GFX_OPT_GLINT_BOARD)) return GFX_OK;
    if (!(spec->flags & GFX_MODE_NO_CLEAR)) _i_glint_gen_clear_screen(h, dev, s, spec);
    if (!(spec->flags & GFX_MODE_NO_PALETTE)) _i_glint_gen_load_palette(h, dev, s, spec);
    _i_emit_delay(h, s, 1000);
    if (h->rec[0]->dac_code == GLINT_DAC_RGB640) {
      // In 5-5-5 mode bit 15 of both pixels in a word becomes write-protected. This follows the
      // clear, which can still write zero to those bits.
      const u32 mask = spec->colormode == GFX_CM_16_555 ? 0x7FFF7FFF : 0xFFFFFFFF;
      out(h, dev, s, GLINT_TAG_REG(GLTAG_FB_HW_WRITE_MASK), mask);
      out(h, dev, s, GLINT_FB_GC_COLOR_MASK, mask);
    }
    _i_glint_set_sync_polarity_glint(h, dev, s, spec);
    _i_glint_gen_loop_switch(h, dev, s, 0);
    return GFX_OK;
  }
  if (!(spec->flags & GFX_MODE_NO_CLEAR)) _i_glint_permedia_gen_clear_screen(h, dev, s, spec);
  if (!(spec->flags & GFX_MODE_NO_PALETTE)) _i_glint_gen_load_palette(h, dev, s, spec);
  _i_emit_delay(h, s, 1000);
  _i_glint_set_sync_polarity_permedia(h, dev, s, spec);
  if (is_p2_not_2v(h->rec[0]->chip_code) && !(spec->flags & GFX_MODE_NO_P2_PLT_CHECK)) {
    // A clock of 25175000 is checked on a PCI board but not on an AGP one; a clock equal to the
    // threshold is checked.
    const u32 threshold = GfxOptionQuery(h, GFX_OPT_AGP) ? 33000000u : 16500000u;
    if (spec->clock >= threshold) emit_check_plt(h, s);
  }
  return GFX_OK;
}

// The loop-through is switched back for whichever device is passed, whereas the PERMEDIA path acts
// for device 0 alone.
GFX_ERR _i_glint_gen_vga(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
  if (!is_permedia_board(h)) {
    if (GfxOptionQuery(h, GFX_OPT_GLINT_BOARD)) _i_glint_gen_loop_switch(h, dev, s, 1);
    return GFX_OK;
  }
  if (dev != 0) return GFX_OK;
  _i_glint_gen_palette_vga(h, dev, s, spec);
  _i_glint_emit_ctl_store_word(h, dev, s, GLINT_VGA_SEQ_INDEX, 0x4B05);  // sequencer register 5 = 0x4B
  return GFX_OK;
}

GFX_ERR _i_glint_gen_vga_fixup(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
  if (dev != 0 || !is_p2_not_2v(h->rec[0]->chip_code)) return GFX_OK;
  // The VGA reads this register at 0x3CC and writes it at 0x3C2, hence two ports. A value of 0x67
  // is masked to 0x63 and becomes 0x6B.
  _i_emit_rmw_byte(h, s, 0x3CC, 0x3C2, 0xF3, 0x08);  // misc output: clock select 2
  _i_emit_delay(h, s, 1000);
  if (GfxOptionQuery(h, GFX_OPT_AGP)) {
    _i_emit_rmw_sr(h, s, 1, 0xF7, 0x08);
    _i_emit_delay(h, s, 1000);
  }
  // Unlike _i_glint_gen_final, no clock threshold applies here.
  if (!(spec->flags & GFX_MODE_NO_P2_PLT_CHECK)) emit_check_plt(h, s);
  return GFX_OK;
}
