// S3 family: display power management (through the sequencer's sync hold
// or through the CRTC) and the monitor-channel line sets of the
// display-control record.
#include "d_control.h"
#include "s_s3.h"

using namespace ks3;

namespace {

// Delays are counted in units of ten microseconds, as kTenUs = 1 shows.
constexpr u32 kOneMs = 100;
constexpr u32 kTenUs = 1;
constexpr u32 kSerialPort = 0xFF20, kSerialControl = 0xFF1C;

// Saved on-state registers in the record's order.
enum { kCR6, kCR7, kCR11, kCR17, kCR5E, kSR1 };
// DDC saved-register slots.
enum { kD55, kD2A, kD2B, kD5C, kDSR1, kDSR8, kDSR0D, kD38, kD39 };

dc_ext* dc(HDL* h) { return static_cast<dc_ext*>(h->ext[2]); }
// Slots are 16 bits wide and shared by all line sets, so a finish function must be paired with the
// prepare function of its own set; another set may keep a different register in the same slot.
u16& sv(HDL* h, int slot) { return dc(h)->ddc_saved[slot]; }

void save_locks(HDL* h) {
  sv(h, kD38) = rd_cr(h, 0x38);
  sv(h, kD39) = rd_cr(h, 0x39);
}
void restore_locks(HDL* h) {
  wr_cr(h, 0x38, (u8)sv(h, kD38));
  wr_cr(h, 0x39, (u8)sv(h, kD39));
}
// Overwrites both lock registers, so their contents have to be saved before this call.
void unlock(HDL* h) {
  wr_cr(h, 0x38, S3_CR38_KEY);
  wr_cr(h, 0x39, S3_CR39_KEY_CONFIG);
}

// Returns 0 when there is no base table, the index lies outside it or the range is not mapped.
// Reads through in_t64v then give 0 and writes are dropped, so the serial lines look low instead
// of touching a wrong address.
u32 serial_addr(HDL* h, u32 offset) {
  hdw_record* r = h->rec[0];
  MEMBASES* mb = h->membases;
  if (!mb || r->ra_index >= (u16)mb->count || !mb->entry[r->ra_index].mapped) return 0;
  return mb->entry[r->ra_index].mapped + offset;
}
u16 in_t64v(HDL* h, u32 offset) {
  u32 a = serial_addr(h, offset);
  return a ? _i_loadw(h, a) : 0;
}
void out_t64v(HDL* h, u32 offset, u16 v) {
  u32 a = serial_addr(h, offset);
  if (a) _i_storew(h, a, v);
}
// The xor toggles any bit that and_mask keeps, so a field to be set must be cleared in the mask:
// 0xFFFD with 2 sets bit 1, 0xFFFD with 0 clears it.
void mod_t64v(HDL* h, u32 offset, u16 and_mask, u16 xor_value) {
  out_t64v(h, offset, (u16)((in_t64v(h, offset) & and_mask) ^ xor_value));
}

// Shared start of the DDC1 sets. The locks are saved before unlock replaces them; SR1 and SR8 are
// saved because the callers then blank the screen and write the sequencer key.
void prepare_common(HDL* h) {
  sv(h, kDSR1) = rd_sr(h, 0x01);
  sv(h, kDSR8) = rd_sr(h, 0x08);
  save_locks(h);
  unlock(h);
}

// ---- DDC1: data on a line, clock = vertical sync --------------------------------------

void _i_ks3_ddc1_prepare_sense(HDL* h, u32) {
  prepare_common(h);
  sv(h, kD5C) = rd_cr(h, 0x5C);
  // Bit 5 of SR1 turns the screen off while the lines are in use; finish brings the saved value
  // back.
  wr_sr(h, 0x01, (u8)(sv(h, kDSR1) | 0x20));
  wr_sr(h, 0x08, S3_SR8_KEY);
  // SR0D is an extended sequencer register, so it is read only after the key is in SR8. It is
  // saved because set_vsync changes it to clock the monitor.
  sv(h, kDSR0D) = rd_sr(h, 0x0D);
  wr_cr(h, 0x5C, (u8)(rd_cr(h, 0x5C) | 0x80));
}
void _i_ks3_ddc1_finish_sense(HDL* h, u32) {
  wr_cr(h, 0x5C, (u8)sv(h, kD5C));
  restore_locks(h);
  // The key is written again so that SR0D can be restored; only then does SR8 get its own saved
  // value, which may close the access.
  wr_sr(h, 0x08, S3_SR8_KEY);
  wr_sr(h, 0x0D, (u8)sv(h, kDSR0D));
  wr_sr(h, 0x08, (u8)sv(h, kDSR8));
  wr_sr(h, 0x01, (u8)sv(h, kDSR1));
}
u32 _i_ks3_ddc1_read_port_sense(HDL* h) { return (in(h, S3_PORT_STATUS0) & S3_STATUS0_SENSE) ? 1 : 0; }

void _i_ks3_ddc1_prepare_gp(HDL* h, u32) {
  prepare_common(h);
  sv(h, kD55) = rd_cr(h, 0x55);
  sv(h, kD5C) = rd_cr(h, 0x5C);
  wr_sr(h, 0x01, (u8)(sv(h, kDSR1) | 0x20));
  wr_sr(h, 0x08, S3_SR8_KEY);
  sv(h, kDSR0D) = rd_sr(h, 0x0D);
  wr_cr(h, 0x55, (u8)(sv(h, kD55) | 4));
  // Sets bit 7 and clears bit 5 of CR5C; both return to their old state through the saved copy.
  wr_cr(h, 0x5C, (u8)((sv(h, kD5C) | 0x80) & ~0x20));
}
void _i_ks3_ddc1_finish_gp(HDL* h, u32) {
  wr_cr(h, 0x55, (u8)sv(h, kD55));
  wr_cr(h, 0x5C, (u8)sv(h, kD5C));
  restore_locks(h);
  wr_sr(h, 0x08, S3_SR8_KEY);
  wr_sr(h, 0x0D, (u8)sv(h, kDSR0D));
  wr_sr(h, 0x08, (u8)sv(h, kDSR8));
  wr_sr(h, 0x01, (u8)sv(h, kDSR1));
}
u32 _i_ks3_ddc1_read_port_gp(HDL* h) { return in(h, S3_PORT_DAC_WINDEX) & 1; }

// The TI3026's DDC lines: CR55 and its general-purpose registers 0x2A/0x2B,
// saved before the lines are released and put back afterwards.
void save_ti3026_lines(HDL* h) {
  sv(h, kD55) = rd_cr(h, 0x55);
  sv(h, kD2A) = rd_ti3026(h, 0x2A);
  sv(h, kD2B) = rd_ti3026(h, 0x2B);
}
// Clears bits 1:0 in both registers. With 0x2A at 0 neither line is driven, and the zeros in 0x2B
// are the level a line takes once its 0x2A bit is set.
void release_ti3026_lines(HDL* h) {
  mod_ti3026(h, 0x2A, 0xFC, 0);
  mod_ti3026(h, 0x2B, 0xFC, 0);
}
// Puts the data register back before the control register, so a line that becomes driven again
// already has its old level. The locks go last, after the CR55 write that needs them open.
void restore_ti3026_lines(HDL* h) {
  wr_ti3026(h, 0x2B, (u8)sv(h, kD2B));
  wr_ti3026(h, 0x2A, (u8)sv(h, kD2A));
  wr_cr(h, 0x55, (u8)sv(h, kD55));
  restore_locks(h);
}

// Unlock, save, then change: the saved values are the ones to restore.
void _i_ks3_ddc1_prepare_ti3026(HDL* h, u32) {
  prepare_common(h);
  save_ti3026_lines(h);
  wr_sr(h, 0x08, S3_SR8_KEY);
  wr_sr(h, 0x01, (u8)(sv(h, kDSR1) | 0x20));
  release_ti3026_lines(h);
}
void _i_ks3_ddc1_finish_ti3026(HDL* h, u32) {
  restore_ti3026_lines(h);
  wr_sr(h, 0x08, (u8)sv(h, kDSR8));
  wr_sr(h, 0x01, (u8)sv(h, kDSR1));
}
u32 _i_ks3_ddc1_read_port_ti3026(HDL* h) { return rd_ti3026(h, 0x2B) & 1; }

// Gives 8 or 0 and not 1 or 0; callers may only test it for zero.
u32 _i_ks3_ddc1_get_vsync(HDL* h) { return in(h, S3_PORT_STATUS1) & 0x08; }
// Holds vertical sync at a fixed level through SR0D bits 7:6, 0x80 for high and 0x40 for low, so
// software can clock DDC1 faster than the refresh rate. The key is written on each call.
void _i_ks3_ddc1_set_vsync(HDL* h, u32 level) {
  wr_sr(h, 0x08, S3_SR8_KEY);
  mod_sr(h, 0x0D, 0x3F, level ? 0x80 : 0x40);
}

// ---- DDC2: open-collector clock and data ------------------------------------------------

void _i_ks3_ddc2_prepare_ti3026(HDL* h, u32) {
  save_locks(h);
  unlock(h);
  save_ti3026_lines(h);
  release_ti3026_lines(h);
}
void _i_ks3_ddc2_finish_ti3026(HDL* h, u32) { restore_ti3026_lines(h); }
u32 _i_ks3_ddc2_get_data_ti3026(HDL* h) { return rd_ti3026(h, 0x2B) & 1; }
u32 _i_ks3_ddc2_get_clock_ti3026(HDL* h) { return (rd_ti3026(h, 0x2B) >> 1) & 1; }
// Open collector: a 1 clears the control bit and lets the line float high, a 0 sets it and drives
// the line with the 0 left in 0x2B by release_ti3026_lines. The clock works the same way with bit
// 1.
void _i_ks3_ddc2_set_data_ti3026(HDL* h, u32 v) { mod_ti3026(h, 0x2A, 0xFE, v ? 0 : 1); }
void _i_ks3_ddc2_set_clock_ti3026(HDL* h, u32 v) { mod_ti3026(h, 0x2A, 0xFD, v ? 0 : 2); }

void _i_ks3_ddc2_prepare_gp(HDL* h, u32) {
  save_locks(h);
  unlock(h);
  sv(h, kD55) = rd_cr(h, 0x55);
  sv(h, kD5C) = rd_cr(h, 0x5C);
  wr_cr(h, 0x55, (u8)(sv(h, kD55) | 4));
  // Clears bits 6:4 and sets 6 and 4, so clock and data both start high. set_data_gp and
  // set_clock_gp change those two bits afterwards.
  mod_cr(h, 0x5C, 0x8F, 0x50);
}
void _i_ks3_ddc2_finish_gp(HDL* h, u32) {
  wr_cr(h, 0x5C, (u8)sv(h, kD5C));
  wr_cr(h, 0x55, (u8)sv(h, kD55));
  restore_locks(h);
}
u32 _i_ks3_ddc2_get_data_gp(HDL* h) { return in(h, S3_PORT_DAC_WINDEX) & 1; }
u32 _i_ks3_ddc2_get_clock_gp(HDL* h) { return (in(h, S3_PORT_DAC_WINDEX) >> 1) & 1; }
void _i_ks3_ddc2_set_data_gp(HDL* h, u32 v) { mod_cr(h, 0x5C, 0xEF, v ? 0x10 : 0); }
void _i_ks3_ddc2_set_clock_gp(HDL* h, u32 v) { mod_cr(h, 0x5C, 0xBF, v ? 0x40 : 0); }

void _i_ks3_ddc2_prepare_t64v(HDL* h, u32 mode) {
  save_locks(h);
  unlock(h);
  // This set has no slots of its own: kD2A holds CR53 here and kD55 the 16-bit serial port word.
  sv(h, kD2A) = rd_cr(h, 0x53);
  sv(h, kD5C) = rd_cr(h, 0x5C);
  wr_sr(h, 0x08, S3_SR8_KEY);
  sv(h, kDSR0D) = rd_sr(h, 0x0D);
  mod_cr(h, 0x53, 0xE7, 0x08);
  // Read after the CR53 change, which opens the register aperture the serial port is reached
  // through.
  sv(h, kD55) = in_t64v(h, kSerialPort);
  if (mode == 1) {
    mod_t64v(h, kSerialControl, 0xFFFD, 2);
    mod_sr(h, 0x1A, 0xEF, 0x10);
    wr_cr(h, 0x5C, 0);
  } else {
    if (h->rec[0]->board_code == GFX_BOARD_KORVEN_NOTE_PANEL) {
      mod_t64v(h, kSerialControl, 0xFFFD, 0);
      mod_sr(h, 0x1A, 0xEF, 0x10);
      wr_cr(h, 0x5C, 0);
    }
    mod_cr(h, 0x5C, 0xFC, 3);
    wr_sr(h, 0x0D, 0);
  }
  // Bits 1 and 0 start high, which releases data and clock. The line levels are read back in bits
  // 3 and 2, apart from the bits that drive them.
  out_t64v(h, kSerialPort, 0x13);
}
void _i_ks3_ddc2_finish_t64v(HDL* h, u32 mode) {
  mod_cr(h, 0x53, 0xE7, 0x08);
  wr_sr(h, 0x08, S3_SR8_KEY);
  wr_sr(h, 0x0D, (u8)sv(h, kDSR0D));
  if (mode == 1) {
    mod_t64v(h, kSerialControl, 0xFFFD, 0);
    mod_sr(h, 0x1A, 0xEF, 0);
    wr_cr(h, 0x5C, 0);
    return;
  }
  // The serial port is restored while CR53 still maps the aperture, then CR53 itself, and the
  // locks last because the CR writes need them open.
  out_t64v(h, kSerialPort, sv(h, kD55));
  wr_cr(h, 0x5C, (u8)sv(h, kD5C));
  wr_cr(h, 0x53, (u8)sv(h, kD2A));
  restore_locks(h);
}
u32 _i_ks3_ddc2_get_data_t64v(HDL* h) { return (in_t64v(h, kSerialPort) >> 3) & 1; }
u32 _i_ks3_ddc2_get_clock_t64v(HDL* h) { return (in_t64v(h, kSerialPort) >> 2) & 1; }
// The delay after the change gives the line ten microseconds to settle before the next step;
// set_clock does the same.
void _i_ks3_ddc2_set_data_t64v(HDL* h, u32 v) {
  mod_t64v(h, kSerialPort, 0xFFFD, v ? 2 : 0);
  _i_io_delay(h, kTenUs);
}
void _i_ks3_ddc2_set_clock_t64v(HDL* h, u32 v) {
  mod_t64v(h, kSerialPort, 0xFFFE, v ? 1 : 0);
  _i_io_delay(h, kTenUs);
}

// The three DDC1 variants differ in how they bracket and read the data line; the vertical sync
// clock is common to them, so it is filled in here.
void install_ddc1(dc_ext* d, dc_ddc_bracket_fn p, dc_ddc_bracket_fn f, dc_ddc_get_fn rd) {
  d->ddc_level = 1;
  d->ddc1_prepare = p;
  d->ddc1_finish = f;
  d->ddc1_read = rd;
  d->ddc1_get_vsync = _i_ks3_ddc1_get_vsync;
  d->ddc1_set_vsync = _i_ks3_ddc1_set_vsync;
}

// A DDC2 set: the six line functions of one way to reach the monitor's
// serial lines.
struct ddc2_set {
  dc_ddc_bracket_fn prepare, finish;
  dc_ddc_get_fn get_data, get_clock;
  dc_ddc_set_fn set_data, set_clock;
};

// Serial port of the Trio64V+-class chips in the register aperture.
constexpr ddc2_set t64v = {_i_ks3_ddc2_prepare_t64v,  _i_ks3_ddc2_finish_t64v,   _i_ks3_ddc2_get_data_t64v,
                           _i_ks3_ddc2_get_clock_t64v, _i_ks3_ddc2_set_data_t64v, _i_ks3_ddc2_set_clock_t64v};
// General-purpose lines of the TVP3026.
constexpr ddc2_set ti3026 = {_i_ks3_ddc2_prepare_ti3026,  _i_ks3_ddc2_finish_ti3026,   _i_ks3_ddc2_get_data_ti3026,
                             _i_ks3_ddc2_get_clock_ti3026, _i_ks3_ddc2_set_data_ti3026, _i_ks3_ddc2_set_clock_ti3026};
// General-purpose port of the board.
constexpr ddc2_set gp = {_i_ks3_ddc2_prepare_gp,  _i_ks3_ddc2_finish_gp,   _i_ks3_ddc2_get_data_gp,
                         _i_ks3_ddc2_get_clock_gp, _i_ks3_ddc2_set_data_gp, _i_ks3_ddc2_set_clock_gp};

// Level and all six functions are set together, so functions of different sets cannot mix.
void install_ddc2(dc_ext* d, const ddc2_set& set) {
  d->ddc_level = 2;
  d->ddc2_prepare = set.prepare;
  d->ddc2_finish = set.finish;
  d->ddc2_get_data = set.get_data;
  d->ddc2_get_clock = set.get_clock;
  d->ddc2_set_data = set.set_data;
  d->ddc2_set_clock = set.set_clock;
}

}  // namespace

