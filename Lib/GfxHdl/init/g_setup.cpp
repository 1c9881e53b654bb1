// GLINT and PERMEDIA basic set-up: the control-register emit helpers every
// GLINT generator uses, the partial products of a frame width, and the
// gen_basic slot that brings each device's graphics core into a known state
// for the new mode, keeping the values in the device's shadow registers.
#include <cstring>

#include "g_gen.h"

// ---- Shadow registers -------------------------------------------------------------

const u32 _i_glint_shadow_reg[GLINT_SHADOWS] = {
    GLINT_LB_MEMORY_CTL, GLINT_TAG_REG(GLTAG_LB_READ_MODE), GLINT_TAG_REG(GLTAG_LB_WRITE_MODE), GLINT_FB_MEMORY_CTL,
    GLINT_FB_MODE_SEL, GLINT_TAG_REG(GLTAG_FB_READ_MODE), GLINT_TAG_REG(GLTAG_FB_WRITE_MODE),
    GLINT_TAG_REG(GLTAG_SCISSOR_MODE), GLINT_TAG_REG(GLTAG_DITHER_MODE), GLINT_TAG_REG(GLTAG_ALPHA_BLEND_MODE),
    GLINT_TAG_REG(GLTAG_COLOR_DDA_MODE), GLINT_TAG_REG(GLTAG_TEXTURE_COLOR_MODE), GLINT_TAG_REG(GLTAG_FOG_MODE),
    GLINT_TAG_REG(GLTAG_ANTIALIAS_MODE), GLINT_TAG_REG(GLTAG_ALPHA_TEST_MODE), GLINT_TAG_REG(GLTAG_STENCIL_MODE),
    GLINT_TAG_REG(GLTAG_AREA_STIPPLE_MODE), GLINT_TAG_REG(GLTAG_LINE_STIPPLE_MODE),
    GLINT_TAG_REG(GLTAG_LOGICAL_OP_MODE), GLINT_TAG_REG(GLTAG_DEPTH_MODE), GLINT_TAG_REG(GLTAG_WINDOW), 0,
    GLINT_TAG_REG(GLTAG_LB_READ_FORMAT), GLINT_TAG_REG(GLTAG_LB_WRITE_FORMAT), GLINT_TAG_REG(GLTAG_DELTA_MODE),
    GLINT_TAG_REG(GLTAG_BROADCAST_MASK), GLINT_TAG_REG(GLTAG_RASTERIZER_MODE), 0,
};

// ---- Emit helpers ---------------------------------------------------------------

u32 _i_glint_ctl_aperture(HDL* h, u16 dev) {
  // A null handle, an out-of-range device or an empty device slot gives index 0. The emit helpers
  // below pass that index on as it is, so they neither stop nor report an error for a missing
  // device.
  hdw_record* r = h && dev < GFX_MAX_DEVICES ? h->rec[dev] : nullptr;
  return r ? gw(r)->ctrl_index : 0;
}

GFX_ERR _i_glint_emit_out_ctl(HDL* h, u16 dev, emit_state* s, u32 reg, u32 value) {
  return _i_emit_write_dword(h, s, _i_glint_ctl_aperture(h, dev), reg, value);
}

// The value is read through the pointer during this call, so a shadow slot must hold its final
// value before its address is passed in.
GFX_ERR _i_glint_emit_ctl(HDL* h, u16 dev, emit_state* s, u32 reg, const u32* value) {
  return _i_glint_emit_out_ctl(h, dev, s, reg, *value);
}

GFX_ERR _i_glint_emit_ctl_word(HDL* h, u16 dev, emit_state* s, u32 reg, const u16* value) {
  return _i_emit_write_word(h, s, _i_glint_ctl_aperture(h, dev), reg, *value);
}

GFX_ERR _i_glint_emit_ctl_store_word(HDL* h, u16 dev, emit_state* s, u32 reg, u32 value) {
  return _i_emit_write_word(h, s, _i_glint_ctl_aperture(h, dev), reg, value);
}

