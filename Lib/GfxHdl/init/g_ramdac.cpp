// GLINT and PERMEDIA RAMDACs: the DAC dispatch table, the gen_palette slot,
// the pixel-mode setters and VGA restores of the RGB526DB / RGB624DB, the
// RGB640 and the PERMEDIA 2 and 2V built-in DACs, and the GLINT MX memory
// clock switch. Every setter also records the horizontal timing divisor and
// multiplier the timing and clock generators use.
#include <cstring>
#include <initializer_list>

#include "g_gen.h"

// ---- Emit helpers ---------------------------------------------------------------

GFX_ERR _i_glint_emit_out_dac(HDL* h, u16 dev, emit_state* s, u32 reg, u32 value) {
  // The lowest of the DAC helpers: one byte to one directly addressed DAC register. The indexed
  // writes below, apart from the 2V's, are built from pairs of these.
  return _i_emit_write_byte(h, s, _i_glint_ctl_aperture(h, dev), GLINT_DAC_REG(reg), value & 0xFF);
}

// Sends just the low half of the index, so DAC_INDEX_HIGH must already be 0. If it were left at 1,
// a write meant for index 0x70 would go to 0x170.
GFX_ERR dac_wr(HDL* h, u16 dev, emit_state* s, u32 index, u32 value) {
  _i_glint_emit_out_dac(h, dev, s, DAC_INDEX_LOW, index);
  return _i_glint_emit_out_dac(h, dev, s, DAC_INDEX_DATA, value);
}

// The index travels through the write-address register and is cut to 8 bits; there is no high half
// to keep in step.
GFX_ERR _i_glint_emit_out_p2dac(HDL* h, u16 dev, emit_state* s, u32 index, u32 value) {
  _i_glint_emit_out_dac(h, dev, s, DAC_WRITE_ADDRESS, index);
  return _i_glint_emit_out_dac(h, dev, s, DAC_P2_INDEXED_DATA, value);
}

// Both halves of the index are sent on each call, so nothing depends on the index a former write
// left behind.
GFX_ERR _i_glint_emit_out_p2v_dac(HDL* h, u16 dev, emit_state* s, u32 index, u32 value) {
  const u32 ap = _i_glint_ctl_aperture(h, dev);
  _i_emit_write_byte(h, s, ap, GLINT_P2V_INDEX_LOW, index & 0xFF);
  _i_emit_write_byte(h, s, ap, GLINT_P2V_INDEX_HIGH, (index >> 8) & 0xFF);
  return _i_emit_write_byte(h, s, ap, GLINT_P2V_INDEX_DATA, value & 0xFF);
}

// The AND comes first, then the XOR: a bit cleared by and_mask and present in xor_value ends up
// set, while a bit kept by the mask would be toggled.
GFX_ERR _i_glint_emit_rmw_dac(HDL* h, u16 dev, emit_state* s, u32 reg, u32 and_mask, u32 xor_value) {
  return _i_emit_mod_byte(h, s, _i_glint_ctl_aperture(h, dev), GLINT_DAC_REG(reg), and_mask & 0xFF, xor_value & 0xFF);
}

namespace {

// Timing divisor and multiplier for the timing generator, the third timing
// word where the DAC sets it, and the pixel-clock ratio (always 1:1 here).
void set_timing_words(HDL* h, u16 dev, u32 divisor, u32 multiplier, bool third) {
  hdw_record* r = h->rec[dev];
  // A zero is stored as 1. per_pixel returns 0 when a pixel is wider than the port, and a divisor
  // of 0 must not reach the record.
  r->h_div = (u16)(divisor ? divisor : 1);
  r->h_mul = (u16)(multiplier ? multiplier : 1);
  // With third false the record keeps whatever h_third held before.
  if (third) r->h_third = 0;
  gw(r)->pclk_mul = 1;
  gw(r)->pclk_div = 1;
}

// Pixels that fit in one load of the DAC port: 64 bits at 16 bpp give 4, 128 bits at 32 bpp give
// 4. The division truncates, so 64 bits at 24 bpp would give 2; the PERMEDIA 2 setter handles that
// depth itself. A bpp of 0 gives 1.
u32 per_pixel(u32 bits, u32 bpp) { return bpp ? bits / bpp : 1; }

}  // namespace

