// GLINT and PERMEDIA family: DPMS power states and the DDC2 line functions
// of the display-control record. Everything acts directly on device 0's
// control registers, not through init code.
#include "d_control.h"
#include "g_glint.h"
#include "gfxos.h"

namespace {

// Registers of device 0's control region.
constexpr u32 kPolarity = GLINT_VTG_POLARITY;      // GLINT video timing polarity
constexpr u32 kVideoControl = GLINT_VIDEO_CONTROL;  // PERMEDIA video control
constexpr u32 kDdcGlint = GLINT_BOARD_CONTROL;      // GLINT board control: DDC lines
constexpr u32 kDdcP1 = GLINT_PERMEDIA_SERIAL;         // PERMEDIA: byte register of the DDC lines
constexpr u32 kDdcP2 = GLINT_DDC_DATA_P2;         // PERMEDIA 2: DDC lines

// RAMDAC windows (direct register r at 0x4000 + 8 r).
constexpr u32 kP2Index = GLINT_DAC_REG(DAC_WRITE_ADDRESS);       // PERMEDIA 2 DAC: index
constexpr u32 kP2PixelMask = GLINT_DAC_REG(DAC_PIXEL_MASK);
constexpr u32 kP2Data = GLINT_DAC_REG(DAC_P2_INDEXED_DATA);        // PERMEDIA 2 DAC: indexed data
constexpr u32 kIndexLow = GLINT_DAC_REG(DAC_INDEX_LOW);      // RGB526DB / PERMEDIA 2V: index low
constexpr u32 kIndexHigh = GLINT_DAC_REG(DAC_INDEX_HIGH);
constexpr u32 kIndexData = GLINT_DAC_REG(DAC_INDEX_DATA);

// The five PERMEDIA 2 DAC values saved at reinit, in slot order; the pixel
// mask (index 0) is a direct register.
constexpr u32 kP2DacIndexes[5] = {0x18, 0, 0x1E, 0x06, 0x40};
// Slot i belongs to the register in kP2DacIndexes[i], so both tables must keep the same order and
// length. Slot 0, for example, writes 0x30 to DAC index 0x18 when the output goes off.
constexpr u32 kP2DacOff[5] = {0x30, 0, 0x02, 0x00, 0x00};

enum class DcGroup : u8 { kNone, kGlint, kP1, kP2 };

// Board kinds without a case give kNone, and _i_glint_dc_init then leaves the display-control
// record as it found it.
DcGroup dc_group(u16 board) {
  switch (_i_glint_board_class(board).kind) {
    case GLINT_KIND_PURE: return DcGroup::kGlint;
    case GLINT_KIND_PERMEDIA: return DcGroup::kP1;
    case GLINT_KIND_PERMEDIA2: return DcGroup::kP2;
    default: return DcGroup::kNone;
  }
}

u16 dac_code(HDL* h) { return h && h->hdw[0] ? h->hdw[0]->dac_code : 0; }

// Compares whole values, so a combination of state bits is rejected. The set functions treat a
// rejected state as a request to restore the saved register.
bool dpms_state_valid(u32 s) {
  return s == DC_DPMS_ON || s == DC_DPMS_STANDBY || s == DC_DPMS_SUSPEND || s == DC_DPMS_OFF;
}

// Records the applied state in the record and for the caller.
void dpms_applied(dc_ext* dc, u32* state) {
  dc->dpms_state = *state;
}

// Index 0 is diverted to the pixel mask here and in p2_dac_write, so indexed register 0 cannot be
// reached through this pair.
u8 p2_dac_read(HDL* h, u32 index) {
  if (index == 0) return _i_glint_rdb(h, 0, kP2PixelMask);
  _i_glint_wrb(h, 0, kP2Index, static_cast<u8>(index));
  return _i_glint_rdb(h, 0, kP2Data);
}

void p2_dac_write(HDL* h, u32 index, u8 value) {
  if (index == 0) {
    _i_glint_wrb(h, 0, kP2PixelMask, value);
    return;
  }
  _i_glint_wrb(h, 0, kP2Index, static_cast<u8>(index));
  _i_glint_wrb(h, 0, kP2Data, value);
}

// Indexed register of the RGB526DB or the PERMEDIA 2V DAC.
void dac_index_select(HDL* h, u32 index) {
  // Both index halves are written on each select, so a high byte left by an earlier access cannot
  // redirect the data access that follows.
  _i_glint_wrb(h, 0, kIndexLow, static_cast<u8>(index));
  _i_glint_wrb(h, 0, kIndexHigh, static_cast<u8>(index >> 8));
}

void dac_index_write(HDL* h, u32 index, u8 value) {
  dac_index_select(h, index);
  _i_glint_wrb(h, 0, kIndexData, value);
}

// PERMEDIA 2 and RGB526DB video-control value of a state (from the saved one).
u32 permedia_video_control(u32 saved, u32 state) {
  // The XOR masks flip two-bit fields, bits 3-4 for standby, bits 5-6 for suspend and both for
  // off, so the result is right only if the saved word was read with the display on. Saved 0x29
  // gives 0x29 for on, 0x31 for standby, 0x49 for suspend and 0x51 for off.
  switch (state) {
    case DC_DPMS_ON: return saved | 0x28;
    case DC_DPMS_STANDBY: return saved ^ 0x18;
    case DC_DPMS_SUSPEND: return saved ^ 0x60;
    default: return saved ^ 0x78;
  }
}

// PERMEDIA 2V sync field mapping {from, to} pairs per state; values not
// listed stay.
struct SyncMap {
  u8 from0, to0, from1, to1;
};
u32 map_sync(u32 field, const SyncMap& m) {
  if (field == m.from0) return m.to0;
  if (field == m.from1) return m.to1;
  return field;
}

// Set is applied before clear, so a bit named in both masks ends up 0. The other bits of the
// register are written back as read.
void ddc_rmw32(HDL* h, u32 reg, u32 set, u32 clear) {
  _i_glint_wr(h, 0, reg, (_i_glint_rd(h, 0, reg) | set) & ~clear);
}

void ddc_rmw8(HDL* h, u32 reg, u32 set, u32 clear) {
  _i_glint_wrb(h, 0, reg, static_cast<u8>((_i_glint_rdb(h, 0, reg) | set) & ~clear));
}

void ddc_line32(HDL* h, u32 reg, u32 bit, u32 level) {
  if (level)
    ddc_rmw32(h, reg, bit, 0);
  else
    ddc_rmw32(h, reg, 0, bit);
  // The delay after each change gives the line time to settle before the caller samples it or
  // moves the other line.
  _i_io_delay(h, 1);
}

// Byte-wide twin of ddc_line32 for the PERMEDIA serial register. A nonzero level of any value
// drives the line high.
void ddc_line8(HDL* h, u32 reg, u32 bit, u32 level) {
  if (level)
    ddc_rmw8(h, reg, bit, 0);
  else
    ddc_rmw8(h, reg, 0, bit);
  _i_io_delay(h, 1);
}

}  // namespace

