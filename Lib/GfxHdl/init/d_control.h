// Display control: the per-handle record of the monitor-side functions of a
// board (DPMS power states and the DDC line functions), kept in EXT slot 2.
#pragma once
#include "gfxint.h"

// DPMS states (bit values, also the state mask).
#define DC_DPMS_ON 0x1u
#define DC_DPMS_STANDBY 0x2u
#define DC_DPMS_SUSPEND 0x4u
#define DC_DPMS_OFF 0x8u
#define DC_DPMS_ALL 0xFu

// DDC levels.
#define DC_DDC_NONE 0u
#define DC_DDC1 1u
#define DC_DDC2 2u

#define DC_EXT_SIZE 164u
#define DC_EXT_MARK 160u   // u16 at offset 100 once the family set-up ran

#define GFX_ERR_ALLOC_DC_EXT 0x06011700u

typedef GFX_ERR (*dc_setup_fn)(HDL* h);
typedef GFX_ERR (*dc_copy_create_fn)(HDL* source, HDL* target);
typedef GFX_ERR (*dc_copy_destroy_fn)(HDL* h);
typedef GFX_ERR (*dc_dpms_reinit_fn)(HDL* h);
typedef GFX_ERR (*dc_dpms_set_fn)(HDL* h, u32* state);
// A DDC transaction is bracketed by prepare and finish (mode word: only some
// S3 sets look at it); line readers give 0 or 1, line setters take 0 or 1.
typedef void (*dc_ddc_bracket_fn)(HDL* h, u32 mode);
typedef u32 (*dc_ddc_get_fn)(HDL* h);
typedef void (*dc_ddc_set_fn)(HDL* h, u32 level);

// The record has no header of its own: bytes 0-35 stay zero, so its size word
// (offset 8) reads 0 and the export reports it empty. The reference count of
// the copy hooks lives in the u16 at offset 10.
struct dc_ext {
  struct_header zero_hdr;              // 0
  u8 zero16[20];                       // 16
  dc_copy_create_fn copy_create;       // 36
  dc_copy_destroy_fn copy_destroy;     // 40
  dc_setup_fn setup;                   // 44
  u32 dpms_mask;                       // 48
  u32 dpms_state;                      // 52: state last set (1 after a reinit)
  u32 saved[6];                        // 56: registers of the on state
  u32 zero80[2];                       // 80
  dc_dpms_reinit_fn dpms_reinit;       // 88
  dc_dpms_set_fn dpms_set;             // 92
  u32 ddc_level;                       // 96
  u16 mark;                            // 100
  u16 ddc_saved[9];                    // 102: S3 DDC set state
  dc_ddc_bracket_fn ddc1_prepare;      // 120
  dc_ddc_bracket_fn ddc1_finish;       // 124
  dc_ddc_get_fn ddc1_read;             // 128
  dc_ddc_get_fn ddc1_get_vsync;        // 132
  dc_ddc_set_fn ddc1_set_vsync;        // 136
  dc_ddc_bracket_fn ddc2_prepare;      // 140
  dc_ddc_bracket_fn ddc2_finish;       // 144
  dc_ddc_get_fn ddc2_get_data;         // 148
  dc_ddc_get_fn ddc2_get_clock;        // 152
  dc_ddc_set_fn ddc2_set_data;         // 156
  dc_ddc_set_fn ddc2_set_clock;        // 160
};
static_assert(sizeof(dc_ext) == DC_EXT_SIZE);
static_assert(offsetof(dc_ext, copy_create) == 36 && offsetof(dc_ext, setup) == 44 &&
              offsetof(dc_ext, dpms_mask) == 48 && offsetof(dc_ext, saved) == 56 &&
              offsetof(dc_ext, zero80) == 80 && offsetof(dc_ext, dpms_reinit) == 88 &&
              offsetof(dc_ext, dpms_set) == 92 && offsetof(dc_ext, ddc_level) == 96 &&
              offsetof(dc_ext, mark) == 100 && offsetof(dc_ext, ddc_saved) == 102 &&
              offsetof(dc_ext, ddc1_prepare) == 120 && offsetof(dc_ext, ddc2_prepare) == 140 &&
              offsetof(dc_ext, ddc2_set_clock) == 160);

// Saved-register slots of the GLINT family's DPMS (dc_ext::saved).
#define DC_GLINT_SAVED_REG 0   // polarity / video control register, or the PERMEDIA 2V index 1
#define DC_GLINT_SAVED_DAC 1   // PERMEDIA 2 DAC: index 0x18, pixel mask, 0x1E, 0x06, 0x40

// The display-control record of a handle, or NULL.
inline dc_ext* _i_dc_ext(HDL* h) { return h ? static_cast<dc_ext*>(h->ext[2]) : nullptr; }

GFX_ERR _i_dc_init_ext(HDL* h);
GFX_ERR _i_dc_ext_copy_create(HDL* source, HDL* target);
GFX_ERR _i_dc_ext_copy_destroy(HDL* h);

// Family set-ups.
GFX_ERR _i_glint_dc_init(HDL* h);
GFX_ERR _i_ks3_dc_init(HDL* h);

// GLINT-family DPMS.
GFX_ERR _i_glint_dpms_reinit(HDL* h);
GFX_ERR _i_glint_dpms_set(HDL* h, u32* state);
GFX_ERR _i_glint_dpms_reinit_permedia(HDL* h);
GFX_ERR _i_glint_dpms_set_permedia(HDL* h, u32* state);
GFX_ERR _i_glint_dpms_set_p2_ti4020(HDL* h, u32* state);
GFX_ERR _i_glint_dpms_set_p2v_sgs(HDL* h, u32* state);
GFX_ERR _i_glint_dpms_set_p1_rgb526db(HDL* h, u32* state);
void _i_glint_p2_ti4020_set_RGB_output(HDL* h, u32 on);
void _i_glint_rgb526db_dac_power(HDL* h, u32 on);
void _i_glint_p2v_set_RGB_output(HDL* h, u32 on);

// GLINT-family DDC2 line functions: GLINT (control register 0x4800),
// PERMEDIA (_p1, byte register 0x5000), PERMEDIA 2 (_p2, register 0x3068).
void _i_glint_ddc2_prepare(HDL* h, u32 mode);
void _i_glint_ddc2_finish(HDL* h, u32 mode);
u32 _i_glint_ddc2_get_data(HDL* h);
u32 _i_glint_ddc2_get_clock(HDL* h);
void _i_glint_ddc2_set_data(HDL* h, u32 level);
void _i_glint_ddc2_set_clock(HDL* h, u32 level);
void _i_glint_ddc2_prepare_p1(HDL* h, u32 mode);
void _i_glint_ddc2_finish_p1(HDL* h, u32 mode);
u32 _i_glint_ddc2_get_data_p1(HDL* h);
u32 _i_glint_ddc2_get_clock_p1(HDL* h);
void _i_glint_ddc2_set_data_p1(HDL* h, u32 level);
void _i_glint_ddc2_set_clock_p1(HDL* h, u32 level);
void _i_glint_ddc2_prepare_p2(HDL* h, u32 mode);
void _i_glint_ddc2_finish_p2(HDL* h, u32 mode);
u32 _i_glint_ddc2_get_data_p2(HDL* h);
u32 _i_glint_ddc2_get_clock_p2(HDL* h);
void _i_glint_ddc2_set_data_p2(HDL* h, u32 level);
void _i_glint_ddc2_set_clock_p2(HDL* h, u32 level);