// ---- RGB526DB and RGB624DB ---------------------------------------------------------

GFX_ERR _i_glint_plt_rgb526db_set(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
  const bool permedia = GfxOptionQuery(h, GFX_OPT_PERMEDIA) != 0;
  // The port width decides index 0x02, index 0x70 and the timing divisor below, so the three must
  // change together.
  const u32 port = permedia ? 32 : 64;
  const u32 cm = spec->colormode;
  _i_glint_emit_out_dac(h, dev, s, DAC_INDEX_CONTROL, 0);  // no index auto-increment
  // dac_wr relies on this zero for the writes that follow.
  _i_glint_emit_out_dac(h, dev, s, DAC_INDEX_HIGH, 0);
  // Bit 4 is added just where one 32-bit pixel fills the whole 32-bit port.
  dac_wr(h, dev, s, 0x02, port == 32 && spec->bpp == 32 ? 0x97 : 0x87);
  dac_wr(h, dev, s, 0x03, 0);
  dac_wr(h, dev, s, 0x04, 0);
  dac_wr(h, dev, s, 0x05, 8);
  dac_wr(h, dev, s, 0x06, 0);
  dac_wr(h, dev, s, 0x07, 0);
  dac_wr(h, dev, s, 0x70, port == 64 ? 0x31 : 0x30);
  // The two values differ in bit 2, which is set for all modes but the 6-bit palette one. On a
  // PERMEDIA at 32 bpp the next line also drops bit 6, turning 0x47 into 0x07.
  u32 misc = cm == GFX_CM_8_6 ? 0x43 : 0x47;
  if (permedia && cm == GFX_CM_32_888) misc &= 0x3F;
  dac_wr(h, dev, s, 0x71, misc);
  // A timing-only call leaves the cursor as it is.
  if (!(spec->flags & GFX_MODE_TIMING_ONLY)) dac_wr(h, dev, s, 0x30, 0);  // cursor off
  // Index 0x0A takes the pixel format, and the write after it goes to the control register of that
  // format: 3 goes with 0x0B, 4 with 0x0C, 6 with 0x0E. The 32-bit modes also set 0x78.
  switch (cm) {
    case GFX_CM_8_6:
    case GFX_CM_8_8:
      dac_wr(h, dev, s, 0x0A, 3);
      dac_wr(h, dev, s, 0x0B, 0);
      break;
    case GFX_CM_16_555:
      dac_wr(h, dev, s, 0x0A, 4);
      dac_wr(h, dev, s, 0x0C, 0);
      break;
    case GFX_CM_32_888:
      dac_wr(h, dev, s, 0x0A, 6);
      dac_wr(h, dev, s, 0x0E, 0);
      dac_wr(h, dev, s, 0x78, 0);
      break;
    // Pixels are 32 bits wide but use the same format 4 as the 16-bit 5-5-5 mode; index 0x72 below
    // tells the two apart.
    case GFX_CM_32_555DB:
      dac_wr(h, dev, s, 0x0A, 4);
      dac_wr(h, dev, s, 0x0C, 0);
      dac_wr(h, dev, s, 0x78, 0);
      break;
    case GFX_CM_32_888OL:
      dac_wr(h, dev, s, 0x0A, 6);
      dac_wr(h, dev, s, 0x0E, 3);
      dac_wr(h, dev, s, 0x78, 1);
      dac_wr(h, dev, s, 0x68, 0);
      dac_wr(h, dev, s, 0x6C, 0xFF);
      break;
    default: break;  // no pixel format for other modes
  }
  // Written in each mode, so that a switch away from the double-buffered 5-5-5 mode also clears
  // it.
  dac_wr(h, dev, s, 0x72, cm == GFX_CM_32_555DB ? 1 : 0);
  // On the 64-bit port 8 bpp gives a divisor of 8 and 32 bpp gives 2; on the PERMEDIA's 32-bit
  // port 32 bpp gives 1.
  set_timing_words(h, dev, per_pixel(port, spec->bpp), 1, true);
  _i_glint_emit_out_dac(h, dev, s, DAC_PIXEL_MASK, 0xFF);
  return GFX_OK;
}