// ---- Set-up ---------------------------------------------------------------------

GFX_ERR _i_glint_dc_init(HDL* h) {
  dc_ext* dc = _i_dc_ext(h);
  // A handle without a display-control record or hardware record is not an error; nothing is
  // installed and the caller sees GFX_OK.
  if (!dc || !h->hdw[0]) return GFX_OK;
  DcGroup g = dc_group(h->hdw[0]->board_code);
  if (g == DcGroup::kNone) return GFX_OK;

  dc->dpms_mask = DC_DPMS_ALL;
  if (g == DcGroup::kGlint) {
    dc->dpms_reinit = _i_glint_dpms_reinit;
    dc->dpms_set = _i_glint_dpms_set;
  } else {
    dc->dpms_reinit = _i_glint_dpms_reinit_permedia;
    dc->dpms_set = _i_glint_dpms_set_permedia;
  }
  // The DDC2 slots and ddc_level are filled in only with the option on; otherwise they keep their
  // earlier contents. DPMS is installed either way.
  if (GfxOptionQuery(h, GFX_OPT_DDC2)) {
    dc->ddc_level = DC_DDC2;
    if (g == DcGroup::kGlint) {
      dc->ddc2_prepare = _i_glint_ddc2_prepare;
      dc->ddc2_finish = _i_glint_ddc2_finish;
      dc->ddc2_get_data = _i_glint_ddc2_get_data;
      dc->ddc2_get_clock = _i_glint_ddc2_get_clock;
      dc->ddc2_set_data = _i_glint_ddc2_set_data;
      dc->ddc2_set_clock = _i_glint_ddc2_set_clock;
    } else if (g == DcGroup::kP1) {
      dc->ddc2_prepare = _i_glint_ddc2_prepare_p1;
      dc->ddc2_finish = _i_glint_ddc2_finish_p1;
      dc->ddc2_get_data = _i_glint_ddc2_get_data_p1;
      dc->ddc2_get_clock = _i_glint_ddc2_get_clock_p1;
      dc->ddc2_set_data = _i_glint_ddc2_set_data_p1;
      dc->ddc2_set_clock = _i_glint_ddc2_set_clock_p1;
    } else {
      dc->ddc2_prepare = _i_glint_ddc2_prepare_p2;
      dc->ddc2_finish = _i_glint_ddc2_finish_p2;
      dc->ddc2_get_data = _i_glint_ddc2_get_data_p2;
      dc->ddc2_get_clock = _i_glint_ddc2_get_clock_p2;
      dc->ddc2_set_data = _i_glint_ddc2_set_data_p2;
      dc->ddc2_set_clock = _i_glint_ddc2_set_clock_p2;
    }
  }
  // Runs last, through the pointer chosen above, because the set functions compute each state from
  // the register values that this call saves.
  return dc->dpms_reinit(h);
}

