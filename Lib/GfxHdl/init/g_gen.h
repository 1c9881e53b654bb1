// GLINT and PERMEDIA family: mode-setting generators. The control-register
// emit helpers, partial products, frame layout, set-up, initial / final /
// VGA code, screen timing, RAMDAC dispatch and clock synthesis. Every
// function here writes init-code instructions; nothing touches the board
// until the program runs.
#pragma once
#include "g_glint.h"
#include "gfxemit.h"
#include "gfxspec.h"

// ---- Control-register emit helpers (device d's control aperture) -----------
GFX_ERR _i_glint_emit_ctl(HDL* h, u16 dev, emit_state* s, u32 reg, const u32* value);
GFX_ERR _i_glint_emit_ctl_word(HDL* h, u16 dev, emit_state* s, u32 reg, const u16* value);
GFX_ERR _i_glint_emit_out_ctl(HDL* h, u16 dev, emit_state* s, u32 reg, u32 value);
GFX_ERR _i_glint_emit_rmw_ctl(HDL* h, u16 dev, emit_state* s, u32 reg, u32 and_mask, u32 xor_value);
// 16-bit store (the PERMEDIA VGA sequencer window at 0x63C4).
GFX_ERR _i_glint_emit_ctl_store_word(HDL* h, u16 dev, emit_state* s, u32 reg, u32 value);
// The MEMBASES entry of device d's control registers.
u32 _i_glint_ctl_aperture(HDL* h, u16 dev);

// ---- Partial products of a frame width -------------------------------------
// codes[4] is always written (zero where a term is absent).
void _i_glint_compute_pp(HDL* h, u16 dev, u32 width, u32* codes);
void _i_glint_compute_pp_glint(u32 width, u32 n, u32* codes);
// 0 when the width was expressed, else GFX_ERR_BAD_FRAME (codes all 0).
GFX_ERR _i_glint_compute_pp_permedia(u32 width, u32* codes);
void _i_glint_compute_pp_permedia2(u32 width, u32* codes);

// ---- Frame layout ---------------------------------------------------------------
GFX_ERR _i_glint_check_frame(HDL* h, u32 width);
GFX_ERR _i_glint_get_valid_frame(HDL* h, mode_spec* spec, u32* width, u32* height);

