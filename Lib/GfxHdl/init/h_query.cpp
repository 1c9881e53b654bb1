// Read accessors of the handle's records, the linear-aperture accessors and
// the bus information. Also compiled into the display driver, which runs them
// on its copy of the handle: nothing here may call outside the accessor
// modules. A missing record reads as 0.
#include <cstring>

#include "gfxint.h"

namespace {

const HDW* hdw0(HDL* h) { return h ? h->hdw[0] : nullptr; }
const hdw_record* rec0(HDL* h) { return h ? h->rec[0] : nullptr; }
const GHW* ghw(HDL* h) { return h ? h->ghw : nullptr; }

constexpr u16 kBusTypePci = 4;  // hdw_record bus types: 1 ISA, 2 EISA, 3 VL, 4 PCI

// The S3 panel identification word (panel type in bits 4-7) at offset 186.
constexpr u32 kPanelWordOffset = 186;

u16 panel_type(HDL* h) {
  const hdw_record* r = rec0(h);
  // Only an S3 record holds the panel word there; a GLINT record has other
  // data at that offset.
  if (!r || r->family != GFX_FAMILY_S3) return 0;
  u16 w;
  std::memcpy(&w, reinterpret_cast<const u8*>(r) + kPanelWordOffset, sizeof w);
  return (w >> 4) & 0xF;
}

// The MEMBASES entry of the linear aperture when it is a linear frame buffer.
const MEMBASES_ENTRY* linear_entry(HDL* h) {
  const hdw_record* r = rec0(h);
  if (!r || !h->membases || r->la_index >= GFX_MAX_APERTURES) return nullptr;
  const MEMBASES_ENTRY* e = &h->membases->entry[r->la_index];
  return e->kind == GFX_AP_LINEAR ? e : nullptr;
}

}  // namespace

u16 GfxHwQueryBoardCode(HDL* h) { return hdw0(h) ? hdw0(h)->board_code : 0; }
u16 GfxHwQueryBoardNum(HDL* h) { return hdw0(h) ? hdw0(h)->board_num : 0; }
u16 GfxHwQueryBusType(HDL* h) { return hdw0(h) ? hdw0(h)->bus_type : 0; }
u32 GfxHwQueryMemSize(HDL* h) { return hdw0(h) ? hdw0(h)->mem_size : 0; }

// The board's rendering chip is its last present device (behind a Delta or
// Gamma front end that is device 0).
u16 GfxHwQueryGlintChipCode(HDL* h) {
  if (!h) return 0;
  for (int d = GFX_MAX_DEVICES - 1; d >= 0; d--)
    if (GfxOptionQuery(h, (u16)(GFX_OPT_DEV0_PRESENT + d)) && h->hdw[d]) return h->hdw[d]->chip_code;
  return 0;
}

u16 GfxHwQueryGlintChipRev(HDL* h) {
  if (!h) return 0;
  for (int d = GFX_MAX_DEVICES - 1; d >= 0; d--)
    if (GfxOptionQuery(h, (u16)(GFX_OPT_DEV0_PRESENT + d)) && h->hdw[d]) return h->hdw[d]->chip_rev;
  return 0;
}

u16 GfxHwQueryBoardCount(HDL* h) { return h && h->mbs ? h->mbs->board_count : 0; }
i16 GfxQueryActiveBoard(HDL* h) { return h && h->mbs ? h->mbs->selected : 0; }
u16 GfxHwQuerySharedScreen(HDL* h) { return h && h->mbs && h->mbs->system_vga == 0 ? 1 : 0; }

u16 GfxNeedRevertVGA(HDL* h) {
  if (hdw0(h) && hdw0(h)->board_num == 0 && GfxHwQuerySharedScreen(h)) return 1;
  return GfxOptionQuery(h, GFX_OPT_VGA_LOOP);
}

u16 GfxHwQueryDisplayCapabilities(HDL* h) {
  return (u16)(GfxOptionQuery(h, GFX_OPT_DISPLAY_CRT) | GfxOptionQuery(h, GFX_OPT_DISPLAY_1) << 1 |
               GfxOptionQuery(h, GFX_OPT_DISPLAY_2) << 2);
}

u16 GfxHwQueryPanelScreenWidth(HDL* h) {
  switch (panel_type(h)) {
    case 1: return 640;
    case 5: return 1024;
    default: return 0;
  }
}

