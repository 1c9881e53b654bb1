// S3 family: the board EEPROM. A Microwire part (64 or 128 words) clocked
// through CR5C with its data-out line on input status 0 bit 4, or on the
// ViRGE/VX an I2C part (64 words) on the serial port 0xE2; sizing, the word
// cache and the EEPROM slots.
#include "s_s3.h"

using namespace ks3;

namespace {

// CR5C lines of the Microwire part.
constexpr u8 kActive = 0x80, kSk = 0x40, kCs = 0x20, kDi = 0x10;
// Five bits apiece: the start bit, two opcode bits and the top two address bits. 0x18 is 1 10 00,
// and the pairs 11 in 0x13 and 00 in 0x10 tell write enable from write disable.
constexpr u8 kCmdRead = 0x18, kCmdEwen = 0x13, kCmdErase = 0x1C, kCmdWrite = 0x14, kCmdEwds = 0x10;
constexpr u32 kReadyPolls = 1000000;
constexpr u32 kResetPulses = 64;

// I2C serial port bits.
constexpr u8 kScl = 0x01, kSda = 0x02, kSclIn = 0x04, kSdaIn = 0x08;
constexpr u8 kI2cWrite = 0xA2, kI2cRead = 0xA3;
constexpr u32 kAckTries = 1000;
constexpr u32 kWriteReadbacks = 100;
constexpr u32 kOneMs = 100;

// Passes a null handle on as a null record, so read, write and flush need a single test for both.
hdw_record* rec0(HDL* h) { return h ? h->rec[0] : nullptr; }
// The signed view turns the "no part" mark 0xFFFF into -1, which fails the size > 0 tests and
// makes an index >= size test reject word 0 too.
i16 size_of(hdw_record* r) { return (i16)r->eerom_size; }
bool is_i2c(HDL* h) { return rec0(h)->chip_code == S3_VIRGE_VX; }

// Registers saved around a serial access.
u8 save_mode, save_gout, save_dac1, save_dac2, save_ctrl1;
// Registers saved around an I2C transfer, and whether one is open.
u8 cr5c, cr6f, sr1c;
// A repeated start runs the prepare step again in mid-transfer; this flag keeps that second pass
// from saving registers that are already changed.
bool i2c_open = false;

// Opens a Microwire access: takes the CPU, saves the registers it changes and blanks the screen
// through SR1 bit 5. It must be paired with _i_ks3_exit_romrdwr, since the saved values live in
// single file-wide variables and a nested call would overwrite them.
void _i_ks3_init_romrdwr(HDL* h) {
  _i_os_grab_CPU(h);
  save_mode = rd_sr(h, 0x01);
  wr_sr(h, 0x01, (u8)(save_mode | 0x20));
  save_dac1 = rd_cr(h, 0x45);
  wr_cr(h, 0x45, (u8)(save_dac1 & ~0x20));
  save_dac2 = rd_cr(h, 0x55);
  wr_cr(h, 0x55, (u8)(save_dac2 & ~0x20));
  save_ctrl1 = rd_cr(h, 0x50);
  wr_cr(h, 0x50, (u8)(save_ctrl1 & ~0x04));
  save_gout = rd_cr(h, 0x5C);
  OUTB_SLOW(h, 0);
  // These clocks run with kCs low, so the part is not selected while they pass.
  for (u32 i = 0; i < kResetPulses; i++) {
    OUTB_SLOW(h, kActive | kSk);
    OUTB_SLOW(h, 0);
  }
}

void _i_ks3_exit_romrdwr(HDL* h) {
  // Chip select drops before CR5C gets its old value back, and the CPU is released after the last
  // register is restored.
  OUTB_SLOW(h, 0);
  wr_cr(h, 0x5C, save_gout);
  wr_sr(h, 0x01, save_mode);
  wr_cr(h, 0x45, save_dac1);
  wr_cr(h, 0x55, save_dac2);
  wr_cr(h, 0x50, save_ctrl1);
  _i_os_ungrab_CPU(h);
}

// Sends the low count bits of word, highest first. The data line is set up while the clock is low
// and held through the rising edge, where the part samples it.
void send_bits(HDL* h, u32 word, u32 count) {
  for (u32 k = count; k-- > 0;) {
    u8 d = ((word >> k) & 1) ? (u8)(kDi | kActive) : 0;
    OUTB_SLOW(h, (u8)(kActive | kCs | d));
    OUTB_SLOW(h, (u8)(kActive | kCs | kSk | d));
  }
}

void _i_ks3_send_cmd(HDL* h, u8 command, u16 index) {
  hdw_record* r = rec0(h);
  u32 bits = s3w(r)->serial_bits;
  OUTB_SLOW(h, kActive | kCs);
  // With 6 address bits, reading word 5 gives 0x18 << 4 | 5 = 0x185, sent as nine bits 1 10
  // 000101. With 8 bits it is 0x18 << 6 | 5 = 0x605 in eleven bits, so a wrong serial_bits shifts
  // the whole command.
  send_bits(h, ((u32)command << (bits - 2)) | (index & s3w(r)->serial_mask), bits + 3);
}

bool wait_ready(HDL* h) {
  // The limit counts status reads, not time, so its length depends on the bus speed.
  for (u32 i = 0; i < kReadyPolls; i++)
    if (in(h, S3_PORT_STATUS0) & S3_STATUS0_SENSE) return true;
  return false;
}

u16 _i_ks3_eerom_rd_serial(HDL* h, u16 index) {
  // Sizing itself reads word 1 through this method. The recursion ends because
  // _i_ks3_eerom_size_serial stores a nonzero size before it probes.
  _i_ks3_eerom_size(h);
  hdw_record* r = rec0(h);
  // An absent part has size -1, so it reads as 0 without touching the hardware.
  if ((i32)index >= size_of(r)) return 0;
  _i_ks3_init_romrdwr(h);
  _i_ks3_send_cmd(h, kCmdRead, index);
  u16 w = 0;
  for (int i = 0; i < 16; i++) {
    OUTB_SLOW(h, kActive | kCs);
    OUTB_SLOW(h, kActive | kCs | kSk);
    // The bit is sampled after the rising edge and shifted in from the right, so the first bit
    // received ends up as bit 15. Chip select stays high from the command through the 16 clocks.
    w = (u16)(w << 1 | ((in(h, S3_PORT_STATUS0) & S3_STATUS0_SENSE) ? 1 : 0));
  }
  _i_ks3_exit_romrdwr(h);
  return w;
}

GFX_ERR _i_ks3_eerom_wr_serial(HDL* h, u16 index, u16 value) {
  hdw_record* r = rec0(h);
  if ((i32)index >= size_of(r)) return GFX_ERR_RANGE_EEROM;
  GFX_ERR st = GFX_OK;
  _i_ks3_init_romrdwr(h);
  OUTB_SLOW(h, 0);
  for (u32 i = 0; i < kResetPulses; i++) {
    OUTB_SLOW(h, kActive | kSk);
    OUTB_SLOW(h, 0);
  }
  // The part ignores erase and write until it has had the enable command. Dropping chip select
  // after a command ends it, and for erase and write starts the internal cycle.
  _i_ks3_send_cmd(h, kCmdEwen, 0);
  OUTB_SLOW(h, 0);
  _i_ks3_send_cmd(h, kCmdErase, index);
  OUTB_SLOW(h, 0);
  // Selecting the part again makes its data-out line show busy or ready, which wait_ready polls.
  OUTB_SLOW(h, kActive | kCs);
  if (!wait_ready(h)) {
    st = S3_ERR_EEROM_HW;
  } else {
    OUTB_SLOW(h, 0);
    _i_ks3_send_cmd(h, kCmdWrite, index);
    send_bits(h, value, 16);
    OUTB_SLOW(h, 0);
    OUTB_SLOW(h, kActive | kCs);
    if (!wait_ready(h)) st = S3_ERR_EEROM_HW;
    OUTB_SLOW(h, 0);
  }
  // Sent on the failure path as well, so the part is left write-protected whatever happened above.
  _i_ks3_send_cmd(h, kCmdEwds, 0);
  OUTB_SLOW(h, 0);
  _i_ks3_exit_romrdwr(h);
  return st;
}

// ---- I2C ------------------------------------------------------------------------

void port_bit(HDL* h, u8 bit, u32 level) {
  // Read-modify-write, so changing one line keeps the other line and the remaining port bits as
  // they were.
  u8 v = in(h, S3_PORT_SERIAL);
  out(h, S3_PORT_SERIAL, (u8)(level ? (v | bit) : (v & ~bit)));
}
void sda(HDL* h, u32 level) { port_bit(h, kSda, level); }
void scl(HDL* h, u32 level) { port_bit(h, kScl, level); }

void _i_ks3_i2c_eerom_prepare_t64v(HDL* h) {
  wr_cr(h, 0x38, S3_CR38_KEY);
  wr_cr(h, 0x39, S3_CR39_KEY_CONFIG);
  wr_sr(h, 0x08, S3_SR8_KEY);
  // The key registers are written before these reads, and the values are taken once per transfer,
  // at the first start.
  if (!i2c_open) {
    cr5c = rd_cr(h, 0x5C);
    cr6f = rd_cr(h, 0x6F);
    sr1c = rd_sr(h, 0x1C);
    i2c_open = true;
  }
  mod_cr(h, 0x6F, (u8)~6, 2);
  wr_sr(h, 0x09, 0);
  mod_cr(h, 0x5C, (u8)~3, 1);
  wr_sr(h, 0x1C, 2);
  out(h, S3_PORT_SERIAL, 0x13);
}

void _i_ks3_i2c_eerom_finish_t64v(HDL* h) {
  wr_sr(h, 0x1C, sr1c);
  wr_cr(h, 0x6F, cr6f);
  wr_cr(h, 0x5C, cr5c);
  // Clearing the flag makes the next start save fresh register values.
  i2c_open = false;
}

void _i_i2c_eerom_start(HDL* h) {
  _i_ks3_i2c_eerom_prepare_t64v(h);
  // SDA falling while SCL is high is the I2C start condition. Raising both lines first lets the
  // same code serve as a repeated start.
  sda(h, 1);
  scl(h, 1);
  sda(h, 0);
  scl(h, 0);
}

void _i_i2c_eerom_stop(HDL* h) {
  // SDA rising while SCL is high is the stop condition. The lines must end idle before the saved
  // registers go back.
  sda(h, 0);
  scl(h, 1);
  sda(h, 1);
  scl(h, 0);
  sda(h, 1);
  scl(h, 1);
  _i_ks3_i2c_eerom_finish_t64v(h);
}

void _i_i2c_eerom_send_bit(HDL* h, u32 bit) {
  // SDA may change only while SCL is low, so callers must leave the clock low, as the start and
  // both bit methods do.
  sda(h, bit);
  scl(h, 1);
  scl(h, 0);
}

u32 _i_i2c_eerom_receive_bit(HDL* h) {
  // Driving SDA high releases the open-drain line so that the part can pull it low.
  sda(h, 1);
  scl(h, 0);
  scl(h, 1);
  u32 b = (in(h, S3_PORT_SERIAL) & kSdaIn) ? 1 : 0;
  scl(h, 0);
  return b;
}

GFX_ERR _i_i2c_eerom_send_byte(HDL* h, u8 v) {
  for (int k = 7; k >= 0; k--) _i_i2c_eerom_send_bit(h, (v >> k) & 1);
  // A low bit is the acknowledge. The clock is pulsed again for up to kAckTries polls before the
  // byte counts as refused.
  for (u32 i = 0; i < kAckTries; i++)
    if (_i_i2c_eerom_receive_bit(h) == 0) return GFX_OK;
  return S3_ERR_DDC_TIMEOUT;
}

u8 _i_i2c_eerom_receive_byte(HDL* h, bool ack) {
  u8 v = 0;
  for (int k = 0; k < 8; k++) v = (u8)(v << 1 | _i_i2c_eerom_receive_bit(h));
  // A high bit here is the "no acknowledge" that tells the part no further byte is wanted.
  _i_i2c_eerom_send_bit(h, ack ? 0 : 1);
  return v;
}

// Random read: the address goes out in a write transfer, then a repeated start switches to
// reading. Word 5 is at byte 10, low byte first, so bytes 0x34, 0x12 give 0x1234. A refused byte
// yields 0xFFFF, and the stop still runs to restore the registers.
u16 _i_ks3_eerom_rd_i2c(HDL* h, u16 index) {
  _i_i2c_eerom_start(h);
  GFX_ERR st = _i_i2c_eerom_send_byte(h, kI2cWrite);
  if (st == GFX_OK) st = _i_i2c_eerom_send_byte(h, (u8)(index * 2));
  if (st == GFX_OK) {
    _i_i2c_eerom_start(h);
    st = _i_i2c_eerom_send_byte(h, kI2cRead);
  }
  u16 w = 0xFFFF;
  if (st == GFX_OK) {
    u8 lo = _i_i2c_eerom_receive_byte(h, true);
    u8 hi = _i_i2c_eerom_receive_byte(h, false);
    w = (u16)(lo | hi << 8);
  }
  _i_i2c_eerom_stop(h);
  return w;
}

GFX_ERR _i_ks3_eerom_wr_i2c(HDL* h, u16 index, u16 value) {
  _i_i2c_eerom_start(h);
  GFX_ERR st = _i_i2c_eerom_send_byte(h, kI2cWrite);
  if (st == GFX_OK) st = _i_i2c_eerom_send_byte(h, (u8)(index * 2));
  if (st == GFX_OK) st = _i_i2c_eerom_send_byte(h, (u8)value);
  if (st == GFX_OK) st = _i_i2c_eerom_send_byte(h, (u8)(value >> 8));
  _i_i2c_eerom_stop(h);
  if (st != GFX_OK) return st;  // nothing was written: no write cycle to wait for
  for (u32 i = 0; i < kWriteReadbacks; i++) {
    // The part does not answer during its internal write cycle, so the loop waits and reads back
    // until the value appears.
    _i_io_delay(h, kOneMs);
    if (_i_ks3_eerom_rd_i2c(h, index) == value) return GFX_OK;
  }
  return S3_ERR_TIMEOUT;
}

void _i_ks3_eerom_size_serial(HDL* h) {
  hdw_record* r = rec0(h);
  if (r->eerom_size != 0) return;
  s3_words* w = s3w(r);
  // Size, bit count and mask are set before the probe because the read checks the size and builds
  // its command from the other two.
  r->eerom_size = 64;
  w->serial_bits = 6;
  w->serial_mask = 63;
  if (_i_ks3_eerom_rd_serial(h, 1) != S3_EEROM_SIGNATURE) {
    r->eerom_size = 128;
    w->serial_bits = 8;
    w->serial_mask = 127;
    if (_i_ks3_eerom_rd_serial(h, 1) != S3_EEROM_SIGNATURE) {
      // Being nonzero, this also records that probing was done, so later calls return at once.
      r->eerom_size = 0xFFFF;
      w->serial_bits = 0;
      w->serial_mask = 0;
    }
  }
  if (size_of(r) > 0) GfxOptionSet(h, GFX_OPT_EEROM);
}

}  // namespace

