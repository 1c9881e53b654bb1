// Mode specification, timing lookup and init-code generation.
//
// A mode is set in two steps: GfxModeCreate completes a mode_spec from a
// tagged argument list (timing, colour mode, limits, frame layout, sync,
// name), then GfxInitcodeGenerate writes the init-code program that the
// interpreter runs. The family backends plug in through the generation slots
// of each device's hdw_record (gen_initial .. gen_vga_fixup, spec_frame).
#pragma once
#include "gfxemit.h"
#include "gfxrec.h"

static_assert(sizeof(void*) == 4, "tag values and record pointers are 32-bit words");

// ---- Status codes of this module --------------------------------------------
#define GFX_ERR_BAD_TIMING 0x06040200u       // invalid: timings (clock still too high on the second check)
#define GFX_ERR_BAD_COLORMODE 0x06040700u    // invalid: colour mode or bpp not allowed on the board
#define GFX_ERR_BAD_MODE 0x06040E00u         // invalid: mode (unusable timing, colour mode outside the table)
#define GFX_ERR_FRAME_ROUNDED 0x06040C01u    // invalid frame after xres was also rounded
#define GFX_ERR_NULL_SPEC 0x06031100u        // invalid pointer: mode specification
#define GFX_ERR_BAD_TAG 0x060C1100u          // vararg processing: unknown tag
#define GFX_ERR_NO_TV 0x06090E00u            // TV timing asked for but not supported

// ---- Tags of GfxModeCreate's argument list (each followed by one u32) ------
enum gfx_spec_tag : u32 {
  GFX_SPEC_END = 0,
  GFX_SPEC_XRES = 2,
  GFX_SPEC_YRES = 4,
  GFX_SPEC_FRAME_WIDTH = 6,
  GFX_SPEC_BPP = 8,
  GFX_SPEC_PAGES = 10,
  GFX_SPEC_COLORMODE = 12,
  GFX_SPEC_REFRESH = 14,       // Hz
  GFX_SPEC_HFREQ = 16,         // kHz
  GFX_SPEC_BACKPORCH = 18,     // pixels
  GFX_SPEC_EEROM_TIMING = 21,  // address of a timing_record
  GFX_SPEC_TIMING = 23,        // address of 13 u32 copied into the timing block
  GFX_SPEC_FLAGS = 25          // replaces the mode flags
};

// ---- Mode flags (mode_spec.flags) -------------------------------------------
#define GFX_MODE_TEXT 0x1u
#define GFX_MODE_GRAPHICS 0x2u
#define GFX_MODE_VGA 0x4u
#define GFX_MODE_NO_CLEAR 0x100u            // keep the frame buffer
#define GFX_MODE_NO_PALETTE 0x200u          // keep the palette
#define GFX_MODE_NO_P2_PLT_CHECK 0x400u
#define GFX_MODE_FORMULA_ONLY 0x2000u       // do not search the timing tables
#define GFX_MODE_TIMING_ONLY 0x4000u
#define GFX_MODE_TRUSTED_TIMING 0x8000u     // an EEPROM timing record was used
#define GFX_MODE_DISPLAY_SELECT 0x10000u    // display selection on one S3 chip
#define GFX_MODE_FLAT_PANEL 0x20000u
#define GFX_MODE_TV_525 0x40000u
#define GFX_MODE_TV_625 0x80000u
#define GFX_MODE_TV_625B 0x100000u
#define GFX_MODE_DOUBLE_BUFFER 0x1000000u   // set by the family's frame fit

// ---- Sync flags (mode_spec.timing.sync_flags) ------------------------------
#define GFX_SYNC_INTERLACED 0x1u
#define GFX_SYNC_CRT_FLAG1 0x2u             // passed on to the CRT record as its flag 0x1
#define GFX_SYNC_VPOS 0x4u                  // vertical sync active high
#define GFX_SYNC_HPOS 0x8u                  // horizontal sync active high
#define GFX_SYNC_FIXED 0x10u                // polarities fixed by the timing source