// ---- Basic set-up -------------------------------------------------------------------
GFX_ERR _i_glint_gen_basic_pure(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_glint_gen_basic_permedia(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_glint_gen_basic_mixed(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_glint_gen_basic_lb(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_glint_gen_basic_common(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
void _i_glint_sync_regs(HDL* h);

// ---- Initial, final and VGA code ------------------------------------------------
GFX_ERR _i_glint_gen_initial_gamma(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_glint_gen_clear_screen(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_glint_permedia_gen_clear_screen(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_glint_gen_load_palette(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
// mode 0: graphics through this board; 1: the VGA through.
GFX_ERR _i_glint_gen_loop_switch(HDL* h, u16 dev, emit_state* s, u32 mode);

// ---- Screen timing -----------------------------------------------------------------
#define GLINT_VTG_VALUES 12
#define PERMEDIA_VTG_VALUES 11
GFX_ERR _i_glint_gen_timing_primary(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_glint_gen_timing_permedia(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_glint_vtg_setall(HDL* h, u16 dev, emit_state* s, const u16* values);
GFX_ERR _i_glint_vtg_setall_permedia(HDL* h, u16 dev, emit_state* s, const u16* values);
// The values in register order (GLINT 0x3000.. step 8; PERMEDIA 0x3008..0x3050, then 0x3000).
void _i_glint_vtg_values(HDL* h, const mode_spec* spec, u16* values);
void _i_glint_vtg_values_permedia(HDL* h, const mode_spec* spec, u16* values);
u32 _i_glint_calc_fifo_threshold_p2(HDL* h, const mode_spec* spec);
GFX_ERR _i_glint_set_aux_regs(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_glint_set_sync_polarity_glint(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_glint_set_sync_polarity_permedia(HDL* h, u16 dev, emit_state* s, mode_spec* spec);

// The RAMDAC has no pixel format for the colour mode.
#define GLINT_ERR_DAC_MODE 0x06090E00u

// ---- RAMDACs ---------------------------------------------------------------------------
// One row of a RAMDAC driver table (shared with the S3 family): DAC code,
// pixel-mode setter, VGA restore (null: none); a code of 0 ends the table.
// Both functions have the generation-slot signature (handle, device, emit
// state, mode specification).
struct plt_table_entry {
  u16 code;
  gfx_gen_fn set;
  gfx_gen_fn vga;
};
extern const plt_table_entry _i_glint_plt_table[];
const plt_table_entry* _i_glint_plt_switch(HDL* h, u16 dev);
GFX_ERR _i_glint_gen_palette_vga(HDL* h, u16 dev, emit_state* s, mode_spec* spec);

GFX_ERR _i_glint_emit_out_dac(HDL* h, u16 dev, emit_state* s, u32 reg, u32 value);
GFX_ERR _i_glint_emit_out_p2dac(HDL* h, u16 dev, emit_state* s, u32 index, u32 value);
GFX_ERR _i_glint_emit_out_p2v_dac(HDL* h, u16 dev, emit_state* s, u32 index, u32 value);
GFX_ERR _i_glint_emit_rmw_dac(HDL* h, u16 dev, emit_state* s, u32 reg, u32 and_mask, u32 xor_value);
// Index low := index, index data := value (RGB52x and RGB640 parts).
GFX_ERR dac_wr(HDL* h, u16 dev, emit_state* s, u32 index, u32 value);

GFX_ERR _i_glint_plt_rgb526db_set(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_glint_plt_rgb526db_vga(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_glint_plt_rgb640_set(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_glint_plt_p2_set(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_glint_plt_p2_vga(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_glint_plt_p2v_set(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_glint_plt_p2v_vga(HDL* h, u16 dev, emit_state* s, mode_spec* spec);

// RGB640 tables: 8 serializer bytes and 32 window attributes of 4 bytes
// (entry 2i goes to the 0x100 bank, entry 2i + 1 to the 0x200 bank).
#define RGB640_SERIALIZER_BYTES 8
#define RGB640_SERIALIZER_FIRST 0x02   // index of serializer byte 0 (bytes 0-6 in a row)
#define RGB640_SERIALIZER_LAST 0x0A    // index of serializer byte 7
#define RGB640_WAT_ENTRIES 32
struct rgb640_wat {
  u8 entry[RGB640_WAT_ENTRIES][4];
};
extern const u8 serializer_mode_8_8[RGB640_SERIALIZER_BYTES];
extern const u8 serializer_mode_16_555[RGB640_SERIALIZER_BYTES];
extern const u8 serializer_mode_16_565[RGB640_SERIALIZER_BYTES];
extern const u8 serializer_mode_32_555DB[RGB640_SERIALIZER_BYTES];
extern const u8 serializer_mode_32_888[RGB640_SERIALIZER_BYTES];
extern const u8 serializer_mode_32_888ol[RGB640_SERIALIZER_BYTES];
extern const u8 serializer_mode_32_wid4[RGB640_SERIALIZER_BYTES];
extern const rgb640_wat wat_mode_8_8;
extern const rgb640_wat wat_mode_16_555;
extern const rgb640_wat wat_mode_16_565;
extern const rgb640_wat wat_mode_32_555DB;
extern const rgb640_wat wat_mode_32_888;
extern const rgb640_wat wat_mode_32_888ol;
extern const rgb640_wat wat_mode_32_wid4;
// Emit one serializer table / one window-attribute table to the RGB640.
void _i_glint_rgb640_serializer(HDL* h, u16 dev, emit_state* s, const u8* bytes);
void _i_glint_rgb640_wat(HDL* h, u16 dev, emit_state* s, const u8 (*wat)[4]);

// The pair of tables of each colour mode the RGB640 serves.
struct rgb640_tables {
  const u8* serializer;
  const u8 (*wat)[4];
};
enum rgb640_table_index : u32 {
  RGB640_8_8,
  RGB640_16_555,
  RGB640_16_565,
  RGB640_32_555DB,
  RGB640_32_888,
  RGB640_32_888OL,
  RGB640_32_WID4,
  RGB640_TABLES
};
extern const rgb640_tables _i_glint_rgb640_modes[RGB640_TABLES];

// Switches the memory clock of a GLINT MX board: mode 1 runs it at 66 MHz
// with the fast memory timing, any other mode at device 1's MCLK with the
// normal timing. The program is built and run at once. Boards without an MX
// behind an ICD2061A are left alone (GFX_ERR_UNSUPPORTED_BOARD); otherwise
// the status of the run.
GFX_ERR GfxMxMCLKAdapt(HDL* h, u32 mode);

// ---- Clock synthesis --------------------------------------------------------------------
#define GLINT_CLK_PIXEL 2
#define GLINT_CLK_MEMORY 3
#define GLINT_CLK_SECOND 4   // board 0xA42: the RGB640's reference from device 0's MCLK

void _i_glint_set_clock(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_glint_pll_set(HDL* h, u16 dev, emit_state* s, mode_spec* spec, u32 which, u32* hz);
struct glint_rgb_pll {
  u32 m1, n1, post, range;  // M - 1, N - 1, post-divider code, VCO range
};
void _i_glint_pll_new_rgb_calc(HDL* h, u16 dev, u32 which, u32* hz, glint_rgb_pll* out);
struct glint_p2_pll {
  u32 m, n, p;  // P is the code: divider 1 << p
};
void _i_glint_pll_p2_calc(HDL* h, u32 which, u32* hz, glint_p2_pll* out);
void _i_glint_pll_p2v_calc(HDL* h, u32 which, u32* hz, glint_p2_pll* out);
GFX_ERR _i_glint_pll_rgb526db_set(HDL* h, u16 dev, emit_state* s, mode_spec* spec, u32 which, u32* hz);
GFX_ERR _i_glint_pll_rgb640_set(HDL* h, u16 dev, emit_state* s, mode_spec* spec, u32 which, u32* hz);
GFX_ERR _i_glint_pll_p2_set(HDL* h, u16 dev, emit_state* s, mode_spec* spec, u32 which, u32* hz);
GFX_ERR _i_glint_pll_p2v_set(HDL* h, u16 dev, emit_state* s, mode_spec* spec, u32 which, u32* hz);
// A glint_clock instruction: the 24-bit ICD2061A word, shifted out through
// control register 0x40 of device d.
GFX_ERR _i_glint_emit_clock(HDL* h, u16 dev, emit_state* s, u32 word);

// ---- ICD2061A search (built in the S3 family's module, used by both) --------
// Computes the programming word of an ICD2061A register (0 to 3) nearest to
// *hz and replaces *hz with the frequency the word gives. h may be null (no
// memory-clock exclusion then).
void _i_ks3_pll_icd_calc(HDL* h, u32 which, u32* hz, u32* word);
#define ICD2061A_REF_HZ 14318180u
#define ICD2061A_VCO_UNIT_HZ 28636360u