GFX_ERR _i_glint_plt_rgb526db_vga(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
  u32 hz = 28000000;
  // The pixel clock is set to 28 MHz before the DAC's modes change, and on device 0 whatever dev
  // is.
  _i_glint_pll_rgb526db_set(h, 0, s, spec, GLINT_CLK_PIXEL, &hz);
  _i_glint_emit_out_dac(h, dev, s, DAC_INDEX_CONTROL, 0);
  _i_glint_emit_out_dac(h, dev, s, DAC_INDEX_HIGH, 0);
  static const u8 kText[][2] = {{0x02, 0x87}, {0x03, 0}, {0x04, 0}, {0x05, 8},    {0x06, 0},
                                {0x07, 0},    {0x70, 0x30}, {0x71, 0x42}};
  for (const auto& p : kText) dac_wr(h, dev, s, p[0], p[1]);
  _i_glint_emit_out_dac(h, dev, s, DAC_PIXEL_MASK, 0xFF);
  // This second table overwrites part of the first, so the order of the two loops decides the
  // final state: index 0x02 goes from 0x87 to 1, 0x05 from 8 to 0, 0x06 from 0 to 2, and 0x70 and
  // 0x71 end at 0.
  static const u8 kVga[][2] = {{0x70, 0}, {0x71, 0}, {0x02, 1}, {0x03, 0},    {0x04, 0},    {0x05, 0},
                               {0x06, 2}, {0x07, 0}, {0x08, 1}, {0x15, 8},    {0x16, 0x82}, {0x10, 0},
                               {0x11, 0}, {0x14, 5}, {0x20, 5}, {0x21, 0x0E}, {0x22, 5},    {0x23, 0},
                               {0x30, 0}};
  for (const auto& p : kVga) dac_wr(h, dev, s, p[0], p[1]);
  return GFX_OK;
}

// ---- RGB640 ------------------------------------------------------------------------------

