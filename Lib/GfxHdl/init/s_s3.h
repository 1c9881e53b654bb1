// S3 family of the hardware library: register names, codes, the family words
// of the hardware record and the register accessors its modules share.
// Every access goes through the library's port translation and the OS layer.
#pragma once
#include <initializer_list>

#include "d_control.h"
#include "gfxfamily.h"
#include "gfxhw.h"
#include "gfxint.h"
#include "gfxs3ids.h"
#include "gfxos.h"

// ---- Ports ------------------------------------------------------------------
#define S3_PORT_MISC_W 0x3C2      // misc output write / input status 0 read
#define S3_PORT_STATUS0 0x3C2
#define S3_PORT_SEQ 0x3C4
#define S3_PORT_DAC_MASK 0x3C6
#define S3_PORT_DAC_RINDEX 0x3C7
#define S3_PORT_DAC_WINDEX 0x3C8
#define S3_PORT_DAC_DATA 0x3C9
#define S3_PORT_MISC_R 0x3CC
#define S3_PORT_CRTC 0x3D4
#define S3_PORT_STATUS1 0x3DA
#define S3_PORT_ADVFUNC 0x4AE8
#define S3_PORT_GP_STAT 0x9AE8
#define S3_PORT_SERIAL 0xE2

#define S3_STATUS0_SENSE 0x10     // input status 0 bit 4: EEPROM DO, monitor sense
#define S3_GP_BUSY 0x0200

// ---- Lock keys ----------------------------------------------------------------
#define S3_CR38_KEY 0x48
#define S3_CR38_KEY_ALT 0x5A
#define S3_CR39_KEY 0xA0
#define S3_CR39_KEY_CONFIG 0xA5
#define S3_SR8_KEY 0x06

// ---- RAMDAC and clock-chip codes --------------------------------------------------
enum s3_dac : u16 {
  S3_DAC_SC15025 = 15025, S3_DAC_BT485 = 485, S3_DAC_BT481 = 481, S3_DAC_IMS173 = 173, S3_DAC_TI3020 = 3020,
  S3_DAC_TI3026 = GFX_DAC_TI3026, S3_DAC_TI3030 = GFX_DAC_TI3030, S3_DAC_RGB528 = GFX_DAC_RGB528,
  S3_DAC_ATT20C498 = 20498,
  S3_DAC_ATT20C409 = 20409, S3_DAC_STG1700 = 1700, S3_DAC_SDAC = GFX_DAC_S3_SDAC, S3_DAC_ICS5342 = 5342,
  S3_DAC_TRIO32 = 0x20, S3_DAC_TRIO64 = 0x40, S3_DAC_VIRGE = 0x41, S3_DAC_VIRGE_VX = 0x42, S3_DAC_DUO_M5 = 0x43,
  S3_DAC_UNKNOWN = 0xFFFF
};
enum s3_clock : u16 { S3_CLK_ICD2061A = 2061, S3_CLK_ICS2494 = 2494, S3_CLK_AV2492 = 2492 };

// ---- Status codes of the family ---------------------------------------------------
#define S3_ERR_NOT_FOUND 0x06011000u      // memory operations: not found
#define S3_ERR_GENERAL 0x06000000u
#define S3_ERR_PALETTE 0x06091400u        // not supported: palette
#define S3_ERR_EEROM_HW 0x06071600u       // hardware error: EEROM
#define S3_ERR_DDC_TIMEOUT 0x06101900u    // time out: DDC
#define S3_ERR_TIMEOUT 0x06100000u        // time out
#define S3_ERR_BAD_CLOCK 0x06040600u      // invalid: clock (EEPROM or BIOS value out of range)

// ---- EEPROM -------------------------------------------------------------------------
#define S3_EEROM_SIGNATURE 0x3353
#define S3_EEROM_WORD_BOARD 2
#define S3_EEROM_WORD_OPTIONS 6
#define S3_EEROM_WORD_MAXPCLK 7
#define S3_EEROM_WORD_MCLK 8
#define S3_EEROM_WORD_GLINT_MCLK 14
#define S3_EEROM_FIRST_TIMING 26
#define S3_EEROM_MAX_WORDS 128
#define S3_CLOCK_UNIT_HZ 4000u

