// S3 family entry points as detection, export and handle destruction reach
// them. The board's PCI facts are taken; the rest of the identification
// (chip registers, RAMDAC, clock chip, EEPROM part) is not available in this
// build, so opening a handle on an S3 board reports it as not supported.
#include <cstring>

#include "gfxfamily.h"
#include "gfxlib.h"
#include "gfxos.h"

namespace {

hdw_record* rec0(HDL* h) { return h ? h->rec[0] : nullptr; }

}  // namespace

GFX_ERR _i_ks3_board_found(HDL*, u16) { return GFX_OK; }

GFX_ERR _i_ks3_get_boardinfo(HDL* h, u16) {
  hdw_record* r = rec0(h);
  if (!r || !h->mbs) return GFX_ERR_NULL_HANDLE;
  const board_entry& e = h->mbs->entry[r->board_num];
  r->bus_type = 4;
  r->pci_address = e.address;
  r->chip_code = _i_pci_read_word(h, e.address, 2);
  r->chip_rev = _i_pci_read_word(h, e.address, 8) & 0xFF;
  r->irq_line = _i_pci_read_word(h, e.address, 0x3C) & 0xFF;
  return GFX_ERR_UNSUPPORTED_BOARD;
}

void _i_ks3_eerom_flush(HDL* h) {
  hdw_record* r = rec0(h);
  if (!r || !r->eerom_shadow) return;
  if (h->cbft && h->cbft->free) h->cbft->free(r->eerom_shadow);
  r->eerom_shadow = nullptr;
}

GFX_ERR _i_ks3_destroy_handle(HDL* h, u16) {
  _i_ks3_eerom_flush(h);
  return GFX_OK;
}

u32 _i_ks3_eerom_read(HDL* h, u16 index) {
  hdw_record* r = rec0(h);
  if (!r || (i16)r->eerom_size <= 0 || index >= (u16)r->eerom_size || !r->eerom_shadow) return 0;
  return r->eerom_shadow[index];
}

GFX_ERR _i_ks3_eerom_write(HDL* h, u16 index, u16 value) {
  hdw_record* r = rec0(h);
  if (!r || (i16)r->eerom_size <= 0 || index >= (u16)r->eerom_size || !r->eerom_shadow) return GFX_OK;
  r->eerom_shadow[index] = value;
  _i_eerom_crc_gen(h);
  return GFX_OK;
}

GFX_ERR _i_ks3_pre_init(HDL*, u16) { return GFX_OK; }
GFX_ERR _i_ks3_post_init(HDL*) { return GFX_OK; }

void _i_ks3_export_hdw_family(HDL* h, u16 dev) {
  if (!h || dev >= GFX_MAX_DEVICES || !h->rec[0] || !h->hdw[dev]) return;
  const u8* src = reinterpret_cast<const u8*>(h->rec[0]);
  u8* dst = reinterpret_cast<u8*>(h->hdw[dev]);
  std::memcpy(dst + 140, src + 160, 2);
  std::memcpy(dst + 142, src + 162, 2);
  std::memcpy(dst + 148, src + 168, 12 * 2);
}
