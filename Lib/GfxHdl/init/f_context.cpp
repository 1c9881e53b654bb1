// Library context and board handles: creation, initialisation (detection,
// family backend, EEPROM facts, consistency checks) and destruction.
#include <cstring>

#include "gfxhw.h"
#include "gfxint.h"
#include "gfxos.h"

// Builds and tears down the library context and the board handles that depend on it.
// GfxContextCreate or GfxContextConnect must run first, because they set the two globals from
// which handle creation takes its allocator and per-board tables. A handle is allocated, then
// initialised either through a board scan or from a configuration block passed in; both routes end
// in finish_init, and a failure once work has begun is unwound through GfxHandleDestroy. Handles
// borrow device, option and port records that live in the context, so GfxContextDestroy takes down
// the listed handles before it frees the device records.
lib_context* master_handle = nullptr;
// A private copy of the caller's callback table. It is set and cleared together with
// master_handle, so code here may expect both or neither.
CBFT* master_cbft = nullptr;

namespace {

// One permitted pairing. If a board code had several rows, a match with one of them would be
// enough.
struct board_chip_row {
  u16 board_code;
  u16 chip_code;
};

// Board codes that only exist with one chip.
const board_chip_row boardcode_vs_chip_id[16] = {
    {0x951, 0x883D},
    {0x952, 0x883D},
    {0x960, 0x883D},
    {0x962, 0x883D},
    {GFX_BOARD_VELARA_LITE_2, GLINT_CHIP_P2},
    {GFX_BOARD_VELARA_LITE_2_AGP, GLINT_CHIP_P2},
    {GFX_BOARD_VELARA_LITE_2R, GLINT_CHIP_P2A},
    {GFX_BOARD_VELARA_PRO_2R, GLINT_CHIP_P2A},
    {GFX_BOARD_VELARA_LITE_2V, GLINT_CHIP_P2V},
    {GFX_BOARD_VELARA_PRO_2V, GLINT_CHIP_P2V},
    {GFX_BOARD_VELARA_PRO_GEOMETRY, GLINT_CHIP_GAMMA},
    {0xC10, 0x0018},
    {0xC12, 0x0018},
    {0xC11, 0x8018},
    {0xC13, 0x8018},
    {0xC14, 0x8018},
};

// finish_init refuses this chip even when all earlier steps succeeded.
constexpr u16 kChipS3_805 = 0xA0;
constexpr u16 kEeromItemWidthMM = 11;
constexpr u16 kEeromItemHeightMM = 12;

// The caller's table is an array of 32-bit words, so this relies on function addresses fitting in
// 32 bits. The slot is not tested for 0 here; callers check it first.
gfx_alloc_fn slot_alloc(const u32* table, u32 slot) { return reinterpret_cast<gfx_alloc_fn>(table[slot]); }
gfx_free_fn slot_free(const u32* table, u32 slot) { return reinterpret_cast<gfx_free_fn>(table[slot]); }

// Allocates and heads the two per-handle records. A record that could not be
// allocated leaves its slot NULL; destruction frees what is there.
GFX_ERR alloc_handle_records(HDL* h) {
  CBFT* cbft = h->cbft;
  if (!cbft || !cbft->alloc) return GFX_ERR_ALLOC_HANDLE;
  GDC* gdc = static_cast<GDC*>(cbft->alloc(sizeof(GDC)));
  if (gdc) {
    // Zeroing has to precede _i_ver_struct, or the header it writes would be wiped.
    std::memset(gdc, 0, sizeof(GDC));
    _i_ver_struct(gdc, sizeof(GDC));
    h->gdc = gdc;
  }
  // Tried even when the first allocation failed; the outcome of both is judged together at the
  // end.
  call_ptr_ext* ext = static_cast<call_ptr_ext*>(cbft->alloc(sizeof(call_ptr_ext)));
  if (ext) {
    std::memset(ext, 0, sizeof(call_ptr_ext));
    _i_ver_struct(ext, sizeof(call_ptr_ext));
    h->ext[0] = ext;
    // Runs after ext[0] is set, because the function finds the record through the handle.
    _i_pre_init_call_ptr(h);
  }
  return gdc && ext ? GFX_OK : GFX_ERR_ALLOC_HANDLE;
}

// A device without a record or a board-info entry counts as success, so the step is optional for a
// family.
GFX_ERR device_boardinfo(HDL* h, u16 dev) {
  hdw_record* rec = h->rec[dev];
  if (!rec || !rec->get_boardinfo) return GFX_OK;
  return rec->get_boardinfo(h, dev);
}

// The common end of both initialisations, once device 0 is filled: name,
// screen size, further devices, export and the consistency checks.
GFX_ERR finish_init(HDL* h, u16 board) {
  GFX_ERR status = GFX_OK;
  _i_get_boardname(h);
  u16 width_mm = 0, height_mm = 0;
  // Both sizes stay 0 when the option is off or an item cannot be read. That 0 is stored as well,
  // so the shared GHW record does not keep figures from an earlier handle.
  if (GfxOptionQuery(h, GFX_OPT_EEROM)) {
    u32 v = 0;
    if (_i_obsolete_1(h, kEeromItemWidthMM, &v) == GFX_OK) width_mm = (u16)v;
    v = 0;
    if (_i_obsolete_1(h, kEeromItemHeightMM, &v) == GFX_OK) height_mm = (u16)v;
  }
  if (h->ghw) {
    h->ghw->screen_width_mm = width_mm;
    h->ghw->screen_height_mm = height_mm;
  }

  if (GfxOptionQuery(h, GFX_OPT_MAKE_DEV1)) {
    // Device 1 takes the family of device 0, except that an S3 device 0 is paired with a 3D-family
    // device 1. Without a record for device 0 the 3D family is assumed.
    u16 family = h->rec[0] ? h->rec[0]->family : (u16)GFX_FAMILY_3D;
    if (family == GFX_FAMILY_S3) family = GFX_FAMILY_3D;
    status = _i_init_hdw(h, 1, family, board);
    if (status == GFX_OK) status = device_boardinfo(h, 1);
  }
  if (status == GFX_OK && GfxOptionQuery(h, GFX_OPT_MAKE_DEV2)) {
    status = _i_init_hdw(h, 2, GFX_FAMILY_3D, board);
    if (status == GFX_OK) status = device_boardinfo(h, 2);
  }

  // Must precede the checks below: they read chip and board codes from the HDW records, which this
  // call fills from the device records. It also runs after a failed device step, whose status is
  // kept.
  _i_export_hdw(h);
  if (h->gdc) h->gdc->screen_mode = 1;  // the board still shows its text mode

  if (status == GFX_OK && h->hdw[0] && h->hdw[0]->chip_code == kChipS3_805) status = GFX_ERR_UNSUPPORTED_BOARD;
  if (status == GFX_OK) status = _i_verify_handle(h);
  return status;
}

// Failure of an initialisation: no handle is left behind.
GFX_ERR fail_init(HDL** handle, GFX_ERR status) {
  HDL* h = *handle;
  // Selection goes through h->mbs, so it has to be switched back before GfxHandleDestroy zeroes
  // and frees the handle.
  GfxBoardSelectVGA(h);
  GfxHandleDestroy(h);
  *handle = nullptr;
  return status;
}

}  // namespace

