// Board detection and selection: the multi-board state, the per-family slot
// table, the device records a handle creates, the memory-clock accessors and
// the ROM string search.
#include <cstring>

#include "gfxfamily.h"
#include "gfxhw.h"
#include "gfxint.h"
#include "gfxos.h"

// Finds the boards, controls which one is selected, and creates and exports the device records a
// handle works with. This table maps a family word to its backend functions; detection, record
// creation and export dispatch through it by way of _i_family_slots. A scan runs from
// _i_find_boards into _i_multiboard, which orders the board slots, selects the requested one and
// asks its backend about it. _i_init_hdw then attaches the context's records to the handle, and
// _i_export_hdw later copies the filled private record into the HDW one. The memory-clock
// accessors and the bounded ROM searches stand apart from that path.
gfx_family_slots gfx_family_table[GFX_FAMILY_ROWS] = {
    {.family = GFX_FAMILY_S3,
     .rec_size = HDW_REC_SIZE_S3,
     .hdw_size = HDW_SIZE_S3,
     .board_found = _i_ks3_board_found,
     .export_family = _i_ks3_export_hdw_family,
     .get_boardinfo = _i_ks3_get_boardinfo,
     .destroy_handle = _i_ks3_destroy_handle,
     .eerom_flush = _i_ks3_eerom_flush,
     .eerom_read = _i_ks3_eerom_read,
     .eerom_write = _i_ks3_eerom_write,
     .pre_init = _i_ks3_pre_init,
     .post_init = _i_ks3_post_init,
     .fill_from_config = nullptr},
    {.family = GFX_FAMILY_3D,
     .rec_size = HDW_REC_SIZE_3D,
     .hdw_size = HDW_SIZE_3D,
     .board_found = _i_glint_board_found,
     .export_family = _i_glint_export_hdw_family,
     .get_boardinfo = _i_glint_get_boardinfo,
     .destroy_handle = _i_glint_destroy_handle,
     .eerom_flush = _i_glint_eerom_flush,
     .eerom_read = _i_glint_eerom_read,
     .eerom_write = _i_glint_eerom_write,
     .pre_init = _i_glint_pre_init,
     .post_init = _i_glint_post_init,
     .fill_from_config = _i_glint_fill_handle},
};

// Returns NULL for a family without a row, so callers must treat that as an unsupported board
// rather than use the result directly.
const gfx_family_slots* _i_family_slots(u16 family) {
  for (const gfx_family_slots& row : gfx_family_table)
    if (row.family == family) return &row;
  return nullptr;
}

// ---- Selection -----------------------------------------------------------

void _i_select_none(HDL*, board_entry* e, u16 on) {
  if (e) e->select_state = on;
}

// Does nothing when the entry is already in the requested state, which saves the configuration
// access. Otherwise it edits the PCI command register at offset 4: a value of 0x0007 becomes
// 0x0006 on deselection, because only bit 0 is cleared.
void _i_select_pci(HDL* h, board_entry* e, u16 on) {
  if (!e || e->select_state == on) return;
  u16 cmd = _i_pci_read_word(h, e->address, 4);
  if (on == 1)
    cmd |= 3;  // I/O and memory decoding
  else
    cmd &= (u16)~1u;  // I/O decoding off; memory decoding stays on
  _i_pci_write_word(h, e->address, 4, cmd);
  e->select_state = on;
}

namespace {

// Index -1 stands for the system VGA and has an entry only when system_vga is set; otherwise the
// call has no effect.
void switch_entry(HDL* h, MBS* mbs, i16 n, u16 on) {
  board_entry* e = nullptr;
  if (n >= 0 && n < GFX_MAX_BOARDS)
    e = &mbs->entry[n];
  else if (n == -1 && mbs->system_vga)
    e = &mbs->vga_entry;
  if (e && e->select) e->select(h, e, on);
}

}  // namespace

// Board -1 is the system VGA. An entry in state 2 is refused before the current board is touched,
// so the selection stays as it was.
void _i_selectboard(HDL* h, i16 n) {
  if (!h || !h->mbs) return;
  MBS* mbs = h->mbs;
  if (n < -1 || n >= GFX_MAX_BOARDS || n == mbs->selected) return;
  if (n != -1 && mbs->entry[n].select_state == 2) return;
  // The old board is switched off before the new one is switched on, so two boards do not decode
  // the same I/O ports at once.
  switch_entry(h, mbs, mbs->selected, 0);
  mbs->selected = n;
  switch_entry(h, mbs, n, 1);
}

