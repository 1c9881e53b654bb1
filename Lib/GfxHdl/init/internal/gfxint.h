// Internal interface of the hardware library: the functions and tables its
// modules share. Callers outside the library use gfxlib.h; only the library
// and its own unit tests have this folder on their include path.
#pragma once
#include "gfxlib.h"
#include "gfxos.h"

// ---- Header operations --------------------------------------------------
void _i_ver_struct(void* record, u16 size);
void _i_ref_struct(void* slot, void* record);   // slot: address of a record pointer
void _i_unref_struct(void* slot);

// ---- Context and handles ------------------------------------------------

void _i_pre_init_call_ptr(HDL* h);
GFX_ERR _i_eerom_bootstrap(HDL* h);
GFX_ERR _i_verify_handle(HDL* h);
GFX_ERR _i_verify_boardcode_vs_chip_id(HDL* h, u16 dev);

// ---- Detection and selection --------------------------------------------
void _i_selectboard(HDL* h, i16 n);
void _i_select_none(HDL* h, board_entry* e, u16 on);
void _i_init_mbs(HDL* h, MBS* mbs);
GFX_ERR _i_find_boards(HDL* h, u16 n);
GFX_ERR _i_multiboard(HDL* h, u16 n);
GFX_ERR _i_init_hdw(HDL* h, u16 dev, u16 family, u16 board);
GFX_ERR _i_export_hdw(HDL* h);
void _i_export_hdw_common(HDL* h, u16 dev);
// The family's part of the export ("S3", "3D"; nothing for other families).
void _i_export_hdw_family(HDL* h, u16 dev);
u32 _i_search_rom_string(HDL* h, u32 start, u32 length, const char* pattern, u16 mode);
// The BIOS version text after the maker's signature into out (size bytes,
// NUL-terminated); its address in the ROM, or 0 when there is none.
u32 _i_search_rom_version(HDL* h, u32 start, char* out, u32 size);

// Family slot table: the functions detection installs per family code.
struct gfx_family_slots {
  u16 family;
  u16 rec_size;
  u16 hdw_size;
  GFX_ERR (*board_found)(HDL* h, u16 board);
  void (*export_family)(HDL* h, u16 dev);
  GFX_ERR (*get_boardinfo)(HDL* h, u16 dev);
  GFX_ERR (*destroy_handle)(HDL* h, u16 dev);
  void (*eerom_flush)(HDL* h);
  u32 (*eerom_read)(HDL* h, u16 index);
  GFX_ERR (*eerom_write)(HDL* h, u16 index, u16 value);
  GFX_ERR (*pre_init)(HDL* h, u16 dev);
  GFX_ERR (*post_init)(HDL* h);
  // Fill of a handle opened from a PCI address without detection (GLINT only).
  GFX_ERR (*fill_from_config)(HDL* h, const u8* config);
};
// Looked up by family code; NULL for a family the library does not serve.
const gfx_family_slots* _i_family_slots(u16 family);
// The rows behind _i_family_slots ("S3", then "3D"); tests may patch a row.
#define GFX_FAMILY_ROWS 2
extern gfx_family_slots gfx_family_table[GFX_FAMILY_ROWS];

// ---- PCI scan and resources ----------------------------------------------
void _i_pci_init(HDL* h);
u16 _i_pci_find_class_display(HDL* h, u32 index);
void _i_pci_detect_new_capabilities(HDL* h, u16 board);
void _i_pci_get_chipcode(HDL* h, u16 dev, u16* chip, u16* rev);
void _i_pci_restore_BAR(HDL* h, MEMBASES_ENTRY* entry, SAVED_BAR* saved);
void _i_pci_rc_collect(HDL* h);
u32 _i_pci_rc_get_BAR(HDL* h, u16 address, u16 bar, u32* base, u32* size);
void _i_pci_rc_add_BAR(HDL* h, bar_entry* node);
GFX_ERR _i_pci_rc_get_bus_range(HDL* h, u16 bus, u32* low, u32* high);
GFX_ERR _i_pci_rc_find_address_range(HDL* h, u16 address, MEMBASES_ENTRY* request);
GFX_ERR _i_pci_rc_move_address_range(HDL* h, u16 address, u16 bar, MEMBASES_ENTRY* request);
void _i_pci_rc_free_BAR_list(lib_context* ctx, CBFT* cbft);
// Little-endian word / dword of a caller's configuration image (256 bytes);
// all ones when the offset does not fit.
u16 _i_extract_pci_config_word(const u8* config, u16 offset);
u32 _i_extract_pci_config_dword(const u8* config, u16 offset);
// Adds the memory ranges of one function (header layout 0 or 1) to the list.
void _i_pci_rc_mem_BARs(HDL* h, u16 address, u32 header_type, u32 id);