// ---- Context ---------------------------------------------------------------

GFX_ERR GfxContextCreate(const u32* callbacks, lib_context** out) {
  // Slots 4 and 5 are the allocate and free pair for the context, slots 6 and 7 the pair for the
  // callback copy. Both allocators are mandatory, while a free slot may be 0.
  if (!callbacks || !callbacks[4] || !callbacks[6]) return GFX_ERR_ALLOC_CONTEXT;
  CBFT* cbft = static_cast<CBFT*>(slot_alloc(callbacks, 6)(sizeof(CBFT)));
  lib_context* ctx = static_cast<lib_context*>(slot_alloc(callbacks, 4)(sizeof(lib_context)));
  if (!cbft || !ctx) {
    // Neither half is kept without the other.
    if (cbft && callbacks[7]) slot_free(callbacks, 7)(cbft);
    if (ctx && callbacks[5]) slot_free(callbacks, 5)(ctx);
    master_cbft = nullptr;
    master_handle = nullptr;
    return GFX_ERR_ALLOC_CONTEXT;
  }
  master_cbft = cbft;
  master_handle = ctx;

  // Copies sizeof(CBFT) bytes, so the caller's table must be at least that long.
  std::memcpy(cbft, callbacks, sizeof(CBFT));
  _i_ver_struct(cbft, sizeof(CBFT));  // slot 3 keeps the caller's value

  std::memset(ctx, 0, sizeof(lib_context));
  _i_ver_struct(ctx, sizeof(lib_context));
  for (u32 b = 0; b < GFX_MAX_BOARDS; b++) {
    _i_ver_struct(&ctx->ghw[b], sizeof(GHW));
    _i_ver_struct(&ctx->opt[b], sizeof(OPT));
    _i_ver_struct(&ctx->off[b], sizeof(OFF));
    _i_ver_struct(&ctx->spare[b], sizeof(SPARE56));
    _i_ver_struct(&ctx->crt[b], sizeof(CRT));
    _i_ver_struct(&ctx->membases[b], sizeof(MEMBASES));
  }
  for (u32 b = 0; b < GFX_MAX_BOARDS; b++) _i_ver_struct(&ctx->mbs.io[b], sizeof(IO));
  _i_ver_struct(&ctx->mbs, sizeof(MBS));
  // Follows the zeroing because the board slots need non-zero defaults, such as GFX_ERR_NO_BOARD
  // as their result.
  _i_init_mbs(nullptr, &ctx->mbs);

  ctx->handles = nullptr;
  if (out) *out = ctx;
  return GFX_OK;
}

