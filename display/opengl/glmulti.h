// What the OpenGL side offers the multi-board build: the clean-up callback
// the render contexts hand to the engine and the hook run when the window
// tracking is handed to no PDEV (both set by the top), and the views and
// entry points the top puts in the multi-board layer's table (glboards.h).
#pragma once
#include "glboards.h"
#include "glext.h"

// The DRIVEROBJ clean-up callback of every render context (the top may
// replace it before any context exists).
extern FREEOBJPROC gpfnFreeRenderContext;
// Run when UpdateWndObjChangeProcPdev is called with no new PDEV (NULL:
// nothing to run).
extern VOID (*gpfnWndTrackDetached)(void);

#ifdef MULTI_BOARD
RenderContext* pMulContext(PDEV* ppdev, ULONG ulHandle, BOOL bMarked);
BOOL bMulContextView(RenderContext* prc, MULRCVIEW* pv);
BOOL bMulContextListed(PDEV* ppdev, RenderContext* prc);
OglWindow* pMulWindow(PDEV* ppdev, WNDOBJ* pwo);
BOOL bMulExtView(PDEV* ppdev, MULEXTVIEW* pv);
BOOL bMulReadLayout(RenderContext* prc, ULONG* pul);
BOOL bMulWriteLayout(RenderContext* prc, ULONG ul);
BOOL bMulStoreReply(RenderContext* prc, ULONG ulOffset, const VOID* pv, ULONG cb);
ULONG ulMulPackedReadMode(PDEV* ppdev);
#endif
// The level a 141 or 144 placed on the home board, downloaded again on
// another board (gltexobj.cpp).
LONG GlintLevelDownloadOnBoard(PDEV* ppdevHome, PVOID pvIn, ULONG cjIn, BOOL bUser, PDEV* ppdevBoard);
