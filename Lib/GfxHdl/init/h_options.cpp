// Option bits of a board (81 per board, in its OPT record) and the
// interpreter of the families' option rule tables. Also compiled into the
// display driver, which runs it on its copy of the handle: nothing here may
// call outside the accessor modules.
#include "gfxint.h"

namespace {

u32* option_word(HDL* h, u16 option) {
  if (!h || !h->opt || option >= GFX_OPT_COUNT) return nullptr;
  return &h->opt->bits[option / 32];
}

}  // namespace

u16 GfxOptionQuery(HDL* h, u16 option) {
  const u32* w = option_word(h, option);
  return w ? (u16)((*w >> (option % 32)) & 1) : 0;
}

GFX_ERR GfxOptionSet(HDL* h, u16 option) {
  if (u32* w = option_word(h, option)) *w |= 1u << (option % 32);
  return GFX_OK;
}

GFX_ERR GfxOptionClear(HDL* h, u16 option) {
  if (u32* w = option_word(h, option)) *w &= ~(1u << (option % 32));
  return GFX_OK;
}

// Conditions (3..7) are ANDed until the next set (2) or clear (1), which is
// carried out when they all held; the condition then starts again as true.
// Operations 8 and above are ignored; 0 ends the table.
void _i_set_options(HDL* h, hdw_record* rec, u16 argument, const option_rule* table) {
  if (!h || !table) return;
  const call_ptr_ext* calls = static_cast<const call_ptr_ext*>(h->ext[0]);
  GFX_ERR (*set)(HDL*, u16) = calls && calls->option_set ? calls->option_set : GfxOptionSet;
  GFX_ERR (*clear)(HDL*, u16) = calls && calls->option_clear ? calls->option_clear : GfxOptionClear;
  bool cond = true;
  for (const option_rule* r = table; r->op != 0; r++) {
    switch (r->op) {
      case 1:
        if (cond) clear(h, r->value);
        cond = true;
        break;
      case 2:
        if (cond) set(h, r->value);
        cond = true;
        break;
      case 3:
        cond = cond && rec && rec->board_code == r->value;
        break;
      case 4:
        cond = cond && rec && rec->chip_code == r->value;
        break;
      case 5:
        cond = cond && rec && rec->chip_rev == r->value;
        break;
      case 6:
        cond = cond && rec && rec->dac_code == r->value;
        break;
      case 7:
        cond = cond && argument == r->value;
        break;
      default:
        break;
    }
  }
}
