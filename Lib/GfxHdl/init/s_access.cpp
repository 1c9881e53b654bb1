// S3 family: lock helpers, the RAMDAC access through the CR55 register
// select, and the start-up fix-up run when detection selects a board that
// its BIOS has not set up.
#include "s_s3.h"

using namespace ks3;

namespace {

// Upper bound of the clock restart of the Trio64V+ class (the synthesizer
// normally runs after the first or second try).
constexpr u32 kClockRestartTries = 16;
// Caps the wait for bit 6 of Ti3026 register 0x2D. When 100 reads pass without it the start-up
// sequence goes on and reports nothing.
constexpr u32 kPllLockReads = 100;

}  // namespace

void _i_ks3_unlock_cr(HDL* h) {
  wr_cr(h, 0x38, S3_CR38_KEY);
  wr_cr(h, 0x39, S3_CR39_KEY_CONFIG);
}

void _i_ks3_lock_cr(HDL* h) {
  wr_cr(h, 0x38, 0);
  wr_cr(h, 0x39, 0);
}

// Differs from _i_ks3_unlock_cr only in the CR39 key; both leave the registers open until
// something writes CR38 and CR39 again.
void _i_ks3_unlock(HDL* h) {
  wr_cr(h, 0x38, S3_CR38_KEY);
  wr_cr(h, 0x39, S3_CR39_KEY);
}

// Both give the lock registers back as they found them, so that a caller
// that had the extensions open keeps them open (the RAMDAC accessors below
// write CR55 without unlocking).
void _i_set_cr(HDL* h, u8 index, u8 value) {
  // Read before the unlock, which overwrites both. Because they are put back afterwards, this
  // helper cannot be used to change CR38 or CR39 themselves.
  u8 k38 = rd_cr(h, 0x38), k39 = rd_cr(h, 0x39);
  _i_ks3_unlock_cr(h);
  wr_cr(h, index, value);
  wr_cr(h, 0x39, k39);
  wr_cr(h, 0x38, k38);
}

u8 _i_get_cr(HDL* h, u8 index) {
  u8 k38 = rd_cr(h, 0x38), k39 = rd_cr(h, 0x39);
  _i_ks3_unlock_cr(h);
  u8 v = rd_cr(h, index);
  wr_cr(h, 0x39, k39);
  wr_cr(h, 0x38, k38);
  return v;
}

u8 _i_in_bt485(HDL* h, u8 select) {
  // Bits 3:2 of select go into CR55 bits 1:0 and the other six bits are kept. Select 10 gives 10
  // >> 2 = 2.
  _i_set_cr(h, 0x55, (u8)((_i_get_cr(h, 0x55) & 0xFC) | ((select >> 2) & 3)));
  return in(h, dac_port(select));
}

void _i_ks3_out_bt(HDL* h, u8 select, u8 value) {
  // Unlike the read path this replaces all of CR55, so its upper six bits become 0, and it needs
  // the extension registers already unlocked.
  wr_cr(h, 0x55, (u8)((select >> 2) & 3));
  out(h, dac_port(select), value);
}

u8 _i_ks3_ti3026_rd(HDL* h, u8 index) {
  _i_ks3_out_bt(h, 0, index);
  return _i_in_bt485(h, 10);
}

void _i_ks3_ti3026_wr(HDL* h, u8 index, u8 value) {
  _i_ks3_out_bt(h, 0, index);
  _i_ks3_out_bt(h, 10, value);
}

void _i_ks3_ti3020_wr(HDL* h, u8 index, u8 value) {
  _i_ks3_out_bt(h, 6, index);
  _i_ks3_out_bt(h, 7, value);
}

void _i_ks3_rgb528_wr(HDL* h, u8 index, u8 value) {
  _i_ks3_out_bt(h, 4, index);
  // The RGB528 takes a two-part index. The high part is fixed at 0, so only registers 0 to 0xFF
  // can be reached here.
  _i_ks3_out_bt(h, 5, 0);
  _i_ks3_out_bt(h, 6, value);
}

GFX_ERR _i_ks3_board_found(HDL* h, u16 board) {
  _i_ks3_unlock(h);
  // Board 0 counts as already started by its BIOS unless system_vga is set; a missing mbs counts
  // as not set. Every other board gets the fix-up.
  bool boot_vga = board == 0 && !(h->mbs && h->mbs->system_vga);
  if (!boot_vga) _i_ks3_clk_fixup(h);
  return GFX_OK;
}