// Accepted ranges of the clocks that EEPROM or BIOS data give; a value outside
// keeps the board's default.
#define S3_MCLK_MIN_HZ 20000000u
#define S3_MCLK_MAX_HZ 100000000u
#define S3_PCLK_MIN_HZ 25000000u
#define S3_PCLK_MAX_HZ 250000000u
#define S3_MCLK_DEFAULT_HZ 50000000u
#define S3_PCLK_DEFAULT_HZ 135000000u

// Option bits with no name in the core's list.
#define S3_OPT_2 2
#define S3_OPT_18 18
#define S3_OPT_19 19
#define S3_OPT_20 20
#define S3_OPT_22 22
#define S3_OPT_35 35
#define S3_OPT_40 40
#define S3_OPT_48 48
#define S3_OPT_52 52
#define S3_OPT_53 53

// ---- Family words of the hardware record (offset 152..195) ----------------------------
struct s3_words {
  u16 serial_bits;          // 152 address bits of the Microwire part (0: I2C or none)
  u16 serial_mask;          // 154
  u16 char_width;           // 156 G
  u16 char_mult;            // 158 M
  u16 opt18_a;              // 160 exported
  u16 opt18_b;              // 162 exported
  u16 hbp_adjust;           // 164 C
  u16 dac_clock_mul;        // 166
  u16 exported[12];         // 168: [6] linear base 31:24, [7] 23:16, [9] panel word
  u16 dac_clock_div;        // 192
  u16 att409_command;       // 194
};
static_assert(sizeof(s3_words) == HDW_REC_SIZE_S3 - 152);
static_assert(offsetof(s3_words, opt18_a) == 160 - 152 && offsetof(s3_words, exported) == 168 - 152 &&
              offsetof(s3_words, dac_clock_div) == 192 - 152);
#define S3_EXP_LA_HIGH 6
#define S3_EXP_LA_LOW 7
#define S3_EXP_PANEL 9

inline s3_words* s3w(hdw_record* r) { return reinterpret_cast<s3_words*>(r->family_words); }

inline bool s3_in(u16 v, std::initializer_list<u16> list) {
  for (u16 c : list)
    if (c == v) return true;
  return false;
}

// ---- Register accessors (the caller unlocks) ---------------------------------------
namespace ks3 {

inline u8 in(HDL* h, u32 port) { return _i_inb(h, _i_xlate_port(h, port)); }
inline void out(HDL* h, u32 port, u8 v) { _i_outb(h, _i_xlate_port(h, port), v); }
inline u16 inw(HDL* h, u32 port) { return _i_inw(h, _i_xlate_port(h, port)); }

inline u8 rd_cr(HDL* h, u8 index) {
  ks3::out(h, S3_PORT_CRTC, index);
  return ks3::in(h, S3_PORT_CRTC + 1);
}
inline void wr_cr(HDL* h, u8 index, u8 v) {
  ks3::out(h, S3_PORT_CRTC, index);
  ks3::out(h, S3_PORT_CRTC + 1, v);
}
inline void mod_cr(HDL* h, u8 index, u8 and_mask, u8 xor_value) {
  ks3::wr_cr(h, index, (u8)((ks3::rd_cr(h, index) & and_mask) ^ xor_value));
}
inline u8 rd_sr(HDL* h, u8 index) {
  ks3::out(h, S3_PORT_SEQ, index);
  return ks3::in(h, S3_PORT_SEQ + 1);
}
inline void wr_sr(HDL* h, u8 index, u8 v) {
  ks3::out(h, S3_PORT_SEQ, index);
  ks3::out(h, S3_PORT_SEQ + 1, v);
}
inline void mod_sr(HDL* h, u8 index, u8 and_mask, u8 xor_value) {
  ks3::wr_sr(h, index, (u8)((ks3::rd_sr(h, index) & and_mask) ^ xor_value));
}
// Writes the value four times to the selected CRTC register.
inline void OUTB_SLOW(HDL* h, u8 v) {
  for (int i = 0; i < 4; i++) ks3::out(h, S3_PORT_CRTC + 1, v);
}
// Port of RAMDAC select bits RS1:RS0.
inline u32 dac_port(u8 select) { return S3_PORT_DAC_MASK + ((select & 3) ^ 2); }
inline void dac_select(HDL* h, u8 select) { ks3::mod_cr(h, 0x55, 0xFC, (u8)((select >> 2) & 3)); }
inline u8 rd_dac(HDL* h, u8 select) {
  ks3::dac_select(h, select);
  return ks3::in(h, ks3::dac_port(select));
}
inline void wr_dac(HDL* h, u8 select, u8 v) {
  ks3::dac_select(h, select);
  ks3::out(h, ks3::dac_port(select), v);
}
inline void mod_dac(HDL* h, u8 select, u8 and_mask, u8 xor_value) {
  ks3::wr_dac(h, select, (u8)((ks3::rd_dac(h, select) & and_mask) ^ xor_value));
}
inline u8 rd_ti3026(HDL* h, u8 index) {
  ks3::wr_dac(h, 0, index);
  return ks3::rd_dac(h, 10);
}
inline void wr_ti3026(HDL* h, u8 index, u8 v) {
  ks3::wr_dac(h, 0, index);
  ks3::wr_dac(h, 10, v);
}
inline void mod_ti3026(HDL* h, u8 index, u8 and_mask, u8 xor_value) {
  ks3::wr_ti3026(h, index, (u8)((ks3::rd_ti3026(h, index) & and_mask) ^ xor_value));
}

}  // namespace ks3

