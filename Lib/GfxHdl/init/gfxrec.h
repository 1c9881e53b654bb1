// Fixed-format records of the hardware library. Every record opens with the
// 16-byte header and is copied byte for byte to the display driver, so the
// offsets below are a wire format (32-bit pointers, little-endian).
#pragma once
#include "gfxtypes.h"

#define GFX_MAGIC 0x2448444Cu      // "LDH$"
#define GFX_VERSION 0x04002600u

#define GFX_MAX_BOARDS 6
#define GFX_MAX_DEVICES 3
#define GFX_MAX_APERTURES 8

struct HDL;
struct board_entry;
struct MEMBASES_ENTRY;
struct SAVED_BAR;

struct struct_header {
  u32 magic;
  u32 version;
  u16 size;
  u16 refcount;
  u32 reserved;
};
static_assert(sizeof(struct_header) == 16);

// Caller's callback table as the library keeps it.
typedef void* (*gfx_alloc_fn)(u32 size);
typedef void (*gfx_free_fn)(void* p);
struct CBFT {
  struct_header hdr;        // slots 0-3 (slot 3 keeps the caller's value)
  gfx_alloc_fn alloc;       // slot 4: records
  gfx_free_fn free;         // slot 5
  gfx_alloc_fn alloc_list;  // slot 6: lists and temporaries
  gfx_free_fn free_list;    // slot 7
  u32 spare[2];             // slots 8, 9: copied, never called
};
static_assert(sizeof(CBFT) == 40);
static_assert(offsetof(CBFT, alloc) == 16 && offsetof(CBFT, free_list) == 28);

typedef void (*gfx_select_fn)(HDL* h, board_entry* e, u16 on);

struct board_entry {
  u16 family;
  u16 bus_kind;
  u16 address;          // PCI: bus<<8 | device<<3 | function
  u16 select_port;      // legacy select callbacks: the board-select port
  u16 select_values;    // legacy select callbacks: on value bits 7:0, off value bits 15:8
  u16 select_state;     // 0 off, 1 on, 2 never switched
  gfx_select_fn select;
  const char* name;
  u32 unused20;
};
static_assert(sizeof(board_entry) == 24);
static_assert(offsetof(board_entry, select_port) == 6 && offsetof(board_entry, select_values) == 8 &&
              offsetof(board_entry, select_state) == 10 && offsetof(board_entry, select) == 12 &&
              offsetof(board_entry, name) == 16);

// VGA port record of a board (inside MBS).
struct IO {
  struct_header hdr;
  u16 dac_mask;          // 0x3C6
  u16 dac_read_index;    // 0x3C7
  u16 dac_state;         // 0x3C7
  u16 dac_write_index;   // 0x3C8
  u16 dac_data;          // 0x3C9
  u16 misc_read;         // 0x3CC
  u16 misc_write;        // 0x3C2
  u16 feature_read;      // 0x3CA
  u16 input_status1;     // 0x3DA
  u16 input_status0;     // 0x3C2
  u16 feature_write;     // 0x3DA
  u16 seq_index;         // 0x3C4
  u16 gc_index;          // 0x3CE
  u16 attr;              // 0x3C0
  u16 crtc_index;        // 0x3D4
  u16 pad46;
  u32 dd48;              // set by the display driver in its copy
  u32 dd52;
};
static_assert(sizeof(IO) == 56);
static_assert(offsetof(IO, crtc_index) == 44 && offsetof(IO, dd48) == 48);