// Adopts an existing context with a fresh copy of the callback table. Slot 4 is not required, as
// no context is allocated. The top byte of the version must be 4: 0x04010000 >> 24 gives 0x04 and
// passes, while 0x05000000 is refused.
GFX_ERR GfxContextConnect(lib_context* ctx, const u32* callbacks) {
  if (!callbacks || !callbacks[6]) return GFX_ERR_ALLOC_CONTEXT;
  // The context is checked first, so that a refused context costs nothing.
  if (!ctx || ctx->hdr.magic != GFX_MAGIC || (ctx->hdr.version >> 24) != 0x04) return GFX_ERR_BAD_CONTEXT;
  CBFT* cbft = static_cast<CBFT*>(slot_alloc(callbacks, 6)(sizeof(CBFT)));
  if (!cbft) return GFX_ERR_ALLOC_CONTEXT;
  std::memcpy(cbft, callbacks, sizeof(CBFT));
  master_cbft = cbft;
  master_handle = ctx;
  return GFX_OK;
}

// Answers from the stored detection state without a new scan. A scan can reorder the slots, so a
// board number refers to the order at the time of the call.
GFX_ERR GfxContextBoardQuery(lib_context* ctx, u16 board, GFX_BOARD_STATUS* out) {
  if (!ctx || ctx != master_handle) return GFX_ERR_BAD_CONTEXT;
  if (board >= GFX_MAX_BOARDS) return GFX_ERR_BAD_BOARDNUM;
  if (!out) return GFX_ERR_NULL;
  const board_entry& e = ctx->mbs.entry[board];
  *out = GFX_BOARD_STATUS{e.family, e.bus_kind, e.address, e.select_state, e.name, ctx->mbs.result[board],
                          ctx->mbs.board_count, 0};
  return GFX_OK;
}