// ---- DPMS, GLINT boards ------------------------------------------------------------

GFX_ERR _i_glint_dpms_reinit(HDL* h) {
  dc_ext* dc = _i_dc_ext(h);
  if (!dc) return GFX_ERR_NULL;
  // Takes the live register as the "on" baseline and marks the state as on. It must therefore run
  // while the display is on, or a power-saving value would become the word that later states are
  // derived from.
  dc->saved[DC_GLINT_SAVED_REG] = _i_glint_rd(h, 0, kPolarity) & 0xFFFF;
  dc->dpms_state = DC_DPMS_ON;
  return GFX_OK;
}

GFX_ERR _i_glint_dpms_set(HDL* h, u32* state) {
  dc_ext* dc = _i_dc_ext(h);
  if (!dc) return GFX_ERR_NULL;
  u32 v = dc->saved[DC_GLINT_SAVED_REG];
  // A null or unknown state writes the saved word back and leaves dpms_state unchanged.
  if (!state || !dpms_state_valid(*state)) {
    _i_glint_wr(h, 0, kPolarity, v);
    return GFX_OK;
  }
  // Each state starts from the saved word, not from the current register, so repeated calls do not
  // toggle bits back and forth. Saved 0x05 gives 0x00 for on, 0x46 for standby, 0x49 for suspend
  // and 0x4A for off.
  switch (*state) {
    case DC_DPMS_ON: v &= ~0x45u; break;
    case DC_DPMS_STANDBY: v = (v ^ 0x03) | 0x40; break;
    case DC_DPMS_SUSPEND: v = (v ^ 0x0C) | 0x40; break;
    default: v = (v ^ 0x0F) | 0x40; break;
  }
  _i_glint_wr(h, 0, kPolarity, v);
  dpms_applied(dc, state);
  return GFX_OK;
}

// ---- DPMS, PERMEDIA boards ----------------------------------------------------------

GFX_ERR _i_glint_dpms_reinit_permedia(HDL* h) {
  dc_ext* dc = _i_dc_ext(h);
  if (!dc) return GFX_ERR_NULL;
  u16 dac = dac_code(h);
  // The saved slot depends on the DAC: DAC index 1 for the PERMEDIA 2V, the video-control word for
  // the rest. _i_glint_dpms_set_permedia branches on the same DAC code, so the two must stay in
  // step.
  if (dac == GLINT_DAC_P2V) {
    dac_index_select(h, 1);
    dc->saved[DC_GLINT_SAVED_REG] = _i_glint_rdb(h, 0, kIndexData);
  } else {
    dc->saved[DC_GLINT_SAVED_REG] = _i_glint_rd(h, 0, kVideoControl);
    // These five values are what _i_glint_p2_ti4020_set_RGB_output writes back when the output is
    // switched on again.
    if (dac == GLINT_DAC_P2)
      for (u32 i = 0; i < 5; ++i) dc->saved[DC_GLINT_SAVED_DAC + i] = p2_dac_read(h, kP2DacIndexes[i]);
  }
  dc->dpms_state = DC_DPMS_ON;
  return GFX_OK;
}