struct MBS {
  struct_header hdr;
  u32 scan_order;          // 0 undecided, 1 ascending, 2 descending
  u16 board_count;
  u16 passes;
  i16 selected;            // 0..5, -1 system VGA
  u16 system_vga;          // nonzero when a separate system VGA exists
  u32 primary_pos;
  board_entry vga_entry;
  board_entry entry[GFX_MAX_BOARDS];
  IO io[GFX_MAX_BOARDS];
  GFX_ERR result[GFX_MAX_BOARDS];
};
static_assert(sizeof(MBS) == 560);
static_assert(offsetof(MBS, scan_order) == 16 && offsetof(MBS, board_count) == 20 &&
              offsetof(MBS, selected) == 24 && offsetof(MBS, system_vga) == 26 &&
              offsetof(MBS, primary_pos) == 28 && offsetof(MBS, vga_entry) == 32 &&
              offsetof(MBS, entry) == 56 && offsetof(MBS, io) == 200 && offsetof(MBS, result) == 536);

// Per-handle state.
struct GDC {
  struct_header hdr;
  u32 screen_mode;         // bits 0-1: 1 text mode, 0 graphics mode
  u32 w20[2];
  u16 frame_info28;
  u16 frame_info30;        // frame height minus screen height
  u8 b32[27];
  u8 current_page;         // offset 59
  u8 rest[60];
};
static_assert(sizeof(GDC) == 120);
static_assert(offsetof(GDC, screen_mode) == 16 && offsetof(GDC, frame_info28) == 28 &&
              offsetof(GDC, current_page) == 59);

// Per-board current-mode record.
struct GHW {
  struct_header hdr;
  u32 w16;
  u16 mode_name;
  u16 page_count;
  u16 pitch;
  u16 frame_width;
  u16 frame_height;
  u16 screen_width;
  u16 screen_height;
  u16 screen_width_mm;
  u16 screen_height_mm;
  u16 bpp;
  u16 color_mode;
  u16 gun_depth;
  u32 color_count;
};
static_assert(sizeof(GHW) == 48);
static_assert(offsetof(GHW, mode_name) == 20 && offsetof(GHW, screen_width_mm) == 34 &&
              offsetof(GHW, gun_depth) == 42 && offsetof(GHW, color_count) == 44);

// Per-board monitor timing record.
struct CRT {
  struct_header hdr;
  u32 sync_flags;
  u32 pixel_clock;
  u32 hfreq;
  u16 refresh;
  u16 htotal, hfp, hsync, hbp;
  u16 vtotal, vfp, vsync, vbp;
  u16 pad46;
  u32 panel_pixel_clock;
};
static_assert(sizeof(CRT) == 52);
static_assert(offsetof(CRT, refresh) == 28 && offsetof(CRT, htotal) == 30 && offsetof(CRT, vbp) == 44 &&
              offsetof(CRT, panel_pixel_clock) == 48);

struct OPT {
  struct_header hdr;
  u32 bits[3];
};
static_assert(sizeof(OPT) == 28);

struct MEMBASES_ENTRY {
  u32 mapped;       // address the library uses
  u32 mapped2;      // second word of the mapping
  u32 phys;         // physical base
  u32 size;         // aperture size (also the alignment of a range search)
  u32 length;       // length to map
  u16 kind;         // 2 linear frame buffer, 7 kept mapped at destruction
  u16 w22;
};
static_assert(sizeof(MEMBASES_ENTRY) == 24);

// Aperture kinds of a MEMBASES entry.
#define GFX_AP_VGA_WINDOW 1      // fixed range, mapped where it is
#define GFX_AP_LINEAR 2          // linear frame buffer
#define GFX_AP_S3_MMIO 3         // S3 register window (shareable)
#define GFX_AP_S3_MMIO_NEW 4     // S3 register window of the new MMIO, 128 KB mapped
#define GFX_AP_LOCAL_BUFFER 5    // GLINT local buffer
#define GFX_AP_FIXED 6           // fixed range (BIOS), mapped where it is
#define GFX_AP_KEEP 7            // kept mapped at destruction
#define GFX_AP_GLINT_CTRL 11     // GLINT or Delta control registers

struct SAVED_BAR {
  u16 kind;         // 4 = write the value back at handle destruction
  u16 pci_address;
  u16 offset;       // configuration register offset
  u16 w6;
  u32 value;        // the register's value before it was moved
  u32 w12;
};
static_assert(sizeof(SAVED_BAR) == 16);

