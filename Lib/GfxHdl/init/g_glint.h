// GLINT and PERMEDIA family: the family's words of the hardware record, the
// exported tail of HDW, and the functions the family's modules share.
#pragma once
#include <initializer_list>

#include "gfxfamily.h"
#include "gfxhw.h"
#include "gfxint.h"

// Status codes of the family.
#define GLINT_ERR_BAD_HWCODE 0x06041400u       // board code in range, not served
#define GLINT_ERR_COMBI_CONFIG 0x06071000u     // combination GLINT does not answer
#define GLINT_ERR_UWIRE_READY 0x06071600u      // Microwire part never ready
#define GLINT_ERR_I2C_ACK 0x06101900u          // no I2C acknowledge
#define GLINT_ERR_I2C_VERIFY 0x06100000u       // I2C word did not read back
#define GLINT_ERR_FLASH_TIMEOUT 0x06101600u    // erase or page write did not complete
#define GLINT_ERR_FLASH_ALLOC 0x06011600u      // programming buffer
#define GLINT_ERR_NO_FUNCTION 0x06080000u      // rendering function missing

// Memory sizes.
#define GLINT_MB 0x100000u

// Shadow registers of the family words: slot numbers, and the register each
// slot is written to (_i_glint_shadow_reg; 0 for the two slots that are
// never written to the chip). Slots 24 and 25 live in device 0's record.
enum glint_shadow : u16 {
  GLINT_SH_LB_MEMCTL = 0,        // local-buffer memory control
  GLINT_SH_LB_READ_MODE = 1,
  GLINT_SH_LB_WRITE_MODE = 2,
  GLINT_SH_FB_MEMCTL = 3,        // frame-buffer memory control
  GLINT_SH_FB_MODESEL = 4,       // frame-buffer mode select
  GLINT_SH_FB_READ_MODE = 5,
  GLINT_SH_FB_WRITE_MODE = 6,
  GLINT_SH_SCISSOR_MODE = 7,
  GLINT_SH_DITHER_MODE = 8,      // the pixel format
  GLINT_SH_ALPHA_BLEND_MODE = 9,
  GLINT_SH_COLOR_DDA_MODE = 10,
  GLINT_SH_TEXTURE_COLOR_MODE = 11,
  GLINT_SH_FOG_MODE = 12,
  GLINT_SH_ANTIALIAS_MODE = 13,
  GLINT_SH_ALPHA_TEST_MODE = 14,
  GLINT_SH_STENCIL_MODE = 15,
  GLINT_SH_AREA_STIPPLE_MODE = 16,
  GLINT_SH_LINE_STIPPLE_MODE = 17,
  GLINT_SH_LOGICAL_OP_MODE = 18,
  GLINT_SH_DEPTH_MODE = 19,
  GLINT_SH_WINDOW = 20,
  GLINT_SH_SPARE21 = 21,         // kept, never written to the chip
  GLINT_SH_LB_READ_FORMAT = 22,
  GLINT_SH_LB_WRITE_FORMAT = 23,
  GLINT_SH_DELTA_MODE = 24,      // device 0
  GLINT_SH_BCAST_MASK = 25,      // device 0
  GLINT_SH_RASTERIZER_MODE = 26,
  GLINT_SH_SPARE27 = 27,         // kept, never written to the chip
  GLINT_SHADOWS = 28
};
extern const u32 _i_glint_shadow_reg[GLINT_SHADOWS];

// Family words of a "3D" hardware record (from offset 152).
struct glint_words {
  u16 pclk_mul;             // 152 pixel-clock multiplier
  u16 pclk_div;             // 154 pixel-clock divisor
  u16 ctrl_index;           // 156 MEMBASES entry of the control registers
  u16 ctrl_index2;          // 158 exported beside it
  u32 ctrl_base;            // 160 mapped control-register base
  u32 ctrl_base2;           // 164 second word of that mapping
  u32 w168;                 // 168 exported
  u32 w172;                 // 172 exported
  u32 shadow[GLINT_SHADOWS];  // 176
  u32 pm_memctl;            // 288 PERMEDIA memory control (device 0)
  u32 pm_memcfg;            // 292 PERMEDIA memory configuration (device 0)
  u8 spare[16];             // 296
};
static_assert(sizeof(glint_words) == HDW_REC_SIZE_3D - 152);
static_assert(offsetof(glint_words, ctrl_base) == 160 - 152 && offsetof(glint_words, shadow) == 176 - 152 &&
              offsetof(glint_words, pm_memctl) == 288 - 152);

