// Stand-ins for the S3 family's generation slots until the family's own
// generators exist: each emits nothing and reports "not supported".
#include "gfxfamily.h"
#include "gfxspec.h"

GFX_ERR _i_ks3_gen_initial(HDL*, u16, emit_state*, mode_spec*) { return GFX_ERR_UNSUPPORTED; }
GFX_ERR _i_ks3_gen_basic(HDL*, u16, emit_state*, mode_spec*) { return GFX_ERR_UNSUPPORTED; }
GFX_ERR _i_ks3_gen_frame(HDL*, u16, emit_state*, mode_spec*) { return GFX_ERR_UNSUPPORTED; }
GFX_ERR _i_ks3_gen_palette(HDL*, u16, emit_state*, mode_spec*) { return GFX_ERR_UNSUPPORTED; }
GFX_ERR _i_ks3_gen_timing(HDL*, u16, emit_state*, mode_spec*) { return GFX_ERR_UNSUPPORTED; }
GFX_ERR _i_ks3_gen_final(HDL*, u16, emit_state*, mode_spec*) { return GFX_ERR_UNSUPPORTED; }
GFX_ERR _i_ks3_gen_vga(HDL*, u16, emit_state*, mode_spec*) { return GFX_ERR_UNSUPPORTED; }
GFX_ERR _i_ks3_gen_vga_fixup(HDL*, u16, emit_state*, mode_spec*) { return GFX_ERR_UNSUPPORTED; }
GFX_ERR _i_ks3_spec_frame(HDL*, u16, mode_spec*) { return GFX_ERR_UNSUPPORTED; }
