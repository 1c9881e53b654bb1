// S3 family: CRT timing. Converts the mode's timing block to CRTC character
// and line units with the RAMDAC's granularity, packs the 30-byte register
// image, applies the board quirks, writes the programmed timing back into
// the mode spec and programs the clocks.
#include "gfxemit.h"
#include "gfxhw.h"
#include "gfxspec.h"
#include "s_s3.h"

namespace {

// These codes are recorded while the timing is computed but do not stop the programming: the
// registers are still written and the code comes back at the end, unless the clock setter returns
// an error of its own.
constexpr GFX_ERR kErrSsrtA = 0x06040201u, kErrSsrtB = 0x06040202u;
constexpr GFX_ERR kErrHorizontal = 0x06040203u, kErrVertical = 0x06040204u;
// Caches the last decision of _i_ks3_need_SSRT_fix in the record's state flags, so a later call
// can ask for it without evaluating the mode again.
constexpr u32 kSsrtBit = 1u << 16;
constexpr i32 kHtcMax = 0x1FD;
constexpr u8 kImageSize = 30;
// Image positions of CR3B, CR3C, CR5D, CR5E, CR5F.
constexpr u8 kI3B = 25, kI3C = 26, kI5D = 27, kI5E = 28, kI5F = 29;

hdw_record* rec0(HDL* h) { return h->rec[0]; }

// Copies count bits of value, from source_bit up, to position bit of an image byte. It only ORs,
// so the target field must still be zero, and count must lie in 1..8. For 0x123, source bit 0 with
// count 8 gives 0x23, and source bit 8 with count 1 gives the ninth bit, 1.
void move_bit(u8* image, u8 byte, u8 bit, i16 value, u8 source_bit, u8 count) {
  image[byte] = (u8)(image[byte] | ((((u32)(u16)value >> source_bit) & (0xFFu >> (8 - count))) << bit));
}

void cr(HDL* h, emit_state* s, u32 i, u32 v) { _i_emit_out_cr(h, s, i, v & 0xFF); }
void crm(HDL* h, emit_state* s, u32 i, u32 a, u32 x) { _i_emit_rmw_cr(h, s, i, a & 0xFF, x & 0xFF); }

void block(HDL* h, emit_state* s, u8 first, const u8* values, u32 count) {
  u32 idx = h->io && h->io->crtc_index ? h->io->crtc_index : S3_PORT_CRTC;
  _i_emitcode(h, s, IC_FIRST(OPC_OUT_IDX_BLOCK, 0),
              {emit_lo(count), emit_hi(first), emit_word(idx), emit_word(idx + 1), emit_bytes(values)});
}

bool group_a(u16 b) { return b == 0x940 || b == 0x941; }
bool group_b(u16 b) { return s3_in(b, {0x942, 0x943, 0x980, 0x982}); }

}  // namespace

void _i_ks3_board_misc_crt(HDL* h, emit_state* s, const mode_spec* m) {
  hdw_record* r = rec0(h);
  u16 b = r->board_code;
  if (b == 0x91A) {
    if (r->mem_size > 1024) crm(h, s, 0x53, ~0x20u, 0x20);
    cr(h, s, 0x33, 0);
  } else if (s3_in(b, {0x930, 0x936, 0x937})) {
    // CR6D becomes 0 only when both hold: under 9 bpp and a pixel clock of at most 80 MHz.
    cr(h, s, 0x6D, m->bpp < 9 && m->timing.pixel_clock <= 80000000u ? 0 : 2);
    cr(h, s, 0x33, m->colormode == GFX_CM_24_888 ? 0x20 : 0);
  } else if (b == 0x940) {
    cr(h, s, 0x6D, 0x30);
  } else if (s3_in(b, {0x941, 0x942, 0x943, 0x980})) {
    cr(h, s, 0x6D, 0);
  }
}