// Exported family tail of a "3D" HDW (from offset 72; bytes 72-119 reserved).
struct glint_hdw_tail {
  u8 reserved72[48];
  u16 pci_address;          // 120
  u16 irq_line;             // 122
  u16 ctrl_index;           // 124
  u16 ctrl_index2;          // 126
  u32 ctrl_base;            // 128
  u32 ctrl_base2;           // 132
  u32 w136;
  u32 w140;
  u32 shadow[GLINT_SHADOWS];  // 144
  u8 spare[HDW_SIZE_3D - 256];
};
static_assert(sizeof(glint_hdw_tail) == HDW_SIZE_3D - 72);
static_assert(offsetof(glint_hdw_tail, ctrl_base) + 72 == 0x80 && offsetof(glint_hdw_tail, ctrl_base2) + 72 == 0x84 &&
              offsetof(glint_hdw_tail, shadow) + 72 + 4 * GLINT_SH_FB_MODESEL == 160);

inline glint_words* gw(hdw_record* r) { return reinterpret_cast<glint_words*>(r->family_words); }
inline glint_hdw_tail* gt(HDW* w) { return reinterpret_cast<glint_hdw_tail*>(w->family_words); }

inline bool glint_is_p2(u16 chip) { return chip == GLINT_CHIP_P2 || chip == GLINT_CHIP_P2A || chip == GLINT_CHIP_P2V; }
inline bool glint_is_delta(u16 chip) { return chip == GLINT_CHIP_DELTA || chip == GLINT_CHIP_GAMMA; }

// ---- Control-register access of a device (through its mapped region) -----
// Nothing is read or written for a device without registers. Inline: the
// bit-banged EEPROM and clock lines go through them tens of thousands of
// times at each start.
inline u32 _i_glint_rd(HDL* h, u16 dev, u32 reg) {
  hdw_record* r = h && dev < GFX_MAX_DEVICES ? h->rec[dev] : nullptr;
  return r && gw(r)->ctrl_base ? _i_loadd(h, gw(r)->ctrl_base + reg) : 0;
}
inline void _i_glint_wr(HDL* h, u16 dev, u32 reg, u32 value) {
  hdw_record* r = h && dev < GFX_MAX_DEVICES ? h->rec[dev] : nullptr;
  if (r && gw(r)->ctrl_base) _i_stored(h, gw(r)->ctrl_base + reg, value);
}
void _i_glint_mod(HDL* h, u16 dev, u32 reg, u32 and_mask, u32 xor_value);
u8 _i_glint_rdb(HDL* h, u16 dev, u32 reg);
void _i_glint_wrb(HDL* h, u16 dev, u32 reg, u8 value);

// ---- Identification ---------------------------------------------------------
u16 _i_glint_find_slot_fn(HDL* h, u16 n);
u32 _i_glint_find_fn(HDL* h, u16 n);     // as above, 0xFFFF when nothing matches
void _i_glint_select(HDL* h, u16 dev);
GFX_ERR _i_glint_enable_config(HDL* h, u16 dev);
void _i_glint_disable_config(HDL* h);
// Puts back a combination board's GLINT BARs through the configuration routing.
void _i_glint_restore_bars_combi(HDL* h, u16 dev);
GFX_ERR _i_glint_get_boardcode(HDL* h, u16 dev);
GFX_ERR _i_glint_get_hwcodes(HDL* h, u16 dev);
void _i_glint_get_plt_pll_code(HDL* h, u16 dev);
GFX_ERR _i_glint_get_boardinfo_pure(HDL* h, u16 dev);
GFX_ERR _i_glint_get_boardinfo_p2(HDL* h, u16 dev);
GFX_ERR _i_glint_get_boardinfo_combi(HDL* h, u16 dev);
GFX_ERR _i_glint_hardware_pure(HDL* h, u16 dev);
GFX_ERR _i_glint_hardware_combi(HDL* h, u16 dev);
void _i_glint_check_loop_thru(HDL* h, u16 dev);
u8 rd_cr(HDL* h, u8 index);
void wr_cr(HDL* h, u8 index, u8 value);
void mod_cr(HDL* h, u8 index, u8 and_mask, u8 xor_value);

