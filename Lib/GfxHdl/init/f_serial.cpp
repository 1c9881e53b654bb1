// Board serial number as text and the handle's copy of the board name. These
// read the EEPROM or allocate, so they stay out of the accessor modules that
// the display driver carries.
#include <cstring>

#include "gfxint.h"

namespace {

constexpr char kSerialTemplate[] = "A-0000.000.001";
static_assert(sizeof(kSerialTemplate) == 15);
constexpr u32 kNameCopyBytes = 32;

}  // namespace

// Writes the decimal digits of value backwards, the last digit at
// end_of_field; at least one digit.
void _i_itoa_rl(u32 value, char* end_of_field) {
  if (!end_of_field) return;
  char* p = end_of_field;
  do {
    *p-- = (char)('0' + value % 10);
    value /= 10;
  } while (value);
}

// "A-0000.000.000": letter = 'A' + bits 27-30; then (bit 31 x 1024 + bits
// 17-26), and bits 0-16 as thousands and units, each right-aligned over the
// template's zeros.
void _i_sn2text(u32 serial, char* buffer) {
  if (!buffer) return;
  std::memcpy(buffer, kSerialTemplate, sizeof(kSerialTemplate));
  buffer[0] = (char)('A' + ((serial >> 27) & 0xF));
  _i_itoa_rl((serial >> 31) * 1024 + ((serial >> 17) & 0x3FF), buffer + 5);
  u32 low = serial & 0x1FFFF;
  _i_itoa_rl(low / 1000, buffer + 9);
  _i_itoa_rl(low % 1000, buffer + 13);
}

void GfxSerialNumberText(u32 serial, char* buffer) { _i_sn2text(serial, buffer); }

GFX_ERR GfxHwQuerySerialNumber(HDL* h, char* buffer) {
  if (!buffer) return GFX_ERR_NULL_BOARDCODE;
  if (!GfxOptionQuery(h, GFX_OPT_EEROM)) {
    buffer[0] = '\0';
    return GFX_ERR_UNSUPPORTED;
  }
  u32 serial = 0;
  GFX_ERR status = _i_obsolete_1(h, 3, &serial);  // a failed read leaves 0
  _i_sn2text(serial, buffer);
  return status;
}

void _i_free_boardname(HDL* h, hdw_record* owner) {
  char* name = owner ? owner->board_name : nullptr;
  if (!h || !name) return;
  owner->board_name = nullptr;
  for (u16 d = 0; d < GFX_MAX_DEVICES; d++) {
    if (h->rec[d] && h->rec[d]->board_name == name) h->rec[d]->board_name = nullptr;
    if (h->hdw[d] && h->hdw[d]->board_name == name) h->hdw[d]->board_name = nullptr;
  }
  if (lib_context* ctx = h->ctx) {
    for (u16 b = 0; b < GFX_MAX_BOARDS; b++) {
      for (u16 d = 0; d < GFX_MAX_DEVICES; d++) {
        if (ctx->rec[b][d] && ctx->rec[b][d]->board_name == name) ctx->rec[b][d]->board_name = nullptr;
        if (ctx->hdw[b][d] && ctx->hdw[b][d]->board_name == name) ctx->hdw[b][d]->board_name = nullptr;
      }
    }
  }
  CBFT* cbft = h->cbft ? h->cbft : master_cbft;
  if (cbft && cbft->free) cbft->free(name);
}

void _i_get_boardname(HDL* h) {
  if (!h || !h->rec[0] || !h->cbft || !h->cbft->alloc) return;
  hdw_record* r = h->rec[0];
  if (r->board_name && h->cbft->free) _i_free_boardname(h, r);
  char* copy = static_cast<char*>(h->cbft->alloc(kNameCopyBytes));
  if (!copy) return;
  // The device record's board code: HDW 0 is exported only later.
  const char* name = _i_lookup_boardname(h, r->board_code);
  std::strncpy(copy, name ? name : "", kNameCopyBytes - 1);
  copy[kNameCopyBytes - 1] = '\0';
  r->board_name = copy;
}
