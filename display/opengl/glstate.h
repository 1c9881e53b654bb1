// The clip cache and window registers as the submission calls them (the
// state code's; least behaviour in glclip.cpp until it lands).
#pragma once
#include "glext.h"

// ---- Clip cache and window registers (glclip.cpp) ----
LONG UpdateCachedClipInfo(RenderContext* prc, struct _WNDOBJ* pwo, RECTL* prclClient);
LONG UpdateScissorRegs(RenderContext* prc, PDEV* ppdev, ULONG bUserScissor);
LONG UpdateWindowRegisters(PDEV* ppdev, RenderContext* prc, RECTL* prclClient, ULONG bStore);
LONG UpdateRectangle2DControl(PDEV* ppdev, RenderContext* prc, struct _WNDOBJ* pwo);