// A DAC code without a case returns GFX_OK with no register written and dpms_state unchanged.
GFX_ERR _i_glint_dpms_set_permedia(HDL* h, u32* state) {
  switch (dac_code(h)) {
    case GLINT_DAC_P2: return _i_glint_dpms_set_p2_ti4020(h, state);
    case GLINT_DAC_P2V: return _i_glint_dpms_set_p2v_sgs(h, state);
    case GLINT_DAC_RGB526DB: return _i_glint_dpms_set_p1_rgb526db(h, state);
    default: return GFX_OK;
  }
}

// PERMEDIA DPMS through the video-control word: the syncs from the saved
// word and the state, then the DAC's own output switch. An unknown state
// puts the saved word back.
static GFX_ERR dpms_set_video_control(HDL* h, u32* state, void (*dac_output)(HDL* h, u32 on)) {
  dc_ext* dc = _i_dc_ext(h);
  if (!dc) return GFX_ERR_NULL;
  u32 saved = dc->saved[DC_GLINT_SAVED_REG];
  // On this path dac_output is not called, so the DAC keeps the output setting of the last valid
  // state.
  if (!state || !dpms_state_valid(*state)) {
    _i_glint_wr(h, 0, kVideoControl, saved);
    return GFX_OK;
  }
  _i_glint_wr(h, 0, kVideoControl, permedia_video_control(saved, *state));
  // Standby, suspend and off all pass 0, so they differ in the syncs alone while the DAC output is
  // off in each of them.
  dac_output(h, *state == DC_DPMS_ON);
  dpms_applied(dc, state);
  return GFX_OK;
}

GFX_ERR _i_glint_dpms_set_p2_ti4020(HDL* h, u32* state) {
  return dpms_set_video_control(h, state, _i_glint_p2_ti4020_set_RGB_output);
}

GFX_ERR _i_glint_dpms_set_p1_rgb526db(HDL* h, u32* state) {
  return dpms_set_video_control(h, state, _i_glint_rgb526db_dac_power);
}

GFX_ERR _i_glint_dpms_set_p2v_sgs(HDL* h, u32* state) {
  dc_ext* dc = _i_dc_ext(h);
  if (!dc) return GFX_ERR_NULL;
  u32 saved = dc->saved[DC_GLINT_SAVED_REG];
  if (!state || !dpms_state_valid(*state)) {
    // Index 1 holds two three-bit sync fields, so six bits are enough to restore it.
    dac_index_write(h, 1, static_cast<u8>(saved & 0x3F));
    return GFX_OK;
  }
  // Rows are in the order of k: on, standby, suspend, off. Saved 0x09 splits into hs 1 and vs 1;
  // on keeps 0x09, standby maps hs to 4 and gives 0x0C, suspend maps vs to 4 and gives 0x21, and
  // off maps both and gives 0x24.
  static constexpr SyncMap kH[4] = {{3, 1, 4, 0}, {0, 3, 1, 4}, {3, 0, 4, 1}, {0, 3, 1, 4}};
  static constexpr SyncMap kV[4] = {{3, 1, 4, 0}, {3, 0, 4, 1}, {0, 3, 1, 4}, {0, 3, 1, 4}};
  u32 k = *state == DC_DPMS_ON ? 0 : *state == DC_DPMS_STANDBY ? 1 : *state == DC_DPMS_SUSPEND ? 2 : 3;
  u32 hs = map_sync(saved & 7, kH[k]);
  u32 vs = map_sync((saved >> 3) & 7, kV[k]);
  _i_glint_p2v_set_RGB_output(h, *state == DC_DPMS_ON);
  dac_index_write(h, 1, static_cast<u8>((vs << 3 | hs) & 0x3F));
  dpms_applied(dc, state);
  return GFX_OK;
}

void _i_glint_p2_ti4020_set_RGB_output(HDL* h, u32 on) {
  dc_ext* dc = _i_dc_ext(h);
  if (!dc) return;
  // Switching on needs the values saved by _i_glint_dpms_reinit_permedia on this DAC; switching
  // off writes the fixed kP2DacOff values instead.
  for (u32 i = 0; i < 5; ++i)
    p2_dac_write(h, kP2DacIndexes[i], static_cast<u8>(on ? dc->saved[DC_GLINT_SAVED_DAC + i] : kP2DacOff[i]));
}