// The current register value is not known here, so the change is emitted as one operation. Its
// four operands must stay in this order: aperture, register, AND mask, XOR value. The 4 in the
// opcode head matches their number.
GFX_ERR _i_glint_emit_rmw_ctl(HDL* h, u16 dev, emit_state* s, u32 reg, u32 and_mask, u32 xor_value) {
  return _i_emitcode(h, s, IC_FIRST(OPC_MOD_LONG, 4),
                     {emit_lo(_i_glint_ctl_aperture(h, dev)), emit_word(reg), emit_word(and_mask), emit_word(xor_value)});
}

// ---- Partial products ----------------------------------------------------------------

namespace {

// Code 0 means no term and must give 0, not 16. Codes from 1 up give 32, 64, 128 and so on, so
// code 5 is 512.
u32 pp_term(u32 code) { return code ? 16u << code : 0; }

}  // namespace

// Takes the set bits of the width from the top down, at most n of them, and leaves unused codes 0.
// The array must have room for four codes whatever n is. Width 1280 is 1024 + 256 and gives 6, 4,
// 0, 0.
void _i_glint_compute_pp_glint(u32 width, u32 n, u32* codes) {
  std::memset(codes, 0, 4 * sizeof(u32));
  u32 taken = 0;
  // Code k stands for bit 4 + k, so the scan runs from 2048 (k = 7) down to 32 (k = 1). The loop
  // ends at k = 0, which keeps the unsigned counter from wrapping.
  for (u32 k = 7; k >= 1 && taken < n && taken < 4; k--)
    if (width & (1u << (4 + k))) codes[taken++] = k;
}

// The width is searched as c0 + c1 + c2 terms (code c: 16 << c pixels, 0 no
// term), c0 running fastest from 0 to 5, then c1, then c2. The first hit
// whose codes fall strictly from c0 to c1 and do not rise from c1 to c2
// (c0 > c1 >= c2) is taken; a width without such a hit takes the first hit.
// The chip's known layouts hold this way, which the plain first hit does
// not: 640 gives 5, 3, 0 (512 + 128, also the first hit) and 1024 gives
// 5, 4, 4 (512 + 256 + 256, where the first hit is 512 + 512). Of all
// widths up to 1536 the rule departs from the first hit only at 1024.
GFX_ERR _i_glint_compute_pp_permedia(u32 width, u32* codes) {
  // The search fills three codes at most. Clearing four keeps the last one at 0, and leaves all of
  // them 0 when the width is refused.
  std::memset(codes, 0, 4 * sizeof(u32));
  bool found = false;
  u32 first[3] = {0, 0, 0};
  for (u32 c2 = 0; c2 <= 5; c2++) {
    for (u32 c1 = 0; c1 <= 5; c1++) {
      for (u32 c0 = 0; c0 <= 5; c0++) {
        if (pp_term(c0) + pp_term(c1) + pp_term(c2) != width) continue;
        if (c0 > c1 && c1 >= c2) {
          codes[0] = c0;
          codes[1] = c1;
          codes[2] = c2;
          return GFX_OK;
        }
        // Only the earliest match is kept as the fallback, because an ordered match may still
        // follow. Width 1536 needs it: 512 + 512 + 512 is its sole sum, and 5, 5, 5 does not fall
        // from c0 to c1.
        if (!found) {
          found = true;
          first[0] = c0;
          first[1] = c1;
          first[2] = c2;
        }
      }
    }
  }
  // Width 0 does match in the search, with all three terms absent, so it has to be refused by its
  // own test. Widths that are no multiple of 32 or exceed 1536 never match.
  if (!found || width == 0) return GFX_ERR_BAD_FRAME;
  std::memcpy(codes, first, sizeof(first));
  return GFX_OK;
}

// The set bits of the width from 1024 down to 32, at most three; the chip's
// largest term is 1024, so a width of 2048 is 1024 + 512 + 512 (6, 5, 5).
void _i_glint_compute_pp_permedia2(u32 width, u32* codes) {
  std::memset(codes, 0, 4 * sizeof(u32));
  // 2048 lies above the largest bit the loop below tests, so without this case it would come out
  // as three absent terms.
  if (width == 2048) {
    codes[0] = 6;
    codes[1] = 5;
    codes[2] = 5;
    return;
  }
  // Width 800 is 512 + 256 + 32 and gives 5, 4, 1. Bits left over after three terms are not
  // represented.
  u32 taken = 0;
  for (u32 k = 6; k >= 1 && taken < 3; k--)
    if (width & (1u << (4 + k))) codes[taken++] = k;
}