namespace {

// Window attributes with one value for every entry of each bank.
constexpr rgb640_wat wat_banks(const u8 (&a)[4], const u8 (&b)[4]) {
  rgb640_wat t{};
  // The banks are interleaved: entry e of the first lands in slot 2e, that of the second in slot
  // 2e + 1. _i_glint_rgb640_wat takes them apart again in the same way, so both must keep this
  // layout.
  for (u32 e = 0; e < 16; e++)
    for (u32 k = 0; k < 4; k++) {
      t.entry[2 * e][k] = a[k];
      t.entry[2 * e + 1][k] = b[k];
    }
  return t;
}

// Second-bank value shared by the modes that need no bank of their own there.
constexpr u8 kB44[4] = {0, 0, 0, 0x44};
constexpr u8 k8_8[4] = {0x03, 0, 0, 0};
constexpr u8 k16_555[4] = {0x0E, 0, 0, 0};
constexpr u8 k16_565[4] = {0x04, 0, 0, 0};
constexpr u8 k888a[4] = {0x08, 0, 0, 0}, k888b[4] = {0x04, 0, 0, 0x44};
constexpr u8 k888ola[4] = {0x09, 0x04, 0, 0}, k888olb[4] = {0x04, 0, 0, 0x48};

// 0x100 bank values 0-6 0E 00 00 00, values 7-15 0F 00 01 00.
constexpr rgb640_wat make_wat_555db() {
  constexpr u8 lo[4] = {0x0E, 0, 0, 0}, hi[4] = {0x0F, 0, 0x01, 0};
  rgb640_wat t = wat_banks(lo, kB44);
  // Just the first bank changes. Value 7 is slot 14, which reaches the DAC at index 0x100 + 7 * 4
  // = 0x11C.
  for (u32 e = 7; e < 16; e++)
    for (u32 k = 0; k < 4; k++) t.entry[2 * e][k] = hi[k];
  return t;
}

// Window ids 0-7 select their own formats; 1-3 show the overlay.
constexpr rgb640_wat make_wat_wid4() {
  constexpr u8 base[4] = {0x08, 0, 0, 0}, b[4] = {0, 0x05, 0, 0x44};
  rgb640_wat t = wat_banks(base, b);
  constexpr u8 a[8][4] = {{0x08, 0, 0, 0}, {0x08, 0, 0, 0}, {0x0E, 0x04, 0, 0}, {0x0E, 0x04, 0x01, 0},
                          {0x07, 0, 0, 0}, {0x0B, 0, 0, 0}, {0x0D, 0, 0, 0},    {0x06, 0, 0, 0}};
  // Ids 8-15 keep the base format that wat_banks gave them.
  for (u32 e = 0; e < 8; e++)
    for (u32 k = 0; k < 4; k++) t.entry[2 * e][k] = a[e][k];
  // Touches slots 3, 5 and 7: the last byte goes from 0x44 to 0x48, the value the overlay mode
  // uses in its whole second bank.
  for (u32 e = 1; e <= 3; e++) t.entry[2 * e + 1][3] = 0x48;
  return t;
}

}  // namespace

const u8 serializer_mode_8_8[RGB640_SERIALIZER_BYTES] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x11, 0x03, 0xC0};
// Identical to the 5-6-5 serializer; the window attributes alone tell the two formats apart, 0x0E
// against 0x04.
const u8 serializer_mode_16_555[RGB640_SERIALIZER_BYTES] = {0x10, 0x11, 0x00, 0x00, 0x00, 0x00, 0x02, 0xC0};
const u8 serializer_mode_16_565[RGB640_SERIALIZER_BYTES] = {0x10, 0x11, 0x00, 0x00, 0x00, 0x00, 0x02, 0xC0};
const u8 serializer_mode_32_555DB[RGB640_SERIALIZER_BYTES] = {0x30, 0x31, 0x32, 0x33, 0x10, 0x00, 0x02, 0xC5};
const u8 serializer_mode_32_888[RGB640_SERIALIZER_BYTES] = {0x30, 0x31, 0x32, 0x33, 0x10, 0x11, 0x01, 0xC6};
const u8 serializer_mode_32_888ol[RGB640_SERIALIZER_BYTES] = {0x30, 0x31, 0x32, 0x33, 0x10, 0x11, 0x01, 0xC0};
const u8 serializer_mode_32_wid4[RGB640_SERIALIZER_BYTES] = {0x30, 0x31, 0x32, 0x33, 0x10, 0x11, 0x01, 0xC6};

const rgb640_wat wat_mode_8_8 = wat_banks(k8_8, kB44);
const rgb640_wat wat_mode_16_555 = wat_banks(k16_555, kB44);
const rgb640_wat wat_mode_16_565 = wat_banks(k16_565, kB44);
const rgb640_wat wat_mode_32_555DB = make_wat_555db();
const rgb640_wat wat_mode_32_888 = wat_banks(k888a, k888b);
const rgb640_wat wat_mode_32_888ol = wat_banks(k888ola, k888olb);
const rgb640_wat wat_mode_32_wid4 = make_wat_wid4();

