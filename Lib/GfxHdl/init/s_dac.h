// S3 family: the programmable external RAMDACs (RGB528, TVP3020, TVP3026,
// TVP3030) and the clock synthesizers inside RAMDACs (TVP3026/3030 PLLs,
// ATT20C409, RGB528): register names and the functions the setters, the VGA
// functions and the clock programming share.
#pragma once
#include "s_s3.h"

// ---- Which clock (also the ICD2061A register of the word) ------------------------
#define S3_CLOCK_PIXEL 2u
#define S3_CLOCK_MEMORY 3u

// ---- Board option word (EEPROM word 6 or the BIOS data block) --------------------
#define S3_BOPT_TI3030_ICD 0x0001u   // TVP3030 clocks come from an ICD2061A
#define S3_BOPT_TI3026_ICD 0x0002u   // TVP3026 pixel clock comes from an ICD2061A

// ---- RAMDAC selects (RS3..RS0) ----------------------------------------------------
#define S3_SEL_TI30XX_INDEX 0u       // TVP3026/3030 index (the palette write index)
#define S3_SEL_TI30XX_DATA 10u       // TVP3026/3030 indexed data
#define S3_SEL_RGB528_INDEX_CTL 7u   // RGB528 index control

// ---- TVP3026 / TVP3030 indexed registers ------------------------------------------
#define TI_CURSOR_CTL 0x06
#define TI_LATCH_CTL 0x0F
#define TI3030_PALETTE_PAGE 0x07
#define TI_TRUE_COLOR_CTL 0x18
#define TI_MUX_CTL 0x19
#define TI_CLOCK_SEL 0x1A
#define TI_PALETTE_PAGE 0x1C
#define TI_GENERAL_CTL 0x1D
#define TI_MISC_CTL 0x1E
#define TI_GP_CTL 0x2A
#define TI_GP_DATA 0x2B
#define TI_PLL_ADDR 0x2C
#define TI_PLL_PIXEL 0x2D
#define TI_PLL_MEMORY 0x2E
#define TI_PLL_LOOP 0x2F
#define TI_KEY_CTL 0x38
#define TI_MCLK_LOOP_CTL 0x39
#define TI_PLL_LOCKED 0x40            // PLL data status bit

// ---- TVP3020 indexed registers ------------------------------------------------------
#define TI3020_CURSOR_CTL 0x06
#define TI3020_TRUE_COLOR_CTL 0x18
#define TI3020_MUX_CTL 0x19
#define TI3020_CLOCK_SEL 0x1A
#define TI3020_PIXEL_MUX 0x1B
#define TI3020_PALETTE_PAGE 0x1C
#define TI3020_GENERAL_CTL 0x1D
#define TI3020_AUX_CTL 0x29
#define TI3020_GP_CTL 0x2A
#define TI3020_GP_DATA 0x2B
#define TI3020_KEY_CTL 0x38

// ---- RGB528 indexed registers ---------------------------------------------------------
#define RGB_MISC_CLOCK 0x02
#define RGB_SYNC 0x03
#define RGB_HSYNC_POS 0x04
#define RGB_POWER 0x05
#define RGB_DAC_OP 0x06
#define RGB_PALETTE_CTL 0x07
#define RGB_SYSTEM_CLOCK 0x08
#define RGB_PIXEL_FORMAT 0x0A
#define RGB_8BPP_CTL 0x0B
#define RGB_16BPP_CTL 0x0C
#define RGB_32BPP_CTL 0x0E
#define RGB_PLL_CTL1 0x10
#define RGB_PLL_CTL2 0x11
#define RGB_SYSCLK_N 0x15
#define RGB_SYSCLK_M 0x16
#define RGB_F0 0x20                   // first pixel-clock pair (M, N); pair k at 0x20 + 2k
#define RGB_CURSOR_CTL 0x30
#define RGB_MISC1 0x70
#define RGB_MISC2 0x71
#define RGB_MISC3 0x72
#define RGB_MISC4 0x73
#define RGB_REF_HZ 28322000u          // reference the board's ICD2061A generates
#define RGB_REV_F0 0xF0u
#define RGB_REV_E0 0xE0u

