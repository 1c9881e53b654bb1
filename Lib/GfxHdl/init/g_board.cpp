// GLINT and PERMEDIA family entry points as detection and export reach them.
// Identification of the boards is not available in this build yet: a board of
// the family is found and selected, but opening a handle on it reports that
// the board is not supported.
#include "gfxfamily.h"
#include "gfxlib.h"

GFX_ERR _i_glint_board_found(HDL*, u16) { return GFX_OK; }
GFX_ERR _i_glint_get_boardinfo(HDL*, u16) { return GFX_ERR_UNSUPPORTED_BOARD; }
GFX_ERR _i_glint_destroy_handle(HDL*, u16) { return GFX_OK; }
void _i_glint_eerom_flush(HDL*) {}
u32 _i_glint_eerom_read(HDL*, u16) { return 0; }
GFX_ERR _i_glint_eerom_write(HDL*, u16, u16) { return GFX_ERR_UNSUPPORTED_EEROM; }
GFX_ERR _i_glint_pre_init(HDL*, u16) { return GFX_OK; }
GFX_ERR _i_glint_post_init(HDL*) { return GFX_OK; }
void _i_glint_export_hdw_family(HDL*, u16) {}
GFX_ERR _i_glint_fill(HDL*, const u8*) { return GFX_ERR_UNSUPPORTED_BOARD; }