// ---- The mode specification (236 bytes, zeroed by the caller) --------------
//
// The timing block has the layout of a CRT record: its 16 header bytes are
// not read, then sync flags, pixel clock (Hz), horizontal frequency (Hz),
// refresh (whole Hz) and the 8 timing values in pixels and lines.
struct mode_spec {
  u16 reserved;
  u16 vga_mode;          // 3 or 0x12 for a VGA program; low byte = mode_name code
  char name[70];         // zero-terminated; built unless the caller put one
  u16 xres;
  u16 yres;
  u16 colormode;         // 1..12; 0 = let the library choose
  u32 colors;
  u32 flags;             // GFX_MODE_*
  u16 gun_layout;        // bits per gun in hex nibbles (0x565, 0x888, ...)
  u16 frame_width;
  u16 frame_height;
  u16 bpp;
  u16 pages;
  u16 backporch;         // wanted horizontal back porch in pixels (0 = none)
  u8 unused100[4];
  CRT timing;            // timing block (13 u32)
  u32 clock;             // pixel clock in Hz
  u32 hfreq;             // horizontal frequency in Hz
  u32 refresh;           // vertical refresh in mHz
  u32 scan;              // bit 0: double scan
  u32 panel_pixel_clock; // Hz, flat-panel clock (0: the panel's default)
  u8 unused176[4];
  u32 tv_clock;          // copy of tv_pixel_clock
  u8 unused184[16];
  u32 tv_zero;
  u32 tv_pixel_clock;    // Hz
  u8 unused208[6];
  u16 tv_htiming[4];     // total, blank a, sync width, blank b (pixels)
  u16 tv_lines;          // 525 or 625
  u16 tv_field_rate;     // 30, 50 or 2
  u16 tv_vsync;          // 6 or 3
  u16 tv_vblank;         // 56, 66 or 46
  u8 unused230[6];
};
static_assert(sizeof(mode_spec) == 236);
static_assert(offsetof(mode_spec, vga_mode) == 2 && offsetof(mode_spec, name) == 4 &&
              offsetof(mode_spec, xres) == 74 && offsetof(mode_spec, yres) == 76 &&
              offsetof(mode_spec, colormode) == 78 && offsetof(mode_spec, colors) == 80 &&
              offsetof(mode_spec, flags) == 84 && offsetof(mode_spec, gun_layout) == 88 &&
              offsetof(mode_spec, frame_width) == 90 && offsetof(mode_spec, frame_height) == 92 &&
              offsetof(mode_spec, bpp) == 94 && offsetof(mode_spec, pages) == 96 &&
              offsetof(mode_spec, backporch) == 98 && offsetof(mode_spec, timing) == 104 &&
              offsetof(mode_spec, clock) == 156 && offsetof(mode_spec, hfreq) == 160 &&
              offsetof(mode_spec, refresh) == 164 && offsetof(mode_spec, scan) == 168 &&
              offsetof(mode_spec, panel_pixel_clock) == 172 &&
              offsetof(mode_spec, tv_clock) == 180 && offsetof(mode_spec, tv_zero) == 200 &&
              offsetof(mode_spec, tv_pixel_clock) == 204 && offsetof(mode_spec, tv_htiming) == 214 &&
              offsetof(mode_spec, tv_lines) == 222 && offsetof(mode_spec, tv_field_rate) == 224 &&
              offsetof(mode_spec, tv_vsync) == 226 && offsetof(mode_spec, tv_vblank) == 228);
static_assert(offsetof(mode_spec, timing) + offsetof(CRT, sync_flags) == 120 &&
              offsetof(mode_spec, timing) + offsetof(CRT, pixel_clock) == 124 &&
              offsetof(mode_spec, timing) + offsetof(CRT, refresh) == 132 &&
              offsetof(mode_spec, timing) + offsetof(CRT, htotal) == 134 &&
              offsetof(mode_spec, timing) + offsetof(CRT, vbp) == 148);

// ---- Tables -------------------------------------------------------------------

// Colour modes 1..12 (row 0 empty): bpp, gun layout, option, colours.
struct color_info_row {
  u16 bpp;
  u16 gun_layout;
  u16 option;
  u32 colors;
};
#define GFX_COLOR_MODES 13
extern const color_info_row color_info[GFX_COLOR_MODES];

// Board-code partners whose limits apply ({board, partner}, end pair 0).
struct crt_check_bc {
  u16 board;
  u16 partner;
};
extern const crt_check_bc _i_crt_check_tbl_bc[];

// Limits per board: memory 0 = any; bpp 0 = any bpp up to 8; flag mask 0 = none.
struct crt_check_row {
  u16 board;
  u16 mem_kb;
  u16 bpp;
  u16 max_xres;
  u32 max_clock;   // Hz
  u16 flag_mask;   // must be wholly contained in the board's EEPROM flag word
  u16 zero;
};
static_assert(sizeof(crt_check_row) == 16);
#define GFX_CRT_CHECK_ROWS 126
extern const crt_check_row _i_crt_check_tbl[GFX_CRT_CHECK_ROWS + 1];  // all-zero end row

// The built-in timing records.
#define GFX_FIXED_TIMINGS 39
extern const timing_record fixed_et[GFX_FIXED_TIMINGS];

// ---- Mode specification --------------------------------------------------------

