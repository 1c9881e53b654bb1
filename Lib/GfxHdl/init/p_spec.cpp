// Mode specification: GfxModeCreate turns a tagged argument list into a
// mode_spec and completes it (timing, TV timing, colour mode, limits, the
// family's frame fit, sync polarities, name).
#include <cstdarg>
#include <cstring>

#include "gfxhw.h"
#include "gfxint.h"
#include "gfxspec.h"

// Runs a mode_spec through a fixed chain of steps, each working on what the earlier ones settled:
// timing, TV line, colour depth, width limit, frame fit, clock limit, sync polarities and name.
// Both entry points first store the family's spec_frame hook in device 0's record, then apply the
// tags, then enter the chain in _i_complete_spec, which calls that hook. An error ends the chain
// early, while GFX_WARN_SPEC_MODIFIED is carried along to the caller. The spec is not cleared on
// entry, so a value left in it counts as given; a non-zero timing.htotal, for instance, suppresses
// the timing lookup.
const color_info_row color_info[GFX_COLOR_MODES] = {
    {0, 0, 0, 0},
    {4, 0x6, GFX_OPT_CM1, 16},
    {4, 0x8, GFX_OPT_CM2, 16},
    {8, 0x6, GFX_OPT_CM3, 256},
    {8, 0x8, GFX_OPT_CM4, 256},
    {16, 0x444, GFX_OPT_CM5, 4096},
    {16, 0x555, GFX_OPT_CM6, 32768},
    {16, 0x565, GFX_OPT_CM7, 65536},
    {24, 0x888, GFX_OPT_CM8, 16777216},
    {32, 0x888, GFX_OPT_CM9, 16777216},
    {32, 0x555, GFX_OPT_CM10, 32768},
    {32, 0x888, GFX_OPT_CM11, 16777216},
    {32, 0x888, GFX_OPT_CM12, 16777216},
};

// Boards that borrow the limits of another board. limit_board follows a single hop, so each
// partner must itself have rows in _i_crt_check_tbl; board 0x941, for example, is checked against
// the rows of 0x940. The zero entry ends the search.
const crt_check_bc _i_crt_check_tbl_bc[] = {
    {0x912, 0x910},
    {0x914, 0x910},
    {0x922, 0x920},
    {0x941, 0x940},
    {0x94A, 0x948},
    {0x94B, GFX_BOARD_COMBI_981},
    {0x933, 0x932},
    {0x937, 0x936},
    {0x938, 0x934},
    {0x960, 0x962},
    {0x952, 0x962},
    {GFX_BOARD_COMBI_980, 0x942},
    {GFX_BOARD_COMBI_982, GFX_BOARD_COMBI_981},
    {GFX_BOARD_VELARA_200, GFX_BOARD_VELARA_100},
    {GFX_BOARD_VELARA_200_PRO, GFX_BOARD_VELARA_100},
    {GFX_BOARD_VELARA_PRO, GFX_BOARD_VELARA_100},
    {GFX_BOARD_VELARA_DUO, GFX_BOARD_VELARA_220},
    {GFX_BOARD_VELARA_LITE_2, GFX_BOARD_VELARA_LITE_2_AGP},
    {GFX_BOARD_VELARA_PRO_2R, GFX_BOARD_VELARA_LITE_2R},
    {GFX_BOARD_VELARA_PRO_2V, GFX_BOARD_VELARA_LITE_2V},
    {GFX_BOARD_VELARA_LITE_8, GFX_BOARD_VELARA_LITE_2_AGP},
    {0, 0},
};