GFX_ERR GfxContextDestroy(lib_context* ctx) {
  if (!ctx || ctx != master_handle) return GFX_ERR_BAD_CONTEXT;
  GFX_ERR status = GFX_OK;
  // Handles are unhooked before destruction, so the list head is already valid when
  // GfxHandleDestroy walks the list. The first failure ends this loop and fixes the returned
  // status.
  while (status == GFX_OK && ctx->handles) {
    HDL* h = ctx->handles;
    ctx->handles = h->next;
    h->next = nullptr;
    status = GfxHandleDestroy(h);
  }
  // After a failing destruction the remaining handles are destroyed as well
  // (their results do not change the status): none is left pointing into the
  // context that is freed below.
  while (ctx->handles) {
    HDL* h = ctx->handles;
    ctx->handles = h->next;
    h->next = nullptr;
    GfxHandleDestroy(h);
  }

  CBFT* cbft = master_cbft;
  if (cbft) {
    // Device records outlive their handles and are released here, after the listed handles are
    // gone, because handle destruction still calls through h->rec.
    _i_pci_rc_free_BAR_list(ctx, cbft);
    for (u32 b = 0; b < GFX_MAX_BOARDS; b++) {
      for (u32 d = 0; d < GFX_MAX_DEVICES; d++) {
        if (ctx->rec[b][d] && cbft->free) cbft->free(ctx->rec[b][d]);
        if (ctx->hdw[b][d] && cbft->free) cbft->free(ctx->hdw[b][d]);
        ctx->rec[b][d] = nullptr;
        ctx->hdw[b][d] = nullptr;
      }
    }
  }
  std::memset(ctx, 0, sizeof(lib_context));
  if (cbft && cbft->free) cbft->free(ctx);
  master_handle = nullptr;
  if (cbft) {
    // The function pointer is read out first, since the table holding it is the block being
    // released.
    gfx_free_fn free_fn = cbft->free;
    if (free_fn) free_fn(cbft);
  }
  master_cbft = nullptr;
  _i_unmap_all_ports();
  return status;
}

// ---- Handles -----------------------------------------------------------------

GFX_ERR GfxHandleAllocate(HDL** out) {
  if (!out) return GFX_ERR_NULL_HANDLE;
  *out = nullptr;
  // The output is already NULL at this point, so a failed allocation leaves the caller no stale
  // pointer. A handle returned from here still needs GfxHandleInit or GfxHandleInitOS.
  if (!master_cbft || !master_cbft->alloc) return GFX_ERR_ALLOC_HANDLE;
  HDL* h = static_cast<HDL*>(master_cbft->alloc(sizeof(HDL)));
  if (!h) return GFX_ERR_ALLOC_HANDLE;
  std::memset(h, 0, sizeof(HDL));
  _i_ver_struct(h, sizeof(HDL));
  *out = h;
  return GFX_OK;
}

// Entries not set here stay zero from alloc_handle_records.
void _i_pre_init_call_ptr(HDL* h) {
  if (!h || !h->ext[0]) return;
  call_ptr_ext* ext = static_cast<call_ptr_ext*>(h->ext[0]);
  ext->board_select = GfxBoardSelect;
  ext->option_query = GfxOptionQuery;
  ext->option_set = GfxOptionSet;
  ext->option_clear = GfxOptionClear;
}

GFX_ERR _i_eerom_bootstrap(HDL*) { return GFX_OK; }

// Only a listed board code can fail. Board 0x951 with chip 0x883D passes, 0x951 with another chip
// gives GFX_ERR_BOARD_VS_CHIP, and a code absent from the table passes with any chip. The codes
// come from the HDW record, so the export must have run.
GFX_ERR _i_verify_boardcode_vs_chip_id(HDL* h, u16 dev) {
  if (!h) return GFX_ERR_NULL_HANDLE;
  if (dev >= GFX_MAX_DEVICES || !h->hdw[dev]) return GFX_ERR_BAD_HANDLE;
  u16 board = h->hdw[dev]->board_code, chip = h->hdw[dev]->chip_code;
  bool listed = false;
  for (const board_chip_row& row : boardcode_vs_chip_id) {
    if (row.board_code != board) continue;
    if (row.chip_code == chip) return GFX_OK;
    listed = true;
  }
  return listed ? GFX_ERR_BOARD_VS_CHIP : GFX_OK;
}

GFX_ERR _i_verify_handle(HDL* h) { return _i_verify_boardcode_vs_chip_id(h, 0); }

