// Shared pieces of the init-code interpreter's modules: the handler type,
// every handler, and the checked port and aperture helpers they use.
#pragma once
#include "gfxemit.h"
#include "gfxlib.h"
#include "gfxos.h"

typedef GFX_ERR (*ic_handler)(HDL* h, const u32* ip);

struct ic_row {
  u32 opcode;        // opcode << 24; 0xFF ends the table
  ic_handler fn;
  u8 min_length;     // words the handler reads (first word included)
};
extern const ic_row opc_fn[];

// ---- Port, memory, info and OS-hook handlers -------------------------------
GFX_ERR _i_exe_nop(HDL* h, const u32* ip);
GFX_ERR _i_exe_mode_name(HDL* h, const u32* ip);
GFX_ERR _i_exe_mode_info(HDL* h, const u32* ip);
GFX_ERR _i_exe_frame_info(HDL* h, const u32* ip);
GFX_ERR _i_exe_monitor_info(HDL* h, const u32* ip);
GFX_ERR _i_exe_timing_info(HDL* h, const u32* ip);
GFX_ERR _i_exe_hardware_info(HDL* h, const u32* ip);
GFX_ERR _i_exe_in_byte(HDL* h, const u32* ip);
GFX_ERR _i_exe_in_word(HDL* h, const u32* ip);
GFX_ERR _i_exe_out_byte(HDL* h, const u32* ip);
GFX_ERR _i_exe_out_word(HDL* h, const u32* ip);
GFX_ERR _i_exe_rmw_byte(HDL* h, const u32* ip);
GFX_ERR _i_exe_rmw_word(HDL* h, const u32* ip);
GFX_ERR _i_exe_dword_port(HDL* h, const u32* ip);
GFX_ERR _i_exe_out_idx_block(HDL* h, const u32* ip);
GFX_ERR _i_exe_ld_byte(HDL* h, const u32* ip);
GFX_ERR _i_exe_ld_word(HDL* h, const u32* ip);
GFX_ERR _i_exe_ld_long(HDL* h, const u32* ip);
GFX_ERR _i_exe_st_byte(HDL* h, const u32* ip);
GFX_ERR _i_exe_st_word(HDL* h, const u32* ip);
GFX_ERR _i_exe_st_long(HDL* h, const u32* ip);
GFX_ERR _i_exe_mod_byte(HDL* h, const u32* ip);
GFX_ERR _i_exe_mod_word(HDL* h, const u32* ip);
GFX_ERR _i_exe_mod_long(HDL* h, const u32* ip);
GFX_ERR _i_exe_wait_mem_byte(HDL* h, const u32* ip);
GFX_ERR _i_exe_wait_mem_word(HDL* h, const u32* ip);
GFX_ERR _i_exe_wait_mem_long(HDL* h, const u32* ip);
GFX_ERR _i_exe_find_addr(HDL* h, const u32* ip);
GFX_ERR _i_exe_wait_byte(HDL* h, const u32* ip);
GFX_ERR _i_exe_wait_word(HDL* h, const u32* ip);
GFX_ERR _i_exe_delay(HDL* h, const u32* ip);
GFX_ERR _i_exe_grab_cpu(HDL* h, const u32* ip);
GFX_ERR _i_exe_ungrab_cpu(HDL* h, const u32* ip);
GFX_ERR _i_exe_vesa_mode(HDL* h, const u32* ip);
// Skip tests: *result is 1 when (value read AND mask) = value.
GFX_ERR _i_exe_test_byte(HDL* h, const u32* ip, u32* result);
GFX_ERR _i_exe_test_word(HDL* h, const u32* ip, u32* result);
GFX_ERR _i_exe_test_long(HDL* h, const u32* ip, u32* result);

// ---- Palette, VGA and S3 handlers --------------------------------------------
GFX_ERR _i_exe_lock(HDL* h, const u32* ip);
GFX_ERR _i_exe_unlock(HDL* h, const u32* ip);
GFX_ERR _i_exe_clear_screen(HDL* h, const u32* ip);
GFX_ERR _i_exe_load_plt(HDL* h, const u32* ip);
GFX_ERR _i_exe_load_ramp(HDL* h, const u32* ip);
GFX_ERR _i_exe_check_plt(HDL* h, const u32* ip);
GFX_ERR _i_exe_load_plt_vga(HDL* h, const u32* ip);
GFX_ERR _i_exe_load_font_vga(HDL* h, const u32* ip);
GFX_ERR _i_exe_init_vga(HDL* h, const u32* ip);
GFX_ERR _i_exe_init_8514(HDL* h, const u32* ip);
GFX_ERR _i_load_compressed_plt(HDL* h, u32 start, const u8* table, u32 length);
// The two loaders behind it: the GLINT family's RAMDAC in the control region,
// and the VGA DAC ports.
GFX_ERR _i_load_compressed_plt_glint(HDL* h, u32 start, const u8* table, u32 length);
GFX_ERR _i_load_compressed_plt_vga(HDL* h, u32 start, const u8* table, u32 length);
GFX_ERR _i_loadregtbl(HDL* h, u32 index_port, u32 data_port, const u8* table);
GFX_ERR _i_ks3_loadregtbl_trio64(HDL* h, u32 index_port, u32 data_port, const u8* table);
void ST_P2_DAC(HDL* h, u32 control_base, u32 index, u32 value);

// ---- Clock-synthesizer handlers -------------------------------------------
GFX_ERR _i_exe_send_clock(HDL* h, const u32* ip);
GFX_ERR _i_exe_glint_clock(HDL* h, const u32* ip);

// ---- Data -------------------------------------------------------------------
extern const u8 font[256 * 16];        // 8 x 16 character cells, code page 437
extern const u8 _i_plt_tavo[20];
extern const u8 _i_plt_vga[68];

// ---- Helpers ------------------------------------------------------------------

// The translated address of a port, or GFX_ERR_BAD_IOPORT when the OS layer
// refuses it (no access may then go to the port).
GFX_ERR _i_ic_port(HDL* h, u32 port, u32* address);

// The virtual address of bytes [offset, offset + width) of aperture ap of
// the handle, checked against the MEMBASES entry: the aperture must exist,
// be mapped and hold the whole access. GFX_ERR_BAD_MEMADDR otherwise.
GFX_ERR _i_ic_aperture(HDL* h, u32 ap, u32 offset, u32 width, u32* address);

// The mapped control-register base of device 0 (its register aperture),
// checked to hold the registers the palette and recovery code touch.
GFX_ERR _i_ic_control_base(HDL* h, u32* base);

// One poll of a wait: false once the limit (when one is set) is used up.
inline bool _i_ic_poll(u32* polls) { return _i_initcode_wait_limit == 0 || ++*polls <= _i_initcode_wait_limit; }