// {board, memory KB, bpp, maximum xres, maximum pixel clock, EEPROM flag mask, 0}
constexpr crt_check_row _i_crt_check_tbl[GFX_CRT_CHECK_ROWS + 1] = {
    {0x910, 0, 0, 2048, 110000000u, 0x0, 0},
    {0x910, 0, 16, 2048, 55000000u, 0x0, 0},
    {0x910, 0, 32, 2048, 28000000u, 0x0, 0},
    {0x920, 0, 8, 2048, 170000000u, 0x0, 0},
    {0x920, 0, 16, 2048, 120000000u, 0x0, 0},
    {0x920, 0, 32, 2048, 79000000u, 0x0, 0},
    {0x9B0, 512, 4, 2048, 100000000u, 0x0, 0},
    {0x9B0, 512, 8, 2048, 50000000u, 0x0, 0},
    {0x9B0, 512, 16, 2048, 25000000u, 0x0, 0},
    {0x9B0, 1024, 4, 2048, 110000000u, 0x0, 0},
    {0x9B0, 1024, 8, 2048, 100000000u, 0x0, 0},
    {0x9B0, 1024, 16, 2048, 50000000u, 0x0, 0},
    {0x91A, 1024, 4, 2048, 135000000u, 0x0, 0},
    {0x91A, 1024, 8, 2048, 102000000u, 0x0, 0},
    {0x91A, 1024, 16, 2048, 50000000u, 0x0, 0},
    {0x91A, 1024, 32, 2048, 26000000u, 0x0, 0},
    {0x91A, 2048, 0, 2048, 135000000u, 0x0, 0},
    {0x91A, 2048, 16, 2048, 100000000u, 0x0, 0},
    {0x91A, 2048, 32, 2048, 48000000u, 0x0, 0},
    {0x930, 1024, 4, 2048, 135000000u, 0x0, 0},
    {0x930, 1024, 8, 2048, 116000000u, 0x0, 0},
    {0x930, 1024, 16, 2048, 55000000u, 0x0, 0},
    {0x930, 1024, 32, 2048, 28000000u, 0x0, 0},
    {0x930, 2048, 0, 2048, 135000000u, 0x0, 0},
    {0x930, 2048, 16, 2048, 90000000u, 0x0, 0},
    {0x930, 2048, 32, 2048, 45000000u, 0x0, 0},
    {0x931, 1024, 4, 2048, 135000000u, 0x0, 0},
    {0x931, 1024, 8, 2048, 108000000u, 0x0, 0},
    {0x931, 1024, 16, 2048, 54000000u, 0x0, 0},
    {0x932, 1024, 4, 2048, 135000000u, 0x0, 0},
    {0x932, 1024, 8, 2048, 108000000u, 0x0, 0},
    {0x932, 1024, 16, 2048, 54000000u, 0x0, 0},
    {0x932, 1024, 32, 2048, 27000000u, 0x0, 0},
    {0x932, 2048, 0, 2048, 135000000u, 0x0, 0},
    {0x932, 2048, 16, 2048, 80000000u, 0x0, 0},
    {0x932, 2048, 32, 2048, 50000000u, 0x0, 0},
    {0x935, 1024, 0, 2048, 170000000u, 0x0, 0},
    {0x935, 1024, 16, 2048, 110000000u, 0x0, 0},
    {0x935, 1024, 32, 2048, 60000000u, 0x0, 0},
    {0x935, 2048, 0, 2048, 170000000u, 0x0, 0},
    {0x935, 2048, 16, 2048, 110000000u, 0x0, 0},
    {0x935, 2048, 32, 2048, 60000000u, 0x0, 0},
    {0x93A, 1024, 0, 2048, 170000000u, 0x0, 0},
    {0x93A, 1024, 16, 2048, 110000000u, 0x0, 0},
    {0x93A, 1024, 32, 2048, 60000000u, 0x0, 0},
    {0x93A, 2048, 0, 2048, 170000000u, 0x0, 0},
    {0x93A, 2048, 16, 2048, 110000000u, 0x0, 0},
    {0x93A, 2048, 32, 2048, 60000000u, 0x0, 0},
    {0x96C, 0, 0, 2048, 135000000u, 0x0, 0},
    {0x96C, 0, 16, 2048, 95000000u, 0x0, 0},
    {0x96C, 0, 24, 2048, 60000000u, 0x0, 0},
    {0x934, 0, 0, 2048, 150000000u, 0x0, 0},
    {0x934, 0, 16, 2048, 95000000u, 0x0, 0},
    {0x934, 0, 24, 2048, 80000000u, 0x0, 0},
    {0x939, 0, 0, 2048, 190000000u, 0x0, 0},
    {0x939, 0, 16, 2048, 120000000u, 0x0, 0},
    {0x939, 0, 24, 2048, 90000000u, 0x0, 0},
    {0x93B, 0, 0, 2048, 190000000u, 0x0, 0},
    {0x93B, 0, 16, 2048, 120000000u, 0x0, 0},
    {0x93B, 0, 24, 2048, 90000000u, 0x0, 0},
    {0x93B, 0, 32, 2048, 90000000u, 0x0, 0},
    {0x93C, 0, 0, 2048, 190000000u, 0x0, 0},
    {0x93C, 0, 16, 2048, 120000000u, 0x0, 0},
    {0x93C, 0, 24, 2048, 90000000u, 0x0, 0},
    {0x93C, 0, 32, 2048, 90000000u, 0x0, 0},
    {0x936, 1024, 4, 2048, 135000000u, 0x0, 0},
    {0x936, 1024, 8, 2048, 116000000u, 0x0, 0},
    {0x936, 1024, 16, 2048, 58000000u, 0x0, 0},
    {0x936, 1024, 24, 2048, 29000000u, 0x0, 0},
    {0x936, 1024, 32, 2048, 29000000u, 0x0, 0},
    {0x936, 2048, 0, 2048, 135000000u, 0x0, 0},
    {0x936, 2048, 16, 2048, 110000000u, 0x0, 0},
    {0x936, 2048, 24, 2048, 55000000u, 0x0, 0},
    {0x936, 2048, 32, 2048, 55000000u, 0x0, 0},
    {0x948, 8192, 8, 2048, 250000000u, 0x0, 0},
    {0x948, 8192, 16, 2048, 250000000u, 0x0, 0},
    {0x948, 8192, 32, 2048, 220000000u, 0x0, 0},
    {0x940, 0, 8, 2048, 205000000u, 0x0, 0},
    {0x940, 0, 16, 2048, 205000000u, 0x1, 0},
    {0x940, 0, 16, 2048, 175000000u, 0x0, 0},
    {0x940, 0, 24, 2048, 147000000u, 0x2, 0},
    {0x940, 0, 32, 2048, 110000000u, 0x1, 0},
    {0x940, 0, 32, 2048, 85000000u, 0x0, 0},
    {0x942, 0, 8, 2048, 220000000u, 0x0, 0},
    {0x942, 0, 16, 2048, 220000000u, 0x0, 0},
    {0x942, 0, 24, 2048, 147000000u, 0x0, 0},
    {0x942, 0, 32, 2048, 110000000u, 0x0, 0},
    {0x943, 0, 8, 2048, 175000000u, 0x0, 0},
    {0x943, 0, 16, 2048, 175000000u, 0x0, 0},
    {0x943, 0, 24, 2048, 136000000u, 0x0, 0},
    {0x943, 0, 32, 2048, 102000000u, 0x0, 0},
    {0x951, 0, 8, 2048, 220000000u, 0x0, 0},
    {0x951, 0, 16, 2048, 220000000u, 0x0, 0},
    {0x951, 0, 24, 2048, 135000000u, 0x0, 0},
    {0x962, 0, 8, 2048, 250000000u, 0x0, 0},
    {0x962, 0, 16, 2048, 250000000u, 0x0, 0},
    {0x962, 0, 24, 2048, 135000000u, 0x0, 0},
    {GFX_BOARD_COMBI_981, 0, 8, 2048, 220000000u, 0x0, 0},
    {GFX_BOARD_COMBI_981, 0, 16, 2048, 220000000u, 0x0, 0},
    {GFX_BOARD_COMBI_981, 0, 32, 2048, 220000000u, 0x0, 0},
    {GFX_BOARD_VELARA_220, 0, 8, 1536, 220000000u, 0x0, 0},
    {GFX_BOARD_VELARA_220, 0, 16, 1536, 220000000u, 0x0, 0},
    {GFX_BOARD_VELARA_220, 0, 32, 1152, 109000000u, 0x0, 0},
    {GFX_BOARD_VELARA_LITE_2_AGP, 0, 8, 2016, 230000000u, 0x0, 0},
    {GFX_BOARD_VELARA_LITE_2_AGP, 0, 16, 2016, 230000000u, 0x0, 0},
    {GFX_BOARD_VELARA_LITE_2_AGP, 0, 24, 2016, 150000000u, 0x0, 0},
    {GFX_BOARD_VELARA_LITE_2_AGP, 0, 32, 2016, 136000000u, 0x0, 0},
    {GFX_BOARD_VELARA_LITE_2V, 0, 8, 2016, 250000000u, 0x0, 0},
    {GFX_BOARD_VELARA_LITE_2V, 0, 16, 2016, 250000000u, 0x0, 0},
    {GFX_BOARD_VELARA_LITE_2V, 0, 32, 2016, 147000000u, 0x0, 0},
    {GFX_BOARD_VELARA_LITE_2R, 0, 8, 2016, 250000000u, 0x0, 0},
    {GFX_BOARD_VELARA_LITE_2R, 0, 16, 2016, 250000000u, 0x0, 0},
    {GFX_BOARD_VELARA_LITE_2R, 0, 24, 2016, 150000000u, 0x0, 0},
    {GFX_BOARD_VELARA_LITE_2R, 0, 32, 2016, 147000000u, 0x0, 0},
    {GFX_BOARD_VELARA_100, 0, 8, 2048, 220000000u, 0x0, 0},
    {GFX_BOARD_VELARA_100, 0, 16, 2048, 220000000u, 0x0, 0},
    {GFX_BOARD_VELARA_100, 0, 32, 2048, 208000000u, 0x0, 0},
    {GFX_BOARD_VELARA_LITE, 0, 8, 2048, 250000000u, 0x0, 0},
    {GFX_BOARD_VELARA_LITE, 0, 16, 2048, 250000000u, 0x0, 0},
    {GFX_BOARD_VELARA_LITE, 0, 32, 2048, 250000000u, 0x0, 0},
    {GFX_BOARD_VELARA_PRO_DUAL, 0, 8, 2048, 250000000u, 0x0, 0},
    {GFX_BOARD_VELARA_PRO_DUAL, 0, 16, 2048, 250000000u, 0x0, 0},
    {GFX_BOARD_VELARA_PRO_DUAL, 0, 32, 2048, 250000000u, 0x0, 0},
    {GFX_BOARD_VELARA_PRO_GEOMETRY, 0, 8, 2048, 250000000u, 0x0, 0},
    {GFX_BOARD_VELARA_PRO_GEOMETRY, 0, 16, 2048, 250000000u, 0x0, 0},
    {GFX_BOARD_VELARA_PRO_GEOMETRY, 0, 32, 2048, 250000000u, 0x0, 0},
    {0, 0, 0, 0, 0, 0, 0},
};