// Data-transfer position by board; may raise HTc or move HSE.
void _i_ks3_calc_dtxp(HDL* h, const mode_spec* m, i32* htc, i32 de, i32 hss, i32* hse, i32* dtp, i32* cr5f) {
  // Boards not listed below keep the defaults: position hse - 1 and 0x1FF for CR5F. Most listed
  // boards replace just the position.
  u16 b = rec0(h)->board_code;
  u32 f = m->clock, bpp = m->bpp;
  *dtp = *hse - 1;
  *cr5f = 0x1FF;
  auto at_least = [](i32 v, i32 lo) { return v < lo ? lo : v; };
  if (s3_in(b, {0x910, 0x912, 0x914})) {
    // The position is the midpoint of sync start and total, at least two units after sync start;
    // the total is then raised to leave room. With hss 130 and htc 125 the midpoint 127 becomes
    // 132, and htc becomes 134.
    i32 t = at_least((hss + *htc) / 2, hss + 2);
    *dtp = t;
    if (*htc < t + 2) *htc = t + 2;
  } else if (s3_in(b, {0x91A, 0x930, 0x936, 0x937})) {
    // Rounds the total up until htc - 1 is a multiple of 4 (130 becomes 133). This must come
    // first, because the midpoint is taken from the rounded total.
    if (b == 0x91A && ((*htc - 1) % 4)) *htc = *htc + 4 - ((*htc - 1) % 4);
    i32 t = at_least((hss + 2 + *htc) / 2, hss + 2);
    *dtp = t;
    if (*htc < t) *htc = t;
  } else if (s3_in(b, {0x920, 0x922})) {
    i32 t = at_least((de + 7 + *htc) / 2, de + 4);
    *dtp = t;
    if (*htc < t - 3) *htc = t - 3;
  } else if (s3_in(b, {0x940, 0x941, 0x942, 0x943, 0x980, 0x982, 0x951, 0x952, 0x960, 0x962})) {
    i32 t = at_least((hss + 5 + *htc) / 2, hss + 2);
    // The total is raised from the unadjusted midpoint; the clock-dependent shifts below move only
    // the transfer position.
    if (*htc < t - 3) *htc = t - 3;
    if (s3_in(b, {0x951, 0x952}) && f > 180000000u) t -= 6;
    if (s3_in(b, {0x960, 0x962}) && f > 180000000u && m->xres > 1280) t -= 6;
    if (s3_in(b, {0x951, 0x952, 0x960, 0x962}) && f < 40000000u) t += 3;
    *dtp = t;
  } else if (s3_in(b, {0x948, 0x94A})) {
    i32 t = hss + (bpp > 15 ? 4 : 3);
    if (bpp == 8 && f < 220000000u) t -= 1;
    if (bpp == 32 && f > 200000000u) t += 1;
    *dtp = t;
    // The position here follows sync start alone, and the sync end is pushed out to at least six
    // units after it; gen_timing packs and writes back the moved value.
    if (*hse < hss + 6) *hse = hss + 6;
  } else if (s3_in(b, {0x94B, 0x981})) {
    *dtp = *htc - ((bpp == 16 && f > 220000000u) ? 7 : 8);
    *cr5f = *htc - 8;
  }
}

void _i_ks3_DRAM_values_8xx(HDL* h, emit_state* s, const mode_spec* m) {
  hdw_record* r = rec0(h);
  u16 b = r->board_code;
  if (!s3_in(b, {0x91A, 0x930, 0x931, 0x932, 0x936, 0x937})) return;
  i32 kb = (i32)r->mem_size, bpp = m->bpp;
  i32 w, d;
  if (b == 0x91A) {
    w = 32;
    d = kb > 1024 ? 32 : 16;
  } else {
    w = kb > 1024 ? 64 : 32;
    d = w / 2;
  }
  // Both clocks are divided by 1000, so rr is the pixel clock over the memory clock in
  // thousandths. At 80 MHz over 60 MHz, 8 bpp and w 64, rr is 1333, t is 1333 * 8 / 32 = 333, a is
  // 25 - 11 = 14 and bb is 19 + 11 = 30.
  i32 mk = (i32)(r->mclk / 1000);
  if (mk <= 0) return;  // identification keeps the memory clock in range
  i32 rr = (i32)((m->timing.pixel_clock / 1000) * 1000) / mk;
  i32 t = rr * bpp / d;
  i32 a, bb;
  if (w == 64) {
    a = (t * -35) / 1000 + 25;
    if (a > 31) a = 31;
    i32 lo = (b == 0x936 || b == 0x937) ? 0 : 1;
    if (a < lo) a = lo;
    bb = (t * 60) / 1000 + 11;
  } else {
    a = (t * -35) / 1000 + 22;
    if (a > 31) a = 31;
    if (a < 0) a = 0;
    bb = (t * 80) / 1000 + 11;
  }
  // The order matters: the two additions come before the clamp to 20..255, so any depth above 16
  // bpp ends at 255, and the two fixed values below then override the result.
  if (bb >= 32) bb += 100;
  if (bpp > 16) bb += 255;
  if (bb < 20) bb = 20;
  if (bb > 255) bb = 255;
  if (w == 32 && bpp >= 8) bb = 255;
  if (b == 0x91A && bpp > 16) bb = 250;
  cr(h, s, 0x54, (u32)a * 8);
  cr(h, s, 0x60, (u32)bb);
  // Line length in units of w bits: 1024 pixels at 8 bpp with w 64 give 128. The high part goes to
  // CR61 with bit 7 set, the low byte to CR62.
  u16 l = (u16)((i32)m->xres * bpp / w);
  cr(h, s, 0x61, (l >> 8) | 0x80);
  cr(h, s, 0x62, l & 0xFF);
}