// The chip is the one queried for the whole handle, not that of the device passed in, so all
// devices of a board get the same codes for a given width.
void _i_glint_compute_pp(HDL* h, u16, u32 width, u32* codes) {
  std::memset(codes, 0, 4 * sizeof(u32));
  switch (GfxHwQueryGlintChipCode(h)) {
    case GLINT_CHIP_300SX:
    // These two chips get three terms, while the MX below also uses the fourth, which ends up in a
    // separate bit field of the read modes.
    case GLINT_CHIP_500TX: _i_glint_compute_pp_glint(width, 3, codes); break;
    case GLINT_CHIP_MX: _i_glint_compute_pp_glint(width, 4, codes); break;
    case GLINT_CHIP_PERMEDIA: _i_glint_compute_pp_permedia(width, codes); break;
    case GLINT_CHIP_P2V:
    case GLINT_CHIP_P2:
    case GLINT_CHIP_P2A: _i_glint_compute_pp_permedia2(width, codes); break;
    default: break;  // no partial products: all terms absent
  }
}

// ---- Set-up ----------------------------------------------------------------------------

namespace {

bool is_permedia_family(u16 chip) { return chip == GLINT_CHIP_PERMEDIA || glint_is_p2(chip); }
bool is_tx_or_mx(u16 chip) { return chip == GLINT_CHIP_500TX || chip == GLINT_CHIP_MX; }

// This and the shadow accessor below do not check the slot: the device must have a record before
// any set-up function is called.
u16 chip_of(HDL* h, u16 dev) { return h->rec[dev]->chip_code; }
u32* shadow(HDL* h, u16 dev) { return gw(h->rec[dev])->shadow; }

// Bits 1-2 of the frame-buffer mode select by the pixel size.
u32 modesel_bpp(u32 v, u32 bpp) {
  // 8 bits per pixel gives field value 2, 16 gives 1 and 32 gives 0. Any other size, 24 included,
  // leaves the field as it was.
  switch (bpp) {
    case 8: return (v & ~6u) | 2u << 1;
    case 16: return (v & ~6u) | 1u << 1;
    case 32: return v & ~6u;
    default: return v;
  }
}

// Emits shadow slot n of the device to its register.
void out_shadow(HDL* h, u16 dev, emit_state* s, glint_shadow n) {
  // The register table and the shadow array share one index, so the table's order must follow the
  // enumeration. Slots 21 and 27 have register 0 in the table; the set-up code stores values in
  // them but does not emit them.
  _i_glint_emit_ctl(h, dev, s, _i_glint_shadow_reg[n], &shadow(h, dev)[n]);
}

// Writes a register without touching the shadows. A register that has a shadow slot should go
// through out_shadow, or the stored value no longer matches what was emitted.
void out(HDL* h, u16 dev, emit_state* s, u32 reg, u32 value) { _i_glint_emit_out_ctl(h, dev, s, reg, value); }

}  // namespace

// Replaces all shadows of device 1 with those of device 0. Device 0 must therefore be set up
// first, and device 1 must have emitted its own values, such as its rasterizer mode, before this
// runs.
void _i_glint_sync_regs(HDL* h) {
  if (!h->rec[0] || !h->rec[1]) return;
  std::memcpy(gw(h->rec[1])->shadow, gw(h->rec[0])->shadow, sizeof(gw(h->rec[0])->shadow));
}