namespace {

constexpr u32 kSyncSlowClock = 51000000;   // Hz: below it the VGA-style polarities apply

// A null handle and a missing device record both come out as null, so callers need one test for
// the two cases.
hdw_record* rec0(HDL* h) { return h ? h->rec[0] : nullptr; }

// Board code whose limits apply to device 0.
u16 limit_board(hdw_record* r) {
  // The result serves only to pick limit rows; memory size, EEPROM flags and the device's maximum
  // clock still come from the real board's record.
  u16 b = r->board_code;
  for (const crt_check_bc* p = _i_crt_check_tbl_bc; p->board; p++)
    if (p->board == b) return p->partner;
  // A board without an entry is looked up under its own code.
  return b;
}

// The limit rows of one board code lie from the first row naming it to the
// last: the checks walk only those (no other row applies to the board), in
// table order. The index holds the table's board codes ascending, made
// once from the constant table.
constexpr key_index<GFX_CRT_CHECK_ROWS> make_board_index() {
  key_index<GFX_CRT_CHECK_ROWS> ix;
  // Stops at the zero board code that closes the table, so new rows must go before it. The rows of
  // one board should stay together, because the range found for a board runs from its first row to
  // its last.
  for (u32 i = 0; _i_crt_check_tbl[i].board; i++) ix.add(_i_crt_check_tbl[i].board, i);
  return ix;
}
// Evaluated at compile time, which is why the limit table is constexpr and defined above it.
constexpr key_index<GFX_CRT_CHECK_ROWS> kBoardRows = make_board_index();

// A zero in the memory or flag column means that the column does not restrict the row. The width
// column is not tested here: _i_resolution_check and _i_crt_check each treat it in their own way.
bool row_applies(const crt_check_row& row, u16 board, hdw_record* r, u16 bpp) {
  if (row.board != board) return false;
  if (row.mem_kb && row.mem_kb != r->mem_size) return false;
  // All bits of the mask must be set. Board 0x940 at 16 bpp matches the 205 MHz row only with flag
  // 0x1 and otherwise drops to the 175 MHz row after it.
  if (row.flag_mask && (r->eerom_flags & row.flag_mask) != row.flag_mask) return false;
  // A row with bpp 0 covers all depths up to 8. Board 0x96C thus gets 135 MHz at 4 or 8 bpp from
  // its first row, but 95 MHz at 16 bpp from the second.
  return row.bpp == bpp || (row.bpp == 0 && bpp <= 8);
}

bool opt(HDL* h, u16 option) { return GfxOptionQuery(h, option) != 0; }

// Lowers the block's pixel clock to device 0's maximum (0: no limit).
bool apply_device_limit(hdw_record* r, mode_spec* spec) {
  // Only the pixel clock changes here. The caller must run _i_crt_recalc afterwards, or the line
  // and refresh rates in the spec would still describe the old clock.
  if (r->max_pixclk && spec->timing.pixel_clock > r->max_pixclk) {
    spec->timing.pixel_clock = r->max_pixclk;
    return true;
  }
  return false;
}

// Compares whole codes, so a warning combined with an error bit, as _i_crt_synth returns for a
// rounded width that is out of range, still counts as an error.
inline bool is_error(GFX_ERR s) { return s != GFX_OK && s != GFX_WARN_SPEC_MODIFIED; }

}  // namespace