void GfxBoardSelect(HDL* h) {
  if (!h || !h->rec[0]) return;
  _i_selectboard(h, (i16)h->rec[0]->board_num);
}

// Without a system VGA, board 0 takes its place.
void GfxBoardSelectVGA(HDL* h) {
  if (!h || !h->mbs) return;
  _i_selectboard(h, h->mbs->system_vga ? (i16)-1 : (i16)0);
}

// Replaces the two low command bits (I/O and memory decoding) and keeps the rest: 0x0107 with bits
// 2 becomes 0x0106.
void GfxPCIslotControl(HDL* h, u16 board, u16 bits) {
  if (!h || !h->mbs || board >= GFX_MAX_BOARDS) return;
  u16 address = h->mbs->entry[board].address;
  u16 cmd = _i_pci_read_word(h, address, 4);
  cmd = (u16)((cmd & ~3u) | (bits & 3u));
  _i_pci_write_word(h, address, 4, cmd);
}

void _i_vga_wakeup(HDL* h, u16 kind, u16 setup_port, u16 enable_port) {
  u32 enable = _i_xlate_port(h, enable_port);
  // Kind 0 needs a single write to the enable port; the other kinds go through the setup port.
  if (kind == 0) {
    _i_outb(h, enable, 1);
    return;
  }
  u32 setup = _i_xlate_port(h, setup_port);
  // The enable port's value is read before the sequence starts and written back as its last step,
  // so the order of these accesses matters.
  u8 kept = _i_inb(h, enable);
  _i_outb(h, setup, kind == 4 ? 0x18 : 0x28);
  _i_outb(h, enable, 1);
  _i_outb(h, setup, 0x0E);
  _i_outb(h, enable, kept);
}

// ---- Multi-board state and detection -------------------------------------

void _i_init_mbs(HDL*, MBS* mbs) {
  if (!mbs) return;
  mbs->scan_order = 0;
  mbs->board_count = 0;
  mbs->system_vga = 0;
  mbs->vga_entry.bus_kind = GFX_BUS_NONE;
  mbs->vga_entry.select = _i_select_none;
  mbs->vga_entry.name = "No system VGA";
  for (board_entry& e : mbs->entry) {
    e.bus_kind = GFX_BUS_NONE;
    e.select = _i_select_none;
    e.name = "NONE";
  }
  for (GFX_ERR& r : mbs->result) r = GFX_ERR_NO_BOARD;
}

namespace {

// Swaps boards i and i+1: entry, VGA port record and detection result.
void swap_boards(MBS* mbs, u32 i, u8* buffer) {
  // The three parts must move together, since they share the board index. The caller's buffer
  // holds one record at a time, so it has to fit the larger of the two types.
  std::memcpy(buffer, &mbs->entry[i], sizeof(board_entry));
  std::memcpy(&mbs->entry[i], &mbs->entry[i + 1], sizeof(board_entry));
  std::memcpy(&mbs->entry[i + 1], buffer, sizeof(board_entry));
  std::memcpy(buffer, &mbs->io[i], sizeof(IO));
  std::memcpy(&mbs->io[i], &mbs->io[i + 1], sizeof(IO));
  std::memcpy(&mbs->io[i + 1], buffer, sizeof(IO));
  GFX_ERR r = mbs->result[i];
  mbs->result[i] = mbs->result[i + 1];
  mbs->result[i + 1] = r;
}

// One buffer serves both record types in turn; the assertion below stops the build if either
// outgrows it.
constexpr u32 kSwapBufferSize = 56;
static_assert(kSwapBufferSize >= sizeof(IO) && kSwapBufferSize >= sizeof(board_entry));

}  // namespace