void _i_ks3_DRAM_values_trio64v(HDL* h, emit_state* s, const mode_spec*) {
  cr(h, s, 0x54, 0);
  cr(h, s, 0x60, 0xFF);
  _i_emit_write_dword(h, s, rec0(h)->ra_index, 0x81EC, 0x5000);
}

void _i_ks3_DRAM_set_values(HDL* h, emit_state* s, const mode_spec* m) {
  u16 c = rec0(h)->chip_code;
  // Selection here is by chip, but the 8xx routine filters again by board, so a listed chip on
  // another board writes nothing.
  if (s3_in(c, {S3_805, S3_805I, S3_V864, S3_V866, S3_V868, S3_TRIO32, S3_TRIO64})) {
    _i_ks3_DRAM_values_8xx(h, s, m);
  } else if (c == S3_TRIO64VP || c == S3_TRIO64V2DX) {
    _i_ks3_DRAM_values_trio64v(h, s, m);
  }
}

// Loads the packed 30-byte register image into the CRTC.
void _i_ks3_crt_setall(HDL* h, emit_state* s, const u8* image) {
  // CR35 bits 5:4 clear: the CRTC timing registers writable.
  crm(h, s, 0x35, ~0x30u, 0);
  // CR00 to CR0D go out as one block and CR10 to CR18 as another. Image bytes 14 and 15 are
  // skipped, which leaves CR0E and CR0F untouched.
  block(h, s, 0x00, image, 14);
  block(h, s, 0x10, image + 16, 9);
  cr(h, s, 0x3B, image[kI3B]);
  cr(h, s, 0x3C, image[kI3C]);
  cr(h, s, 0x5D, image[kI5D]);
  cr(h, s, 0x5E, image[kI5E]);
  cr(h, s, 0x5F, image[kI5F]);
}

// Sync polarity at the miscellaneous output register (bit 6 horizontal,
// bit 7 vertical; a set bit is negative).
void _i_ks3_set_sync_polarity(HDL* h, emit_state* s, const mode_spec* m) {
  u32 flags = m->timing.sync_flags;
  u32 pol = 0xC0;
  // Flag 8 asks for positive horizontal sync and flag 4 for positive vertical sync. With the
  // TI3030 DAC the horizontal bit stays set whatever flag 8 says.
  if ((flags & 8) && rec0(h)->dac_code != S3_DAC_TI3030) pol = 0x80;
  if (flags & 4) pol &= ~0x80u;
  _i_emit_rmw_byte(h, s, S3_PORT_MISC_R, S3_PORT_MISC_W, 0x3F, pol);
}