// Packs the partial products into the local-buffer and frame-buffer read modes, so both buffers
// use the same row layout. Bits of the two read modes that are not masked here keep their earlier
// values.
GFX_ERR _i_glint_gen_basic_lb(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
  u32 c[4];
  _i_glint_compute_pp(h, dev, spec->frame_width, c);
  // The first three codes fill bits 0-8, three bits each, and the fourth goes to bits 25-27. Width
  // 1856 on an MX gives 6, 5, 4, 2 and packs to 0x0400012E.
  const u32 pp = c[0] | c[1] << 3 | c[2] << 6 | c[3] << 25;
  const u32 pp_mask = 0x1FFu | 7u << 25;
  const u16 chip = chip_of(h, dev);
  u32* sh = shadow(h, dev);

  sh[GLINT_SH_LB_READ_MODE] = ((sh[GLINT_SH_LB_READ_MODE] & ~pp_mask & ~(7u << 16)) | pp) | 1u << 9 | 1u << 10;
  out_shadow(h, dev, s, GLINT_SH_LB_READ_MODE);
  // On PERMEDIA 2 chips the write mode is neither changed in the shadow nor emitted.
  if (!glint_is_p2(chip)) {
    sh[GLINT_SH_LB_WRITE_MODE] |= 1;
    out_shadow(h, dev, s, GLINT_SH_LB_WRITE_MODE);
  }
  sh[GLINT_SH_LB_READ_FORMAT] = sh[GLINT_SH_LB_WRITE_FORMAT] = is_permedia_family(chip) ? 2 : 0x8842;
  out_shadow(h, dev, s, GLINT_SH_LB_READ_FORMAT);
  out_shadow(h, dev, s, GLINT_SH_LB_WRITE_FORMAT);
  // Takes the same partial products as the local buffer, but clears bits 9 and 10, which the
  // local-buffer read mode has set.
  sh[GLINT_SH_FB_READ_MODE] = (sh[GLINT_SH_FB_READ_MODE] & ~pp_mask & ~(1u << 9 | 1u << 10 | 1u << 15 | 1u << 16)) | pp;
  out_shadow(h, dev, s, GLINT_SH_FB_READ_MODE);
  return GFX_OK;
}

namespace {

// Pixel-format shadows 8 (0x8818) and 9 (0x8810) by colour mode.
void pixel_format_shadows(u32* sh, u32 colormode) {
  // The field value goes to bits 2-5 of the dither mode and bits 8-11 of the alpha-blend mode.
  // Mode 555 has field 1 and v = 0x403, giving 0x407 and 0x3100; mode 444 has field 2 and v = 3,
  // giving 0xB and 0x2200.
  u32 v = 0x401, field = 0;
  switch (colormode) {
    case GFX_CM_8_6:
    case GFX_CM_8_8: field = 14; break;
    case GFX_CM_16_444:
      field = 2;
      v = (v & ~0x400u) | 2;
      break;
    case GFX_CM_16_555:
      field = 1;
      v |= 2;
      break;
    case GFX_CM_16_565:
      field = 0;
      v |= 2 | 1u << 16;
      break;
    case GFX_CM_32_555DB:
      field = 13;
      v |= 2;
      break;
    default: field = 0; break;  // 8, 9, 11, 12 (and no others reach here)
  }
  sh[GLINT_SH_DITHER_MODE] = (v & ~0x3Cu) | field << 2;
  // Bit 13 is set in every mode, while bit 12 stays clear for these four. GFX_CM_32_888 has field
  // 0 and so ends as 0x2000.
  const bool no_bit12 = colormode == GFX_CM_16_444 || colormode == GFX_CM_32_888 || colormode == GFX_CM_32_WID4 ||
                        colormode == GFX_CM_32_888OL;
  sh[GLINT_SH_ALPHA_BLEND_MODE] = field << 8 | 1u << 13 | (no_bit12 ? 0 : 1u << 12);
}

// The PERMEDIA 2 video-stream unit: 24 registers from base, step 8.
void video_stream_bank(HDL* h, u16 dev, emit_state* s, u32 base) {
  static const u32 kValues[24] = {0, 0, 0, 0, 0, 0, 0, 0, 320, 0, 200, 0,
                                  320, 0, 0, 0, 0, 0, 320, 0, 200, 0, 320, 0x1010};
  // The last register lies at base + 0xB8, so the banks at 0x5900 and 0x5A00 do not overlap.
  for (u32 i = 0; i < 24; i++) out(h, dev, s, base + 8 * i, kValues[i]);
}

}  // namespace