void _i_ks3_clk_fixup(HDL* h) {
  u16 chip = 0, rev = 0;
  _i_ks3_get_chipcode(h, &chip, &rev);
  switch (chip) {
    case S3_928:
      _i_ks3_out_bt(h, 6, 0x80);
      _i_ks3_out_bt(h, 0, 1);
      _i_ks3_out_bt(h, 10, 0);
      _i_ks3_out_bt(h, 6, 0);
      break;
    case S3_V964:
    case S3_V968: {
      u16 dac = _i_ks3_identify_plt_kvb(h);
      if (dac == S3_DAC_TI3020) {
        _i_ks3_ti3020_wr(h, 0x1B, 0);
      } else if (dac == S3_DAC_RGB528) {
        _i_ks3_rgb528_wr(h, 0x10, 3);
        _i_ks3_rgb528_wr(h, 0x11, 2);
        _i_ks3_rgb528_wr(h, 0x24, 0x3F);
        _i_ks3_rgb528_wr(h, 0x25, 0x10);
        _i_ks3_rgb528_wr(h, 0x02, 1);
      } else if (dac == S3_DAC_TI3026 && rev == 3) {
        _i_ks3_ti3026_wr(h, 0x2C, 0);
        _i_ks3_ti3026_wr(h, 0x2D, 0xBF);
        // The same index takes three different bytes in a row, so these writes are a sequence:
        // merging or reordering them changes what the PLL receives.
        _i_ks3_ti3026_wr(h, 0x2D, 0x3F);
        _i_ks3_ti3026_wr(h, 0x2D, 0xF2);
        for (u32 i = 0; i < kPllLockReads; i++)
          if (_i_ks3_ti3026_rd(h, 0x2D) & 0x40) break;
        _i_ks3_ti3026_wr(h, 0x39, 0x18);
        _i_ks3_ti3026_wr(h, 0x1A, 5);
        _i_ks3_ti3026_wr(h, 0x2C, 0);
        _i_ks3_ti3026_wr(h, 0x2F, 0xB9);
        _i_ks3_ti3026_wr(h, 0x2F, 0x3F);
        _i_ks3_ti3026_wr(h, 0x2F, 0xF9);
        _i_ks3_ti3026_wr(h, 0x39, 0x38);
        _i_set_cr(h, 0x42, 2);
        // Sets both VGA clock select bits and keeps the rest of the register, so the sync
        // polarities and the port address choice survive.
        out(h, S3_PORT_MISC_W, (u8)(in(h, S3_PORT_MISC_R) | 0x0C));
      } else if (dac == S3_DAC_TI3026 || dac == S3_DAC_TI3030) {
        _i_ks3_ti3026_wr(h, 0x2C, 0);
        _i_ks3_ti3026_wr(h, 0x2D, 0xBC);
        _i_ks3_ti3026_wr(h, 0x2D, 0x3A);
        _i_ks3_ti3026_wr(h, 0x2D, 0xF2);
        _i_ks3_ti3026_wr(h, 0x1A, 5);
      }
      break;
    }
    case S3_TRIO64V2GX:
    case S3_TRIO64VP:
    case S3_TRIO64V2DX: {
      if (chip == S3_TRIO64V2GX) {
        wr_cr(h, 0x39, S3_CR39_KEY_CONFIG);
        wr_cr(h, 0x37, (u8)(rd_cr(h, 0x37) | 8));
      }
      wr_sr(h, 0x08, S3_SR8_KEY);
      u32 d = 250;
      // Each try waits longer than the one before: 250, 375, 500 and so on, up to 2125 on the
      // sixteenth.
      for (u32 t = 0; t < kClockRestartTries; t++, d += 125) {
        wr_sr(h, 0x14, 3);
        _i_io_delay(h, d);
        wr_sr(h, 0x14, 0);
        _i_io_delay(h, d);
        wr_sr(h, 0x14, 0x1C);
        out(h, S3_PORT_SEQ + 1, 0x0C);
        // Two reads in a row that differ show that the value is moving, which is taken as the
        // clock running.
        u8 a = rd_sr(h, 0x17), b = rd_sr(h, 0x17);
        if (a != b) break;
      }
      break;
    }
    default: break;
  }
  // Returns the DAC ports to their standard registers, so that the mask write below reaches the
  // pixel mask.
  _i_set_cr(h, 0x55, 0);
  _i_ks3_unlock_cr(h);
  out(h, S3_PORT_DAC_MASK, 0xFF);
  _i_io_delay(h, 1000);
  wr_cr(h, 0x17, (u8)(rd_cr(h, 0x17) | 0x80));
  // Sets the VGA screen-off bit. With CR17 bit 7 cleared at the end, the board is left blanked and
  // without sync.
  wr_sr(h, 0x01, (u8)(rd_sr(h, 0x01) | 0x20));
  _i_io_delay(h, 100);
  wr_cr(h, 0x17, (u8)(rd_cr(h, 0x17) & 0x7F));
}