// ---- Argument list ----------------------------------------------------------

GFX_ERR _i_spec_parse_tag(HDL*, mode_spec* spec, u32 tag, u32 value) {
  // Tags take effect in list order and a later one overwrites an earlier one. This matters for
  // GFX_SPEC_EEROM_TIMING, which also sets xres and yres from its record.
  switch (tag) {
    case GFX_SPEC_XRES: spec->xres = (u16)value; break;
    case GFX_SPEC_YRES: spec->yres = (u16)value; break;
    case GFX_SPEC_FRAME_WIDTH: spec->frame_width = (u16)value; break;
    case GFX_SPEC_BPP: spec->bpp = (u16)value; break;
    case GFX_SPEC_PAGES: spec->pages = (u16)value; break;
    case GFX_SPEC_COLORMODE: spec->colormode = (u16)value; break;
    // Hertz in the list, millihertz in the spec: 60 is stored as 60000.
    case GFX_SPEC_REFRESH: spec->refresh = value * 1000; break;
    // Kilohertz in the list, hertz in the spec: 48 is stored as 48000.
    case GFX_SPEC_HFREQ: spec->hfreq = value * 1000; break;
    case GFX_SPEC_BACKPORCH: spec->backporch = (u16)value; break;
    case GFX_SPEC_EEROM_TIMING: {
      const timing_record* rec = reinterpret_cast<const timing_record*>((uintptr_t)value);
      if (!rec) return GFX_ERR_NULL;
      // A record that fails the validity test is passed over without an error. The timing then
      // stays as it was, and if htotal is still zero _i_complete_spec looks the mode up.
      if (_i_timing_is_valid(rec)) _i_eeromtim2vm(spec, rec);
      break;
    }
    case GFX_SPEC_TIMING: {
      const void* block = reinterpret_cast<const void*>((uintptr_t)value);
      if (!block) return GFX_ERR_NULL;
      // The block must hold a complete CRT structure. It does not set spec->xres or spec->yres,
      // which _i_check_timing_block later compares with its totals, so the frame size has to come
      // from other tags.
      std::memcpy(&spec->timing, block, sizeof(spec->timing));
      break;
    }
    // Replaces the whole word, so two GFX_SPEC_FLAGS tags do not combine.
    case GFX_SPEC_FLAGS: spec->flags = value; break;
    default: return GFX_ERR_BAD_TAG;
  }
  return GFX_OK;
}