GFX_ERR GfxHandleInit(u16 board, HDL** handle) {
  if (!handle || !*handle) return GFX_ERR_NULL_HANDLE;
  if (!master_handle || !master_cbft) return GFX_ERR_BAD_CONTEXT;
  HDL* h = *handle;
  lib_context* ctx = master_handle;
  // These pointers are set before the first step that can fail, because fail_init needs the
  // selection state and the allocator.
  h->cbft = master_cbft;
  h->ctx = ctx;
  h->mbs = &ctx->mbs;

  // Detection may reorder the board slots, so the per-board records below are picked up after it
  // has returned.
  GFX_ERR status = _i_find_boards(h, board);
  if (status != GFX_OK) return fail_init(handle, status);
  _i_ref_struct(&h->ghw, &ctx->ghw[board]);
  status = _i_init_hdw(h, 0, ctx->mbs.entry[board].family, board);
  if (status != GFX_OK) return fail_init(handle, status);

  _i_ref_struct(&h->io, &ctx->mbs.io[board]);
  _i_ref_struct(&h->off, &ctx->off[board]);
  h->membases = &ctx->membases[board];
  h->membases->count = 0;
  h->membases->w16 = 2;
  h->crt = &ctx->crt[board];
  status = alloc_handle_records(h);
  if (status != GFX_OK) return fail_init(handle, status);

  // The handle is linked before the board-info step; if a later step fails, GfxHandleDestroy takes
  // it off the list again.
  h->self = h;
  h->next = ctx->handles;
  ctx->handles = h;
  _i_eerom_bootstrap(h);

  status = device_boardinfo(h, 0);
  if (status != GFX_OK) return fail_init(handle, status);
  status = finish_init(h, board);
  if (status != GFX_OK) return fail_init(handle, status);
  h->hdr.refcount++;
  return GFX_OK;
}

GFX_ERR GfxHandleCreate(u16 board, HDL** out) {
  GFX_ERR status = GfxHandleAllocate(out);
  if (status != GFX_OK) return status;
  return GfxHandleInit(board, out);
}

namespace {

GFX_ERR _i_fill_handle(u16 bus, u16 device, u16 function, const u8* config, HDL* h) {
  lib_context* ctx = h->ctx;
  MBS* mbs = h->mbs;
  _i_ref_struct(&h->io, &mbs->io[0]);
  _i_ref_struct(&h->off, &ctx->off[0]);
  _i_ref_struct(&h->opt, &ctx->opt[0]);
  _i_ref_struct(&h->ghw, &ctx->ghw[0]);
  h->membases = &ctx->membases[0];
  h->membases->count = 0;
  h->membases->w16 = 2;
  h->crt = &ctx->crt[0];
  GFX_ERR status = alloc_handle_records(h);
  if (status != GFX_OK) return status;

  board_entry& e = mbs->entry[0];
  // Packs the PCI address as bus, 5-bit device and 3-bit function: bus 1, device 5, function 0
  // gives 0x100 | 0x28 = 0x128.
  e.address = (u16)(bus << 8 | (device & 31) << 3 | (function & 7));
  // Marks the slot as already selected, so _i_select_pci called with 1 leaves the command register
  // alone.
  e.select_state = 1;
  e.bus_kind = GFX_BUS_PCI;
  e.select = _i_select_pci;
  e.name = "GLINT candidate";

  u16 vendor = _i_extract_pci_config_word(config, 0);
  if (vendor == 0x3D3D) {
    e.family = GFX_FAMILY_3D;
    const gfx_family_slots* row = _i_family_slots(GFX_FAMILY_3D);
    status = row && row->fill_from_config ? row->fill_from_config(h, config) : GFX_ERR_UNSUPPORTED_FAMILY;
  } else {
    // An S3 vendor ID is recorded as the entry's family, but this route still refuses the board.
    if (vendor == 0x5333) e.family = GFX_FAMILY_S3;
    status = GFX_ERR_UNSUPPORTED_FAMILY;
  }
  // Kept so that GfxContextBoardQuery can report the outcome for slot 0.
  mbs->result[0] = status;
  return status;
}

}  // namespace

// Initialises a handle from the caller's configuration block instead of a scan, using board slot 0
// whatever the PCI address is.
GFX_ERR GfxHandleInitOS(u16 bus, u16 device, u16 function, const u8* config, HDL** handle) {
  if (!handle || !*handle) return GFX_ERR_NULL_HANDLE;
  if (!master_handle || !master_cbft) return GFX_ERR_BAD_CONTEXT;
  HDL* h = *handle;
  h->cbft = master_cbft;
  h->ctx = master_handle;
  h->mbs = &master_handle->mbs;
  h->self = h;
  // Tested after the pointers above are in place, so that fail_init can dispose of the handle.
  if (!config) return fail_init(handle, GFX_ERR_NULL);

  GFX_ERR status = _i_fill_handle(bus, device, function, config, h);
  if (status != GFX_OK) return fail_init(handle, status);
  status = finish_init(h, 0);
  if (status != GFX_OK) return fail_init(handle, status);
  h->hdr.refcount++;
  return GFX_OK;
}