u32 _i_ks3_need_SSRT_fix(HDL* h, mode_spec* m, u32 update) {
  hdw_record* r = rec0(h);
  u16 b = r->board_code;
  if (!group_a(b) && !group_b(b)) return 0;
  // With update zero the cached answer is returned and the mode is not looked at; gen_timing
  // relies on this for its second query.
  if (!update) return (r->state_flags & kSsrtBit) ? 1 : 0;
  r->state_flags &= ~kSsrtBit;
  u32 p = m->frame_width, x = m->xres, y = m->yres, f = m->clock;
  bool on = false;
  if (group_a(b)) {
    // The bounds are exclusive: with a 2048-pixel frame on a group_a board, 1600 x 1200 matches
    // while 1280 x 1024 does not.
    on = (p == 2048 && x <= 1600 && y > 1024 && y < 1400) || (p == 1600 && y > 1024 && y < 1400) ||
         (p == 800 && y > 512 && y < 640);
  } else {
    on = (p == 2048 && x > 1280 && x <= 1600 && y > 996 && y < 1240 && f < 210000000u) ||
         (p == 1600 && y > 1024 && y < 1240 && f < 230000000u);
    // 1600 x 1000 falls inside the first window above, so it has to be excluded explicitly.
    if (x == 1600 && y == 1000) on = false;
  }
  if (on) r->state_flags |= kSsrtBit;
  return on ? 1 : 0;
}