// The list is made of tag and value pairs, closed by a lone GFX_SPEC_END. A null list is treated
// as empty. On an error the tags before the bad one have already been written to the spec.
GFX_ERR GfxSpecParseArgs(HDL* h, mode_spec* spec, const u32* list) {
  if (!spec) return GFX_ERR_NULL_SPEC;
  for (const u32* p = list; p && p[0] != GFX_SPEC_END; p += 2) {
    GFX_ERR s = _i_spec_parse_tag(h, spec, p[0], p[1]);
    if (s) return s;
  }
  return GFX_OK;
}

// Must run before _i_complete_spec, which refuses the board when no hook is stored. For an unknown
// family the pointer is set to null, so a hook from an earlier call cannot remain.
GFX_ERR _i_spec_init_hdw(HDL* h) {
  hdw_record* r = rec0(h);
  if (!r) return GFX_ERR_UNSUPPORTED_BOARD;
  const gfx_gen_family* row = _i_gen_family(r->family);
  r->spec_frame = row ? row->spec_frame : nullptr;
  return r->spec_frame ? GFX_OK : GFX_ERR_UNSUPPORTED_BOARD;
}

GFX_ERR GfxModeCreateList(HDL* h, mode_spec* spec, const u32* list) {
  // Without this option the call reports success and leaves the spec untouched.
  if (!GfxOptionQuery(h, GFX_OPT_INITCODE)) return GFX_OK;
  GFX_ERR s = _i_spec_init_hdw(h);
  if (!s) s = GfxSpecParseArgs(h, spec, list);
  if (!s) s = _i_complete_spec(h, spec);
  return s;
}

// The arguments after spec must be u32 tag and value pairs ending in GFX_SPEC_END, since va_arg
// reads each one as u32 and has no other way to find the end.
GFX_ERR GfxModeCreate(HDL* h, mode_spec* spec, ...) {
  if (!GfxOptionQuery(h, GFX_OPT_INITCODE)) return GFX_OK;
  GFX_ERR s = _i_spec_init_hdw(h);
  if (s) return s;
  // Tested before the loop because _i_spec_parse_tag writes through the pointer without a check of
  // its own.
  if (!spec) return GFX_ERR_NULL_SPEC;
  va_list ap;
  va_start(ap, spec);
  for (;;) {
    u32 tag = va_arg(ap, u32);
    if (tag == GFX_SPEC_END) break;
    u32 value = va_arg(ap, u32);
    s = _i_spec_parse_tag(h, spec, tag, value);
    // Leaves the loop instead of returning, so that va_end still runs.
    if (s) break;
  }
  va_end(ap);
  if (!s) s = _i_complete_spec(h, spec);
  return s;
}

// ---- Pipeline -----------------------------------------------------------------

GFX_ERR _i_check_timing_block(const mode_spec* spec) {
  const CRT& c = spec->timing;
  // Later code divides by both totals and needs a real clock. This also catches a caller's timing
  // that has an htotal but no pixel clock.
  if (!c.htotal || !c.vtotal || !c.pixel_clock) return GFX_ERR_BAD_MODE;
  // The sum is formed in 32 bits so that large 16-bit parts cannot wrap and pass. Equality is
  // allowed: 1024 + 24 + 136 + 160 fits an htotal of 1344 exactly, while 1343 is refused.
  if ((u32)c.htotal < (u32)spec->xres + c.hfp + c.hsync + c.hbp) return GFX_ERR_BAD_MODE;
  if ((u32)c.vtotal < (u32)spec->yres + c.vfp + c.vsync + c.vbp) return GFX_ERR_BAD_MODE;
  return GFX_OK;
}