// The RGB640_ constants index this array directly, so a row moved here without its constant would
// load another mode's tables.
const rgb640_tables _i_glint_rgb640_modes[RGB640_TABLES] = {
    {serializer_mode_8_8, wat_mode_8_8.entry},
    {serializer_mode_16_555, wat_mode_16_555.entry},
    {serializer_mode_16_565, wat_mode_16_565.entry},
    {serializer_mode_32_555DB, wat_mode_32_555DB.entry},
    {serializer_mode_32_888, wat_mode_32_888.entry},
    {serializer_mode_32_888ol, wat_mode_32_888ol.entry},
    {serializer_mode_32_wid4, wat_mode_32_wid4.entry},
};

// The serializer: bytes 0-6 to indexes 0x02-0x08 through the part's index
// auto-increment, byte 7 to index 0x0A.
void _i_glint_rgb640_serializer(HDL* h, u16 dev, emit_state* s, const u8* bytes) {
  // Needs DAC_INDEX_HIGH at 0 on entry and the auto-increment working. Seven data bytes bring the
  // index from 0x02 to 0x09, which is not part of the serializer, so the last byte is sent with an
  // index of its own.
  _i_glint_emit_out_dac(h, dev, s, DAC_INDEX_LOW, RGB640_SERIALIZER_FIRST);
  for (u32 i = 0; i < 7; i++) _i_glint_emit_out_dac(h, dev, s, DAC_INDEX_DATA, bytes[i]);
  dac_wr(h, dev, s, RGB640_SERIALIZER_LAST, bytes[7]);
  _i_glint_emit_out_dac(h, dev, s, DAC_INDEX_HIGH, 0);
}

// The window attributes: the even entries from index 0x100, the odd ones
// from index 0x200, 4 bytes each in a row.
void _i_glint_rgb640_wat(HDL* h, u16 dev, emit_state* s, const u8 (*wat)[4]) {
  for (u32 bank = 0; bank < 2; bank++) {
    // The high half selects the bank, 1 or 2, and the low half restarts at 0. The 16 entries of 4
    // bytes then fill 64 indexes in a row.
    _i_glint_emit_out_dac(h, dev, s, DAC_INDEX_HIGH, bank + 1);
    _i_glint_emit_out_dac(h, dev, s, DAC_INDEX_LOW, 0);
    for (u32 e = bank; e < RGB640_WAT_ENTRIES; e += 2)
      for (u32 k = 0; k < 4; k++) _i_glint_emit_out_dac(h, dev, s, DAC_INDEX_DATA, wat[e][k]);
  }
  // Later dac_wr calls send no high half; without this reset they would write into the second
  // attribute bank.
  _i_glint_emit_out_dac(h, dev, s, DAC_INDEX_HIGH, 0);
}

GFX_ERR _i_glint_plt_rgb640_set(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
  _i_glint_emit_out_dac(h, dev, s, DAC_INDEX_HIGH, 0);
  static const u8 kSetup[][2] = {{0x09, 0}, {0x0B, 7}, {0x0D, 6},    {0x0E, 5}, {0x0F, 0},
                                 {0x20, 0}, {0x21, 0x0F}, {0x22, 0}, {0x23, 0}};
  for (const auto& p : kSetup) dac_wr(h, dev, s, p[0], p[1]);
  if (!(spec->flags & GFX_MODE_TIMING_ONLY)) {  // cursor off
    dac_wr(h, dev, s, 0x4B, 0);
    dac_wr(h, dev, s, 0x57, 0);
  }
  dac_wr(h, dev, s, 0xF0, 0xFF);
  dac_wr(h, dev, s, 0xF1, 0xFF);
  dac_wr(h, dev, s, 0xF2, 0x0F);

  GFX_ERR status = GFX_OK;
  // Stays at -1 for a mode without tables, GFX_CM_8_6 included. The tables are then skipped, but
  // the timing words and pixel mask are still set before the error is returned.
  int table = -1;
  switch (spec->colormode) {
    case GFX_CM_8_8: table = RGB640_8_8; break;
    case GFX_CM_16_555: table = RGB640_16_555; break;
    case GFX_CM_16_565: table = RGB640_16_565; break;
    case GFX_CM_32_888: table = RGB640_32_888; break;
    case GFX_CM_32_555DB: table = RGB640_32_555DB; break;
    case GFX_CM_32_WID4: table = RGB640_32_WID4; break;
    case GFX_CM_32_888OL: table = RGB640_32_888OL; break;
    default: status = GLINT_ERR_DAC_MODE; break;
  }
  if (table >= 0) {
    _i_glint_rgb640_serializer(h, dev, s, _i_glint_rgb640_modes[table].serializer);
    _i_glint_rgb640_wat(h, dev, s, _i_glint_rgb640_modes[table].wat);
  }
  if (spec->colormode == GFX_CM_16_555 || spec->colormode == GFX_CM_16_565 || spec->colormode == GFX_CM_32_555DB)
    GfxOptionSet(h, GFX_OPT_RAMP_555);
  // The port is 128 bits wide: 16 pixels per load at 8 bpp, 8 at 16 bpp, 4 at 32 bpp.
  set_timing_words(h, dev, per_pixel(128, spec->bpp), 1, true);
  _i_glint_emit_out_dac(h, dev, s, DAC_PIXEL_MASK, 0xFF);
  return status;
}