GFX_ERR _i_ks3_gen_timing(HDL* h, u16, emit_state* s, mode_spec* m) {
  hdw_record* r = rec0(h);
  s3_words* w = s3w(r);
  // g is the pixels per character and mm the register units per character; both are divisors
  // below, hence the check. c is a back porch correction in pixels.
  i32 g = w->char_width, mm = w->char_mult, c = w->hbp_adjust;
  if (g <= 0 || mm <= 0) return GFX_ERR_BAD_MODE;  // no pixel-mode setter ran for this mode
  i32 hh = g / 2;
  CRT& t = m->timing;
  u16 board = r->board_code, chip = r->chip_code;
  GFX_ERR err = GFX_OK;

  // The image must start zeroed because move_bit can only set bits.
  u8 image[kImageSize] = {};
  image[0x0A] = 0x20;
  image[16 + 4] = 0x60;                                             // CR14
  image[16 + 7] = (m->flags & GFX_MODE_TIMING_ONLY) ? 0x83 : 0x03;  // CR17
  image[16 + 8] = 0xFF;                                             // CR18
  // A double-scanned mode shows every line twice (CR09 bit 7): its vertical
  // values count scan lines, 2Y of them for Y visible lines.
  const bool dscan = (m->scan & 1) != 0;
  // Together with CR18 at 0xFF, bit 4 here, bit 6 of CR09 and bit 6 of CR5E set the line compare
  // to 0x7FF, beyond the displayed lines, so the screen is not split.
  image[0x07] = 0x10;
  image[0x09] = dscan ? 0xC0 : 0x40;
  image[kI5E] = 0x40;
  image[16 + 3] = (u8)(((u32)m->frame_width * m->bpp / 64) & 0xFF);  // CR13
  _i_ks3_board_misc_crt(h, s, m);

  // The total the slot was called with: the pixel clock is rescaled from it
  // at the end, so the line rate stays the one asked for whatever the porch
  // trim and the character rounding below do to the total.
  const i32 ht0 = t.htotal;
  bool ssrt = _i_ks3_need_SSRT_fix(h, m, 1) != 0;
  if (ssrt) {
    if (group_b(board) && m->xres > 1280 && m->xres <= 1600) {
      // Trims sync or back porch in steps of 32 pixels until the line without its front porch fits
      // 2048. For 1600 + 192 + 304 = 2096, the back porch drops to 272 and then 240, giving 2032.
      while (m->xres + t.hsync + t.hbp > 2048 && (t.hsync > 96 || t.hbp > 160)) {
        if (t.hbp < (2 * t.hsync) / 3) t.hsync = (u16)(t.hsync - 32);
        else t.hbp = (u16)(t.hbp - 32);
      }
    }
    t.htotal = (u16)(m->xres + t.hfp + t.hsync + t.hbp);
  }
  i32 x = m->xres, ht = t.htotal, hbp = t.hbp, hs = t.hsync;
  // The register holds the total less 5. For 1344 pixels with g 8 and mm 1, (1344 + 4) / 8 = 168
  // gives 163.
  i32 htc = ((ht + hh) / g) * mm - 5;
  if (htc > kHtcMax) htc = kHtcMax;
  if (htc < 0) htc = 0;
  i32 hd = ((x + hh) / g) * mm;
  i32 shb = hd, de = hd - 1;
  if (chip == S3_VIRGE_VX && m->bpp == 24) de = hd;
  i32 ehb = htc + 3;
  if (s3_in(chip, {S3_TRIO64VP, S3_TRIO64V2DX, S3_TRIO64V2GX, S3_VIRGE_DX, S3_VIRGE_GX, S3_VIRGE_GX2}) &&
      m->bpp <= 16)
    ehb = htc;
  i32 a = ((ht - (hbp - c) - hs + hh) / g) * mm, b = ((ht - (hbp - c) + hh) / g) * mm;
  // Limits the sync pulse to 32 units; the next steps keep its end within htc + 2 and pull its
  // start back so the pulse lasts at least 32 / g units.
  if (b >= a + 32) b = a + 32;
  i32 hse = b < htc + 2 ? b : htc + 2;
  if (hse - 32 / g <= a) a = hse - 32 / g;
  i32 hss = de > a ? de : a;
  i32 cr3c = (htc + 6) / 2;
  i32 dtp = 0, cr5f = 0;
  _i_ks3_calc_dtxp(h, m, &htc, de, hss, &hse, &dtp, &cr5f);
  // The raised total must still fit its 9 bits.
  if (htc > 0x1FF) htc = 0x1FF;

  // Interlaced modes halve the vertical values, as each field carries half the lines; ih rounds
  // those divisions.
  i32 il = (t.sync_flags & 1) ? 2 : 1, ih = il / 2;
  i32 vt = t.vtotal, y = dscan ? 2 * m->yres : m->yres, vbp = t.vbp, vs = t.vsync;
  i32 vtc = vt / il - 2;
  if (vtc > 0x7FF) vtc = 0x7FF;
  i32 evb = vtc;
  i32 vde = (y + ih) / il - 1, vbs = vde;
  i32 vss = (vt - vbp - vs + ih) / il;
  if (vss < vbs) vss = vbs;
  i32 vse = (vt - vbp + ih) / il;
  if (vse > vtc) vse = vtc;

  i32 hshift = 0;
  if (_i_ks3_need_SSRT_fix(h, m, 0)) {
    GFX_ERR e_ssrt = group_a(board) ? kErrSsrtA : kErrSsrtB;
    i32 d0 = group_a(board) ? 0x100 : 0x101;
    de = hd;
    shb = hd - 1;
    if (shb < ((htc + 3) & ~0x3F)) shb = shb - ((htc + 3) & 0x3F) - 1;
    ehb = 0;
    // Sync moves left by the same amount as the start of blanking. The shift is kept so that it
    // can be undone before the timing is written back.
    hshift = (hd - 1) - shb;
    hss -= hshift;
    hse -= hshift;
    // When total and blank start lie in different 256-line blocks, all vertical values move down n
    // lines so blanking starts at the next block. On group_a, vbs 0x4FF gives n = 1 and vbs 0x500.
    // More than 5 lines is reported as an error.
    if ((vtc & ~0xFF) != (vbs & ~0xFF)) {
      i32 n = d0 - (vbs & 0xFF);
      if (n > 5 || vtc - vbs > 250) err = e_ssrt;
      vtc += n, vde += n, vbs += n, vss += n, vse += n;
    }
    // The total may not leave the 256-line block of the blank start; any excess is taken off the
    // sync positions too.
    i32 lim = (vbs & ~0xFF) + 0xFF;
    i32 e = vtc - (vtc < lim ? vtc : lim);
    vtc -= e, vss -= e, vse -= e;
    evb = 0;
    cr(h, s, 0x33, 0);
  }

  if (!(m->flags & GFX_MODE_TRUSTED_TIMING)) {
    if (hss < shb || hse < hss || hse > htc + 5) err = kErrHorizontal;
    if (vbs < vde || vss < vbs || vse < vss || vse > vtc + 2) err = kErrVertical;
  }

  auto put = [&](u8 byte, u8 bit, i32 v, u8 src, u8 n) { move_bit(image, byte, bit, (i16)v, src, n); };
  put(0x00, 0, htc, 0, 8), put(kI5D, 0, htc, 8, 1);
  put(0x01, 0, de, 0, 8), put(kI5D, 1, de, 8, 1);
  put(0x02, 0, shb, 0, 8), put(kI5D, 2, shb, 8, 1);
  // Only six bits of the blank end are stored, the sixth in CR05 bit 7: 166 (0xA6) gives 6 in CR03
  // and a 1 there.
  put(0x03, 0, ehb, 0, 5), put(0x05, 7, ehb, 5, 1);
  put(0x04, 0, hss, 0, 8), put(kI5D, 4, hss, 8, 1);
  put(0x05, 0, hse, 0, 5);
  put(kI3B, 0, dtp, 0, 8), put(kI5D, 6, dtp, 8, 1);
  put(kI5F, 0, cr5f, 0, 8), put(kI5D, 7, cr5f, 8, 1);
  put(kI3C, 0, cr3c, 0, 8);
  put(0x06, 0, vtc, 0, 8), put(0x07, 0, vtc, 8, 1), put(0x07, 5, vtc, 9, 1), put(kI5E, 0, vtc, 10, 1);
  put(16 + 2, 0, vde, 0, 8), put(0x07, 1, vde, 8, 1), put(0x07, 6, vde, 9, 1), put(kI5E, 1, vde, 10, 1);
  put(16 + 5, 0, vbs, 0, 8), put(0x07, 3, vbs, 8, 1), put(0x09, 5, vbs, 9, 1), put(kI5E, 2, vbs, 10, 1);
  put(16 + 6, 0, evb, 0, 8);
  put(16 + 0, 0, vss, 0, 8), put(0x07, 2, vss, 8, 1), put(0x07, 7, vss, 9, 1), put(kI5E, 4, vss, 10, 1);
  // Only the low four bits are stored, so bit 7 of CR11 stays clear and CR00 to CR07 are not
  // write-protected.
  put(16 + 1, 0, vse, 0, 4);

  _i_ks3_crt_setall(h, s, image);
  _i_ks3_set_sync_polarity(h, s, m);
  crm(h, s, 0x42, ~0x20u, (t.sync_flags & 1) ? 0x20 : 0);

  if (ssrt) {
    m->xres = (u16)(t.htotal - t.hfp - t.hsync - t.hbp);
    m->yres = (u16)((t.vtotal - t.vfp - t.vsync - t.vbp) / (dscan ? 2 : 1));
    hss += hshift;
    hse += hshift;
  }
  x = m->xres;
  y = dscan ? 2 * m->yres : m->yres;
  // Converts the programmed values back to pixels, so rounding and board changes show in the mode.
  // An htc of 163 gives 1344 again.
  ht = ((htc + 5) * g) / mm;
  hbp = ht - (hse * g) / mm + c;
  hs = ((hse - hss) * g) / mm;
  // If rounding left the parts longer than the line, the back porch absorbs the excess and the
  // front porch comes out as zero.
  if (ht < hbp + hs + x) hbp -= (hbp + hs + x) - ht;
  i32 hfp = ht - (hbp + hs + x);
  // An interlaced total always comes back odd: 817 lines give vtc 406, and (406 + 2) * 2 + 1 is
  // 817 again.
  vt = (vtc + 2) * il + il / 2;
  vbp = vt - vse * il;
  vs = (vse - vss) * il;
  if (vt < vbp + vs + y) vbp -= (vbp + vs + y) - vt;
  i32 vfp = vt - (vbp + vs + y);
  t.htotal = (u16)ht, t.hbp = (u16)hbp, t.hsync = (u16)hs, t.hfp = (u16)hfp;
  t.vtotal = (u16)vt, t.vbp = (u16)vbp, t.vsync = (u16)vs, t.vfp = (u16)vfp;

  // Runs before the rescaling below, so the memory values are derived from the pixel clock as it
  // was requested.
  _i_ks3_DRAM_set_values(h, s, m);
  if (ht != ht0 && ht0 > 0) {
    // Rounds the line rate to whole hertz, then multiplies by the new total: 65000000 over 1344 is
    // 48363, and a total of 1352 gives 65386776.
    u32 p = (u32)(((uint64_t)(m->clock + (u32)ht0 / 2) / (u32)ht0) * (u32)ht);
    m->clock = p;
    t.pixel_clock = p;
  }
  GFX_ERR clk = _i_ks3_set_clock(h, s, m);
  if (clk != GFX_OK) return clk;
  // Double scan needs no rewrite here: the vertical values were computed
  // and packed for the 2Y scan lines above, blanking and sync included.
  return err;
}
