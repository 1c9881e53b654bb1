// The least behaviour of the clip cache and the window registers: the
// cache keeps what it holds and no register needs loading.
#include "glstate.h"

LONG UpdateCachedClipInfo(RenderContext*, struct _WNDOBJ*, RECTL*) { return GLS_SUCCESS; }
LONG UpdateScissorRegs(RenderContext*, PDEV*, ULONG) { return GLS_SUCCESS; }
LONG UpdateWindowRegisters(PDEV*, RenderContext*, RECTL*, ULONG) { return GLS_SUCCESS; }
LONG UpdateRectangle2DControl(PDEV*, RenderContext*, struct _WNDOBJ*) { return GLS_SUCCESS; }