// ---- PERMEDIA 2 -------------------------------------------------------------------------

GFX_ERR _i_glint_plt_p2_set(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
  const u16 chip = GfxHwQueryGlintChipCode(h);
  const u32 cm = spec->colormode, flags = spec->timing.sync_flags;
  auto p2 = [&](u32 index, u32 value) { _i_glint_emit_out_p2dac(h, dev, s, index, value); };
  _i_glint_emit_out_dac(h, dev, s, DAC_PIXEL_MASK, 0xFF);
  p2(0x40, 0);
  p2(0x06, 0);
  p2(0x19, 0);
  p2(0x1C, 0);
  // Index 0x40 was cleared above and gets its final value here: 0x10 on a P2 or P2A deeper than 8
  // bpp, otherwise 0.
  p2(0x40, (chip == GLINT_CHIP_P2 || chip == GLINT_CHIP_P2A) && spec->bpp > 8 ? 0x10 : 0);
  p2(0x42, 0);
  p2(0x43, 0);
  p2(0x44, 0);
  u32 mode = 0;
  switch (cm) {
    case GFX_CM_8_6:
    case GFX_CM_8_8: mode = 0x30; break;
    case GFX_CM_16_555: mode = 0xB4; break;
    case GFX_CM_16_565: mode = 0xB6; break;
    case GFX_CM_24_888: mode = 0xB9; break;
    case GFX_CM_32_888: mode = 0xB8; break;
    default: break;
  }
  p2(0x18, mode);
  p2(0x19, 0);
  u32 misc = cm == GFX_CM_8_6 ? 0x10 : 0x12;
  // These bits mean active low, so they are set when the positive flag is absent: both syncs
  // negative turn 0x12 into 0x1E, both positive leave it. The 2V setter below uses the opposite
  // sense.
  if (!(flags & GFX_SYNC_HPOS)) misc |= 4;
  if (!(flags & GFX_SYNC_VPOS)) misc |= 8;
  p2(0x1E, misc);
  const u32 bpp = spec->bpp;
  // At 24 bpp a 64-bit load holds no whole number of pixels, but 8 pixels fill exactly 3 loads,
  // hence 8 and 3. At 8 bpp the divisor is 4 and not the 8 that per_pixel would give; 16 bpp gives
  // 4 and 32 bpp gives 2.
  set_timing_words(h, dev, bpp == 8 ? 4 : bpp == 24 ? 8 : per_pixel(64, bpp), bpp == 24 ? 3 : 1, false);
  return GFX_OK;
}