// ---- Options, queries, lookups ------------------------------------------
void _i_set_options(HDL* h, hdw_record* rec, u16 argument, const option_rule* table);


// Serial number (miniport only: it reads the EEPROM) and board names.
void _i_sn2text(u32 serial, char* buffer);
void _i_itoa_rl(u32 value, char* end_of_field);
const char* _i_lookup_boardname(HDL* h, u16 board_code);
void _i_get_boardname(HDL* h);
// Frees the board name that a device-0 record owns and clears every copy of
// its pointer (devices 1 and 2, the exported HDWs).
void _i_free_boardname(HDL* h, hdw_record* owner);

struct gfx_id_row {
  u32 id;
  const char* text;
};
const char* id_lookup(const gfx_id_row* table, u32 id);

// ---- Board EEPROM records ------------------------------------------------
u16 _i_crc_calc(const u16* words, u32 count);
u16 _i_eerom_crc_gen(HDL* h);
GFX_ERR _i_eerom_crc_check(HDL* h);
GFX_ERR _i_obsolete_1(HDL* h, u16 item, u32* value);        // item read
GFX_ERR _i_obsolete_2(HDL* h, u16 item, u32 value);         // item write
GFX_ERR _i_obsolete_3(HDL* h, u16* words);                  // store size
GFX_ERR _i_obsolete_4(HDL* h, u16 k, timing_record* out);   // timing read
GFX_ERR _i_obsolete_5(HDL* h, u16 k, const timing_record* rec);  // timing write
GFX_ERR _i_obsolete_6(HDL* h, u16* count);                  // timing count
u32 _i_timing_is_zero(const timing_record* rec);
u32 _i_timing_is_valid(const timing_record* rec);
// Fields of a timing record in pixels, lines, Hz and mHz; sync flags as the
// mode specification has them (0x1 interlaced, 0x4 / 0x8 v / h sync positive).
struct timing_values {
  u16 x, y;
  u16 htotal, hfp, hsync, hbp;
  u16 vtotal, vfp, vsync, vbp;
  u32 sync_flags;
  u32 pixel_clock;
  u32 refresh_mhz;
};
void _i_timing_decode(const timing_record* rec, timing_values* out);
// _i_timing_is_valid of a record that is also decoded into *out (whatever
// the answer), for a search that uses the values of the record it takes.
u32 _i_timing_decode_valid(const timing_record* rec, timing_values* out);
// The visible size alone (x, y of _i_timing_decode), for a search that
// rejects most records on it (in line: it runs for every record).
inline u16 _i_timing_x(const timing_record* rec) { return (u16)((rec->w[0] & 0x3FF) * 4); }
inline u16 _i_timing_y(const timing_record* rec) { return rec->w[1] & 0xFFF; }

// ---- Rows of a constant table by key ---------------------------------------
// The rows of a table that share a 16-bit key lie from the first row with
// the key to the last: a walk for one key takes only those, in table order.
// The index holds the table's keys ascending, made once at compile time
// (add every row in order); find answers an empty range for a key no row has.
struct key_rows {
  u16 key;
  u8 first, end;  // row indices, end one past the last row of the key
};
template <u32 N>
struct key_index {
  static_assert(N <= 0xFF);
  key_rows at[N] = {};
  u32 count = 0;
  constexpr void add(u16 key, u32 row) {
    u32 k = 0;
    while (k < count && at[k].key < key) k++;
    if (k < count && at[k].key == key) {
      at[k].end = (u8)(row + 1);
      return;
    }
    for (u32 j = count; j > k; j--) at[j] = at[j - 1];
    at[k] = {key, (u8)row, (u8)(row + 1)};
    count++;
  }
  key_rows find(u16 key) const {
    u32 lo = 0, hi = count;
    while (lo < hi) {
      const u32 mid = (lo + hi) / 2;
      if (at[mid].key < key) lo = mid + 1;
      else hi = mid;
    }
    if (lo < count && at[lo].key == key) return at[lo];
    return {key, 0, 0};
  }
};

// ---- Port translation (the interpreter's table) --------------------------
u32 _i_xlate_port(HDL* h, u32 port);
void _i_unmap_ports(HDL* h);
void _i_unmap_all_ports(void);

// ---- ICD2061A search (built in the S3 family's module, used by both families) --
// Computes the programming word of an ICD2061A register (0 to 3) nearest to
// *hz and replaces *hz with the frequency the word gives. h may be null (no
// memory-clock exclusion then).
void _i_ks3_pll_icd_calc(HDL* h, u32 which, u32* hz, u32* word);
#define ICD2061A_REF_HZ 14318180u
#define ICD2061A_VCO_UNIT_HZ 28636360u