GFX_ERR GfxHandleCreateOS(u16 bus, u16 device, u16 function, const u8* config, HDL** out) {
  GFX_ERR status = GfxHandleAllocate(out);
  if (status != GFX_OK) return status;
  return GfxHandleInitOS(bus, device, function, config, out);
}

GFX_ERR GfxHandleDestroy(HDL* h) {
  if (!h) return GFX_ERR_NULL_HANDLE;
  GFX_ERR status = GFX_OK;
  // Held in a local because the handle is zeroed before it is freed. The global table serves a
  // handle that was allocated but not yet initialised.
  CBFT* cbft = h->cbft ? h->cbft : master_cbft;

  // Runs while h->opt is still held, since the presence options decide which devices are called.
  // Results are ORed, so the returned value can blend several error codes.
  for (u16 d = 0; d < GFX_MAX_DEVICES; d++) {
    if (!GfxOptionQuery(h, (u16)(GFX_OPT_DEV0_PRESENT + d))) continue;
    if (h->rec[d] && h->rec[d]->destroy_handle) status |= h->rec[d]->destroy_handle(h, d);
  }

  // Device 0 owns the board name; the other devices' copies go with it.
  hdw_record* rec0 = h->rec[0];
  if (rec0 && rec0->board_name) {
    if (cbft && cbft->free) {
      _i_free_boardname(h, rec0);
    } else {
      rec0->board_name = nullptr;
    }
  }

  if (h->membases && rec0) {
    MEMBASES* mb = h->membases;
    i16 count = mb->count > GFX_MAX_APERTURES ? (i16)GFX_MAX_APERTURES : mb->count;
    // Apertures are released last to first: a count of 3 handles entries 2, 1 and 0. The clamp
    // above keeps the index inside the array.
    for (i16 i = (i16)(count - 1); i >= 0; i--) {
      MEMBASES_ENTRY* entry = &mb->entry[i];
      SAVED_BAR* saved = &mb->saved[i];
      if (entry->kind != GFX_AP_KEEP) status |= _i_os_addr_unmap(h, entry, saved);
      // A moved BAR is put back even beside an aperture that stays mapped.
      if (saved->kind == 4) _i_pci_restore_BAR(h, entry, saved);
      mb->count--;
    }
    mb->count = 0;
    h->membases = nullptr;
  }

  _i_unmap_ports(h);

  if (h->ctx) {
    // link addresses the pointer leading to the current handle, so the head and later entries are
    // removed alike. A handle that failed before being linked is simply not found.
    for (HDL** link = &h->ctx->handles; *link; link = &(*link)->next) {
      if (*link == h) {
        *link = h->next;
        break;
      }
    }
  }

  // References to the context's records are dropped after the last use of options and ports above.
  _i_unref_struct(&h->ghw);
  _i_unref_struct(&h->opt);
  _i_unref_struct(&h->io);
  _i_unref_struct(&h->off);
  h->crt = nullptr;

  if (h->gdc) {
    h->gdc->hdr.magic = 0;
    if (cbft && cbft->free) cbft->free(h->gdc);
    h->gdc = nullptr;
  }
  if (h->ext[0]) {
    call_ptr_ext* ext = static_cast<call_ptr_ext*>(h->ext[0]);
    // With a count above 1 another holder remains, so the record is released by reference rather
    // than freed.
    if (ext->hdr.refcount <= 1) {
      ext->hdr.magic = 0;
      if (cbft && cbft->free) cbft->free(ext);
      h->ext[0] = nullptr;
    } else {
      _i_unref_struct(&h->ext[0]);
    }
  }

  std::memset(h, 0, sizeof(HDL));
  if (cbft && cbft->free) cbft->free(h);
  return status;
}