// Takes the present registers as the on state that the power functions return to. It must run
// while the display is on, and again after a mode change; otherwise state 1 would bring back old
// or blanked values.
GFX_ERR _i_ks3_dpms_reinit(HDL* h) {
  dc_ext* d = dc(h);
  if (!d) return GFX_ERR_NULL_HANDLE;
  d->saved[kCR11] = rd_cr(h, 0x11);
  d->saved[kCR6] = rd_cr(h, 0x06);
  d->saved[kCR7] = rd_cr(h, 0x07);
  d->saved[kCR17] = rd_cr(h, 0x17);
  d->saved[kCR5E] = rd_cr(h, 0x5E);
  d->saved[kSR1] = rd_sr(h, 0x01);
  d->dpms_state = 1;
  return GFX_OK;
}

GFX_ERR _i_ks3_dpms_set_sr(HDL* h, u32* state) {
  dc_ext* d = dc(h);
  if (!d || !state) return GFX_ERR_NULL;
  u8 misc = in(h, S3_PORT_MISC_R);
  // Each sync is held at its idle level. Bits 6 and 7 of the misc register mean negative polarity,
  // whose idle level is high: 0x20 for horizontal and 0x80 for vertical, otherwise 0x10 and 0x40.
  u8 hold_h = (misc & 0x40) ? 0x20 : 0x10, hold_v = (misc & 0x80) ? 0x80 : 0x40;
  if (*state != 1) {
    // The screen goes dark a millisecond before the sync signals stop.
    wr_sr(h, 0x01, (u8)(d->saved[kSR1] | 0x20));
    _i_io_delay(h, kOneMs);
  } else {
    wr_sr(h, 0x01, (u8)d->saved[kSR1]);
  }
  wr_sr(h, 0x08, S3_SR8_KEY);
  // -1 marks a value without a case; SR0D and dpms_state then stay as they are.
  int bits = -1;
  switch (*state) {
    case 1: bits = 0; break;
    case 2: bits = hold_h; break;
    case 4: bits = hold_v; break;
    case 8: bits = hold_h | hold_v; break;
    default: break;
  }
  if (bits >= 0) {
    // Mask 0x0F clears both hold fields first, so going from 8 to 2 frees vertical sync. State 8
    // with two negative syncs writes 0xA0.
    mod_sr(h, 0x0D, 0x0F, (u8)bits);
    d->dpms_state = *state;
  }
  wr_sr(h, 0x08, 0);
  return GFX_OK;
}

