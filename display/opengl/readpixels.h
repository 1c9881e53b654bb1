// Pixel read-back and the frame-buffer copy as the other OpenGL parts use
// them: the read-unit set-ups and the upload engines that collect what a
// rendered rectangle sends to the output FIFO (the buffer regions keep a
// window's buffers in host memory with them; the window tracking moves a
// dual-GLINT window's buffers through host memory with them).
//
// Contract of every engine: the caller has switched to the OpenGL register
// context, loaded the window registers and run the matching set-up; x and y
// are window coordinates as the read units take them; the destination
// holds width x height dwords. Each engine renders the rectangle (one
// trapezoid of height lines from y, each from x to x + width - 1), collects
// exactly width x height words and answers TRUE, or FALSE when the chip
// stopped delivering before that (every wait is bounded; what arrived is
// kept). FilterMode and the read modes stay as the set-up left them.
#pragma once
#include "glext.h"

// The status codes, buffer kinds, pixel format and reply offsets of the
// read-back and copy sub-commands are the contract with user mode
// (trovadif.h).

// Words one DMA chunk of the line buffer moves.
#define GL_LINE_BUFFER_CHUNK_WORDS 4096u

// The window registers of the 3-D register context for a read of the
// context prc in the window pwo: TRUE when those the last read loaded serve
// (the same WNDOBJ, clip serial, client rectangle and orientation); else
// they are loaded (UpdateWindowRegisters, not stored in the context) and
// kept as the read-back's, *pbLoaded (when given) then TRUE. FALSE when
// loading them failed.
BOOL bLoadReadWindowRegisters(PDEV* ppdev, RenderContext* prc, struct _WNDOBJ* pwo, BOOL* pbLoaded);

// Read-unit set-ups (1, or -1 without a PDEV).
LONG BufferUploadSetup(PDEV* ppdev, RenderContext* prc, ULONG ulReadFormat, ULONG bBottomUp, ULONG ulKind,
                       LONG lContextId);
LONG BufferUploadColor16Setup(PDEV* ppdev, RenderContext* prc, ULONG ulFlag, ULONG ulKind);

// Upload engines.
// Stores cb bytes at a byte offset of the render context's command buffer
// (checked against its room by the caller): straight into a DMA buffer, or
// under the fault guard into the client's view.
BOOL bStoreReadReply(RenderContext* prc, ULONG ulOffset, const VOID* pv, ULONG cb);
BOOL GlintFifoBufferUpload(PDEV* ppdev, LONG x, LONG y, LONG cx, LONG cy, PULONG pulDst);
BOOL P2DMABufferUpload(PDEV* ppdev, LONG x, LONG y, LONG cx, LONG cy, PULONG pulDst);
BOOL GammaDMABufferUpload(PDEV* ppdev, LONG x, LONG y, LONG cx, LONG cy, PULONG pulDst);
BOOL GammaLockedDMABufferUpload(PDEV* ppdev, LONG x, LONG y, LONG cx, LONG cy, ULONG ulBusDst);
BOOL GammaDualGlintLockedDMABufferUpload(PDEV* ppdev, LONG x, LONG y, LONG cx, LONG cy, ULONG ulBusDst,
                                         LONG lBottomLine);
BOOL DualGlintFifoBufferUpload(PDEV* ppdev, LONG x, LONG y, LONG cx, LONG cy, PULONG pulDst, LONG lBottomLine);
BOOL GlintFifoColor16BufferUpload(PDEV* ppdev, LONG x, LONG y, LONG cx, LONG cy, const RECTL* prclClient,
                                  PULONG pulDst);

// The clipped screen-to-screen copy of the frame-buffer copy.
VOID v3DExtensionBlitSubRect(PDEV* ppdev, struct _WNDOBJ* pwo, POINTL* pptlSrc, RECTL* prclDst);