// ---- Board classes ----------------------------------------------------------
// Everything the family tells apart by board code, one row per board code:
// the kind of board, where its RAMDAC code comes from, and the traits its
// option rules give it. The option rules, the DAC codes, the basic set-up
// and the display-control functions all read this one table.
enum glint_board_kind : u8 {
  GLINT_KIND_UNKNOWN = 0,   // not a board of the family's tables
  GLINT_KIND_PURE,          // GLINT chips behind a Delta or Gamma: no VGA of their own
  GLINT_KIND_PERMEDIA,      // PERMEDIA behind a Delta
  GLINT_KIND_PERMEDIA2,     // PERMEDIA 2 or 2V
  GLINT_KIND_COMBI,         // the GLINT half of an S3+GLINT board
};
// Board traits.
#define GLINT_BT_DUAL 0x01u        // two GLINT chips
#define GLINT_BT_NO_EEROM 0x02u    // no parameter EEPROM
#define GLINT_BT_CM8 0x04u         // colour mode 8
#define GLINT_BT_CM10_12 0x08u     // colour modes 10 and 12
#define GLINT_BT_WIDE_LB 0x10u     // wide local buffer and colour mode 7
struct glint_board_class {
  u16 board;
  u8 kind;       // glint_board_kind
  u8 traits;     // GLINT_BT_ bits
  u16 dac;       // the board's RAMDAC code; GLINT_DAC_NONE: probe the clock chip
};
extern const glint_board_class _i_glint_board_classes[];
// The row of a board code; a row of kind GLINT_KIND_UNKNOWN for any other.
const glint_board_class& _i_glint_board_class(u16 board);

// ---- Option rules -----------------------------------------------------------
extern const option_rule* const _i_glint_option_table;
extern const u32 _i_glint_option_table_size;   // records, end record excluded
void _i_glint_set_options(HDL* h, u16 dev);

// ---- Apertures and memory sizing -------------------------------------------
GFX_ERR _i_glint_get_addr_pure(HDL* h, u16 dev);
GFX_ERR _i_glint_get_addr_p2(HDL* h, u16 dev);
GFX_ERR _i_glint_get_addr_combi(HDL* h, u16 dev);
GFX_ERR _i_glint_delta_DLEN002_DLEN005(HDL* h, u16 dev, u16 delta, MEMBASES_ENTRY* entry);
void _i_glint_delta_DLEN005(HDL* h, u16 address, u16 offset);
GFX_ERR _i_glint_ramsize(HDL* h, u16 dev);
u32 _i_glint_lb_check(HDL* h, const MEMBASES_ENTRY* lb, u32 a, u32 b);
u32 _i_glint_detect_lbmem_xl(HDL* h, u16 dev, const MEMBASES_ENTRY* lb);
u32 _i_glint_detect_lbmem_tx(HDL* h, u16 dev, const MEMBASES_ENTRY* lb);
u32 _i_glint_detect_lbmem_sx(HDL* h, u16 dev, const MEMBASES_ENTRY* lb);
u32 _i_glint_detect_sgram_permedia(HDL* h, u16 dev);
void _i_glint_config_sgram_permedia(HDL* h, u32 size);
void _i_glint_get_memconfig(HDL* h, u32 size, u32* config, u32* control);

// ---- Parameter EEPROM -------------------------------------------------------
void _i_glint_get_eerom_timing(HDL* h);
u16 _i_glint_eerom_rd(HDL* h, u16 index);
u16 _i_glint_eerom_rd_serial(HDL* h, u16 index);
GFX_ERR _i_glint_eerom_wr(HDL* h, u16 index, u16 value);
u16 _i_glint_eerom_rd_i2c(HDL* h, u16 index);
GFX_ERR _i_glint_eerom_wr_i2c(HDL* h, u16 index, u16 value);
u16 _i_glint_eerom_rd_flash(HDL* h, u16 index);
GFX_ERR _i_glint_program_flash_rom(HDL* h);

// JEDEC flash part row.
struct flash_dev {
  u8 id;
  const char* name;
  u16 programmable;
  u32 size;
};
extern const flash_dev amd_dev[];
extern const flash_dev atmel_dev[];
extern const flash_dev sst_dev[];