void _i_ks3_eerom_size(HDL* h) {
  if (GfxOptionQuery(h, GFX_OPT_EEROM)) return;
  hdw_record* r = rec0(h);
  if (!is_i2c(h)) {
    _i_ks3_eerom_size_serial(h);
    return;
  }
  if (r->eerom_size != 0) return;
  s3w(r)->serial_bits = 0;
  s3w(r)->serial_mask = 0;
  if (_i_ks3_eerom_rd_i2c(h, 1) == S3_EEROM_SIGNATURE) {
    r->eerom_size = 64;
    GfxOptionSet(h, GFX_OPT_EEROM);
  } else {
    r->eerom_size = 0xFFFF;
  }
}

u16 _i_ks3_eerom_rd(HDL* h, u16 index) {
  return is_i2c(h) ? _i_ks3_eerom_rd_i2c(h, index) : _i_ks3_eerom_rd_serial(h, index);
}

// The clock line as the I2C part drives it back on the serial port.
u32 _i_ks3_i2c_eerom_get_clock_t64v(HDL* h) { return (in(h, S3_PORT_SERIAL) & kSclIn) ? 1 : 0; }

GFX_ERR _i_ks3_eerom_wr(HDL* h, u16 index, u16 value) {
  return is_i2c(h) ? _i_ks3_eerom_wr_i2c(h, index, value) : _i_ks3_eerom_wr_serial(h, index, value);
}