// Scans for boards, puts the slots in their final order and returns the state of board n in that
// order.
GFX_ERR _i_multiboard(HDL* h, u16 n) {
  if (!h || !h->mbs || n >= GFX_MAX_BOARDS) return GFX_ERR_BAD_BOARDNUM;
  MBS* mbs = h->mbs;
  _i_pci_init(h);

  // The S3 family is tried first, and the 3D family only when that attempt finds nothing.
  if (_i_os_detect_board(h, GFX_FAMILY_S3, n))
    mbs->entry[n].family = GFX_FAMILY_S3;
  else if (_i_os_detect_board(h, GFX_FAMILY_3D, n))
    mbs->entry[n].family = GFX_FAMILY_3D;

  // Clamped so that the swaps below stay inside the slot arrays.
  u32 count = mbs->board_count < GFX_MAX_BOARDS ? mbs->board_count : GFX_MAX_BOARDS;
  u8* buffer = nullptr;
  // Without a scratch buffer the reordering is skipped and detection carries on with the slots as
  // found; primary_pos is then kept.
  if (count >= 1 && h->cbft && h->cbft->alloc_list)
    buffer = static_cast<u8*>(h->cbft->alloc_list(kSwapBufferSize));
  if (buffer) {
    // Rotation: the primary display device becomes board 0. It happens once
    // per context; the position is consumed here.
    u32 passes = mbs->primary_pos <= GFX_MAX_BOARDS ? mbs->primary_pos : 0;
    // One pass of neighbour swaps carries entry 0 to the end. With three boards A B C and
    // primary_pos 1, the result is B C A, so the board at position 1 becomes board 0.
    for (u32 p = 0; p < passes; p++)
      for (u32 i = 0; i + 1 < count; i++) swap_boards(mbs, i, buffer);
    mbs->primary_pos = 0;

    // Unusable entries go to the end, keeping their order; entry 0 stays.
    u32 moved = 0;
    // Walks from the back so that unusable entries keep their relative order. With A U1 B U2, U2
    // is already last and moved becomes 1; U1 at index 1 then has target 2 and is swapped once,
    // giving A B U1 U2. Since count is at least 1 here, count - 1 cannot wrap.
    for (u32 i = count - 1; i >= 1; i--) {
      if (mbs->entry[i].family != GFX_FAMILY_UNUSABLE) continue;
      u32 target = count - 1 - moved;
      for (u32 j = i; j < target; j++) swap_boards(mbs, j, buffer);
      moved++;
    }
    if (h->cbft->free_list) h->cbft->free_list(buffer);
  }

  // Read after the reordering, so n names a position in the final order rather than the order of
  // discovery.
  GFX_ERR result = mbs->result[n];
  if (result == GFX_OK) {
    // The board is selected before its backend is called.
    _i_selectboard(h, (i16)n);
    u16 family = mbs->entry[n].family;
    const gfx_family_slots* row = _i_family_slots(family);
    if (row && row->board_found)
      result = row->board_found(h, n);
    else if (row)
      result = GFX_OK;
    else if (family == GFX_FAMILY_UNUSABLE)
      result = GFX_ERR_UNSUPPORTED_BOARD;
    else
      result = GFX_ERR_BAD_BOARDCODE;
  } else {
    // A slot with a failed result is not selected; control goes back to the VGA board.
    GfxBoardSelectVGA(h);
  }
  return result;
}

GFX_ERR _i_find_boards(HDL* h, u16 n) {
  if (n >= GFX_MAX_BOARDS) return GFX_ERR_BAD_BOARDNUM;
  if (!h || !h->ctx) return GFX_ERR_NULL_HANDLE;
  GFX_ERR status = _i_multiboard(h, n);
  if (status == GFX_OK) {
    // The option record is attached only after a successful scan, by which time index n refers to
    // the final board order.
    _i_ref_struct(&h->opt, &h->ctx->opt[n]);
    _i_pci_detect_new_capabilities(h, n);
  }
  return status;
}

// ---- Device records -------------------------------------------------------