GFX_ERR _i_glint_plt_p2_vga(HDL* h, u16 dev, emit_state* s, mode_spec*) {
  auto p2 = [&](u32 index, u32 value) { _i_glint_emit_out_p2dac(h, dev, s, index, value); };
  p2(0x28, 6);
  p2(0x27, 0x0B);
  p2(0x26, 0xAE);
  // Index 0x28 is written twice, around 0x27 and 0x26; the second value depends on the bus. The
  // delay follows before the mode registers are cleared.
  p2(0x28, GfxOptionQuery(h, GFX_OPT_AGP) ? 0x0A : 0x0B);
  _i_emit_delay(h, s, 1000);
  // Covers the indexed registers _i_glint_plt_p2_set writes, and 0x41 besides.
  for (u32 index : {0x06u, 0x18u, 0x19u, 0x1Cu, 0x1Eu, 0x40u, 0x41u, 0x42u, 0x43u, 0x44u}) p2(index, 0);
  _i_glint_emit_out_dac(h, dev, s, DAC_PIXEL_MASK, 0xFF);
  return GFX_OK;
}

// ---- PERMEDIA 2V -----------------------------------------------------------------------

GFX_ERR _i_glint_plt_p2v_set(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
  // The flags end up in index 1: both syncs positive give 1 | 1 << 3 = 9, positive vertical alone
  // gives 8.
  const u32 flags = spec->timing.sync_flags;
  auto p2v = [&](u32 index, u32 value) { _i_glint_emit_out_p2v_dac(h, dev, s, index, value); };
  _i_emit_write_byte(h, s, _i_glint_ctl_aperture(h, dev), 0x4010, 0xFF);  // pixel mask
  // Sync fields: horizontal in bits 0-2, vertical in bits 3-5, 1 = active
  // high. Each follows its own polarity flag, so that mixed-polarity modes
  // (350 and 400 lines) get both right.
  p2v(1, (flags & GFX_SYNC_HPOS ? 1u : 0u) | (flags & GFX_SYNC_VPOS ? 1u : 0u) << 3);
  p2v(2, 0);
  p2v(0, 1);
  // The format follows the pixel size, 0 for 8, 1 for 16 and 2 for 32 bits; the depth value
  // separates the layouts of one size. A mode not listed writes 0 to both.
  u32 format = 0, depth = 0;
  switch (spec->colormode) {
    case GFX_CM_8_6:
    case GFX_CM_8_8: depth = 0x0E; break;
    case GFX_CM_16_555:
      format = 1;
      depth = 0x21;
      break;
    case GFX_CM_16_565:
      format = 1;
      depth = 0x30;
      break;
    case GFX_CM_32_888:
      format = 2;
      depth = 0x20;
      break;
    default: break;
  }
  p2v(3, format);
  p2v(4, depth);
  // Here 8 bpp gives 8, where the PERMEDIA 2 setter records 4.
  set_timing_words(h, dev, per_pixel(64, spec->bpp), 1, false);
  return GFX_OK;
}

// Undoes just index 0, which the setter turned to 1.
GFX_ERR _i_glint_plt_p2v_vga(HDL* h, u16 dev, emit_state* s, mode_spec*) {
  return _i_glint_emit_out_p2v_dac(h, dev, s, 0, 0);
}

// ---- Dispatch ----------------------------------------------------------------------------

const plt_table_entry _i_glint_plt_table[] = {
    {GLINT_DAC_RGB526DB, _i_glint_plt_rgb526db_set, _i_glint_plt_rgb526db_vga},
    {GLINT_DAC_RGB624DB, _i_glint_plt_rgb526db_set, _i_glint_plt_rgb526db_vga},
    {GLINT_DAC_RGB640, _i_glint_plt_rgb640_set, nullptr},
    {GLINT_DAC_P2, _i_glint_plt_p2_set, _i_glint_plt_p2_vga},
    {GLINT_DAC_P2V, _i_glint_plt_p2v_set, _i_glint_plt_p2v_vga},
    {0, nullptr, nullptr},
};