GFX_ERR _i_complete_spec(HDL* h, mode_spec* spec) {
  if (!spec) return GFX_ERR_NULL_SPEC;
  hdw_record* r = rec0(h);
  if (!r) return GFX_ERR_UNSUPPORTED_BOARD;
  GFX_ERR status = GFX_OK, s;

  // A spec marked neither text nor VGA is taken to be a graphics mode.
  if (!(spec->flags & (GFX_MODE_TEXT | GFX_MODE_VGA))) spec->flags |= GFX_MODE_GRAPHICS;

  // Timing: looked up or computed unless the caller gave one. Whatever its
  // source, a timing that cannot be generated is refused here, before any
  // step divides by its totals.
  s = GFX_OK;
  // A non-zero htotal marks a timing supplied by the caller. It is kept, and only its line and
  // refresh rates are derived from its pixel clock.
  if (!spec->timing.htotal) s = _i_mktim(h, spec);
  else if (spec->timing.pixel_clock) _i_crt_recalc(h, spec, spec->timing.pixel_clock);
  if (is_error(s)) return s;
  status |= s;
  if ((s = _i_check_timing_block(spec)) != GFX_OK) return s;

  // Comes after the timing step because that step may change xres, by rounding it or taking it
  // from a record, and the TV line is computed from xres.
  s = _i_crt_tv(h, spec);
  if (is_error(s)) return s;
  status |= s;

  // Settles bpp, on which the limit rows of the next checks depend.
  s = _i_colormode(h, spec);
  if (is_error(s)) return s;
  status |= s;

  s = _i_resolution_check(h, spec);
  if (is_error(s)) return s;
  status |= s;

  // The hook was stored by _i_spec_init_hdw; without it the board is refused.
  s = r->spec_frame ? r->spec_frame(h, 0, spec) : GFX_ERR_UNSUPPORTED_BOARD;
  if (is_error(s)) return s;
  status |= s;

  // _i_mktim sets this flag when a record from the board's EEPROM matched; the flags tag can set
  // it too.
  if (!(spec->flags & GFX_MODE_TRUSTED_TIMING)) {
    // The first call lowers an excessive clock and reports it. The second measures the lowered
    // clock against the same limits, so finding nothing more to lower makes the result a warning.
    // If it still had to lower the clock, GFX_ERR_BAD_TIMING would replace the collected status,
    // yet the sync and name steps would run all the same.
    if (_i_crt_check(h, spec) != GFX_OK) {
      if (_i_crt_check(h, spec) != GFX_OK) status = GFX_ERR_BAD_TIMING;
      else status |= GFX_WARN_SPEC_MODIFIED;
    }
  } else if (apply_device_limit(r, spec)) {
    // A timing from the board's EEPROM skips the table limits, but not the
    // device's own maximum pixel clock.
    _i_crt_recalc(h, spec, spec->timing.pixel_clock);
    status |= GFX_WARN_SPEC_MODIFIED;
  }

  // Runs after the clock limits because the polarities depend on the final clock and refresh rate.
  // _i_find_tim sets GFX_SYNC_FIXED when a record matches, which keeps that record's own
  // polarities.
  if (!(spec->timing.sync_flags & GFX_SYNC_FIXED)) _i_sync(h, spec);
  // A name already in the spec is kept.
  if (!spec->name[0]) _i_build_mode_name(h, spec);
  return status;
}

GFX_ERR _i_colormode(HDL* h, mode_spec* spec) {
  u16 mode = spec->colormode;
  const u16 bpp = spec->bpp;
  // Guards the index into color_info below.
  if (mode >= GFX_COLOR_MODES) return GFX_ERR_BAD_MODE;
  // Mode 0 asks for a choice by depth, and the order of the tests is the order of preference. When
  // the matching option is missing, the request slides to a later test: 15 bpp without GFX_OPT_CM6
  // becomes 565 if GFX_OPT_CM7 is there. An unset bpp of 0 ends up in an 8-bit mode.
  if (!mode) {
    if (bpp == 4 && opt(h, GFX_OPT_CM2)) mode = GFX_CM_4_8;
    else if (bpp == 4 && opt(h, GFX_OPT_CM1)) mode = GFX_CM_4_6;
    else if (bpp <= 8 && opt(h, GFX_OPT_CM4)) mode = GFX_CM_8_8;
    else if (bpp <= 8) mode = GFX_CM_8_6;
    else if (bpp == 12 && opt(h, GFX_OPT_CM5)) mode = GFX_CM_16_444;
    else if (bpp == 15 && opt(h, GFX_OPT_CM6)) mode = GFX_CM_16_555;
    else if (bpp <= 16 && opt(h, GFX_OPT_CM7)) mode = GFX_CM_16_565;
    else if (bpp <= 16 && opt(h, GFX_OPT_CM6)) mode = GFX_CM_16_555;
    else if (bpp <= 24 && opt(h, GFX_OPT_CM8)) mode = GFX_CM_24_888;
    else if (opt(h, GFX_OPT_CM9)) mode = GFX_CM_32_888;
    else mode = GFX_CM_8_6;
  }
  // color_info is indexed by colour mode number, so its rows must keep that order. Row 0 only
  // fills the place of the "not chosen" mode.
  const color_info_row& row = color_info[mode];
  // Needed even after the automatic choice, since the 8_6 mode is picked there without asking for
  // its option. It also tests a mode the caller named.
  if (!opt(h, row.option)) return GFX_ERR_BAD_COLORMODE;
  // The mode wins over the requested depth. Asking for 15 bpp and getting a 555 mode stores 16 and
  // returns the warning; a bpp of 0 expressed no wish and gives none.
  GFX_ERR status = bpp && bpp != row.bpp ? GFX_WARN_SPEC_MODIFIED : GFX_OK;
  spec->colormode = mode;
  spec->bpp = row.bpp;
  spec->gun_layout = row.gun_layout;
  spec->colors = row.colors;
  return status;
}