GFX_ERR _i_init_hdw(HDL* h, u16 dev, u16 family, u16 board) {
  if (!h || !h->ctx || !h->cbft || dev >= GFX_MAX_DEVICES || board >= GFX_MAX_BOARDS) return GFX_ERR_BAD_HANDLE;
  lib_context* ctx = h->ctx;
  CBFT* cbft = h->cbft;
  const gfx_family_slots* row = _i_family_slots(family);
  // An unknown family still gets sizes for its headers, so both records are well formed even
  // though the call fails further down. The clamps keep the stated sizes within the allocated
  // blocks.
  u16 rec_size = row ? row->rec_size : (u16)HDW_REC_SIZE_OTHER;
  u16 hdw_size = row ? row->hdw_size : (u16)HDW_SIZE_OTHER;
  if (rec_size > sizeof(hdw_record)) rec_size = sizeof(hdw_record);
  if (hdw_size > sizeof(HDW)) hdw_size = sizeof(HDW);

  // Both blocks are allocated at the largest family size, so that the device
  // can later be re-created under any family; each is allocated only when
  // missing, so a retry after a half-failed attempt completes the pair.
  if (!ctx->rec[board][dev] && cbft->alloc) {
    ctx->rec[board][dev] = static_cast<hdw_record*>(cbft->alloc(sizeof(hdw_record)));
    if (ctx->rec[board][dev]) std::memset(ctx->rec[board][dev], 0, sizeof(hdw_record));
  }
  if (!ctx->hdw[board][dev] && cbft->alloc) {
    ctx->hdw[board][dev] = static_cast<HDW*>(cbft->alloc(sizeof(HDW)));
    if (ctx->hdw[board][dev]) std::memset(ctx->hdw[board][dev], 0, sizeof(HDW));
  }
  hdw_record* rec = ctx->rec[board][dev];
  HDW* hdw = ctx->hdw[board][dev];
  if (!rec || !hdw) return GFX_ERR_ALLOC_HANDLE;

  // A board name left by an earlier handle of this board would be lost by the
  // re-zeroing below (a new block was zeroed above). Only device 0 owns it;
  // the copies of devices 1 and 2 are dropped with it.
  if (dev == 0 && rec->board_name && cbft->free) _i_free_boardname(h, rec);
  // The records belong to the context and are reused by later handles of the same board, so old
  // contents are cleared before the new headers are written.
  std::memset(rec, 0, sizeof(hdw_record));
  _i_ver_struct(rec, rec_size);
  std::memset(hdw, 0, sizeof(HDW));
  _i_ver_struct(hdw, hdw_size);
  h->rec[dev] = rec;
  h->hdw[dev] = hdw;

  rec->family = family;
  rec->board_num = board;
  // By now the records are attached to the handle with family and board number set, but an unknown
  // family gets no backend functions.
  if (!row) return GFX_ERR_UNSUPPORTED_BOARD;
  rec->get_boardinfo = row->get_boardinfo;
  rec->destroy_handle = row->destroy_handle;
  rec->eerom_flush = row->eerom_flush;
  rec->eerom_read = row->eerom_read;
  rec->eerom_write = row->eerom_write;
  rec->pre_init = row->pre_init;
  rec->post_init = row->post_init;
  return GFX_OK;
}

// Copies the shared fields from the private record to the HDW one. The board name is copied as a
// pointer, so both records refer to the same string and neither copy may be used once it is freed.
void _i_export_hdw_common(HDL* h, u16 dev) {
  if (!h || dev >= GFX_MAX_DEVICES || !h->rec[dev] || !h->hdw[dev]) return;
  const hdw_record* r = h->rec[dev];
  HDW* d = h->hdw[dev];
  d->family = r->family;
  d->board_code = r->board_code;
  d->board_name = r->board_name;
  d->dac_code = r->dac_code;
  d->dac_rev = r->dac_rev;
  d->clock_code = r->clock_code;
  d->chip_code = r->chip_code;
  d->chip_rev = r->chip_rev;
  d->bus_type = r->bus_type;
  d->mclk = r->mclk;
  d->max_pixclk = r->max_pixclk;
  d->mem_size = r->mem_size;
  d->board_num = r->board_num;
  d->fifo_depth = r->fifo_depth;
  d->w52 = r->w56;
  d->eerom_flags = r->eerom_flags;
  d->state_flags = r->state_flags;
  d->h_div = r->h_div;
  d->h_mul = r->h_mul;
  d->h_third = r->h_third;
  d->h_gran = r->h_gran;
  d->la_index = r->la_index;
  d->ra_index = r->ra_index;
}

GFX_ERR _i_export_hdw(HDL* h) {
  if (!h) return GFX_OK;
  for (u16 d = 0; d < GFX_MAX_DEVICES; d++) {
    // Devices that are not marked present, or that lack one of the two records, are passed over
    // without an error.
    if (!GfxOptionQuery(h, (u16)(GFX_OPT_DEV0_PRESENT + d)) || !h->rec[d] || !h->hdw[d]) continue;
    _i_export_hdw_common(h, d);
    // Runs after the common copy, so a family's export can build on or replace the common fields.
    _i_export_hdw_family(h, d);
  }
  return GFX_OK;
}