// Device 0 receives the full rendering state. Any other device gets only its rasterizer mode, and
// the block at the end depends on the chip, not on the device number.
GFX_ERR _i_glint_gen_basic_common(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
  const u16 chip = chip_of(h, dev);
  u32* sh = shadow(h, dev);
  const bool p2 = glint_is_p2(chip);

  if (dev != 0) {
    sh[GLINT_SH_RASTERIZER_MODE] = is_tx_or_mx(chip) && GfxOptionQuery(h, GFX_OPT_DUAL_GLINT) ? 1u << 17 : 0;
    out_shadow(h, dev, s, GLINT_SH_RASTERIZER_MODE);
  } else {
    sh[GLINT_SH_SCISSOR_MODE] = (sh[GLINT_SH_SCISSOR_MODE] & ~1u) | 2u;
    out_shadow(h, dev, s, GLINT_SH_SCISSOR_MODE);
    // The clamp works on local copies, so the mode keeps its real size. A PERMEDIA 2 width of 2048
    // is written as 2047 here, while its partial products still describe 2048.
    u32 fw = spec->frame_width, fh = spec->frame_height;
    if (p2) {
      if (fw > 2047) fw = 2047;
      if (fh > 2047) fh = 2047;
    }
    // Height goes in the upper half and width in the lower: 1024 by 768 is written as 0x03000400.
    out(h, dev, s, GLINT_TAG_REG(GLTAG_SCREEN_SIZE), fh << 16 | fw);
    sh[GLINT_SH_WINDOW] = is_permedia_family(chip) ? 0x10 : 0x1FE10;
    out_shadow(h, dev, s, GLINT_SH_WINDOW);
    // Only fills the two shadows; the two emits after it must stay behind it.
    pixel_format_shadows(sh, spec->colormode);
    out_shadow(h, dev, s, GLINT_SH_DITHER_MODE);
    out_shadow(h, dev, s, GLINT_SH_ALPHA_BLEND_MODE);

    sh[GLINT_SH_COLOR_DDA_MODE] = 3;
    out_shadow(h, dev, s, GLINT_SH_COLOR_DDA_MODE);
    sh[GLINT_SH_TEXTURE_COLOR_MODE] = sh[GLINT_SH_FOG_MODE] = 0;
    out_shadow(h, dev, s, GLINT_SH_TEXTURE_COLOR_MODE);
    out_shadow(h, dev, s, GLINT_SH_FOG_MODE);
    // The shadows are cleared on every chip, but PERMEDIA 2 chips do not get the register writes.
    // The line stipple mode below is handled the same way.
    sh[GLINT_SH_ANTIALIAS_MODE] = sh[GLINT_SH_ALPHA_TEST_MODE] = 0;
    if (!p2) {
      out_shadow(h, dev, s, GLINT_SH_ANTIALIAS_MODE);
      out_shadow(h, dev, s, GLINT_SH_ALPHA_TEST_MODE);
    }
    sh[GLINT_SH_STENCIL_MODE] = sh[GLINT_SH_AREA_STIPPLE_MODE] = 0;
    out_shadow(h, dev, s, GLINT_SH_STENCIL_MODE);
    out_shadow(h, dev, s, GLINT_SH_AREA_STIPPLE_MODE);
    sh[GLINT_SH_LINE_STIPPLE_MODE] = 0;
    if (!p2) out_shadow(h, dev, s, GLINT_SH_LINE_STIPPLE_MODE);
    sh[GLINT_SH_LOGICAL_OP_MODE] = 0;
    out_shadow(h, dev, s, GLINT_SH_LOGICAL_OP_MODE);
    sh[GLINT_SH_DEPTH_MODE] = 0x7B;
    out_shadow(h, dev, s, GLINT_SH_DEPTH_MODE);

    out(h, dev, s, GLINT_TAG_REG(GLTAG_STATISTIC_MODE), 0);
    out(h, dev, s, GLINT_TAG_REG(GLTAG_FILTER_MODE), 0xC00);
    out(h, dev, s, GLINT_TAG_REG(GLTAG_FB_HW_WRITE_MASK), 0xFFFFFFFF);
    out(h, dev, s, GLINT_TAG_REG(GLTAG_FB_SOFTWARE_WRITE_MASK), 0xFFFFFFFF);
    for (u32 reg : {0x89A8u, 0x8A88u, 0x8A90u, 0x8890u, 0x81C8u, 0x8AB0u, 0x88B8u}) out(h, dev, s, reg, 0);
    out(h, dev, s, GLINT_TAG_REG(GLTAG_DY), 0xFFFF0000);

    // Among device 0 chips, only PERMEDIA 2 gets a rasterizer mode here; for other devices the
    // branch at the top has written it.
    if (p2) {
      sh[GLINT_SH_RASTERIZER_MODE] = 0;
      out_shadow(h, dev, s, GLINT_SH_RASTERIZER_MODE);
      out(h, dev, s, GLINT_VS_CONFIGURATION, 0x1F0);
      out(h, dev, s, GLINT_VS_STATUS, 0);
      out(h, dev, s, GLINT_VS_SERIAL_BUS, 12);
      video_stream_bank(h, dev, s, 0x5900);
      video_stream_bank(h, dev, s, 0x5A00);
    }
  }

  // Outside the device branches on purpose of reach: a 500TX or MX gets these registers at
  // whatever device index it sits. The depth code is 2 for 8 bits per pixel, 1 for 16 and 0 for
  // the rest.
  if (is_tx_or_mx(chip)) {
    u32 depth = spec->bpp == 8 ? 2 : spec->bpp == 16 ? 1 : 0;
    out(h, dev, s, GLINT_TAG_REG(GLTAG_PIXEL_SIZE), depth);
    out(h, dev, s, GLINT_TAG_REG(GLTAG_Y_LIMITS), (u32)spec->frame_height << 16);
    for (u32 reg : {0x8380u, 0x8480u, 0x8840u, 0x8AF8u}) out(h, dev, s, reg, 0);
  }
  return GFX_OK;
}