// ---- Family functions shared between modules ------------------------------------------
void _i_ks3_unlock_cr(HDL* h);
void _i_ks3_lock_cr(HDL* h);
void _i_ks3_unlock(HDL* h);
void _i_set_cr(HDL* h, u8 index, u8 value);
u8 _i_get_cr(HDL* h, u8 index);
u8 _i_in_bt485(HDL* h, u8 select);
void _i_ks3_out_bt(HDL* h, u8 select, u8 value);
u8 _i_ks3_ti3026_rd(HDL* h, u8 index);
void _i_ks3_ti3026_wr(HDL* h, u8 index, u8 value);
void _i_ks3_ti3020_wr(HDL* h, u8 index, u8 value);
void _i_ks3_rgb528_wr(HDL* h, u8 index, u8 value);
void _i_ks3_clk_fixup(HDL* h);

void _i_ks3_take_clocks(HDL* h, u16 max_pclk_units, u16 mclk_units);
void _i_ks3_get_chipcode(HDL* h, u16* code, u16* rev);
void _i_ks3_get_bustype(HDL* h, u16 chip, u16* bus);
void _i_ks3_ioaddr(HDL* h);
GFX_ERR _i_ks3_get_boardcode(HDL* h);
// BIOS window of the board-code search; how it was mapped decides the unmap.
struct s3_bios_map {
  MEMBASES_ENTRY entry;
  SAVED_BAR bus;
  u32 rom_bar;        // ROM BAR value written (0: the BIOS was not moved)
};
GFX_ERR _i_ks3_map_bios(HDL* h, s3_bios_map* m);
GFX_ERR _i_ks3_unmap_bios(HDL* h, s3_bios_map* m);
// BIOS version text (NUL-terminated, at most S3_BIOS_VERSION_SIZE - 1 characters).
#define S3_BIOS_VERSION_SIZE 173
GFX_ERR _i_ks3_get_biosversion(HDL* h, char* out);
// Legacy probe of ISA and local-bus boards (only PCI detection is live).
#define S3_PORT_SETUP 0x46E8
#define S3_PORT_SETUP_OPTION 0x102
#define S3_PORT_SBR 0x82ED
u32 _i_ks3_exist_win(HDL* h);
void _i_ks3_selectboard_kva(HDL* h, u16 board);
void _i_ks3_select_sbr(HDL* h, board_entry* e, u16 on);
void _i_ks3_select_ss(HDL* h, board_entry* e, u16 on);
// The BIOS block tag: eight fixed bytes and "S3".
extern const char tavo_mark[11];
extern const char* const s3_maker_notices[2];   // stored shifted left by one bit
struct s3_board_code_row {
  u16 code;
  char model[11];
};
extern const s3_board_code_row board_codes[7];

