// Stand-ins for the GLINT family's generation slots until the family's own
// generators exist: each emits nothing and succeeds.
#include "gfxfamily.h"
#include "gfxspec.h"

GFX_ERR _i_glint_gen_initial(HDL*, u16, emit_state*, mode_spec*) { return GFX_OK; }
GFX_ERR _i_glint_gen_basic(HDL*, u16, emit_state*, mode_spec*) { return GFX_OK; }
GFX_ERR _i_glint_gen_frame(HDL*, u16, emit_state*, mode_spec*) { return GFX_OK; }
GFX_ERR _i_glint_gen_palette(HDL*, u16, emit_state*, mode_spec*) { return GFX_OK; }
GFX_ERR _i_glint_gen_timing(HDL*, u16, emit_state*, mode_spec*) { return GFX_OK; }
GFX_ERR _i_glint_gen_final(HDL*, u16, emit_state*, mode_spec*) { return GFX_OK; }
GFX_ERR _i_glint_gen_vga(HDL*, u16, emit_state*, mode_spec*) { return GFX_OK; }
GFX_ERR _i_glint_gen_vga_fixup(HDL*, u16, emit_state*, mode_spec*) { return GFX_OK; }
GFX_ERR _i_glint_spec_frame(HDL*, u16, mode_spec*) { return GFX_OK; }