// Every applicable row counts here, not just the first, and the width is refused rather than
// reduced. With GFX_BOARD_VELARA_220, 1280 pixels pass at 16 bpp (limit 1536) but fail at 32 bpp
// (limit 1152). If no row applies, the width passes.
GFX_ERR _i_resolution_check(HDL* h, mode_spec* spec) {
  hdw_record* r = rec0(h);
  if (!r) return GFX_ERR_UNSUPPORTED_BOARD;
  const u16 board = limit_board(r);
  const key_rows rows = kBoardRows.find(board);
  for (const crt_check_row* row = _i_crt_check_tbl + rows.first; row < _i_crt_check_tbl + rows.end; row++)
    if (row_applies(*row, board, r, spec->bpp) && row->max_xres < spec->xres) return GFX_ERR_BAD_FRAME;
  return GFX_OK;
}

// Lowers the clock but keeps the totals, so the refresh rate drops with it. On board 0x940 at 32
// bpp without flag 0x1, 100 MHz becomes 85 MHz; with totals of 1688 by 1066 the refresh falls from
// 55574 to 47237 mHz.
GFX_ERR _i_crt_check(HDL* h, mode_spec* spec) {
  hdw_record* r = rec0(h);
  if (!r) return GFX_ERR_UNSUPPORTED_BOARD;
  const u16 board = limit_board(r);
  bool lowered = false;
  const key_rows rows = kBoardRows.find(board);
  for (const crt_check_row* row = _i_crt_check_tbl + rows.first; row < _i_crt_check_tbl + rows.end; row++) {
    // Skipped rows do not end the search; the first row that applies and is wide enough decides.
    if (!row_applies(*row, board, r, spec->bpp) || row->max_xres < spec->xres) continue;
    if (spec->timing.pixel_clock > row->max_clock) {
      spec->timing.pixel_clock = row->max_clock;
      lowered = true;
    }
    // Stops even if that row lowered nothing. Where two rows differ only in their flag mask, the
    // one with the mask must therefore come first in the table.
    break;
  }
  if (apply_device_limit(r, spec)) lowered = true;
  // Done even when nothing was lowered, so the derived rates match the clock on every successful
  // return.
  _i_crt_recalc(h, spec, spec->timing.pixel_clock);
  return lowered ? GFX_WARN_SPEC_MODIFIED : GFX_OK;
}

void _i_sync(HDL*, mode_spec* spec) {
  CRT& c = spec->timing;
  const u32 both = GFX_SYNC_HPOS | GFX_SYNC_VPOS;
  const u32 y = spec->yres;
  // Refresh in whole hertz, held as a signed value so that r - 75 can go below zero in the range
  // tests.
  const i32 r = c.refresh;
  // Clears just the two polarity bits; the interlace bit must survive because it is read below.
  c.sync_flags &= ~both;
  if (c.pixel_clock < kSyncSlowClock) {
    if (y == 350) c.sync_flags |= GFX_SYNC_HPOS;
    else if (y == 400) c.sync_flags |= GFX_SYNC_VPOS;
    else if (y == 600 || (y == 768 && (c.sync_flags & GFX_SYNC_INTERLACED))) c.sync_flags |= both;
  }
  // True for 73 to 77 Hz. A 1024x768 mode at 75 Hz gets both polarities positive, while at 60 Hz
  // with a 65 MHz clock no rule fits and both stay negative.
  if (y > 512 && r - 75 > -3 && r - 75 < 3) c.sync_flags |= both;
  if (y >= 800 && r - 85 > -3 && r - 85 < 3) c.sync_flags |= both;
  if (y >= 800 && r > 74) c.sync_flags |= both;
}