GFX_ERR _i_ks3_eerom_prepare(HDL* h);
void _i_ks3_eerom_size(HDL* h);
void _i_ks3_get_eerom_timing(HDL* h);
u16 _i_ks3_eerom_rd(HDL* h, u16 index);
u32 _i_ks3_i2c_eerom_get_clock_t64v(HDL* h);
GFX_ERR _i_ks3_eerom_wr(HDL* h, u16 index, u16 value);

GFX_ERR _i_ks3_ramsize(HDL* h);
u32 _i_ks3_ramsize_reg(HDL* h);
GFX_ERR _i_ks3_ramsize_test(HDL* h, u32* kb);
u32 _i_ks3_test_ram(HDL* h, u32 window, u32 bank);
void _i_ks3_ramsize_set(HDL* h);
GFX_ERR _i_ks3_get_addr(HDL* h);
GFX_ERR _i_ks3_get_mmio(HDL* h);

GFX_ERR _i_ks3_get_hwcodes(HDL* h);
u16 _i_ks3_identify_plt(HDL* h);
u16 _i_ks3_identify_plt_kvb(HDL* h);
u16 _i_ks3_identify_plt_kvc(HDL* h);
u16 _i_ks3_identify_plt_kvd(HDL* h);
void _i_ks3_set_options(HDL* h);
GFX_ERR _i_ks3_hardware(HDL* h);
extern const option_rule _i_ks3_option_table[];

GFX_ERR _i_ks3_dpms_reinit(HDL* h);
GFX_ERR _i_ks3_dpms_set_sr(HDL* h, u32* state);
GFX_ERR _i_ks3_dpms_set_cr(HDL* h, u32* state);

void _i_ks3_pll_icd_calc(HDL* h, u32 which, u32* hz, u32* word);

// ---- Mode generation -------------------------------------------------------------------------
struct emit_state;
struct mode_spec;
struct plt_table_entry;
void _i_ks3_emit_reset_ge(HDL* h, emit_state* s);
void _i_ks3_gen_init_engine(HDL* h, emit_state* s, mode_spec* m);
void _i_ks3_gen_clear_screen(HDL* h, emit_state* s, mode_spec* m);
void _i_ks3_gen_load_palette(HDL* h, emit_state* s, mode_spec* m);
void _i_ks3_stream_proc_virge_init(HDL* h, emit_state* s, mode_spec* m);
u32 _i_ks3_get_valid_frame(HDL* h, mode_spec* m, u16* pitch, u16* lines);
GFX_ERR _i_ks3_get_valid_frame_virge(HDL* h, mode_spec* m, u16* pitch, u16* lines);
u32 _i_ks3_need_SSRT_fix(HDL* h, mode_spec* m, u32 update);
// Pieces of the CRT timing generation.
void _i_ks3_board_misc_crt(HDL* h, emit_state* s, const mode_spec* m);
void _i_ks3_calc_dtxp(HDL* h, const mode_spec* m, i32* htc, i32 de, i32 hss, i32* hse, i32* dtp, i32* cr5f);
void _i_ks3_DRAM_set_values(HDL* h, emit_state* s, const mode_spec* m);
void _i_ks3_DRAM_values_8xx(HDL* h, emit_state* s, const mode_spec* m);
void _i_ks3_DRAM_values_trio64v(HDL* h, emit_state* s, const mode_spec* m);
void _i_ks3_crt_setall(HDL* h, emit_state* s, const u8* image);
void _i_ks3_set_sync_polarity(HDL* h, emit_state* s, const mode_spec* m);
// RAMDAC drivers: a DAC code without a row has no driver (null).
extern const plt_table_entry plt_table[];
const plt_table_entry* _i_ks3_plt_switch(HDL* h);
// Whether the board's RAMDAC driver has a pixel format for the colour mode.
bool _i_ks3_plt_has_colormode(HDL* h, u32 colormode);
GFX_ERR _i_ks3_gen_palette_vga(HDL* h, u16 dev, emit_state* s, mode_spec* m);
void _i_ks3_emit_out_dac(HDL* h, emit_state* s, u32 select, u32 value);
void _i_ks3_emit_rmw_dac(HDL* h, emit_state* s, u32 select, u32 and_mask, u32 xor_value);
void _i_ks3_att20c409_idx_init(HDL* h, emit_state* s);
void _i_ks3_att20c409_idx_wr(HDL* h, emit_state* s, u32 index, u32 value);
void _i_ks3_att20c409_idx_exit(HDL* h, emit_state* s);
void _i_ks3_bt485_clkdbl_off(HDL* h, emit_state* s);
// Clocks: which 3 the memory clock, 2 the pixel clock; *hz becomes the achieved frequency.
GFX_ERR _i_ks3_pll_set(HDL* h, emit_state* s, mode_spec* m, u32 which, u32* hz);
GFX_ERR _i_ks3_set_clock(HDL* h, emit_state* s, mode_spec* m);
void _i_ks3_pll_sdac_calc(HDL* h, u32 which, u32* hz, u32* m, u32* n);
void _i_ks3_pll_m5_calc(HDL* h, u32 which, u32* hz, u32* m, u32* n);

