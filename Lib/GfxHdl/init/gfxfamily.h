// Entry points of the two family backends that the core installs in a
// device's hardware record and calls during detection and export.
#pragma once
#include "gfxrec.h"

// GLINT and PERMEDIA family ("3D").
GFX_ERR _i_glint_board_found(HDL* h, u16 board);
GFX_ERR _i_glint_get_boardinfo(HDL* h, u16 dev);
GFX_ERR _i_glint_destroy_handle(HDL* h, u16 dev);
void _i_glint_eerom_flush(HDL* h);
u32 _i_glint_eerom_read(HDL* h, u16 index);
GFX_ERR _i_glint_eerom_write(HDL* h, u16 index, u16 value);
GFX_ERR _i_glint_pre_init(HDL* h, u16 dev);
GFX_ERR _i_glint_post_init(HDL* h);
void _i_glint_export_hdw_family(HDL* h, u16 dev);
// Fill of a handle opened from a PCI configuration image (no detection).
GFX_ERR _i_glint_fill_handle(HDL* h, const u8* config);

// S3 family ("S3").
GFX_ERR _i_ks3_board_found(HDL* h, u16 board);
GFX_ERR _i_ks3_get_boardinfo(HDL* h, u16 dev);
GFX_ERR _i_ks3_destroy_handle(HDL* h, u16 dev);
void _i_ks3_eerom_flush(HDL* h);
u32 _i_ks3_eerom_read(HDL* h, u16 index);
GFX_ERR _i_ks3_eerom_write(HDL* h, u16 index, u16 value);
GFX_ERR _i_ks3_pre_init(HDL* h, u16 dev);
GFX_ERR _i_ks3_post_init(HDL* h);
void _i_ks3_export_hdw_family(HDL* h, u16 dev);

// Generation slots (handle, device, emit state, mode spec) and the frame fit
// (handle, device, mode spec) of both families.
struct emit_state;
struct mode_spec;
GFX_ERR _i_glint_gen_initial(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_glint_gen_basic(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_glint_gen_frame(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_glint_gen_palette(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_glint_gen_timing(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_glint_gen_final(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_glint_gen_vga(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_glint_gen_vga_fixup(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_glint_spec_frame(HDL* h, u16 dev, mode_spec* spec);

GFX_ERR _i_ks3_gen_initial(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_ks3_gen_basic(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_ks3_gen_frame(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_ks3_gen_palette(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_ks3_gen_timing(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_ks3_gen_final(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_ks3_gen_vga(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_ks3_gen_vga_fixup(HDL* h, u16 dev, emit_state* s, mode_spec* spec);
GFX_ERR _i_ks3_spec_frame(HDL* h, u16 dev, mode_spec* spec);