// CR5E is an extension register: the locks are opened around the change and
// given back as they were.
GFX_ERR _i_ks3_dpms_set_cr(HDL* h, u32* state) {
  dc_ext* d = dc(h);
  if (!d || !state) return GFX_ERR_NULL;
  u32 s = *state;
  if (s != 1) {
    wr_sr(h, 0x01, (u8)(d->saved[kSR1] | 0x20));
    _i_io_delay(h, kOneMs);
  }
  u8 k38 = rd_cr(h, 0x38), k39 = rd_cr(h, 0x39);
  unlock(h);
  if (s == 1) {
    // CR11 bit 7 write-protects CR0 to CR7, so it is cleared before CR6 and CR7 are written. The
    // saved CR11 follows at the end and restores the protection.
    wr_cr(h, 0x11, (u8)(d->saved[kCR11] & 0x7F));
    wr_cr(h, 0x06, (u8)d->saved[kCR6]);
    wr_cr(h, 0x07, (u8)d->saved[kCR7]);
    wr_cr(h, 0x17, (u8)d->saved[kCR17]);
    wr_cr(h, 0x5E, (u8)d->saved[kCR5E]);
    wr_cr(h, 0x11, (u8)d->saved[kCR11]);
    wr_sr(h, 0x01, (u8)d->saved[kSR1]);
    d->dpms_state = 1;
  } else if (s == 2 || s == 4) {
    wr_cr(h, 0x11, (u8)(d->saved[kCR11] & 0x7F));
    // Brings the vertical total to zero: CR6 holds bits 7:0, CR7 bits 0 and 5 hold bits 8 and 9,
    // and CR5E bit 0 holds bit 10. Vertical sync stops with it.
    wr_cr(h, 0x06, 0);
    wr_cr(h, 0x07, (u8)(d->saved[kCR7] & 0xDE));
    wr_cr(h, 0x5E, (u8)(d->saved[kCR5E] & 0xFE));
    // Coming from state 8, CR17 still has bit 7 cleared; the saved value lets horizontal sync run
    // again.
    wr_cr(h, 0x17, (u8)d->saved[kCR17]);
    wr_cr(h, 0x11, (u8)d->saved[kCR11]);
    // States 2 and 4 share this path, and 4 is what gets recorded for both.
    d->dpms_state = 4;
  } else if (s == 8) {
    // Clearing bit 7 of CR17 stops both sync signals at once, so the vertical total need not be
    // touched.
    wr_cr(h, 0x17, (u8)(d->saved[kCR17] & 0x7F));
    d->dpms_state = 8;
  }
  wr_cr(h, 0x39, k39);
  wr_cr(h, 0x38, k38);
  return GFX_OK;
}