struct MEMBASES {
  struct_header hdr;
  u16 w16;          // 2, written at handle initialisation
  i16 count;
  MEMBASES_ENTRY entry[GFX_MAX_APERTURES];
  SAVED_BAR saved[GFX_MAX_APERTURES];
};
static_assert(sizeof(MEMBASES) == 340);
static_assert(offsetof(MEMBASES, count) == 18 && offsetof(MEMBASES, entry) == 20 &&
              offsetof(MEMBASES, saved) == 212);

struct LAD {
  struct_header hdr;
  u32 w16[2];
  u32 page_base;    // 24
  u32 w28;
  u16 kind;         // 32 (2 = linear)
  u16 w34;
};
static_assert(sizeof(LAD) == 36 && offsetof(LAD, page_base) == 24 && offsetof(LAD, kind) == 32);

struct MIO {
  struct_header hdr;
  u32 w[3];
};
static_assert(sizeof(MIO) == 28);
typedef MIO BUF;

struct OFF {
  struct_header hdr;
  u32 w[3];
};
static_assert(sizeof(OFF) == 28);

// Spare per-board record of the context.
struct SPARE56 {
  struct_header hdr;
  u8 body[40];
};
static_assert(sizeof(SPARE56) == 56);

// EXT 0: the library's call pointers.
struct call_ptr_ext {
  struct_header hdr;
  u8 pad16[324];
  void (*board_select)(HDL* h);                 // 340
  u8 pad344[16];
  u16 (*option_query)(HDL* h, u16 option);      // 360
  GFX_ERR (*option_set)(HDL* h, u16 option);    // 364
  GFX_ERR (*option_clear)(HDL* h, u16 option);  // 368
  u8 pad372[36];
};
static_assert(sizeof(call_ptr_ext) == 408);
static_assert(offsetof(call_ptr_ext, board_select) == 340 && offsetof(call_ptr_ext, option_query) == 360 &&
              offsetof(call_ptr_ext, option_clear) == 368);

struct emit_state;
struct mode_spec;
typedef GFX_ERR (*gfx_gen_fn)(HDL* h, u16 dev, emit_state* es, mode_spec* spec);

