// The render-context state escapes and the clip cache with the window
// registers, as the other OpenGL parts call them: the clip-cache and
// register helpers the sends, binds and read-backs use, and the words of a
// tag-data request a client may not write. The escapes' draw buffers,
// status codes and reply marker are the contract with user mode
// (trovadif.h).
#pragma once
#include "glext.h"

// ---- Read-back kinds of ReadPixelsModeSetup ----
#define GL_READ_DEPTH 1u
#define GL_READ_STENCIL 2u
#define GL_READ_FRONT 3u
#define GL_READ_BACK 4u

// ScissorMode: user scissor and screen scissor on.
#define GL_SCISSOR_MODE_ON 3u

// ---- Clip cache and window registers (glclip.cpp) ----
LONG UpdateCachedClipInfo(RenderContext* prc, struct _WNDOBJ* pwo, RECTL* prclClient);
LONG Enumerate4ClipRects(RenderContext* prc, struct _WNDOBJ* pwo, RECTL* prclClient);
LONG EnumerateComplexClipRects(RenderContext* prc, struct _WNDOBJ* pwo, RECTL* prclClient);
LONG UpdateScissorRegs(RenderContext* prc, PDEV* ppdev, ULONG bUserScissor);
LONG UpdateWindowRegisters(PDEV* ppdev, RenderContext* prc, RECTL* prclClient, ULONG bStore);
LONG UpdateRectangle2DControl(PDEV* ppdev, RenderContext* prc, struct _WNDOBJ* pwo);
LONG ReadPixelsModeSetup(PDEV* ppdev, RenderContext* prc, ULONG ulReadFormat, ULONG bFlag, ULONG ulKind,
                         LONG lContextId);
// Writes one pixel (not offered: always -1).
LONG GlintWritePixels(PVOID pvIn, PDEV* ppdev);

// ---- What the state code needs of the drawables ----
BOOL bCalulateNegBackbufferRects(RenderContext* prc, RECTL* prclClient, struct _WNDOBJ* pwo);
VOID vSetDoubleWrite_GL(PDEV* ppdev, ULONG ulOn, LONG lContextId);