GFX_ERR _i_ks3_dc_init(HDL* h) {
  dc_ext* d = h ? dc(h) : nullptr;
  if (!d || !h->rec[0]) return GFX_ERR_NULL_HANDLE;
  u16 chip = h->rec[0]->chip_code;
  d->dpms_reinit = _i_ks3_dpms_reinit;
  // dpms_mask has one bit per supported state value. The CRTC method ends with 0x0D, without state
  // 2, as it cannot stop horizontal sync alone; the sequencer method ends with 0x0F.
  d->dpms_mask = 1;
  if (s3_in(chip, {S3_805, S3_928, S3_928P})) {
    d->dpms_set = _i_ks3_dpms_set_cr;
    d->dpms_mask |= 0x0C;
  } else {
    d->dpms_set = _i_ks3_dpms_set_sr;
    d->dpms_mask |= 0x0E;
  }
  GFX_ERR st = _i_ks3_dpms_reinit(h);
  // The detected hardware entry decides the board when there is one; otherwise the record's own
  // code is used.
  u16 b = h->hdw[0] ? h->hdw[0]->board_code : h->rec[0]->board_code;
  bool ddc1 = GfxOptionQuery(h, GFX_OPT_DDC1), ddc2 = GfxOptionQuery(h, GFX_OPT_DDC2);
  // DDC2 wins when both options are on. A board in none of the lists gets no line functions and
  // its ddc_level is left alone.
  if (!ddc2 && ddc1) {
    if (s3_in(b, {GFX_BOARD_KORVEN_30, GFX_BOARD_S3_936, GFX_BOARD_S3_937, GFX_BOARD_KORVEN_40, GFX_BOARD_KORVEN_44,
                  GFX_BOARD_KORVEN_44_PRO, GFX_BOARD_S3_948, GFX_BOARD_S3_94A}))
      install_ddc1(d, _i_ks3_ddc1_prepare_sense, _i_ks3_ddc1_finish_sense, _i_ks3_ddc1_read_port_sense);
    else if (s3_in(b, {GFX_BOARD_KORVEN_32, GFX_BOARD_KORVEN_32_PLUS}))
      install_ddc1(d, _i_ks3_ddc1_prepare_gp, _i_ks3_ddc1_finish_gp, _i_ks3_ddc1_read_port_gp);
    else if (b == GFX_BOARD_S3_943)
      install_ddc1(d, _i_ks3_ddc1_prepare_ti3026, _i_ks3_ddc1_finish_ti3026, _i_ks3_ddc1_read_port_ti3026);
  } else if (ddc2) {
    if (s3_in(b, {GFX_BOARD_KORVEN_34, GFX_BOARD_S3_934, GFX_BOARD_S3_935, GFX_BOARD_S3_938, GFX_BOARD_S3_939,
                  GFX_BOARD_S3_93A, GFX_BOARD_KORVEN_NOTE_PANEL, GFX_BOARD_S3_93C, GFX_BOARD_KORVEN_V3_PLUS,
                  GFX_BOARD_KORVEN_V3_PLUS_PRO, GFX_BOARD_KORVEN_STUDIO_V, GFX_BOARD_KORVEN_STUDIO_V2,
                  GFX_BOARD_S3_96C}))
      install_ddc2(d, t64v);
    else if (s3_in(b, {GFX_BOARD_KORVEN_44_PRO, GFX_BOARD_S3_943, GFX_BOARD_COMBI_980}))
      install_ddc2(d, ti3026);
    else if (s3_in(b, {GFX_BOARD_S3_94B, GFX_BOARD_COMBI_981, GFX_BOARD_COMBI_982}))
      install_ddc2(d, gp);
  }
  return st;
}