// Sizes the part; with one present, loads the cache and checks the checksum.
// A cache that cannot be allocated is reported: the checksum cannot be
// checked without it, and an unchecked EEPROM is never believed.
GFX_ERR _i_ks3_eerom_prepare(HDL* h) {
  _i_ks3_eerom_size(h);
  if (!GfxOptionQuery(h, GFX_OPT_EEROM)) return GFX_OK;
  // Called for its side effect of filling the cache; the returned word is not needed.
  _i_ks3_eerom_read(h, 0);
  if (!rec0(h)->eerom_shadow) return GFX_ERR_ALLOC;
  return _i_eerom_crc_check(h);
}

u32 _i_ks3_eerom_read(HDL* h, u16 index) {
  hdw_record* r = rec0(h);
  if (!r) return 0;
  i16 size = size_of(r);
  if (size <= 0 || size > S3_EEROM_MAX_WORDS) return 0;
  if (!r->eerom_shadow && h->cbft && h->cbft->alloc) {
    u16* cache = static_cast<u16*>(h->cbft->alloc((u32)size * 2));
    if (cache) {
      // The cache is filled from the part before eerom_shadow is set, so a partly loaded cache is
      // not visible. If allocation fails, the word is read straight from the part below.
      for (i16 i = 0; i < size; i++) cache[i] = _i_ks3_eerom_rd(h, (u16)i);
      r->eerom_shadow = cache;
    }
  }
  if (index >= (u16)size) return 0;
  return r->eerom_shadow ? r->eerom_shadow[index] : _i_ks3_eerom_rd(h, index);
}

