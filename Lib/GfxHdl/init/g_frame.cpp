// GLINT and PERMEDIA frame layout: the spec_frame slot that fits a new
// mode's frame to the board. The frame width must be a line length the
// graphics core can address as a sum of a few powers of two, the height
// follows from the board's memory, and fixed per-board rules decide when a
// mode is double-buffered.
#include "g_gen.h"

namespace {

bool is_permedia_board(u16 board) {
  switch (board) {
    case GFX_BOARD_VELARA_220:
    case GFX_BOARD_VELARA_DUO:
    case GFX_BOARD_VELARA_LITE_2:
    case GFX_BOARD_VELARA_LITE_2_AGP:
    case GFX_BOARD_VELARA_LITE_8:
    case GFX_BOARD_VELARA_LITE_2V:
    case GFX_BOARD_VELARA_LITE_2R:
    case GFX_BOARD_VELARA_PRO_2V:
    case GFX_BOARD_VELARA_PRO_2R:
      return true;
    default: return false;
  }
}

}  // namespace

GFX_ERR _i_glint_check_frame(HDL* h, u32 width) {
  const u32 terms = GfxHwQueryGlintChipCode(h) == GLINT_CHIP_MX ? 4 : 3;
  u32 sum = 0, taken = 0;
  for (u32 bit = 11; bit >= 5 && taken < terms; bit--) {
    if (width & (1u << bit)) {
      sum += 1u << bit;
      taken++;
    }
  }
  return width != 0 && sum == width ? GFX_OK : GFX_ERR_BAD_FRAME;
}

GFX_ERR _i_glint_get_valid_frame(HDL* h, mode_spec* spec, u32* width, u32* height) {
  const hdw_record* r = h->rec[0];
  const u16 chip = GfxHwQueryGlintChipCode(h);
  u32 m = r->mem_size;
  if (r->board_code == GFX_BOARD_VELARA_100) m = 4096;
  if (r->board_code == GFX_BOARD_VELARA_PRO_DUAL || r->board_code == GFX_BOARD_VELARA_PRO_GEOMETRY) m = 8192;

  u32 w = *width;
  if (glint_is_p2(chip) && w > 1792) w = 2048;
  const u32 bpp = spec->bpp;
  const u32 lines = w && bpp ? (u32)((uint64_t)m * 8192 / w / bpp) : 0;
  *width = w;
  *height = lines;

  if (spec->yres > lines) return GFX_ERR_BAD_FRAME;
  if (chip == GLINT_CHIP_PERMEDIA && (w > 1536 || spec->yres > 1024)) return GFX_ERR_BAD_FRAME;
  GFX_ERR st = _i_glint_check_frame(h, w);
  if (st != GFX_OK) return st;
  // A PERMEDIA addresses its lines through three partial products; a width
  // they cannot add up to would leave the chip with a line length it does
  // not have.
  if (chip == GLINT_CHIP_PERMEDIA) {
    u32 codes[4];
    st = _i_glint_compute_pp_permedia(w, codes);
  }
  return st;
}

GFX_ERR _i_glint_spec_frame(HDL* h, u16, mode_spec* spec) {
  const hdw_record* r = h->rec[0];
  if (!r) return GFX_ERR_BAD_HANDLE;
  const u16 chip = GfxHwQueryGlintChipCode(h);
  const u16 board = r->board_code;
  const u32 caller_width = spec->frame_width;
  const u32 p = spec->pages;

  u32 w = glint_is_p2(chip) && caller_width && caller_width >= spec->xres ? caller_width : spec->xres;
  u32 lines = 0;
  GFX_ERR status = _i_glint_get_valid_frame(h, spec, &w, &lines);
  if (status == GFX_OK && caller_width && caller_width != w) status = GFX_WARN_SPEC_MODIFIED;

  if (board == GFX_BOARD_VELARA_LITE) lines /= 2;
  spec->frame_width = (u16)w;
  spec->frame_height = (u16)(lines > 0xFFFF ? 0xFFFF : lines);

  const bool caller_double = (spec->flags & GFX_MODE_DOUBLE_BUFFER) != 0;
  bool forced = false;
  if ((board == GFX_BOARD_VELARA_200_PRO || board == GFX_BOARD_VELARA_PRO) && p != 1 && spec->bpp == 32 &&
      spec->frame_width <= 1152)
    forced = true;
  else if ((board == GFX_BOARD_VELARA_PRO_DUAL || board == GFX_BOARD_VELARA_PRO_GEOMETRY) && p != 1)
    forced = true;
  else if (board == GFX_BOARD_VELARA_100 && r->mem_size > 4096)
    forced = true;
  // A board's own double-buffering rule gives way when two buffers of the
  // mode do not fit the memory: the mode is shown single-buffered instead.
  if (forced && board != GFX_BOARD_VELARA_PRO_DUAL && board != GFX_BOARD_VELARA_PRO_GEOMETRY &&
      spec->frame_height / 2 < spec->yres)
    forced = false;

  if (forced) {
    spec->pages = 2;
    spec->flags |= GFX_MODE_DOUBLE_BUFFER;
  } else if (caller_double) {
    spec->pages = 2;
  } else if (is_permedia_board(board) && p >= 2) {
    spec->flags |= GFX_MODE_DOUBLE_BUFFER;
    spec->pages = (u16)p;
  } else {
    spec->pages = 1;
  }

  if (board != GFX_BOARD_VELARA_PRO_DUAL && board != GFX_BOARD_VELARA_PRO_GEOMETRY)
    spec->frame_height = (u16)(spec->frame_height / spec->pages);
  // Every buffer must still hold the visible lines; more pages than the
  // memory has room for are refused rather than overlapped.
  if (status == GFX_OK || status == GFX_WARN_SPEC_MODIFIED)
    if (spec->frame_height < spec->yres) status = GFX_ERR_BAD_FRAME;
  if (status == GFX_OK && p && p != spec->pages) status = GFX_WARN_SPEC_MODIFIED;
  return status;
}