// ---- ATT20C409 indexed registers ------------------------------------------------------
#define ATT409_COMMAND 0x01
#define ATT409_PLL_CTL 0x05
#define ATT409_CLOCK_SEL 0x06
#define ATT409_PLL_PIXEL 0x48         // m, P:n, filter
#define ATT409_PLL_MEMORY 0x6C

// ---- Indexed register writes of the external RAMDACs (emitted) --------------------------
void _i_ks3_emit_ti30xx_wr(HDL* h, emit_state* s, u32 index, u32 value);
void _i_ks3_emit_ti30xx_mod(HDL* h, emit_state* s, u32 index, u32 and_mask, u32 xor_value);
void _i_ks3_emit_ti3020(HDL* h, emit_state* s, u32 index, u32 value);
void dac_wr(HDL* h, emit_state* s, u32 index, u32 value);
void dac_mod(HDL* h, emit_state* s, u32 index, u32 and_mask, u32 xor_value);

// ---- Pixel-mode setters and VGA functions of the programmable RAMDACs --------------------
GFX_ERR _i_ks3_plt_rgb528_set(HDL* h, emit_state* s, mode_spec* m);
GFX_ERR _i_ks3_plt_rgb528_vga(HDL* h, emit_state* s, mode_spec* m);
GFX_ERR _i_ks3_plt_ti3020_set(HDL* h, emit_state* s, mode_spec* m);
GFX_ERR _i_ks3_plt_ti3020_vga(HDL* h, emit_state* s, mode_spec* m);
GFX_ERR _i_ks3_plt_ti3026_set(HDL* h, emit_state* s, mode_spec* m);
GFX_ERR _i_ks3_plt_ti3026_vga(HDL* h, emit_state* s, mode_spec* m);
GFX_ERR _i_ks3_plt_ti3030_set(HDL* h, emit_state* s, mode_spec* m);
GFX_ERR _i_ks3_plt_ti3030_vga(HDL* h, emit_state* s, mode_spec* m);
// Loop-clock PLL of the TVP3026/3030 and the CRTC scaling words; the loop
// divider Q it chose.
u32 _i_ks3_set_loop_clock_ti30xx(HDL* h, emit_state* s, u32 khz, u32 bpp, u32 bus, u32 mux);
void _i_ks3_plt_rgb528_set_cr67_cr6d(HDL* h, emit_state* s, mode_spec* m, u32 shift);

// ---- Clock searches and loading of the RAMDAC synthesizers ---------------------------
// TVP3026/TVP3030: the three PLL bytes in write order; *hz becomes the achieved clock.
void _i_ks3_pll_ti3026_calc(HDL* h, u32 which, u32* hz, u8 bytes[3]);
void _i_ks3_pll_ti3030_calc(HDL* h, u32 which, u32* hz, u8 bytes[3]);
// Multiplier x of the TVP3030 behind an ICD2061A (*x) and its code (result).
u32 _i_ks3_pll_ti3030_calc_mult(u32 hz, u32* x);
GFX_ERR _i_ks3_pll_ti3026_set(HDL* h, emit_state* s, u32 which, u32* hz);
GFX_ERR _i_ks3_pll_ti3026_ics_set(HDL* h, emit_state* s, u32 which, u32* hz);
GFX_ERR _i_ks3_pll_ti3030_set(HDL* h, emit_state* s, u32 which, u32* hz);
GFX_ERR _i_ks3_pll_ti3030_ics_set(HDL* h, emit_state* s, u32 which, u32* hz);
struct s3_att409_pll {
  u8 m, n, pcode, filter;
};
void _i_ks3_pll_att20c409_calc(HDL* h, u32 which, u32* hz, s3_att409_pll* out);
GFX_ERR _i_ks3_pll_att20c409_set(HDL* h, emit_state* s, u32 which, u32* hz);
// RGB528: first value (M - 65) | range bits, second value N.
void _i_ks3_pll_rgb_calc(HDL* h, u32 which, u32* hz, u8* first, u8* second);
GFX_ERR _i_ks3_pll_rgb528_set(HDL* h, emit_state* s, u32 which, u32* hz);