// Changes bit 0 of indexed register 5 alone, clear for on and set for off. The read and the write
// share one index select.
void _i_glint_rgb526db_dac_power(HDL* h, u32 on) {
  _i_glint_wrb(h, 0, kIndexLow, 5);
  u8 v = _i_glint_rdb(h, 0, kIndexData);
  _i_glint_wrb(h, 0, kIndexData, static_cast<u8>(on ? v & ~1u : v | 1u));
}

// Writes fixed values in both directions, so unlike the PERMEDIA 2 DAC switch it needs nothing
// saved beforehand.
void _i_glint_p2v_set_RGB_output(HDL* h, u32 on) { dac_index_write(h, 2, on ? 0x00 : 0x70); }

// ---- DDC2 lines, GLINT (control register 0x4800) -------------------------------------

void _i_glint_ddc2_prepare(HDL* h, u32) { ddc_rmw32(h, kDdcGlint, 0x83, 0); }
// Leaves both lines high, which is the idle level of the bus, and clears bit 7, which prepare had
// set.
void _i_glint_ddc2_finish(HDL* h, u32) { ddc_rmw32(h, kDdcGlint, 0x03, 0x80); }
// Input and output use different bits of the register: data is driven on bit 0 and read on bit 2,
// clock on bit 1 and bit 3.
u32 _i_glint_ddc2_get_data(HDL* h) { return (_i_glint_rd(h, 0, kDdcGlint) >> 2) & 1; }
u32 _i_glint_ddc2_get_clock(HDL* h) { return (_i_glint_rd(h, 0, kDdcGlint) >> 3) & 1; }
void _i_glint_ddc2_set_data(HDL* h, u32 level) { ddc_line32(h, kDdcGlint, 0x1, level); }
void _i_glint_ddc2_set_clock(HDL* h, u32 level) { ddc_line32(h, kDdcGlint, 0x2, level); }

// ---- DDC2 lines, PERMEDIA (byte register 0x5000) -------------------------------------

void _i_glint_ddc2_prepare_p1(HDL* h, u32) { ddc_rmw8(h, kDdcP1, 0x03, 0x80); }
// Bit 7 has the opposite sense to the GLINT board register: prepare clears it here and finish sets
// it.
void _i_glint_ddc2_finish_p1(HDL* h, u32) { ddc_rmw8(h, kDdcP1, 0x83, 0); }
u32 _i_glint_ddc2_get_data_p1(HDL* h) { return (_i_glint_rdb(h, 0, kDdcP1) >> 2) & 1; }
u32 _i_glint_ddc2_get_clock_p1(HDL* h) { return (_i_glint_rdb(h, 0, kDdcP1) >> 3) & 1; }
void _i_glint_ddc2_set_data_p1(HDL* h, u32 level) { ddc_line8(h, kDdcP1, 0x1, level); }
void _i_glint_ddc2_set_clock_p1(HDL* h, u32 level) { ddc_line8(h, kDdcP1, 0x2, level); }

// ---- DDC2 lines, PERMEDIA 2 (register 0x3068) -----------------------------------------

void _i_glint_ddc2_prepare_p2(HDL*, u32) {}
// This register has no bit to switch around a transfer, so both functions are empty; they keep the
// record's slots callable for this group.
void _i_glint_ddc2_finish_p2(HDL*, u32) {}
// The layout is the reverse of the other two groups: inputs are bits 0 and 1, outputs are bits 2
// and 3.
u32 _i_glint_ddc2_get_data_p2(HDL* h) { return _i_glint_rd(h, 0, kDdcP2) & 1; }
u32 _i_glint_ddc2_get_clock_p2(HDL* h) { return (_i_glint_rd(h, 0, kDdcP2) >> 1) & 1; }
void _i_glint_ddc2_set_data_p2(HDL* h, u32 level) { ddc_line32(h, kDdcP2, 0x4, level); }
void _i_glint_ddc2_set_clock_p2(HDL* h, u32 level) { ddc_line32(h, kDdcP2, 0x8, level); }