// Private per-device hardware record; the family's words follow from 152.
#define HDW_REC_SIZE_S3 196
#define HDW_REC_SIZE_3D 312
#define HDW_REC_SIZE_OTHER 152
struct hdw_record {
  struct_header hdr;
  u16 family;
  u16 board_code;
  char* board_name;         // the handle's 32-byte copy
  u16 dac_code;
  u16 dac_rev;
  u16 clock_code;
  u16 chip_code;
  u16 chip_rev;
  u16 bus_type;             // 1..4, 4 = PCI
  u16 pci_address;
  u16 irq_line;
  u32 mclk;                 // Hz
  u32 max_pixclk;           // Hz
  u32 mem_size;             // KB
  u16 board_num;
  u16 fifo_depth;
  u16 w56;                  // exported, never written
  u16 eerom_flags;          // EEPROM word 6
  u32 state_flags;
  u16 h_div;
  u16 h_mul;
  u16 h_third;
  u16 h_gran;
  u16 la_index;             // linear aperture (MEMBASES entry)
  u16 ra_index;             // register aperture (MEMBASES entry)
  u16 eerom_size;           // words
  u16 timing_count;
  u16* timing_records;
  u16* eerom_shadow;
  // Family slots 22..37.
  GFX_ERR (*get_boardinfo)(HDL* h, u16 dev);
  GFX_ERR (*destroy_handle)(HDL* h, u16 dev);
  void (*eerom_flush)(HDL* h);
  u32 (*eerom_read)(HDL* h, u16 index);
  GFX_ERR (*eerom_write)(HDL* h, u16 index, u16 value);
  gfx_gen_fn gen_initial;
  gfx_gen_fn gen_basic;
  gfx_gen_fn gen_frame;
  gfx_gen_fn gen_palette;
  gfx_gen_fn gen_timing;
  gfx_gen_fn gen_final;
  gfx_gen_fn gen_vga;
  gfx_gen_fn gen_vga_fixup;
  GFX_ERR (*spec_frame)(HDL* h, u16 dev, mode_spec* spec);
  GFX_ERR (*pre_init)(HDL* h, u16 dev);
  GFX_ERR (*post_init)(HDL* h);
  // Family words (S3 up to 196, "3D" up to 312).
  u8 family_words[HDW_REC_SIZE_3D - 152];
};
static_assert(sizeof(hdw_record) == HDW_REC_SIZE_3D);
static_assert(offsetof(hdw_record, family) == 16 && offsetof(hdw_record, board_name) == 20 &&
              offsetof(hdw_record, dac_code) == 24 && offsetof(hdw_record, chip_code) == 30 &&
              offsetof(hdw_record, bus_type) == 34 && offsetof(hdw_record, irq_line) == 38 &&
              offsetof(hdw_record, mclk) == 40 && offsetof(hdw_record, mem_size) == 48 &&
              offsetof(hdw_record, board_num) == 52 && offsetof(hdw_record, eerom_flags) == 58 &&
              offsetof(hdw_record, state_flags) == 60 && offsetof(hdw_record, h_div) == 64 &&
              offsetof(hdw_record, la_index) == 72 && offsetof(hdw_record, eerom_size) == 76 &&
              offsetof(hdw_record, timing_records) == 80 && offsetof(hdw_record, eerom_shadow) == 84 &&
              offsetof(hdw_record, get_boardinfo) == 88 && offsetof(hdw_record, eerom_read) == 100 &&
              offsetof(hdw_record, gen_initial) == 108 && offsetof(hdw_record, spec_frame) == 140 &&
              offsetof(hdw_record, post_init) == 148 && offsetof(hdw_record, family_words) == 152);

// Exported hardware description of a device; family words follow from 72.
#define HDW_SIZE_S3 236
#define HDW_SIZE_3D 272
#define HDW_SIZE_OTHER 120
struct HDW {
  struct_header hdr;
  u16 family;
  u16 board_code;
  char* board_name;
  u16 dac_code;
  u16 dac_rev;
  u16 clock_code;
  u16 chip_code;
  u16 chip_rev;
  u16 bus_type;
  u32 mclk;
  u32 max_pixclk;
  u32 mem_size;
  u16 board_num;
  u16 fifo_depth;
  u16 w52;
  u16 eerom_flags;
  u32 state_flags;
  u16 h_div;
  u16 h_mul;
  u16 h_third;
  u16 h_gran;
  u16 la_index;
  u16 ra_index;
  u8 family_words[HDW_SIZE_3D - 72];
};
static_assert(sizeof(HDW) == HDW_SIZE_3D);
static_assert(offsetof(HDW, family) == 16 && offsetof(HDW, board_name) == 20 && offsetof(HDW, bus_type) == 34 &&
              offsetof(HDW, mclk) == 36 && offsetof(HDW, mem_size) == 44 && offsetof(HDW, board_num) == 48 &&
              offsetof(HDW, eerom_flags) == 54 && offsetof(HDW, state_flags) == 56 &&
              offsetof(HDW, h_div) == 60 && offsetof(HDW, ra_index) == 70 && offsetof(HDW, family_words) == 72);

struct dc_ext;