// Fills the tv_ fields from the width alone and leaves the CRT timing as it is. Each standard
// needs its own board option, and asking for one without it gives GFX_ERR_NO_TV.
GFX_ERR _i_crt_tv(HDL* h, mode_spec* spec) {
  const u32 x = spec->xres;
  auto ntsc_pal = [&](u32 a, u32 b, u16 lines, u16 rate, u16 vsync, u16 vblank) {
    // Sync relates to the rest of the line as 47 to 593, which makes it 47/640 of the total.
    u32 sync = (x + a + b) * 47 / 593;
    // The lowest bit is forced on, so the line total is always odd.
    u32 total = (x + a + sync + b) | 1;
    spec->tv_htiming[0] = (u16)total;
    spec->tv_htiming[1] = (u16)a;
    spec->tv_htiming[2] = (u16)sync;
    spec->tv_htiming[3] = (u16)b;
    spec->tv_lines = lines;
    spec->tv_field_rate = rate;
    spec->tv_vsync = vsync;
    spec->tv_vblank = vblank;
    spec->tv_zero = 0;
    return total;
  };
  if (spec->flags & GFX_MODE_TV_525) {
    if (!opt(h, GFX_OPT_TV_525)) return GFX_ERR_NO_TV;
    // For x = 640 the margins are 138 and 99, the sync is 877 * 47 / 593 = 69 and the total is 946
    // | 1 = 947.
    u32 total = ntsc_pal(x * 108 / 500, x * 78 / 500, 525, 30, 6, 56);
    // Total times a line rate of 15734.3 Hz, with the factor scaled by ten to stay in integers:
    // 947 gives 14900382 Hz. The product fits 32 bits up to a total of 27296.
    spec->tv_pixel_clock = total * 157343 / 10;
  } else if (spec->flags & GFX_MODE_TV_625) {
    if (!opt(h, GFX_OPT_TV_625)) return GFX_ERR_NO_TV;
    u32 total = ntsc_pal(x * 78 / 500, x * 58 / 500, 625, 50, 3, 66);
    spec->tv_pixel_clock = total * 15625;
  }
  // Not part of the chain above: if this flag is set along with one of the others, its values
  // overwrite theirs.
  if (spec->flags & GFX_MODE_TV_625B) {
    if (!opt(h, GFX_OPT_TV_625B)) return GFX_ERR_NO_TV;
    u32 total = x | 1;
    spec->tv_htiming[0] = (u16)total;
    spec->tv_htiming[1] = spec->tv_htiming[2] = spec->tv_htiming[3] = 0;
    spec->tv_lines = 625;
    spec->tv_field_rate = 2;
    spec->tv_vsync = 3;
    spec->tv_vblank = 46;
    spec->tv_pixel_clock = total * 15625;
  }
  // With a zero TV pixel clock, tv_clock keeps its value.
  if (spec->tv_pixel_clock) spec->tv_clock = spec->tv_pixel_clock;
  return GFX_OK;
}

namespace {

// The digits of value in base written at out, highest first; the end of
// them. The names use bases 10 and 16, whose divisions by a constant are a
// multiply and a shift, and the digits go straight to the name (every mode
// of every list gets its name; a local array costs its guard zones at every
// call under the address checker).
template <u32 kBase>
char* put_digits(char* out, u32 value, u32 base) {
  const u32 b = kBase ? kBase : base;
  // The digits are counted first, so they can then be filled in from the right at their final
  // place. For 1024 in base 10 the count is 4.
  u32 n = 0;
  for (u32 v = value;; v /= b) {
    ++n;
    if (v < b) break;
  }
  char* p = out + n;
  // Runs at least once, so zero is written as "0".
  do {
    u32 d = value % b;
    *--p = (char)(d < 10 ? '0' + d : 'A' + d - 10);
    value /= b;
  } while (value);
  return out + n;
}

}  // namespace

// Returns the address of the terminating zero, so the next call can continue there, as
// _i_build_mode_name does. The buffer must have room for the digits, the suffix and the
// terminator; a null suffix adds nothing.
char* _i_conv_uint(char* buffer, u32 value, u32 base, const char* suffix) {
  // The digit letters end at F, hence the limit of 16; any base outside the range is replaced by
  // 10.
  if (base < 2 || base > 16) base = 10;
  char* p = base == 10   ? put_digits<10>(buffer, value, base)
            : base == 16 ? put_digits<16>(buffer, value, base)
                         : put_digits<0>(buffer, value, base);
  for (const char* s = suffix ? suffix : ""; *s;) *p++ = *s++;
  *p = '\0';
  return p;
}

void _i_build_mode_name(HDL* h, mode_spec* spec) {
  // The longest name ("FFFF:65535x65535:65535:FFFF:4294967") is well below
  // the field's 70 bytes.
  hdw_record* r = rec0(h);
  // Each call overwrites the terminator of the one before. Board 0x940 at 1024x768, 16 bpp, layout
  // 0x565 and 75 Hz reads "940:1024x768:16:565:75".
  char* p = spec->name;
  p = _i_conv_uint(p, r ? r->board_code : 0, 16, ":");
  p = _i_conv_uint(p, spec->xres, 10, "x");
  p = _i_conv_uint(p, spec->yres, 10, ":");
  p = _i_conv_uint(p, spec->bpp, 10, ":");
  p = _i_conv_uint(p, spec->gun_layout, 16, ":");
  // The refresh is held in millihertz and cut to whole hertz, so 59940 appears as 59.
  _i_conv_uint(p, spec->refresh / 1000, 10, "");
}

// Looks at these six fields only; a spec that holds nothing but a timing block, flags or pages
// still counts as null. The pointer itself must be valid.
u32 _i_spec_is_null(const mode_spec* spec) {
  return !spec->xres && !spec->yres && !spec->colormode && !spec->bpp && !spec->hfreq && !spec->refresh;
}
