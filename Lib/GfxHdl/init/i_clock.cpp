// Init-code handlers that shift a programming word into a serial clock
// synthesizer of the ICD2061A kind over two lines (bit 0 clock, bit 1 data):
// through GLINT control register 0x40, or through S3 CRTC register 0x42
// with the VGA clock select on the external clock.
#include "i_initcode.h"

namespace {

// Line states of one data bit: clocked in inverted on the falling edge,
// then true on the rising edge.
const u8 kBitOne[4] = {1, 0, 2, 3};
const u8 kBitZero[4] = {3, 2, 0, 1};
const u8 kStart[5] = {2, 0, 1, 0, 1};

// Bits past the 32-bit word are sent as 0.
u32 bit_of(u32 word, u32 i) { return i < 32 ? (word >> i) & 1 : 0; }

}  // namespace

GFX_ERR _i_exe_glint_clock(HDL* h, const u32* ip) {
  u32 a;
  GFX_ERR s = _i_ic_aperture(h, ip[0] & 0xFF, 0x40, 4, &a);
  if (s != GFX_OK) return s;
  u32 bits = (ip[0] >> 8) & 0xFF, word = ip[1];
  auto put = [&](u32 lines) { _i_stored(h, a, lines); };
  put(0);
  for (u32 k = 0; k < 7; k++) {  // unlock: data high over seven clock pulses
    put(2);
    put(3);
  }
  for (u8 v : kStart) put(v);
  for (u32 i = 0; i < bits; i++) {
    for (u8 v : bit_of(word, i) ? kBitOne : kBitZero) put(v);
    _i_io_delay(h, 10);
  }
  for (u8 v : {3, 2, 3, 2, 0}) put(v);  // stop
  _i_io_delay(h, 1000);
  return GFX_OK;
}

GFX_ERR _i_exe_send_clock(HDL* h, const u32* ip) {
  enum { SEQ, SEQ_D, MISC_R, MISC_W, CRTC, CRTC_D };
  u32 a[6];
  const u32 numbers[6] = {0x3C4, 0x3C5, 0x3CC, 0x3C2, 0x3D4, 0x3D5};
  for (u32 i = 0; i < 6; i++) {
    GFX_ERR s = _i_ic_port(h, numbers[i], &a[i]);
    if (s != GFX_OK) return s;
  }
  u32 select = ip[0] & 0xFF, bits = (ip[0] >> 8) & 0xFF, word = ip[1];

  _i_outb(h, a[SEQ], 0x01);  // screen off
  u8 sr1 = _i_inb(h, a[SEQ_D]);
  _i_outb(h, a[SEQ_D], (u8)(sr1 | 0x20));
  u8 misc = _i_inb(h, a[MISC_R]);  // clock select 3: the external clock
  _i_outb(h, a[MISC_W], (u8)(misc | 0x0C));
  _i_outb(h, a[CRTC], 0x42);
  u8 c = _i_inb(h, a[CRTC_D]);
  _i_os_grab_CPU(h);

  // Each line state is held for four writes of CR42.
  auto put = [&](u32 lines, u32 times = 4) {
    for (u32 k = 0; k < times; k++) _i_outb(h, a[CRTC_D], (u8)((c & 0xFC) | 4 | lines));
  };
  put(0);
  for (u32 k = 0; k < 7; k++) {
    put(2);
    put(3);
  }
  for (u8 v : kStart) put(v);
  for (u32 i = 0; i < bits; i++)
    for (u8 v : bit_of(word, i) ? kBitOne : kBitZero) put(v);
  put(3);
  put(2);
  put(3, 1);
  _i_os_ungrab_CPU(h);
  if (select == 0) put(3, 1);
  else _i_io_delay(h, 1000);
  put(2);
  put(0);
  for (u32 k = 0; k < 4; k++) _i_outb(h, a[CRTC_D], c);

  _i_outb(h, a[MISC_W], misc);
  _i_outb(h, a[SEQ], 0x01);
  _i_outb(h, a[SEQ_D], sr1);
  return GFX_OK;
}