// The board handle: 39 u32 slots.
struct HDL {
  struct_header hdr;                 // slots 0-3
  GDC* gdc;                          // 4
  GHW* ghw;                          // 5
  CRT* crt;                          // 6
  HDW* hdw[GFX_MAX_DEVICES];         // 7-9
  OPT* opt;                          // 10
  MBS* mbs;                          // 11
  MEMBASES* membases;                // 12
  LAD* lad;                          // 13
  MIO* mio;                          // 14
  IO* io;                            // 15
  OFF* off;                          // 16
  void* ext[8];                      // 17-24: EXT 0 call_ptr_ext, EXT 2 dc_ext
  CBFT* cbft;                        // 25
  u32 slot26;
  void* owner;                       // 27
  u32 slot28[3];
  HDL* next;                         // 31
  HDL* self;                         // 32
  struct lib_context* ctx;           // 33
  BUF* buf;                          // 34
  hdw_record* rec[GFX_MAX_DEVICES];  // 35-37
  u32 slot38;
};
static_assert(sizeof(HDL) == 156);
static_assert(offsetof(HDL, gdc) == 4 * 4 && offsetof(HDL, hdw) == 7 * 4 && offsetof(HDL, opt) == 10 * 4 &&
              offsetof(HDL, io) == 15 * 4 && offsetof(HDL, ext) == 17 * 4 && offsetof(HDL, cbft) == 25 * 4 &&
              offsetof(HDL, owner) == 27 * 4 && offsetof(HDL, next) == 31 * 4 && offsetof(HDL, ctx) == 33 * 4 &&
              offsetof(HDL, buf) == 34 * 4 && offsetof(HDL, rec) == 35 * 4);

// Node of the PCI resource list.
struct bar_entry {
  bar_entry* next;
  u16 owner;        // PCI address of the owner (0 for an excluded range)
  u16 bridge_bus;   // bridge memory window: low byte of config word 0x18
  u32 id;           // vendor and device id of the owner
  u16 kind;         // 0 BAR / prefetchable window / excluded, 1 bridge memory window
  u16 bar;          // BAR index 0..5
  u32 base;
  u32 size;
};
static_assert(sizeof(bar_entry) == 24 && offsetof(bar_entry, kind) == 12 && offsetof(bar_entry, base) == 16);

struct lib_context {
  struct_header hdr;
  MBS mbs;
  HDL* handles;
  bar_entry* resources;
  GHW ghw[GFX_MAX_BOARDS];
  MEMBASES membases[GFX_MAX_BOARDS];
  HDW* hdw[GFX_MAX_BOARDS][GFX_MAX_DEVICES];
  hdw_record* rec[GFX_MAX_BOARDS][GFX_MAX_DEVICES];
  CRT crt[GFX_MAX_BOARDS];
  OPT opt[GFX_MAX_BOARDS];
  SPARE56 spare[GFX_MAX_BOARDS];
  OFF off[GFX_MAX_BOARDS];
  u32 reserved;
};
static_assert(sizeof(lib_context) == 4044);
static_assert(offsetof(lib_context, mbs) == 16 && offsetof(lib_context, handles) == 576 &&
              offsetof(lib_context, resources) == 580 && offsetof(lib_context, ghw) == 584 &&
              offsetof(lib_context, membases) == 872 && offsetof(lib_context, hdw) == 2912 &&
              offsetof(lib_context, rec) == 2984 && offsetof(lib_context, crt) == 3056 &&
              offsetof(lib_context, opt) == 3368 && offsetof(lib_context, spare) == 3536 &&
              offsetof(lib_context, off) == 3872 && offsetof(lib_context, reserved) == 4040);

// PCI bus information as GfxHwQueryBusInfo fills it.
struct GFX_BUS_INFO {
  u16 bus_type;
  u16 irq_line;
  u16 zero[2];
  u16 bus;
  u16 device;
  u16 function;
};
static_assert(sizeof(GFX_BUS_INFO) == 14);

// EEPROM timing record (9 words).
struct timing_record {
  u16 w[9];
};
static_assert(sizeof(timing_record) == 18);

// Rule of a family option table.
struct option_rule {
  u16 op;
  u16 value;
};
static_assert(sizeof(option_rule) == 4);