// Two chip codes are in play: the one queried for the board decides the 300SX cases, and the
// device's own code, read further down, decides the 500TX and MX writes.
GFX_ERR _i_glint_gen_basic_pure(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
  const u16 board_chip = GfxHwQueryGlintChipCode(h);
  const bool sx = board_chip == GLINT_CHIP_300SX;
  u32* sh = shadow(h, dev);

  if (dev == 0) {
    out(h, dev, s, GLINT_ERROR_FLAGS, 7);
    out(h, dev, s, GLINT_INT_ENABLE, 0);
    out(h, dev, s, GLINT_INT_FLAGS, 0x1F);
    // Both memory-control shadows are emitted unchanged, so they must have been filled before this
    // phase runs.
    out_shadow(h, dev, s, GLINT_SH_LB_MEMCTL);
    out_shadow(h, dev, s, GLINT_SH_FB_MEMCTL);
    if (h->rec[0]->board_code == GFX_BOARD_VELARA_PRO_GEOMETRY)
      _i_glint_emit_rmw_ctl(h, dev, s, GLINT_LB_MEMORY_EDO, 0xFFFE, 0);

    u32 v = modesel_bpp(sh[GLINT_SH_FB_MODESEL], spec->bpp);
    u32 bank;
    const u16 board = h->rec[0]->board_code;
    // The order of the tests matters: a 300SX takes 1 whatever the board, and the two wide boards
    // take 2 whatever their memory size. For the rest, 4096 gives 1, and other sizes give 1 when
    // double buffered and 2 when not. With 16 bits per pixel and bank 2, the two fields together
    // read 0x202.
    if (sx) bank = 1;
    else if (board == GFX_BOARD_VELARA_PRO_DUAL || board == GFX_BOARD_VELARA_PRO_GEOMETRY)
      bank = 2;
    else if (h->rec[0]->mem_size != 4096) bank = (spec->flags & GFX_MODE_DOUBLE_BUFFER) ? 1 : 2;
    else bank = 1;
    sh[GLINT_SH_FB_MODESEL] = (v & ~0x300u) | bank << 8;
    out_shadow(h, dev, s, GLINT_SH_FB_MODESEL);

    // Bit 0 is set and bit 3 cleared on all chips. Bits 1-2 are rewritten only for the 300SX, to 1
    // at 32 bits per pixel and 0 otherwise; other chips keep theirs.
    u32 s6 = (sh[GLINT_SH_FB_WRITE_MODE] | 1u) & ~8u;
    if (sx) s6 = (s6 & ~6u) | (spec->bpp == 32 ? 1u << 1 : 0);
    sh[GLINT_SH_FB_WRITE_MODE] = s6;
    out_shadow(h, dev, s, GLINT_SH_FB_WRITE_MODE);

    _i_glint_gen_basic_lb(h, dev, s, spec);
    sh[GLINT_SH_SPARE21] = sx && spec->bpp == 32 ? 1u << 4 : 0;
    sh[GLINT_SH_SPARE27] = 0;
    out(h, dev, s, GLINT_DISPLAY_SELECT, 0);
    out(h, dev, s, GLINT_LOCAL_BUFFER_STRAP, 0);
  }

  const u16 chip = chip_of(h, dev);
  if (is_tx_or_mx(chip)) {
    const bool dual = GfxOptionQuery(h, GFX_OPT_DUAL_GLINT) != 0;
    // Bits 2-4 hold the device number less one, as the rendering chips start at device 1. With the
    // dual option, device 1 writes 1 and device 2 writes 5; without it the register is 0.
    out(h, dev, s, GLINT_TAG_REG(GLTAG_SCANLINE_OWNERSHIP), dual ? 1u | (((u32)dev - 1) & 7) << 2 : 0);
    if (dual && dev == 1) out(h, dev, s, GLINT_FB_GC_WRITE_MASK, 0x110);
  }
  if (chip == GLINT_CHIP_MX) {
    out(h, dev, s, GLINT_TAG_REG(GLTAG_TEXEL_LUT_MODE), 0);
    out(h, dev, s, GLINT_TAG_REG(GLTAG_YUV_MODE), 0);
  }
  _i_glint_gen_basic_common(h, dev, s, spec);
  // Comes last because the copy overwrites the shadows that the common part has just emitted for
  // device 1.
  if (dev == 1) _i_glint_sync_regs(h);
  return GFX_OK;
}