void _i_export_hdw_family(HDL* h, u16 dev) {
  if (!h || dev >= GFX_MAX_DEVICES || !h->rec[dev] || !h->hdw[dev]) return;
  const gfx_family_slots* row = _i_family_slots(h->rec[dev]->family);
  if (row && row->export_family) row->export_family(h, dev);
}

// ---- Memory clock ----------------------------------------------------------

namespace {

bool device_present(HDL* h, u16 dev) {
  return h && dev < GFX_MAX_DEVICES && GfxOptionQuery(h, (u16)(GFX_OPT_DEV0_PRESENT + dev)) && h->rec[dev];
}

}  // namespace

GFX_ERR GfxHwMCLKGet(HDL* h, u16 dev, u32* hz) {
  // Cleared before the device is checked, so a failing call leaves 0 in the output.
  if (hz) *hz = 0;
  if (!hz || !device_present(h, dev)) return GFX_ERR_BAD_HANDLE;
  *hz = h->rec[dev]->mclk;
  return GFX_OK;
}

// Updates both records so that they agree on the clock. Only the stored figure changes; the chip
// is not programmed here.
GFX_ERR GfxHwMCLKSet(HDL* h, u16 dev, u32 hz) {
  if (!device_present(h, dev)) return GFX_ERR_BAD_HANDLE;
  h->rec[dev]->mclk = hz;
  if (h->hdw[dev]) h->hdw[dev]->mclk = hz;
  return GFX_OK;
}

// ---- ROM string search -----------------------------------------------------

u32 _i_search_rom_string(HDL* h, u32 start, u32 length, const char* pattern, u16 mode) {
  // A return of 0 means no match, so it cannot tell a match at offset 0 from a miss. An empty
  // pattern matches at start.
  if (!pattern || mode > 3) return 0;
  const u8* p = reinterpret_cast<const u8*>(pattern);
  size_t n = std::strlen(pattern);
  // Signed: a range shorter than the pattern holds no position at all.
  int64_t positions = (int64_t)length - (int64_t)n + 1;
  // A length of 10 and a pattern of 4 bytes give 7 positions, 0 to 6, so no comparison reads past
  // the range.
  for (int64_t pos = 0; pos < positions; pos++) {
    u32 at = start + (u32)pos;
    size_t k = 0;
    for (; k < n; k++) {
      u8 b = _i_loadb(h, at + (u32)k);
      u8 c = p[k];
      bool same;
      // Mode 1 expects pattern bytes stored shifted left by one: 0x82 becomes 0x41 and matches
      // 'A'. A shifted '?' matches any byte.
      if (mode == 1) {
        c >>= 1;
        same = c == '?' || c == b;
      } else if (mode == 3) {
        same = (u8)(c | 0x20) == (u8)(b | 0x20);
      } else {
        same = c == b;
      }
      if (!same) break;
    }
    if (k == n) return at;
  }
  return 0;
}

namespace {
constexpr u32 kVersionSearch = 0x500;     // the signature lies in the ROM's first bytes
constexpr u32 kVersionLineLimit = 0x100;  // bound of the signature's line and its separators
const char kMakerSignature[] = "Tavo Graphics Systems";
bool printable(u8 b) { return b >= 0x20 && b < 0x7F; }
}  // namespace

// The version text is the first printable line after the line holding the
// maker's signature. Every scan is bounded.
u32 _i_search_rom_version(HDL* h, u32 start, char* out, u32 size) {
  if (!out || size == 0) return 0;
  // Leaves an empty string in the buffer for the early returns below.
  out[0] = 0;
  u32 at = _i_search_rom_string(h, start, kVersionSearch, kMakerSignature, 0);
  if (!at) return 0;
  // The limit counts from the start of the signature, so the 21 signature bytes skipped next are
  // part of the 0x100.
  u32 end = at + kVersionLineLimit;
  at += (u32)(sizeof kMakerSignature - 1);
  while (at < end && printable(_i_loadb(h, at))) at++;   // rest of the signature's line
  while (at < end && !printable(_i_loadb(h, at))) at++;  // line ends and padding
  if (at >= end) return 0;
  u32 n = 0;
  // Stops one byte short of size to leave room for the terminator: with size 4, the text "1.23" is
  // cut to "1.2".
  for (; n + 1 < size; n++) {
    u8 b = _i_loadb(h, at + n);
    if (!printable(b)) break;
    out[n] = (char)b;
  }
  out[n] = 0;
  // With size 1 nothing can be copied, so n is 0 and the call reports no version.
  return n ? at : 0;
}