// ---- DUO M5 flat panel -----------------------------------------------------------------------
// Panel type: bits 7:4 of the panel identification word (read on board 0x93B).
u16 _i_ks3_panel_type(HDL* h);
GFX_ERR _i_ks3_gen_basic_panel(HDL* h, emit_state* s, mode_spec* m);
GFX_ERR _i_ks3_plt_m5_set(HDL* h, emit_state* s, mode_spec* m);
GFX_ERR _i_ks3_plt_m5_vga(HDL* h, emit_state* s, mode_spec* m);
// The panel clock (SR0F/SR0E) of a mode with the flat panel on.
void _i_ks3_pll_m5_panel(HDL* h, emit_state* s, mode_spec* m, u32 which);
GFX_ERR _i_ks3_gen_basic_panel_0000(HDL* h, emit_state* s, mode_spec* m);
GFX_ERR _i_ks3_gen_basic_panel_0001(HDL* h, emit_state* s, mode_spec* m);
GFX_ERR _i_ks3_gen_basic_panel_0010(HDL* h, emit_state* s, mode_spec* m);
GFX_ERR _i_ks3_gen_basic_panel_0011(HDL* h, emit_state* s, mode_spec* m);
GFX_ERR _i_ks3_gen_basic_panel_0100(HDL* h, emit_state* s, mode_spec* m);
GFX_ERR _i_ks3_gen_basic_panel_0101(HDL* h, emit_state* s, mode_spec* m);
GFX_ERR _i_ks3_gen_basic_panel_0111(HDL* h, emit_state* s, mode_spec* m);
void _i_ks3_pll_TrioV_calc(HDL* h, u32 which, u32* hz, u32* m, u32* n);
void _i_ks3_pll_virge_vx_calc(HDL* h, u32 which, u32* hz, u32* m, u32* n);
// Clock programming per clock chip (dispatched by _i_ks3_pll_set).
GFX_ERR _i_ks3_pll_sdac_set(HDL* h, emit_state* s, mode_spec* m, u32 which, u32* hz);
GFX_ERR _i_ks3_pll_trio_set(HDL* h, emit_state* s, mode_spec* m, u32 which, u32* hz);
GFX_ERR _i_ks3_pll_virge_set(HDL* h, emit_state* s, mode_spec* m, u32 which, u32* hz);
GFX_ERR _i_ks3_pll_virge_vx_set(HDL* h, emit_state* s, mode_spec* m, u32 which, u32* hz);
GFX_ERR _i_ks3_pll_m5_set(HDL* h, emit_state* s, mode_spec* m, u32 which, u32* hz);
GFX_ERR _i_ks3_pll_icd2061_set(HDL* h, emit_state* s, mode_spec* m, u32 which, u32* hz);