GFX_ERR _i_glint_gen_basic_permedia(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
  u32* sh = shadow(h, dev);
  if (dev == 0) {
    out(h, dev, s, GLINT_ERROR_FLAGS, 0x1FF);
    out(h, dev, s, GLINT_INT_ENABLE, 0);
    out(h, dev, s, GLINT_INT_FLAGS, 0x800001FF);
    out(h, dev, s, GLINT_BYPASS_WRITE_MASK, 0xFFFFFFFF);
    out(h, dev, s, GLINT_VTG_POLARITY, 0x7FF);
    sh[GLINT_SH_FB_WRITE_MODE] = (sh[GLINT_SH_FB_WRITE_MODE] | 1u) & ~8u;
    out_shadow(h, dev, s, GLINT_SH_FB_WRITE_MODE);
    // This coding differs from the pixel-size code of the common part: 8 bits per pixel is 0 here,
    // 16 is 1, 24 is 4 and 32 is 2.
    u32 depth = spec->bpp == 16 ? 1 : spec->bpp == 24 ? 4 : spec->bpp == 32 ? 2 : 0;
    out(h, dev, s, GLINT_TAG_REG(GLTAG_FB_READ_PIXEL), depth);
    out(h, dev, s, GLINT_APERTURE_ONE, 0);
    out(h, dev, s, GLINT_TAG_REG(GLTAG_PACKED_DATA_LIMITS), spec->frame_width & 0xFFFu);
    out(h, dev, s, GLINT_TAG_REG(GLTAG_X_LIMITS), (u32)spec->frame_width << 16);
    out(h, dev, s, GLINT_TAG_REG(GLTAG_Y_LIMITS), (u32)spec->frame_height << 16);
    out(h, dev, s, GLINT_TAG_REG(GLTAG_TEXTURE_ADDRESS_MODE), 0);
    out(h, dev, s, GLINT_TAG_REG(GLTAG_TEXTURE_READ_MODE), 0);
    out(h, dev, s, GLINT_TAG_REG(GLTAG_TEXTURE_DATA_FORMAT), 0);
    _i_glint_gen_basic_lb(h, dev, s, spec);
    sh[GLINT_SH_SPARE21] = sh[GLINT_SH_SPARE27] = 0;
  }
  _i_glint_gen_basic_common(h, dev, s, spec);
  if (dev == 1) _i_glint_sync_regs(h);
  return GFX_OK;
}

