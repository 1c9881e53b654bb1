// The display mode a GLINT-family board is in, as its chips show it: the
// RAMDAC's pixel format and PLLs decoded into frequencies, the board's
// ICD2061A, the video timing generator and the memory-control registers of
// the chip that drives the display. Read-only: nothing here touches a
// register's side effects, so tests and the simulator may look at any time.
//
// PLL formulas (f_ref the reference, frequencies truncated as computed):
//   RGB526DB / RGB624DB  f = f_ref x M / (P x N), M = index 0x28 + 1,
//                        N = 0x29 + 1, P = 2 x code (code 0: 1) from 0x2A;
//                        its memory PLL 0x16 / 0x15 / 0x17 the same way,
//                        used when index 0x08 selects it (5), else the
//                        ICD2061A's memory-clock register
//   RGB640               f = f_ref x M / (P x N), M = 0x11 + 1, N = 0x10 + 1,
//                        P = code from 0x12 (the code is the divider, 0: 1);
//                        the memory clock is the ICD2061A's register 3
//   PERMEDIA 2 DAC       f = 14318180 / (P x N) x M: pixel M 0x26, N 0x27,
//                        P = 1 << (0x28 & 7), on while 0x28 bit 3 is set;
//                        memory M 0x30, N 0x31, P from 0x32
//   PERMEDIA 2V DAC      the same formula: pixel M 0x208, N 0x207, P 0x209
//                        (on while 0x200 bit 0 is set); memory M 0x20F,
//                        N 0x20E, P 0x210 (on while 0x20D bit 0 is set)
// f_ref of the RGB parts is the ICD2061A's register 2 (the board drives the
// DAC's reference from it); 0 while that was never programmed.
//
// Boards with an external RAMDAC (RGB52x, RGB624, RGB640) carry an ICD2061A
// for the memory clock and the DAC reference; every machine built gets one
// attached to such a board (control register 0x40 of its chips drives it).
#pragma once
#include <string>

#include "hw/board.h"

namespace hw {

struct PllState {
  bool on = false;
  u32 m = 0, n = 0, p = 0;  // multiplier, divider, post divider (the divider, not the code)
  u32 hz = 0;
};

struct RamdacMode {
  std::string part;           // the RAMDAC's name
  unsigned bpp = 0;           // bits per pixel it takes from the frame buffer (0: no format set)
  std::string format;         // "CI8", "RGB555", "RGB565", "RGB888", "RGBA8888", "RGB888+overlay", ...
  u8 pixel_mask = 0;
  u32 reference_hz = 0;       // reference of the pixel PLL
  PllState pixel, memory;     // the DAC's own PLLs
  u32 pixel_clock_hz = 0;     // the dot clock (the pixel PLL, when on)
  u32 memory_clock_hz = 0;    // from the DAC's memory PLL or the ICD2061A
  bool cursor_off = false;    // the hardware cursor was switched off
  int hsync_high = -1, vsync_high = -1;  // sync polarity the DAC drives (-1: the DAC does not set it)
};

struct GlintTimingState {
  bool permedia = false;       // the PERMEDIA register layout
  u32 regs[12] = {};           // 0x3000 .. 0x3058, step 8
  u32 polarity = 0;            // 0x3060 (GLINT) or video control 0x3058 (PERMEDIA)
  u32 r3068 = 0, r3078 = 0, r3080 = 0;
  // In timing units (horizontal) and lines, decoded per layout.
  u32 htotal = 0, hsync_start = 0, hsync_end = 0, hblank_end = 0;
  u32 vtotal = 0, vsync_start = 0, vsync_end = 0, vblank_end = 0;
  u32 pitch_words = 0;         // PERMEDIA: line pitch in 64-bit words
  u32 lb_memctl = 0, fb_memctl = 0, fb_modesel = 0;  // 0x1000, 0x1800, 0x1808
  u32 fb_read_mode = 0, lb_read_mode = 0;           // 0x8A80, 0x8880
  u32 screen_size = 0;         // 0x8198
};

struct GlintModeState {
  bool valid = false;          // a GLINT board with a display chip was found
  std::string chip;            // the display chip's region name
  u16 chip_id = 0;
  RamdacMode ramdac;
  GlintTimingState timing;
  bool has_icd = false;
  u32 icd_hz[4] = {};          // ICD2061A registers 0-3 (0: never programmed)
  u32 icd_words = 0;           // words received
};

// The state of a GLINT board (null or another kind: valid = false).
GlintModeState DescribeGlintMode(const Board* board);
RamdacMode DescribeRamdac(const Board* board);
// A GLINT board with an external RAMDAC gets the ICD2061A that clocks its
// memory and the DAC's reference.
void AttachGlintMemoryClock(Board& board);

}  // namespace hw
