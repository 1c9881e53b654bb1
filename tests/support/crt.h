// The standard CRT blocks of the tests: the library's CRT record of the
// VGA's 640 x 480 timing, and packed timing records as the EEPROM and the
// built-in table hold them.
#pragma once
#include "gfxrec.h"

namespace support {

// 640 x 480 at 60 Hz: 25.175 MHz, 800 x 525 in all.
inline CRT Crt640x480() {
  CRT c{};
  c.pixel_clock = 25175000;
  c.htotal = 800;
  c.hfp = 16;
  c.hsync = 96;
  c.hbp = 48;
  c.vtotal = 525;
  c.vfp = 10;
  c.vsync = 2;
  c.vbp = 33;
  return c;
}

// A packed timing record from its fields (back porches are derived).
inline timing_record Pack(u16 x, u16 y, u32 clock_hz, u16 htotal, u16 hfp, u16 hsync, u16 vtotal, u16 vfp, u16 vsync,
                          bool hpos = false, bool vpos = false, bool interlaced = false) {
  timing_record r{};
  r.w[0] = (u16)(x / 4);
  r.w[1] = (u16)(y | (hpos ? 0x1000 : 0) | (vpos ? 0x2000 : 0) | (interlaced ? 0x8000 : 0));
  r.w[2] = (u16)(clock_hz / 4000);
  r.w[3] = (u16)(htotal | (hfp / 64) << 12);
  r.w[4] = (u16)(hsync | (hfp % 64) << 10);
  r.w[5] = (u16)(vtotal | (vfp / 64) << 12);
  r.w[6] = (u16)(vsync | (vfp % 64) << 10);
  return r;
}

// 800 x 600 at 49 MHz, 1056 x 619 in all: the tests' own record.
inline timing_record Pack800x600(bool hpos = false, bool vpos = false) {
  return Pack(800, 600, 49000000, 1056, 16, 80, 619, 1, 3, hpos, vpos);
}

}  // namespace support