// Reached only for device 1 of a combination board, so the common part takes its short branch. It
// also reads the record of device 0, which must exist.
GFX_ERR _i_glint_gen_basic_mixed(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
  hdw_record* r = h->rec[dev];
  u32* sh = shadow(h, dev);
  const u16 board = r->board_code;
  out(h, dev, s, GLINT_ERROR_FLAGS, 7);
  out(h, dev, s, GLINT_INT_ENABLE, 0);
  out(h, dev, s, GLINT_INT_FLAGS, 0x1F);
  out_shadow(h, dev, s, GLINT_SH_LB_MEMCTL);
  out_shadow(h, dev, s, GLINT_SH_FB_MEMCTL);

  // The memory clock from the board's ICD2061A memory-clock register.
  u32 f = r->mclk, word = 0;
  _i_ks3_pll_icd_calc(h, 3, &f, &word);
  // The record takes the clock value left in f only once the emit has succeeded; after a failure
  // it keeps the previous one.
  if (_i_glint_emit_clock(h, dev, s, word) == GFX_OK) r->mclk = f;

  u32 v = modesel_bpp(sh[GLINT_SH_FB_MODESEL], spec->bpp);
  // The DAC belongs to device 0, so its record is asked, not that of the GLINT device. With other
  // DACs bits 8-9 stay as they were.
  if (h->rec[0]->dac_code == GFX_DAC_TI3030) v = (v & ~0x300u) | 1u << 8;
  sh[GLINT_SH_FB_MODESEL] = v;
  out_shadow(h, dev, s, GLINT_SH_FB_MODESEL);

  const bool wide = board == GFX_BOARD_COMBI_981 && spec->bpp == 32;
  // Bits 1-2 are rewritten on each call: 1 for the 981 board at 32 bits per pixel, 0 otherwise.
  // Bit 4 of spare slot 21 follows the same condition.
  sh[GLINT_SH_FB_WRITE_MODE] = (((sh[GLINT_SH_FB_WRITE_MODE] | 1u) & ~6u) | (wide ? 1u << 1 : 0)) & ~8u;
  out_shadow(h, dev, s, GLINT_SH_FB_WRITE_MODE);
  _i_glint_gen_basic_lb(h, dev, s, spec);
  sh[GLINT_SH_SPARE21] = wide ? 1u << 4 : 0;
  _i_glint_gen_basic_common(h, dev, s, spec);
  return GFX_OK;
}

// The board's kind picks the generator. A code absent from the class table comes back as the
// unknown kind and ends in the error return.
GFX_ERR _i_glint_gen_basic(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
  switch (_i_glint_board_class(h->rec[dev]->board_code).kind) {
    case GLINT_KIND_PERMEDIA:
    case GLINT_KIND_PERMEDIA2:
      return _i_glint_gen_basic_permedia(h, dev, s, spec);
    case GLINT_KIND_PURE:
      return _i_glint_gen_basic_pure(h, dev, s, spec);
    case GLINT_KIND_COMBI:
      // Device 0 of a combination board is not a GLINT device, so nothing is emitted for it and
      // the call still succeeds.
      return dev == 1 ? _i_glint_gen_basic_mixed(h, dev, s, spec) : GFX_OK;
    default: return GFX_ERR_BAD_BOARDCODE;
  }
}

// The frame layout is programmed by the timing phase.
GFX_ERR _i_glint_gen_frame(HDL*, u16, emit_state*, mode_spec*) { return GFX_OK; }