u16 GfxHwQueryPanelScreenHeight(HDL* h) {
  switch (panel_type(h)) {
    case 1: return 480;
    case 5: return 768;
    default: return 0;
  }
}

u32 GfxHwQueryPanelPixelclock(HDL* h) { return h && h->crt ? h->crt->panel_pixel_clock : 0; }

u16 GfxQueryBitsPerPixel(HDL* h) { return ghw(h) ? ghw(h)->bpp : 0; }
u16 GfxQueryColorMode(HDL* h) { return ghw(h) ? ghw(h)->color_mode : 0; }
u32 GfxQueryColorCount(HDL* h) { return ghw(h) ? ghw(h)->color_count : 0; }
u16 GfxQueryFrameWidth(HDL* h) { return ghw(h) ? ghw(h)->frame_width : 0; }
u16 GfxQueryFrameHeight(HDL* h) { return ghw(h) ? ghw(h)->frame_height : 0; }
u16 GfxQueryPageCount(HDL* h) { return ghw(h) ? ghw(h)->page_count : 0; }
u16 GfxQueryPitch(HDL* h) { return ghw(h) ? ghw(h)->pitch : 0; }
u16 GfxQueryPltGunDepth(HDL* h) { return ghw(h) ? ghw(h)->gun_depth : 0; }
u16 GfxQueryScreenWidth(HDL* h) { return ghw(h) ? ghw(h)->screen_width : 0; }
u16 GfxQueryScreenHeight(HDL* h) { return ghw(h) ? ghw(h)->screen_height : 0; }
u16 GfxQueryScreenWidthMM(HDL* h) { return ghw(h) ? ghw(h)->screen_width_mm : 0; }
u16 GfxQueryScreenHeightMM(HDL* h) { return ghw(h) ? ghw(h)->screen_height_mm : 0; }
u16 GfxQueryScreenRefresh(HDL* h) { return h && h->crt ? h->crt->refresh : 0; }
u16 GfxQueryScreenMode(HDL* h) { return h && h->gdc ? (u16)(h->gdc->screen_mode & 3) : 0; }

// ---- Linear aperture ------------------------------------------------------

GFX_ERR GfxLABaseGet(HDL* h, u32* base) {
  if (base) *base = 0;
  const MEMBASES_ENTRY* e = linear_entry(h);
  if (!e) return GFX_ERR_UNSUPPORTED_LINEAR;
  if (!base) return GFX_ERR_NULL;
  *base = e->mapped;
  return GFX_OK;
}

GFX_ERR GfxLAPageBaseGet(HDL* h, u32* base) {
  if (base) *base = 0;
  if (!h || !h->lad || h->lad->kind != GFX_AP_LINEAR) return GFX_ERR_UNSUPPORTED_LINEAR;
  if (!base) return GFX_ERR_NULL;
  *base = h->lad->page_base;
  return GFX_OK;
}

GFX_ERR GfxLAPagePtrGet(HDL* h, i16 page, u32* address) {
  if (address) *address = 0;
  if (!h) return GFX_ERR_UNSUPPORTED_LINEAR;
  u32 p = (u32)(i32)page;
  if (page == -1) {
    if (!h->gdc) return GFX_ERR_UNSUPPORTED_LINEAR;
    p = h->gdc->current_page;
  }
  const MEMBASES_ENTRY* e = linear_entry(h);
  if (!h->ghw || !e) return GFX_ERR_UNSUPPORTED_LINEAR;
  if (!address) return GFX_ERR_NULL;
  *address = e->mapped + p * h->ghw->frame_height * h->ghw->pitch;
  return GFX_OK;
}

// ---- Bus information ------------------------------------------------------

GFX_ERR GfxHwQueryBusInfo(HDL* h, GFX_BUS_INFO* info) {
  if (!h) return GFX_ERR_NULL_HANDLE;
  if (!info) return GFX_ERR_NULL;
  // The whole record is cleared, so that types 1 to 3 leave no stale words.
  std::memset(info, 0, sizeof *info);
  const hdw_record* r = rec0(h);
  u16 type = r ? r->bus_type : 0;
  info->bus_type = type;
  if (type == 0 || type > kBusTypePci) return GFX_ERR_BAD_HANDLE;
  if (type == kBusTypePci) {
    info->irq_line = r->irq_line;
    info->bus = r->pci_address >> 8;
    info->device = (r->pci_address & 0xF8) >> 3;
    info->function = r->pci_address & 7;
  }
  return GFX_OK;
}