// The data word is written before the checksum, so that an interrupted
// write leaves the old checksum over the old data at worst in one word.
GFX_ERR _i_ks3_eerom_write(HDL* h, u16 index, u16 value) {
  hdw_record* r = rec0(h);
  if (!r) return GFX_ERR_NULL_HANDLE;
  i16 size = size_of(r);
  if (size <= 0 || index >= (u16)size) return GFX_ERR_RANGE_EEROM;
  if (!r->eerom_shadow) return GFX_ERR_UNSUPPORTED_EEROM;
  // The cache is changed first because the checksum word sent to the part below is taken from it.
  r->eerom_shadow[index] = value;
  _i_eerom_crc_gen(h);
  GFX_ERR st = _i_ks3_eerom_wr(h, index, value);
  if (index != 0) st |= _i_ks3_eerom_wr(h, 0, r->eerom_shadow[0]);
  return st;
}

void _i_ks3_eerom_flush(HDL* h) {
  hdw_record* r = rec0(h);
  if (!r || !r->eerom_shadow) return;
  if (h->cbft && h->cbft->free) h->cbft->free(r->eerom_shadow);
  r->eerom_shadow = nullptr;
  // The timing records point into the cache, so they must be dropped along with it.
  r->timing_records = nullptr;
  r->timing_count = 0;
}

void _i_ks3_get_eerom_timing(HDL* h) {
  hdw_record* r = rec0(h);
  i16 size = size_of(r);
  if (!r->eerom_shadow || size <= S3_EEROM_FIRST_TIMING) {
    r->timing_count = 0;
    r->timing_records = nullptr;
    return;
  }
  // A record is 9 words and the division drops an incomplete last one. The pointer is borrowed
  // from the cache and is valid until the flush.
  r->timing_count = (u16)((size - S3_EEROM_FIRST_TIMING) / 9);
  r->timing_records = r->eerom_shadow + S3_EEROM_FIRST_TIMING;
}