// One tag of the list.
GFX_ERR _i_spec_parse_tag(HDL* h, mode_spec* spec, u32 tag, u32 value);
// Installs device 0's spec_frame slot by its family.
GFX_ERR _i_spec_init_hdw(HDL* h);
GFX_ERR _i_complete_spec(HDL* h, mode_spec* spec);
// Refuses a timing block that cannot be generated: a zero total or pixel
// clock, or a total below visible + front porch + sync + back porch.
GFX_ERR _i_check_timing_block(const mode_spec* spec);
GFX_ERR _i_colormode(HDL* h, mode_spec* spec);
GFX_ERR _i_resolution_check(HDL* h, mode_spec* spec);
GFX_ERR _i_crt_check(HDL* h, mode_spec* spec);
void _i_sync(HDL* h, mode_spec* spec);
GFX_ERR _i_crt_tv(HDL* h, mode_spec* spec);
void _i_build_mode_name(HDL* h, mode_spec* spec);
// Writes value in base (2..16, upper-case letters), then suffix and a zero;
// returns the position of that zero.
char* _i_conv_uint(char* buffer, u32 value, u32 base, const char* suffix);
u32 _i_spec_is_null(const mode_spec* spec);

// ---- Timing lookup and CRT synthesis ------------------------------------------

GFX_ERR _i_mktim(HDL* h, mode_spec* spec);
const timing_record* _i_find_tim(HDL* h, mode_spec* spec, u32 count, const timing_record* records);
void _i_eeromtim2vm(mode_spec* spec, const timing_record* record);
GFX_ERR _i_crt_synth(HDL* h, mode_spec* spec);
void _i_crt_adjust(HDL* h, mode_spec* spec);
// Sets the clocks from pixel_clock and derives hfreq and refresh; with a
// zero htotal or vtotal the derived values are 0 (nothing divides by zero).
void _i_crt_recalc(HDL* h, mode_spec* spec, u32 pixel_clock);
// Refresh in mHz of a timing record as the search computes it (0 for a
// record with a zero total).
u32 _i_timing_refresh(const timing_record* record);

// ---- Init-code generation -------------------------------------------------------

// Installs generation slots 27 to 34 of the device by its family code.
GFX_ERR _i_gen_init_hdw(HDL* h, u16 dev);
GFX_ERR _i_gen_initial(HDL* h, emit_state* s, mode_spec* spec);
GFX_ERR _i_gen_final(HDL* h, emit_state* s, mode_spec* spec);
GFX_ERR _i_gen_info(HDL* h, emit_state* s, mode_spec* spec);
GFX_ERR _i_gen_mode(HDL* h, emit_state* s, mode_spec* spec);
GFX_ERR _i_gen_timing_only(HDL* h, emit_state* s, mode_spec* spec);
GFX_ERR _i_gen_vga_mode(HDL* h, emit_state* s, mode_spec* spec);
GFX_ERR _i_gen_info_vga(HDL* h, emit_state* s, mode_spec* spec);
GFX_ERR _i_gen_common_vga(HDL* h, emit_state* s, mode_spec* spec);

// Generation slots in slot order.
enum gfx_gen_slot : u32 {
  GFX_GEN_INITIAL = 0,
  GFX_GEN_BASIC,
  GFX_GEN_FRAME,
  GFX_GEN_PALETTE,
  GFX_GEN_TIMING,
  GFX_GEN_FINAL,
  GFX_GEN_VGA,
  GFX_GEN_VGA_FIXUP,
  GFX_GEN_SLOTS
};
// Slots each family provides: generation slots 27 to 34 and the frame fit
// (slot 35). The rows behind _i_gen_init_hdw and _i_spec_init_hdw ("S3",
// then "3D"); tests may patch a row.
typedef GFX_ERR (*gfx_spec_frame_fn)(HDL* h, u16 dev, mode_spec* spec);
struct gfx_gen_family {
  u16 family;
  gfx_gen_fn slot[GFX_GEN_SLOTS];
  gfx_spec_frame_fn spec_frame;
};
#define GFX_GEN_FAMILY_ROWS 2
extern gfx_gen_family gfx_gen_table[GFX_GEN_FAMILY_ROWS];
// The row of a family code, or NULL.
const gfx_gen_family* _i_gen_family(u16 family);

// The slot of a record by number (GFX_GEN_*).
gfx_gen_fn* _i_gen_slot(hdw_record* rec, u32 slot);
// Runs one slot over the present devices 0, 1, 2; stops at the first
// failure. A slot's GFX_WARN_SPEC_MODIFIED counts as success.
GFX_ERR _i_gen_phase(HDL* h, emit_state* s, mode_spec* spec, u32 slot);