// The row of the device's DAC code; a code in no row (0 included: the
// search ends before the end row) uses the first row.
const plt_table_entry* _i_glint_plt_switch(HDL* h, u16 dev) {
  // A device without a record counts as code 0 and so ends at the first row.
  const u16 code = h->rec[dev] ? h->rec[dev]->dac_code : 0;
  for (const plt_table_entry* row = _i_glint_plt_table; row->code != 0; row++)
    if (row->code == code) return row;
  return &_i_glint_plt_table[0];
}

// Emits the DAC set-up and, through the row's setter, also fills h_div and h_mul, so it has to run
// before the generators that read them.
GFX_ERR _i_glint_gen_palette(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
  if (dev != 0 || !GfxOptionQuery(h, GFX_OPT_GLINT_BOARD)) return GFX_OK;
  return _i_glint_plt_switch(h, dev)->set(h, dev, s, spec);
}

GFX_ERR _i_glint_gen_palette_vga(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
  const plt_table_entry* row = _i_glint_plt_switch(h, dev);
  // The RGB640 row has no restore function; for it nothing is emitted and the call succeeds.
  return row->vga ? row->vga(h, dev, s, spec) : GFX_OK;
}

// ---- GLINT MX memory clock ----------------------------------------------------------------

GFX_ERR GfxMxMCLKAdapt(HDL* h, u32 mode) {
  // Only an MX behind the board's ICD2061A has this clock: on any other
  // board control register 0x40 means something else.
  if (!h || !h->rec[0] || !h->rec[1] || !GfxOptionQuery(h, GFX_OPT_MX) ||
      !GfxOptionQuery(h, GFX_OPT_DEV1_PRESENT) || h->rec[1]->clock_code != GLINT_CLOCK_ICD2061A)
    return GFX_ERR_UNSUPPORTED_BOARD;

  // A small program of its own, built on the stack and executed before the function returns; it is
  // not part of a mode's program.
  u32 program[200];
  mode_spec spec;
  std::memset(&spec, 0, sizeof spec);
  emit_state st;
  _i_emit_init(&st, program, sizeof program);

  // Mode 1 selects 66 MHz and the fast settings. Other modes ask GfxHwMCLKGet for device 1's rate
  // and take the slower settings.
  const bool fast = mode == 1;
  u32 mclk = 66000000;
  if (!fast) GfxHwMCLKGet(h, 1, &mclk);

  // Device 1 is the MX: its control region holds the memory controller.
  const u16 dev = 1;
  _i_gen_initial(h, &st, &spec);
  _i_glint_pll_rgb640_set(h, dev, &st, &spec, GLINT_CLK_MEMORY, &mclk);
  _i_glint_emit_out_ctl(h, dev, &st, 0x40, 2);
  _i_glint_emit_rmw_ctl(h, dev, &st, 0x1008, ~1u, fast ? 1 : 0);
  _i_glint_emit_rmw_ctl(h, dev, &st, 0x1000, ~(3u << 7), fast ? 0 : 1u << 7);
  // This write and the next change separate fields of register 0x1800, bits 4-5 and bits 2-3.
  // Together they leave 0x10 in the fast case and 0x24 otherwise.
  _i_glint_emit_rmw_ctl(h, dev, &st, 0x1800, ~(3u << 4), fast ? 1u << 4 : 2u << 4);
  _i_glint_emit_rmw_ctl(h, dev, &st, 0x1800, ~(3u << 2), fast ? 0 : 1u << 2);
  _i_emit_delay(h, &st, 2000);
  _i_gen_final(h, &st, &spec);
  // The emit results above are not looked at one by one, so this test must stand before the
  // execution: a program cut short by a full buffer must not run.
  if (_i_emit_overflow(&st)) return GFX_ERR_INITCODE_OVERFLOW;
  return _i_initcode_execute(h, program, st.count);
}
